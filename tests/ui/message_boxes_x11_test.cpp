// The modal boxes over a main window under the test X server: their texts and buttons,
// the answer each way of closing gives, the owner held while any box is up, and the
// casting-code prompt's input.
#include <gtest/gtest.h>

#include "kit/language_table.h"
#include "kit/layout_builder.h"
#include "tests/ui/dialog_x11_harness.h"
#include "ui/code_prompt_box.h"
#include "ui/msg_box.h"
#include "ui/msg_box_with_icon.h"
#include "ui/share_tips_ui_form.h"
#include "ui/tv_mirror_tip_form.h"

namespace tolvane {
namespace {

using test::DialogTest;

struct Answer {
  int result;
  std::string text;
  bool operator==(const Answer& o) const { return result == o.result && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.result << ", \"" << a.text << "\"}";
}

class MessageBoxes : public DialogTest {
 protected:
  // Opens a MsgBox over the main window whose answers land in `answers` (UI thread).
  KitWindowId OpenPrompt(std::vector<Answer>* answers, const std::string& title = "Pin") {
    KitWindowId id = 0;
    OnUi([&] {
      auto* box = new MsgBox(title, [answers](int r, const std::string& t) {
        answers->push_back({r, t});
      });
      box->promptText = KitGetLanguageString("STRID_ENTERPINCODE");
      ASSERT_TRUE(box->RunModal(owner_));
      id = box->id();
    });
    return id;
  }

  void Type(const std::string& text) {
    for (char c : text) {
      const bool upper = c >= 'A' && c <= 'Z';
      const KeySym sym = upper ? XK_A + (c - 'A') : c >= 'a' && c <= 'z' ? XK_a + (c - 'a')
                                                                             : XK_0 + (c - '0');
      if (upper) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_Shift_L), True, 0);
      Key(sym);
      if (upper) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_Shift_L), False, 0);
      XSync(d_, False);
    }
  }

  std::vector<Answer> Answers(std::vector<Answer>* answers) {
    std::vector<Answer> out;
    OnUi([&] { out = *answers; });
    return out;
  }
};

TEST_F(MessageBoxes, ThePromptAnswersOnceForEveryWayItCloses) {
  struct Way {
    const char* what;
    std::function<void(KitWindowId)> close;
    int result;
  };
  const std::vector<Way> ways = {
      {"Enter", [this](KitWindowId) { Key(XK_Return); }, 0},
      {"OK", [this](KitWindowId id) { ClickControl(id, "btn_ok"); }, 0},
      {"the arrow", [this](KitWindowId id) { ClickControl(id, "button_connect"); },
       0},
      {"Cancel", [this](KitWindowId id) { ClickControl(id, "btn_cancel"); }, 1},
      {"Escape", [this](KitWindowId) { Key(XK_Escape); }, 1},
      {"the close request", [this](KitWindowId id) { RequestClose(id); }, 1},
  };
  RunWithOwner([&] {
    for (const Way& way : ways) {
      for (const std::string typed : {"", "ABC123"}) {
        SCOPED_TRACE(std::string(way.what) + " after \"" + typed + "\"");
        std::vector<Answer> answers;
        const KitWindowId id = OpenPrompt(&answers);
        ASSERT_TRUE(WaitShown(id));
        EXPECT_FALSE(OwnerEnabled()) << "the owner is held while the box is up";
        Type(typed);
        way.close(id);
        ASSERT_TRUE(WaitGone(id));
        const std::string text = way.result == 0 ? typed : "";
        EXPECT_EQ(Answers(&answers), (std::vector<Answer>{{way.result, text}}));
        EXPECT_TRUE(OwnerEnabled());
      }
    }
  });
}

