// What a cast costs next to ffmpeg grabbing the same screen: CPU per sent picture on
// full-motion content at 1080p20 and 1440p30 (and at 1080p20 to a panel that asks for
// video by UDP in small fragments), the CPU a still desktop costs per second, and per
// picture of a still page of text sent to a panel with small UDP fragments.
//
// Each case starts a private Xvfb of its size, a test pattern player on it (ffmpeg's
// testsrc2 at 30 pictures a second, drawn over the whole screen by a child of ours) and the
// scripted panel in a child process; it casts to that panel, then runs
//   ffmpeg -f x11grab -draw_mouse 0 -framerate F -video_size WxH -i :N -c:v libx264
//          -preset veryfast -tune zerolatency -profile:v baseline -pix_fmt yuv420p
//          -threads 4 [our rate control: bitrate, one-second VBV, keyint 2F,
//          quantisers 28-45] -f null -
// on the same screen. Only this process's CPU counts for the cast and only ffmpeg's for
// ffmpeg: the X server, the player and the panel are others.
//
// Opens loopback sockets: run it inside a private network namespace with lo up
// (scripts/bench does), e.g. unshare --net --map-root-user sh -c 'ip link set lo up;
// build/release/bench/cast_cost_bench'.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/cast/cast_session.h"
#include "link/msg_types.h"
#include "link/tcp_client.h"
#include "tests/peers/panel_peer.h"
#include "tests/support/text_lines.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUpSeconds = 2;
constexpr int kMeasureSeconds = 10;

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

pid_t Spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A private X server of the case's size; ends with the object.
class PrivateX {
 public:
  PrivateX(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                  "tcp", "-noreset", "+extension", "RANDR"});
    close(fds[1]);
    char number[32] = {};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    std::string digits(number, n > 0 ? static_cast<size_t>(n) : 0);
    while (!digits.empty() && digits.back() == '\n') digits.pop_back();
    if (!digits.empty()) name_ = ":" + digits;
  }
  ~PrivateX() { EndChild(pid_); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The test pattern player: ffmpeg renders testsrc2 in real time, a child of ours puts
// each picture on the root window through shared memory.
class PatternPlayer {
 public:
  PatternPlayer(const std::string& display, int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ffmpeg_ = Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=" + size + ":rate=30", "-pix_fmt", "bgr0", "-f", "rawvideo",
                     "-"},
                    fds[1]);
    close(fds[1]);
    drawer_ = fork();
    if (drawer_ == 0) {
      Draw(display, width, height, fds[0]);
      _exit(0);
    }
    close(fds[0]);
  }
  ~PatternPlayer() {
    EndChild(ffmpeg_);
    EndChild(drawer_);
  }

 private:
  static void Draw(const std::string& name, int width, int height, int in) {
    Display* d = XOpenDisplay(name.c_str());
    if (d == nullptr) return;
    const int screen = DefaultScreen(d);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen),
                                    ZPixmap, nullptr, &info, width, height);
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                        IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    XShmAttach(d, &info);
    XSync(d, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    const size_t frame = static_cast<size_t>(width) * height * 4;
    for (;;) {
      size_t got = 0;
      while (got < frame) {
        const ssize_t n = read(in, info.shmaddr + got, frame - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      XShmPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, 0, 0, width, height, False);
      XSync(d, False);
    }
  }

  pid_t ffmpeg_ = -1;
  pid_t drawer_ = -1;
};

