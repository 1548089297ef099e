#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cast/cast_session.h"
#include "engine/companions/cast_companions.h"
#include "app/panel_dispatch_wiring.h"
#include "engine/panel/panel_dispatcher.h"
#include "engine/base/uwm.h"
#include "engine/cast/video_pipeline.h"
#include "link/byte_order.h"
#include "link/host_hello.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "link/tv_client.h"
#include "tests/peers/h264_test_decoder.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/recording_dongle_link.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/threads_refused.h"
#include "tests/support/text_lines.h"
#include "tests/support/window_grab.h"

// The whole cast on the test X server (3840x1080): the recorder grabs the screen, the
// pipeline encodes and a scripted panel on loopback answers, reassembles and decodes.
namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::PanelPeer;
using test::PeerMessage;

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return n;
}

bool HasSps(const std::vector<uint8_t>& unit) {
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 7) {
      return true;
    }
  }
  return false;
}

bool HasIdr(const std::vector<uint8_t>& unit) {
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
      return true;
    }
  }
  return false;
}

// What ffprobe reads from a raw H.264 stream: "width,height,rate,frames".
std::string Probe(const std::vector<std::vector<uint8_t>>& units) {
  char path[] = "/tmp/tolvane-cast-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  for (const auto& u : units) {
    if (write(fd, u.data(), u.size()) != static_cast<ssize_t>(u.size())) break;
  }
  close(fd);
  const std::string cmd = std::string("ffprobe -v error -f h264 -count_frames -select_streams v:0 ") +
                          "-show_entries stream=width,height,r_frame_rate,nb_read_frames " +
                          "-of csv=p=0 " + path + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) out += line;
    pclose(p);
  }
  unlink(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// A 1920x1080 window of noise painted afresh over and over on a connection and thread of
// its own: content no encoder can make small.
class NoiseWindow {
 public:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  NoiseWindow() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(display_, window_);
    XSync(display_, False);
    pixels_.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    image_ = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap,
                          0, reinterpret_cast<char*>(pixels_.data()), kWidth, kHeight, 32, 0);
    Paint();  // the first picture is busy already
    painter_ = std::thread([this] {
      while (!stop_) Paint();
    });
  }
  ~NoiseWindow() {
    stop_ = true;
    if (painter_.joinable()) painter_.join();
    if (display_ == nullptr) return;
    if (image_ != nullptr) {
      image_->data = nullptr;  // the pixels are ours
      XDestroyImage(image_);
    }
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  Window window() const { return window_; }

 private:
  void Paint() {
    for (auto& b : pixels_) {
      seed_ ^= seed_ << 13;
      seed_ ^= seed_ >> 17;
      seed_ ^= seed_ << 5;
      b = static_cast<uint8_t>(seed_);
    }
    XPutImage(display_, window_, DefaultGC(display_, DefaultScreen(display_)), image_, 0, 0, 0, 0,
              kWidth, kHeight);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  XImage* image_ = nullptr;
  std::vector<uint8_t> pixels_;
  uint32_t seed_ = 2463534242u;
  std::atomic<bool> stop_{false};
  std::thread painter_;
};

// A page of text, black on white, drawn once and left alone: columns of lines every
// `column` pixels across the page.
class TextPage {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  explicit TextPage(int width = kWidth, int height = kHeight, int column = 640) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(display_, screen);
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display_, window_);
    XSync(display_, False);
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, BlackPixel(display_, screen));
    test::DrawTextLines(display_, window_, gc, width, height, column);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  ~TextPage() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  Window window() const { return window_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

class CastEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    ASSERT_TRUE(peer_.Listen());
    peer_.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    // The panel dispatcher's part: an answer to the video format ends the wait.
    client_ = std::make_shared<TcpClient>(
        [this](TcpClient& client, const LinkMessage& m) {
          if (m.event && m.type == MSG_DISCONNECTED) client.Close(false);
          if (!m.event && (m.type == MSG_CAPTURE_SETTINGS || m.type == MSG_RECEIVER_LOCKED)) {
            session_.SignalFirstFrameAnswer();
          }
        },
        ClientOptions());
    ASSERT_TRUE(client_->Connect(peer_.address()));
    ASSERT_TRUE(peer_.Accept(5s));
    session_.SetPanelClient(client_);
    session_.SetDongleLink(dongle_);
    dongle_->open = false;
    session_.mainWindow.Set(notifier_);
    CastHooks hooks;
    hooks.startPresentation = [this] { return ++presentations_ > 0; };
    hooks.startCursor = [this] { ++cursors_; };
    session_.SetCastHooks(hooks);
    session_.SetCaptureSize(640, 360);  // 640x180 from the wide screen: quick to encode
    // The screen mostly stands still here: its last picture goes out again at the frame
    // rate, so the stream flows as it would with moving content.
    session_.screenRecorder->SetRepeatMs(1);
  }

  void TearDown() override {
    session_.StopCasting(0);
    client_->Close(true);
    peer_.Stop();
    ResetEngine();
  }

  virtual TcpClient::Options ClientOptions() const { return {}; }

  // The panel asks for video by UDP in fragments of this size; true once the link took it.
  bool AskForVideoByUdp(uint32_t fragment) {
    const auto setup = test::UdpSetupPayload(peer_.udp_port(), fragment, UDP_VIDEO, 3);
    if (!peer_.Send(MSG_UDP_SETUP, setup)) return false;
    for (int i = 0; i < 100 && (client_->udp_flags() & UDP_VIDEO) == 0; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    return (client_->udp_flags() & UDP_VIDEO) != 0;
  }

  static void ResetEngine() {
    Engine().shareType = SHARE_MIRROR;
    Engine().extendActive = 0;
    Engine().secondOutputState = 0;
    Engine().currentPreset = 0;
    Engine().receiverSoftwareLevel = kReceiverLevelStart;
  }

  void AnswerAfter(std::chrono::milliseconds delay, uint16_t type = MSG_CAPTURE_SETTINGS) {
    peer_.ReplyTo(MSG_VIDEO_FORMAT, {type, std::vector<uint8_t>(20), delay});
  }

  std::vector<std::vector<uint8_t>> Frames(size_t from = 0) const {
    std::vector<std::vector<uint8_t>> out;
    for (const PeerMessage& m : peer_.Messages()) {
      if (m.type == MSG_VIDEO_FRAME) out.push_back(m.payload);
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(std::min(from, out.size())));
    return out;
  }

  // The stream from its latest key frame on, as ffprobe reads it, once it matches.
  std::string StreamBecomes(const std::string& expected, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < end) {
      auto frames = Frames();
      size_t start = frames.size();
      while (start > 0 && !HasSps(frames[start - 1])) --start;
      if (start > 0 && frames.size() - start >= 4) {
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(start - 1));
        last = Probe(frames);
        if (last.rfind(expected, 0) == 0) return last;
      }
      std::this_thread::sleep_for(200ms);
    }
    return last;
  }

  PanelPeer peer_;
  CastSession session_;
  std::shared_ptr<TcpClient> client_;
  std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<test::RecordingDongleLink> dongle_ =
      std::make_shared<test::RecordingDongleLink>();
  std::atomic<int> presentations_{0};
  std::atomic<int> cursors_{0};
};

