// The tips and the toast under the test X server: their texts, the tip over the main
// window the panel's refusal raises from another thread, the toast's size and closing,
// and the BYOM tip that stays alone and leaves other programs' windows alone.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <X11/Xatom.h>

#include "kit/language_table.h"
#include "kit/ui_thread.h"
#include "tests/ui/dialog_x11_harness.h"
#include "ui/byom_tip_form.h"
#include "ui/refusal_tip.h"
#include "ui/tv_mirror_tip_form.h"
#include "ui/update_toast.h"

namespace tolvane {
namespace {

using test::DialogTest;

// A toast that logs its window's end.
class LoggedToast : public UpdateToast {
 public:
  LoggedToast(std::vector<std::string>* log, bool closeOnBlur)
      : UpdateToast("STRID_TIP7", "msg_edition_toast.xml", closeOnBlur), log_(log) {}

 protected:
  intptr_t OnWindowDestroyed(unsigned, uintptr_t, intptr_t, bool& handled) override {
    log_->push_back("destroyed");
    handled = false;
    return 0;
  }

 private:
  std::vector<std::string>* log_;
};

class Tips : public DialogTest {
 protected:
  // Builds a tip on the UI thread, shows it modal over owner_ and waits for it to be shown,
  // returning its id. When content equals keepTextMarker, SetContent is skipped, so the layout
  // file's own text stays in the label.
  KitWindowId OpenTip(const std::string& file, const std::string& content, bool translate) {
    KitWindowId id = 0;
    OnUi([&] {
      // The tip is allocated with new and not deleted here.
      auto* tip = new TVMirrorTipForm();
      tip->SetLayoutFile(file);
      if (content != keepTextMarker) tip->SetContent(content, translate);
      // A failing ASSERT inside the lambda only leaves the lambda, so id then stays 0.
      ASSERT_TRUE(tip->RunModal(owner_));
      id = tip->id();
    });
    EXPECT_TRUE(WaitShown(id));
    return id;
  }

  // Reports whether the form's X window lists the named atom in its _NET_WM_STATE property.
  bool HasNetWmState(KitWindowId window, const char* state) {
    unsigned long xid = 0;
    // The X window id is fetched on the UI thread, where the GTK objects live; the property itself
    // is then read over the test's own connection d_.
    OnUi([&] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(KitFindForm(window)->gtk_window()));
      xid = gdk_x11_window_get_xid(w);
    });
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for at most 64 items of type XA_ATOM and does not delete the property; when the window
    // has no such property, data stays null and found stays false.
    XGetWindowProperty(d_, xid, XInternAtom(d_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                       &type, &format, &count, &after, &data);
    bool found = false;
    const Atom wanted = XInternAtom(d_, state, False);
    for (unsigned long i = 0; data != nullptr && i < count; ++i) {
      if (reinterpret_cast<Atom*>(data)[i] == wanted) found = true;
    }
    // Xlib allocated data, so it is released with XFree.
    if (data != nullptr) XFree(data);
    return found;
  }
};

// With translate on, the id is looked up in the language table, and an id it lacks gives an empty
// string. With translate off, the text comes back as given, even when it is a known id.
TEST_F(Tips, TranslatingTheTipsText) {
  struct Case {
    std::string text;
    bool translate;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"", false, ""},
      {"STRID_TV_MIRROR_CLOSE_FIRST", true, "Please turn off reverse projection first！"},
      {"STRID_NOT_IN_THE_LANGUAGE_FILE", true, ""},
      {"STRID_TV_MIRROR_CLOSE_FIRST", false, "STRID_TV_MIRROR_CLOSE_FIRST"},
      {"Shown as typed", false, "Shown as typed"},
  };
  RunWithOwner([&] {
    OnUi([&] {
      for (const Case& c : cases) {
        EXPECT_EQ(TVMirrorTipForm::TranslateText(c.text, c.translate), c.expected)
            << c.text << " " << c.translate;
      }
    });
  });
}

