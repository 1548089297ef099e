#include "engine/reverse/yuv_player.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <cstring>

#include "engine/base/engine_states.h"
#include "engine/media/scale_i420.h"
#include "engine/reverse/sdl_video.h"
#include "engine/base/uwm.h"
#include "engine/reverse/viewer_input.h"
#include "engine/reverse/viewer_overlay.h"
#include "link/msg_types.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"
#include "platform/x11/primary_screen.h"
#include "platform/x11/screen_dpi.h"

namespace tolvane {
namespace {

constexpr int kLoopWaitMs = 50;
constexpr auto kFirstDataWait = std::chrono::milliseconds(1000);
constexpr auto kDestroyRetry = std::chrono::milliseconds(500);
constexpr size_t kMaxTitleChars = 31;

std::atomic<int32_t> nextSerial{1};

// The screen's dpi is read once for the process.
int CachedScreenDpi() {
  static const int dpi = [] {
    const int queried = QueryScreenDpi();
    return queried > 0 ? queried : 96;
  }();
  return dpi;
}

// At most `maxChars` UTF-8 characters, never cutting one in half.
std::string TruncateUtf8(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (chars++ == maxChars) return text.substr(0, i);
  }
  return text;
}

}  // namespace

struct YUVPlayer::Window {
  SDL_Window* window = nullptr;
  uint32_t windowId = 0;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureW = 0;
  int textureH = 0;
  ViewerOverlay overlay;
  std::unique_ptr<ViewerInput> input;
  float scale = 1.0f;
  std::vector<uint8_t> picture;  // the picture on screen, taken over from ShowFrame
  int pictureW = 0;
  int pictureH = 0;
  int emptyPasses = 0;

  ~Window() {
    overlay.Destroy();
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
  }
};

YUVPlayer::YUVPlayer(int panelW, int panelH, ViewerHooks hooks)
    : panelW_(panelW),
      panelH_(panelH),
      hooks_(std::move(hooks)),
      serial_(nextSerial.fetch_add(1)),
      pictureW_(panelW),
      pictureH_(panelH) {
  if (hooks_.presence) hooks_.presence(true);
  if (!StartThread(thread_, [this] { ViewerThread(); }, "viewer")) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ended_ = true;
  }
}

YUVPlayer::~YUVPlayer() {
  stop_ = true;
  std::unique_lock<std::mutex> lock(stateMutex_);
  stateCv_.notify_all();
  while (!ended_) {
    lock.unlock();
    PushUserEvent(kDestroyEvent);
    lock.lock();
    stateCv_.wait_for(lock, kDestroyRetry, [this] { return ended_; });
  }
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  if (hooks_.presence) hooks_.presence(false);
}

int YUVPlayer::ShowFrame(int, const uint8_t* picture, int width, int height, int size) {
  // Odd sizes come straight from the decoder when nothing scales them: their chroma
  // planes round up (I420Size).
  if (picture == nullptr || width < 1 || height < 1) return -1;
  const size_t needed = I420Size(width, height);
  if (needed == 0 || size < 0 || static_cast<size_t>(size) < needed) return -1;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    pending_.assign(picture, picture + needed);
    pendingW_ = width;
    pendingH_ = height;
    fresh_ = true;
  }
  Wake();
  PushUserEvent(kPictureEvent);
  return 0;
}

void YUVPlayer::Wake() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  woken_ = true;
  stateCv_.notify_all();
}

bool YUVPlayer::LoopRunning() const {
  std::lock_guard<std::mutex> lock(pushMutex_);
  return loopAlive_;
}

bool YUVPlayer::PushUserEvent(uint32_t type) {
  std::lock_guard<std::mutex> lock(pushMutex_);
  if (!loopAlive_) return false;
  SDL_Event e{};
  e.type = type;
  e.user.code = serial_;
  return SDL_PushEvent(&e) == 1;
}

std::string YUVPlayer::Title() const {
  return hooks_.title ? TruncateUtf8(hooks_.title(), kMaxTitleChars) : std::string();
}

