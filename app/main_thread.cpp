#include "app/main_thread.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <vector>

#include "app/process_globals.h"
#include "kit/form.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/session_events.h"
#include "kit/ui_thread.h"
#include "platform/sys/trace.h"
#include "ui/dui_hid_form.h"
#include "ui/dui_soft_form.h"
#include "ui/window_notifier.h"

namespace tolvane {

namespace {
// SIGINT ends the loop at once; SIGTERM and SIGHUP end the session, which the main
// window hears as WM_QUERYENDSESSION first (the kit watches those two).
sigset_t InterruptSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

sigset_t TerminationSignals() {
  sigset_t set = InterruptSignal();
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The program's UI thread: loads the skin, shows the main window of the transport mode
// and runs the loop. The termination signals (blocked in every thread) arrive through
// signalfds watched by the loop.
class MainThread : public KitFrameworkThread {
 public:
  explicit MainThread(bool dongle_mode) : KitFrameworkThread("MainThread"), dongle_mode_(dongle_mode) {}
  // 1 when the program could not show its main window.
  int ExitCode() const { return exit_code_; }

 protected:
  void Init() override {
    KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId);
    WatchInterrupt();
    if (!KitWatchSessionEndSignals()) Trace("main thread: SIGTERM and SIGHUP go unwatched");
    ProcessGlobals* globals = ProcessGlobals::Get();
    const ResourcePaths paths = globals != nullptr ? globals->paths : ResourcePaths{};
    if (!KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize())) {
      Trace("main thread: no skin package, reading the skin from disk");
    }
    const bool gui = KitInitGui();
    KitSetResourceRoot(paths.resourceRoot + paths.themeFolder);
    KitLoadGlobalResources("global.xml");
    const std::string lang = paths.resourceRoot + paths.languageFolder + "/gdstrings.ini";
    std::vector<uint8_t> bytes;
    if (KitSkinPackageOpen()) {
      if (KitReadSkinPackageEntry(lang, &bytes)) KitLoadLanguageFromMemory(bytes.data(), bytes.size());
    } else {
      KitLoadLanguageFile(lang);
    }
    KitSetUsePrivateFonts(true);
    if (KitReadSkinPackageEntry(paths.resourceRoot + paths.fontFile, &bytes)) {
      KitAddFontFromMemory(bytes.data(), bytes.size());
    }
    if (!gui) {
      const char* display = std::getenv("DISPLAY");
      std::fprintf(stderr,
                   "tolvane: cannot open the X display %s%s%s: Tolvane needs an X11 desktop "
                   "session (set DISPLAY, e.g. DISPLAY=:0)\n",
                   display != nullptr ? "\"" : "(DISPLAY is not set)",
                   display != nullptr ? display : "", display != nullptr ? "\"" : "");
      exit_code_ = 1;
      KitPostQuitMessage(1);
      return;
    }
    const std::string title = globals != nullptr ? globals->mainWindowTitle : "Vantor";
    WindowEngine* engine = globals != nullptr ? globals->engine.get() : nullptr;
    BasicForm* form = dongle_mode_ ? static_cast<BasicForm*>(new DuiHIDForm(engine, title))
                                   : static_cast<BasicForm*>(new DuiSoftForm(engine, title));
    // The layout's failure box has been shown when this fails; the loop then ends.
    const KitWindowId id = form->Create(0, title, 0x00CE0000, 0, true);
    if (id == 0) {
      form->OnFinalMessage();
      exit_code_ = 1;
      KitPostQuitMessage(1);
      return;
    }
    Trace("main thread: %s mode, main window %llu", dongle_mode_ ? "dongle" : "network",
          static_cast<unsigned long long>(id));
    if (engine != nullptr) engine->SetMainWindow(std::make_shared<KitWindowNotifier>(id));
    KitSetSessionWindow(id);
    if (globals != nullptr && globals->castSession != nullptr) {
      globals->castSession->SetDeviceChangeHook([](bool arrived) {
        KitNotifyDeviceChange(arrived ? kKitDbtDeviceArrival : kKitDbtDeviceRemoveComplete);
      });
    }
    KitCenterWindow(id);
    KitShowWindow(id, true, true);
  }

  // Nothing reaches the windows any more before they go: the signals, the engine's
  // posts and the plug monitor's device changes are cut off first, then the forms (each
  // stops and joins the threads it started) and last what the kit loaded.
  void Cleanup() override {
    if (signal_source_ != 0) g_source_remove(signal_source_);
    if (signal_fd_ >= 0) close(signal_fd_);
    KitStopWatchingSessionEndSignals();
    ProcessGlobals* globals = ProcessGlobals::Get();
    if (globals != nullptr && globals->castSession != nullptr) {
      globals->castSession->SetDeviceChangeHook(nullptr);
    }
    if (globals != nullptr && globals->engine) globals->engine->SetMainWindow(nullptr);
    KitSetSessionWindow(0);
    KitDestroyAllForms();
    KitRemovePrivateFonts();
    KitCloseSkinPackage();
    KitReleaseAllFonts();
    KitThreadRegistry::Unregister(kKitUiThreadId);
  }

 private:
  void WatchInterrupt() {
    sigset_t set = InterruptSignal();
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) return;
    signal_source_ = g_unix_fd_add(
        signal_fd_, G_IO_IN,
        [](gint fd, GIOCondition, gpointer) -> gboolean {
          signalfd_siginfo info{};
          if (read(fd, &info, sizeof info) == sizeof info) {
            Trace("main thread: signal %u, ending the loop", info.ssi_signo);
          }
          KitPostQuitMessage(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }

  bool dongle_mode_;
  int exit_code_ = 0;
  int signal_fd_ = -1;
  guint signal_source_ = 0;
};

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunMainThread(bool dongle_mode) {
  MainThread thread(dongle_mode);
  thread.Run();
  return thread.ExitCode();
}

}  // namespace tolvane
