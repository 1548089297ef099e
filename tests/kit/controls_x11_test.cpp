// Controls built from a layout under the test X server: the events real input and kit
// calls raise, and how the controls look.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::NearColour;
using test::ScreenRect;

using Events = std::vector<std::string>;

// Fixture that opens controls.xml and records, as "<label> <sender>" strings, the events of a
// fixed set of controls. Tests clear the record with TakeEvents before an action and read it again
// after Settle, so each read holds only what that action raised.
class Controls : public KitX11Test {
 protected:
  // Opens controls.xml and logs every event of the named controls as "<event> <sender>"
  // (and clicks seen by the root box as "root-click <sender>").
  void Open() {
    // The form logs its own hooks into form_log_, which lives as long as the fixture, so the log
    // outlives the form's window.
    auto* form = new DemoForm(&form_log_, "controls.xml");
    // Create returns 0 when the form cannot be built, for example when its layout cannot be
    // loaded; the assertion stops Open there.
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    // Only these controls get the per-type handlers. "root" is wired separately below, so its
    // entries carry the "root-click" tag instead.
    const char* names[] = {"opt_a", "opt_b", "opt_c", "check", "btn_round", "hoverzone", "edit"};
    // Each event type is paired with the label that starts its log entry, so the expected lists in
    // the tests spell events with these words.
    const std::pair<KitEventType, const char*> kinds[] = {
        {KitEventType::kClick, "click"},         {KitEventType::kSelect, "select"},
        {KitEventType::kUnselect, "unselect"},   {KitEventType::kTextChange, "text"},
        {KitEventType::kReturn, "return"},       {KitEventType::kMouseHover, "hover"},
        {KitEventType::kMouseLeave, "leave"}};
    for (const char* name : names) {
      GtkWidget* w = KitFindControlByName(form, name);
      ASSERT_NE(w, nullptr) << name;
      for (const auto& [type, label] : kinds) {
        // The label is copied into a std::string held by value in the handler, so the handler owns
        // its own text.
        const std::string tag = label;
        // The pointer crosses other controls on its way: only the zone's crossings count.
        const bool crossing = type == KitEventType::kMouseHover || type == KitEventType::kMouseLeave;
        // Hover and leave handlers are attached to hoverzone alone. Moving the pointer across
        // opt_b or the edit therefore adds nothing to the record.
        if (crossing && std::string(name) != "hoverzone") continue;
        // Every handler records one entry per event, in the order the kit raises them. The
        // sender's name comes from the event, not from the control the handler was attached to.
        KitAttachEventHandler(w, type, [this, tag, form](const KitEventArgs& e) {
          std::string entry = tag + " " + e.senderName;
          // The group's old option must be cleared before the new one hears of it.
          if (tag == "select" && e.senderName != "check") {
            entry += KitIsOptionSelected(KitFindControlByName(form, "opt_a")) &&
                             e.senderName != "opt_a"
                         ? " (opt_a still selected)"
                         : "";
          }
          // The field comment marks events_ as UI-thread data: handlers append to it here, and the
          // test thread reads it only through TakeEvents.
          events_.push_back(entry);
          return true;
        });
      }
    }
    // The root box hears clicks raised on its descendants, tagged with the original sender. A
    // click on opt_b logs "click opt_b" first and then "root-click opt_b".
    KitAttachClickHandler(KitFindControlByName(form, "root"), [this](const KitEventArgs& e) {
      events_.push_back("root-click " + e.senderName);
      return true;
    });
    // The window is centred before it is shown.
    KitCenterWindow(id_);
    KitShowWindow(id_, true, true);
  }

  // The form is looked up from id_ on every call instead of keeping a widget pointer, so the
  // result follows the form's lifetime.
  GtkWidget* Find(const std::string& name) {
    return KitFindControlByName(KitFindForm(id_), name);
  }

  ScreenRect RectOfControl(const std::string& name) {
    // The lookup is passed to RectOf as a callable, so RectOf runs Find itself instead of
    // receiving a widget.
    return RectOf([this, name] { return Find(name); });
  }

  Events TakeEvents() {
    Events out;
    // Swapping on the UI thread hands out the whole record and leaves events_ empty in one step.
    // No entry appended by a handler can fall between the read and the clear.
    OnUi([&] { out.swap(events_); });
    return out;
  }

  DemoLog form_log_;
  KitWindowId id_ = 0;
  // Appended by the kit handlers, drained by TakeEvents through OnUi.
  Events events_;  // UI thread
};

