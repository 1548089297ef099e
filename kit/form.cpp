#include "kit/form.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "kit/x11_windows.h"
#include "kit/exact_size.h"
#include "kit/form_access.h"
#include "kit/gui.h"
#include "kit/kit_control.h"
#include "kit/kit_menu.h"
#include "kit/layout_builder.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"
#include "kit/window_shape.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr const char* kFormKey = "kit-form";
constexpr unsigned kFadeMs = 300;
constexpr unsigned kFadeSteps = 10;

// UI thread: id to form. Any thread: the set of live ids.
std::map<KitWindowId, KitForm*> g_forms;
std::mutex g_live_mutex;
std::set<KitWindowId> g_live;
std::atomic<KitWindowId> g_next_id{1};

// UI thread: running timers by (window, timer id).
std::map<std::pair<KitWindowId, uintptr_t>, guint> g_timers;

const std::vector<uint8_t> kNoData;

void RunOnUi(KitClosure closure) {
  if (KitIsUiThread()) {
    closure();
  } else {
    KitPostToUiThread(std::move(closure));
  }
}

void KillTimersOf(KitWindowId id) {
  for (auto it = g_timers.begin(); it != g_timers.end();) {
    if (it->first.first == id) {
      g_source_remove(it->second);
      it = g_timers.erase(it);
    } else {
      ++it;
    }
  }
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  KitSendMessage(reinterpret_cast<uintptr_t>(data), kKitWmClose);
  return TRUE;  // the form decides; the base handler destroys the window
}

// Whether the press is a control's own: buttons and edit fields act on it.
bool PressedOnActiveControl(GtkWidget* window, GdkEventButton* event) {
  for (GtkWidget* w = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
       w != nullptr && w != window; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w)) return true;
  }
  return false;
}

// A press in the caption moves the window. It usually comes up from a control in the
// caption (every box and painted area has an input window of its own), so where it lies
// is measured from the window's own origin.
gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  KitForm* form = KitFindForm(reinterpret_cast<uintptr_t>(data));
  if (form == nullptr || event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  GdkWindow* own = gtk_widget_get_window(widget);
  if (own == nullptr || PressedOnActiveControl(widget, event)) return FALSE;
  int ox = 0, oy = 0;
  gdk_window_get_origin(own, &ox, &oy);
  const double y = event->y_root - oy;
  if (y < 0 || y >= form->caption_height()) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, static_cast<int>(event->x_root),
                             static_cast<int>(event->y_root), event->time);
  return TRUE;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval == GDK_KEY_Escape) {
    KitSendMessage(reinterpret_cast<uintptr_t>(data), kKitWmKeyDown, kKitVkEscape);
  }
  return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  KitSendMessage(reinterpret_cast<uintptr_t>(data), kKitWmKillFocus);
  return FALSE;
}

// The kit disconnects before it destroys a window itself: this is a window destroyed from
// outside that the filter below did not see go.
void OnDestroy(GtkWidget*, gpointer data) {
  KitForm* form = KitFindForm(reinterpret_cast<uintptr_t>(data));
  if (form != nullptr) KitFormAccess::WindowGone(form);
}

// A form whose window another program destroyed, and the event that said so.
struct GoneWindow {
  KitWindowId id;
  XEvent destroy;
};

// GDK is done with the event: the form closes, its window going as the kit's own windows
// go. GDK then reads the event it was kept from, and only forgets the window's id.
gboolean CloseGoneWindow(gpointer data) {
  auto* gone = static_cast<GoneWindow*>(data);
  if (KitForm* form = KitFindForm(gone->id); form != nullptr) KitFormAccess::WindowGone(form);
  XPutBackEvent(gone->destroy.xany.display, &gone->destroy);
  return G_SOURCE_REMOVE;
}

