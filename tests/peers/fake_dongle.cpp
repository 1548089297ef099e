/*
 * Simulates the HID dongle behind the HidDevice interface. FakeDongle and each FakeDevice it opens
 * share one mutex-guarded State, so test calls such as queueing reads, unplugging or failing
 * writes reach open devices at once. Written reports are recorded and joined into WrittenCommand
 * records. With echo answering on, a completed echo command queues its answer as reads. Reads come
 * from a queue, with optional timeouts, framed by SplitIntoReports in the same format the parser
 * reads. One condition variable wakes both device reads and WaitForCommand.
 */
#include "tests/peers/fake_dongle.h"

#include <cstring>

#include "link/byte_order.h"

namespace tolvane::test {
namespace {

// Every report opens with a 32-byte header: report id at 0, command at 1, a six-byte marker at 2,
// then little-endian sequence, count, index and chunk length at 8, 10, 12 and 14. The payload
// follows.
constexpr size_t kHead = 32;
constexpr uint8_t kReportId = 8;
constexpr uint8_t kEcho = 102;
constexpr uint8_t kStatus = 101;
constexpr uint8_t kRelay = 104;

// One queued read: either bytes to return, or a timeout that makes one ReadTimeout return 0.
struct ReadItem {
  bool timeout = false;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct FakeDongle::State {
  mutable std::mutex mutex;
  std::condition_variable cv;
  bool plugged = true;
  uint16_t vendor_id = 0x022B;  // of the device at kPath
  uint16_t product_id = 0x3001;
  int output_length = kReportLength;
  std::deque<ReadItem> reads;
  std::deque<HidWriteError> write_failures;
  bool answer_echoes = false;
  // Shared by SendStatus, RelayPanelMessage and echo answers; each takes the next value.
  uint16_t dongle_sequence = 100;
  std::vector<std::vector<uint8_t>> reports;
  std::vector<WrittenCommand> commands;
  WrittenCommand partial;
  bool partial_active = false;
  // open_devices rises in each FakeDevice constructor and falls in its destructor; total_opens
  // only rises.
  int open_devices = 0;
  int total_opens = 0;

  // Joins written reports the simple way: index 0 starts, a whole count completes.
  void Parse(const std::vector<uint8_t>& r) {
    // Checking the size first keeps the subtraction below from wrapping for short reports.
    if (r.size() < kHead || r[0] != kReportId || std::memcmp(r.data() + 2, "VOSKAN", 6) != 0)
      return;
    const uint16_t seq = wire::ReadLe16(&r[8]);
    const uint16_t count = wire::ReadLe16(&r[10]);
    const uint16_t index = wire::ReadLe16(&r[12]);
    const uint16_t chunk = wire::ReadLe16(&r[14]);
    if (chunk > r.size() - kHead) return;
    // Index 0 always starts a new command, dropping any unfinished one. Later reports join only
    // while their sequence matches. Indexes are not checked for order, so with count 3 the first
    // report with index 2 completes it.
    if (index == 0) {
      partial = WrittenCommand{r[1], seq, count, {}};
      partial_active = true;
    } else if (!partial_active || seq != partial.sequence) {
      return;
    }
    partial.payload.insert(partial.payload.end(), r.begin() + kHead, r.begin() + kHead + chunk);
    // Count 0 comes from an empty payload, sent as a single report with no data.
    if (count == 0 || index + 1 == count) {
      commands.push_back(partial);
      partial_active = false;
      OnCommand(commands.back());
      cv.notify_all();
    }
  }

  // Runs from Parse with the state mutex held, so it uses reads and dongle_sequence directly; the
  // notify in Parse then wakes readers.
  void OnCommand(const WrittenCommand& c) {
    if (!answer_echoes || c.command != kEcho || c.payload.size() < 12) return;
    // The answer copies bytes 4..7 into 8..11. A command whose bytes 8..11 are nonzero is treated
    // as an answer and not echoed.
    if (wire::ReadLe32(&c.payload[8]) != 0) return;  // already an answer
    std::vector<uint8_t> answer = c.payload;
    std::memcpy(&answer[8], &answer[4], 4);
    for (auto& rep : SplitIntoReports(kEcho, answer, dongle_sequence++))
      reads.push_back({false, std::move(rep)});
  }
};

namespace {

class FakeDevice : public HidDevice {
 public:
  // Ids are copied at open. A later GiveNodeTo changes what Enumerate and PathHolds report, but
  // not this device's Ids.
  explicit FakeDevice(std::shared_ptr<FakeDongle::State> s) : s_(std::move(s)) {
    std::lock_guard<std::mutex> lock(s_->mutex);
    vendor_id_ = s_->vendor_id;
    product_id_ = s_->product_id;
    ++s_->open_devices;
    ++s_->total_opens;
  }
  ~FakeDevice() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    --s_->open_devices;
  }