// A page of text, black on white, over the whole root window of `display`, drawn once:
// what a still document looks like to the capture.
bool DrawTextPage(const std::string& display, int width, int height) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const int screen = DefaultScreen(d);
  const Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, WhitePixel(d, screen));
  XClearWindow(d, root);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, BlackPixel(d, screen));
  tolvane::test::DrawTextLines(d, root, gc, width, height, 540);
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// The scripted panel in a child process: it answers the handshake and counts pictures.
// Asked with one byte, it writes its picture count back. With a fragment size it asks for
// video by UDP in fragments of that size once the PC is connected.
class PanelChild {
 public:
  explicit PanelChild(uint32_t fragment) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      Serve(to_child[0], from_child[1], fragment);
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    ask_ = to_child[1];
    answer_ = from_child[0];
    uint16_t port = 0;
    if (read(answer_, &port, sizeof port) == sizeof port) port_ = port;
  }
  ~PanelChild() {
    if (ask_ >= 0) close(ask_);
    if (answer_ >= 0) close(answer_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }
  long Pictures() {
    long count = -1;
    const char ask = 'c';
    if (write(ask_, &ask, 1) != 1 || read(answer_, &count, sizeof count) != sizeof count) {
      return -1;
    }
    return count;
  }

 private:
  static void Serve(int ask, int answer, uint32_t fragment) {
    tolvane::test::PanelPeer peer;
    std::atomic<long> pictures{0};
    peer.KeepRecords(false);
    peer.SetLogger([&pictures](const tolvane::test::PeerMessage& m) {
      if (m.type == tolvane::MSG_VIDEO_FRAME) ++pictures;
    });
    peer.ReplyTo(tolvane::MSG_HEARTBEAT,
                 {tolvane::MSG_HEARTBEAT, tolvane::test::HeartbeatReplyPayload(false)});
    peer.ReplyTo(tolvane::MSG_VIDEO_FORMAT,
                 {tolvane::MSG_CAPTURE_SETTINGS, std::vector<uint8_t>(20)});
    if (!peer.Listen()) return;
    const uint16_t port = ntohs(peer.address().sin_port);
    if (write(answer, &port, sizeof port) != sizeof port) return;
    if (!peer.Accept(10s)) return;
    if (fragment > 0) {
      peer.Send(tolvane::MSG_UDP_SETUP, tolvane::test::UdpSetupPayload(peer.udp_port(), fragment,
                                                                        tolvane::UDP_VIDEO, 3));
    }
    char c = 0;
    while (read(ask, &c, 1) == 1) {
      const long n = pictures.load();
      if (write(answer, &n, sizeof n) != sizeof n) break;
    }
    peer.Stop();
  }

  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
  uint16_t port_ = 0;
};

struct Cost {
  double cpu_seconds = 0;
  long pictures = 0;
  double seconds = 0;
};

