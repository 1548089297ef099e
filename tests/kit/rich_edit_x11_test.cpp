// The multi-line rich edit under the test X server: its text, the events typing, Enter
// and clearing the selection raise, and the prompt it paints while empty.
#include <gtest/gtest.h>

#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::ScreenRect;

using Events = std::vector<std::string>;

// Opens edits.xml with a multi-line "memo" and a single-line "line". Each edit's change and Enter
// events are recorded under its name, so one log shows which control raised what.
class RichEdits : public KitX11Test {
 protected:
  void Open() {
    auto* form = new DemoForm(&form_log_, "edits.xml");
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    for (const char* name : {"memo", "line"}) {
      const std::string tag = name;
      // tag is a std::string copied into each handler, so the handler stays valid after the loop
      // ends.
      KitAttachTextChangeHandler(Find(name), [this, tag](const KitEventArgs&) {
        events_.push_back("text " + tag);
        return true;
      });
      KitAttachReturnKeyHandler(Find(name), [this, tag](const KitEventArgs&) {
        events_.push_back("return " + tag);
        return true;
      });
    }
    KitCenterWindow(id_);
    KitShowWindow(id_, true, true);
  }

  GtkWidget* Find(const std::string& name) { return KitFindControlByName(KitFindForm(id_), name); }

  // Swaps the log out on the UI thread. This returns everything recorded since the last call and
  // leaves the log empty.
  Events TakeEvents() {
    Events out;
    OnUi([&] { out.swap(events_); });
    return out;
  }

  // Pixels of the memo that are plainly not its white background.
  int InkInMemo() {
    // Lets pending paints reach the screen before the pixels are read.
    Settle();
    const ScreenRect r = RectOf([&] { return Find("memo"); });
    // Reads from the root window at the memo's screen rectangle, so anything drawn over the memo
    // counts too. A failed read returns -1, which fails both the "> 20" and the "== 0" checks.
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), r.x, r.y, r.width, r.height, AllPlanes,
                            ZPixmap);
    if (img == nullptr) return -1;
    int ink = 0;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        // XGetPixel gives no alpha, so it is forced opaque. Any pixel more than 40 away from white
        // counts as ink.
        if (!test::NearColour(static_cast<uint32_t>(XGetPixel(img, x, y)) | 0xFF000000u,
                              0xFFFFFFFFu, 40)) {
          ++ink;
        }
      }
    }
    XDestroyImage(img);
    return ink;
  }

  DemoLog form_log_;
  KitWindowId id_ = 0;
  Events events_;  // UI thread
};

