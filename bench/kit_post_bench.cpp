// Cost of a closure posted to the UI thread and run there, and of a window message to a
// window id that has no form (looked up and dropped on the UI thread).
#include <benchmark/benchmark.h>

#include <atomic>

#include "kit/ui_thread.h"
#include "kit/window_messages.h"

namespace tolvane {
namespace {

class BenchThread : public KitFrameworkThread {
 public:
  BenchThread(benchmark::State& state, bool messages)
      : KitFrameworkThread("bench"), state_(state), messages_(messages) {}

 protected:
  void Init() override {
    KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId);
    KitPostToUiThread([this] { Step(); });
  }

 private:
  // Each round posts a batch from this thread and runs it before the next round.
  void Step() {
    if (!state_.KeepRunning()) {
      KitPostQuitMessage(0);
      return;
    }
    for (int i = 0; i < kBatch; ++i) {
      if (messages_) {
        KitPostMessage(99999, kKitWmUser + 1, 1, 2);
      } else {
        KitPostToUiThread([this] { ++ran_; });
      }
    }
    KitPostToUiThread([this] { Step(); });
  }

  static constexpr int kBatch = 64;
  benchmark::State& state_;
  const bool messages_;
  std::atomic<long> ran_{0};
};

void BM_PostClosureBatch64(benchmark::State& state) {
  BenchThread thread(state, false);
  thread.Run();
}
BENCHMARK(BM_PostClosureBatch64);

void BM_PostMessageToGoneWindowBatch64(benchmark::State& state) {
  BenchThread thread(state, true);
  thread.Run();
}
BENCHMARK(BM_PostMessageToGoneWindowBatch64);

}  // namespace
}  // namespace tolvane
