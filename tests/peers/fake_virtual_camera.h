#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sys/loopback_camera.h"
#include "platform/sys/virtual_camera.h"

// Stand-ins for the BYOM camera device (no video drivers load on these machines).
namespace tolvane::test {

// The device's state, shared by every handle made from it; tests script and inspect it.
class FakeCameraDevice : public std::enable_shared_from_this<FakeCameraDevice> {
 public:
  // A handle as the program's camera factory returns it.
  std::unique_ptr<VirtualCamera> MakeCamera();

  // Opens fail this many times before they succeed; -1 for always.
  void SetOpenFailures(int n);
  void SetFormat(CameraFormat format);          // both the open and the current format
  void SetCurrentFormat(CameraFormat format);   // the current one only
  void SetReadFormatFails(bool fails);
  void SetInUse(bool inUse);
  void SetWriteFails(bool fails);

  int OpenAttempts() const;
  int HandlesMade() const;
  std::vector<std::vector<uint8_t>> Frames() const;
  size_t FrameCount() const;
  // Waits until at least n frames were written; false on time-out.
  bool WaitForFrames(size_t n, std::chrono::milliseconds timeout) const;
  // Waits until a written frame satisfies the predicate.
  bool WaitForFrame(const std::function<bool(const std::vector<uint8_t>&)>& match,
                    std::chrono::milliseconds timeout) const;

 private:
  friend class FakeVirtualCamera;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int openFailures_ = 0;
  int openAttempts_ = 0;
  int handles_ = 0;
  CameraFormat format_{1280, 720, 0, 0};
  CameraFormat current_{1280, 720, 0, 0};
  bool readFormatFails_ = false;
  bool inUse_ = false;
  bool writeFails_ = false;
  std::vector<std::vector<uint8_t>> frames_;
};

// A video node's format calls for a regular file standing in for the node.
class FakeNodeControl : public VideoNodeControl {
 public:
  struct State {
    std::mutex mutex;
    uint32_t width = 0;
    uint32_t height = 0;
    int setCalls = 0;
    bool refuseSet = false;
  };
  explicit FakeNodeControl(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool GetOutputFormat(int fd, uint32_t* width, uint32_t* height) override;
  bool SetOutputFormat(int fd, uint32_t width, uint32_t height) override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tolvane::test
