// The demo that scripts/run falls back to without a display, on the test X server and
// sound server: the driver works the program's windows with real input, the program
// casts to tools/panel-sim, and the panel ends with a picture ffprobe decodes and with
// sound frames.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

  // "received N pictures (D decoded, WxH) and S sound frames (A AAC)"
  unsigned long pictures = 0, decoded = 0, width = 0, height = 0, sounds = 0, aac = 0;
  bool found = false;
  for (size_t at = log.find("received "); at != std::string::npos && !found;
       at = log.find("received ", at + 1)) {
    found = std::sscanf(log.c_str() + at,
                        "received %lu pictures (%lu decoded, %lux%lu) and %lu sound frames (%lu AAC)",
                        &pictures, &decoded, &width, &height, &sounds, &aac) == 6;
  }
  ASSERT_TRUE(found) << log;
  EXPECT_GT(decoded, 0u) << log;
  EXPECT_GT(sounds, 0u) << "sound frames: " << log;
  EXPECT_EQ(sounds, aac) << "every sound frame is AAC: " << log;

  int probe_status = 0;
  const std::string probed =
      Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + out +
              "/panel.png' 2>/dev/null",
          &probe_status);
  EXPECT_EQ(probed, std::to_string(width) + "," + std::to_string(height) + "\n")
      << "the last picture, decoded at the cast's size: " << log;

  Shell("rm -rf '" + out + "'", &status);
}

}  // namespace
}  // namespace tolvane
