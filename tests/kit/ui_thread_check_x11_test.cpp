// With the UI-thread check on, a UI-thread-only call made from another thread aborts
// with the call's name; the same calls on the UI thread pass.
#include <gtest/gtest.h>

#include <thread>

#include "kit/image_cache.h"
#include "kit/session_events.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;

class UiThreadCheck : public KitX11Test {
 protected:
  // Checks are switched off before the harness's own teardown, so they do not stay on for tests
  // that run later in the same process.
  void TearDown() override {
    KitSetUiThreadChecks(false);
    KitX11Test::TearDown();
  }
};

TEST_F(UiThreadCheck, UiCallsFromAnotherThreadAbortNamingTheCall) {
  // The "threadsafe" style makes each EXPECT_DEATH re-run the test binary in a fresh child instead
  // of forking the current one, which gtest advises when other threads exist, as the X harness's
  // do.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"KitFindForm", [] { KitFindForm(1); }},
      {"KitShowWindow", [] { KitShowWindow(1, true, true); }},
      {"KitControlOf", [] { KitControlOf(nullptr); }},
      {"KitLookupImage", [] { KitLookupImage("demo", "../public/pic.png"); }},
  };
  // Each case dies in its own child: the checks go on there, nothing runs on the UI side, and the
  // call is made from Run's second closure, which runs off the UI thread.
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          KitSetUiThreadChecks(true);
          DemoLog log;
          Run([] {}, [&] { c.call(); });
        },
        std::string(c.name) + " is a UI-thread call, made from another thread")
        << c.name;
  }
}

TEST_F(UiThreadCheck, TheSameCallsOnTheUiThreadAndThreadSafeCallsElsewherePass) {
  KitSetUiThreadChecks(true);
  DemoLog log;
  KitWindowId id = 0;
  Run([&] {
        id = (new DemoForm(&log, "demo.xml"))->Create(0, "Vantor");
        KitShowWindow(id, true, true);
      },
      [&] {
        // The same calls wrapped in OnUi run on the UI thread and must return normally.
        OnUi([&] {
          EXPECT_NE(KitFindForm(id), nullptr);
          EXPECT_EQ(KitControlOf(nullptr), nullptr);
          EXPECT_NE(KitLookupImage("demo", "../public/pic.png"), nullptr);
        });
        // What other threads may call.
        EXPECT_TRUE(KitWindowExists(id));
        EXPECT_TRUE(KitPostMessage(id, kKitWmUser + 5));
        KitSetTimer(id, 3, 1000);
        KitKillTimer(id, 3);
        KitCloseWindow(id);
        EXPECT_TRUE(WaitUntil([&] { return log.freed; }));
      });
  // Run leaves the checks on; TearDown clears them.
  EXPECT_TRUE(KitUiThreadChecksOn());
}

}  // namespace
}  // namespace tolvane