TEST_F(CastEndToEndTest, LateAnswerStillCastsAndEveryUnitDecodes) {
  AnswerAfter(1500ms);
  const size_t threads = ThreadCount();
  session_.StartCasting(1);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 12, 20s));
  EXPECT_EQ(notifier_->Count(UWM_RECEIVER_NOT_READY), 0u);
  EXPECT_EQ(presentations_.load(), 1);
  EXPECT_EQ(session_.castState.load(), CAST_ACTIVE);

  const auto format = peer_.WaitFor(MSG_VIDEO_FORMAT, 0ms);
  ASSERT_TRUE(format);
  const auto expected = BuildVideoFormat(640, 180);
  EXPECT_EQ(format->payload, std::vector<uint8_t>(expected.begin(), expected.end()));
  const auto notices = dongle_->Notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(notices[0].start);
  EXPECT_EQ(notices[0].flag, 1);
  EXPECT_EQ(notices[0].width, 640u);
  EXPECT_EQ(notices[0].height, 180u);

  session_.StopCasting(1);
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  EXPECT_EQ(notifier_->Count(UWM_CAST_ENDED), 1u);
  EXPECT_TRUE(peer_.WaitFor(MSG_CAST_STOPPED, 5s)) << "the panel hears the end";
  ASSERT_FALSE(dongle_->Notices().back().start);
  EXPECT_EQ(dongle_->Notices().back().flag, 1);
  EXPECT_EQ(ThreadCount(), threads) << "no casting thread is left";

  const auto frames = Frames();
  test::H264TestDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(decoder.Decode(frames[i].data(), frames[i].size())) << "unit " << i;
    EXPECT_EQ(decoder.width(), 640);
    EXPECT_EQ(decoder.height(), 180);
  }
  EXPECT_EQ(decoder.errors(), 0);
  EXPECT_TRUE(HasSps(frames[0])) << "the stream opens with a key frame";
  const std::string probe = Probe(frames);
  EXPECT_EQ(probe.substr(0, 8), "640,180,") << probe;
  EXPECT_NE(probe.find("," + std::to_string(frames.size())), std::string::npos) << probe;
}

TEST_F(CastEndToEndTest, NoAnswerInTimeTellsTheWindowsAndDropsThePicture) {
  AnswerAfter(2500ms);
  session_.StartCasting(0);
  const WindowMessage m = notifier_->WaitFor(UWM_RECEIVER_NOT_READY, 10s);
  ASSERT_EQ(m.message, UWM_RECEIVER_NOT_READY);
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_EQ(m.lParam, reinterpret_cast<intptr_t>(&session_));
  EXPECT_EQ(presentations_.load(), 0);
  // Until the windows stop it, later pictures go out as usual.
  EXPECT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 10s));
  EXPECT_EQ(notifier_->Count(UWM_RECEIVER_NOT_READY), 1u);
}

