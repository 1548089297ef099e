/*
 * Grabs pixels from the X screen, either a rectangle of the root window or the client area of one
 * window, as rows of 32-bit B,G,R,X pixels. A Begin call sets the target and prepares kOwnPictures
 * shared-memory images, or none if any fails, falling back to XGetImage. It also starts a
 * DamageWatch, which runs on a connection of its own. Grab copies into a caller's buffer, while
 * GrabOwn hands out a shared image in place. End undoes all of this, and both Begin calls run End
 * first.
 */
#include "platform/x11/screen_source.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/sys/trace.h"
#include "platform/x11/content_insets.h"
#include "platform/x11/x_error_trap.h"

namespace tolvane {

ScreenSource::ScreenSource(const char* display_name) {
  display_ = XOpenDisplay(display_name);
  if (display_ == nullptr) {
    Trace("screen source: cannot open the X display");
    return;
  }
  root_ = DefaultRootWindow(display_);
  // Without MIT-SHM every grab goes through XGetImage.
  shm_available_ = XShmQueryExtension(display_) == True;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  // XCompositeQueryVersion takes the version asked for, 0.2, and returns the server's own in the
  // same variables.
  int minor = 2;
  // Naming a window's pixmap needs composite 0.2.
  composite_available_ = XCompositeQueryExtension(display_, &event_base, &error_base) &&
                         XCompositeQueryVersion(display_, &major, &minor) &&
                         (major > 0 || minor >= 2);
}

ScreenSource::~ScreenSource() {
  if (display_ == nullptr) return;
  End();
  XCloseDisplay(display_);
}

std::vector<MonitorInfo> ScreenSource::Monitors() {
  std::vector<MonitorInfo> monitors;
  if (display_ == nullptr) return monitors;
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display_, &event_base, &error_base)) return monitors;
  int count = 0;
  // Only active monitors are listed; an atom name that cannot be read leaves that monitor's name
  // unset.
  XRRMonitorInfo* list = XRRGetMonitors(display_, root_, True, &count);
  if (list == nullptr) return monitors;
  for (int i = 0; i < count; ++i) {
    MonitorInfo info;
    if (char* name = XGetAtomName(display_, list[i].name)) {
      info.name = name;
      XFree(name);
    }
    info.rect = CaptureRect{list[i].x, list[i].y, list[i].width, list[i].height};
    info.primary = list[i].primary != 0;
    monitors.push_back(info);
  }
  XRRFreeMonitors(list);
  return monitors;
}

bool ScreenSource::OutputRect(const std::string& output_name, CaptureRect* rect) {
  if (display_ == nullptr) return false;
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display_, &event_base, &error_base)) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  if (resources == nullptr) return false;
  bool found = false;
  // Stops at the first lit output with that name whose CRTC is not empty. `rect` may be
  // overwritten with an empty rectangle even when false is returned.
  for (int i = 0; i < resources->noutput && !found; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    if (output_name == output->name && output->crtc != 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, output->crtc)) {
        *rect = CaptureRect{crtc->x, crtc->y, static_cast<int>(crtc->width),
                            static_cast<int>(crtc->height)};
        found = !rect->Empty();
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return found;
}

bool ScreenSource::PrimaryRect(CaptureRect* rect) {
  if (display_ == nullptr) return false;
  const std::vector<MonitorInfo> monitors = Monitors();
  // Picks the primary monitor, else the first listed, else the whole X screen, so the result is
  // true whenever the display is open.
  for (const MonitorInfo& m : monitors) {
    if (m.primary) {
      *rect = m.rect;
      return true;
    }
  }
  if (!monitors.empty()) {
    *rect = monitors.front().rect;
    return true;
  }
  const int screen = DefaultScreen(display_);
  *rect = CaptureRect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  return true;
}

WindowState ScreenSource::WindowClient(unsigned long window, CaptureRect* rect) {
  *rect = CaptureRect{};
  // A zero window or a closed display counts as gone.
  if (display_ == nullptr || window == 0) return WindowState::kGone;
  XErrorTrap trap(display_);
  XWindowAttributes attributes{};
  const Status ok = XGetWindowAttributes(display_, window, &attributes);
  // A BadWindow caught by the trap, or a failed call, means the window no longer exists.
  if (trap.Failed() || ok == 0) return WindowState::kGone;
  if (attributes.map_state != IsViewable) return WindowState::kHidden;
  // The insets are subtracted from the window's inside size. Example: 800x600 with left 4, top 30,
  // right 4 and bottom 4 gives {4, 30, 792, 566}. A rectangle that ends up empty reports hidden.
  const ContentInsets in =
      ReadContentInsets(display_, window, attributes.width, attributes.height);
  *rect = CaptureRect{in.left, in.top, attributes.width - in.left - in.right,
                      attributes.height - in.top - in.bottom};
  return rect->Empty() ? WindowState::kHidden : WindowState::kViewable;
}

