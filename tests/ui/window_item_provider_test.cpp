// The window list's data: newest first, a renamed window moves to the front, the selection
// follows its window and the entries are read under the provider's lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/shareable_windows.h"
#include "ui/window_item_provider.h"

namespace tolvane {
namespace {

std::vector<unsigned long> Order(WindowItemProvider& p) {
  std::vector<unsigned long> out;
  for (const auto& e : p.Entries()) out.push_back(e.hWnd);
  return out;
}

TEST(WindowItemProvider, NewestFirstAndTheSelectionFollowsItsWindow) {
  WindowItemProvider p("basic/item.xml");
  EXPECT_EQ(p.SelectedIndex(), -1);
  p.Update({{10, 100, 100, false, "A"}, {20, 100, 100, false, "B"}}, 20, 1000);
  EXPECT_EQ(Order(p), (std::vector<unsigned long>{10, 20})) << "equal ticks keep list order";
  EXPECT_EQ(p.SelectedIndex(), 1);

  p.Update({{10, 100, 100, false, "A"}, {20, 100, 100, false, "B"}, {30, 100, 100, false, "C"}},
           20, 2000);
  EXPECT_EQ(Order(p), (std::vector<unsigned long>{30, 10, 20})) << "a new window comes first";
  EXPECT_EQ(p.SelectedIndex(), 2);

  p.Update({{10, 100, 100, false, "A - saved"}, {20, 100, 100, false, "B"},
            {30, 100, 100, false, "C"}},
           20, 3000);
  EXPECT_EQ(Order(p), (std::vector<unsigned long>{10, 30, 20})) << "a renamed window comes first";
  EXPECT_EQ(p.Entries()[0].title, "A - saved");

  p.Update({{10, 100, 100, false, "A - saved"}, {30, 100, 100, false, "C"}}, 20, 4000);
  EXPECT_EQ(Order(p), (std::vector<unsigned long>{10, 30}));
  EXPECT_EQ(p.SelectedIndex(), -1) << "the chosen window went";
  EXPECT_EQ(p.ItemCount(), 2u);

  WindowItem item;
  EXPECT_TRUE(p.EntryAt(1, &item));
  EXPECT_EQ(item.hWnd, 30u);
  EXPECT_FALSE(p.EntryAt(2, &item));
  EXPECT_EQ(item.hWnd, 0u);
  EXPECT_FALSE(p.EntryAt(-1, &item));
}

// The list thread reads the chosen window before it lists; a click that lands between the
// two must not be undone by that listing, nor a choice cleared meanwhile come back.
TEST(WindowItemProvider, AListingBegunBeforeAChoiceKeepsTheChoice) {
  WindowItemProvider p("basic/item.xml");
  const std::vector<ShareableWindow> list{{10, 100, 100, false, "A"}, {20, 100, 100, false, "B"}};
  p.Update(list, 0, 1000);
  WindowItem item;
  ASSERT_TRUE(p.SelectAt(1, &item));
  p.Update(list, 0, 2000);  // read as "none chosen" before the click
  EXPECT_EQ(p.SelectedIndex(), 1);

  p.SetSelectedIndex(-1);    // the desktop chosen
  p.Update(list, 20, 3000);  // read while the window was still chosen
  EXPECT_EQ(p.SelectedIndex(), -1);

  ASSERT_TRUE(p.SelectAt(0, &item));
  p.Remove(item.hWnd);
  p.Update({{20, 100, 100, false, "B"}, {item.hWnd, 100, 100, false, "again"}}, item.hWnd, 4000);
  EXPECT_EQ(p.SelectedIndex(), -1) << "a removed window is no longer the choice";
}

}  // namespace
}  // namespace tolvane
