#pragma once

#include <string>
#include <vector>

namespace tolvane::test {

// Two network namespaces of the test's own, joined by a veth pair:
//   <a>: `veth0` 10.77.<n>.1/24      <b>: `veth0` 10.77.<n>.2/24
// Both have loopback up and nothing else, so nothing sent inside them can reach a real
// interface. The names carry the process id; both are deleted by the destructor.
class VethNamespaces {
 public:
  VethNamespaces();
  ~VethNamespaces();
  VethNamespaces(const VethNamespaces&) = delete;
  VethNamespaces& operator=(const VethNamespaces&) = delete;

  // False (with `Error()` telling why) when namespaces cannot be made here.
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  const std::string& NameA() const { return a_; }
  const std::string& NameB() const { return b_; }
  const std::string& AddressA() const { return addressA_; }
  const std::string& AddressB() const { return addressB_; }
  // Sets a veth end down or up (a: side a).
  bool SetLink(bool side_a, bool up);
  // One more address (a.b.c.d, in the pair's /24) on a veth end.
  bool AddAddress(bool side_a, const std::string& address);

 private:
  bool Run(const std::vector<std::string>& argv);
  void RemoveStale();

  std::string a_, b_, addressA_, addressB_, error_;
  bool ok_ = false;
  bool createdA_ = false;
  bool createdB_ = false;
};

// Moves the calling thread into a namespace until destroyed. Sockets made and threads
// started meanwhile stay in it.
class ScopedNetns {
 public:
  explicit ScopedNetns(const std::string& name);
  ~ScopedNetns();
  ScopedNetns(const ScopedNetns&) = delete;
  ScopedNetns& operator=(const ScopedNetns&) = delete;
  bool Ok() const { return ok_; }

 private:
  int previous_ = -1;
  bool ok_ = false;
};

}  // namespace tolvane::test
