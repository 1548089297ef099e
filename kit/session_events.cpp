/*
 * Delivers session-end and device-change notices to one window whose id is held atomically.
 * SIGTERM and SIGHUP are blocked and read through a signalfd that the GLib main loop watches, so
 * they are handled as an ordinary UI-thread callback. Ending the session sends WM_QUERYENDSESSION
 * to that window, when one is set, and then asks the UI loop to quit.
 */
#include "kit/session_events.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

#include "kit/ui_thread.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

std::atomic<KitWindowId> g_session_window{0};
// Touched only on the UI thread, so these need no lock.
int g_signal_fd = -1;
guint g_signal_source = 0;

void EndSessionOnUi() {
  const KitWindowId window = g_session_window;
  if (window != 0) KitSendMessage(window, kKitWmQueryEndSession);
  KitPostQuitMessage(0);
}

gboolean OnSignal(gint fd, GIOCondition, gpointer) {
  signalfd_siginfo info{};
  // The signal is read only so it can be logged; the session ends even when the read fails.
  if (read(fd, &info, sizeof info) == sizeof info) {
    Trace("kit: signal %u ends the session", info.ssi_signo);
  }
  EndSessionOnUi();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void KitSetSessionWindow(KitWindowId window) { g_session_window = window; }

KitWindowId KitSessionWindow() { return g_session_window; }

bool KitNotifyDeviceChange(uintptr_t event) {
  const KitWindowId window = g_session_window;
  return window != 0 && KitPostMessage(window, kKitWmDeviceChange, event);
}

void KitEndSession() {
  if (KitIsUiThread()) {
    EndSessionOnUi();
  } else if (!KitPostToUiThread(EndSessionOnUi)) {
    KitPostQuitMessage(0);
  }
}

bool KitWatchSessionEndSignals() {
  KIT_UI_THREAD_ONLY();
  if (g_signal_fd >= 0) return true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // The signals must be blocked, or their default action would end the process instead of queuing
  // them for the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (g_signal_fd < 0) return false;
  g_signal_source = g_unix_fd_add(g_signal_fd, G_IO_IN, OnSignal, nullptr);
  return true;
}

void KitStopWatchingSessionEndSignals() {
  KIT_UI_THREAD_ONLY();
  if (g_signal_source != 0) g_source_remove(g_signal_source);
  g_signal_source = 0;
  if (g_signal_fd >= 0) close(g_signal_fd);
  g_signal_fd = -1;
}

}  // namespace tolvane
