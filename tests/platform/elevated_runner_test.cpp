// The real runner with a stand-in for pkexec: argv handling, outcomes, and which programs
// it agrees to elevate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sys/elevated_runner.h"
#include "tests/support/fake_pkexec.h"

namespace tolvane {
namespace {

using test::FakePkexec;

// Each test gets a fresh temporary folder, a tool inside a folder whose name is full of shell
// syntax, and a pkexec that records the argv it was called with.
class ElevatedRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    // The runner's ownership checks need root-owned paths, so the tests run only as root on a
    // root-owned file system.
    if (stat("/", &st) != 0 || st.st_uid != 0 || geteuid() != 0) {
      GTEST_SKIP() << "needs a root-owned file system and root, as the test runner gives";
    }
    ASSERT_TRUE(pkexec_.ok());
    char tmpl[] = "/tmp/tolvane-elev-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // mkdtemp creates the folder with mode 0700. 0755 makes it writable by nobody but its owner,
    // which the folder test below shows the runner requires.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    // A folder name a shell would have acted on.
    folder_ = root_ + "/my \"prog\" $(touch PWNED) 'x' `id`;";
    ASSERT_TRUE(test::MakeFolders(folder_));
    tool_ = folder_ + "/tool";
    ASSERT_TRUE(test::WriteExecutable(tool_, "#!/bin/sh\nexit 0\n"));
  }
  void TearDown() override { test::RemoveTree(root_); }

  FakePkexec pkexec_;
  std::string root_, folder_, tool_;
};

// The argv holds an empty string, shell syntax and non-ASCII bytes. pkexec must receive all of
// them exactly, with the tool first. No PWNED file, in the temporary root or the working folder,
// shows that no shell ever read the folder name.
TEST_F(ElevatedRunnerTest, EveryArgumentReachesTheToolUnchanged) {
  ElevatedRunner runner(pkexec_.path());
  const std::vector<std::string> argv{tool_, "install", folder_ + "/a b.inf", "Root\\IddMonitor",
                                      "", "; rm -rf /", "\xe6\x8a\x95\xe5\xb1\x8f"};
  const ElevatedResult r = runner.Run(argv);
  EXPECT_EQ(r.outcome, ElevatedOutcome::kSucceeded);
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_EQ(pkexec_.Calls().size(), 1u);
  EXPECT_EQ(pkexec_.Calls()[0], argv);
  EXPECT_NE(access((root_ + "/PWNED").c_str(), F_OK), 0);
  EXPECT_NE(access("PWNED", F_OK), 0);
}

TEST_F(ElevatedRunnerTest, ExitCodesBecomeOutcomes) {
  struct Case {
    int code;
    ElevatedOutcome outcome;
  };
  // Only 0 succeeds; 126 and 127 mean refused, and any other code means failed. exit_status keeps
  // the raw code in every case.
  const Case cases[] = {{0, ElevatedOutcome::kSucceeded},
                        {126, ElevatedOutcome::kRefused},  // dialog dismissed
                        {127, ElevatedOutcome::kRefused},  // not authorized
                        {1, ElevatedOutcome::kFailed},
                        {3, ElevatedOutcome::kFailed}};
  ElevatedRunner runner(pkexec_.path());
  for (const Case& c : cases) {
    pkexec_.QueueExitCode(c.code);
    const ElevatedResult r = runner.Run({tool_, "remove", "x"});
    EXPECT_EQ(r.outcome, c.outcome) << "exit code " << c.code;
    EXPECT_EQ(r.exit_status, c.code);
    EXPECT_EQ(r.ok(), c.code == 0);
  }
}