// Each case opens a tip, checks its labels, button, class name and fixed 316x200 size, then closes
// it. The six cases alternate between clicking OK and pressing Escape, so each path closes three
// tips.
TEST_F(Tips, TheTipShowsItsContentAndClosesOnOkOrEscape) {
  struct Case {
    const char* file;
    std::string content;
    bool translate;
    std::string shown;  // "" hidden
    const char* shot;
  };
  const std::vector<Case> cases = {
      {"TvMirrorTipForm.xml", "STRID_TV_MIRROR_CLOSE_FIRST", true,
       "Please turn off reverse projection first！", "ui_tv_mirror.png"},
      {"TvMirrorTipForm.xml", "STRID_ONLY_SPEAKER", true,
       "Currently, only the speaker can cast the screen in reverse", "ui_tv_mirror_long.png"},
      {"TvMirrorTipForm.xml", "A literal line", false, "A literal line", nullptr},
      {"TvMirrorTipForm.xml", "STRID_NOT_IN_THE_LANGUAGE_FILE", true, "", "ui_tv_mirror_empty.png"},
      {"TvMirrorTipForm1.xml", "STRID_PLEASE_EXIT_MIRROR", true,
       "Please exit the screen projection first", "ui_tv_mirror1.png"},
      {"TvMirrorTipForm1.xml", keepTextMarker, true, "Please exit the screen projection first",
       nullptr},
  };
  RunWithOwner([&] {
    bool escape = false;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " " + c.content);
      const KitWindowId id = OpenTip(c.file, c.content, c.translate);
      OnUi([&] {
        GtkWidget* content = Control(id, "content");
        // The content label is shown only for a non-empty text; the id missing from the language
        // file leaves it hidden.
        EXPECT_EQ(KitIsControlVisible(content), !c.shown.empty());
        if (!c.shown.empty()) {
          EXPECT_EQ(KitGetLabelText(content), c.shown);
        }
        // The second layout carries a fixed second line of its own under the content.
        if (std::string(c.file) == "TvMirrorTipForm1.xml") {
          EXPECT_EQ(KitGetLabelText(Control(id, "content1")),
                    "and then reverse the screen transmission！");
        }
        EXPECT_TRUE(KitIsControlVisible(Control(id, "btn_yes")));
        EXPECT_EQ(KitGetLabelText(Control(id, "btn_yes")), "OK");
        EXPECT_EQ(KitFindForm(id)->WindowClassName(), "TVMirrorTipForm");
        // A long text wraps inside the tip's own size.
        int w = 0, h = 0;
        gtk_window_get_size(KitFindForm(id)->gtk_window(), &w, &h);
        EXPECT_EQ(w, 316);
        EXPECT_EQ(h, 200);
      });
      if (c.shot != nullptr) Shot(id, c.shot);
      // The modal tip disables its owner while open, and the owner must be enabled again once the
      // tip is gone.
      EXPECT_FALSE(OwnerEnabled());
      if (escape) {
        Key(XK_Escape);
      } else {
        ClickControl(id, "btn_yes");
      }
      // Flips the closing path for the next case.
      escape = !escape;
      ASSERT_TRUE(WaitGone(id));
      EXPECT_TRUE(OwnerEnabled());
    }
  });
}

// Once an empty text has hidden the content label, a later SetContent changes the label's text but
// does not show the label again.
TEST_F(Tips, AContentHiddenByAnEmptyTextStaysHidden) {
  RunWithOwner([&] {
    const KitWindowId id = OpenTip("TvMirrorTipForm.xml", "", true);
    OnUi([&] {
      auto* tip = dynamic_cast<TVMirrorTipForm*>(KitFindForm(id));
      EXPECT_FALSE(KitIsControlVisible(Control(id, "content")));
      tip->SetContent("STRID_ONLY_SPEAKER", true);
      EXPECT_FALSE(KitIsControlVisible(Control(id, "content")));
      EXPECT_EQ(KitGetLabelText(Control(id, "content")),
                KitGetLanguageString("STRID_ONLY_SPEAKER"));
      KitCloseWindow(id);
    });
    ASSERT_TRUE(WaitGone(id));
  });
}