// Another program destroyed the window (xdotool windowclose, a window manager's kill).
// GDK must not read the event before the form has closed: it would drop its window, frame
// clock and all, and GTK then take the widgets down, tripping its own checks on the clock
// that is gone. Nor can the form close in here: destroying the window frees the filter
// list GDK is walking. So GDK is kept from the event, and the form closes as soon as GDK
// has done with it, ahead of the loop's other work (drawing too).
GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  const auto id = reinterpret_cast<uintptr_t>(data);
  KitForm* form = KitFindForm(id);
  GtkWindow* window = form != nullptr ? form->gtk_window() : nullptr;
  GdkWindow* own = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (own == nullptr || GDK_WINDOW_XID(own) != e->xdestroywindow.window) {
    return GDK_FILTER_CONTINUE;
  }
  g_idle_add_full(G_PRIORITY_HIGH, CloseGoneWindow, new GoneWindow{id, *e},
                  [](gpointer p) { delete static_cast<GoneWindow*>(p); });
  return GDK_FILTER_REMOVE;
}

void OnRealize(GtkWidget* widget, gpointer data) {
  KitWatchExternalMessages(gtk_widget_get_window(widget), reinterpret_cast<uintptr_t>(data));
  gdk_window_add_filter(gtk_widget_get_window(widget), OnXEvent, data);
}

void OnCloseButton(GtkButton*, gpointer data) { KitCloseWindow(reinterpret_cast<uintptr_t>(data)); }

void OnMinButton(GtkButton*, gpointer data) { KitMinimiseWindow(reinterpret_cast<uintptr_t>(data)); }

// The window's size, or the size it takes when it shows. Until then GTK has only a guess
// for a window sized by its content (a toast), 200x200, and hidden content measures
// nothing: the content is shown first (as showing the window would; the controls meant
// to stay hidden are kept out of it).
void WindowSize(GtkWindow* w, int* width, int* height) {
  if (gtk_widget_get_mapped(GTK_WIDGET(w))) {
    gtk_window_get_size(w, width, height);
    return;
  }
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(w)); content != nullptr) {
    gtk_widget_show_all(content);
  }
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(GTK_WIDGET(w), nullptr, &natural);
  *width = natural.width;
  *height = natural.height;
}

gboolean FadeStep(gpointer data) {
  KitForm* form = KitFindForm(reinterpret_cast<uintptr_t>(data));
  if (form == nullptr) return G_SOURCE_REMOVE;
  if (!KitFormAccess::StepFade(form)) return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;
}

}  // namespace

KitForm* KitFormAccess::FromWidget(GtkWidget* window) {
  const auto id = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(window), kFormKey));
  return id == 0 ? nullptr : KitFindForm(id);
}

intptr_t KitFormAccess::Deliver(KitForm* f, unsigned message, uintptr_t wParam,
                                intptr_t lParam, const std::vector<uint8_t>* data) {
  const std::vector<uint8_t>* previous = f->message_data_;
  f->message_data_ = data;
  const KitWindowId id = f->id_;
  const intptr_t result = f->OnWindowMessage(message, wParam, lParam);
  // The handler may have destroyed the window, and the form with it.
  if (KitFindForm(id) == f) f->message_data_ = previous;
  return result;
}

void KitFormAccess::DestroyWindow(KitForm* f) {
  if (f->destroyed_) return;
  f->destroyed_ = true;
  const KitWindowId id = f->id_;
  if (f->fade_source_ != 0) g_source_remove(f->fade_source_);
  f->fade_source_ = 0;
  ReleaseOwner(f);
  f->OnWindowMessage(kKitWmDestroy, 0, 0);
  KillTimersOf(id);
  g_forms.erase(id);
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live.erase(id);
  }
  GtkWidget* window = f->window_;
  f->window_ = nullptr;
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_data(window, reinterpret_cast<gpointer>(id));
    gtk_widget_destroy(window);
  }
  f->OnFinalMessage();
}

