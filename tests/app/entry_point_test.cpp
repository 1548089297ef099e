#include "app/entry_point.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/process_globals.h"
#include "tests/peers/fake_dongle.h"

namespace tolvane {
namespace {

// A lock file in a private folder of its own, where the program keeps its lock.
std::string TempLockPath() {
  char tmpl[] = "/tmp/tolvane-entry-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "";
  const std::string path = std::string(tmpl) + "/tolvane.lock";
  close(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  return path;
}

void RemoveLock(const std::string& path) {
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

TEST(EntryPoint, FirstStartChoosesModeRunsUiAndStops) {
  ProcessGlobals globals;
  EntryHooks hooks;
  hooks.lock_path = TempLockPath();
  hooks.executable_path = "/usr/bin/tolvane";
  hooks.dongle_present = [] { return true; };
  bool ran = false, dongle_mode = false;
  hooks.run_main_thread = [&](bool dongle) {
    ran = true;
    dongle_mode = dongle;
    EXPECT_EQ(globals.castSession->transportMode, TRANSPORT_DONGLE);
    EXPECT_EQ(globals.tileLayout, 1);
    EXPECT_EQ(globals.paths.resourceRoot, "resources_vantor/");
    EXPECT_EQ(globals.paths.fontFile, "fonts/SourceHanSansCN-Regular.ttf");
    return 0;
  };
  EXPECT_EQ(RunEntryPoint("", globals, hooks), 0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(dongle_mode);
  EXPECT_EQ(globals.engine, nullptr) << "the engine ends before the instance lock goes";
  RemoveLock(hooks.lock_path);
}

// The probe follows the live session's dongle link: a dongle below it is found, and
// found no more once unplugged.
TEST(EntryPoint, DefaultDongleProbeAsksTheDongleLink) {
  EXPECT_FALSE(DefaultEntryHooks().dongle_present());  // no session yet
  auto dongle = std::make_shared<test::FakeDongle>();
  CastSession session(dongle);
  EXPECT_TRUE(DefaultEntryHooks().dongle_present());
  dongle->Unplug();
  EXPECT_FALSE(DefaultEntryHooks().dongle_present());
}

// The lock is held by something that shows no window (here the test itself): nothing
// could be brought back, and the start says so rather than pretending it did.
TEST(EntryPoint, SecondStartWithNoWindowToRaiseSaysSoAndFails) {
  const std::string path = TempLockPath();
  const int holder = open(path.c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);  // the first instance
  ProcessGlobals globals;
  // A title no window has: the X server is shared with tests whose windows carry the
  // program's own title, and those must neither answer this start nor be raised by it.
  globals.mainWindowTitle = "tolvane-entry-test-" + std::to_string(getpid());
  EntryHooks hooks;
  hooks.lock_path = path;
  bool ran = false, probed = false;
  hooks.dongle_present = [&] { return probed = true; };
  hooks.run_main_thread = [&](bool) {
    ran = true;
    return 0;
  };
  hooks.raise_wait = std::chrono::milliseconds(300);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunEntryPoint("--soft", globals, hooks), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("shows no window"), std::string::npos);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(probed);
  EXPECT_EQ(globals.engine, nullptr) << "a second start builds nothing of the engine";
  EXPECT_EQ(CastSession::Get(), nullptr);
  close(holder);
  RemoveLock(path);
}

}  // namespace
}  // namespace tolvane