TEST_F(MessageBoxes, ThePromptShowsItsTitlePromptAndButtonsAndKeepsWhatIsTyped) {
  RunWithOwner([&] {
    std::vector<Answer> answers;
    KitWindowId id = 0;
    OnUi([&] {
      auto* box = CodePromptBox::Show(owner_, [&answers](int r, const std::string& t) {
        answers.push_back({r, t});
      });
      ASSERT_NE(box, nullptr);
      id = box->id();
      EXPECT_EQ(CodePromptBox::Current(), box);
      EXPECT_EQ(box->WindowClassName(), "MsgBox");
    });
    ASSERT_TRUE(WaitShown(id));
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(Control(id, "label_title")), "Screen Projection Pin");
      EXPECT_TRUE(KitIsControlVisible(Control(id, "hBox_caption")));
      EXPECT_EQ(KitEditPromptText(Control(id, "richedit_content_enabled")), "Enter Pin");
      EXPECT_EQ(KitGetLabelText(Control(id, "btn_ok")), "OK");
      EXPECT_EQ(KitGetLabelText(Control(id, "btn_cancel")), "Cancel");
      EXPECT_FALSE(KitIsControlVisible(Control(id, "label_content")));
      EXPECT_STREQ(gtk_window_get_title(KitFindForm(id)->gtk_window()), "Dialog");
    });
    Shot(id, "ui_code_prompt.png");
    // Lower case stays as typed (the code is compared exactly); a line break pasted into
    // the field does not stay, and Enter breaks no line.
    Type("k7q");
    OnUi([&] {
      GtkWidget* text = KitControlOf(Control(id, "richedit_content_enabled"))->text;
      gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), "\r\n2Z", -1);
    });
    Type("X");
    Shot(id, "ui_code_prompt_typed.png");
    OnUi([&] { EXPECT_EQ(KitEditGetText(Control(id, "richedit_content_enabled")), "k7q2ZX"); });
    // OK twice (the second during the fade) answers once.
    OnUi([&] {
      KitRaiseEvent(Control(id, "btn_ok"), KitEventType::kClick);
      KitRaiseEvent(Control(id, "btn_ok"), KitEventType::kClick);
      KitRaiseEvent(Control(id, "btn_cancel"), KitEventType::kClick);
      EXPECT_EQ(CodePromptBox::Current(), nullptr);
    });
    ASSERT_TRUE(WaitGone(id));
    EXPECT_EQ(Answers(&answers), (std::vector<Answer>{{0, "k7q2ZX"}}));
  });
}

TEST_F(MessageBoxes, TwoPromptsAnswerEachWithItsOwnTextInEitherOrder) {
  RunWithOwner([&] {
    for (bool newer_first : {true, false}) {
      SCOPED_TRACE(newer_first ? "newer answered first" : "older answered first");
      std::vector<Answer> a, b;
      const KitWindowId first = OpenPrompt(&a, "A");
      const KitWindowId second = OpenPrompt(&b, "B");
      ASSERT_TRUE(WaitShown(second));
      OnUi([&] {
        KitEditSetText(Control(first, "richedit_content_enabled"), "AAAAAA");
        KitEditSetText(Control(second, "richedit_content_enabled"), "BBBBBB");
      });
      const KitWindowId one = newer_first ? second : first;
      const KitWindowId two = newer_first ? first : second;
      // Both sit centred over the owner: the older one is pressed through the kit.
      PressControl(one, "btn_ok");
      ASSERT_TRUE(WaitGone(one));
      EXPECT_FALSE(OwnerEnabled()) << "the other box still holds the owner";
      PressControl(two, "btn_ok");
      ASSERT_TRUE(WaitGone(two));
      EXPECT_TRUE(OwnerEnabled());
      EXPECT_EQ(Answers(&a), (std::vector<Answer>{{0, "AAAAAA"}}));
      EXPECT_EQ(Answers(&b), (std::vector<Answer>{{0, "BBBBBB"}}));
    }
  });
}

