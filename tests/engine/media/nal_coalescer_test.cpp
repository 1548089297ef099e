#include <gtest/gtest.h>

#include <random>

#include "engine/media/nal_coalescer.h"

namespace tolvane {
namespace {

std::vector<uint8_t> Unit(uint8_t header, size_t len) {
  std::vector<uint8_t> u(len, 0xAB);
  u[0] = u[1] = u[2] = 0;
  u[3] = 1;
  if (len > 4) u[4] = header;
  return u;
}

class NalCoalescerTest : public testing::Test {
 protected:
  // Feeds the parameter sets, which are held back for the next picture.
  void PrimeWithParameterSets() {
    EXPECT_FALSE(Push(Unit(0x67, 20)));
    EXPECT_FALSE(Push(Unit(0x68, 8)));
  }
  bool Push(const std::vector<uint8_t>& u) { return c.Push(u.data(), u.size(), item); }
  NalCoalescer c;
  std::vector<uint8_t> item;
};

TEST_F(NalCoalescerTest, NothingPassesBeforeAParameterSet) {
  EXPECT_FALSE(Push(Unit(0x65, 5000)));  // an IDR slice too
  EXPECT_FALSE(Push(Unit(0x61, 30)));
  EXPECT_EQ(c.Held(), 0u);
  PrimeWithParameterSets();
  ASSERT_TRUE(Push(Unit(0x65, 5000)));
  EXPECT_EQ(item.size(), 5028u);  // SPS + PPS + slice in one item
  c.Reset();
  EXPECT_FALSE(Push(Unit(0x65, 5000))) << "a new stream needs its parameter sets again";
}

TEST_F(NalCoalescerTest, ShortUnitsAreHeldUnlessTheyAreSlices) {
  PrimeWithParameterSets();
  ASSERT_TRUE(Push(Unit(0x65, 1000)));
  EXPECT_FALSE(Push(Unit(0x41, 50)));
  EXPECT_EQ(c.Held(), 50u);
  ASSERT_TRUE(Push(Unit(0x41, 51)));
  EXPECT_EQ(item.size(), 101u);
  ASSERT_TRUE(Push(Unit(0x61, 50))) << "a short 0x61 slice goes at once";
  EXPECT_EQ(item.size(), 50u);
}

TEST_F(NalCoalescerTest, SplitPiecesJoinTheirTail) {
  PrimeWithParameterSets();
  ASSERT_TRUE(Push(Unit(0x65, 100)));
  std::vector<uint8_t> piece(65536, 0x11);
  piece[4] = 0x41;
  EXPECT_FALSE(Push(piece));
  EXPECT_FALSE(Push(piece));
  ASSERT_TRUE(Push(Unit(0x22, 1000)));
  EXPECT_EQ(item.size(), 132072u);
}

TEST_F(NalCoalescerTest, HeldBytesNeverExceedTheLimit) {
  PrimeWithParameterSets();
  std::vector<uint8_t> piece(65536, 0x11);
  piece[4] = 0x41;
  int flushed = 0;
  for (int i = 0; i < 70; ++i) {
    if (Push(piece)) {
      ++flushed;
      EXPECT_LE(item.size(), NalCoalescer::kHoldLimit);
      EXPECT_GT(item.size(), 0u);
    }
    EXPECT_LE(c.Held(), NalCoalescer::kHoldLimit);
  }
  EXPECT_EQ(flushed, 2);
}

TEST_F(NalCoalescerTest, PiecesTooShortForAHeaderAreDropped) {
  PrimeWithParameterSets();
  for (size_t len = 0; len < 5; ++len) {
    std::vector<uint8_t> tiny(len, 0);
    EXPECT_FALSE(c.Push(len ? tiny.data() : nullptr, len, item));
  }
  EXPECT_EQ(c.Held(), 28u);
}

TEST(KeyFrameStart, FindsIdrOrSpsBehindAnyStartCode) {
  const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65, 1, 2};
  const std::vector<uint8_t> sps3 = {9, 0, 0, 1, 0x67};
  const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0, 0, 1};
  EXPECT_TRUE(HasKeyFrameStart(idr.data(), idr.size()));
  EXPECT_FALSE(HasKeyFrameStart(sps3.data(), sps3.size() - 1));
  EXPECT_TRUE(HasKeyFrameStart(sps3.data(), sps3.size()));
  EXPECT_FALSE(HasKeyFrameStart(slice.data(), slice.size()));
}

TEST(NalCoalescerHostile, RandomPiecesStayBounded) {
  std::mt19937 rng(7);
  NalCoalescer c;
  std::vector<uint8_t> item;
  for (int i = 0; i < 3000; ++i) {
    const size_t len = (rng() % 4 == 0) ? 65536 : rng() % 80;
    std::vector<uint8_t> piece(len);
    for (auto& b : piece) b = static_cast<uint8_t>(rng());
    if (len > 4 && rng() % 8 == 0) piece[4] = 0x67;
    c.Push(piece.data(), piece.size(), item);
    ASSERT_LE(c.Held(), NalCoalescer::kHoldLimit);
  }
}

}  // namespace
}  // namespace tolvane
