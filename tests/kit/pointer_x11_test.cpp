// What the pointer does to controls under the test X server: hover masks that let it
// through, clicks on nested controls that select their tile, clicks whose handlers close
// the window, weak handlers, and the state colours of hot, pushed and selected controls.
#include <gtest/gtest.h>

#include <memory>

#include "kit/layout_builder.h"
#include "kit/tile_box.h"
#include "kit/weak_callback.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::NearColour;
using test::ScreenRect;

// Tiles of "demo/item.xml" (an element holding a nested box and a hidden mask); the mask
// shows while the pointer is over the tile, as the window list's does.
class MaskedTiles : public KitTileProvider {
 public:
  GtkWidget* MakeItem() override {
    GtkWidget* tile = KitNewListElement();
    EXPECT_TRUE(KitFillBoxFromLayout(tile, "demo/item.xml"));
    KitAttachEventHandler(tile, KitEventType::kMouseHover, [this, tile](const KitEventArgs&) {
      ++hovers;
      KitShowControl(KitFindChildControlByName(tile, "button_mask"), true);
      return true;
    });
    KitAttachEventHandler(tile, KitEventType::kMouseLeave, [this, tile](const KitEventArgs&) {
      ++leaves;
      KitShowControl(KitFindChildControlByName(tile, "button_mask"), false);
      return true;
    });
    return tile;
  }
  void FillItem(GtkWidget* tile, size_t index) override {
    KitSetLabelText(KitFindChildControlByName(tile, "tile_label"), "tile " + std::to_string(index));
  }
  size_t ItemCount() override { return 3; }

  int hovers = 0, leaves = 0;  // UI thread
};

class Pointer : public KitX11Test {
 protected:
  void Open(KitTileProvider* provider = nullptr) {
    auto* form = new DemoForm(&log_, "pointer.xml");
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    if (provider != nullptr) KitTileBoxSetProvider(Find("tiles"), provider);
    KitAttachEventHandler(Find("tiles"), KitEventType::kTileSelect, [this](const KitEventArgs& e) {
      selects_.emplace_back(static_cast<int>(e.wParam), static_cast<int>(e.lParam));
      return true;
    });
    KitAttachClickHandler(Find("root"), [this](const KitEventArgs& e) {
      root_clicks_.push_back(e.senderName);
      return true;
    });
    KitCenterWindow(id_);
    KitShowWindow(id_, true, true);
  }
  GtkWidget* Find(const std::string& name) { return KitFindControlByName(KitFindForm(id_), name); }
  GtkWidget* Tile(size_t k) { return KitTileBoxElementAt(Find("tiles"), k); }

  DemoLog log_;
  KitWindowId id_ = 0;
  std::vector<std::pair<int, int>> selects_;  // UI thread
  std::vector<std::string> root_clicks_;       // UI thread
};

TEST_F(Pointer, AMaskWithTheMouseOffLetsThePointerThroughAndAClickInsideATileSelectsIt) {
  MaskedTiles provider;
  Run([&] { Open(&provider); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Find("tiles"); }));
        ASSERT_TRUE(WaitUntil([&] { return Tile(1) != nullptr && gtk_widget_get_mapped(Tile(1)); }));
        const ScreenRect label = RectOf([&] { return KitFindChildControlByName(Tile(1), "tile_label"); });
        const ScreenRect tile = RectOf([&] { return Tile(1); });
        Move(tile.x - 5, tile.y - 5);
        OnUi([&] { provider.hovers = provider.leaves = 0; });
        // Onto the nested box's label, the pointer then still: one hover, no leave, and the
        // mask stays shown (a mask that took the pointer would flicker on and off).
        Move(label.cx(), label.cy());
        for (int i = 0; i < 4; ++i) Settle();
        OnUi([&] {
          EXPECT_EQ(provider.hovers, 1);
          EXPECT_EQ(provider.leaves, 0);
          EXPECT_TRUE(KitIsControlVisible(KitFindChildControlByName(Tile(1), "button_mask")));
        });
        // A click there (through the mask, on the nested box) selects the tile.
        Click(label.cx(), label.cy());
        ASSERT_TRUE(WaitUntil([&] { return !selects_.empty(); })) << "no select from the tile";
        OnUi([&] {
          EXPECT_EQ(selects_, (std::vector<std::pair<int, int>>{{1, -1}}));
          EXPECT_EQ(root_clicks_, std::vector<std::string>{"container"})
              << "the click travels from the nested box up to the root";
          EXPECT_EQ(provider.leaves, 0);
        });
        // Off the tile: one leave, the mask hides.
        Move(tile.x + tile.width + 3, tile.cy());
        EXPECT_TRUE(WaitUntil([&] { return provider.leaves == 1; }));
        OnUi([&] {
          EXPECT_EQ(provider.hovers, 1);
          EXPECT_FALSE(KitIsControlVisible(KitFindChildControlByName(Tile(1), "button_mask")));
        });
        OnUi([&] { KitTileBoxSetProvider(Find("tiles"), nullptr); });
      });
}

