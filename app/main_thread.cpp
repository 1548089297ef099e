/*
 * Runs the UI thread: Init sets up the signal watch, skin, language, fonts and the main window
 * before the loop, and Cleanup takes them down after it. BlockTerminationSignals must run before
 * other threads start, so SIGINT and SIGTERM reach only the signalfd that Init watches.
 * RunMainThread turns a missing X display into exit code 1.
 */
#include "app/main_thread.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <vector>

#include "app/main_window_stand_in.h"
#include "app/process_globals.h"
#include "kit/form.h"
#include "kit/global_resources.h"
#include "kit/gui.h"
#include "kit/language_table.h"
#include "kit/private_fonts.h"
#include "kit/resources.h"
#include "kit/ui_thread.h"
#include "platform/sys/trace.h"
#include "ui/window_notifier.h"

namespace tolvane {

namespace {
// One set serves both the blocking and the signalfd, so the signals read are exactly those that
// are blocked.
sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The program's UI thread: loads the skin, shows the main window and runs the loop.
// SIGINT and SIGTERM (blocked in every thread) arrive through a signalfd watched by the
// loop and end it.
class MainThread : public KitFrameworkThread {
 public:
  explicit MainThread(bool dongle_mode) : KitFrameworkThread("MainThread"), dongle_mode_(dongle_mode) {}
  bool NoDisplay() const { return no_display_; }

 protected:
  void Init() override {
    KitThreadRegistry::RegisterCurrentThread(kKitUiThreadId);
    WatchTerminationSignals();
    ProcessGlobals* globals = ProcessGlobals::Get();
    const ResourcePaths paths = globals != nullptr ? globals->paths : ResourcePaths{};
    if (!KitOpenSkinPackage(KitEmbeddedSkinPackageData(), KitEmbeddedSkinPackageSize())) {
      Trace("main thread: no skin package, reading the skin from disk");
    }
    // The GUI result is checked only after the skin and language load, so those steps run even
    // without a display.
    const bool gui = KitInitGui();
    KitSetResourceRoot(paths.resourceRoot + paths.themeFolder);
    KitLoadGlobalResources("global.xml");
    const std::string lang = paths.resourceRoot + paths.languageFolder + "/gdstrings.ini";
    std::vector<uint8_t> bytes;
    // Language strings come from the package when it opened, else from the file at the same path;
    // the font below is read only from the package.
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
      // Example: with DISPLAY=:1 the message names ":1" in quotes; with DISPLAY unset it says
      // (DISPLAY is not set) instead.
      const char* display = std::getenv("DISPLAY");
      std::fprintf(stderr,
                   "tolvane: cannot open the X display %s%s%s: Tolvane needs an X11 desktop "
                   "session (set DISPLAY, e.g. DISPLAY=:0)\n",
                   display != nullptr ? "\"" : "(DISPLAY is not set)",
                   display != nullptr ? display : "", display != nullptr ? "\"" : "");
      // RunMainThread reads this after Run to return 1; the code posted to the quit message is not
      // what it returns.
      no_display_ = true;
      KitPostQuitMessage(1);
      return;
    }
    const std::string title = globals != nullptr ? globals->mainWindowTitle : "Vantor";
    auto* form = new MainWindowStandIn(title);
    const KitWindowId id = form->Create(0, title, 0x00CE0000, 0, true);
    if (id == 0) {
      delete form;
      return;
    }
    Trace("main thread: %s mode, main window %llu", dongle_mode_ ? "dongle" : "network",
          static_cast<unsigned long long>(id));
    if (globals != nullptr && globals->engine) {
      // The engine reaches the window through this notifier; Cleanup clears it before the forms
      // are destroyed.
      globals->engine->SetMainWindow(std::make_shared<KitWindowNotifier>(id));
    }
    KitCenterWindow(id);
    KitShowWindow(id, true, true);
  }

  void Cleanup() override {
    // The watch is removed before its descriptor closes, so the loop never polls a closed fd.
    if (signal_source_ != 0) g_source_remove(signal_source_);
    if (signal_fd_ >= 0) close(signal_fd_);
    ProcessGlobals* globals = ProcessGlobals::Get();
    if (globals != nullptr && globals->engine) globals->engine->SetMainWindow(nullptr);
    KitDestroyAllForms();
    KitRemovePrivateFonts();
    KitCloseSkinPackage();
    KitReleaseAllFonts();
    KitThreadRegistry::Unregister(kKitUiThreadId);
  }

 private:
  void WatchTerminationSignals() {
    sigset_t set = TerminationSignals();
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) return;
    signal_source_ = g_unix_fd_add(
        signal_fd_, G_IO_IN,
        [](gint fd, GIOCondition, gpointer) -> gboolean {
          signalfd_siginfo info{};
          // The fd is non-blocking; a short read only skips the trace, the loop quits with 0
          // either way, and the source stays until Cleanup removes it.
          if (read(fd, &info, sizeof info) == sizeof info) {
            Trace("main thread: signal %u, ending the loop", info.ssi_signo);
          }
          KitPostQuitMessage(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }

  bool dongle_mode_;
  bool no_display_ = false;
  int signal_fd_ = -1;
  guint signal_source_ = 0;
};

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  // Threads started later inherit this mask, so no thread takes the signals and they wait for the
  // signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunMainThread(bool dongle_mode) {
  MainThread thread(dongle_mode);
  thread.Run();
  return thread.NoDisplay() ? 1 : 0;
}

}  // namespace tolvane
