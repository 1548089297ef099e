#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/image_display.h"
#include "engine/reverse/viewer_link.h"
#include "engine/reverse/viewer_size.h"

union SDL_Event;

namespace tolvane {

struct ViewerHooks {
  ViewerLink link;
  // The primary monitor's size; null: asked from the X server.
  std::function<PictureSize()> primaryScreen;
  // The screen's horizontal dpi; null: asked from the X server once per process.
  std::function<int()> screenDpi;
  // The window title (the language table's entry for it); null: no title.
  std::function<std::string()> title;
  // Told true as a viewer is made and false once it has gone; null: nobody is told.
  std::function<void(bool open)> presence;
};

// The window that shows the panel's screen during reverse projection, and sends the user's
// input on it back to the panel. The window lives on a thread of its own, from construction
// until the user closes it (the panel is then told to stop) or the object is destroyed.
// ShowFrame, Wake and the destructor may be called from any thread.
class YUVPlayer : public ImageDisplay {
 public:
  // SDL user events: a picture to draw, and the end of the window.
  static constexpr uint32_t kPictureEvent = 0x8001;
  static constexpr uint32_t kDestroyEvent = 0x8002;
  // Quiet passes of the event loop (50 ms each) after which the viewer counts as shown
  // even without a picture.
  static constexpr int kQuietPassesShown = 30;

  YUVPlayer(int panelW, int panelH, ViewerHooks hooks);
  ~YUVPlayer() override;
  YUVPlayer(const YUVPlayer&) = delete;
  YUVPlayer& operator=(const YUVPlayer&) = delete;

  // Copies the picture (packed I420, width x height, any size; see scale_i420.h) and asks
  // the window to draw it.
  // -1 when the picture is malformed.
  int ShowFrame(int reserved, const uint8_t* picture, int width, int height,
                int size) override;
  // The panel's size until the window thread starts, then the viewer's picture size.
  int GetWidth() override { return pictureW_.load(); }
  int GetHeight() override { return pictureH_.load(); }
  int ShowBlank() override { return 0; }

  // Data from the panel arrived: the window opens at once instead of after a second.
  void Wake() override;

  // False when the system refused the viewer its thread: no window ever opens.
  bool Started() const { return thread_.joinable(); }
  // The X window, 0 while there is none (for tests and diagnostics).
  unsigned long NativeWindow() const { return nativeWindow_.load(); }
  // True while the window's event loop runs.
  bool LoopRunning() const;
  // How many pictures from ShowFrame the window has drawn (benchmarks, tests).
  long PicturesShown() const { return picturesShown_.load(); }

 private:
  struct Window;
  void ViewerThread();
  void WaitForData();
  void RunWindow();
  bool OpenWindow(Window& w);
  void Loop(Window& w);
  // Returns false when the event ends the window.
  bool Dispatch(Window& w, const SDL_Event& e);
  void OnPicturePass(Window& w);
  void OnWindowEvent(Window& w, uint8_t event);
  // True when it took a new picture.
  bool Upload(Window& w);
  void Draw(Window& w);
  bool PushUserEvent(uint32_t type);
  std::string Title() const;
  float DpiScale() const;

  const int panelW_;
  const int panelH_;
  const ViewerHooks hooks_;
  const int32_t serial_;  // tells this viewer's user events from a previous viewer's

  std::atomic<int> pictureW_;
  std::atomic<int> pictureH_;
  std::atomic<unsigned long> nativeWindow_{0};
  std::atomic<long> picturesShown_{0};
  std::atomic<bool> stop_{false};

  mutable std::mutex pushMutex_;  // a push never meets a loop that has already ended
  bool loopAlive_ = false;

  std::mutex frameMutex_;  // the picture handed over by ShowFrame
  std::vector<uint8_t> pending_;
  int pendingW_ = 0;
  int pendingH_ = 0;
  bool fresh_ = false;

  std::mutex stateMutex_;  // wake-up and end of the thread
  std::condition_variable stateCv_;
  bool woken_ = false;
  bool ended_ = false;

  std::thread thread_;
};

// Makes a viewer for each panel screen size: the reverse pipeline's sink maker. Null when
// the viewer could not get its thread.
std::function<std::unique_ptr<ImageDisplay>(int width, int height)> ViewerSinkFactory(
    ViewerHooks hooks);

}  // namespace tolvane
