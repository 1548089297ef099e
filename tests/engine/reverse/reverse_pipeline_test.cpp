#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/base/engine_states.h"
#include "engine/reverse/reverse_pipeline.h"
#include "link/msg_types.h"
#include "engine/reverse/yuv_player.h"
#include "tests/support/recording_image_display.h"
#include "tests/support/threads_refused.h"
#include "tests/support/x264_stream.h"

namespace tolvane {
namespace {

using test::RecordingImageDisplay;
using test::Yuv;

// The sink records into a log that outlives it, since the pipeline deletes its sink.
struct SinkLog {
  std::mutex m;
  std::vector<std::pair<int, int>> made;
  RecordingImageDisplay* current = nullptr;
  int deleted = 0;
};

class LoggedSink : public RecordingImageDisplay {
 public:
  LoggedSink(SinkLog* log, int w, int h) : RecordingImageDisplay(w, h), log_(log) {}
  ~LoggedSink() override {
    std::lock_guard<std::mutex> lock(log_->m);
    ++log_->deleted;
    if (log_->current == this) log_->current = nullptr;
  }

 private:
  SinkLog* log_;
};

class ReversePipelineTest : public testing::Test {
 protected:
  ReversePipeline::Hooks Hooks(bool scale) {
    ReversePipeline::Hooks h;
    h.send = [this](uint16_t type, const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> lock(sentMutex);
      sent.emplace_back(type, std::vector<uint8_t>(d, d + n));
      return sendResult.load();
    };
    h.makeSink = [this](int w, int h) {
      auto s = std::make_unique<LoggedSink>(&sinks, w, h);
      std::lock_guard<std::mutex> lock(sinks.m);
      sinks.made.emplace_back(w, h);
      sinks.current = s.get();
      return s;
    };
    if (scale) h.primaryScreen = [] { return PictureSize{1920, 1080}; };
    h.castState = &castState;
    return h;
  }
  std::mutex sentMutex;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
  std::atomic<int> sendResult{0};
  SinkLog sinks;
  std::atomic<int> castState{CAST_IDLE};
};

TEST_F(ReversePipelineTest, StartSendsTheRequestWithThePanelSize) {
  ReversePipeline p(Hooks(true));
  EXPECT_EQ(p.StartReverseProjection(1080, 1920), 0);
  EXPECT_EQ(castState.load(), CAST_REVERSE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, MSG_REVERSE_REQUEST);
  EXPECT_EQ(sent[0].second, (std::vector<uint8_t>{0, 0, 0x04, 0x38, 0, 0, 0x07, 0x80}));
  EXPECT_EQ(p.ScaledSize(), (PictureSize{556, 990}));
  sendResult = 8;
  EXPECT_EQ(p.ResendReverseRequest(), 8);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
}

TEST_F(ReversePipelineTest, ZeroSizeTearsDownAndAsksNothing) {
  ReversePipeline p(Hooks(false));
  ASSERT_EQ(p.StartReverseProjection(1920, 1080), 0);
  EXPECT_EQ(p.StartReverseProjection(0, 1080), 1);
  EXPECT_FALSE(p.Active());
  EXPECT_EQ(castState.load(), CAST_IDLE);
  EXPECT_EQ(sinks.deleted, 1);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(p.ResendReverseRequest(), 0);
  EXPECT_EQ(sent.size(), 1u) << "no pipeline, nothing resent";
}

// When the system refuses the viewer or the decoder its thread, the start says so and asks
// the panel for nothing; the pipeline is not left half made.
TEST_F(ReversePipelineTest, RefusedThreadsFailTheStartAndAskNothing) {
  const int rc = test::RunWithThreadsRefused([this] {
    for (const bool viewer : {true, false}) {
      ReversePipeline::Hooks hooks = Hooks(true);
      if (viewer) hooks.makeSink = ViewerSinkFactory(ViewerHooks{});
      ReversePipeline p(hooks);
      if (p.StartReverseProjection(1920, 1080) != -1) return 1;
      if (p.Active() || castState.load() != CAST_IDLE) return 2;
      const auto units = test::EncodeFlatPictures(64, 64, {{200, 90, 240}});
      for (const auto& u : units) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
      if (p.ResendReverseRequest() != 0 || !sent.empty()) return 3;
      if (!viewer && sinks.deleted != 1) return 4;
    }
    return 0;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: started, 2: pipeline kept, 3: panel asked, 4: sink kept, "
                      "-1: the child died";
}

TEST_F(ReversePipelineTest, PicturesReachTheViewerAtItsSizeAndStopEndsIt) {
  ReversePipeline p(Hooks(true));
  ASSERT_EQ(p.StartReverseProjection(640, 360), 0);
  const auto units = test::EncodeFlatPictures(640, 360, {{200, 90, 240}, {40, 160, 100}});
  RecordingImageDisplay* sink = sinks.current;
  ASSERT_NE(sink, nullptr);
  for (const auto& u : units) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
  p.PushReverseVideo(nullptr, 10);
  p.PushReverseVideo(units[0].data(), 0);
  p.PushReverseVideo(units[0].data(), -5);
  ASSERT_TRUE(sink->WaitFor(2));
  for (const auto& s : sink->Pictures()) {
    EXPECT_EQ(s.width, 1440);
    EXPECT_EQ(s.height, 810);
  }
  p.StopReverseProjection();
  EXPECT_EQ(castState.load(), CAST_IDLE);
  EXPECT_EQ(sinks.deleted, 1);
  p.StopReverseProjection();  // nothing to stop
  for (const auto& u : units) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
}

// A new start is a new stream: the parameter sets the old pipeline held back (waiting for
// their slice) must not open the new one. Were they carried over, the old stream's key frame
// would reach the new viewer as its first picture.
TEST_F(ReversePipelineTest, NewStartNeedsParameterSetsAgain) {
  ReversePipeline p(Hooks(false));
  const Yuv oldColor{200, 90, 240}, newColor{40, 160, 100};
  const auto oldStream = test::EncodeFlatPictures(160, 128, {oldColor});
  const auto newStream = test::EncodeFlatPictures(160, 128, {newColor});
  auto isSlice = [](const std::vector<uint8_t>& u) { return test::NalType(u) == 1 || test::NalType(u) == 5; };
  ASSERT_EQ(p.StartReverseProjection(160, 128), 0);
  for (const auto& u : oldStream) {
    if (!isSlice(u)) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
  }
  ASSERT_EQ(p.StartReverseProjection(160, 128), 0);
  EXPECT_EQ(sinks.deleted, 1);
  RecordingImageDisplay* sink = sinks.current;
  ASSERT_NE(sink, nullptr);
  for (const auto& u : oldStream) {
    if (isSlice(u)) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
  }
  for (const auto& u : newStream) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
  ASSERT_TRUE(sink->WaitFor(1));
  // Pictures are decoded in order, so the first one shown settles what came before it.
  const auto first = sink->Pictures().front();
  EXPECT_NEAR(first.y, newColor.y, 3);
  EXPECT_NEAR(first.v, newColor.v, 3);
  p.StopReverseProjection();
  EXPECT_EQ(sinks.deleted, 2);
}

// A forward cast owns castState: a reverse projection that comes and goes meanwhile must
// leave it casting (touch injection and the cast's own loops test for it).
TEST_F(ReversePipelineTest, ForwardCastKeepsItsStateThroughAReverseProjection) {
  ReversePipeline p(Hooks(false));
  castState = CAST_ACTIVE;
  ASSERT_EQ(p.StartReverseProjection(1920, 1080), 0);
  EXPECT_EQ(castState.load(), CAST_ACTIVE);
  p.StopReverseProjection();
  EXPECT_EQ(castState.load(), CAST_ACTIVE);
  ASSERT_EQ(p.StartReverseProjection(1920, 1080), 0);
  EXPECT_EQ(p.StartReverseProjection(0, 1080), 1);
  EXPECT_EQ(castState.load(), CAST_ACTIVE);

  castState = CAST_IDLE;  // the cast ended; the next reverse projection has the state
  ASSERT_EQ(p.StartReverseProjection(1920, 1080), 0);
  EXPECT_EQ(castState.load(), CAST_REVERSE);
  p.StopReverseProjection();
  EXPECT_EQ(castState.load(), CAST_IDLE);
}

// The viewer may keep drawing the last picture until it is deleted: that memory has to stay
// valid until then. The sink reads its last picture in its destructor to prove it.
class ReadsLastPictureOnDelete : public ImageDisplay {
 public:
  ~ReadsLastPictureOnDelete() override {
    std::lock_guard<std::mutex> lock(m);
    unsigned sum = 0;
    for (int i = 0; i < size; ++i) sum += last[i];
    checksum = sum;
  }
  int ShowFrame(int, const uint8_t* p, int, int, int n) override {
    std::lock_guard<std::mutex> lock(m);
    last = p;
    size = n;
    shown = true;
    return 0;
  }
  int GetWidth() override { return 0; }
  int GetHeight() override { return 0; }
  int ShowBlank() override { return 0; }
  std::mutex m;
  const uint8_t* last = nullptr;
  int size = 0;
  std::atomic<bool> shown{false};
  static inline unsigned checksum = 0;
};

TEST_F(ReversePipelineTest, LastPictureOutlivesTheSink) {
  auto hooks = Hooks(true);
  std::atomic<ReadsLastPictureOnDelete*> made{nullptr};
  hooks.makeSink = [&](int, int) {
    auto s = std::make_unique<ReadsLastPictureOnDelete>();
    made = s.get();
    return s;
  };
  ReversePipeline p(hooks);
  ASSERT_EQ(p.StartReverseProjection(320, 240), 0);
  for (const auto& u : test::EncodeFlatPictures(320, 240, {{200, 90, 240}})) {
    p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
  }
  for (int i = 0; i < 200 && !made.load()->shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(made.load()->shown);
  p.StopReverseProjection();  // ASan reports a use after free here if the order is wrong
  EXPECT_GT(ReadsLastPictureOnDelete::checksum, 0u);
}

TEST_F(ReversePipelineTest, PushesRacingStartsAndStopsAreSafe) {
  ReversePipeline p(Hooks(true));
  const auto units = test::EncodeFlatPictures(160, 128, {{200, 90, 240}, {40, 160, 100}, {9, 9, 9}});
  std::atomic<bool> done{false};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t) {
    pushers.emplace_back([&] {
      while (!done) {
        for (const auto& u : units) p.PushReverseVideo(u.data(), static_cast<int64_t>(u.size()));
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    p.StartReverseProjection(160, 128);
    if (i % 3 == 0) p.ResendReverseRequest();
    if (i % 2 == 0) p.StopReverseProjection();
  }
  done = true;
  for (auto& t : pushers) t.join();
  p.StopReverseProjection();
  EXPECT_EQ(castState.load(), CAST_IDLE);
  EXPECT_EQ(sinks.deleted, static_cast<int>(sinks.made.size()));
}

}  // namespace
}  // namespace tolvane