TEST_F(MessageBoxes, ANewCodePromptAnswersTheOpenOneWithCancel) {
  RunWithOwner([&] {
    std::vector<std::string> log;
    KitWindowId first = 0, second = 0;
    OnUi([&] {
      first = CodePromptBox::Show(owner_, [&log](int r, const std::string& t) {
        log.push_back("first " + std::to_string(r) + " " + t);
      })->id();
      second = CodePromptBox::Show(owner_, [&log](int r, const std::string& t) {
        log.push_back("second " + std::to_string(r) + " " + t);
      })->id();
      EXPECT_EQ(CodePromptBox::Current()->id(), second);
    });
    ASSERT_TRUE(WaitGone(first));
    ASSERT_TRUE(WaitShown(second));
    EXPECT_FALSE(OwnerEnabled());
    OnUi([&] { KitEditSetText(Control(second, "richedit_content_enabled"), "K7Q2ZX"); });
    Key(XK_Return);
    ASSERT_TRUE(WaitGone(second));
    OnUi([&] { EXPECT_EQ(log, (std::vector<std::string>{"first 1 ", "second 0 K7Q2ZX"})); });
    EXPECT_TRUE(OwnerEnabled());
  });
}

TEST_F(MessageBoxes, BoxesStillOpenWhenTheProgramEndsAnswerCancel) {
  std::vector<Answer> prompt;
  std::vector<int> share;
  RunWithOwner([&] {
    const KitWindowId id = OpenPrompt(&prompt);
    OnUi([&] {
      auto* tips = new ShareTipsUIForm();
      tips->callback = [&share](int r) { share.push_back(r); };
      tips->RunModal(owner_);
    });
    ASSERT_TRUE(WaitShown(id));
  });
  // The loop's end destroyed every form.
  EXPECT_EQ(prompt, (std::vector<Answer>{{1, ""}}));
  EXPECT_EQ(share, (std::vector<int>{1}));
}

TEST_F(MessageBoxes, TheShareConfirmationAnswersAcceptOrRefuse) {
  struct Way {
    const char* what;
    std::function<void(KitWindowId)> close;
    int result;
  };
  const std::vector<Way> ways = {
      {"Start", [this](KitWindowId id) { ClickControl(id, "btn_accept"); }, 0},
      {"Cancel", [this](KitWindowId id) { ClickControl(id, "btn_refuse"); }, 1},
      {"Escape", [this](KitWindowId) { Key(XK_Escape); }, 1},
      {"the close request", [this](KitWindowId id) { RequestClose(id); }, 1},
  };
  RunWithOwner([&] {
    bool shot = false;
    for (const Way& way : ways) {
      for (bool with_callback : {true, false}) {
        SCOPED_TRACE(std::string(way.what) + (with_callback ? "" : " without a callback"));
        std::vector<int> answers;
        KitWindowId id = 0;
        OnUi([&] {
          auto* box = new ShareTipsUIForm();
          if (with_callback) box->callback = [&answers](int r) { answers.push_back(r); };
          ASSERT_TRUE(box->RunModal(owner_));
          id = box->id();
        });
        ASSERT_TRUE(WaitShown(id));
        if (!shot) {
          OnUi([&] {
            EXPECT_EQ(KitGetLabelText(Control(id, "label_title")), "Start Screen Sharing");
            EXPECT_EQ(KitGetLabelText(Control(id, "btn_accept")), "Start");
            EXPECT_EQ(KitGetLabelText(Control(id, "btn_refuse")), "Cancel");
          });
          Shot(id, "ui_share_tips.png");
          shot = true;
        }
        EXPECT_FALSE(OwnerEnabled());
        way.close(id);
        ASSERT_TRUE(WaitGone(id));
        EXPECT_EQ(answers, with_callback ? std::vector<int>{way.result} : std::vector<int>{});
        EXPECT_TRUE(OwnerEnabled());
      }
    }
  });
}

