#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "engine/media/h264_decoder.h"
#include "tests/support/recording_image_display.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using test::RecordingImageDisplay;
using test::Yuv;

const std::vector<Yuv> kColors = {{200, 90, 240}, {40, 160, 100}, {120, 128, 128},
                                  {81, 90, 240},  {170, 60, 30},  {30, 200, 60}};

void PushAll(H264Decoder& d, const std::vector<std::vector<uint8_t>>& units) {
  for (const auto& u : units) d.PushData(u.data(), u.size());
}

bool Near(int a, int b) { return std::abs(a - b) <= 3; }

TEST(H264Decoder, PicturesArriveInOrderAtTheirSize) {
  const auto units = test::EncodeFlatPictures(320, 240, kColors);
  ASSERT_FALSE(units.empty());
  RecordingImageDisplay sink;
  H264Decoder d(&sink);
  ASSERT_TRUE(d.Running());
  PushAll(d, units);
  ASSERT_TRUE(sink.WaitFor(kColors.size()));
  d.Stop();
  const auto shown = sink.Pictures();
  ASSERT_EQ(shown.size(), kColors.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].width, 320);
    EXPECT_EQ(shown[i].height, 240);
    EXPECT_EQ(shown[i].size, 320 * 240 * 3 / 2);
    EXPECT_TRUE(Near(shown[i].y, kColors[i].y)) << int(shown[i].y);
    EXPECT_TRUE(Near(shown[i].u, kColors[i].u)) << int(shown[i].u);
    EXPECT_TRUE(Near(shown[i].v, kColors[i].v)) << int(shown[i].v);
  }
  EXPECT_FALSE(sink.ReservedSeen());
}

TEST(H264Decoder, ScalesToTheGivenViewerSize) {
  const auto units = test::EncodeFlatPictures(640, 360, {kColors[0], kColors[1]});
  RecordingImageDisplay sink(640, 360);
  H264Decoder d(&sink, PictureSize{1440, 810});
  PushAll(d, units);
  ASSERT_TRUE(sink.WaitFor(2));
  d.Stop();
  for (const auto& s : sink.Pictures()) {
    EXPECT_EQ(s.width, 1440);
    EXPECT_EQ(s.height, 810);
    EXPECT_EQ(s.size, 1440 * 810 * 3 / 2);
  }
  EXPECT_TRUE(Near(sink.Pictures()[1].y, kColors[1].y));
  EXPECT_TRUE(Near(sink.Pictures()[1].v, kColors[1].v));
}

TEST(H264Decoder, StreamJoinedMidwayStartsAtTheNextParameterSets) {
  // Key frames every 3 pictures: the first picture's parameter sets and slice are lost.
  const auto units = test::EncodeFlatPictures(160, 128, kColors, 3);
  size_t firstSlice = 0;
  while (firstSlice < units.size() && test::NalType(units[firstSlice]) != 5) ++firstSlice;
  ASSERT_LT(firstSlice, units.size());
  RecordingImageDisplay sink;
  H264Decoder d(&sink);
  for (size_t i = firstSlice + 1; i < units.size(); ++i) d.PushData(units[i].data(), units[i].size());
  ASSERT_TRUE(sink.WaitFor(3));
  d.Stop();
  const auto shown = sink.Pictures();
  ASSERT_EQ(shown.size(), 3u);  // pictures 3, 4, 5; nothing before the second key frame
  EXPECT_TRUE(Near(shown[0].y, kColors[3].y));
  EXPECT_TRUE(Near(shown[2].y, kColors[5].y));
}

TEST(H264Decoder, GarbageIsSurvivedAndThePreviousPictureShownAgain) {
  const auto units = test::EncodeFlatPictures(160, 128, {kColors[0], kColors[1]}, 30);
  RecordingImageDisplay sink;
  H264Decoder d(&sink);
  std::mt19937 rng(3);
  // Garbage with a valid-looking parameter-set header first: it opens the gate but decodes
  // to nothing, so the sink must not be called before the first real picture.
  std::vector<uint8_t> junk(300);
  for (auto& b : junk) b = static_cast<uint8_t>(rng());
  junk[0] = junk[1] = junk[2] = 0;
  junk[3] = 1;
  junk[4] = 0x67;
  d.PushData(junk.data(), junk.size());
  junk[4] = 0x65;
  d.PushData(junk.data(), junk.size());
  PushAll(d, units);
  ASSERT_TRUE(sink.WaitFor(2));
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> g(60 + rng() % 5000);
    for (auto& b : g) b = static_cast<uint8_t>(rng());
    g[0] = g[1] = g[2] = 0;
    g[3] = 1;
    g[4] = 0x61;
    d.PushData(g.data(), g.size());
  }
  ASSERT_TRUE(sink.WaitFor(22));
  d.Stop();
  const auto shown = sink.Pictures();
  EXPECT_TRUE(Near(shown[0].y, kColors[0].y));
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].width, 160);
    EXPECT_EQ(shown[i].height, 128);
  }
}