bool ScreenSource::BeginScreen(const CaptureRect& rect) {
  // Any previous target is ended first, even when this Begin then fails.
  End();
  if (display_ == nullptr || rect.Empty()) return false;
  const int screen = DefaultScreen(display_);
  rect_ = rect;
  window_ = 0;
  if (!Prepare(DefaultVisual(display_, screen), DefaultDepth(display_, screen), rect.width,
               rect.height)) {
    return false;
  }
  // Window 0 makes the watch track the root, where only damage inside `rect` counts.
  StartWatching(0, rect);
  return true;
}

bool ScreenSource::BeginWindow(unsigned long window, int width, int height) {
  End();
  if (display_ == nullptr || window == 0 || width <= 0 || height <= 0) return false;
  XErrorTrap trap(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0 || trap.Failed()) return false;
  if (composite_available_) {
    // Automatic redirection keeps the window's whole content in its own pixmap, covered
    // parts included, while the server still shows it as before.
    XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
    redirected_ = true;
  }
  window_ = window;
  // The border width is kept because the composite pixmap includes the border, while reads from
  // the window itself start inside it.
  border_ = attributes.border_width;
  const ContentInsets in =
      ReadContentInsets(display_, window, attributes.width, attributes.height);
  content_x_ = in.left;
  content_y_ = in.top;
  // The grab size comes from the caller, not from the window's current size, and grabs start at
  // the content insets.
  rect_ = CaptureRect{0, 0, width, height};
  // On failure, End also undoes the redirection.
  if (trap.Failed() || !Prepare(attributes.visual, attributes.depth, width, height)) {
    End();
    return false;
  }
  StartWatching(window, rect_);
  return true;
}

void ScreenSource::StartWatching(unsigned long window, const CaptureRect& area) {
  if (!watch_) {
    // Created once and reused by later Begin calls, on the same display name, so waiting never
    // blocks this connection. wake_target_ is published so that WakeWaiter on another thread
    // reaches the watch without touching watch_.
    watch_ = std::make_unique<DamageWatch>(DisplayString(display_));
    wake_target_ = watch_.get();
  }
  watch_->Watch(window, area);
}

ChangeWait ScreenSource::WaitForChange(int timeout_ms) {
  // Without change tracking every wait reports a change at once, so the caller grabs each time.
  if (!TracksChanges()) return ChangeWait::kChanged;
  return watch_->Wait(timeout_ms);
}

void ScreenSource::WakeWaiter() {
  if (DamageWatch* watch = wake_target_.load()) watch->Wake();
}

GrabResult ScreenSource::Grab(uint8_t* argb, int stride) {
  // Without shared images, XGetImage output is copied straight into `argb`; otherwise picture 0 is
  // filled and then copied row by row.
  if (shm_.empty()) return GrabSource(-1, argb, stride);
  const GrabResult result = GrabSource(0, nullptr, 0);
  if (result != GrabResult::kOk) return result;
  return CopyImage(shm_[0]->image, rect_.width, rect_.height, argb, stride) ? GrabResult::kOk
                                                                          : GrabResult::kFailed;
}

GrabResult ScreenSource::GrabOwn(int index, const uint8_t** argb, int* stride) {
  // Any index beyond the shared images fails, so GrabOwn always fails after Prepare fell back to
  // XGetImage.
  if (index < 0 || index >= static_cast<int>(shm_.size())) return GrabResult::kFailed;
  // The returned pixels stay in the shared segment: the next grab into the same index overwrites
  // them, and End detaches them.
  const GrabResult result = GrabSource(index, nullptr, 0);
  if (result != GrabResult::kOk) return result;
  *argb = reinterpret_cast<const uint8_t*>(shm_[index]->image->data);
  *stride = shm_[index]->image->bytes_per_line;
  return GrabResult::kOk;
}

GrabResult ScreenSource::GrabSource(int index, uint8_t* argb, int stride) {
  if (display_ == nullptr || !prepared_) return GrabResult::kFailed;
  // Root grabs read at the rectangle's offset on the root.
  if (window_ == 0) {
    XErrorTrap trap(display_);
    const bool ok = GrabDrawable(root_, rect_.x, rect_.y, index, argb, stride);
    return ok && !trap.Failed() ? GrabResult::kOk : GrabResult::kFailed;
  }
  bool ok = false;
  {
    XErrorTrap trap(display_);
    if (redirected_) {
      // Named per picture: the pixmap is replaced whenever the window is resized or mapped.
      const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window_);
      // The named pixmap includes the border, so the content starts at the border width plus the
      // insets; the window itself is read from inside its border.
      ok = GrabDrawable(pixmap, border_ + content_x_, border_ + content_y_, index, argb, stride);
      XFreePixmap(display_, pixmap);
    } else {
      ok = GrabDrawable(window_, content_x_, content_y_, index, argb, stride);
    }
    ok = !trap.Failed() && ok;
  }
  // A failed grab is classified by asking about the window again: gone when it no longer exists,
  // otherwise failed.
  if (ok) return GrabResult::kOk;
  CaptureRect client;
  return WindowClient(window_, &client) == WindowState::kGone ? GrabResult::kGone
                                                              : GrabResult::kFailed;
}

