#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hostile panel: malformed records a broken or malicious panel may put on the
// stream, each as whole wire bytes for PanelPeer::SendRaw. They cover bad magic,
// lengths beyond the data, fragment index >= count, zero and huge sizes, and records
// of every type the PC reads, cut short of their fixed fields.
namespace tolvane::test {

struct HostileRecord {
  std::string name;
  std::vector<uint8_t> bytes;
  // The PC must drop the link on it (a packet no receive buffer could hold).
  bool must_close = false;
  // It may leave the stream misframed (what follows is read as its rest, or thrown
  // away), which the PC may survive or end cleanly; a test starts a fresh link after it.
  bool breaks_framing = false;
};

std::vector<HostileRecord> HostileRecords();

// Streams kept as files (fuzz/corpus/packet_stream and fuzz/regressions/packet_stream:
// four bytes of fuzzer set-up, then the stream), as hostile records; streams with a
// UDP set-up are left out, since it sends the pictures where no peer listens.
std::vector<HostileRecord> HostileRecordsFromFiles(const std::string& folder);

}  // namespace tolvane::test
