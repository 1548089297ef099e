#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid_transport.h"

namespace tolvane::test {

// A command the PC wrote, joined from its reports by the fake's own parser.
struct WrittenCommand {
  uint8_t command = 0;
  uint16_t sequence = 0;
  uint16_t count = 0;
  std::vector<uint8_t> payload;
};

// A USB casting dongle below the HID layer. It enumerates as one 022B:3001 device at
// "fake://dongle" with 4096-byte reports, records every report the PC writes and joins
// them into commands, plays back scripted input (one report per read as hidraw gives
// them, of any length, and time-outs), fails writes on request, can be unplugged and plugged back, and can act
// as the dongle: answer echoes, send status records, relay panel messages.
class FakeDongle : public HidTransport {
 public:
  static constexpr const char* kPath = "fake://dongle";
  static constexpr int kReportLength = 4096;

  FakeDongle();
  ~FakeDongle() override;

  // HidTransport
  bool Init() override { return true; }
  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<HidDevice> OpenPath(const std::string& path) override;
  bool PathHolds(const std::string& path, uint16_t vendor_id, uint16_t product_id) override;

  // --- script ---
  void Unplug();  // enumeration empty, reads fail
  void Plug();
  // The kernel gives the dongle's node to another device (the dongle was pulled and this
  // one plugged in); vendor 0x022B, product 0x3001 puts the dongle back.
  void GiveNodeTo(uint16_t vendor_id, uint16_t product_id);
  void SetOutputReportLength(int length);
  // One input report, handed over whole by one read (cut to the reader's buffer).
  void QueueRead(std::vector<uint8_t> bytes);
  void QueueTimeout();
  // A command as the dongle sends it: split into whole 4096-byte reports.
  void QueueCommand(uint8_t command, const std::vector<uint8_t>& payload, uint16_t sequence);
  static std::vector<std::vector<uint8_t>> SplitIntoReports(uint8_t command,
                                                           const std::vector<uint8_t>& payload,
                                                           uint16_t sequence);
  void SendStatus(const std::vector<uint8_t>& record);
  void RelayPanelMessage(uint32_t type, const std::vector<uint8_t>& payload);
  // The next writes go like this, one entry each (kNone succeeds); then all succeed.
  void FailWrites(std::vector<HidWriteError> errors);
  // Answer each echo request the PC writes with an echo answer.
  void AnswerEchoes(bool on);

  // --- observations ---
  std::vector<std::vector<uint8_t>> Reports() const;
  std::vector<WrittenCommand> Commands() const;
  std::vector<WrittenCommand> CommandsOf(uint8_t command) const;
  bool WaitForCommand(uint8_t command, std::chrono::milliseconds timeout,
                      WrittenCommand* out = nullptr, size_t nth = 0);
  void ClearRecords();      // forget written reports and commands
  int OpenDevices() const;  // devices currently open
  int TotalOpens() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tolvane::test