void ScreenSource::End() {
  if (display_ == nullptr) return;
  // The watch is only unwatched, not destroyed, so wake_target_ keeps pointing at a live object.
  if (watch_) watch_->Unwatch();
  DestroyShmImages();
  if (redirected_) {
    XErrorTrap trap(display_);  // the window may be gone already
    XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
    redirected_ = false;
  }
  window_ = 0;
  border_ = 0;
  content_x_ = content_y_ = 0;
  prepared_ = false;
}

bool ScreenSource::Prepare(Visual* visual, int depth, int width, int height) {
  // shm_allowed_ can also turn MIT-SHM off. If any image fails, all are dropped, so shm_ holds
  // either every picture or none.
  if (shm_available_ && shm_allowed_) {
    for (int i = 0; i < kOwnPictures; ++i) {
      if (!CreateShmImage(visual, depth, width, height)) {
        Trace("screen source: shared memory image failed, using XGetImage");
        DestroyShmImages();
        break;
      }
    }
  }
  prepared_ = true;
  return true;
}

bool ScreenSource::CreateShmImage(Visual* visual, int depth, int width, int height) {
  auto picture = std::make_unique<ShmPicture>();
  XShmSegmentInfo& info = picture->info;
  // Created without data so that Xlib works out bytes_per_line, which sizes the segment. Example:
  // 1920 pixels at 32 bits give 7,680 bytes a row, and 1080 rows give 8,294,400 bytes.
  XImage* image = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &info, width,
                                  height);
  if (image == nullptr) return false;
  // Only 32-bit pixels are accepted, the layout that CopyImage and GrabOwn's callers rely on.
  if (image->bits_per_pixel != 32) {
    XDestroyImage(image);
    return false;
  }
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                      IPC_CREAT | 0600);
  if (info.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  // shmat signals failure with (void*)-1, not null; the segment is then removed at once.
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  image->data = info.shmaddr;
  info.readOnly = False;
  bool attached = false;
  {
    XErrorTrap trap(display_);
    // An attach the server refuses shows up as an X error, caught by the trap, as well as in the
    // return value.
    attached = XShmAttach(display_, &info) && !trap.Failed();
  }
  // Marked for removal at once: the segment goes with the last detach, even after a crash.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(info.shmaddr);
    // data is cleared before XDestroyImage so that Xlib does not free the detached shared memory.
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  picture->image = image;
  shm_.push_back(std::move(picture));
  return true;
}

void ScreenSource::DestroyShmImages() {
  for (const auto& picture : shm_) {
    {
      XErrorTrap trap(display_);
      // The server side is detached first, inside a trap, and the client's mapping after it.
      XShmDetach(display_, &picture->info);
    }
    shmdt(picture->info.shmaddr);
    picture->image->data = nullptr;  // not Xlib's to free
    XDestroyImage(picture->image);
  }
  shm_.clear();
}

bool ScreenSource::GrabDrawable(Drawable drawable, int x, int y, int index, uint8_t* argb,
                                int stride) {
  if (index >= 0) {
    // XShmGetImage fills the whole shared image, sized at Prepare, starting from (x, y).
    return XShmGetImage(display_, drawable, shm_[index]->image, x, y, AllPlanes) == True;
  }
  // Without shared memory, a fresh image of the grab size is fetched, copied and freed on each
  // call.
  XImage* image = XGetImage(display_, drawable, x, y, static_cast<unsigned>(rect_.width),
                            static_cast<unsigned>(rect_.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const bool ok = CopyImage(image, rect_.width, rect_.height, argb, stride);
  XDestroyImage(image);
  return ok;
}

bool ScreenSource::CopyImage(const XImage* image, int width, int height, uint8_t* argb,
                             int stride) {
  // 32 bits per pixel in the client's byte order is B,G,R,X in memory: libyuv's "ARGB".
  if (image->bits_per_pixel != 32 || image->width < width || image->height < height) {
    return false;
  }
  // The image may be larger than asked or have padded rows, so only width * 4 bytes of each row
  // are copied. `stride` must be at least that, and `argb` must hold `height` rows. Example: width
  // 1366 copies 5,464 bytes a row.
  for (int row = 0; row < height; ++row) {
    std::memcpy(argb + static_cast<size_t>(row) * stride,
                image->data + static_cast<size_t>(row) * image->bytes_per_line,
                static_cast<size_t>(width) * 4);
  }
  return true;
}

}  // namespace tolvane
