#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/image_display.h"
#include "platform/sys/virtual_camera.h"

namespace tolvane {

// The BYOM camera as a picture sink: every picture is scaled to the device's current format
// and written as one frame record. Three threads share it (the camera thread's blank
// pictures, the camera decoder's pictures, the dispatcher's blanks); one lock keeps their
// frame records apart.
class IRPAVSCamera : public ImageDisplay {
 public:
  enum Result : int { kShown = 0, kWriteFailed = 1, kNoDevice = 2, kNoBuffer = 3 };

  // The device stays closed until OpenDevice; a null device never opens.
  explicit IRPAVSCamera(std::unique_ptr<VirtualCamera> device);
  ~IRPAVSCamera() override;

  // One open try; before the sink is shared with other threads.
  bool OpenDevice();
  // Reads the device's format and sizes the frame buffer for it; false when it cannot.
  bool ReadFormat();
  // True while another application uses the camera; false when the device is not open.
  // Never waits for a picture being written, nor holds one up.
  bool IsInUse();

  int ShowFrame(int reserved, const uint8_t* picture, int width, int height, int size) override;
  int GetWidth() override;
  int GetHeight() override;
  int ShowBlank() override;

 private:
  // Fills the header for the current format and returns the picture area, or nullptr.
  uint8_t* PrepareRecord(CameraFormat* format, int* result);
  int Write(const CameraFormat& format);

  std::mutex mutex_;
  std::unique_ptr<VirtualCamera> device_;
  CameraFormat format_;
  std::vector<uint8_t> frame_;  // header and picture; empty until the format was read
};

// Bytes of the picture that follows the header for a format.
size_t CameraPictureSize(const CameraFormat& format);

}  // namespace tolvane
