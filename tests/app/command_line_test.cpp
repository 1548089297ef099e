// The command line, as the program answers it: the real binary for the words that end
// the start before any window, the parser for the switches that start the program.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_version.h"

extern char** environ;

namespace tolvane {
namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program with `args` and no X display: anything that got as far as a window
// would fail differently from what the cases expect.
ProgramRun RunProgram(const std::vector<std::string>& args) {
  char dir_tmpl[] = "/tmp/tolvane-cmdline-XXXXXX";
  const std::string dir = mkdtemp(dir_tmpl);
  const std::string out_path = dir + "/out", err_path = dir + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_text = {"XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {"tolvane"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, TOLVANE_BINARY, &files, nullptr, argv.data(), env.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  rmdir(dir.c_str());
  return run;
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

TEST(CommandLine, TheProgramAnswersHelpVersionAndUnknownWords) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a text stdout must contain; null: stdout empty
    const char* err;  // the same for stderr
  };
  const std::string version = std::string("Tolvane ") + TOLVANE_VERSION_TEXT + "\n";
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tolvane [--soft | --service]", nullptr},
      {{"-h"}, 0, "--version", nullptr},
      {{"--soft", "--help"}, 0, "Usage: tolvane", nullptr},
      {{"--bogus", "--help"}, 0, "Usage: tolvane", nullptr},  // help answers before errors
      {{"--version"}, 0, version.c_str(), nullptr},
      {{"--bogus"}, 2, nullptr, "tolvane: unknown option '--bogus' (tolvane --help lists the options)\n"},
      {{"--soft", "-x"}, 2, nullptr, "unknown option '-x'"},
      {{"--soft", "file.txt"}, 2, nullptr, "unexpected argument 'file.txt'"},
      {{"-service"}, 2, nullptr, "unknown option '-service'"},
      {{"--Soft"}, 2, nullptr, "unknown option '--Soft'"},
      {{""}, 2, nullptr, "unexpected argument ''"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += "'" + a + "' ";
    const ProgramRun run = RunProgram(c.args);
    EXPECT_EQ(run.status, c.status) << name << run.err;
    if (c.out != nullptr) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << name << run.out;
    } else {
      EXPECT_EQ(run.out, "") << name;
    }
    if (c.err != nullptr) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << name << run.err;
      EXPECT_EQ(Lines(run.err), 1u) << name << "one line on stderr: " << run.err;
    } else {
      EXPECT_EQ(run.err, "") << name;
    }
  }
}

TEST(CommandLine, TheSwitchesStartTheProgram) {
  struct Case {
    std::vector<const char*> args;
    const char* line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"--soft"}, "--soft"},
      {{"--service"}, "--service"},
      {{"--service", "--soft"}, "--service --soft"},
      {{"--software"}, "--software"},  // a word that contains a switch counts as it
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tolvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandLineRequest r = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(r.action, CommandLineRequest::Action::kRun) << c.line << r.error;
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.error, "");
  }
}

}  // namespace
}  // namespace tolvane