TEST_F(CastEndToEndTest, LockedNoticeEndsTheWaitLikeSettings) {
  AnswerAfter(300ms, MSG_RECEIVER_LOCKED);
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 10s));
  EXPECT_EQ(notifier_->Count(UWM_RECEIVER_NOT_READY), 0u);
  EXPECT_EQ(presentations_.load(), 1);
}

// A loopback panel answers before the sender could begin to wait; that answer counts.
TEST_F(CastEndToEndTest, InstantAnswerNeverTimesOut) {
  AnswerAfter(0ms);
  session_.SetCaptureSize(320, 180);
  const size_t threads = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    session_.StartCasting(0);
    ASSERT_TRUE(peer_.WaitFor(MSG_VIDEO_FRAME, 15s)) << "cast " << i;
    session_.StopCasting(0);
    ASSERT_EQ(notifier_->Count(UWM_RECEIVER_NOT_READY), 0u) << "cast " << i;
    ASSERT_EQ(session_.castState.load(), CAST_IDLE);
    // The stop notice follows the cast's last frame on the same stream.
    ASSERT_TRUE(peer_.WaitFor(MSG_CAST_STOPPED, 5s)) << "cast " << i;
    peer_.ClearRecords();
  }
  EXPECT_EQ(ThreadCount(), threads);
}

struct StreamCase {
  const char* name;
  int width, height, preset, step;
  const char* expected;  // ffprobe: width,height
  int fps;               // the capture's rate
};

// Each preset and rate step, applied one after the other during one cast, shows in the
// stream the panel receives (its size) and in the capture's pace (its rate; the stream
// carries the capture times, not a fixed rate).
TEST_F(CastEndToEndTest, PresetsAndRateStepsReachTheStream) {
  const StreamCase steps[] = {
      {"Preset1", 0, 0, 1, 0, "1280,360,", 10},
      {"Preset3", 0, 0, 3, 0, "1600,450,", 10},
      {"Preset4", 0, 0, 4, 0, "1600,450,", 15},
      {"Preset0Size", 640, 360, 0, 0, "640,180,", 15},
      {"Preset0StepUp", 0, 0, 0, -2, "640,180,", 20},
      {"Preset0StepDown", 0, 0, 0, -1, "640,180,", 15},
      {"Preset0Rate", 0, 0, 0, 12, "640,180,", 12},
      {"Preset2", 0, 0, 2, 0, "1280,360,", 10},
  };
  AnswerAfter(0ms);
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 2, 10s));
  for (const StreamCase& c : steps) {
    session_.SetResolutionPreset(c.width, c.height, c.preset, c.step);
    const std::string got = StreamBecomes(c.expected, 20s);
    EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.name << ": " << got;
    EXPECT_EQ(session_.screenRecorder->Fps(), c.fps) << c.name;
  }
  const auto formats = peer_.Messages();
  size_t format_count = 0;
  for (const auto& m : formats) format_count += m.type == MSG_VIDEO_FORMAT ? 1 : 0;
  EXPECT_EQ(format_count, 5u) << "one video format per size change, one at the start";
  EXPECT_EQ(presentations_.load(), 1) << "a size change needs no second handshake";
}

TEST_F(CastEndToEndTest, TheRateAdaptsOnlyUnderPreset5) {
  AnswerAfter(0ms);
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 2, 10s));
  session_.SetResolutionPreset(0, 0, 4, 0);
  session_.SetCaptureSize(640, 360);
  const size_t before = Frames().size();
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, before + 30, 20s));
  EXPECT_EQ(session_.screenRecorder->Fps(), 15) << "preset 4 keeps its rate";

  session_.SetResolutionPreset(0, 0, 5, 0);
  session_.SetCaptureSize(640, 360);
  // A still screen sends little: one frame per second more with each picture.
  for (int i = 0; i < 600 && session_.screenRecorder->Fps() < 30; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(session_.screenRecorder->Fps(), 30);
  const std::string got = StreamBecomes("640,180,", 30s);
  EXPECT_EQ(got.rfind("640,180,", 0), 0u) << got;
}

// Under preset 5 a still screen raises the rate one step with each picture, 20 to 30. The
// encoder follows each step through the pictures' times: the panel gets one key frame, the
// first, and no other until the key interval.
TEST_F(CastEndToEndTest, RateRampSendsNoKeyFrameBesidesTheFirst) {
  Engine().currentPreset = 5;
  session_.screenRecorder->SetFps(20);
  session_.screenRecorder->qualityMode = 1;  // where the still screen leaves it
  AnswerAfter(0ms);
  session_.StartCasting(0);
  for (int i = 0; i < 400 && session_.screenRecorder->Fps() < 30; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(session_.screenRecorder->Fps(), 30) << "the ramp did not finish";
  // Fewer pictures than the key interval of the opening rate (40).
  constexpr size_t kPictures = 30;
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, kPictures, 20s));
  session_.StopCasting(0);
  const auto frames = Frames();
  ASSERT_GE(frames.size(), kPictures);
  EXPECT_TRUE(HasIdr(frames[0])) << "the stream opens with a key frame";
  std::vector<size_t> idrs;
  for (size_t i = 1; i < kPictures; ++i) {
    if (HasIdr(frames[i])) idrs.push_back(i);
  }
  EXPECT_TRUE(idrs.empty()) << idrs.size() << " more key frames, the first at picture "
                            << (idrs.empty() ? 0 : idrs[0]);
  test::H264TestDecoder decoder;
  for (const auto& unit : frames) EXPECT_TRUE(decoder.Decode(unit.data(), unit.size()));
  EXPECT_EQ(decoder.errors(), 0);
}