// The handler is made on the UI thread but called from another thread, and the tip appears later,
// owned by owner_. The id text is overwritten right after the call, so the tip's text can only
// come from what was copied during the call.
TEST_F(Tips, ThePanelsRefusalShowsItsTipOverTheMainWindowFromTheLinkThread) {
  RunWithOwner([&] {
    std::function<void(const char*)> handler;
    OnUi([&] { handler = MakeRefusalTipHandler(owner_); });
    std::thread link([&] {
      std::string id = "STRID_EXIST_DEVICE_REVERSE_PROJECTION";
      handler(id.c_str());
      id.assign(id.size(), 'x');  // the caller's text does not outlive the call
    });
    link.join();
    KitWindowId tip = 0;
    // The tip is created asynchronously after the call, so it is polled for instead of being
    // looked up at once.
    ASSERT_TRUE(WaitUntil([&] { return (tip = FormOfClass("TVMirrorTipForm")) != 0; }));
    ASSERT_TRUE(WaitShown(tip));
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(Control(tip, "content")),
                "An existing device performs reverse screen transmission!");
      EXPECT_EQ(KitFindForm(tip)->owner(), owner_);
    });
    Shot(tip, "ui_refusal_tip.png");
    EXPECT_FALSE(OwnerEnabled());
    ClickControl(tip, "btn_yes");
    ASSERT_TRUE(WaitGone(tip));
    EXPECT_TRUE(OwnerEnabled());

    // Once the main window has gone, a late refusal shows nothing.
    OnUi([&] { handler = MakeRefusalTipHandler(owner_ + 1000); });
    std::thread late([&] { handler("STRID_ONLY_SPEAKER"); });
    late.join();
    // A round trip on the UI thread, so that the handler's post has run before the check.
    OnUi([] {});  // the post has run
    OnUi([&] { EXPECT_EQ(FormOfClass("TVMirrorTipForm"), 0u); });
  });
}

// ShowEditionToast creates the toast directly on the UI thread, so FormOfClass finds it at once.
// Its window is sized from the label: the label's allocation plus 58 pixels in width and 30 in
// height, with the text not ellipsized.
TEST_F(Tips, TheEditionToastFitsItsTextLeavesTheOwnerFreeAndClosesByItself) {
  RunWithOwner([&] {
    KitWindowId id = 0;
    OnUi([&] {
      ShowEditionToast(owner_);
      id = FormOfClass("UpdateToast");
      ASSERT_NE(id, 0u);
      EXPECT_FALSE(KitFindForm(id)->closing());
    });
    ASSERT_TRUE(WaitShown(id));
    OnUi([&] {
      GtkWidget* label = Control(id, "label_content");
      EXPECT_EQ(KitGetLabelText(label),
                "The software version on the receiving end is too low to support this function");
      GtkAllocation a{};
      gtk_widget_get_allocation(label, &a);
      int w = 0, h = 0;
      gtk_window_get_size(KitFindForm(id)->gtk_window(), &w, &h);
      EXPECT_EQ(w, a.width + 58) << "the text and its margins";
      EXPECT_EQ(h, a.height + 30);
      EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))));
      EXPECT_EQ(KitFindForm(id)->owner(), owner_);
    });
    Shot(id, "ui_edition_toast.png");
    // Unlike the tip, the toast does not disable its owner.
    EXPECT_TRUE(OwnerEnabled()) << "a toast holds nothing";
    // Nothing here closes the toast; WaitGone relies on the toast's own timed close.
    EXPECT_TRUE(WaitGone(id)) << "the toast closes by itself";
  });
}

// Escape destroys the toast long before the 2000 ms timed close fires. A post at 2500 ms then
// checks that the log holds exactly one "destroyed" before its own entry, so the late timed close
// destroyed nothing a second time.
TEST_F(Tips, EscapeClosesTheToastAndTheLaterTimedCloseFindsItGone) {
  RunWithOwner([&] {
    std::vector<std::string> log;
    KitWindowId id = 0;
    OnUi([&] {
      auto* toast = new LoggedToast(&log, false);
      ASSERT_TRUE(toast->ShowAsDialog(owner_));
      toast->CloseAfterDelay(2000);
      id = toast->id();
    });
    ASSERT_TRUE(WaitShown(id));
    Key(XK_Escape);
    OnUi([&] {
      KitForm* f = KitFindForm(id);
      // By the time of the check, the form may already be gone or still be closing.
      EXPECT_TRUE(f == nullptr || f->closing()) << "Escape closes at once";
    });
    ASSERT_TRUE(WaitGone(id));
    // A post due after the timed close: by then the timed close has run on nothing.
    KitEvent later;
    KitPostDelayedToUiThread([&] { log.push_back("after the timed close"); later.Signal(); },
                             2500);
    // Bounds the wait on the delayed post at 10 seconds.
    ASSERT_TRUE(later.TimedWait(10000));
    OnUi([&] {
      EXPECT_EQ(log, (std::vector<std::string>{"destroyed", "after the timed close"}));
    });
  });
}

