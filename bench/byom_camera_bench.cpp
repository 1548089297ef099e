#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/byom/irpavs_camera.h"
#include "engine/media/scale_i420.h"
#include "platform/sys/loopback_camera.h"

namespace tolvane {
namespace {

// A camera device that takes every frame and does nothing with it.
class NullCamera : public VirtualCamera {
 public:
  explicit NullCamera(CameraFormat format) : format_(format) {}
  bool Open() override { return open_ = true; }
  bool IsOpen() const override { return open_; }
  bool ReadFormat(CameraFormat* out) override { return *out = format_, true; }
  bool CurrentFormat(CameraFormat* out) override { return *out = format_, true; }
  bool IsInUse() override { return false; }
  bool WriteFrame(const uint8_t* record, size_t len) override {
    benchmark::DoNotOptimize(record[len - 1]);
    return true;
  }
  void Close() override { open_ = false; }

 private:
  CameraFormat format_;
  bool open_ = false;
};

// One decoded panel picture scaled into the camera's format and written.
void BM_CameraShowFrame(benchmark::State& state) {
  const int srcW = static_cast<int>(state.range(0)), srcH = static_cast<int>(state.range(1));
  IRPAVSCamera camera(std::make_unique<NullCamera>(CameraFormat{1280, 720, 0, 0}));
  camera.OpenDevice();
  camera.ReadFormat();
  std::vector<uint8_t> picture(I420Size(srcW, srcH), 90);
  for (auto _ : state) {
    camera.ShowFrame(0, picture.data(), srcW, srcH, static_cast<int>(picture.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CameraShowFrame)->Args({1280, 720})->Args({1920, 1080})->Args({640, 480});

void BM_CameraShowBlank(benchmark::State& state) {
  IRPAVSCamera camera(std::make_unique<NullCamera>(CameraFormat{1280, 720, 0, 0}));
  camera.OpenDevice();
  camera.ReadFormat();
  for (auto _ : state) camera.ShowBlank();
}
BENCHMARK(BM_CameraShowBlank);

// The once-a-second "in use" test: every descriptor of every process is looked at.
void BM_ProcessScanForHolders(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(OtherProcessHolds("/proc", "/dev/video-not-there"));
  }
}
BENCHMARK(BM_ProcessScanForHolders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
