/*
 * Publishes the live ProcessGlobals through an atomic pointer and owns the engine; castSession
 * points into the engine only while it exists.
 */
#include "app/process_globals.h"

#include <atomic>

namespace tolvane {
namespace {
std::atomic<ProcessGlobals*> g_globals{nullptr};
}

ProcessGlobals::ProcessGlobals() { g_globals = this; }

ProcessGlobals::~ProcessGlobals() {
  ProcessGlobals* self = this;
  // Cleared only if it still points here.
  g_globals.compare_exchange_strong(self, nullptr);
}

void ProcessGlobals::StartEngine() {
  if (engine) return;
  engine = std::make_unique<EngineHost>();
  castSession = &engine->session();
}

void ProcessGlobals::EndEngine() {
  castSession = nullptr;
  engine.reset();
}

ProcessGlobals* ProcessGlobals::Get() { return g_globals.load(); }

}  // namespace tolvane