TEST_F(Controls, InputAndKitCallsRaiseTheirEventsInOrder) {
  Run([&] { Open(); },
      [&] {
        // Clicks are only sent once opt_b is mapped, so they land on a control and not on an
        // unmapped area.
        ASSERT_TRUE(WaitMapped([&] { return Find("opt_b"); }));
        // The first steps rely on opt_a being the group's selection at the start: the first click
        // expects "unselect opt_a".
        ASSERT_TRUE(WaitUntil([&] { return KitIsOptionSelected(Find("opt_a")); }));
        struct Step {
          const char* what;
          std::function<void()> act;
          // The entries this step must raise, in order. An empty list means the step must raise
          // nothing at all.
          Events expected;
        };
        // The hover zone and edit rectangles are taken once before the steps. The option and
        // button rectangles are computed again inside each click.
        const ScreenRect hover = RectOfControl("hoverzone");
        const ScreenRect edit = RectOfControl("edit");
        // The steps share state and must run in this order. Step two quietly selects opt_a again
        // (last argument false), so step three's evented select of the disabled opt_c unselects
        // opt_a. The check box is unselected after step six, so the click in step seven selects
        // it. Leave moves 30 pixels left of the zone, outside it.
        const std::vector<Step> steps = {
            {"click an option of the group",
             [&] { Click(RectOfControl("opt_b").cx(), RectOfControl("opt_b").cy()); },
             {"click opt_b", "root-click opt_b", "unselect opt_a", "select opt_b"}},
            {"select quietly", [&] { OnUi([&] { KitSelectOption(Find("opt_a"), true, false); }); },
             {}},
            {"select a disabled option with its event",
             [&] { OnUi([&] { KitSelectOption(Find("opt_c"), true, true); }); },
             {"unselect opt_a", "select opt_c"}},
            {"a click on a disabled option does nothing",
             [&] { Click(RectOfControl("opt_c").cx(), RectOfControl("opt_c").cy()); },
             {}},
            {"attribute selected=true on a check box",
             [&] { OnUi([&] { KitSetControlAttribute(Find("check"), "selected", "true"); }); },
             {"select check"}},
            {"attribute selected=false raises unselect",
             [&] { OnUi([&] { KitSetControlAttribute(Find("check"), "selected", "false"); }); },
             {"unselect check"}},
            {"a click toggles the check box",
             [&] { Click(RectOfControl("check").cx(), RectOfControl("check").cy()); },
             {"click check", "root-click check", "select check"}},
            {"a button's click reaches the root box",
             [&] { Click(RectOfControl("btn_round").cx(), RectOfControl("btn_round").cy()); },
             {"click btn_round", "root-click btn_round"}},
            {"hover", [&] { Move(hover.cx(), hover.cy()); }, {"hover hoverzone"}},
            {"leave", [&] { Move(hover.x - 30, hover.cy()); }, {"leave hoverzone"}},
            {"typing in the rich edit",
             [&] {
               // The click gives the rich edit focus so the keys below reach it.
               Click(edit.cx(), edit.cy());
               // The record is drained here so the click's own entries do not reach the
               // comparison; only text entries should remain.
               TakeEvents();  // the click on the edit itself
               // Each typed character raises one "text edit", hence two entries for two keys.
               Key(XK_a);
               Key(XK_b);
             },
             {"text edit", "text edit"}},
            {"Enter in the rich edit", [&] { Key(XK_Return); }, {"return edit"}},
            {"setting the text raises nothing",
             [&] { OnUi([&] { KitEditSetText(Find("edit"), "xyz"); }); },
             {}},
        };
        for (const auto& step : steps) {
          // Entries left from the previous step, such as late crossing events, are dropped so they
          // are not counted against this step.
          TakeEvents();
          step.act();
          // Lets the synthetic input and the UI work it causes finish before the record is read.
          Settle();
          EXPECT_EQ(TakeEvents(), step.expected) << step.what;
        }
        // The final state ties the steps together. opt_c keeps the selection from step three,
        // because the click on the disabled option changed nothing. The quiet KitEditSetText
        // replaced the typed "ab" without raising events.
        OnUi([&] {
          EXPECT_TRUE(KitIsOptionSelected(Find("opt_c")));
          EXPECT_FALSE(KitIsOptionSelected(Find("opt_a")));
          EXPECT_FALSE(KitIsOptionSelected(Find("opt_b")));
          EXPECT_EQ(KitEditGetText(Find("edit")), "xyz");
        });
      });
}

