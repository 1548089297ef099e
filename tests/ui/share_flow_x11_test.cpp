// The share flow over a main window under the test X server, against a recording engine:
// which requests the receiver level refuses, when the casting code is asked for, what the
// prompt's answers do, requests that overlap a waiting prompt, and the reverse box's gate.
// The reverse box's delayed work is held by the test and run when it chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

#include "kit/form_access.h"
#include "kit/kit_control.h"
#include "tests/support/freed_memory.h"
#include "tests/support/glib_criticals.h"
#include "tests/support/network_window.h"
#include "tests/support/threads_refused.h"
#include "tests/ui/dialog_x11_harness.h"
#include "tests/ui/fake_window_engine.h"
#include "ui/code_prompt_box.h"
#include "ui/dui_soft_form.h"
#include "ui/msg_box.h"
#include "ui/share_flow.h"
#include "ui/share_tips_ui_form.h"

namespace tolvane {
namespace {

using test::DialogTest;
using FakeEngine = test::FakeWindowEngine;

class ShareFlowTest : public DialogTest {
 protected:
  // Runs `drive` with a share flow bound to the main window's controls.
  void RunFlow(std::function<void()> drive) {
    RunWithOwner([&] {
      OnUi([&] {
        ShareFlow::Options options;
        options.postDelayed = [this](KitClosure task, unsigned delay_ms) {
          held_.push_back({std::move(task), delay_ms});
        };
        flow_ = new ShareFlow(KitFindForm(owner_), &engine_, std::move(options));
        flow_->Bind();
      });
      drive();
      OnUi([&] { delete flow_; });
    });
  }

  GtkWidget* OwnerControl(const char* name) { return Control(owner_, name); }

  // The network window over the recording engine, shown; null when it could not be made.
  DuiSoftForm* ShowWindow() {
    DuiSoftForm* form = nullptr;
    OnUi([&] { form = test::ShowNetworkWindow(&engine_); });
    return form != nullptr && WaitShown(form->id()) ? form : nullptr;
  }

  // The boxes of a class that are up and not closing (UI thread).
  static int OpenCount(const std::string& cls) {
    int n = 0;
    for (KitWindowId id : KitAllForms()) {
      KitForm* f = KitFindForm(id);
      n += f != nullptr && f->WindowClassName() == cls && !f->closing() ? 1 : 0;
    }
    return n;
  }
  int Open(const std::string& cls) {
    int n = 0;
    OnUi([&] { n = OpenCount(cls); });
    return n;
  }
  // Closes every box of the class at once.
  void CloseAll(const std::string& cls) {
    OnUi([&] {
      for (KitWindowId id : KitAllForms()) {
        KitForm* f = KitFindForm(id);
        if (f != nullptr && f->WindowClassName() == cls) KitCloseWindow(id, 1);
      }
    });
  }

  void PressStart() {
    OnUi([&] { KitRaiseEvent(OwnerControl("btn_share_start"), KitEventType::kClick); });
  }
  void Message(unsigned message) {
    OnUi([&] { flow_->OnWindowMessage(message, 0, 0); });
  }
  // Every share thread has ended and the gates are open again.
  bool WaitIdle() {
    return WaitUntil([&] { return flow_->ThreadCount() == 0 && flow_->Idle(); });
  }
  // The box the request led to: "ShareTipsUIForm" or "MsgBox" (waits for one of them).
  std::string WaitForBox() {
    std::string which;
    WaitUntil([&] {
      which = OpenCount("ShareTipsUIForm") > 0 ? "ShareTipsUIForm"
              : OpenCount("MsgBox") > 0        ? "MsgBox"
                                               : "";
      return !which.empty();
    });
    return which;
  }
  // Types into the open prompt and confirms it.
  void AnswerPrompt(const std::string& text) {
    OnUi([&] {
      MsgBox* box = CodePromptBox::Current();
      ASSERT_NE(box, nullptr);
      KitEditSetText(box->FindWidget("richedit_content_enabled"), text);
      box->Confirm();
    });
  }
  void CancelPrompt() {
    OnUi([&] {
      MsgBox* box = CodePromptBox::Current();
      ASSERT_NE(box, nullptr);
      box->Cancel();
    });
  }
  void AnswerConfirmation(bool accept) {
    OnUi([&] {
      auto* box = dynamic_cast<ShareTipsUIForm*>(KitFindForm(FormOfClass("ShareTipsUIForm")));
      ASSERT_NE(box, nullptr);
      if (accept) {
        box->Accept();
      } else {
        box->Refuse();
      }
    });
  }
  // What the posts made so far have shown (FIFO: this runs after them).
  void Flush() { OnUi([] {}); }