TEST_F(MessageBoxes, TheNoticeWithIconShowsItsTextAndClosesOnOkOrEscape) {
  struct Case {
    const char* id;
    const char* text;
    bool escape;
  };
  const std::vector<Case> cases = {
      {"STRID_TIP_SCREENCODE", "Screen casting code error, please re-enter", false},
      {"STRID_NOT_IN_THE_LANGUAGE_FILE", "", true},  // an empty line
  };
  RunWithOwner([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      OnUi([&] { ShowMsgBoxWithIcon(owner_, c.id); });
      KitWindowId id = 0;
      ASSERT_TRUE(WaitUntil([&] { return (id = FormOfClass("MsgBoxWithIcon")) != 0; }));
      ASSERT_TRUE(WaitShown(id));
      OnUi([&] {
        EXPECT_EQ(KitGetLabelText(Control(id, "label_content")), c.text);
        EXPECT_TRUE(KitIsControlVisible(Control(id, "btn_ok")));
        EXPECT_EQ(KitGetLabelText(Control(id, "btn_ok")), "OK");
      });
      if (!c.escape) Shot(id, "ui_msg_icon.png");
      EXPECT_FALSE(OwnerEnabled());
      if (c.escape) {
        Key(XK_Escape);
      } else {
        ClickControl(id, "btn_ok");
      }
      ASSERT_TRUE(WaitGone(id));
      EXPECT_TRUE(OwnerEnabled());
    }
  });
}

TEST_F(MessageBoxes, StackedBoxesHoldTheOwnerUntilTheLastClosesInEitherOrder) {
  RunWithOwner([&] {
    for (bool tip_first : {true, false}) {
      SCOPED_TRACE(tip_first ? "tip closed first" : "confirmation closed first");
      std::vector<int> answers;
      KitWindowId share = 0, tip = 0;
      OnUi([&] {
        auto* box = new ShareTipsUIForm();
        box->callback = [&answers](int r) { answers.push_back(r); };
        box->RunModal(owner_);
        share = box->id();
        ShowTVMirrorTip(owner_, "STRID_ONLY_SPEAKER");
        tip = FormOfClass("TVMirrorTipForm");
      });
      ASSERT_TRUE(WaitShown(tip));
      const KitWindowId one = tip_first ? tip : share;
      const KitWindowId two = tip_first ? share : tip;
      PressControl(one, tip_first ? "btn_yes" : "btn_accept");
      ASSERT_TRUE(WaitGone(one));
      EXPECT_FALSE(OwnerEnabled()) << "one box is still up";
      PressControl(two, tip_first ? "btn_accept" : "btn_yes");
      ASSERT_TRUE(WaitGone(two));
      EXPECT_TRUE(OwnerEnabled());
      EXPECT_TRUE(WaitUntil([&] {
        return gtk_window_is_active(KitFindForm(owner_)->gtk_window()) == TRUE;
      })) << "the owner has the focus again";
      EXPECT_EQ(answers, std::vector<int>{0});
    }
  });
}

TEST_F(MessageBoxes, ABoxWhoseLayoutIsMissingLeavesTheOwnerFree) {
  RunWithOwner([&] {
    OnUi([&] {
      auto* tip = new TVMirrorTipForm();
      tip->SetLayoutFile("no_such_layout.xml");
      EXPECT_FALSE(tip->RunModal(owner_));
      EXPECT_TRUE(KitIsWindowEnabled(owner_));
      EXPECT_EQ(FormOfClass("TVMirrorTipForm"), 0u);
      // The kit's layout failure notice is not ours to keep.
      GList* windows = gtk_window_list_toplevels();
      for (GList* it = windows; it != nullptr; it = it->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(it->data));
        if (title != nullptr && std::string(title) == kKitLayoutErrorTitle) {
          gtk_widget_destroy(GTK_WIDGET(it->data));
        }
      }
      g_list_free(windows);
    });
  });
}

}  // namespace
}  // namespace tolvane