TEST_F(Controls, LookupTextAndTabPages) {
  Run([&] { Open(); },
      [&] {
        OnUi([&] {
          KitForm* form = KitFindForm(id_);
          // Both an unknown name and a null form yield nullptr.
          EXPECT_EQ(KitFindControlByName(form, "no_such_control"), nullptr);
          EXPECT_EQ(KitFindControlByName(nullptr, "root"), nullptr);
          // Form-level lookup is case-sensitive, while child lookup from a control (next lines)
          // finds "OPT_A" as opt_a.
          EXPECT_EQ(KitFindControlByName(form, "OPT_A"), nullptr) << "names match exactly";
          GtkWidget* root = Find("root");
          EXPECT_EQ(KitFindChildControlByName(root, "OPT_A"), Find("opt_a"));
          EXPECT_EQ(KitFindChildControlByName(root, "nothing"), nullptr);
          // Operations on absent controls are harmless.
          KitSetLabelText(nullptr, "x");
          KitSelectOption(nullptr, true, true);
          KitShowControl(nullptr, false);

          // A text id shows the language text; clearing it shows the plain text again.
          GtkWidget* label = Find("label_big");
          // label_big starts out showing the language text "OK" through its text id.
          EXPECT_EQ(KitGetLabelText(label), "OK");
          // The id must be cleared first. While it is set, the label shows the language text in
          // place of the plain text.
          KitSetLabelTextId(label, "");
          KitSetLabelText(label, "plain");
          EXPECT_EQ(KitGetLabelText(label), "plain");
          // Setting the id again wins over the plain text set just before.
          KitSetLabelTextId(label, "STRING_OK");
          EXPECT_EQ(KitGetLabelText(label), "OK");

          GtkWidget* tabs = Find("tabs");
          // Tab pages are counted from 0, and a fresh tab box shows page 0.
          EXPECT_EQ(KitTabBoxSelectedPage(tabs), 0);
          EXPECT_TRUE(KitTabBoxSelectPage(tabs, 1));
          EXPECT_EQ(KitTabBoxSelectedPage(tabs), 1);
          // An index with no page makes the call return false and leaves page 1 selected.
          EXPECT_FALSE(KitTabBoxSelectPage(tabs, 7));
          EXPECT_EQ(KitTabBoxSelectedPage(tabs), 1);

          KitShowControl(Find("hoverzone"), false);
          EXPECT_FALSE(KitIsControlVisible(Find("hoverzone")));
          KitShowControl(Find("hoverzone"), true);
          EXPECT_TRUE(KitIsControlVisible(Find("hoverzone")));
          // Disabling is checked through the enabled query only; the painting test shows how a
          // disabled control looks.
          KitEnableControl(Find("btn_round"), false);
          EXPECT_FALSE(KitIsControlEnabled(Find("btn_round")));
        });
      });
}

