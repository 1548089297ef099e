#pragma once

#include <memory>
#include <string>

#include "platform/sys/virtual_camera.h"

namespace tolvane {

// The device calls a loopback video node needs beyond open and write. The system's are
// V4L2 ioctls; tests put a regular file in place of the node and answer these themselves.
class VideoNodeControl {
 public:
  virtual ~VideoNodeControl() = default;
  virtual bool GetOutputFormat(int fd, uint32_t* width, uint32_t* height) = 0;
  virtual bool SetOutputFormat(int fd, uint32_t width, uint32_t height) = 0;
};

std::unique_ptr<VideoNodeControl> CreateV4l2NodeControl();

// A v4l2loopback-style output device, found by its card name under the video4linux class
// folder. Opening sets the picture format once (kept when a writer set it before); each
// frame record's picture goes to the node with one write(). "In use" means a process other
// than this one holds the node open.
class LoopbackCamera : public VirtualCamera {
 public:
  struct Places {
    std::string classDir = "/sys/class/video4linux";
    std::string devDir = "/dev";
    std::string procDir = "/proc";
  };
  static constexpr uint32_t kDefaultWidth = 1280;
  static constexpr uint32_t kDefaultHeight = 720;

  LoopbackCamera(std::string cardName, Places places, std::unique_ptr<VideoNodeControl> control);
  ~LoopbackCamera() override;

  bool Open() override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool ReadFormat(CameraFormat* out) override;
  bool CurrentFormat(CameraFormat* out) override;
  bool IsInUse() override;
  bool WriteFrame(const uint8_t* record, size_t len) override;
  void Close() override;

  // The node path found by the last Open, empty before.
  const std::string& NodePath() const { return nodePath_; }

 private:
  std::string FindNode() const;

  const std::string cardName_;
  const Places places_;
  std::unique_ptr<VideoNodeControl> control_;
  std::string nodePath_;
  CameraFormat opened_;
  int fd_ = -1;
};

// The video node (e.g. "video3") under classDir whose "name" file holds cardName; empty when
// none does.
std::string FindVideoNodeByName(const std::string& classDir, const std::string& cardName);

// The device node of that card: devDir + "/" + the node; empty when none is listed.
std::string FindVideoNodePath(const std::string& classDir, const std::string& devDir,
                              const std::string& cardName);

// True when a process other than this one has `path` open, judged from procDir/<pid>/fd.
bool OtherProcessHolds(const std::string& procDir, const std::string& path);

}  // namespace tolvane
