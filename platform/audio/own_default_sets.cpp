#include "platform/audio/own_default_sets.h"

#include <deque>
#include <mutex>
#include <optional>

namespace tolvane::audio {
namespace {

struct OwnSet {
  uint64_t ticket = 0;
  std::string sink;
  OwnDefaultSets::Clock::time_point asked;
  std::optional<OwnDefaultSets::Clock::time_point> answered;
  // When a look first showed the default elsewhere after the set took effect.
  std::optional<OwnDefaultSets::Clock::time_point> over;
};

// A set that is over is kept a while for reads that were on their way as it ended.
constexpr std::chrono::seconds kKeepOver{30};
constexpr size_t kMostKept = 32;

std::mutex g_mutex;
std::deque<OwnSet> g_sets;
uint64_t g_nextTicket = 1;

void DropOld(OwnDefaultSets::Clock::time_point now) {
  while (!g_sets.empty() && (g_sets.size() > kMostKept ||
                             (g_sets.front().over && now - *g_sets.front().over > kKeepOver))) {
    g_sets.pop_front();
  }
}

}  // namespace

uint64_t OwnDefaultSets::Asked(const std::string& sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto now = Clock::now();
  DropOld(now);
  g_sets.push_back(OwnSet{g_nextTicket, sink, now, std::nullopt, std::nullopt});
  return g_nextTicket++;
}

void OwnDefaultSets::Answered(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (OwnSet& set : g_sets) {
    if (set.ticket == ticket && !set.answered) set.answered = Clock::now();
  }
}

void OwnDefaultSets::Seen(const std::string& sink, Clock::time_point begun,
                          Clock::time_point answered) {
  if (sink.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (OwnSet& set : g_sets) {
    // A read begun before the set took effect may show the default from before it.
    if (set.sink == sink || set.over || !set.answered || *set.answered > begun) continue;
    set.over = answered;
  }
}

bool OwnDefaultSets::Claims(const std::string& sink, Clock::time_point begun,
                            Clock::time_point answered) {
  if (sink.empty()) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const OwnSet& set : g_sets) {
    if (set.sink == sink && set.asked <= answered && (!set.over || begun < *set.over)) {
      return true;
    }
  }
  return false;
}

void OwnDefaultSets::Forget() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sets.clear();
}

}  // namespace tolvane::audio