TEST_F(Pointer, AClickWhoseHandlerClosesTheWindowStopsThere) {
  bool root_after_close = false;
  bool held_through_the_walk = false;
  Run([&] {
        Open();
        KitAttachClickHandler(Find("middle"), [&](const KitEventArgs&) {
          // Data freed with the widget tells when it is finalised (weak pointers go
          // already when it is destroyed).
          bool finalised = false;
          g_object_set_data_full(G_OBJECT(Find("middle")), "test-finalised", &finalised,
                                 [](gpointer p) { *static_cast<bool*>(p) = true; });
          GtkWidget* middle = Find("middle");
          KitSendMessage(id_, kKitWmClose);  // the window and its controls go at once
          // The walk up from "inner" stands on this control next: the kit must still
          // hold it (GLib's slices would hide a read of freed memory from ASan).
          held_through_the_walk = !finalised;
          if (!finalised) g_object_steal_data(G_OBJECT(middle), "test-finalised");
          return true;
        });
        KitAttachClickHandler(Find("root"), [&](const KitEventArgs&) {
          root_after_close = true;
          return true;
        });
      },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Find("inner"); }));
        const ScreenRect inner = RectOf([&] { return Find("inner"); });
        Click(inner.cx(), inner.cy());
        ASSERT_TRUE(WaitUntil([&] { return log_.freed; }));
        OnUi([&] {
          EXPECT_TRUE(held_through_the_walk) << "the click's walk stood on a freed control";
          EXPECT_FALSE(root_after_close) << "the click went on past a closed window";
        });
      });
}

struct Listener : KitSupportWeakCallback {
  int clicks = 0;
};

TEST_F(Pointer, AWeakHandlerHandlesClicksUntilItsObjectGoes) {
  auto listener = std::make_unique<Listener>();
  Run([&] {
        Open();
        // Bound as an event handler: the wrapper gives the handler's result back.
        KitAttachClickHandler(Find("inner"),
                              KitMakeWeakCallback(listener.get(), [l = listener.get()](
                                                                      const KitEventArgs&) {
                                ++l->clicks;
                                return true;
                              }));
      },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Find("inner"); }));
        const ScreenRect inner = RectOf([&] { return Find("inner"); });
        Click(inner.cx(), inner.cy());
        ASSERT_TRUE(WaitUntil([&] { return root_clicks_.size() == 1; }));
        OnUi([&] {
          EXPECT_EQ(listener->clicks, 1);
          listener.reset();
        });
        Click(inner.cx(), inner.cy());
        OnUi([&] {
          EXPECT_EQ(root_clicks_.size(), 1u) << "a gone object's handler passed the click on";
        });
      });
}

TEST_F(Pointer, HotPushedAndSelectedControlsTakeTheirStateColours) {
  Run([&] { Open(); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Find("state_btn"); }));
        const ScreenRect btn = RectOf([&] { return Find("state_btn"); });
        const ScreenRect opt = RectOf([&] { return Find("state_opt"); });
        const int px = btn.x + 4, py = btn.y + 4;  // clear of the text
        auto text_colour = [&](const char* name) {
          std::string cls;
          OnUi([&] { cls = KitControlOf(Find(name))->fgClass; });
          return cls;
        };
        Move(btn.x - 20, btn.y - 20);
        EXPECT_TRUE(NearColour(Pixel(px, py), 0xFF199ED8u)) << std::hex << Pixel(px, py);
        EXPECT_EQ(text_colour("state_btn"), "kit-fg-white");
        Move(btn.cx(), btn.cy());
        EXPECT_TRUE(NearColour(Pixel(px, py), 0xFF40F040u)) << "hot " << std::hex << Pixel(px, py);
        EXPECT_EQ(text_colour("state_btn"), "kit-fg-black");
        XTestFakeButtonEvent(d_, 1, True, 0);
        XSync(d_, False);
        Settle();
        EXPECT_TRUE(NearColour(Pixel(px, py), 0xFFF04040u)) << "pushed " << std::hex << Pixel(px, py);
        EXPECT_EQ(text_colour("state_btn"), "kit-fg-red");
        XTestFakeButtonEvent(d_, 1, False, 0);
        XSync(d_, False);
        Settle();
        EXPECT_TRUE(NearColour(Pixel(px, py), 0xFF40F040u)) << "hot again " << std::hex << Pixel(px, py);
        // A click selects the option: the selected colour wins over hot.
        Click(opt.cx(), opt.cy());
        EXPECT_TRUE(NearColour(Pixel(opt.x + 4, opt.y + 4), 0xFF2020A0u))
            << "selected " << std::hex << Pixel(opt.x + 4, opt.y + 4);
        EXPECT_EQ(text_colour("state_opt"), "kit-fg-white");
        Move(btn.x - 20, btn.y - 20);
        EXPECT_TRUE(NearColour(Pixel(px, py), 0xFF199ED8u)) << std::hex << Pixel(px, py);
        EXPECT_TRUE(NearColour(Pixel(opt.x + 4, opt.y + 4), 0xFF2020A0u));
        OnUi([&] { KitSelectOption(Find("state_opt"), false, false); });
        Settle();
        EXPECT_TRUE(NearColour(Pixel(opt.x + 4, opt.y + 4), 0xFFEEEDEDu));
        EXPECT_EQ(text_colour("state_opt"), "");
      });
}

}  // namespace
}  // namespace tolvane
