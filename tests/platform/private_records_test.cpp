// The per-user records (the instance lock, the cast sink's record, the speaker record and
// what is not asked again) live in one private folder: never in a shared one such as /tmp,
// never in a folder others may write, never through a planted link.
#include "platform/sys/private_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/byom/byom_speaker_setup.h"
#include "platform/audio/private_cast_sink.h"
#include "platform/audio/pulse_server.h"
#include "platform/sys/instance_lock.h"
#include "tests/support/fake_pkexec.h"

namespace tolvane {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class PrivateRecords : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-records-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    victim_ = dir_ + "/victim";
    std::ofstream(victim_) << "keep me\n";
  }
  void TearDown() override { test::RemoveTree(dir_); }

  // Every way the program writes a record, each given the path to write.
  struct Writer {
    const char* label;
    std::function<void(const std::string& path)> write;
  };
  static std::vector<Writer> Writers() {
    return {
        {"instance lock",
         [](const std::string& path) {
           InstanceLock lock;
           lock.Acquire(path);
         }},
        {"cast sink record",
         [](const std::string& path) {
           // No sound server: the record is written first, then forgotten as the sink fails.
           audio::PulseServer server;
           audio::PrivateCastSink sink(server, path);
           sink.Create("speakers", audio::PcmFormat{});
         }},
        {"any record", [](const std::string& path) { WritePrivateRecord(path, "x\n"); }},
    };
  }

  std::string dir_, victim_;
};

// Without $XDG_RUNTIME_DIR every record goes to the user's state folder.
TEST_F(PrivateRecords, PathsFollowTheUsersFoldersAndNeverATemporaryOne) {
  const auto env = [](const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto runtime = env("XDG_RUNTIME_DIR"), state = env("XDG_STATE_HOME"), home = env("HOME");
  const auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1); else unsetenv(name);
  };
  const struct {
    const char* runtime;
    const char* state;
    const char* home;
    const char* folder;  // of the three records; the runtime folder prefixes its names
  } cases[] = {{"/run/user/7", "/s", "/h", "/run/user/7/"},
               {nullptr, "/s", "/h", "/s/tolvane/"},
               {nullptr, nullptr, "/h", "/h/.local/state/tolvane/"},
               {"relative", "also", "/h", "/h/.local/state/tolvane/"},
               {nullptr, nullptr, nullptr, ""}};
  for (const auto& c : cases) {
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_STATE_HOME", c.state);
    set("HOME", c.home);
    const std::string folder = c.folder;
    const bool session = c.runtime != nullptr && c.runtime[0] == '/';
    const auto want = [&](const char* runtimeName, const char* stateName) {
      return folder.empty() ? "" : folder + (session ? runtimeName : stateName);
    };
    EXPECT_EQ(InstanceLock::DefaultPath("tolvane"), want("tolvane.lock", "tolvane.lock"));
    EXPECT_EQ(audio::PrivateCastSink::DefaultRecordFile(), want("tolvane-cast-sink", "cast-sink"));
    EXPECT_EQ(ByomSpeakerSetup::DefaultStateFile(), want("tolvane-speaker", "speaker"));
    EXPECT_EQ(PrivateRecordPath("tolvane-x", "x").rfind("/tmp", 0), std::string::npos);
  }
  set("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
  set("XDG_STATE_HOME", state ? state->c_str() : nullptr);
  set("HOME", home ? home->c_str() : nullptr);
}

// In a folder others may write, as /tmp is, another user could have taken the name first
// or planted a link: nothing is written there.
TEST_F(PrivateRecords, AFolderOthersMayWriteIsRefused) {
  for (const mode_t mode : {0777, 01777, 0770}) {
    for (const Writer& w : Writers()) {
      const std::string open = dir_ + "/open";
      ASSERT_TRUE(test::MakeFolders(open));
      ASSERT_EQ(chmod(open.c_str(), mode), 0);
      const std::string path = open + "/record";
      w.write(path);
      EXPECT_FALSE(Exists(path)) << w.label << " mode " << std::oct << mode;
      EXPECT_FALSE(Exists(path + ".new")) << w.label;
      test::RemoveTree(open);
    }
  }
  const std::string open = dir_ + "/open";
  ASSERT_TRUE(test::MakeFolders(open));
  std::ofstream(open + "/record") << "planted\n";
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  EXPECT_EQ(ReadPrivateRecord(open + "/record"), "") << "a record anyone could have put there";
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(open + "/record"), InstanceLock::Result::kUnavailable);
}

// Links planted at the record's names are never followed: the victim keeps its text.
TEST_F(PrivateRecords, PlantedLinksAreNeverFollowed) {
  for (const Writer& w : Writers()) {
    const std::string path = dir_ + "/record";
    ASSERT_EQ(symlink(victim_.c_str(), path.c_str()), 0);
    ASSERT_EQ(symlink(victim_.c_str(), (path + ".new").c_str()), 0);
    w.write(path);
    EXPECT_EQ(FileText(victim_), "keep me\n") << w.label;
    unlink(path.c_str());
    unlink((path + ".new").c_str());
  }
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(victim_.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadPrivateRecord(link), "") << "read through a link";
  EXPECT_TRUE(WritePrivateRecord(link, "mine\n"));
  EXPECT_EQ(ReadPrivateRecord(link), "mine\n");
  EXPECT_EQ(FileText(victim_), "keep me\n");
}

// Missing folders are made for the user alone; the lock still tells a second start apart.
TEST_F(PrivateRecords, MissingFoldersAreMadePrivateAndTheLockHolds) {
  const std::string path = dir_ + "/state/tolvane/tolvane.lock";
  InstanceLock first;
  EXPECT_EQ(first.Acquire(path), InstanceLock::Result::kFirst);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/state/tolvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  InstanceLock second;
  EXPECT_EQ(second.Acquire(path), InstanceLock::Result::kAlreadyRunning);
}

}  // namespace
}  // namespace tolvane