// A page of text standing still: the capture grabs it once and then sends its picture once
// a second. Within the second after that the cast turns to the fine quantisers, and the
// encoder follows with a fresh key frame.
TEST_F(CastEndToEndTest, StillTextPageTurnsToTheQualityMode) {
  TextPage page;
  ASSERT_NE(page.window(), 0u);
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = page.window();
  session_.SetCaptureSize(TextPage::kWidth, TextPage::kHeight);
  session_.screenRecorder->SetRepeatMs(ScreenRecoder::kRepeatMs);
  AnswerAfter(0ms);
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitFor(MSG_VIDEO_FRAME, 15s));
  for (int i = 0; i < 400 && session_.screenRecorder->qualityMode.load() == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(session_.screenRecorder->qualityMode.load(), 1) << "a still page stays coarse";
  const size_t sent = Frames().size();
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, sent + 2, 15s));
  session_.StopCasting(0);
  Engine().sourceWindow = 0;
  const auto frames = Frames();
  bool refreshed = false;
  for (size_t i = sent; i < frames.size(); ++i) refreshed = refreshed || HasIdr(frames[i]);
  EXPECT_TRUE(refreshed) << "the encoder reopened at the fine quantisers";
}

// Noise over the whole window, new with every paint: the quality mode stays coarse however
// long it runs.
TEST_F(CastEndToEndTest, BusyScreenStaysCoarse) {
  NoiseWindow noise;
  ASSERT_NE(noise.window(), 0u);
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = noise.window();
  session_.SetCaptureSize(1920, 1080);
  session_.screenRecorder->SetRepeatMs(ScreenRecoder::kRepeatMs);
  AnswerAfter(0ms);
  session_.StartCasting(0);
  const auto start = std::chrono::steady_clock::now();
  size_t pictures = 0;
  // Past the first watched second, by pictures and by time.
  while (pictures < 16 || std::chrono::steady_clock::now() - start < 3s) {
    ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, pictures + 1, 60s)) << "pictures stopped";
    pictures = peer_.Count(MSG_VIDEO_FRAME);
    ASSERT_EQ(session_.screenRecorder->qualityMode.load(), 0) << "after " << pictures;
  }
  session_.StopCasting(0);
  Engine().sourceWindow = 0;
}

struct TinyFragmentCase {
  const char* name;
  uint32_t fragment;
  bool side_channel;  // whether the set-up opens one
};

class TinyFragmentTest : public CastEndToEndTest,
                         public ::testing::WithParamInterface<TinyFragmentCase> {};