TEST_F(RichEdits, MultiLineTextEventsAndClearingTheSelection) {
  Run([&] { Open(); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Find("memo"); }));
        // The memo's text widget is a GtkTextView, so in the clear lambda below the memo takes the
        // buffer branch and the single-line edit takes the GtkEntry branch.
        OnUi([&] { ASSERT_TRUE(GTK_IS_TEXT_VIEW(KitControlOf(Find("memo"))->text)); });
        const ScreenRect memo = RectOf([&] { return Find("memo"); });
        // Selects characters [from, to) of an edit, then clears them as WM_CLEAR would.
        auto clear = [&](const char* name, int from, int to) {
          OnUi([&] {
            GtkWidget* t = KitControlOf(Find(name))->text;
            // Both branches select character offsets [from, to) before clearing; the text view
            // needs buffer iterators built from the offsets.
            if (GTK_IS_ENTRY(t)) {
              gtk_editable_select_region(GTK_EDITABLE(t), from, to);
            } else {
              GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(t));
              GtkTextIter a, z;
              gtk_text_buffer_get_iter_at_offset(b, &a, from);
              gtk_text_buffer_get_iter_at_offset(b, &z, to);
              gtk_text_buffer_select_range(b, &a, &z);
            }
            EXPECT_TRUE(KitEditClearSelection(Find(name)));
          });
        };
        // One step: its action, the events it must raise and the memo's text after it.
        struct Step {
          const char* what;
          std::function<void()> act;
          Events expected;
          const char* memo_text;
        };
        // Each step starts from the memo text the previous step left. For example, clearing [2, 5)
        // of "one\ntwoxy" removes "e", the line break and "t", leaving "onwoxy", which the later
        // steps expect to stay unchanged.
        const std::vector<Step> steps = {
            {"setting two lines raises nothing",
             [&] { OnUi([&] { KitEditSetText(Find("memo"), "one\ntwo"); }); }, {}, "one\ntwo"},
            {"typing raises one change per key",
             [&] {
               Click(memo.x + memo.width - 5, memo.y + memo.height - 5);  // after "two"
               Key(XK_x);
               Key(XK_y);
             },
             {"text memo", "text memo"}, "one\ntwoxy"},
            {"Enter confirms and breaks no line", [&] { Key(XK_Return); }, {"return memo"},
             "one\ntwoxy"},
            {"clearing a selection across the line end", [&] { clear("memo", 2, 5); },
             {"text memo"}, "onwoxy"},
            {"clearing an empty selection changes nothing", [&] { clear("memo", 3, 3); }, {},
             "onwoxy"},
            {"clearing in the single-line form",
             [&] {
               OnUi([&] { KitEditSetText(Find("line"), "abcdef"); });
               clear("line", 1, 3);
             },
             {"text line"}, "onwoxy"},
        };
        for (const auto& step : steps) {
          // Drops events left from earlier steps, so only this step's events are compared.
          TakeEvents();
          step.act();
          // Lets the faked keys and clicks be handled before the log is taken.
          Settle();
          EXPECT_EQ(TakeEvents(), step.expected) << step.what;
          OnUi([&] { EXPECT_EQ(KitEditGetText(Find("memo")), step.memo_text) << step.what; });
        }
        OnUi([&] {
          // Clearing [1, 3) of "abcdef" removes "bc", which gives "adef".
          EXPECT_EQ(KitEditGetText(Find("line")), "adef");
          // The root control is not an edit and null is no control, so both return false.
          EXPECT_FALSE(KitEditClearSelection(KitFormRootControl(KitFindForm(id_))));
          EXPECT_FALSE(KitEditClearSelection(nullptr));
        });
      });
}

TEST_F(RichEdits, TheMultiLineFormShowsItsPromptOnlyWhileEmpty) {
  Run([&] { Open(); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Find("memo"); }));
        // The caret stays out of the memo, so any ink there is the prompt or the text.
        OnUi([&] { gtk_widget_grab_focus(KitControlOf(Find("line"))->text); });
        OnUi([&] { EXPECT_EQ(KitEditPromptText(Find("memo")), "Enter Pin"); });
        // Above 20 ink pixels means text is painted; a single space paints none, so after setting
        // " " the count must drop to 0.
        EXPECT_GT(InkInMemo(), 20) << "the prompt of the empty memo";
        OnUi([&] { KitEditSetText(Find("memo"), " "); });
        EXPECT_EQ(InkInMemo(), 0) << "a blank text hides the prompt";
        OnUi([&] { KitEditSetText(Find("memo"), ""); });
        EXPECT_GT(InkInMemo(), 20) << "emptied again";
        // The memo is empty again here, so an empty prompttext alone decides that nothing is
        // painted.
        OnUi([&] { KitSetControlAttribute(Find("memo"), "prompttext", ""); });
        EXPECT_EQ(InkInMemo(), 0) << "no prompt";
        // A prompt by id wins over the plain one.
        OnUi([&] {
          KitSetControlAttribute(Find("memo"), "prompttext", "plain");
          KitSetControlAttribute(Find("memo"), "prompttextid", "STRING_OK");
          EXPECT_EQ(KitEditPromptText(Find("memo")), KitGetLanguageString("STRING_OK"));
          // Non-empty, so the equality above cannot pass with two empty strings.
          EXPECT_FALSE(KitEditPromptText(Find("memo")).empty());
        });
        EXPECT_GT(InkInMemo(), 20) << "the prompt by id";
      });
}

}  // namespace
}  // namespace tolvane