float YUVPlayer::DpiScale() const {
  const int dpi = hooks_.screenDpi ? hooks_.screenDpi() : CachedScreenDpi();
  return dpi > 0 ? static_cast<float>(dpi) / 96.0f : 1.0f;
}

void YUVPlayer::ViewerThread() {
  PictureSize screen;
  if (hooks_.primaryScreen) {
    screen = hooks_.primaryScreen();
  } else {
    const ScreenExtent extent = QueryPrimaryScreenSize();
    screen = {extent.width, extent.height};
  }
  PictureSize viewer = ViewerSize(panelW_, panelH_, screen.width, screen.height);
  if (viewer.width < 1 || viewer.height < 1) viewer = {panelW_, panelH_};
  pictureW_ = viewer.width;
  pictureH_ = viewer.height;

  WaitForData();
  if (!stop_) RunWindow();

  std::lock_guard<std::mutex> lock(stateMutex_);
  ended_ = true;
  stateCv_.notify_all();
}

// The panel's first picture usually follows within a moment; opening the window with it
// avoids a black flash. Without data the window opens anyway.
void YUVPlayer::WaitForData() {
  std::unique_lock<std::mutex> lock(stateMutex_);
  stateCv_.wait_for(lock, kFirstDataWait, [this] { return woken_ || stop_.load(); });
  woken_ = false;
}

void YUVPlayer::RunWindow() {
  SdlVideoLease lease(stop_);
  if (!lease.Ready()) return;
  // Whatever a previous viewer left in the queue is not ours.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  Window w;
  if (OpenWindow(w)) {
    {
      std::lock_guard<std::mutex> lock(pushMutex_);
      loopAlive_ = true;
    }
    Draw(w);  // black with the overlay until the first picture
    Loop(w);
    std::lock_guard<std::mutex> lock(pushMutex_);
    loopAlive_ = false;
  }
  nativeWindow_ = 0;
}

bool YUVPlayer::OpenWindow(Window& w) {
  const int W = pictureW_.load();
  const int H = pictureH_.load();
  const std::string title = Title();
  w.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, W,
                              H, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (w.window == nullptr) {
    // Without OpenGL the software renderer still draws.
    w.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                W, H, SDL_WINDOW_RESIZABLE);
  }
  if (w.window == nullptr) {
    Trace("viewer: SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  w.windowId = SDL_GetWindowID(w.window);
  w.renderer = SDL_CreateRenderer(w.window, -1, 0);
  if (w.renderer == nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (w.renderer == nullptr) {
    Trace("viewer: SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return false;
  }
  w.overlay.Create(w.renderer);
  w.scale = DpiScale();
  w.input = std::make_unique<ViewerInput>(hooks_.link, panelW_, panelH_, W, H);
  int winW = 0;
  int winH = 0;
  SDL_GetWindowSize(w.window, &winW, &winH);
  w.input->SetWindowSize(winW, winH, w.scale);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w.window, &info) && info.subsystem == SDL_SYSWM_X11) {
    nativeWindow_ = static_cast<unsigned long>(info.info.x11.window);
  }
  return true;
}

void YUVPlayer::Loop(Window& w) {
  for (;;) {
    if (stop_) {
      w.input->ReleaseAll();
      hooks_.link.Post(UWM_VIEWER_SOUND_OFF);
      return;
    }
    SDL_Event e{};
    if (SDL_WaitEventTimeout(&e, kLoopWaitMs) == 0) {
      // A quiet pass counts as a picture pass: the picture is drawn again.
      e.type = kPictureEvent;
      e.user.code = serial_;
    }
    if (!Dispatch(w, e)) return;
  }
}

bool YUVPlayer::Dispatch(Window& w, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      w.input->ReleaseAll();
      hooks_.link.Send(MSG_REVERSE_STOP, nullptr, 0);
      hooks_.link.Post(UWM_VIEWER_SOUND_OFF);
      return false;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != w.windowId) return true;
      // The user closing the window; SDL's quit that follows is not waited for, so the
      // panel hears of it exactly once.
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        return Dispatch(w, quit);
      }
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) w.input->ReleaseAll();
      OnWindowEvent(w, e.window.event);
      return true;
    case kDestroyEvent:
      if (e.user.code != serial_) return true;
      w.input->ReleaseAll();
      hooks_.link.Post(UWM_VIEWER_SOUND_OFF);
      return false;
    case kPictureEvent:
      if (e.user.code == serial_) OnPicturePass(w);
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (e.key.windowID != w.windowId) return true;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.windowID != w.windowId) return true;
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != w.windowId) return true;
      break;
    case SDL_MOUSEWHEEL:
      if (e.wheel.windowID != w.windowId) return true;
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      if (e.tfinger.windowID != 0 && e.tfinger.windowID != w.windowId) return true;
      break;
    default:
      return true;
  }
  if (w.input->Handle(e)) Draw(w);
  return true;
}