// A panel asking for video by UDP in tiny fragments: a unit goes by the side channel only
// while 255 of them hold it, and on the connection once one did not. Every picture
// arrives whole and decodes.
TEST_P(TinyFragmentTest, EveryPictureArrivesByAPathThatCarriesIt) {
  const TinyFragmentCase& c = GetParam();
  AnswerAfter(0ms);
  ASSERT_TRUE(AskForVideoByUdp(c.fragment));
  session_.StartCasting(0);
  const bool arrived = peer_.WaitForCount(MSG_VIDEO_FRAME, 8, 20s);
  session_.StopCasting(0);
  ASSERT_TRUE(arrived) << "pictures stopped coming";
  // In the order they were sent: the two paths arrive on threads of their own.
  std::vector<PeerMessage> units;
  for (const auto& m : peer_.Messages()) {
    if (m.type == MSG_VIDEO_FRAME) units.push_back(m);
  }
  std::sort(units.begin(), units.end(),
            [](const PeerMessage& a, const PeerMessage& b) { return a.sequence < b.sequence; });
  bool by_tcp = false;
  for (const auto& m : units) {
    if (m.udp) {
      EXPECT_FALSE(by_tcp) << "back to the side channel";
      EXPECT_LE(m.payload.size(), size_t{255} * c.fragment);
    }
    by_tcp = by_tcp || !m.udp;
  }
  for (const auto& p : peer_.Packets()) {
    if (p.header.type == MSG_VIDEO_FRAME && p.udp) {
      EXPECT_TRUE(c.side_channel);
      EXPECT_LE(p.header.length, c.fragment);
    }
  }
  test::H264TestDecoder decoder;
  for (const auto& m : units) EXPECT_TRUE(decoder.Decode(m.payload.data(), m.payload.size()));
  EXPECT_EQ(decoder.width(), 640);
  EXPECT_EQ(decoder.errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fragments, TinyFragmentTest,
                         ::testing::Values(TinyFragmentCase{"Zero", 0, false},
                                           TinyFragmentCase{"One", 1, true},
                                           TinyFragmentCase{"Sixteen", 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SmallFragmentCase {
  const char* name;
  uint32_t fragment;
};

void PrintTo(const SmallFragmentCase& c, std::ostream* os) { *os << c.fragment << " bytes"; }

class SmallFragmentTest : public CastEndToEndTest,
                          public ::testing::WithParamInterface<SmallFragmentCase> {};

// Mean distance of a decoded picture's luma from the page as the X server shows it.
double LumaDistance(const std::vector<uint8_t>& i420, const test::WindowPicture& page) {
  double sum = 0;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const test::Rgb c = page.At(x, y);
      const int luma = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
      sum += std::abs(luma - static_cast<int>(i420[static_cast<size_t>(y) * page.width + x]));
    }
  }
  return sum / (static_cast<double>(page.width) * page.height);
}

// A dense 1080p page of text to a panel that asked for video by UDP in fragments too small
// for its key frame (255 of them hold less). The first picture goes as it was encoded, on
// TCP: a key frame at full quality, sharp enough to read. Video stays there, and no
// picture is encoded twice (each try would be a key frame of its own).
TEST_P(SmallFragmentTest, AKeyFrameTooLargeForTheSideChannelGoesWholeOnTcp) {
  const uint32_t fragment = GetParam().fragment;
  TextPage page(1920, 1080, 540);
  ASSERT_NE(page.window(), 0u);
  const test::WindowPicture shown = test::GrabWindow(page.window(), "dense-text-page");
  ASSERT_EQ(shown.width, 1920);
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = page.window();
  session_.SetCaptureSize(1920, 1080);
  AnswerAfter(0ms);
  ASSERT_TRUE(AskForVideoByUdp(fragment));
  // Fewer pictures than the quality mode watches: no reopening of the encoder is due.
  constexpr size_t kPictures = 12;
  session_.StartCasting(0);
  const bool arrived = peer_.WaitForCount(MSG_VIDEO_FRAME, kPictures, 30s);
  session_.StopCasting(0);
  Engine().sourceWindow = 0;
  ASSERT_TRUE(arrived) << "pictures stopped coming";

  std::vector<PeerMessage> units;
  for (const PeerMessage& m : peer_.Messages()) {
    if (m.type == MSG_VIDEO_FRAME) units.push_back(m);
  }
  ASSERT_GE(units.size(), kPictures);
  const PeerMessage& first = units[0];
  EXPECT_FALSE(first.udp) << "the key frame went by the side channel";
  EXPECT_TRUE(HasIdr(first.payload));
  EXPECT_GT(first.payload.size(), size_t{255} * fragment)
      << "the key frame was squeezed into the side channel";
  test::H264TestDecoder decoder;
  ASSERT_TRUE(decoder.Decode(first.payload.data(), first.payload.size()));
  ASSERT_EQ(decoder.width(), 1920);
  ASSERT_EQ(decoder.height(), 1080);
  EXPECT_LT(LumaDistance(decoder.picture(), shown), 12.0) << "the first picture is blurred";
  std::vector<size_t> encoded_again;
  for (size_t i = 1; i < kPictures; ++i) {
    EXPECT_FALSE(units[i].udp) << "unit " << i;
    if (HasIdr(units[i].payload)) encoded_again.push_back(i);
    EXPECT_TRUE(decoder.Decode(units[i].payload.data(), units[i].payload.size())) << "unit " << i;
  }
  EXPECT_TRUE(encoded_again.empty()) << encoded_again.size() << " more key frames, the first at "
                                     << (encoded_again.empty() ? 0 : encoded_again[0]);
  for (const auto& p : peer_.Packets()) {
    if (p.udp) {
      EXPECT_LE(p.header.length, fragment);
    }
  }
  EXPECT_EQ(decoder.errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fragments, SmallFragmentTest,
                         ::testing::Values(SmallFragmentCase{"Bytes270", 270},
                                           SmallFragmentCase{"Bytes300", 300},
                                           SmallFragmentCase{"Bytes1000", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastEndToEndTest, PanelHangingUpMidCastEndsCleanly) {
  AnswerAfter(0ms);
  const size_t threads = ThreadCount();
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 10s));
  peer_.CloseConnection();
  for (int i = 0; i < 100 && client_->connected(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(client_->connected());
  std::this_thread::sleep_for(300ms);  // pictures keep coming with nowhere to go
  EXPECT_EQ(session_.castState.load(), CAST_ACTIVE);
  session_.StopCasting(0);
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  EXPECT_EQ(notifier_->Count(UWM_CAST_ENDED), 1u);
  client_->Close(true);
  EXPECT_LE(ThreadCount(), threads) << "no casting thread is left";
}

// The session's own cursor and slide-show threads run with the cast and end with it.
TEST_F(CastEndToEndTest, OwnCursorThreadSendsTheShapeAndEndsWithTheCast) {
  CastCompanions companions(session_);
  CastHooks hooks = companions.Hooks();
  hooks.startAudio = nullptr;  // the sound server belongs to the audio tests
  hooks.stopAudio = nullptr;
  session_.SetCastHooks(hooks);
  AnswerAfter(0ms);
  const size_t threads = ThreadCount();
  session_.StartCasting(0);
  EXPECT_TRUE(peer_.WaitFor(MSG_CURSOR_SHAPE, 15s)) << "the first cursor pass sends the shape";
  session_.StopCasting(0);
  session_.SetCastHooks({});
  EXPECT_EQ(ThreadCount(), threads) << "cursor and presentation threads joined";
}

TEST_F(CastEndToEndTest, StopEndsTheAnswerWaitPromptly) {
  session_.StartCasting(0);  // this panel never answers
  ASSERT_TRUE(peer_.WaitFor(MSG_VIDEO_FORMAT, 10s));
  const auto t0 = std::chrono::steady_clock::now();
  session_.StopCasting(0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "the 2000 ms wait was cut";
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(notifier_->Count(UWM_RECEIVER_NOT_READY), 0u) << "a stopped cast is not refused";
  EXPECT_EQ(peer_.Count(MSG_VIDEO_FRAME), 0u);
}

TEST_F(CastEndToEndTest, SecondStartWhileCastingChangesNothing) {
  AnswerAfter(0ms);
  session_.StartCasting(0);
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 3, 10s));
  EXPECT_EQ(notifier_->Count(UWM_CAST_STARTED), 1u);
  EXPECT_EQ(cursors_.load(), 1);
  EXPECT_EQ(peer_.Count(MSG_VIDEO_FORMAT), 1u);
}

TEST_F(CastEndToEndTest, VideoTakesTheSideChannelInThePanelsFragmentSize) {
  AnswerAfter(0ms);
  ASSERT_TRUE(AskForVideoByUdp(200));
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 8, 10s));
  session_.StopCasting(0);
  size_t fragments = 0;
  for (const auto& p : peer_.Packets()) {
    if (p.header.type != MSG_VIDEO_FRAME) continue;
    EXPECT_TRUE(p.udp);
    EXPECT_LE(p.header.length, 200u);
    ++fragments;
  }
  const auto frames = Frames();
  EXPECT_GT(fragments, frames.size()) << "the key frame needs several datagrams";
  test::H264TestDecoder decoder;
  for (const auto& unit : frames) EXPECT_TRUE(decoder.Decode(unit.data(), unit.size()));
  EXPECT_EQ(decoder.width(), 640);
  EXPECT_EQ(decoder.height(), 180);
}

// The panel asked for video by UDP, but this machine could not open the socket: the
// pictures take the connection rather than vanish.
class UnopenableUdpTest : public CastEndToEndTest {
 protected:
  TcpClient::Options ClientOptions() const override {
    TcpClient::Options o;
    o.open_udp = [](net::UdpSocket&) { return false; };
    return o;
  }
};

TEST_F(UnopenableUdpTest, VideoGoesOnTheConnection) {
  AnswerAfter(0ms);
  ASSERT_TRUE(AskForVideoByUdp(1400));
  const auto side = client_->side_channel();
  ASSERT_TRUE(side);
  ASSERT_FALSE(side->usable());
  session_.StartCasting(0);
  const bool arrived = peer_.WaitForCount(MSG_VIDEO_FRAME, 8, 10s);
  session_.StopCasting(0);
  ASSERT_TRUE(arrived) << "pictures stopped coming";
  for (const auto& p : peer_.Packets()) EXPECT_FALSE(p.udp);
  test::H264TestDecoder decoder;
  for (const auto& unit : Frames()) EXPECT_TRUE(decoder.Decode(unit.data(), unit.size()));
  EXPECT_EQ(decoder.width(), 640);
  EXPECT_EQ(decoder.errors(), 0);
}

// A panel asking for video over UDP in 1400-byte fragments can take units of at most
// 255 x 1400 bytes. Busy full-HD content after a still screen (which leaves the encoder at
// its fine quantisers) makes x264's key frames several times that; units that large are
// not counted by the rate window either, so nothing would bring the quality mode down.
// Such a unit goes whole on the connection. Pictures must keep arriving, each one a unit
// the panel can decode, and no datagram may carry more than the panel announced.
TEST_F(CastEndToEndTest, BusyFullHdOverSmallUdpFragmentsKeepsArrivingAndDecodes) {
  NoiseWindow noise;
  ASSERT_NE(noise.window(), 0u);
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = noise.window();
  session_.SetCaptureSize(1920, 1080);
  session_.screenRecorder->qualityMode = 1;  // where a still screen leaves it
  AnswerAfter(0ms);
  ASSERT_TRUE(AskForVideoByUdp(1400));
  session_.StartCasting(0);
  const bool arrived = peer_.WaitForCount(MSG_VIDEO_FRAME, 8, 60s);
  session_.StopCasting(0);
  Engine().sourceWindow = 0;
  ASSERT_TRUE(arrived) << "pictures stopped coming";
  const auto format = peer_.WaitFor(MSG_VIDEO_FORMAT, 0ms);
  ASSERT_TRUE(format);
  const auto expected = BuildVideoFormat(1920, 1080);
  EXPECT_EQ(format->payload, std::vector<uint8_t>(expected.begin(), expected.end()));
  for (const auto& p : peer_.Packets()) {
    if (p.header.type == MSG_VIDEO_FRAME && p.udp) {
      EXPECT_LE(p.header.length, 1400u);
    }
  }
  for (const auto& m : peer_.Messages()) {
    if (m.type == MSG_VIDEO_FRAME && m.udp) {
      EXPECT_LE(m.payload.size(), 255u * 1400u);
    }
  }
  const auto frames = Frames();
  test::H264TestDecoder decoder;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(decoder.Decode(frames[i].data(), frames[i].size())) << "unit " << i;
    EXPECT_EQ(decoder.width(), 1920);
    EXPECT_EQ(decoder.height(), 1080);
  }
  EXPECT_EQ(decoder.errors(), 0);
  EXPECT_TRUE(HasSps(frames[0])) << "the stream opens with a key frame";
  const std::string probe = Probe(frames);
  EXPECT_EQ(probe.substr(0, 10), "1920,1080,") << probe;
}

TEST_F(CastEndToEndTest, OpenDongleCarriesTheVideo) {
  dongle_->open = true;
  session_.StartCasting(1);
  // The dongle relays the panel's answer; here it comes straight from the test.
  for (int i = 0; i < 100 && dongle_->Notices().empty(); ++i) std::this_thread::sleep_for(20ms);
  session_.SignalFirstFrameAnswer();
  for (int i = 0; i < 200 && dongle_->Video().size() < 5; ++i) std::this_thread::sleep_for(50ms);
  session_.StopCasting(0);
  const auto video = dongle_->Video();
  ASSERT_GE(video.size(), 5u);
  EXPECT_EQ(peer_.Count(MSG_VIDEO_FRAME), 0u) << "one path only";
  test::H264TestDecoder decoder;
  for (const auto& unit : video) EXPECT_TRUE(decoder.Decode(unit.data(), unit.size()));
  EXPECT_EQ(decoder.width(), 640);
  const auto notices = dongle_->Notices();
  EXPECT_TRUE(notices.front().start);
  EXPECT_EQ(notices.front().flag, 1);
  EXPECT_FALSE(notices.back().start);
  EXPECT_EQ(notices.back().flag, 0);
}

TEST_F(CastEndToEndTest, ExtendedDesktopWithoutMonitorGivesUpAfterFourRuns) {
  Engine().shareType = SHARE_EXTEND;  // the test server has no second monitor
  session_.StartCasting(0);
  const WindowMessage stop = notifier_->WaitFor(UWM_STOP_CASTING, 20s);
  EXPECT_EQ(stop.message, UWM_STOP_CASTING);
  EXPECT_EQ(stop.wParam, 1u);
  EXPECT_NE(notifier_->WaitFor(UWM_CAST_ENDED, 5s).message, 0u);
  EXPECT_EQ(notifier_->Count(UWM_CAPTURE_SOURCE), 4u);
  EXPECT_EQ(session_.extendRetries.load(), 0);
  EXPECT_EQ(peer_.Count(MSG_VIDEO_FORMAT), 0u);
}

// The desktop is extended during a mirror cast: the run ends with the switch and the next
// one looks for the virtual monitor afresh. This server has none, so the cast ends by
// itself, and castState must say so without anyone calling StopCasting.
TEST_F(CastEndToEndTest, ExtendSwitchStartsTheMonitorSearchAfreshAndTheCastEndsByItself) {
  Engine().secondOutputState = kSecondOutputDone;
  session_.extendRetries = 2;  // left by earlier runs that found no monitor
  AnswerAfter(0ms);
  session_.StartCasting(0);
  ASSERT_TRUE(peer_.WaitForCount(MSG_VIDEO_FRAME, 2, 10s));
  Engine().extendActive = 1;
  ASSERT_NE(notifier_->WaitFor(UWM_CAST_ENDED, 20s).message, 0u);
  for (int i = 0; i < 500 && session_.castState.load() != CAST_IDLE; ++i) {
    std::this_thread::sleep_for(10ms);  // the thread sets it right after the notice
  }
  EXPECT_EQ(session_.castState.load(), CAST_IDLE);
  EXPECT_EQ(session_.extendRetries.load(), 0);
  EXPECT_EQ(notifier_->Count(UWM_STOP_CASTING), 0u) << "a mirror cast gives up without a word";
  EXPECT_TRUE(peer_.WaitFor(MSG_CAST_STOPPED, 5s)) << "the panel hears the end";
}

TEST_F(CastEndToEndTest, RefusedSourceIsNeverCast) {
  Engine().shareType = SHARE_WINDOW;
  Engine().sourceWindow = 0;
  Engine().receiverSoftwareLevel = 0;
  session_.StartCasting(0);
  EXPECT_NE(notifier_->WaitFor(UWM_RECEIVER_TOO_OLD, 10s).message, 0u);
  EXPECT_NE(notifier_->WaitFor(UWM_CAST_ENDED, 5s).message, 0u);
  EXPECT_EQ(notifier_->Count(UWM_CAPTURE_SOURCE), 0u);
  EXPECT_EQ(peer_.Count(MSG_VIDEO_FORMAT), 0u);
  Engine().sourceWindow = 0;
}

// A cast through the program's own panel client, 640x180 from the wide screen; a still
// screen still sends its pictures at the frame rate. The dispatcher is the test's to make.
struct ClientCast {
  static TVClient::Config Caster() {
    TVClient::Config config;
    config.user_name = u"caster";
    return config;
  }
  ClientCast() {
    session.SetCastHooks({});
    session.mainWindow.Set(notifier);
    session.SetCaptureSize(640, 360);
    session.screenRecorder->SetRepeatMs(1);
    AttachCastSession(target, session);
  }

  CastSession session;
  std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
  std::shared_ptr<TVClient> client = std::make_shared<TVClient>(Caster());
  PanelDispatchTarget target;
};

// The program's own panel client and dispatcher: the panel's capture settings answer the
// first frame through the dispatcher and reach the window as well.
TEST(CastWithPanelClientTest, DispatcherAnswersTheFirstFrame) {
  Engine().currentPreset = 0;
  PanelPeer peer;
  ASSERT_TRUE(peer.Listen());
  peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
  std::vector<uint8_t> settings;
  for (uint32_t v : {0u, 1280u, 720u, 2u, 0u}) wire::AppendLe32(settings, v);
  peer.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, settings, 1500ms});
  ClientCast cast;
  CastSession& session = cast.session;
  const auto& notifier = cast.notifier;
  const auto& client = cast.client;
  {
    PanelDispatcher dispatcher(*client, session.mainWindow, cast.target);
    ASSERT_TRUE(client->Connect(peer.address()));
    ASSERT_TRUE(peer.Accept(5s));
    session.SetPanelClient(client);
    session.StartCasting(0);
    EXPECT_TRUE(peer.WaitForCount(MSG_VIDEO_FRAME, 5, 15s));
    EXPECT_EQ(notifier->Count(UWM_RECEIVER_NOT_READY), 0u);
    const WindowMessage posted = notifier->WaitFor(UWM_CAPTURE_SETTINGS, 5s);
    EXPECT_EQ(posted.data, settings) << "the window gets the settings to apply";
    session.StopCasting(0);
    session.SetPanelClient(nullptr);
    client->Close(true);
  }
  peer.Stop();
  test::H264TestDecoder decoder;
  for (const PeerMessage& m : peer.Messages()) {
    if (m.type == MSG_VIDEO_FRAME) {
      EXPECT_TRUE(decoder.Decode(m.payload.data(), m.payload.size()));
    }
  }
  EXPECT_EQ(decoder.width(), 640);
}

