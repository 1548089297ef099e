// The virtual tile box under the test X server: only the tiles in view exist, the wheel
// scrolls them, select events carry indexes relative to the first visible tile, and a
// provider whose data shrinks while the box fills its tiles does no harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "kit/layout_builder.h"
#include "kit/tile_box.h"
#include "tests/kit/demo_form.h"
#include "tests/kit/kit_x11_harness.h"

namespace tolvane {
namespace {

using test::DemoForm;
using test::DemoLog;
using test::KitX11Test;
using test::ScreenRect;

// Items "item 0".."item N-1"; FillItem can shrink the data once, as a list whose devices
// go away while the box shows them.
class ItemsProvider : public KitTileProvider {
 public:
  explicit ItemsProvider(size_t n) {
    for (size_t i = 0; i < n; ++i) items_.push_back("item " + std::to_string(i));
  }
  GtkWidget* MakeItem() override {
    GtkWidget* tile = KitNewListElement();
    EXPECT_TRUE(KitFillBoxFromLayout(tile, "demo/tile.xml"));
    ++made;
    return tile;
  }
  void FillItem(GtkWidget* tile, size_t index) override {
    ++fills;
    if (shrink_at_fill > 0 && fills == shrink_at_fill) {
      items_.resize(shrink_to);
      KitTileBoxRefresh(box());  // asked for from inside a fill: runs after it
      NotifyDataChanged();
    }
    if (index >= items_.size()) {
      ++stale;
      return;
    }
    KitSetLabelText(KitFindChildControlByName(tile, "tile_label"), items_[index]);
  }
  size_t ItemCount() override { return items_.size(); }

  int made = 0;
  int fills = 0;
  int stale = 0;
  int shrink_at_fill = 0;
  size_t shrink_to = 0;

 private:
  std::vector<std::string> items_;
};

class TileBox : public KitX11Test {
 protected:
  void Open(ItemsProvider* provider) {
    auto* form = new DemoForm(&log_, "tiles.xml");
    id_ = form->Create(0, "Vantor");
    ASSERT_NE(id_, 0u);
    GtkWidget* box = Box();
    ASSERT_NE(box, nullptr);
    KitTileBoxSetProvider(box, provider);
    KitAttachEventHandler(box, KitEventType::kTileSelect, [this](const KitEventArgs& e) {
      selects_.emplace_back(static_cast<int>(e.wParam), static_cast<int>(e.lParam));
      return true;
    });
    KitCenterWindow(id_);
    KitShowWindow(id_, true, true);
    KitTileBoxRefresh(box);
  }
  GtkWidget* Box() { return KitFindControlByName(KitFindForm(id_), "tiles"); }

  DemoLog log_;
  KitWindowId id_ = 0;
  std::vector<std::pair<int, int>> selects_;  // UI thread
};

TEST_F(TileBox, TheWheelScrollsAndSelectIndexesAreRelativeToTheFirstVisibleTile) {
  ItemsProvider provider(50);
  Run([&] { Open(&provider); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Box(); }));
        // 360 px wide, tiles 100 + 10: three columns; 230 px high: a few rows in view.
        ASSERT_TRUE(WaitUntil([&] { return KitTileBoxElementCount(Box()) > 0; }));
        OnUi([&] {
          const size_t n = KitTileBoxElementCount(Box());
          EXPECT_LE(n, 15u) << "only the tiles in view exist";
          EXPECT_EQ(n % 3, 0u);
          EXPECT_EQ(KitTileBoxFirstVisibleIndex(Box()), 0u);
          EXPECT_EQ(KitTileBoxElementAt(Box(), n), nullptr);
        });
        const ScreenRect box = RectOf([&] { return Box(); });
        for (int i = 0; i < 8; ++i) Button(5, box.cx(), box.cy());  // wheel down
        size_t first = 0;
        ASSERT_TRUE(WaitUntil([&] {
          first = KitTileBoxFirstVisibleIndex(Box());
          return first > 0;
        }));
        EXPECT_EQ(first % 3, 0u) << "whole rows";
        std::cout << "screenshot: " << Screenshot(box, "kit_tile_box.png") << std::endl;

