#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/byom/irpavs_camera.h"
#include "engine/media/scale_i420.h"
#include "link/byte_order.h"
#include "tests/peers/fake_virtual_camera.h"

namespace tolvane {
namespace {

struct Header {
  uint32_t width, height, reserved, n;
};

Header ReadHeader(const std::vector<uint8_t>& frame) {
  wire::Reader r(frame.data(), frame.size());
  Header h{};
  h.width = r.Le32();
  h.height = r.Le32();
  h.reserved = r.Le32();
  h.n = r.Le32();
  return h;
}

// A flat I420 picture of one colour.
std::vector<uint8_t> FlatPicture(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(I420Size(w, h));
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t chroma = static_cast<size_t>(ChromaWidth(w)) * ChromaHeight(h);
  std::fill(p.begin(), p.begin() + luma, y);
  std::fill(p.begin() + luma, p.begin() + luma + chroma, u);
  std::fill(p.begin() + luma + chroma, p.end(), v);
  return p;
}

class IRPAVSCameraTest : public ::testing::Test {
 protected:
  std::unique_ptr<IRPAVSCamera> OpenedCamera() {
    auto camera = std::make_unique<IRPAVSCamera>(device_->MakeCamera());
    EXPECT_TRUE(camera->OpenDevice());
    EXPECT_TRUE(camera->ReadFormat());
    return camera;
  }
  std::shared_ptr<test::FakeCameraDevice> device_ = std::make_shared<test::FakeCameraDevice>();
};

TEST_F(IRPAVSCameraTest, BlankFrameAt720p) {
  auto camera = OpenedCamera();
  EXPECT_EQ(camera->GetWidth(), 1280);
  EXPECT_EQ(camera->GetHeight(), 720);
  EXPECT_EQ(camera->ShowBlank(), IRPAVSCamera::kShown);
  auto frames = device_->Frames();
  ASSERT_EQ(frames.size(), 1u);
  const auto& f = frames[0];
  ASSERT_EQ(f.size(), 16u + 1382400u);
  Header h = ReadHeader(f);
  EXPECT_EQ(h.width, 1280u);
  EXPECT_EQ(h.height, 720u);
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_EQ(h.n, 1382400u);
  EXPECT_EQ(std::count(f.begin() + 16, f.begin() + 16 + 921600, 16), 921600);
  EXPECT_EQ(std::count(f.begin() + 16 + 921600, f.end(), 128), 460800);
}

TEST_F(IRPAVSCameraTest, PicturesAreScaledToTheCurrentFormat) {
  auto camera = OpenedCamera();
  auto picture = FlatPicture(640, 360, 200, 90, 160);
  EXPECT_EQ(camera->ShowFrame(0, picture.data(), 640, 360, static_cast<int>(picture.size())),
            IRPAVSCamera::kShown);
  // The device switched to a larger format: the next picture follows it in a grown buffer.
  device_->SetCurrentFormat({1920, 1080, 0, 0});
  EXPECT_EQ(camera->ShowFrame(0, picture.data(), 640, 360, static_cast<int>(picture.size())),
            IRPAVSCamera::kShown);
  EXPECT_EQ(camera->GetWidth(), 1920);
  auto frames = device_->Frames();
  ASSERT_EQ(frames.size(), 2u);
  const uint32_t sizes[2][2] = {{1280, 720}, {1920, 1080}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& f = frames[i];
    Header h = ReadHeader(f);
    EXPECT_EQ(h.width, sizes[i][0]);
    EXPECT_EQ(h.height, sizes[i][1]);
    EXPECT_EQ(h.reserved, 0u);
    const size_t luma = static_cast<size_t>(h.width) * h.height;
    ASSERT_EQ(h.n, luma * 3 / 2);
    ASSERT_EQ(f.size(), 16 + h.n);
    // Box scaling may round flat colours down by one.
    EXPECT_NEAR(f[16], 200, 1);
    EXPECT_NEAR(f[16 + luma - 1], 200, 1);
    EXPECT_NEAR(f[16 + luma], 90, 1);
    EXPECT_NEAR(f[16 + luma + luma / 4], 160, 1);
    EXPECT_NEAR(f.back(), 160, 1);
  }
}

TEST_F(IRPAVSCameraTest, ResultsWithoutDeviceOrBuffer) {
  // No device at all, and a device whose open failed.
  IRPAVSCamera none(nullptr);
  EXPECT_FALSE(none.OpenDevice());
  EXPECT_EQ(none.ShowBlank(), IRPAVSCamera::kNoDevice);
  EXPECT_FALSE(none.IsInUse());
  device_->SetOpenFailures(1);
  IRPAVSCamera camera(device_->MakeCamera());
  EXPECT_FALSE(camera.OpenDevice());
  EXPECT_EQ(camera.ShowBlank(), IRPAVSCamera::kNoDevice);
  // Open but the format was never read: no frame buffer.
  ASSERT_TRUE(camera.OpenDevice());
  auto picture = FlatPicture(4, 4, 1, 2, 3);
  EXPECT_EQ(camera.ShowFrame(0, picture.data(), 4, 4, 24), IRPAVSCamera::kNoBuffer);
  device_->SetReadFormatFails(true);
  EXPECT_FALSE(camera.ReadFormat());
  EXPECT_EQ(camera.ShowBlank(), IRPAVSCamera::kNoBuffer);
  EXPECT_EQ(device_->FrameCount(), 0u);
}

TEST_F(IRPAVSCameraTest, FailedWritesAndShortPictures) {
  auto camera = OpenedCamera();
  auto picture = FlatPicture(64, 48, 1, 2, 3);
  // A picture smaller than its stated size is never read past its end.
  EXPECT_EQ(camera->ShowFrame(0, picture.data(), 64, 48, 100), IRPAVSCamera::kShown);
  EXPECT_EQ(camera->ShowFrame(0, nullptr, 64, 48, 4608), IRPAVSCamera::kShown);
  EXPECT_EQ(device_->FrameCount(), 0u);
  device_->SetWriteFails(true);
  EXPECT_EQ(camera->ShowBlank(), IRPAVSCamera::kWriteFailed);
}

TEST_F(IRPAVSCameraTest, InUseFollowsTheDevice) {
  auto camera = OpenedCamera();
  EXPECT_FALSE(camera->IsInUse());
  device_->SetInUse(true);
  EXPECT_TRUE(camera->IsInUse());
}

// Whether the camera is in use is learnt by scanning every process's open files, which can
// take long: a picture written meanwhile must not wait for it. The scan here lasts until a
// picture was written (or, where the scan holds the camera's lock, until a guard against
// hanging for good runs out).
class SlowScanCamera : public VirtualCamera {
 public:
  bool Open() override { return true; }
  bool IsOpen() const override { return true; }
  bool ReadFormat(CameraFormat* out) override {
    *out = {64, 48, 0, 0};
    return true;
  }
  bool CurrentFormat(CameraFormat* out) override { return ReadFormat(out); }
  bool IsInUse() override {
    std::unique_lock<std::mutex> lock(m);
    scanning = true;
    changed.notify_all();
    writtenDuringScan = changed.wait_for(lock, std::chrono::seconds(20), [&] { return written; });
    return false;
  }
  bool WriteFrame(const uint8_t*, size_t) override {
    std::lock_guard<std::mutex> lock(m);
    written = true;
    changed.notify_all();
    return true;
  }
  void Close() override {}

  std::mutex m;
  std::condition_variable changed;
  bool scanning = false;
  bool written = false;
  bool writtenDuringScan = false;
};

TEST(IRPAVSCamera, PicturesAreWrittenWhileTheUseScanRuns) {
  auto device = std::make_unique<SlowScanCamera>();
  SlowScanCamera& scan = *device;
  IRPAVSCamera camera(std::move(device));
  ASSERT_TRUE(camera.OpenDevice());
  ASSERT_TRUE(camera.ReadFormat());
  std::thread poller([&] { camera.IsInUse(); });
  {
    std::unique_lock<std::mutex> lock(scan.m);
    scan.changed.wait(lock, [&] { return scan.scanning; });
  }
  EXPECT_EQ(camera.ShowBlank(), IRPAVSCamera::kShown);
  poller.join();
  EXPECT_TRUE(scan.writtenDuringScan);
}

}  // namespace
}  // namespace tolvane