// Spot colours of a screenshot: plain fills, an image inside its destination rectangle,
// a rounded border, a floating control, alpha, and a colour set at run time.
TEST_F(Controls, PaintingMatchesTheReviewedReference) {
  Run([&] { Open(); },
      [&] {
        // float_dot is the last control the spots need, so the test waits until it is mapped.
        ASSERT_TRUE(WaitMapped([&] { return Find("float_dot"); }));
        // The pointer is parked at the screen corner so no control paints its hover state into the
        // screenshot.
        Move(0, 0);
        Settle();
        const ScreenRect window = RectOf([&] { return Find("root"); });
        // The screenshot is saved and its path printed, so a failing spot can be compared by eye.
        const std::string shot = Screenshot(window, "kit_controls.png");
        std::cout << "screenshot: " << shot << std::endl;

        struct Spot {
          const char* what;
          // Offsets inside the root window's rectangle, not screen coordinates.
          int x, y;  // in the window
          uint32_t colour;
        };
        // Turns a control's screen rectangle into an offset inside the window plus a nudge. A
        // control at screen x 530 in a window at x 500, with dx 30, gives 60.
        auto at = [&](const std::string& name, int dx, int dy) {
          const ScreenRect r = RectOfControl(name);
          return std::make_pair(r.x - window.x + dx, r.y - window.y + dy);
        };
        // Its height is needed to place spots on the middle of the button's left edge.
        const ScreenRect round = RectOfControl("btn_round");
        const auto [px, py] = at("picture", 0, 0);
        const auto [hx, hy] = at("hoverzone", 30, 20);
        const auto [fx, fy] = at("float_dot", 20, 20);
        const auto [mx, my] = at("mask", 10, 10);
        const auto [bx, by] = at("btn_round", 0, 0);
        const auto [gx, gy] = at("progress", 0, 5);
        const std::vector<Spot> spots = {
            {"window background", 3, 40, 0xFFE3F8F9},
            {"bkcolor", hx, hy, 0xFFFDFFA8},
            {"image top-left quarter", px + 8 + 5, py + 5, 0xFFE02020},
            {"image bottom-right quarter", px + 8 + 43, py + 35, 0xFF20C040},
            {"outside the image's dest", px + 3, py + 20, 0xFFFFFFFF},
            {"floating control at its position", fx, fy, 0xFFE00000},
            {"border at the middle of the left edge", bx + 1, by + round.height / 2, 0xFFE00000},
            {"class colour inside the border", bx + 20, by + round.height / 2, 0xFF199ED8},
            {"rounded corner shows the parent", bx, by, 0xFFE3F8F9},
            {"progress done", gx + 90, gy, 0xFF199ED8},
            {"progress to go", gx + 110, gy, 0xFFFFFFFF},
            // Black at alpha 80 over the window's green.
            {"alpha", mx, my, 0xFF919FA0},
        };
        // cairo returns an error surface rather than null when the PNG is missing or unreadable.
        // The status check below decides whether it is used, and the destroy at the end stays
        // valid either way.
        cairo_surface_t* reference = cairo_image_surface_create_from_png(
            (std::string(TOLVANE_SOURCE_DIR) + "/tests/kit/fixtures/reference/kit_controls.png")
                .c_str());
        const bool have_reference = cairo_surface_status(reference) == CAIRO_STATUS_SUCCESS;
        EXPECT_TRUE(have_reference);
        for (const auto& s : spots) {
          const uint32_t seen = Pixel(window.x + s.x, window.y + s.y);
          EXPECT_TRUE(NearColour(seen, s.colour))
              << s.what << ": " << std::hex << seen << " want " << s.colour;
          // A spot is compared with the reference only when it lies inside the reference image.
          // Checking against the fixed colours above still happens for every spot.
          if (have_reference && s.x < cairo_image_surface_get_width(reference) &&
              s.y < cairo_image_surface_get_height(reference)) {
            // Flushing is required before reading a cairo surface's pixel data directly.
            cairo_surface_flush(reference);
            const auto* data = cairo_image_surface_get_data(reference);
            const int stride = cairo_image_surface_get_stride(reference);
            // The row starts at s.y times the stride in bytes; the spot is the s.x-th 32-bit pixel
            // of that row. The top byte is forced to 0xFF so the reference's alpha byte cannot
            // cause a mismatch. For spot (3, 40) with a stride of 1680, the read starts at byte
            // 67200 and takes pixel 3.
            const uint32_t ref =
                reinterpret_cast<const uint32_t*>(data + s.y * stride)[s.x] | 0xFF000000u;
            EXPECT_TRUE(NearColour(seen, ref)) << s.what << " differs from the reference";
          }
        }
        cairo_surface_destroy(reference);
        // The window's rounded corner shows what is behind it.
        EXPECT_FALSE(NearColour(Pixel(window.x, window.y), 0xFFE3F8F9, 8));
        EXPECT_TRUE(NearColour(Pixel(window.x + 16, window.y), 0xFFE3F8F9));

        // Colours and images set at run time; an empty colour clears it.
        OnUi([&] {
          // A colour is given by name at run time. The spot in the zone must then show that
          // colour.
          KitSetBackgroundColour(Find("hoverzone"), "device_name_blue");
          // An empty image name removes the picture's image, so the spot that was red turns to the
          // control's white.
          KitSetBackgroundImage(Find("picture"), "");
        });
        Settle();
        EXPECT_TRUE(NearColour(Pixel(window.x + hx, window.y + hy), 0xFF199ED8));
        EXPECT_TRUE(NearColour(Pixel(window.x + px + 8 + 5, window.y + py + 5), 0xFFFFFFFF));
        // An empty colour clears the run-time colour, and the zone shows the window background
        // again.
        OnUi([&] { KitSetBackgroundColour(Find("hoverzone"), ""); });
        Settle();
        EXPECT_TRUE(NearColour(Pixel(window.x + hx, window.y + hy), 0xFFE3F8F9));

        // State images: normal, hot under the pointer, disabled.
        const ScreenRect state = RectOfControl("btn_state");
        // The normal-state image colour at the centre of btn_state, before the pointer comes near.
        EXPECT_TRUE(NearColour(Pixel(state.cx(), state.cy()), 0xFF606060));
        Move(state.cx(), state.cy());
        Settle();
        // The hot image is checked 10 pixels off centre, with the pointer resting on the centre.
        EXPECT_TRUE(NearColour(Pixel(state.cx() + 10, state.cy() + 10), 0xFF20C040)) << "hot";
        // The pointer leaves first so the hot image cannot hide the disabled one.
        Move(0, 0);
        OnUi([&] { KitEnableControl(Find("btn_state"), false); });
        Settle();
        EXPECT_TRUE(NearColour(Pixel(state.cx(), state.cy()), 0xFFC0C0C0)) << "disabled";

        // A style class applied at run time.
        OnUi([&] { KitApplyStyleClass(Find("hoverzone"), "btn_square_blue"); });
        Settle();
        EXPECT_TRUE(NearColour(Pixel(window.x + hx, window.y + hy), 0xFF199ED8));
        OnUi([&] { EXPECT_EQ(KitControlOf(Find("hoverzone"))->width, 60); });
      });
}

}  // namespace
}  // namespace tolvane