  size_t CountCalls(const std::string& call) {
    const auto calls = engine_.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
  bool Remembered() {
    return engine_.RememberedCode(engine_.address, nullptr);
  }
  // Runs the held delayed tasks of this delay (the clock has reached them).
  void RunHeld(unsigned delay_ms) {
    OnUi([&] {
      std::vector<Held> keep, due;
      for (auto& h : held_) (h.delay_ms == delay_ms ? due : keep).push_back(std::move(h));
      held_ = std::move(keep);
      for (auto& h : due) h.task();
    });
  }

  struct Held {
    KitClosure task;
    unsigned delay_ms;
  };
  FakeEngine engine_;
  ShareFlow* flow_ = nullptr;
  std::vector<Held> held_;  // UI thread
};

TEST_F(ShareFlowTest, TheReceiverLevelRefusesSharesAndReverseProjectionWithTheToast) {
  // Rows that show the toast; every other level and source goes ahead.
  const std::vector<std::pair<int, int>> refused_button = {{0, 1}, {0, 2}, {3, 0}, {3, 1}, {3, 2}};
  const std::vector<int> refused_reverse = {0, 3};
  RunFlow([&] {
    engine_.connected = true;
    for (int level = 0; level <= 4; ++level) {
      for (int type = SHARE_MIRROR; type <= SHARE_WINDOW; ++type) {
        SCOPED_TRACE("level " + std::to_string(level) + " source " + std::to_string(type));
        engine_.receiverLevel = level;
        engine_.shareType = type;
        engine_.ClearCalls();

        // The start button.
        PressStart();
        const bool button_refused =
            std::find(refused_button.begin(), refused_button.end(),
                      std::make_pair(level, type)) != refused_button.end();
        EXPECT_EQ(Open("UpdateToast"), button_refused ? 1 : 0);
        if (!button_refused) {
          // Nothing to ask: the confirmation comes.
          EXPECT_EQ(WaitForBox(), "ShareTipsUIForm");
          AnswerConfirmation(false);
        }
        EXPECT_TRUE(WaitIdle());
        CloseAll("UpdateToast");

        // The reverse box.
        engine_.viewerShown = true;
        OnUi([&] { KitSelectOption(OwnerControl("btn_rshare_start"), true, true); });
        const bool reverse_refused =
            std::find(refused_reverse.begin(), refused_reverse.end(), level) !=
            refused_reverse.end();
        EXPECT_EQ(Open("UpdateToast"), reverse_refused ? 1 : 0);
        EXPECT_EQ(CountCalls("StartReverseProjection"), reverse_refused ? 0u : 1u);
        OnUi([&] {
          EXPECT_EQ(KitIsOptionSelected(OwnerControl("btn_rshare_start")), !reverse_refused);
          KitSelectOption(OwnerControl("btn_rshare_start"), false, false);
        });
        CloseAll("UpdateToast");
        OnUi([&] { held_.clear(); });
      }
    }
  });
}

TEST_F(ShareFlowTest, TheShareContentChoiceSetsUpTheMonitorBeforeTheRequest) {
  RunFlow([&] {
    engine_.virtualMonitorFound = false;
    OnUi([&] { KitSelectOption(OwnerControl("share_content_extend"), true, false); });
    PressStart();
    const std::vector<std::string> extend = {"SetExtendActive 1", "EnableVirtualMonitor 1",
                                             "FindVirtualMonitor", "ExtendDesktop"};
    EXPECT_EQ(engine_.Calls(), extend);
    EXPECT_TRUE(WaitIdle());
    engine_.ClearCalls();
    OnUi([&] { KitSelectOption(OwnerControl("share_content_desktop"), true, false); });
    PressStart();
    EXPECT_EQ(engine_.Calls(), std::vector<std::string>{"EnableVirtualMonitor 0"});
    EXPECT_TRUE(WaitIdle());
  });
}

TEST_F(ShareFlowTest, TheCodeIsAskedOnlyWhenThePanelDemandsOneNotConfirmedForIt) {
  struct Row {
    const char* what;
    std::u16string code;        // the panel's
    const char16_t* remembered;  // null: none
    bool strict;
    const char* box;
  };
  const std::vector<Row> rows = {
      {"no code, lax", u"", nullptr, false, "ShareTipsUIForm"},
      {"no code, strict", u"", nullptr, true, "ShareTipsUIForm"},
      {"none remembered, lax", u"Q7K2M9", nullptr, false, "MsgBox"},
      {"none remembered, strict", u"Q7K2M9", nullptr, true, "MsgBox"},
      {"the same remembered, lax", u"Q7K2M9", u"Q7K2M9", false, "ShareTipsUIForm"},
      {"the same remembered, strict", u"Q7K2M9", u"Q7K2M9", true, "ShareTipsUIForm"},
      {"another remembered, lax", u"Q7K2M9", u"ABCDEF", false, "ShareTipsUIForm"},
      {"another remembered, strict", u"Q7K2M9", u"ABCDEF", true, "MsgBox"},
  };
  RunFlow([&] {
    engine_.connected = true;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      engine_.castingCode = row.code;
      engine_.ForgetRememberedCode(engine_.address);
      if (row.remembered != nullptr) engine_.RememberCode(engine_.address, row.remembered);
      engine_.SetStrictCode(row.strict);
      PressStart();
      const std::string box = WaitForBox();
      EXPECT_EQ(box, row.box);
      if (box == "MsgBox") {
        CancelPrompt();
      } else {
        AnswerConfirmation(false);
      }
      EXPECT_TRUE(WaitIdle());
      Flush();
      EXPECT_EQ(Open("ShareTipsUIForm") + Open("MsgBox"), 0);
      EXPECT_EQ(CountCalls("StartSharing 0"), 0u);
    }
  });
}

TEST_F(ShareFlowTest, ThePromptsAnswersDecideWhatIsRememberedAndWhatStarts) {
  RunFlow([&] {
    engine_.connected = true;
    engine_.castingCode = u"Q7K2M9";

    // Cancel: nothing remembered, no confirmation, and the request has ended.
    PressStart();
    ASSERT_EQ(WaitForBox(), "MsgBox");
    CancelPrompt();
    EXPECT_TRUE(WaitIdle());
    Flush();
    EXPECT_EQ(Open("ShareTipsUIForm"), 0);
    EXPECT_FALSE(Remembered());

    // A wrong code: the error box, nothing remembered, the request still waiting; once the
    // box is closed the prompt asks again, and the code in small letters is the code.
    PressStart();
    ASSERT_EQ(WaitForBox(), "MsgBox");
    AnswerPrompt("Q7K2M8");
    EXPECT_TRUE(WaitUntil([] { return OpenCount("MsgBoxWithIcon") == 1; }));
    EXPECT_EQ(Open("ShareTipsUIForm"), 0);
    EXPECT_EQ(Open("MsgBox"), 0);
    EXPECT_FALSE(Remembered());
    EXPECT_FALSE(flow_->Idle()) << "the request ended with the wrong code";
    CloseAll("MsgBoxWithIcon");
    ASSERT_EQ(WaitForBox(), "MsgBox") << "the prompt did not come back";
    AnswerPrompt("q7k2m9");
    ASSERT_EQ(WaitForBox(), "ShareTipsUIForm");
    EXPECT_TRUE(Remembered());
    AnswerConfirmation(false);
    EXPECT_TRUE(WaitIdle());
    engine_.ForgetRememberedCode(engine_.address);

    // The right code for the panel's demand: only remembered, nothing starts.
    Message(UWM_SCREEN_CODE_REQUIRED);
    ASSERT_EQ(Open("MsgBox"), 1);
    AnswerPrompt("Q7K2M9");
    Flush();
    EXPECT_TRUE(Remembered());
    EXPECT_EQ(Open("ShareTipsUIForm"), 0);

    // The next press goes straight to the confirmation, whose acceptance casts.
    PressStart();
    ASSERT_EQ(WaitForBox(), "ShareTipsUIForm");
    AnswerConfirmation(true);
    EXPECT_TRUE(WaitIdle());
    EXPECT_EQ(CountCalls("StartSharing 0"), 1u);
    EXPECT_EQ(engine_.castState.load(), CAST_ACTIVE);
    Flush();
    OnUi([&] {
      EXPECT_FALSE(KitIsControlVisible(OwnerControl("btn_share_start")));
      EXPECT_TRUE(KitIsControlVisible(OwnerControl("btn_share_stop")));
    });

    // The stop button ends it; the code must now match exactly (strict), and it does.
    OnUi([&] { KitRaiseEvent(OwnerControl("btn_share_stop"), KitEventType::kClick); });
    EXPECT_EQ(CountCalls("StopSharing 1"), 1u);
    EXPECT_EQ(CountCalls("EnableVirtualMonitor 0"), 1u);
    EXPECT_EQ(engine_.castState.load(), CAST_IDLE);
    OnUi([&] { EXPECT_TRUE(KitIsControlVisible(OwnerControl("btn_share_start"))); });
    PressStart();
    EXPECT_EQ(WaitForBox(), "ShareTipsUIForm");
    AnswerConfirmation(false);
    EXPECT_TRUE(WaitIdle());

    // A panel that asks for the share itself is not asked for its code.
    engine_.ForgetRememberedCode(engine_.address);
    Message(UWM_REMOTE_START);
    EXPECT_EQ(WaitForBox(), "ShareTipsUIForm");
    AnswerConfirmation(false);
    EXPECT_TRUE(WaitIdle());
  });
}

TEST_F(ShareFlowTest, RequestsWhileThePromptWaitsLeaveSharingWorking) {
  RunFlow([&] {
    engine_.connected = true;
    engine_.castingCode = u"Q7K2M9";

    // The first request waits on the prompt; a second press and the panel's own start
    // end at the gate meanwhile.
    PressStart();
    ASSERT_EQ(WaitForBox(), "MsgBox");
    PressStart();
    Message(UWM_REMOTE_START);
    EXPECT_TRUE(WaitUntil([&] { return flow_->ThreadCount() == 1; }));
    EXPECT_EQ(Open("ShareTipsUIForm"), 0);
    EXPECT_EQ(Open("MsgBox"), 1);
    // A stop meanwhile leaves a cast alone: the request holds the gate.
    engine_.castState = CAST_ACTIVE;
    Message(UWM_STOP_CASTING);
    EXPECT_EQ(CountCalls("StopSharing 1"), 0u);
    engine_.castState = CAST_IDLE;

    // The first request still ends with its own answer, and leads to the confirmation.
    AnswerPrompt("Q7K2M9");
    EXPECT_TRUE(WaitIdle());
    ASSERT_EQ(WaitForBox(), "ShareTipsUIForm");
    AnswerConfirmation(true);
    EXPECT_EQ(engine_.castState.load(), CAST_ACTIVE);
    Message(UWM_STOP_CASTING);
    EXPECT_EQ(engine_.castState.load(), CAST_IDLE);

    // The panel demands its code again while a request waits on its prompt: the request's
    // prompt is answered with cancel for the panel's, which is then answered; the
    // cancelled one is gone and answers nothing more.
    engine_.castingCode = u"ZX81ZX";
    PressStart();
    ASSERT_EQ(WaitForBox(), "MsgBox");
    KitWindowId first = 0;
    OnUi([&] { first = CodePromptBox::Current()->id(); });
    Message(UWM_SCREEN_CODE_REQUIRED);
    EXPECT_TRUE(WaitIdle());
    AnswerPrompt("ZX81ZX");
    EXPECT_TRUE(WaitGone(first));
    Flush();
    EXPECT_TRUE(Remembered());
    EXPECT_EQ(Open("ShareTipsUIForm"), 0);

    // Sharing still works.
    PressStart();
    ASSERT_EQ(WaitForBox(), "ShareTipsUIForm");
    AnswerConfirmation(true);
    EXPECT_EQ(CountCalls("StartSharing 0"), 2u);
  });
}

TEST_F(ShareFlowTest, TheFlowsEndAnswersTheOpenPromptAndJoinsTheWaitingRequest) {
  RunWithOwner([&] {
    engine_.connected = true;
    engine_.castingCode = u"Q7K2M9";
    KitWindowId prompt = 0;
    OnUi([&] {
      flow_ = new ShareFlow(KitFindForm(owner_), &engine_, {});
      flow_->StartShareThread(1);
    });
    ASSERT_EQ(WaitForBox(), "MsgBox");
    OnUi([&] {
      prompt = CodePromptBox::Current()->id();
      delete flow_;  // joins the waiting request
      flow_ = nullptr;
      EXPECT_EQ(CodePromptBox::Current(), nullptr);
    });
    EXPECT_TRUE(WaitGone(prompt));
  });
}

// Another program destroys the waiting prompt's window (xdotool windowclose): the prompt
// answers cancel as its close would, the request ends without a share, and the window's
// going trips no check of GTK's or ours on objects already gone, nor has GDK read memory
// it freed.
TEST_F(ShareFlowTest, APromptDestroyedFromOutsideAnswersCancel) {
  if (test::RanWithFreedMemoryPoisoned()) return;
  RunFlow([&] {
    engine_.connected = true;
    engine_.castingCode = u"Q7K2M9";
    PressStart();
    ASSERT_EQ(WaitForBox(), "MsgBox");
    KitWindowId prompt = 0;
    Window xid = 0;
    OnUi([&] {
      prompt = CodePromptBox::Current()->id();
      xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(CodePromptBox::Current()->gtk_window())));
    });
    test::GlibCriticals criticals;
    XDestroyWindow(d_, xid);
    XSync(d_, False);
    EXPECT_TRUE(WaitGone(prompt));
    EXPECT_TRUE(WaitIdle());
    Flush();
    EXPECT_EQ(CodePromptBox::Current(), nullptr);
    EXPECT_EQ(CountCalls("StartSharing 0"), 0u);
    EXPECT_FALSE(Remembered());
    EXPECT_EQ(criticals.Text(), "");
  });
}

