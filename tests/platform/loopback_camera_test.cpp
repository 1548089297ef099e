#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/sys/loopback_camera.h"
#include "tests/peers/fake_virtual_camera.h"

extern char** environ;

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A video4linux class folder and a /dev stand-in in a temporary folder; the "node" is a
// regular file.
class LoopbackCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-camera.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "class");
    fs::create_directories(root_ / "dev");
    places_.classDir = root_ / "class";
    places_.devDir = root_ / "dev";
    node_ = std::make_shared<test::FakeNodeControl::State>();
  }
  void TearDown() override {
    StopHolder();
    fs::remove_all(root_);
  }

  void AddNode(const std::string& node, const std::string& nameFileText) {
    fs::create_directories(root_ / "class" / node);
    std::ofstream(root_ / "class" / node / "name") << nameFileText;
    std::ofstream(root_ / "dev" / node).flush();
  }

  LoopbackCamera MakeCamera() {
    return LoopbackCamera(kByomCameraCardName, places_,
                          std::make_unique<test::FakeNodeControl>(node_));
  }

  // Another process that holds `path` open on its standard input.
  void StartHolder(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
    char sleepArg[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleepArg, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&holder_, "sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  void StopHolder() {
    if (holder_ <= 0) return;
    kill(holder_, SIGKILL);
    waitpid(holder_, nullptr, 0);
    holder_ = 0;
  }

  static bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path root_;
  LoopbackCamera::Places places_;
  std::shared_ptr<test::FakeNodeControl::State> node_;
  pid_t holder_ = 0;
};

TEST_F(LoopbackCameraTest, FindsTheNodeByItsCardName) {
  struct Case {
    const char* nameFile;
    bool found;
  } cases[] = {
      {"BYOM-Camera\n", true},
      {"BYOM-Camera", true},
      {"BYOM-Camera2\n", false},
      {"Integrated Webcam\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "class");
    fs::create_directories(root_ / "class");
    AddNode("video0", "Integrated Webcam\n");
    AddNode("video7", c.nameFile);
    EXPECT_EQ(FindVideoNodeByName(places_.classDir, kByomCameraCardName),
              c.found ? "video7" : "")
        << "name file \"" << c.nameFile << "\"";
  }
  EXPECT_EQ(FindVideoNodeByName((root_ / "missing").string(), kByomCameraCardName), "");
}

TEST_F(LoopbackCameraTest, OpenSetsTheFormatOnceAndKeepsOneSetBefore) {
  AddNode("video3", "BYOM-Camera\n");
  auto camera = MakeCamera();
  ASSERT_TRUE(camera.Open());
  EXPECT_EQ(camera.NodePath(), (root_ / "dev" / "video3").string());
  CameraFormat format;
  ASSERT_TRUE(camera.ReadFormat(&format));
  EXPECT_EQ(format.width, LoopbackCamera::kDefaultWidth);
  EXPECT_EQ(format.height, LoopbackCamera::kDefaultHeight);
  EXPECT_EQ(node_->setCalls, 1);
  // The format another writer fixed later is what CurrentFormat reports.
  node_->width = 640;
  node_->height = 480;
  ASSERT_TRUE(camera.CurrentFormat(&format));
  EXPECT_EQ(format, (CameraFormat{640, 480, 0, 0}));
  camera.Close();
  EXPECT_FALSE(camera.IsOpen());
  EXPECT_FALSE(camera.ReadFormat(&format));

  // A node whose format is already set is taken as it is.
  ASSERT_TRUE(camera.Open());
  ASSERT_TRUE(camera.ReadFormat(&format));
  EXPECT_EQ(format, (CameraFormat{640, 480, 0, 0}));
  EXPECT_EQ(node_->setCalls, 1);
}

TEST_F(LoopbackCameraTest, OpenFailsWithoutANodeOrAFormat) {
  auto camera = MakeCamera();
  EXPECT_FALSE(camera.Open());  // no node carries the name
  AddNode("video1", "BYOM-Camera\n");
  node_->refuseSet = true;
  EXPECT_FALSE(camera.Open());
  EXPECT_FALSE(camera.IsOpen());
  EXPECT_FALSE(camera.WriteFrame(std::vector<uint8_t>(32).data(), 32));
  EXPECT_FALSE(camera.IsInUse());
}

TEST_F(LoopbackCameraTest, WritesOnlyThePictureOfAFrameRecord) {
  AddNode("video2", "BYOM-Camera\n");
  auto camera = MakeCamera();
  ASSERT_TRUE(camera.Open());
  // Header {w 4, h 2, reserved 0, n 12} and a 12-byte picture.
  std::vector<uint8_t> record = {4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0};
  for (uint8_t i = 0; i < 12; ++i) record.push_back(static_cast<uint8_t>(100 + i));
  EXPECT_TRUE(camera.WriteFrame(record.data(), record.size()));
  // Records that claim more picture than they carry, or have no whole header, are refused.
  auto overlong = record;
  overlong[12] = 13;
  EXPECT_FALSE(camera.WriteFrame(overlong.data(), overlong.size()));
  EXPECT_FALSE(camera.WriteFrame(record.data(), 15));
  camera.Close();

  std::ifstream in(root_ / "dev" / "video2", std::ios::binary);
  std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  EXPECT_EQ(written, std::vector<uint8_t>(record.begin() + 16, record.end()));
}

TEST_F(LoopbackCameraTest, InUseWhileAnotherProcessHoldsTheNode) {
  AddNode("video4", "BYOM-Camera\n");
  auto camera = MakeCamera();
  ASSERT_TRUE(camera.Open());
  // This process's own descriptor does not count.
  EXPECT_FALSE(camera.IsInUse());
  StartHolder(camera.NodePath());
  EXPECT_TRUE(Eventually([&] { return camera.IsInUse(); }));
  StopHolder();
  EXPECT_TRUE(Eventually([&] { return !camera.IsInUse(); }));
  // A holder of some other file is no user.
  StartHolder((root_ / "class" / "video4" / "name").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(camera.IsInUse());
}

}  // namespace
}  // namespace tolvane