void YUVPlayer::OnPicturePass(Window& w) {
  const bool fresh = Upload(w);
  if (w.pictureW == 0) {
    if (++w.emptyPasses >= kQuietPassesShown) Engine().viewerShown = 1;
    return;
  }
  Engine().viewerShown = 1;
  w.emptyPasses = 0;
  Draw(w);
  if (fresh) ++picturesShown_;
}

void YUVPlayer::OnWindowEvent(Window& w, uint8_t event) {
  int winW = 0;
  int winH = 0;
  SDL_GetWindowSize(w.window, &winW, &winH);
  if (winW == w.input->WindowWidth() && winH == w.input->WindowHeight() &&
      event != SDL_WINDOWEVENT_EXPOSED) {
    return;
  }
  w.input->SetWindowSize(winW, winH, w.scale);
  Draw(w);
}

// Takes over the newest picture from ShowFrame, if there is one.
bool YUVPlayer::Upload(Window& w) {
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!fresh_) return false;
    fresh_ = false;
    w.picture.swap(pending_);
    w.pictureW = pendingW_;
    w.pictureH = pendingH_;
  }
  if (w.texture == nullptr || w.textureW != w.pictureW || w.textureH != w.pictureH) {
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                  w.pictureW, w.pictureH);
    w.textureW = w.texture != nullptr ? w.pictureW : 0;
    w.textureH = w.texture != nullptr ? w.pictureH : 0;
  }
  if (w.texture == nullptr) return true;
  // Planes passed one by one: a single-pitch update leaves SDL to guess the chroma
  // layout, which for odd sizes need not match ours.
  const uint8_t* y = w.picture.data();
  const uint8_t* u = y + static_cast<size_t>(w.pictureW) * w.pictureH;
  const uint8_t* v = u + static_cast<size_t>(ChromaWidth(w.pictureW)) * ChromaHeight(w.pictureH);
  SDL_UpdateYUVTexture(w.texture, nullptr, y, w.pictureW, u, ChromaWidth(w.pictureW), v,
                       ChromaWidth(w.pictureW));
  return true;
}

void YUVPlayer::Draw(Window& w) {
  SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  SDL_RenderClear(w.renderer);
  const PictureRect& r = w.input->Rect();
  if (w.texture != nullptr && w.pictureW > 0 && !r.Empty()) {
    const SDL_Rect dst{r.x, r.y, r.width, r.height};
    SDL_RenderCopy(w.renderer, w.texture, nullptr, &dst);
  }
  w.overlay.Draw(w.renderer, w.input->Overlay(), w.scale, w.input->SoundOn());
  SDL_RenderPresent(w.renderer);
}

std::function<std::unique_ptr<ImageDisplay>(int, int)> ViewerSinkFactory(ViewerHooks hooks) {
  return [hooks = std::move(hooks)](int width, int height) -> std::unique_ptr<ImageDisplay> {
    auto player = std::make_unique<YUVPlayer>(width, height, hooks);
    if (!player->Started()) return nullptr;
    return player;
  };
}

}  // namespace tolvane