TEST(H264Decoder, NoSinkTakesNoData) {
  H264Decoder d(nullptr);
  EXPECT_FALSE(d.Running());
  const uint8_t sps[] = {0, 0, 0, 1, 0x67, 1, 2, 3};
  d.PushData(sps, sizeof(sps));
}

// A sink that blocks until released, so the queue fills as it does when decoding lags.
class SlowSink : public RecordingImageDisplay {
 public:
  int ShowFrame(int r, const uint8_t* p, int w, int h, int size) override {
    {
      std::unique_lock<std::mutex> lock(m_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    return RecordingImageDisplay::ShowFrame(r, p, w, h, size);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until the decode thread is held inside ShowFrame.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
};

// Stop while pictures wait behind one being shown: the waiting ones are dropped, not
// decoded, and nothing pushed later reaches the sink or wakes it.
TEST(H264Decoder, StopDropsWhatWaitsAndLaterPushesAreIgnored) {
  const auto units = test::EncodeFlatPictures(160, 128, kColors);
  SlowSink sink;
  H264Decoder d(&sink);
  PushAll(d, units);
  sink.WaitEntered();
  std::thread stopper([&] { d.Stop(); });
  while (d.Running()) std::this_thread::yield();  // Stop has taken the run flag
  sink.Open();
  stopper.join();
  EXPECT_EQ(sink.Pictures().size(), 1u) << "only the picture that was being shown";
  const int wakes = sink.Wakes();
  PushAll(d, units);
  d.Stop();
  EXPECT_FALSE(d.Running());
  EXPECT_EQ(sink.Pictures().size(), 1u);
  EXPECT_EQ(sink.Wakes(), wakes);
}

// The viewer waits for the panel's first data before it opens its window: every queued
// item tells the sink at once, before anything of it is decoded.
TEST(H264Decoder, QueuedDataWakesTheSinkBeforeDecoding) {
  SlowSink sink;
  H264Decoder d(&sink);
  const auto units = test::EncodeFlatPictures(160, 128, {kColors[0], kColors[1]});
  ASSERT_EQ(test::NalType(units[0]), 7);
  d.PushData(units[0].data(), units[0].size());
  EXPECT_EQ(sink.Wakes(), 0) << "a held-back parameter set is not queued yet";
  for (size_t i = 1; i < units.size(); ++i) d.PushData(units[i].data(), units[i].size());
  EXPECT_GE(sink.Wakes(), 2);
  EXPECT_TRUE(sink.Pictures().empty());
  sink.Open();
  ASSERT_TRUE(sink.WaitFor(2));
  d.Stop();
}

TEST(H264Decoder, LaggingDecoderDropsToTheNextKeyFrame) {
  const int n = static_cast<int>(H264Decoder::kMaxQueuedItems) + 40;
  // Two colours in turn, so that no picture is a tiny skip; a third one last.
  std::vector<Yuv> colors;
  for (int i = 0; i < n; ++i) colors.push_back(i % 2 ? kColors[3] : kColors[2]);
  colors.back() = kColors[0];
  const auto units = test::EncodeFlatPictures(128, 128, colors, 20);
  SlowSink sink;
  H264Decoder d(&sink);
  PushAll(d, units);
  EXPECT_GT(d.ItemsDropped(), 0u);
  sink.Open();
  ASSERT_TRUE(sink.WaitFor(1));
  // Everything still queued decodes, and the very last picture is among what is shown.
  for (int i = 0; i < 100 && !Near(sink.Pictures().back().y, kColors[0].y); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  d.Stop();
  const auto shown = sink.Pictures();
  EXPECT_LT(shown.size(), static_cast<size_t>(n));
  EXPECT_TRUE(Near(shown.back().y, kColors[0].y));
  for (const auto& s : shown) {
    EXPECT_TRUE(Near(s.y, kColors[2].y) || Near(s.y, kColors[3].y) || Near(s.y, kColors[0].y))
        << int(s.y);
  }
}

// Large items fill memory long before their count matters: a lagging decoder also drops
// to the next key frame once the bytes waiting would pass their bound.
TEST(H264Decoder, LaggingDecoderBoundsItsQueueByBytes) {
  const auto first = test::EncodeFlatPictures(160, 128, {kColors[0]});
  const auto next = test::EncodeFlatPictures(160, 128, {kColors[1]});
  SlowSink sink;
  H264Decoder d(&sink);
  PushAll(d, first);
  sink.WaitEntered();  // the decode thread is held on the first picture
  // Non-key slices of 3 MB: far fewer than the count bound, twice the byte bound.
  std::vector<uint8_t> slice(size_t{3} << 20, 0x5A);
  slice[0] = slice[1] = slice[2] = 0;
  slice[3] = 1;
  slice[4] = 0x41;
  const size_t pushes = 2 * H264Decoder::kMaxQueuedBytes / slice.size() + 1;
  ASSERT_LT(pushes, H264Decoder::kMaxQueuedItems);
  for (size_t i = 0; i < pushes; ++i) d.PushData(slice.data(), slice.size());
  EXPECT_GE(d.ItemsDropped(), pushes - H264Decoder::kMaxQueuedBytes / slice.size());
  // The next key frame starts decoding again.
  PushAll(d, next);
  sink.Open();
  ASSERT_TRUE(sink.WaitFor(2));
  for (int i = 0; i < 100 && !Near(sink.Pictures().back().y, kColors[1].y); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  d.Stop();
  EXPECT_TRUE(Near(sink.Pictures().back().y, kColors[1].y));
}

TEST(H264DecoderHostile, RandomBytesAfterParameterSets) {
  RecordingImageDisplay sink;
  H264Decoder d(&sink);
  const auto units = test::EncodeFlatPictures(96, 64, {kColors[0]});
  PushAll(d, units);
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> g(1 + rng() % 3000);
    for (auto& b : g) b = static_cast<uint8_t>(rng());
    if (g.size() > 4 && i % 3 == 0) {
      g[0] = g[1] = g[2] = 0;
      g[3] = 1;
      g[4] = static_cast<uint8_t>(0x60 | (rng() % 9));
    }
    d.PushData(g.data(), g.size());
  }
  // A truncated copy of a real stream after the noise.
  for (const auto& u : units) d.PushData(u.data(), std::min(u.size(), u.size() / 2 + 5));
  d.Stop();
  SUCCEED();
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// 1080 lines are coded as 1088 and cropped: both paths must give the cropped picture.
TEST(H264Decoder, CroppedFullHdStreamAtPanelAndViewerSize) {
  const auto units = test::EncodeMovingPictures(1920, 1080, 5, 8000);
  for (PictureSize scaled : {PictureSize{}, PictureSize{1440, 810}}) {
    RecordingImageDisplay sink;
    H264Decoder d(&sink, scaled);
    PushAll(d, units);
    ASSERT_TRUE(sink.WaitFor(5)) << scaled.width << " got " << sink.Pictures().size();
    d.Stop();
    const auto s = sink.Pictures().back();
    EXPECT_EQ(s.width, scaled.width ? scaled.width : 1920);
    EXPECT_EQ(s.height, scaled.height ? scaled.height : 1080);
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A viewer that paints from the pointer it was last given, as the sink contract allows:
// each new picture first reads the previous one through its pointer.
class KeepingSink : public RecordingImageDisplay {
 public:
  int ShowFrame(int r, const uint8_t* p, int w, int h, int size) override {
    if (kept_ != nullptr) keptCentre_ = kept_[keptSize_ / 2];
    kept_ = p;
    keptSize_ = static_cast<size_t>(size);
    return RecordingImageDisplay::ShowFrame(r, p, w, h, size);
  }

 private:
  const uint8_t* kept_ = nullptr;
  size_t keptSize_ = 0;
  volatile uint8_t keptCentre_ = 0;
};

// The panel may switch to a larger picture mid-stream (a rotation, a new resolution):
// the block the sink still points at must stay readable.
TEST(H264Decoder, LargerPictureLeavesTheKeptPictureReadable) {
  KeepingSink sink;
  H264Decoder d(&sink);
  PushAll(d, test::EncodeFlatPictures(320, 240, {kColors[0], kColors[1]}));
  ASSERT_TRUE(sink.WaitFor(1));
  PushAll(d, test::EncodeFlatPictures(640, 480, {kColors[1], kColors[2]}));
  PushAll(d, test::EncodeFlatPictures(1280, 720, {kColors[2], kColors[3]}));
  for (int i = 0; i < 200 && sink.Pictures().back().width != 1280; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  d.Stop();
  const auto shown = sink.Pictures();
  EXPECT_EQ(shown.front().width, 320);
  EXPECT_EQ(shown.back().width, 1280);
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& s) { return s.width == 640; }));
}

}  // namespace
}  // namespace tolvane