// The window cannot stay, so what its close does is done before it goes, whatever the
// form would have decided: the main window's ends the program, a box's answers.
void KitFormAccess::WindowGone(KitForm* f) {
  const KitWindowId id = f->id_;
  Trace("kit: window %lu was destroyed from outside; it closes", static_cast<unsigned long>(id));
  bool handled = false;
  f->OnWindowClosing(kKitWmClose, 0, 0, handled);
  if (KitFindForm(id) != f) return;
  KitRaiseEvent(KitFormRootControl(f), KitEventType::kWindowClose, 0, 0);
  if (KitFindForm(id) == f) DestroyWindow(f);
}

void KitFormAccess::ReleaseOwner(KitForm* f) {
  if (!f->holds_owner_) return;
  f->holds_owner_ = false;
  KitForm* owner = KitFindForm(f->owner_);
  if (owner != nullptr && KitIsWindowEnabled(f->owner_) && owner->window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(owner->window_));
  }
}

void KitFormAccess::StartClose(KitForm* f, uintptr_t code) {
  if (f->closing_ || f->destroyed_) return;
  f->closing_ = true;
  f->close_code_ = code;
  if (f->modal_mark_) ReleaseOwner(f);
  f->fade_step_ = 0;
  f->fade_source_ = g_timeout_add(kFadeMs / kFadeSteps, FadeStep, reinterpret_cast<gpointer>(f->id_));
}

bool KitFormAccess::StepFade(KitForm* f) {
  ++f->fade_step_;
  if (f->fade_step_ < static_cast<int>(kFadeSteps)) {
    gtk_widget_set_opacity(f->window_, 1.0 - static_cast<double>(f->fade_step_) / kFadeSteps);
    return false;
  }
  f->fade_source_ = 0;
  KitSendMessage(f->id_, kKitWmClose, f->close_code_);
  return true;
}

void KitFormAccess::CancelClose(KitForm* f) {
  f->closing_ = false;
  if (f->fade_source_ != 0) g_source_remove(f->fade_source_);
  f->fade_source_ = 0;
  if (f->window_ == nullptr) return;
  gtk_widget_set_opacity(f->window_, 1.0);
  // A modal form that stays takes its owner back: the close had given the owner its
  // input, and a kept box must not leave it free.
  if (f->modal_mark_ && !f->holds_owner_ && KitFindForm(f->owner_) != nullptr) {
    f->holds_owner_ = true;
    gtk_window_present(GTK_WINDOW(f->window_));
  }
}

KitForm::KitForm() = default;

KitForm::~KitForm() {
  // A form deleted without its window having gone (a failed create) leaves nothing behind.
  if (id_ != 0 && !destroyed_ && window_ != nullptr) {
    destroyed_ = true;
    g_forms.erase(id_);
    {
      std::lock_guard<std::mutex> lock(g_live_mutex);
      g_live.erase(id_);
    }
    KillTimersOf(id_);
    g_signal_handlers_disconnect_by_data(window_, reinterpret_cast<gpointer>(id_));
    gtk_widget_destroy(window_);
  }
}

GtkWindow* KitForm::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

GtkWidget* KitForm::FindWidget(const std::string& name) const {
  // The whole tree: controls added later (tiles, boxes filled from a layout) count too.
  if (window_ != nullptr) {
    if (GtkWidget* w = KitFindControlInTree(window_, name); w != nullptr) return w;
  }
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second;
}

GtkWidget* KitFindControlByName(const KitForm* form, const std::string& name) {
  return form != nullptr ? form->FindWidget(name) : nullptr;
}

const std::vector<uint8_t>& KitForm::MessageData() const {
  return message_data_ != nullptr ? *message_data_ : kNoData;
}

