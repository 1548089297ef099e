#include "tests/support/veth_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

extern char** environ;

namespace tolvane::test {
namespace {

std::atomic<int> g_sequence{0};

}  // namespace

bool VethNamespaces::Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    error_ = "cannot start " + argv[0];
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string line;
  for (const auto& a : argv) line += a + " ";
  error_ = "failed: " + line;
  return false;
}

void VethNamespaces::RemoveStale() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tolvane-", 0) != 0) continue;
    const std::string pid = name.substr(8, name.find('-', 8) - 8);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
        std::filesystem::exists("/proc/" + pid, ec)) {
      continue;
    }
    Run({"ip", "netns", "del", name});
  }
}

VethNamespaces::VethNamespaces() {
  const int n = g_sequence++;
  const std::string base = "tolvane-" + std::to_string(getpid()) + "-" + std::to_string(n);
  a_ = base + "-a";
  b_ = base + "-b";
  const std::string net = "10.77." + std::to_string(n % 250) + ".";
  addressA_ = net + "1";
  addressB_ = net + "2";
  if (geteuid() != 0) {
    error_ = "network namespaces need root";
    return;
  }
  RemoveStale();
  createdA_ = Run({"ip", "netns", "add", a_});
  createdB_ = createdA_ && Run({"ip", "netns", "add", b_});
  ok_ = createdB_ &&
        Run({"ip", "link", "add", "veth0", "netns", a_, "type", "veth", "peer", "name", "veth0",
             "netns", b_}) &&
        Run({"ip", "-n", a_, "addr", "add", addressA_ + "/24", "dev", "veth0"}) &&
        Run({"ip", "-n", b_, "addr", "add", addressB_ + "/24", "dev", "veth0"}) &&
        Run({"ip", "-n", a_, "link", "set", "lo", "up"}) &&
        Run({"ip", "-n", b_, "link", "set", "lo", "up"}) && SetLink(true, true) &&
        SetLink(false, true);
}

VethNamespaces::~VethNamespaces() {
  // Deleting either namespace also removes the veth pair.
  if (createdA_) Run({"ip", "netns", "del", a_});
  if (createdB_) Run({"ip", "netns", "del", b_});
}

bool VethNamespaces::SetLink(bool side_a, bool up) {
  return Run({"ip", "-n", side_a ? a_ : b_, "link", "set", "veth0", up ? "up" : "down"});
}

bool VethNamespaces::AddAddress(bool side_a, const std::string& address) {
  return Run({"ip", "-n", side_a ? a_ : b_, "addr", "add", address + "/24", "dev", "veth0"});
}

ScopedNetns::ScopedNetns(const std::string& name) {
  previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = previous_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

ScopedNetns::~ScopedNetns() {
  if (previous_ < 0) return;
  if (ok_) (void)setns(previous_, CLONE_NEWNET);
  close(previous_);
}

}  // namespace tolvane::test
