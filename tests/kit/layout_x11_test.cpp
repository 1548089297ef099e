// Layouts under the test X server: included files, unknown control kinds, the failure box
// of a menu whose layout cannot load, and a window sized to its content with its
// controls' rectangles, screen coordinates and repainting.
#include <gtest/gtest.h>

#include "kit/kit_menu.h"
#include "kit/layout_builder.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::ScreenRect;

class Layouts : public KitX11Test {};

// Counts root and every descendant whose kit control carries name, recursing only through GTK
// containers. A widget with no kit control adds nothing itself, but its children are still
// searched. The list from gtk_container_get_children is freed; the widgets in it are not.
int CountNamed(GtkWidget* root, const std::string& name) {
  int n = 0;
  if (KitControl* c = KitControlOf(root); c != nullptr && c->name == name) ++n;
  if (GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* l = children; l != nullptr; l = l->next) n += CountNamed(GTK_WIDGET(l->data), name);
    g_list_free(children);
  }
  return n;
}

// Returns the visible toplevel whose title equals title, or nullptr if there is none. If several
// match, the last one in GTK's list wins; hidden windows are never returned.
GtkWidget* TopLevelTitled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && title == t && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(tops);
  return found;
}

TEST_F(Layouts, IncludesBringInOtherFilesAndUnknownKindsAreReported) {
  DemoLog log;
  KitWindowId id = 0;
  Run([&] {
        auto* form = new DemoForm(&log, "includes.xml");
        id = form->Create(0, "Vantor");
        ASSERT_NE(id, 0u);
      },
      [&] {
        OnUi([&] {
          KitForm* form = KitFindForm(id);
          GtkWidget* root = KitFindControlByName(form, "root");
          ASSERT_NE(root, nullptr);
          // CountNamed walks the whole tree, so both copies of the included file's label are found
          // wherever they sit.
          EXPECT_EQ(CountNamed(root, "part_label"), 2) << "count=2 includes the file twice";
          EXPECT_EQ(KitGetLabelText(KitFindControlByName(form, "part_box_label")), "box")
              << "a file beside the layout, its top element a control";
          EXPECT_EQ(KitParentControl(KitFindControlByName(form, "part_box")), root);

          std::vector<uint8_t> bytes;
          ASSERT_TRUE(KitReadResource("demo/includes.xml", &bytes));
          KitBuiltLayout layout;
          // Builds the same file directly to see what the form does not expose: the unknown
          // "Gadget" kind is reported in unknownKinds rather than failing the build.
          ASSERT_TRUE(KitBuildLayout(std::string(bytes.begin(), bytes.end()), "demo", true, &layout));
          EXPECT_EQ(layout.unknownKinds, std::vector<std::string>{"Gadget"});
          EXPECT_NE(layout.named.count("part_box"), 0u);
          // ref_sink takes the test's own reference whether or not the unparented root is still
          // floating, so destroy followed by unref frees it exactly once.
          g_object_ref_sink(layout.root);
          gtk_widget_destroy(layout.root);
          g_object_unref(layout.root);
        });
      });
}

TEST_F(Layouts, AMenuWhoseLayoutCannotLoadShowsTheFailureBox) {
  Run([] {},
      [&] {
        OnUi([&] {
          // No failure box may exist beforehand, so the one found below can only be the one this
          // menu raised.
          EXPECT_EQ(TopLevelTitled(kKitLayoutErrorTitle), nullptr);
          // ShowAt returns false at once, but the failure box shows up later, hence the WaitUntil
          // below.
          EXPECT_FALSE(KitMenuConstruct()->ShowAt("menu", "no_such_menu.xml", 10, 10));
        });
        GtkWidget* box = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
          box = TopLevelTitled(kKitLayoutErrorTitle);
          return box != nullptr;
        }));
        // Destroyed here so the box does not stay on screen after the test.
        OnUi([&] { gtk_widget_destroy(box); });
      });
}

TEST_F(Layouts, AWindowWithoutASizeTakesItsContentsSize) {
  DemoLog log;
  KitWindowId id = 0;
  int draws = 0;
  auto find = [&](const char* name) { return KitFindControlByName(KitFindForm(id), name); };
  Run([&] {
        auto* form = new DemoForm(&log, "toast.xml");
        id = form->Create(0, "Toast");
        ASSERT_NE(id, 0u);
        // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
        // Returning FALSE lets the label's own drawing go on, while the count is still incremented
        // on every paint.
        g_signal_connect(find("label_content"), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) {
                           ++*static_cast<int*>(p);
                           return FALSE;
                         }),
                         &draws);
        KitCenterWindow(id);
        KitShowWindow(id, true, true);
      },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return find("label_content"); }));
        OnUi([&] {
          GtkWidget* label = find("label_content");
          GtkAllocation a{};
          gtk_widget_get_allocation(label, &a);
          int w = 0, h = 0;
          gtk_window_get_size(KitFindForm(id)->gtk_window(), &w, &h);
          EXPECT_GT(a.width, 100);
          // 58 is 29 on each side and 30 is 15 above and below, matching the label's corner at
          // (29, 15) checked below.
          EXPECT_EQ(w, a.width + 58) << "the label's width and its margins";
          EXPECT_EQ(h, a.height + 30);
          EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))))
              << "the whole text shows";

          KitRect r;
          ASSERT_TRUE(KitGetControlRect(label, &r));
          // The rectangle is relative to the window's client area: (29, 15) to (29 + width, 15 +
          // height).
          EXPECT_EQ(r.left, 29);
          EXPECT_EQ(r.top, 15);
          EXPECT_EQ(r.right, 29 + a.width);
          EXPECT_EQ(r.bottom, 15 + a.height);
          // A null control gives false.
          EXPECT_FALSE(KitGetControlRect(nullptr, &r));
        });
        // Client coordinates to the screen: the label's corner is where X has it.
        int sx = 29, sy = 15;
        // sx and sy are converted in place from the client corner (29, 15) to screen coordinates,
        // then compared with where X reports the label.
        OnUi([&] { ASSERT_TRUE(KitClientToScreen(id, &sx, &sy)); });
        const ScreenRect label = RectOf([&] { return find("label_content"); });
        EXPECT_EQ(sx, label.x);
        EXPECT_EQ(sy, label.y);
        // Invalidating repaints.
        int before = 0;
        // draws is incremented from the draw handler, so it is read through OnUi, like every other
        // step that touches it.
        OnUi([&] { before = draws; });
        OnUi([&] { KitInvalidateControl(find("label_content")); });
        // Both the control and the whole window are invalidated, and each must bring at least one
        // new paint of the label.
        EXPECT_TRUE(WaitUntil([&] { return draws > before; }));
        OnUi([&] { before = draws; });
        OnUi([&] { KitInvalidateWindow(id); });
        EXPECT_TRUE(WaitUntil([&] { return draws > before; }));
      });
}

}  // namespace
}  // namespace tolvane
