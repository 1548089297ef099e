#pragma once

#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/input/injection_geometry.h"
#include "engine/base/tick_clock.h"
#include "platform/input/mouse_key_input.h"
#include "platform/input/touch_injector.h"
#include "platform/input/uinput_io.h"

// Test doubles for the input layer: there is no uinput on these machines, and the touch
// and mouse logic is checked call by call.
namespace tolvane::test {

class FakeTickClock : public TickClock {
 public:
  explicit FakeTickClock(uint32_t start = 100000) : now_(start) {}
  uint32_t NowMs() override { return now_; }
  void Advance(uint32_t ms) { now_ += ms; }
  void Set(uint32_t ms) { now_ = ms; }

 private:
  uint32_t now_;
};

class FixedGeometry : public InjectionGeometrySource {
 public:
  InjectionGeometry Current() override { return geometry; }
  InjectionGeometry geometry;
};

// Every frame handed to the touch device, copied.
class RecordingTouchInjector : public TouchInjector {
 public:
  bool Inject(const TouchPointer* pointers, size_t count) override {
    frames.emplace_back(pointers, pointers + count);
    return result;
  }
  void SetDesktopSize(int width, int height) override {
    desktop_sizes.emplace_back(width, height);
  }
  std::vector<std::vector<TouchPointer>> frames;
  std::vector<std::pair<int, int>> desktop_sizes;
  bool result = true;
};

// Mouse and key calls as text, e.g. "move 10 20", "button 1 down", "key PageUp up".
class RecordingMouseKeyInput : public MouseKeyInput {
 public:
  void MoveTo(int x, int y) override { calls.push_back("move " + std::to_string(x) + " " + std::to_string(y)); }
  void Button(int button, bool down) override {
    calls.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
  }
  bool Key(InjectedKey key, bool down) override {
    const char* name = key == InjectedKey::kPageUp ? "PageUp" : key == InjectedKey::kPageDown ? "PageDown" : "Escape";
    calls.push_back(std::string("key ") + name + (down ? " down" : " up"));
    return true;
  }
  std::vector<std::string> calls;
};

// A /dev/uinput stand-in: records the set-up requests and every event written.
class FakeUinputIo : public UinputIo {
 public:
  struct Ioctl {
    unsigned long request;
    int value;                  // integer requests
    std::vector<uint8_t> data;  // structure requests (empty for none)
  };

  int Open(const char* path) override {
    opened_path = path;
    return open_result;
  }
  int IoctlValue(int fd, unsigned long request, int value) override {
    if (fd != open_result) return -1;
    ioctls.push_back({request, value, {}});
    return ioctls.size() == fail_ioctl_at ? -1 : 0;
  }
  int IoctlData(int fd, unsigned long request, const void* data) override {
    if (fd != open_result) return -1;
    Ioctl call{request, 0, {}};
    // The size of a structure request is part of its number.
    const size_t size = (request >> 16) & 0x3fff;
    if (data != nullptr) call.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    ioctls.push_back(call);
    return ioctls.size() == fail_ioctl_at ? -1 : 0;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (fd != open_result) return -1;
    writes.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return write_fails ? -1 : static_cast<ssize_t>(size);
  }
  void Close(int fd) override { closed.push_back(fd); }

  int open_result = 7;
  size_t fail_ioctl_at = 0;  // 1-based index of the ioctl that fails; 0 for none
  bool write_fails = false;
  std::string opened_path;
  std::vector<Ioctl> ioctls;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<int> closed;
};

}  // namespace tolvane::test