  int Write(const uint8_t* data, size_t length, HidWriteError* error) override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    // An unplugged dongle fails every write with kOther, without consuming any queued failure.
    if (!s_->plugged) {
      *error = HidWriteError::kOther;
      return -1;
    }
    // Each write takes one queued outcome; a kNone entry lets that write succeed but still uses up
    // its slot.
    if (!s_->write_failures.empty()) {
      const HidWriteError next = s_->write_failures.front();
      s_->write_failures.pop_front();
      if (next != HidWriteError::kNone) {
        *error = next;
        return -1;
      }
    }
    *error = HidWriteError::kNone;
    // Only successful writes are recorded and parsed.
    s_->reports.emplace_back(data, data + length);
    s_->Parse(s_->reports.back());
    s_->cv.notify_all();
    return static_cast<int>(length);
  }

  int ReadTimeout(uint8_t* data, size_t length, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(s_->mutex);
    // Waits up to timeout_ms for a queued read or an unplug. Unplugging returns -1 even with reads
    // still queued; a queue still empty after the wait returns 0.
    s_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return !s_->plugged || !s_->reads.empty(); });
    if (!s_->plugged) return -1;
    if (s_->reads.empty()) return 0;
    ReadItem& item = s_->reads.front();
    if (item.timeout) {
      s_->reads.pop_front();
      return 0;
    }
    // As hidraw: one report per read, cut to the buffer; the rest of it is gone.
    const size_t n = std::min(length, item.bytes.size());
    std::memcpy(data, item.bytes.data(), n);
    s_->reads.pop_front();
    return static_cast<int>(n);
  }

  int OutputReportLength() const override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->output_length;
  }
  // Stays kReportLength whatever SetOutputReportLength sets.
  int InputReportLength() const override { return FakeDongle::kReportLength; }
  bool Ids(uint16_t* vendor_id, uint16_t* product_id) const override {
    *vendor_id = vendor_id_;
    *product_id = product_id_;
    return true;
  }

 private:
  std::shared_ptr<FakeDongle::State> s_;
  uint16_t vendor_id_ = 0;
  uint16_t product_id_ = 0;
};

}  // namespace

FakeDongle::FakeDongle() : state_(std::make_shared<State>()) {}
FakeDongle::~FakeDongle() = default;

std::vector<HidDeviceInfo> FakeDongle::Enumerate() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->plugged) return {};
  // An unrelated device is listed first, so the client must pick the dongle by its ids. While
  // unplugged, nothing is listed.
  return {{0x1234, 0x0001, "fake://keyboard"}, {state_->vendor_id, state_->product_id, kPath}};
}

std::unique_ptr<HidDevice> FakeDongle::OpenPath(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->plugged || path != kPath) return nullptr;
  }
  // The lock is released before this, because FakeDevice's constructor locks the same
  // non-recursive mutex.
  return std::make_unique<FakeDevice>(state_);
}

bool FakeDongle::PathHolds(const std::string& path, uint16_t vendor_id, uint16_t product_id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->plugged && path == kPath && state_->vendor_id == vendor_id &&
         state_->product_id == product_id;
}

void FakeDongle::GiveNodeTo(uint16_t vendor_id, uint16_t product_id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->vendor_id = vendor_id;
  state_->product_id = product_id;
}

void FakeDongle::Unplug() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->plugged = false;
  state_->cv.notify_all();
}

void FakeDongle::Plug() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->plugged = true;
}

void FakeDongle::SetOutputReportLength(int length) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->output_length = length;
}

void FakeDongle::QueueRead(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->reads.push_back({false, std::move(bytes)});
  state_->cv.notify_all();
}

void FakeDongle::QueueTimeout() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->reads.push_back({true, {}});
  state_->cv.notify_all();
}

