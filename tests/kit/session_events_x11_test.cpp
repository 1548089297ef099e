// The end of the session (SIGTERM, SIGHUP) and device changes reach the main window as
// window messages, and the end of the session ends the UI loop.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <mutex>

#include "kit/session_events.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;

// Logs the session's messages; signals `ending` on WM_QUERYENDSESSION.
class SessionForm : public DemoForm {
 public:
  SessionForm(DemoLog* log, std::vector<std::string>* heard, KitEvent* ending)
      : DemoForm(log, "demo.xml"), heard_(heard), ending_(ending) {}
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    if (message == kKitWmQueryEndSession || message == kKitWmDeviceChange) {
      heard_->push_back(std::to_string(message) + " " + std::to_string(wParam));
      if (message == kKitWmQueryEndSession) ending_->Signal();
    }
    return DemoForm::OnWindowMessage(message, wParam, lParam);
  }

 private:
  std::vector<std::string>* heard_;
  KitEvent* ending_;
};

class SessionEvents : public KitX11Test {};

TEST_F(SessionEvents, SignalsEndTheSessionAndDeviceChangesReachTheMainWindow) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    DemoLog log;
    std::vector<std::string> heard;  // UI thread until the loop ends
    KitEvent ending;
    pthread_t ui = pthread_self();
    Run([&] {
          auto* form = new SessionForm(&log, &heard, &ending);
          const KitWindowId id = form->Create(0, "Vantor");
          ASSERT_NE(id, 0u);
          KitSetSessionWindow(id);
          ASSERT_TRUE(KitWatchSessionEndSignals());
        },
        [&] {
          // The HID plug monitor's thread tells of a dongle that came and went.
          EXPECT_TRUE(KitNotifyDeviceChange(kKitDbtDeviceArrival));
          EXPECT_TRUE(KitNotifyDeviceChange(kKitDbtDeviceRemoveComplete));
          OnUi([] {});
          // The signal goes to the UI thread, which blocks it and reads it from its loop.
          pthread_kill(ui, signal);
          EXPECT_TRUE(ending.TimedWait(10000));
        });
    KitStopWatchingSessionEndSignals();
    KitSetSessionWindow(0);
    EXPECT_EQ(heard, (std::vector<std::string>{"537 32768", "537 32772", "17 0"}));
    EXPECT_TRUE(log.freed);
  }
  EXPECT_FALSE(KitNotifyDeviceChange(kKitDbtDeviceArrival)) << "no session window";
}

}  // namespace
}  // namespace tolvane