KitWindowId KitForm::Create(KitWindowId owner, const std::string& title, uint32_t, uint32_t,
                            bool) {
  KIT_UI_THREAD_ONLY();
  if (id_ != 0 || !KitGuiReady()) return 0;
  const std::string path = LayoutFolder().empty() ? LayoutFile()
                                                  : LayoutFolder() + "/" + LayoutFile();
  std::vector<uint8_t> bytes;
  KitBuiltLayout layout;
  if (!KitReadResource(path, &bytes) ||
      !KitBuildLayout(std::string(bytes.begin(), bytes.end()), LayoutFolder(), false, &layout)) {
    KitShowLayoutError(KitResourceRoot() + path);
    return 0;
  }
  id_ = g_next_id++;
  owner_ = KitFindForm(owner) != nullptr ? owner : 0;
  width_ = layout.frame.width;
  height_ = layout.frame.height;
  caption_height_ = layout.frame.caption;
  named_ = std::move(layout.named);

  // The layout's size is the window's: a long text inside must not widen it.
  window_ = KitNewExactSize(GTK_TYPE_WINDOW, "type", GTK_WINDOW_TOPLEVEL, nullptr);
  GtkWindow* w = GTK_WINDOW(window_);
  const gpointer key = reinterpret_cast<gpointer>(id_);
  g_object_set_data(G_OBJECT(window_), kFormKey, key);
  gtk_window_set_title(w, title.c_str());
  const std::string cls = WindowClassName();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(w, cls.c_str(), cls.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(w, FALSE);
  if (width_ > 0 && height_ > 0) {
    gtk_window_set_default_size(w, width_, height_);
    gtk_widget_set_size_request(window_, width_, height_);
    gtk_window_set_resizable(w, layout.frame.fixed ? FALSE : TRUE);
  } else {
    // No size in the layout: the window takes its content's natural size (a toast).
    gtk_window_set_resizable(w, FALSE);
  }
  KitShapeRoundWindow(window_, layout.frame.roundX, layout.frame.roundY);
  if (owner_ != 0) gtk_window_set_transient_for(w, KitFindForm(owner_)->gtk_window());
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_FOCUS_CHANGE_MASK);
  gtk_container_add(GTK_CONTAINER(window_), layout.root);

  g_forms[id_] = this;
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live.insert(id_);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), key);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), key);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), key);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(OnFocusOut), key);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), key);
  g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), key);
  if (GtkWidget* b = FindWidget("closebtn"); b != nullptr && GTK_IS_BUTTON(b)) {
    g_signal_connect(b, "clicked", G_CALLBACK(OnCloseButton), key);
  }
  if (GtkWidget* b = FindWidget("minbtn"); b != nullptr && GTK_IS_BUTTON(b)) {
    g_signal_connect(b, "clicked", G_CALLBACK(OnMinButton), key);
  }
  gtk_widget_realize(window_);
  OnLayoutReady();
  return id_;
}

void KitForm::ShowModal() {
  KIT_UI_THREAD_ONLY();
  if (window_ == nullptr || owner_ == 0 || holds_owner_ || closing_ || destroyed_) return;
  modal_mark_ = true;
  holds_owner_ = true;
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  // The hint only: a GTK modal grab would block every other window of the program.
  gdk_window_set_modal_hint(gtk_widget_get_window(window_), TRUE);
  KitCenterWindow(id_);
  KitShowWindow(id_, true, true);
}

intptr_t KitForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  return KitFormBaseOnWindowMessage(this, message, wParam, lParam);
}