        // Click the second tile of the second row in view: its label is the item whose
        // index is the event's index plus the first visible index.
        ScreenRect tile;
        GtkWidget* tile_widget = nullptr;
        OnUi([&] {
          first = KitTileBoxFirstVisibleIndex(Box());
          tile_widget = KitTileBoxElementAt(Box(), 4);
        });
        ASSERT_NE(tile_widget, nullptr);
        tile = RectOf([&] { return tile_widget; });
        Click(tile.cx(), std::max(tile.y + 5, box.y + 5));
        ASSERT_TRUE(WaitUntil([&] { return !selects_.empty(); }));
        OnUi([&] {
          ASSERT_EQ(selects_.size(), 1u);
          const auto [index, previous] = selects_[0];
          EXPECT_EQ(previous, -1);
          GtkWidget* clicked = KitTileBoxElementAt(Box(), static_cast<size_t>(index));
          ASSERT_NE(clicked, nullptr);
          EXPECT_EQ(clicked, tile_widget);
          EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(clicked, "tile_label")),
                    "item " + std::to_string(index + first));
          // Code may raise the box's select itself, as the list does to re-announce.
          KitRaiseEvent(Box(), KitEventType::kTileSelect, 2, -100);
          EXPECT_EQ(selects_.back(), std::make_pair(2, -100));
        });
        // A data change told from another thread re-fills the tiles on the UI thread.
        int fills = 0;
        OnUi([&] { fills = provider.fills; });
        std::thread([&] { provider.NotifyDataChanged(); }).join();
        EXPECT_TRUE(WaitUntil([&] { return provider.fills > fills; }));
        OnUi([&] { KitTileBoxSetProvider(Box(), nullptr); });
        std::thread([&] { provider.NotifyDataChanged(); }).join();  // no box: nothing
        OnUi([] {});
      });
}

TEST_F(TileBox, DataShrinkingWhileTheBoxFillsIsHarmless) {
  ItemsProvider provider(50);
  provider.shrink_at_fill = 3;  // the third fill of the first refresh drops most items
  provider.shrink_to = 2;
  Run([&] { Open(&provider); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Box(); }));
        ASSERT_TRUE(WaitUntil([&] { return KitTileBoxElementCount(Box()) == 2; }));
        OnUi([&] {
          EXPECT_GT(provider.stale, 0) << "the box asked for items that had gone";
          EXPECT_EQ(KitGetLabelText(KitFindChildControlByName(KitTileBoxElementAt(Box(), 1),
                                                              "tile_label")),
                    "item 1");
          KitTileBoxSetProvider(Box(), nullptr);
          EXPECT_EQ(KitTileBoxElementCount(Box()), 0u);
        });
      });
}

// A plain list: clicking an element (not a button inside it) makes the list raise its
// select with the element's index and the previous one.
TEST_F(TileBox, APlainListRaisesSelectWithTheElementIndexAndThePreviousOne) {
  DemoLog log;
  KitWindowId id = 0;
  std::vector<std::pair<int, int>> selects;
  auto list = [&] { return KitFindControlByName(KitFindForm(id), "list"); };
  Run(
      [&] {
        auto* form = new DemoForm(&log, "list.xml");
        id = form->Create(0, "Vantor");
        ASSERT_NE(id, 0u);
        KitAttachEventHandler(list(), KitEventType::kTileSelect, [&](const KitEventArgs& e) {
          selects.emplace_back(static_cast<int>(e.wParam), static_cast<int>(e.lParam));
          return true;
        });
        KitShowWindow(id, true, true);
      },
      [&] {
        ASSERT_TRUE(WaitMapped(list));
        auto click = [&](const char* name, int dx) {
          const ScreenRect r = RectOf([&] { return KitFindControlByName(KitFindForm(id), name); });
          Click(r.x + dx, r.cy());
        };
        click("second", 150);  // beside its button
        click("first", 10);
        click("inner", 30);  // the button takes its own click
        OnUi([&] {
          EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{1, -1}, {0, 1}}));
          EXPECT_EQ(KitListSelectedIndex(list()), 0);
          EXPECT_TRUE(KitIsOptionSelected(KitListItemAt(list(), 0)));
          EXPECT_FALSE(KitIsOptionSelected(KitListItemAt(list(), 1)));
          EXPECT_EQ(KitListItemAt(list(), 3), nullptr);
        });
      });
}

// At each drawing of a box: the tiles drawn, and those drawn away from the place the box's
// width gives them (UI thread).
struct Placements {
  int drawn = 0, misplaced = 0;
  std::string first_misplaced;

  static gboolean OnDraw(GtkWidget* box, cairo_t*, gpointer self) {
    auto* p = static_cast<Placements*>(self);
    const KitControl* c = KitControlOf(box);
    const int step_x = c->tiles->itemWidth + c->tiles->childMargin;
    const int step_y = c->tiles->itemHeight + c->tiles->childMargin;
    const int width = gtk_widget_get_allocated_width(box);
    const int columns = std::max(1, (width + c->tiles->childMargin) / step_x);
    for (size_t k = 0; k < KitTileBoxElementCount(box); ++k) {
      GtkWidget* tile = KitTileBoxElementAt(box, k);
      GtkAllocation a{};
      gtk_widget_get_allocation(tile, &a);
      if (!gtk_widget_get_mapped(tile) || a.width <= 1) continue;
      ++p->drawn;
      const size_t index = KitTileBoxFirstVisibleIndex(box) + k;
      const int x = static_cast<int>(index % columns) * step_x;
      const int y = static_cast<int>(index / columns) * step_y;
      if (a.x == x && a.y == y) continue;
      if (p->misplaced++ == 0) {
        p->first_misplaced = "item " + std::to_string(index) + " at " + std::to_string(a.x) + "," +
                             std::to_string(a.y) + ", its place " + std::to_string(x) + "," +
                             std::to_string(y) + " in a box " + std::to_string(width) + " wide";
      }
    }
    return FALSE;
  }
};