TEST_F(ShareFlowTest, TheReverseBoxWaitsForTheViewerBeforeAskingAgain) {
  RunFlow([&] {
    engine_.connected = true;
    engine_.receiverLevel = 4;
    auto select = [&](bool on) {
      OnUi([&] { KitSelectOption(OwnerControl("btn_rshare_start"), on, true); });
    };
    auto text = [&] {
      std::string t;
      OnUi([&] { t = KitGetLabelText(OwnerControl("btn_rshare_start")); });
      return t;
    };

    // Selected, deselected and selected again within the gate: one request, no stop.
    select(true);
    EXPECT_EQ(text(), "Stop Reverse Projection");
    select(false);
    EXPECT_EQ(text(), "Cast from Panel to Device");
    select(true);
    EXPECT_EQ(text(), "Stop Reverse Projection");
    EXPECT_EQ(CountCalls("StartReverseProjection"), 1u);
    EXPECT_EQ(CountCalls("StopReverseProjection"), 0u);

    // The gate opens (3000 ms on, or the viewer's picture): the deselection stops.
    RunHeld(ShareFlow::kReverseGateMs);
    EXPECT_TRUE(engine_.viewerShown.load());
    select(false);
    EXPECT_EQ(CountCalls("StopReverseProjection"), 0u);  // a moment later
    RunHeld(ShareFlow::kReverseStopDelayMs);
    EXPECT_EQ(CountCalls("StopReverseProjection"), 1u);

    // While casting: the two-line tip, the box back off, nothing asked.
    engine_.castState = CAST_ACTIVE;
    select(true);
    EXPECT_EQ(Open("TVMirrorTipForm"), 1);
    OnUi([&] { EXPECT_FALSE(KitIsOptionSelected(OwnerControl("btn_rshare_start"))); });
    EXPECT_EQ(text(), "Cast from Panel to Device");
    EXPECT_EQ(CountCalls("StartReverseProjection"), 1u);
    CloseAll("TVMirrorTipForm");
  });
}

