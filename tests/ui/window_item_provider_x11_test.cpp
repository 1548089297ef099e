// The window list's tiles over the test X server, with the list's data fed by the test
// instead of the window-list thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/tile_box.h"
#include "platform/x11/shareable_windows.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"
#include "ui/window_item_provider.h"

namespace tolvane {
namespace {

class WindowItemTiles : public test::KitX11Test {
 protected:
  void TearDown() override {
    for (Window w : windows_) XDestroyWindow(d_, w);
    if (d_ != nullptr) XSync(d_, False);
    KitX11Test::TearDown();
  }

  // Another program's window of 320x200, shown or only made.
  Window MakeWindow(unsigned long colour, bool shown) {
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 40, 40, 320, 200, 0, 0, colour);
    windows_.push_back(w);
    if (shown) XMapRaised(d_, w);
    XSync(d_, False);
    return w;
  }

  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

  // UI thread: the image the first tile names ("?" while there is no tile).
  std::string FirstTileImage() {
    GtkWidget* box = KitFindControlByName(KitFindForm(id_), "tiles");
    KitControl* tile = KitControlOf(KitTileBoxElementAt(box, 0));
    return tile != nullptr ? tile->bkImage.key : "?";
  }

  KitWindowId id_ = 0;
  std::vector<Window> windows_;
};

// A tile goes over to another window when the list changes. Where that window cannot be
// read (here it is not mapped), the tile must not keep the picture of the window before
// it: the list drops that window's thumbnail from the image cache, and a name no longer
// there is looked up as a skin file at each draw and cached as a missing one, for good,
// once for every window that ever left the list so.
TEST_F(WindowItemTiles, ATileNamesNoThumbnailTheListDropped) {
  const Window shown = MakeWindow(0x336699, true);
  const Window unreadable = MakeWindow(0xC83232, false);
  ASSERT_TRUE(Poll([&] { return Viewable(shown); }));
  test::DemoLog log;
  std::unique_ptr<WindowItemProvider> provider;
  Run(
      [&] {
        id_ = (new test::DemoForm(&log, "tiles.xml"))->Create(0, "Vantor");
        ASSERT_NE(id_, 0u);
        provider = std::make_unique<WindowItemProvider>("demo/tile.xml");
        KitTileBoxSetProvider(KitFindControlByName(KitFindForm(id_), "tiles"), provider.get());
        KitShowWindow(id_, true, true);  // a box holds tiles once it has its size
      },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return KitFindControlByName(KitFindForm(id_), "tiles"); }));
        const std::string thumbnail = "D:\\" + std::to_string(static_cast<long>(shown));
        provider->Update({{shown, 320, 200, false, "Shown"}}, 0, 1000);
        ASSERT_TRUE(WaitUntil([&] { return FirstTileImage() == thumbnail; }))
            << "the shown window's tile has no thumbnail: " << FirstTileImage();

        provider->Update({{unreadable, 320, 200, false, "Unreadable"}}, 0, 2000);
        ASSERT_TRUE(WaitUntil([&] { return KitLookupImage("", thumbnail) == nullptr; }))
            << "the list kept the thumbnail of a window it no longer shows";
        OnUi([&] {
          const std::string image = FirstTileImage();
          EXPECT_TRUE(image.empty() || KitLookupImage("", image) != nullptr)
              << "the tile names " << image << ", which the image cache no longer holds";
          KitTileBoxSetProvider(KitFindControlByName(KitFindForm(id_), "tiles"), nullptr);
          provider.reset();
        });
      });
}

}  // namespace
}  // namespace tolvane
