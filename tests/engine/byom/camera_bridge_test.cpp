// The camera bridge's pipeline against a camera thread that restarts: the sink a decode
// thread writes into must outlive that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/base/engine_states.h"
#include "engine/byom/camera_bridge.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// What the test sees of one camera handle; it outlives the handle.
struct CameraLog {
  std::mutex m;
  std::condition_variable changed;
  bool writing = false;   // a picture write is held at the gate
  bool gateOpen = false;
  bool destroyed = false;
};

// A camera whose picture writes wait at a gate the test opens (blank pictures pass).
class GatedCamera : public VirtualCamera {
 public:
  explicit GatedCamera(std::shared_ptr<CameraLog> log) : log_(std::move(log)) {}
  ~GatedCamera() override {
    std::lock_guard<std::mutex> lock(log_->m);
    log_->destroyed = true;
    log_->changed.notify_all();
  }
  bool Open() override { return open_ = true; }
  bool IsOpen() const override { return open_; }
  bool ReadFormat(CameraFormat* out) override {
    *out = {64, 48, 0, 0};
    return true;
  }
  bool CurrentFormat(CameraFormat* out) override { return ReadFormat(out); }
  bool IsInUse() override { return false; }
  bool WriteFrame(const uint8_t* record, size_t len) override {
    if (len <= kCameraFrameHeaderSize || record[kCameraFrameHeaderSize] == 16) return true;
    std::unique_lock<std::mutex> lock(log_->m);
    log_->writing = true;
    log_->changed.notify_all();
    log_->changed.wait(lock, [&] { return log_->gateOpen; });
    return true;
  }
  void Close() override { open_ = false; }

 private:
  std::shared_ptr<CameraLog> log_;
  std::atomic<bool> open_{false};
};

TEST(CameraBridge, SinkOutlivesTheDecodeThreadWhenTheCameraThreadRestarts) {
  Engine().buildSwitches.SetByomFeatures(true);
  std::mutex logsMutex;
  std::vector<std::shared_ptr<CameraLog>> logs;
  std::atomic<int> passes{0};
  ByomHooks hooks;
  hooks.send = [](uint16_t, const uint8_t*, size_t) { return 0; };
  hooks.makeCamera = [&] {
    auto log = std::make_shared<CameraLog>();
    std::lock_guard<std::mutex> lock(logsMutex);
    logs.push_back(log);
    return std::make_unique<GatedCamera>(log);
  };
  // Asked once per pass, after the thread installed its sink; "away" keeps the thread
  // from writing blank pictures of its own.
  hooks.panelConnected = [&] {
    ++passes;
    return false;
  };
  hooks.openRetryDelay = 1ms;
  hooks.pollInterval = 2ms;
  CameraBridge bridge(hooks);
  ASSERT_TRUE(bridge.StartCameraThread());
  ASSERT_TRUE(Eventually([&] { return passes.load() > 0; }));
  std::shared_ptr<CameraLog> first;
  {
    std::lock_guard<std::mutex> lock(logsMutex);
    ASSERT_EQ(logs.size(), 1u);
    first = logs[0];
  }

  // The decode thread is held inside a picture write.
  for (const auto& unit : test::EncodeFlatPictures(160, 128, {{200, 90, 240}, {40, 160, 100}, {200, 90, 240}})) {
    bridge.PushCameraVideo(unit.data(), unit.size());
  }
  {
    std::unique_lock<std::mutex> lock(first->m);
    ASSERT_TRUE(first->changed.wait_for(lock, 10s, [&] { return first->writing; }));
  }
  // The pipeline is stopped (its join waits for that write) while the camera thread
  // restarts and installs a new sink.
  std::thread stopper([&] { bridge.StopCameraPipeline(); });
  ASSERT_TRUE(Eventually([&] { return !bridge.HasPipeline(); }));
  bridge.StopCameraThread();
  passes = 0;
  ASSERT_TRUE(bridge.StartCameraThread());
  ASSERT_TRUE(Eventually([&] { return passes.load() > 0; }));
  {
    std::lock_guard<std::mutex> lock(first->m);
    EXPECT_FALSE(first->destroyed) << "the sink went while its decode thread wrote into it";
    first->gateOpen = true;
    first->changed.notify_all();
  }
  stopper.join();
  {
    std::lock_guard<std::mutex> lock(first->m);
    EXPECT_TRUE(first->destroyed) << "the replaced sink goes with its pipeline";
  }
  bridge.StopCameraThread();
  Engine().buildSwitches.SetByomFeatures(false);
}

}  // namespace
}  // namespace tolvane