// The network window routes its buttons and the engine's messages to the flow.
TEST_F(ShareFlowTest, TheNetworkWindowHandsItsButtonsAndMessagesToTheFlow) {
  RunWithOwner([&] {
    engine_.connected = true;
    DuiSoftForm* form = ShowWindow();
    ASSERT_NE(form, nullptr);
    const KitWindowId window = form->id();
    OnUi([&] { KitPostMessage(window, UWM_REMOTE_START, 0, 0); });
    ASSERT_EQ(WaitForBox(), "ShareTipsUIForm");
    AnswerConfirmation(true);
    EXPECT_EQ(engine_.castState.load(), CAST_ACTIVE);
    OnUi([&] { KitPostMessage(window, UWM_RECEIVER_NOT_READY, 0, 0); });
    EXPECT_TRUE(WaitUntil([&] { return engine_.castState.load() == CAST_IDLE; }));

    // A request waiting on its prompt when the window goes is answered, not left hanging.
    engine_.castingCode = u"Q7K2M9";
    OnUi([&] { KitRaiseEvent(form->FindWidget("btn_share_start"), KitEventType::kClick); });
    ASSERT_EQ(WaitForBox(), "MsgBox");
    // The window goes as the program's end takes it, without the close request that
    // would end this test's loop (a window destroyed from outside closes first).
    OnUi([&] { KitFormAccess::DestroyWindow(form); });
    EXPECT_TRUE(WaitGone(window));
    EXPECT_TRUE(WaitUntil([] { return CodePromptBox::Current() == nullptr; }));
  });
}


