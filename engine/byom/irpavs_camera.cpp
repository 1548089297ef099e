#include "engine/byom/irpavs_camera.h"

#include <cstring>

#include "engine/media/scale_i420.h"
#include "link/byte_order.h"

namespace tolvane {

namespace {
constexpr uint8_t kBlankLuma = 16;
constexpr uint8_t kBlankChroma = 128;
}  // namespace

size_t CameraPictureSize(const CameraFormat& format) {
  return I420Size(static_cast<int>(format.width), static_cast<int>(format.height));
}

IRPAVSCamera::IRPAVSCamera(std::unique_ptr<VirtualCamera> device) : device_(std::move(device)) {}

IRPAVSCamera::~IRPAVSCamera() {
  if (device_) device_->Close();
}

bool IRPAVSCamera::OpenDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ && device_->Open();
}

bool IRPAVSCamera::ReadFormat() {
  std::lock_guard<std::mutex> lock(mutex_);
  CameraFormat format;
  if (!device_ || !device_->IsOpen() || !device_->ReadFormat(&format)) return false;
  if (format.width == 0 || format.height == 0 || format.width > 8192 || format.height > 8192) {
    return false;
  }
  format_ = format;
  frame_.assign(kCameraFrameHeaderSize + CameraPictureSize(format), 0);
  return true;
}

// Outside the lock: the device answers by scanning every process's open files, which must
// not hold up the pictures. The device is opened before the sink is shared and closed only
// when it goes, so the question needs nothing the lock guards.
bool IRPAVSCamera::IsInUse() {
  return device_ && device_->IsOpen() && device_->IsInUse();
}

int IRPAVSCamera::GetWidth() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(format_.width);
}

int IRPAVSCamera::GetHeight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(format_.height);
}

uint8_t* IRPAVSCamera::PrepareRecord(CameraFormat* format, int* result) {
  if (!device_ || !device_->IsOpen()) {
    *result = kNoDevice;
    return nullptr;
  }
  if (frame_.empty()) {
    *result = kNoBuffer;
    return nullptr;
  }
  // The format may have changed since the last picture; a device that cannot say keeps
  // the one it had.
  CameraFormat current;
  if (device_->CurrentFormat(&current) && current.width > 0 && current.height > 0 &&
      current.width <= 8192 && current.height <= 8192) {
    format_.width = current.width;
    format_.height = current.height;
  }
  *format = format_;
  const size_t need = kCameraFrameHeaderSize + CameraPictureSize(*format);
  if (frame_.size() < need) frame_.resize(need);
  uint8_t* header = frame_.data();
  wire::WriteLe32(header, format->width);
  wire::WriteLe32(header + 4, format->height);
  wire::WriteLe32(header + 8, 0);
  wire::WriteLe32(header + 12, static_cast<uint32_t>(CameraPictureSize(*format)));
  return header + kCameraFrameHeaderSize;
}

int IRPAVSCamera::Write(const CameraFormat& format) {
  const size_t len = kCameraFrameHeaderSize + CameraPictureSize(format);
  return device_->WriteFrame(frame_.data(), len) ? kShown : kWriteFailed;
}

int IRPAVSCamera::ShowFrame(int /*reserved*/, const uint8_t* picture, int width, int height,
                            int size) {
  std::lock_guard<std::mutex> lock(mutex_);
  int result = kShown;
  CameraFormat format;
  uint8_t* area = PrepareRecord(&format, &result);
  if (!area) return result;
  if (!picture || width < 1 || height < 1 || size < 0 ||
      static_cast<size_t>(size) < I420Size(width, height)) {
    return kShown;  // nothing to show
  }
  ScaleI420(picture, width, height, area, static_cast<int>(format.width),
            static_cast<int>(format.height));
  return Write(format);
}

int IRPAVSCamera::ShowBlank() {
  std::lock_guard<std::mutex> lock(mutex_);
  int result = kShown;
  CameraFormat format;
  uint8_t* area = PrepareRecord(&format, &result);
  if (!area) return result;
  const size_t luma = static_cast<size_t>(format.width) * format.height;
  std::memset(area, kBlankLuma, luma);
  std::memset(area + luma, kBlankChroma, CameraPictureSize(format) - luma);
  return Write(format);
}

}  // namespace tolvane