intptr_t KitForm::OnWindowClosing(unsigned, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

intptr_t KitForm::OnWindowDestroyed(unsigned, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

void KitForm::OnFinalMessage() { delete this; }

intptr_t KitFormBaseOnWindowMessage(KitForm* form, unsigned message, uintptr_t wParam,
                                    intptr_t lParam) {
  if (message == kKitWmClose) {
    bool handled = true;
    const intptr_t result = form->OnWindowClosing(message, wParam, lParam, handled);
    if (handled) {
      KitFormAccess::CancelClose(form);
      return result;
    }
    const KitWindowId id = form->id();
    const bool go_on =
        KitRaiseEvent(KitFormRootControl(form), KitEventType::kWindowClose, wParam, lParam);
    if (KitFindForm(id) != form) return 0;  // a handler destroyed it already
    if (!go_on && KitControlOf(KitFormRootControl(form)) != nullptr) {
      KitFormAccess::CancelClose(form);
      return 0;
    }
    KitFormAccess::DestroyWindow(form);
    return 0;
  }
  if (message == kKitWmDestroy) {
    bool handled = true;
    return form->OnWindowDestroyed(message, wParam, lParam, handled);
  }
  if (message == kKitRaiseRequest) {
    // Hidden, minimised or behind others: the window comes back in front.
    KitShowWindow(form->id(), true, true);
    KitRestoreWindow(form->id());
    return 0;
  }
  return 0;
}

GtkWidget* KitFormRootControl(const KitForm* form) {
  if (form == nullptr || form->gtk_window() == nullptr) return nullptr;
  return gtk_bin_get_child(GTK_BIN(form->gtk_window()));
}

void KitAttachWindowCloseHandler(KitForm* form, KitEventHandler handler) {
  KitAttachEventHandler(KitFormRootControl(form), KitEventType::kWindowClose, std::move(handler));
}

KitForm* KitFindForm(KitWindowId window) {
  KIT_UI_THREAD_ONLY();
  auto it = g_forms.find(window);
  return it == g_forms.end() ? nullptr : it->second;
}

bool KitPostMessage(KitWindowId window, unsigned message, uintptr_t wParam, intptr_t lParam,
                    std::vector<uint8_t> data) {
  if (window == 0) return false;
  return KitPostToUiThread([=, data = std::move(data)] {
    KitForm* form = KitFindForm(window);
    if (form != nullptr) KitFormAccess::Deliver(form, message, wParam, lParam, &data);
  });
}

intptr_t KitSendMessage(KitWindowId window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  return form == nullptr ? 0 : KitFormAccess::Deliver(form, message, wParam, lParam, nullptr);
}

bool KitWindowExists(KitWindowId window) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  return g_live.count(window) != 0;
}

void KitSetTimer(KitWindowId window, uintptr_t timer_id, unsigned period_ms) {
  RunOnUi([=] {
    if (KitFindForm(window) == nullptr) return;
    const auto key = std::make_pair(window, timer_id);
    auto it = g_timers.find(key);
    if (it != g_timers.end()) g_source_remove(it->second);
    auto* payload = new std::pair<KitWindowId, uintptr_t>(key);
    g_timers[key] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, period_ms,
        [](gpointer p) -> gboolean {
          const auto k = *static_cast<std::pair<KitWindowId, uintptr_t>*>(p);
          KitSendMessage(k.first, kKitWmTimer, k.second);
          return G_SOURCE_CONTINUE;
        },
        payload, [](gpointer p) { delete static_cast<std::pair<KitWindowId, uintptr_t>*>(p); });
  });
}

void KitKillTimer(KitWindowId window, uintptr_t timer_id) {
  RunOnUi([=] {
    auto it = g_timers.find(std::make_pair(window, timer_id));
    if (it == g_timers.end()) return;
    g_source_remove(it->second);
    g_timers.erase(it);
  });
}

void KitCloseWindow(KitWindowId window, uintptr_t code) {
  RunOnUi([=] {
    KitForm* form = KitFindForm(window);
    if (form != nullptr) KitFormAccess::StartClose(form, code);
  });
}

void KitCenterWindow(KitWindowId window) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form == nullptr) return;
  GtkWindow* w = form->gtk_window();
  int width = 0, height = 0;
  WindowSize(w, &width, &height);
  KitForm* owner = KitFindForm(form->owner());
  GdkRectangle area{};
  if (owner != nullptr && gtk_widget_get_visible(GTK_WIDGET(owner->gtk_window()))) {
    gtk_window_get_position(owner->gtk_window(), &area.x, &area.y);
    gtk_window_get_size(owner->gtk_window(), &area.width, &area.height);
  } else {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk != nullptr && gtk_widget_get_visible(GTK_WIDGET(w))
                              ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    gdk_monitor_get_workarea(monitor, &area);
  }
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void KitShowWindow(KitWindowId window, bool show, bool take_focus) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form == nullptr) return;
  GtkWidget* w = GTK_WIDGET(form->gtk_window());
  if (!show) {
    gtk_widget_hide(w);
    return;
  }
  KitFormAccess::MarkShown(form);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), take_focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(w), TRUE);
  gtk_widget_show_all(w);
  if (take_focus) gtk_window_present(GTK_WINDOW(w));
}

