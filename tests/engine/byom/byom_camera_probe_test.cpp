// The set-up's camera probe, on a video4linux class folder and a /dev stand-in made in a
// temporary folder (the node is a regular file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/byom/byom_speaker_setup.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(ByomCameraProbe, TheNodeIsOpenedInTheDeviceFolderWhateverTheWorkingFolder) {
  char pattern[] = "/tmp/tolvane-camera-probe.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "class" / "video7");
  fs::create_directories(root / "dev");
  fs::create_directories(root / "cwd");
  LoopbackCamera::Places places;
  places.classDir = root / "class";
  places.devDir = root / "dev";
  const fs::path cwd = fs::current_path();
  fs::current_path(root / "cwd");

  struct Case {
    const char* what;
    bool listed;     // the class folder names the card
    bool nodeInDev;  // its node exists in the device folder
    bool nodeInCwd;  // a file of the bare node name in the working folder
    ByomDeviceProbe expected;
  } cases[] = {
      {"present", true, true, false, ByomDeviceProbe::kPresent},
      {"node missing from /dev", true, false, true, ByomDeviceProbe::kMissing},
      {"card not listed", false, true, true, ByomDeviceProbe::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root / "class" / "video7" / "name");
    fs::remove(root / "dev" / "video7");
    fs::remove(root / "cwd" / "video7");
    std::ofstream(root / "class" / "video7" / "name") << (c.listed ? "BYOM-Camera\n" : "Other\n");
    if (c.nodeInDev) std::ofstream(root / "dev" / "video7").flush();
    if (c.nodeInCwd) std::ofstream(root / "cwd" / "video7").flush();
    EXPECT_EQ(ByomSpeakerSetup::ProbeCameraDeviceIn(places), c.expected);
  }
  fs::current_path(cwd);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvane
