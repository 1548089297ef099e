// The demo that scripts/run falls back to without a display, on the test X server and
// sound server: the driver works the program's windows with real input, the program
// casts to tools/panel-sim, and the panel ends with a picture ffprobe decodes and with
// sound frames.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace tolvane {
namespace {

std::string BuildDir() {
  const std::string binary = TOLVANE_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

// Runs a shell command; its standard output and its wait status.
std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char chunk[512];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  *status = pclose(p);
  return out;
}

TEST(DemoCastTest, TheDrivenCastGivesThePanelAPictureAndSound) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("PULSE_SERVER") == nullptr) {
    GTEST_SKIP() << "needs the test X server and sound server";
  }
  const std::string build = BuildDir();
  for (const char* tool : {"/tools/panel-sim", "/tools/skin-places"}) {
    if (access((build + tool).c_str(), X_OK) != 0) GTEST_SKIP() << tool << " not built";
  }
  char folder[] = "/tmp/tolvane-demo-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string out = folder;

  int status = 0;
  const std::string log = Shell(std::string(TOLVANE_SOURCE_DIR) + "/scripts/lib/demo-cast '" +
                                  build + "' '" + out + "' 2 2>&1",
                              &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

  std::smatch m;
  const std::regex totals(
      "received ([0-9]+) pictures \\(([0-9]+) decoded, ([0-9]+)x([0-9]+)\\) and ([0-9]+) "
      "sound frames \\(([0-9]+) AAC\\)");
  ASSERT_TRUE(std::regex_search(log, m, totals)) << log;
  EXPECT_GT(std::stoul(m[2]), 0u) << log;
  EXPECT_GT(std::stoul(m[5]), 0u) << "sound frames: " << log;
  EXPECT_EQ(m[5], m[6]) << "every sound frame is AAC: " << log;

  int probe_status = 0;
  const std::string probed =
      Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + out +
              "/panel.png' 2>/dev/null",
          &probe_status);
  EXPECT_EQ(probed, m[3].str() + "," + m[4].str() + "\n")
      << "the last picture, decoded at the cast's size: " << log;

  Shell("rm -rf '" + out + "'", &status);
}

}  // namespace
}  // namespace tolvane