TEST_F(ElevatedRunnerTest, ProgramsOthersCouldReplaceAreNotElevated) {
  const std::string open_dir = root_ + "/open";
  ASSERT_TRUE(test::MakeFolders(open_dir));
  ASSERT_TRUE(test::WriteExecutable(open_dir + "/tool", "#!/bin/sh\n"));
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);  // anyone may swap its entries
  const std::string writable = root_ + "/writable-tool";
  ASSERT_TRUE(test::WriteExecutable(writable, "#!/bin/sh\n"));
  ASSERT_EQ(chmod(writable.c_str(), 0757), 0);
  const std::string group_dir = root_ + "/group";
  ASSERT_TRUE(test::MakeFolders(group_dir));
  ASSERT_TRUE(test::WriteExecutable(group_dir + "/tool", "#!/bin/sh\n"));
  ASSERT_EQ(chmod(group_dir.c_str(), 0775), 0);
  const std::string plain = root_ + "/not-executable";
  ASSERT_TRUE(test::WriteExecutable(plain, "data"));
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);

  // Rejected cases: a relative path, a missing file, a tool in a world-writable folder, a file
  // others may write (0757), a tool in a group-writable folder, a file without execute bits, and a
  // folder. pkexec must never be called for any of them.
  const std::vector<std::string> unsafe{
      "relative/tool", root_ + "/missing", open_dir + "/tool", writable, group_dir + "/tool",
      plain, folder_};
  ElevatedRunner runner(pkexec_.path());
  for (const auto& program : unsafe) {
    const ElevatedResult r = runner.Run({program, "remove", "x"});
    EXPECT_EQ(r.outcome, ElevatedOutcome::kNotStarted) << program;
  }
  EXPECT_TRUE(pkexec_.Calls().empty());
  // An empty argv has no program to check and also starts nothing.
  EXPECT_EQ(runner.Run({}).outcome, ElevatedOutcome::kNotStarted);
}

TEST_F(ElevatedRunnerTest, ALinkIsElevatedAsTheFileItNamesAndOnlyThat) {
  const std::string link_dir = root_ + "/links";
  ASSERT_TRUE(test::MakeFolders(link_dir));
  ASSERT_EQ(symlink(tool_.c_str(), (link_dir + "/tool").c_str()), 0);
  ElevatedRunner runner(pkexec_.path());
  // The argv names the link, but the recorded call must hold the resolved path of tool_.
  ASSERT_EQ(runner.Run({link_dir + "/tool", "remove", "x"}).outcome, ElevatedOutcome::kSucceeded);
  ASSERT_EQ(pkexec_.Calls().size(), 1u);
  EXPECT_EQ(pkexec_.Calls()[0][0], tool_) << "pkexec must get the resolved file, not the link";
}

TEST_F(ElevatedRunnerTest, MissingElevationToolStartsNothing) {
  ElevatedRunner runner(root_ + "/no-pkexec");
  const ElevatedResult r = runner.Run({tool_, "remove", "x"});
  EXPECT_EQ(r.outcome, ElevatedOutcome::kNotStarted);
  EXPECT_FALSE(r.ok());
}

// A password prompt that stays up (an elevation tool that waits) ends when another thread
// cancels, and nothing is started after that.
TEST_F(ElevatedRunnerTest, CancelEndsAWaitingPromptAndRefusesWhatFollows) {
  const std::string asking = root_ + "/asking-pkexec";
  const std::string shown = root_ + "/prompt-shown";
  // This pkexec marks that it started, then waits for ten minutes, like a prompt nobody answers.
  ASSERT_TRUE(test::WriteExecutable(asking, "#!/bin/sh\ntouch '" + shown + "'\nexec sleep 600\n"));
  ElevatedRunner runner(asking);
  ElevatedResult waited;
  std::thread asker([&] { waited = runner.Run({tool_}); });
  // Polls for the marker every 10 ms, up to 10 s in all.
  for (int i = 0; i < 1000 && access(shown.c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(shown.c_str(), F_OK), 0) << "the prompt came up";
  runner.Cancel();
  asker.join();
  EXPECT_EQ(waited.outcome, ElevatedOutcome::kRefused);
  unlink(shown.c_str());
  // After Cancel, the runner starts nothing, and the deleted marker staying absent shows the
  // program was not run again.
  EXPECT_EQ(runner.Run({tool_}).outcome, ElevatedOutcome::kNotStarted);
  EXPECT_NE(access(shown.c_str(), F_OK), 0) << "no second prompt";
}

}  // namespace
}  // namespace tolvane
