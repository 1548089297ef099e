#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The BYOM camera as the program sees it: a video output device that other applications
// read as a webcam. The program opens it, learns its picture format, asks whether another
// application is using it and writes one frame record per picture.
namespace tolvane {

// The device's picture format. Only width and height mean anything to the program; the
// two further words of the record are carried as they come.
struct CameraFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
  bool operator==(const CameraFormat&) const = default;
};

// Frame record, little-endian:
//   +0  u32 width   (the device's current format)
//   +4  u32 height
//   +8  u32 reserved, 0
//   +12 u32 n       picture bytes that follow
//   +16 n bytes     I420: Y width x height, then U and V of ceil(width/2) x ceil(height/2)
inline constexpr size_t kCameraFrameHeaderSize = 16;

class VirtualCamera {
 public:
  virtual ~VirtualCamera() = default;
  // False when the device does not exist or cannot be opened.
  virtual bool Open() = 0;
  virtual bool IsOpen() const = 0;
  // The format fixed when the device was opened.
  virtual bool ReadFormat(CameraFormat* out) = 0;
  // The format now; read before every write, as it may change while the device is open.
  virtual bool CurrentFormat(CameraFormat* out) = 0;
  // True while another application has the device open. False when not open. May run on
  // another thread while a frame is written.
  virtual bool IsInUse() = 0;
  // One frame record (header and picture). False when not open or the write failed.
  virtual bool WriteFrame(const uint8_t* record, size_t len) = 0;
  virtual void Close() = 0;
};

// The card name the BYOM camera's video device carries (v4l2loopback card_label).
inline constexpr const char* kByomCameraCardName = "BYOM-Camera";

// The BYOM camera on this system: the video device whose card name is kByomCameraCardName.
std::unique_ptr<VirtualCamera> CreateSystemVirtualCamera();

}  // namespace tolvane