// Casts the screen of `display` to a panel child for the measured span; with a fragment
// size the panel asks for video by UDP in fragments of that size.
bool CastFor(const std::string& display, int width, int height, int fps, Cost* cost,
             uint32_t fragment = 0) {
  PanelChild panel(fragment);  // forked before this process starts any thread
  if (panel.port() == 0) return false;
  setenv("DISPLAY", display.c_str(), 1);
  tolvane::Engine().currentPreset = 0;
  tolvane::CastSession session;
  auto client = std::make_shared<tolvane::TcpClient>(
      [&session](tolvane::TcpClient&, const tolvane::LinkMessage& m) {
        if (!m.event && m.type == tolvane::MSG_CAPTURE_SETTINGS) session.SignalFirstFrameAnswer();
      });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(panel.port());
  if (!client->Connect(address)) return false;
  for (int i = 0; i < 250 && fragment > 0 && (client->udp_flags() & tolvane::UDP_VIDEO) == 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  if (fragment > 0 && (client->udp_flags() & tolvane::UDP_VIDEO) == 0) return false;
  session.SetPanelClient(client);
  session.SetCaptureSize(width, height);
  session.SetResolutionPreset(0, 0, 0, fps);
  session.StartCasting(0);
  std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
  const long pictures0 = panel.Pictures();
  const double cpu0 = SelfCpu();
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
  cost->cpu_seconds = SelfCpu() - cpu0;
  cost->pictures = panel.Pictures() - pictures0;
  cost->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  session.StopCasting(0);
  client->Close(true);
  return cost->pictures > 0;
}

// ffmpeg grabbing and encoding the same screen with our encoder settings.
bool FfmpegFor(const std::string& display, int width, int height, int fps, Cost* cost) {
  const std::string rate = std::to_string(width * height / 375) + "k";
  const long frames = static_cast<long>(fps) * kMeasureSeconds;
  const Clock::time_point t0 = Clock::now();
  const pid_t pid = Spawn(
      {"ffmpeg", "-nostdin", "-loglevel", "fatal", "-f", "x11grab", "-draw_mouse", "0",
       "-framerate", std::to_string(fps), "-video_size",
       std::to_string(width) + "x" + std::to_string(height), "-i", display, "-frames:v",
       std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-tune",
       "zerolatency", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-threads", "4",
       "-b:v", rate, "-maxrate", rate,
       "-bufsize", rate, "-g", std::to_string(2 * fps), "-qmin", "28", "-qmax", "45", "-qdiff",
       "10", "-f", "null", "-"});
  if (pid <= 0) return false;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  cost->cpu_seconds = CpuSeconds(u);
  cost->pictures = frames;
  cost->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return true;
}

void BusyCast(benchmark::State& state, uint32_t fragment) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int fps = static_cast<int>(state.range(2));
  Cost ours;
  Cost theirs;
  for (auto _ : state) {
    PrivateX x(width, height);
    if (x.name().empty()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    PatternPlayer player(x.name(), width, height);
    std::this_thread::sleep_for(1s);
    if (!CastFor(x.name(), width, height, fps, &ours, fragment)) {
      state.SkipWithError("the cast sent nothing (run inside a network namespace, lo up)");
      return;
    }
    if (!FfmpegFor(x.name(), width, height, fps, &theirs)) {
      state.SkipWithError("ffmpeg x11grab failed");
      return;
    }
  }
  const double ours_ms = ours.cpu_seconds * 1000.0 / static_cast<double>(ours.pictures);
  const double theirs_ms = theirs.cpu_seconds * 1000.0 / static_cast<double>(theirs.pictures);
  state.counters["cpu_ms_per_frame"] = ours_ms;
  state.counters["ffmpeg_cpu_ms_per_frame"] = theirs_ms;
  state.counters["ratio"] = ours_ms / theirs_ms;
  state.counters["fps"] = static_cast<double>(ours.pictures) / ours.seconds;
  state.counters["ffmpeg_fps"] = static_cast<double>(theirs.pictures) / theirs.seconds;
}

void BM_BusyCast(benchmark::State& state) { BusyCast(state, 0); }
BENCHMARK(BM_BusyCast)
    ->Args({1920, 1080, 20})
    ->Args({2560, 1440, 30})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A panel asking for video by UDP in fragments of a few hundred bytes (the fourth
// argument): 255 of them hold less than a busy key frame of the size.
void BM_BusyCastToSmallUdpFragments(benchmark::State& state) {
  BusyCast(state, static_cast<uint32_t>(state.range(3)));
}
BENCHMARK(BM_BusyCastToSmallUdpFragments)
    ->Args({1920, 1080, 20, 300})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A still page of dense text at 1080p to a panel that asks for video by UDP in fragments
// of a few hundred bytes (the argument): the CPU each sent picture costs.
void BM_StillTextToSmallUdpFragments(benchmark::State& state) {
  Cost ours;
  for (auto _ : state) {
    PrivateX x(1920, 1080);
    if (x.name().empty() || !DrawTextPage(x.name(), 1920, 1080)) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    if (!CastFor(x.name(), 1920, 1080, 20, &ours, static_cast<uint32_t>(state.range(0)))) {
      state.SkipWithError("the cast sent nothing (run inside a network namespace, lo up)");
      return;
    }
  }
  state.counters["cpu_ms_per_frame"] = ours.cpu_seconds * 1000.0 / static_cast<double>(ours.pictures);
  state.counters["pictures_per_s"] = static_cast<double>(ours.pictures) / ours.seconds;
}
BENCHMARK(BM_StillTextToSmallUdpFragments)
    ->Arg(300)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StillDesktop(benchmark::State& state) {
  Cost ours;
  for (auto _ : state) {
    PrivateX x(1920, 1080);
    if (x.name().empty()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    if (!CastFor(x.name(), 1920, 1080, 20, &ours)) {
      state.SkipWithError("the cast sent nothing (run inside a network namespace, lo up)");
      return;
    }
  }
  state.counters["cpu_ms_per_s"] = ours.cpu_seconds * 1000.0 / ours.seconds;
  state.counters["pictures_per_s"] = static_cast<double>(ours.pictures) / ours.seconds;
}
BENCHMARK(BM_StillDesktop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
