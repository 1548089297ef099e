#pragma once

// What the tests of a main window run once per scale share: they run only inside the
// process started for the scale (`scale_run` set in its environment), over the embedded
// skin, with a main window on a recording engine and its boxes found by class.
// Include after <gtest/gtest.h>.
#include <cstdlib>
#include <functional>
#include <string>

#include "kit/form.h"
#include "tests/kit/kit_x11_harness.h"
#include "tests/ui/fake_window_engine.h"
#include "ui/basic_form.h"

namespace tolvane::test {

class MainWindowAtScaleTest : public KitX11Test {
 protected:
  explicit MainWindowAtScaleTest(const char* scale_run) : scale_run_(scale_run) {}

  void SetUp() override {
    if (std::getenv(scale_run_) == nullptr) GTEST_SKIP() << "runs inside the run per scale";
    KitX11Test::SetUp();
  }

  void Run(std::function<void()> drive) {
    KitTestLoop loop([] {}, std::move(drive), KitTestSkin::kEmbedded);
    loop.Run();
  }

  // The main window titled as the program titles it, centred and shown.
  void Show(BasicForm* form) {
    OnUi([&] {
      form_ = form;
      id_ = form->Create(0, "Vantor");
      ASSERT_NE(id_, 0u);
      KitCenterWindow(id_);
      KitShowWindow(id_, true, true);
    });
    ASSERT_TRUE(WaitMapped([&] { return Find("settingbtn"); }));
  }

  GtkWidget* Find(const char* name) const { return form_->FindWidget(name); }

  FakeWindowEngine engine_;
  BasicForm* form_ = nullptr;
  KitWindowId id_ = 0;

 private:
  const char* scale_run_;
};

}  // namespace tolvane::test
