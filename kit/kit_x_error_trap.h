#pragma once

typedef struct _GdkDisplay GdkDisplay;
typedef struct _XDisplay Display;

namespace tolvane {

// GDK ends the program on an X error of its connection that none of its own traps
// expected, and the window kit's requests about other programs' windows (thumbnails,
// closing by title) go on that connection: they go under this trap, which is GDK's own.
// UI thread only. Traps nest.
class KitXErrorTrap {
 public:
  KitXErrorTrap();
  ~KitXErrorTrap();
  KitXErrorTrap(const KitXErrorTrap&) = delete;
  KitXErrorTrap& operator=(const KitXErrorTrap&) = delete;

  // GDK's X connection; null where the kit runs on no X display.
  Display* display() const { return xdisplay_; }
  // Syncs with the server and tells whether any request since construction failed.
  bool Failed();

 private:
  GdkDisplay* gdk_ = nullptr;
  Display* xdisplay_ = nullptr;
  bool failed_ = false;
};

}  // namespace tolvane