// Mid-cast, the system refuses the converter thread of a new capture run (the user picks
// a window): the cast ends with the stop notice, as a failed capture does, the panel hears
// the end, and the process lives on. Everything runs in a child that refuses threads only
// once the cast is flowing (no fixture: the peer's threads would be forked along).
TEST(CastThreads, ARefusedConverterEndsTheCastWithTheStopNotice) {
  const int rc = test::RunInChild([] {
    TextPage page;  // the window switched to
    if (page.window() == 0) return 1;
    Engine().shareType = SHARE_MIRROR;
    Engine().sourceWindow = 0;
    PanelPeer peer;
    if (!peer.Listen()) return 1;
    peer.ReplyTo(MSG_HEARTBEAT, {MSG_HEARTBEAT, test::HeartbeatReplyPayload(false)});
    peer.ReplyTo(MSG_VIDEO_FORMAT, {MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20), 0ms});
    ClientCast cast;
    CastSession& session = cast.session;
    const auto& client = cast.client;
    PanelDispatcher dispatcher(*client, session.mainWindow, cast.target);
    if (!client->Connect(peer.address()) || !peer.Accept(5s)) return 1;
    session.SetPanelClient(client);
    session.StartCasting(0);
    if (!peer.WaitForCount(MSG_VIDEO_FRAME, 3, 20s)) return 1;

    if (!test::RefuseThreads()) return test::kThreadsNotRefused;
    Engine().shareType = SHARE_WINDOW;
    Engine().sourceWindow = page.window();
    const WindowMessage stop = cast.notifier->WaitFor(UWM_STOP_CASTING, 10s);
    if (stop.message != UWM_STOP_CASTING) return 2;
    if (stop.wParam != 1) return 3;
    session.StopCasting(0);  // what the windows do on the notice
    if (session.castState.load() != CAST_IDLE) return 4;
    if (!peer.WaitFor(MSG_CAST_STOPPED, 5s)) return 5;
    session.SetPanelClient(nullptr);
    client->Close(true);
    return 0;
  });
  if (rc == test::kThreadsNotRefused) GTEST_SKIP() << "threads cannot be refused here";
  EXPECT_EQ(rc, 0) << "1: set-up, 2: no stop notice, 3: not a failed cast's notice, "
                      "4: still casting, 5: the panel never heard the end, -1: the child died";
}

}  // namespace
}  // namespace tolvane