bool KitClientToScreen(KitWindowId window, int* x, int* y) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  GdkWindow* gdk = form != nullptr ? gtk_widget_get_window(GTK_WIDGET(form->gtk_window())) : nullptr;
  if (gdk == nullptr) return false;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gdk, &ox, &oy);
  *x += ox;
  *y += oy;
  return true;
}

void KitInvalidateWindow(KitWindowId window) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form != nullptr && form->gtk_window() != nullptr) {
    gtk_widget_queue_draw(GTK_WIDGET(form->gtk_window()));
  }
}

void KitMinimiseWindow(KitWindowId window) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form != nullptr) gtk_window_iconify(form->gtk_window());
}

void KitRestoreWindow(KitWindowId window) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form == nullptr) return;
  gtk_window_deiconify(form->gtk_window());
  gtk_widget_show(GTK_WIDGET(form->gtk_window()));
  gtk_window_present(form->gtk_window());
}

void KitSetTopmost(KitWindowId window, bool topmost) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form != nullptr) gtk_window_set_keep_above(form->gtk_window(), topmost ? TRUE : FALSE);
}

bool KitFormAccess::OwnerHeld(KitWindowId owner, bool count_unshown) {
  for (const auto& [id, f] : g_forms) {
    if (f->owner_ != owner || f->destroyed_) continue;
    if (f->holds_owner_ || (count_unshown && !f->shown_ && !f->closing_)) return true;
  }
  return false;
}

void KitEnableWindow(KitWindowId window, bool enable) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  if (form == nullptr || KitFormAccess::OwnerHeld(window, true)) return;
  KitFormAccess::Disabled(form) = !enable;
}

bool KitIsWindowEnabled(KitWindowId window) {
  KIT_UI_THREAD_ONLY();
  KitForm* form = KitFindForm(window);
  return form != nullptr && !KitFormAccess::Disabled(form) &&
         !KitFormAccess::OwnerHeld(window, false);
}

std::vector<KitWindowId> KitAllForms() {
  KIT_UI_THREAD_ONLY();
  std::vector<KitWindowId> ids;
  for (const auto& entry : g_forms) ids.push_back(entry.first);
  return ids;
}

void KitDestroyAllForms() {
  KIT_UI_THREAD_ONLY();
  KitMenu::DeleteAll();  // menus belong to the forms' windows
  while (!g_forms.empty()) KitFormAccess::DestroyWindow(g_forms.begin()->second);
}

std::vector<KitWindowId> KitFindFormsByTitle(const std::string& title) {
  KIT_UI_THREAD_ONLY();
  std::vector<KitWindowId> found;
  for (const auto& [id, form] : g_forms) {
    GtkWindow* w = form->gtk_window();
    const char* t = w != nullptr ? gtk_window_get_title(w) : nullptr;
    if (t != nullptr && title == t) found.push_back(id);
  }
  return found;
}

void KitCloseTopLevelWindowsByTitle(const std::string& title) {
  KIT_UI_THREAD_ONLY();
  std::set<unsigned long> ours;
  for (KitWindowId id : KitFindFormsByTitle(title)) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(KitFindForm(id)->gtk_window()));
    if (gdk != nullptr) ours.insert(GDK_WINDOW_XID(gdk));
    KitCloseWindow(id);
  }
  if (!KitGuiReady()) return;
  KitCloseForeignWindowsByTitle(title, ours);
}

}  // namespace tolvane