// Kill-focus is sent straight to the toast's window. Only with closeOnBlur does it start closing;
// otherwise the test closes it itself with KitCloseWindow(id, 1). Either way the log must show
// exactly one destruction.
TEST_F(Tips, TheToastClosesOnLosingTheFocusOnlyWhenMadeSo) {
  RunWithOwner([&] {
    for (bool close_on_blur : {false, true}) {
      SCOPED_TRACE(close_on_blur ? "closes on blur" : "stays on blur");
      std::vector<std::string> log;
      KitWindowId id = 0;
      OnUi([&] {
        auto* toast = new LoggedToast(&log, close_on_blur);
        ASSERT_TRUE(toast->ShowAsDialog(owner_));
        id = toast->id();
      });
      ASSERT_TRUE(WaitShown(id));
      OnUi([&] { KitSendMessage(id, kKitWmKillFocus); });
      OnUi([&] {
        ASSERT_NE(KitFindForm(id), nullptr);
        EXPECT_EQ(KitFindForm(id)->closing(), close_on_blur);
        if (!close_on_blur) KitCloseWindow(id, 1);
      });
      ASSERT_TRUE(WaitGone(id));
      OnUi([&] { EXPECT_EQ(log, std::vector<std::string>{"destroyed"}); });
    }
  });
}

// A foreign window titled like the tip is made on the test's own connection, then two tips are
// shown in turn. The second removes the first at once, so OpenTips lists only the newest. The tip
// has no owner, is kept above other windows, leaves the owner enabled and leaves the foreign
// window mapped.
TEST_F(Tips, OneByomTipAtATimeTopmostWithoutOwnerAndOtherProgramsLeftAlone) {
  // Another program's window with the same title.
  const Window foreign = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 40, 40, 0, 0, 0);
  XStoreName(d_, foreign, "BYOMTipForm");
  XMapWindow(d_, foreign);
  // Flushes the create, name and map requests to the server before any tip is shown.
  XSync(d_, False);
  RunWithOwner([&] {
    KitWindowId first = 0, second = 0;
    OnUi([&] { first = BYOMTipForm::Show("STRID_TIP5"); });
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(WaitShown(first));
    OnUi([&] { second = BYOMTipForm::Show("STRID_BYOM_TIP6"); });
    ASSERT_NE(second, 0u);
    OnUi([&] {
      // The first tip's form is already gone when Show returns for the second.
      EXPECT_EQ(KitFindForm(first), nullptr) << "the older tip went at once";
      EXPECT_EQ(BYOMTipForm::OpenTips(), std::vector<KitWindowId>{second});
    });
    ASSERT_TRUE(WaitShown(second));
    OnUi([&] {
      EXPECT_EQ(KitGetLabelText(Control(second, "label_content")),
                "The speaker has been switched and the BYOM function is disabled");
      EXPECT_EQ(KitGetLabelText(Control(second, "btn_ok")), "Got it");
      // The owner id 0 means the tip is not attached to the main window.
      EXPECT_EQ(KitFindForm(second)->owner(), 0u);
      EXPECT_STREQ(gtk_window_get_title(KitFindForm(second)->gtk_window()), "BYOMTipForm");
      int w = 0, h = 0;
      gtk_window_get_size(KitFindForm(second)->gtk_window(), &w, &h);
      EXPECT_EQ(w, 380) << "the text wraps in its label";
      EXPECT_EQ(h, 228);
    });
    // Being topmost is read from the window manager state on the X window, not from GTK.
    EXPECT_TRUE(HasNetWmState(second, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(OwnerEnabled()) << "the tip holds no window";
    Shot(second, "ui_byom_tip.png");
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(d_, foreign, &attrs));
    // Closing the older tip must not have touched the foreign window that shares its title.
    EXPECT_EQ(attrs.map_state, IsViewable) << "another program's window stays";
    ClickControl(second, "btn_ok");
    ASSERT_TRUE(WaitGone(second));
    // Closing the last tip through its button empties the list of open tips.
    OnUi([&] { EXPECT_TRUE(BYOMTipForm::OpenTips().empty()); });
  });
  // The foreign window is made outside RunWithOwner, so it is destroyed here after it, and XSync
  // flushes the destruction.
  XDestroyWindow(d_, foreign);
  XSync(d_, False);
}

}  // namespace
}  // namespace tolvane
