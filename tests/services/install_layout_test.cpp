// `cmake --install` into a private DESTDIR: every file where the system looks for it,
// owned by root and writable by no one else, the helper's path the same in the program,
// the polkit action and the install tree, the .desktop entry valid, and the installed
// helper refusing anything but its verbs. And the Debian package made from the same tree
// passes lintian.
#include <gtest/gtest.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/sys/elevated_runner.h"
#include "services/driver_installer.h"
#include "tests/support/fake_pkexec.h"
#include "tests/support/run_command.h"

namespace tolvane {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string>* collected = nullptr;
std::string collected_root;

std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  collected = &files;
  collected_root = root;
  nftw(
      root.c_str(),
      [](const char* p, const struct stat* st, int type, FTW*) {
        if (type == FTW_F || type == FTW_SL) {
          collected->insert(std::string(p).substr(collected_root.size()));
        }
        (void)st;
        return 0;
      },
      16, FTW_PHYS);
  collected = nullptr;
  return files;
}

// Width and height from a PNG's header chunk.
bool PngSize(const std::string& bytes, uint32_t* w, uint32_t* h) {
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return false;
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
  };
  *w = be32(16);
  *h = be32(20);
  return true;
}

class InstallTree : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane-destdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dest_ = tmpl;
    std::string output;
    ASSERT_EQ(test::RunCommand({TOLVANE_CMAKE_COMMAND, "--install", TOLVANE_BUILD_DIR},
                               {"DESTDIR=" + dest_}, &output),
              0)
        << output;
  }
  void TearDown() override { test::RemoveTree(dest_); }

  std::string dest_;
};

TEST_F(InstallTree, EveryFileInItsPlaceOwnedByRoot) {
  const std::string prefix = TOLVANE_INSTALL_PREFIX;
  const std::string helper = prefix + "/libexec/tolvane/tolvane-device-helper";
  const std::string policy = "/usr/share/polkit-1/actions/org.tolvane.device-helper.policy";
  const std::string rules = std::string(TOLVANE_UDEV_RULES_DIR) + "/70-tolvane.rules";
  const std::string modules = "/usr/lib/modules-load.d/tolvane.conf";
  const std::string desktop = prefix + "/share/applications/tolvane.desktop";
  const std::string icon32 = prefix + "/share/icons/hicolor/32x32/apps/tolvane.png";
  const std::string icon64 = prefix + "/share/icons/hicolor/64x64/apps/tolvane.png";
  const std::string metainfo = prefix + "/share/metainfo/org.tolvane.Tolvane.metainfo.xml";
  const std::string doc = prefix + "/share/doc/tolvane/";
  const std::string manual = prefix + "/share/man/man1/tolvane.1.gz";
  EXPECT_EQ(FilesUnder(dest_),
            (std::set<std::string>{prefix + "/bin/tolvane", helper, policy, rules, modules,
                                   desktop, icon32, icon64, metainfo, doc + "copyright",
                                   doc + "changelog.gz", manual}));

  for (const std::string& f : FilesUnder(dest_)) {
    struct stat st {};
    ASSERT_EQ(lstat((dest_ + f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
    EXPECT_EQ(st.st_mode & 022, 0u) << f << " is writable by others";
    const bool program = f == prefix + "/bin/tolvane" || f == helper;
    EXPECT_EQ(st.st_mode & 0777, program ? 0755u : 0644u) << f;
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 0u) << f;
    }
  }
  if (geteuid() == 0) {
    std::string resolved;
    EXPECT_TRUE(IsRootOwnedProgram(dest_ + helper, &resolved)) << "the runner would elevate it";
  }

  // The program, the polkit action and the install tree agree on the helper's path.
  EXPECT_EQ(DeviceHelperPath(), helper);
  const std::string action = ReadAll(dest_ + policy);
  EXPECT_NE(action.find("<action id=\"org.tolvane.device-helper\">"), std::string::npos);
  EXPECT_NE(action.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + helper +
                        "</annotate>"),
            std::string::npos)
      << action;
  EXPECT_NE(action.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
  EXPECT_NE(action.find("<message>Tolvane needs an administrator's password"), std::string::npos);

  const std::string udev = ReadAll(dest_ + rules);
  EXPECT_NE(udev.find("KERNEL==\"uinput\", SUBSYSTEM==\"misc\", OPTIONS+=\"static_node=uinput\", "
                      "TAG+=\"uaccess\"\n"),
            std::string::npos);
  EXPECT_NE(udev.find("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"022b\", "
                      "ATTRS{idProduct}==\"3001\", TAG+=\"uaccess\"\n"),
            std::string::npos);
  EXPECT_NE(ReadAll(dest_ + modules).find("\nuinput\n"), std::string::npos);

  for (const auto& [path, size] : {std::pair{icon32, 32u}, std::pair{icon64, 64u}}) {
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(PngSize(ReadAll(dest_ + path), &w, &h)) << path;
    EXPECT_EQ(w, size) << path;
    EXPECT_EQ(h, size) << path;
  }
}

TEST_F(InstallTree, TheDesktopEntryIsValid) {
  const std::string desktop = dest_ + TOLVANE_INSTALL_PREFIX + "/share/applications/tolvane.desktop";
  std::string output;
  EXPECT_EQ(test::RunCommand({"/usr/bin/desktop-file-validate", desktop}, {}, &output), 0) << output;
  EXPECT_EQ(output, "") << "no warnings either";
  const std::string entry = ReadAll(desktop);
  EXPECT_NE(entry.find("\nExec=tolvane\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=tolvane\n"), std::string::npos);
}

// The package as the README builds it (cpack from the same tree into a folder of its own,
// under /usr as the README's build installs it): lintian, which also checks the maintainer
// scripts, finds nothing to complain about.
TEST(DebianPackage, LintianFindsNoErrorsOrWarnings) {
  char tmpl[] = "/tmp/tolvane-package-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  struct Folder {
    std::string path;
    ~Folder() { test::RemoveTree(path); }
  } out{tmpl};
  std::string output;
  ASSERT_EQ(test::RunCommand({TOLVANE_CPACK_COMMAND, "-G", "DEB", "--config",
                              std::string(TOLVANE_BUILD_DIR) + "/CPackConfig.cmake", "-D",
                              "CPACK_PACKAGING_INSTALL_PREFIX=/usr", "-B", out.path},
                             {}, &output),
            0)
      << output;
  std::string deb;
  for (const std::string& f : FilesUnder(out.path)) {
    if (f.rfind('/') == 0 && f.ends_with(".deb")) deb = out.path + f;
  }
  ASSERT_NE(deb.find(std::string("/tolvane_") + TOLVANE_VERSION + "_"), std::string::npos)
      << "no package made: " << output;
  EXPECT_EQ(test::RunCommand({"/usr/bin/lintian", "--fail-on", "error,warning", deb}, {}, &output),
            0)
      << output;
}

TEST_F(InstallTree, TheInstalledHelperTakesOnlyItsVerbs) {
  const std::string helper = dest_ + TOLVANE_INSTALL_PREFIX + "/libexec/tolvane/tolvane-device-helper";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"install"}, {"install", "audio"}, {"remove", "camera", "all"},
        {"install", "monitor", "initial_device_count=8"}}) {
    std::vector<std::string> argv{helper};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    EXPECT_EQ(test::RunCommand(argv, {}, &output), static_cast<int>(HelperExit::kUsage))
        << testing::PrintToString(args) << output;
  }
}

}  // namespace
}  // namespace tolvane