// The system refusing a Start click its thread: the window answers it as a cast that
// could not start. With Monitor chosen and no monitor attached, that is the toast saying
// why, and Desktop chosen for the next Start. The window runs in a child process, forked
// before any thread (the fixture has only opened the display).
TEST_F(ShareFlowTest, AStartWithoutAThreadIsAnsweredAsACastThatCouldNotStart) {
  const int rc = test::RunInChild([&] {
    // A connection of its own: requests of two processes on one would garble both.
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return 1;
    int result = 2;
    RunWithOwner([&] {
      engine_.connected = true;
      engine_.shareType = SHARE_EXTEND;
      engine_.virtualMonitorFound = false;
      DuiSoftForm* form = ShowWindow();
      ASSERT_NE(form, nullptr);
      OnUi([&] { KitSelectOption(form->FindWidget("share_content_extend"), true, false); });
      if (!test::RefuseThreads()) {
        result = test::kThreadsNotRefused;
        return;
      }
      OnUi([&] { KitRaiseEvent(form->FindWidget("btn_share_start"), KitEventType::kClick); });
      const bool told = WaitForShownForm("UpdateToast") != 0;
      if (!test::AllowThreads()) return;
      EXPECT_TRUE(told) << "the click went unanswered";
      OnUi([&] {
        EXPECT_TRUE(KitIsOptionSelected(form->FindWidget("share_content_desktop")));
        EXPECT_TRUE(KitIsControlVisible(form->FindWidget("btn_share_start")));
      });
      result = 0;
    });
    return HasFailure() ? 3 : result;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: set-up, 2: the window's run broke off, 3: see the child's failures "
                      "above, -1: the child died";
}

}  // namespace
}  // namespace tolvane
