#include "engine/cast_session.h"

namespace tolvane {
namespace {
std::atomic<CastSession*> g_instance{nullptr};
}

CastSession::CastSession() { g_instance = this; }

CastSession::~CastSession() {
  StopCasting(0);
  CastSession* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

CastSession* CastSession::Get() { return g_instance.load(); }

void CastSession::StopCasting(int flag) {
  castStopFlag = static_cast<uint8_t>(flag);
  stopRequest = 1;
}

}  // namespace tolvane
