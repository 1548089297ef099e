#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/base/engine_states.h"
#include "engine/reverse/reverse_pipeline.h"
#include "engine/base/uwm.h"
#include "engine/reverse/yuv_player.h"
#include "link/msg_types.h"
#include "tests/support/viewer_recorder.h"
#include "tests/support/window_grab.h"
#include "tests/support/x264_stream.h"

#include <X11/Xlib.h>

namespace tolvane {
namespace {

const bool kXThreads = XInitThreads() != 0;

using test::Eventually;
using test::Rgb;

// The panel's screen arrives as H.264, goes through the reverse pipeline and is shown by the
// viewer, which sends the user's input and its close back the same way.
class ReverseViewerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kXThreads);
    ViewerHooks viewer;
    viewer.link = recorder_.Link();
    viewer.primaryScreen = [] { return PictureSize{1920, 1080}; };
    viewer.screenDpi = [] { return 96; };
    auto factory = ViewerSinkFactory(viewer);

    ReversePipeline::Hooks hooks;
    hooks.send = viewer.link.send;
    hooks.makeSink = [this, factory](int w, int h) {
      auto sink = factory(w, h);
      player_ = static_cast<YUVPlayer*>(sink.get());
      return sink;
    };
    hooks.primaryScreen = [] { return PictureSize{1920, 1080}; };
    hooks.castState = &castState_;
    pipeline_ = std::make_unique<ReversePipeline>(hooks);
  }
  void TearDown() override { pipeline_.reset(); }

  void Push(const std::vector<std::vector<uint8_t>>& units) {
    for (const auto& u : units) pipeline_->PushReverseVideo(u.data(), int64_t(u.size()));
  }
  Rgb Centre() {
    return test::GrabWindow(player_->NativeWindow(), "reverse-viewer").At(720, 405);
  }

  test::ViewerRecorder recorder_;
  std::atomic<int> castState_{CAST_IDLE};
  std::unique_ptr<ReversePipeline> pipeline_;
  YUVPlayer* player_ = nullptr;
};

TEST_F(ReverseViewerX11Test, PanelPicturesAppearAndClosingStopsTheProjection) {
  ASSERT_EQ(pipeline_->StartReverseProjection(1920, 1080), 0);
  ASSERT_TRUE(recorder_.WaitSent(1));
  EXPECT_EQ(recorder_.SentMessages()[0].type, MSG_REVERSE_REQUEST);
  ASSERT_NE(player_, nullptr);

  // Red, then blue: the second picture replaces the first on screen.
  const auto stream = test::EncodeFlatPictures(1920, 1080, {{82, 90, 240}, {41, 240, 110}});
  ASSERT_FALSE(stream.empty());
  Push(stream);
  ASSERT_TRUE(Eventually([&] { return player_->NativeWindow() != 0; }));
  Rgb centre;
  EXPECT_TRUE(Eventually([&] {
    centre = Centre();
    return centre.b > 180 && centre.r < 80 && centre.g < 80;
  })) << centre.r << "," << centre.g << "," << centre.b;

  // The user closes the window: the panel is told once; the pipeline stays until the panel
  // answers, and its pictures then go nowhere.
  recorder_.Clear();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = player_->NativeWindow();
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
  XCloseDisplay(display);
  ASSERT_TRUE(recorder_.WaitPost(UWM_VIEWER_SOUND_OFF));
  ASSERT_TRUE(Eventually([&] { return !player_->LoopRunning(); }));
  Push(test::EncodeFlatPictures(1920, 1080, {{145, 54, 34}}));
  EXPECT_EQ(castState_.load(), CAST_REVERSE);
  pipeline_->StopReverseProjection();
  EXPECT_EQ(castState_.load(), CAST_IDLE);
  EXPECT_EQ(recorder_.Count(MSG_REVERSE_STOP), 1u);
  EXPECT_EQ(recorder_.Posts(), (std::vector<unsigned>{UWM_VIEWER_SOUND_OFF}));
}

TEST_F(ReverseViewerX11Test, RestartReplacesTheViewer) {
  ASSERT_EQ(pipeline_->StartReverseProjection(1920, 1080), 0);
  Push(test::EncodeFlatPictures(1920, 1080, {{82, 90, 240}}));
  ASSERT_TRUE(Eventually([&] { return player_->LoopRunning(); }));
  // The panel turned to portrait: the old viewer goes (sound off, no stop), a new one opens.
  ASSERT_EQ(pipeline_->StartReverseProjection(1080, 1920), 0);
  EXPECT_EQ(recorder_.Posts(), (std::vector<unsigned>{UWM_VIEWER_SOUND_OFF}));
  Push(test::EncodeFlatPictures(1080, 1920, {{82, 90, 240}}));
  ASSERT_TRUE(Eventually([&] { return player_->LoopRunning(); }));
  EXPECT_EQ(player_->GetWidth(), 556);
  EXPECT_EQ(player_->GetHeight(), 990);
  Rgb centre;
  EXPECT_TRUE(Eventually([&] {
    centre = test::GrabWindow(player_->NativeWindow(), "reverse-portrait").At(278, 495);
    return centre.r > 180 && centre.g < 80;
  })) << centre.r << "," << centre.g << "," << centre.b;
  EXPECT_EQ(recorder_.Count(MSG_REVERSE_STOP), 0u);
}

}  // namespace
}  // namespace tolvane