// A box shown in a window already on the screen (a page switched to) gets its width only
// at the next layout. Tiles placed before (for a box of no width: one column) would be
// drawn there for a frame and report those places, where a click made meanwhile finds no
// tile: the box holds no tiles until it has its width.
TEST_F(TileBox, TilesAreDrawnOnlyWhereTheBoxsWidthPutsThem) {
  ItemsProvider provider(6);
  Placements placements;
  Run([&] {
        id_ = (new DemoForm(&log_, "tiles.xml"))->Create(0, "Vantor");
        ASSERT_NE(id_, 0u);
        KitShowControl(Box(), false);
        KitTileBoxSetProvider(Box(), &provider);
        g_signal_connect(Box(), "draw", G_CALLBACK(Placements::OnDraw), &placements);
        KitCenterWindow(id_);
        KitShowWindow(id_, true, true);
      },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return KitFormRootControl(KitFindForm(id_)); }));
        OnUi([&] {
          KitShowControl(Box(), true);
          provider.NotifyDataChanged();  // as a list does whose page opens
        });
        ASSERT_TRUE(WaitUntil([&] { return placements.drawn >= 6; })) << "no tiles drawn";
        OnUi([&] {
          EXPECT_EQ(placements.misplaced, 0) << placements.first_misplaced;
          KitTileBoxSetProvider(Box(), nullptr);
        });
      });
}

// The device list every second: on the UI thread a new provider is attached, its data
// change told and the box's select re-announced with -100. The select handler must find
// the new tiles already built, or the chosen tile loses its frame every second.
TEST_F(TileBox, ANewProviderAndItsDataChangeRebuildTheTilesBeforeTheNextCallReturns) {
  ItemsProvider first(5), second(7);
  size_t tiles_seen = 0;
  std::string label_seen;
  bool announced = false;
  Run([&] { Open(&first); },
      [&] {
        ASSERT_TRUE(WaitMapped([&] { return Box(); }));
        ASSERT_TRUE(WaitUntil([&] { return KitTileBoxElementCount(Box()) == 5; }));
        OnUi([&] {
          KitAttachEventHandler(Box(), KitEventType::kTileSelect, [&](const KitEventArgs& e) {
            if (e.lParam != -100) return true;
            announced = true;
            tiles_seen = KitTileBoxElementCount(Box());
            GtkWidget* tile = KitTileBoxElementAt(Box(), e.wParam);
            label_seen = KitGetLabelText(KitFindChildControlByName(tile, "tile_label"));
            return true;
          });
        });
        std::thread([&] {
          KitPostToUiThread([&] {
            KitTileBoxSetProvider(Box(), &second);
            second.NotifyDataChanged();
            KitRaiseEvent(Box(), KitEventType::kTileSelect, 6, -100);
          });
        }).join();
        ASSERT_TRUE(WaitUntil([&] { return announced; }));
        OnUi([&] {
          EXPECT_EQ(tiles_seen, 7u);
          EXPECT_EQ(label_seen, "item 6");
          KitTileBoxSetProvider(Box(), nullptr);
        });
      });
}

// An item layout's top element is a control of its own inside the tile: lookups find it
// by name, and renaming the tile (to a device's address) leaves it findable.
TEST_F(TileBox, TheItemLayoutsTopElementKeepsItsName) {
  DemoLog log;
  Run([&] {
        auto* form = new DemoForm(&log, "tiles.xml");
        id_ = form->Create(0, "Vantor");
        ASSERT_NE(id_, 0u);
      },
      [&] {
        OnUi([&] {
          GtkWidget* tile = KitNewListElement();
          gtk_widget_show(tile);
          ASSERT_TRUE(KitFillBoxFromLayout(tile, "demo/item.xml"));
          KitSetControlAttribute(tile, "name", "192.168.1.20");
          GtkWidget* top = KitFindChildControlByName(tile, "item_container");
          ASSERT_NE(top, nullptr);
          EXPECT_NE(top, tile);
          EXPECT_EQ(KitParentControl(top), tile);
          EXPECT_EQ(KitFindChildControlByName(tile, "tile_label") != nullptr, true);
          EXPECT_EQ(KitFindControlInTree(tile, "192.168.1.20"), tile);
          EXPECT_EQ(KitControlOf(top)->kind, "ListContainerElement");
          EXPECT_TRUE(KitControlOf(top)->hasBkColour) << "the top element keeps its attributes";
          g_object_ref_sink(tile);
          gtk_widget_destroy(tile);
          g_object_unref(tile);
        });
      });
}

}  // namespace
}  // namespace tolvane