std::vector<std::vector<uint8_t>> FakeDongle::SplitIntoReports(
    uint8_t command, const std::vector<uint8_t>& payload, uint16_t sequence) {
  // Each report carries up to kReportLength - kHead payload bytes. For a 64-byte report that is
  // 32, so a 70-byte payload gives count (70 + 31) / 32 = 3, with chunks of 32, 32 and 6.
  const size_t chunk = kReportLength - kHead;
  const uint16_t count = static_cast<uint16_t>((payload.size() + chunk - 1) / chunk);
  std::vector<std::vector<uint8_t>> out;
  size_t offset = 0;
  uint16_t index = 0;
  // The do-while emits one report even for an empty payload, with count 0 and chunk 0.
  do {
    const size_t n = std::min(chunk, payload.size() - offset);
    std::vector<uint8_t> r(kReportLength, 0);
    r[0] = kReportId;
    r[1] = command;
    std::memcpy(&r[2], "VOSKAN", 6);
    wire::WriteLe16(&r[8], sequence);
    wire::WriteLe16(&r[10], count);
    wire::WriteLe16(&r[12], index++);
    wire::WriteLe16(&r[14], static_cast<uint16_t>(n));
    if (n > 0) std::memcpy(&r[kHead], payload.data() + offset, n);
    offset += n;
    out.push_back(std::move(r));
  } while (offset < payload.size());
  return out;
}

void FakeDongle::QueueCommand(uint8_t command, const std::vector<uint8_t>& payload,
                              uint16_t sequence) {
  // Each report is queued under its own lock, so a reader may receive the first before the rest
  // are queued.
  for (auto& r : SplitIntoReports(command, payload, sequence)) QueueRead(std::move(r));
}

void FakeDongle::SendStatus(const std::vector<uint8_t>& record) {
  uint16_t seq;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The sequence is taken and the lock released before QueueCommand, which locks again for each
    // report.
    seq = state_->dongle_sequence++;
  }
  QueueCommand(kStatus, record, seq);
}

// The envelope head's byte order is assumed little-endian, like every dongle record.
void FakeDongle::RelayPanelMessage(uint32_t type, const std::vector<uint8_t>& payload) {
  // Layout is the type, then the payload length, each 4 bytes, then the payload; a 3-byte payload
  // gives an 11-byte envelope.
  std::vector<uint8_t> envelope;
  wire::AppendLe32(envelope, type);
  wire::AppendLe32(envelope, static_cast<uint32_t>(payload.size()));
  envelope.insert(envelope.end(), payload.begin(), payload.end());
  uint16_t seq;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    seq = state_->dongle_sequence++;
  }
  QueueCommand(kRelay, envelope, seq);
}

void FakeDongle::FailWrites(std::vector<HidWriteError> errors) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Replaces any failures still queued rather than appending to them.
  state_->write_failures.assign(errors.begin(), errors.end());
}

void FakeDongle::AnswerEchoes(bool on) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->answer_echoes = on;
}

std::vector<std::vector<uint8_t>> FakeDongle::Reports() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->reports;
}

std::vector<WrittenCommand> FakeDongle::Commands() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->commands;
}

std::vector<WrittenCommand> FakeDongle::CommandsOf(uint8_t command) const {
  std::vector<WrittenCommand> out;
  // Commands() copies under the lock, so filtering runs on a snapshot.
  for (auto& c : Commands())
    if (c.command == command) out.push_back(c);
  return out;
}

bool FakeDongle::WaitForCommand(uint8_t command, std::chrono::milliseconds timeout,
                                WrittenCommand* out, size_t nth) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  const WrittenCommand* found = nullptr;
  // nth is zero-based among commands of this type since the last ClearRecords, so nth 1 waits for
  // the second. The predicate runs at once, so commands already recorded count. The pointer stays
  // valid because the lock is held until it is copied.
  state_->cv.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& c : state_->commands) {
      if (c.command == command && seen++ == nth) {
        found = &c;
        return true;
      }
    }
    return false;
  });
  if (found != nullptr && out != nullptr) *out = *found;
  return found != nullptr;
}

void FakeDongle::ClearRecords() {
  // Leaves queued reads, write failures, counters and any half-joined command untouched, so a
  // command in progress can still complete after the clear.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->reports.clear();
  state_->commands.clear();
}

int FakeDongle::OpenDevices() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->open_devices;
}

int FakeDongle::TotalOpens() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->total_opens;
}

}  // namespace tolvane::test
