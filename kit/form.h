#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/kit_control.h"
#include "kit/weak_callback.h"
#include "kit/window_messages.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tolvane {

// A form: one undecorated top-level GtkWindow built from a layout file of the skin. It
// lives on the UI thread and deletes itself after its window is destroyed (OnFinalMessage);
// other threads reach it only by window id or weak callback.
//
// Creation (Create) reads "<LayoutFolder()>/<LayoutFile()>" under the resource root,
// sizes the window from the layout's Window element (size, caption strip, mininfo ==
// maxinfo for a fixed size; no size: the content's natural size, as a toast's), builds the controls, binds "closebtn" (KitCloseWindow) and
// "minbtn" (minimise), and runs OnLayoutReady before it returns.
class KitForm : public KitSupportWeakCallback {
 public:
  KitForm();

  // `owner` 0 for none. Style bits are kept for the caller; the layout gives the size.
  // Returns the window id, 0 when the layout could not be loaded.
  KitWindowId Create(KitWindowId owner, const std::string& title, uint32_t style = 0,
                     uint32_t ex_style = 0, bool layered = true);

  KitWindowId id() const { return id_; }
  KitWindowId owner() const { return owner_; }
  GtkWindow* gtk_window() const;
  int caption_height() const { return caption_height_; }
  // Controls of the layout by exact name; null when absent.
  GtkWidget* FindWidget(const std::string& name) const;

  // Marks the form modal, centres it and shows it: from here until its close begins the
  // owner takes no input; a close first gives the owner its input (if no other modal
  // child holds it) and the focus.
  void ShowModal();
  bool modal_mark() const { return modal_mark_; }
  bool closing() const { return closing_; }

  // Hooks, all run on the UI thread.
  virtual std::string WindowClassName() const = 0;  // WM_CLASS
  virtual std::string LayoutFolder() const = 0;
  virtual std::string LayoutFile() const = 0;
  virtual void OnLayoutReady() {}
  // Every message; pass on to KitFormBaseOnWindowMessage for the default handling.
  virtual intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
  // WM_CLOSE. `handled` is preset to true, which keeps the window; set it to false to
  // let the close go on. The default lets it go on.
  virtual intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                                   bool& handled);
  // The window is being destroyed; the form still exists.
  virtual intptr_t OnWindowDestroyed(unsigned message, uintptr_t wParam, intptr_t lParam,
                                     bool& handled);
  // The last call a form gets; the default deletes it.
  virtual void OnFinalMessage();

  // The data posted with the message being handled (empty otherwise).
  const std::vector<uint8_t>& MessageData() const;

 protected:
  virtual ~KitForm();

 private:
  friend struct KitFormAccess;

  KitWindowId id_ = 0;
  KitWindowId owner_ = 0;
  GtkWidget* window_ = nullptr;
  int caption_height_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool disabled_ = false;  // KitEnableWindow(false) in force
  bool shown_ = false;     // shown at least once
  bool modal_mark_ = false;
  bool holds_owner_ = false;
  bool closing_ = false;
  bool destroyed_ = false;
  unsigned fade_source_ = 0;
  uintptr_t close_code_ = 0;
  int fade_step_ = 0;
  std::map<std::string, GtkWidget*> named_;
  const std::vector<uint8_t>* message_data_ = nullptr;
};

// The kit's own handling: WM_CLOSE runs OnWindowClosing and destroys the window unless
// the form kept it; WM_DESTROY runs OnWindowDestroyed.
intptr_t KitFormBaseOnWindowMessage(KitForm* form, unsigned message, uintptr_t wParam,
                                    intptr_t lParam);

// A control of the form by exact name (KitFindControlByName); null when absent, so
// callers skip controls a layout does not have.
GtkWidget* KitFindControlByName(const KitForm* form, const std::string& name);

// The control holding the whole layout (the Window element's); null without a window.
GtkWidget* KitFormRootControl(const KitForm* form);

// "windowclose": raised on the form's root control when a close request (WM_CLOSE, with
// wParam = its code) goes on past OnWindowClosing, before the window is destroyed and
// OnWindowDestroyed runs. A handler returning false keeps the window, as a closing hook
// can. Forms torn down without a close request (KitDestroyAllForms) raise nothing.
void KitAttachWindowCloseHandler(KitForm* form, KitEventHandler handler);

// The form behind an id (UI thread); null when it has gone.
KitForm* KitFindForm(KitWindowId window);

// Fades the window out and delivers WM_CLOSE (wParam = code) 300 ms later. Thread-safe;
// nothing happens for a window that is gone or already closing. A modal form gives its
// owner back its input and focus first.
void KitCloseWindow(KitWindowId window, uintptr_t code = 0);

// UI thread. Centres over the owner when there is one, else on the work area of the
// monitor the window is on (the primary one before it is shown).
void KitCenterWindow(KitWindowId window);
void KitShowWindow(KitWindowId window, bool show = true, bool take_focus = true);
void KitMinimiseWindow(KitWindowId window);
// Client (window) coordinates to screen coordinates, in place; false when the window is
// gone or not realised.
bool KitClientToScreen(KitWindowId window, int* x, int* y);
// Repaints the whole window (InvalidateRect on it; the kit paints every control anew).
void KitInvalidateWindow(KitWindowId window);
// Restores from minimised, raises and activates.
void KitRestoreWindow(KitWindowId window);
void KitSetTopmost(KitWindowId window, bool topmost);
// Input to a disabled window is dropped. A window is disabled while a modal child holds
// it (ShowModal until that child's close) or after KitEnableWindow(false) until
// KitEnableWindow(true); the switch does not count. Modal children own their owner's
// state: KitEnableWindow on a window is ignored while a form it owns is modal or not yet
// shown, so a box that disables its owner before it shows and enables it when it closes
// (the way Windows code runs a modal box) neither locks the owner for good nor frees it
// from another box still open over it.
void KitEnableWindow(KitWindowId window, bool enable);
bool KitIsWindowEnabled(KitWindowId window);

// Destroys every popup menu and every form still open (each form gets its destroy and
// final message); the UI thread calls it before its loop's resources go.
void KitDestroyAllForms();

// Every form's id (UI thread).
std::vector<KitWindowId> KitAllForms();

// Our forms titled exactly `title` (UI thread).
std::vector<KitWindowId> KitFindFormsByTitle(const std::string& title);
// Closes our forms titled `title` (KitCloseWindow) and asks the window manager to close
// other programs' top-level windows of that title (_NET_CLOSE_WINDOW). UI thread.
void KitCloseTopLevelWindowsByTitle(const std::string& title);

}  // namespace tolvane
