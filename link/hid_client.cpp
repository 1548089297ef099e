#include "link/hid_client.h"

#include "platform/sys/monotonic_clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "link/dongle_records.h"
#include "link/dongle_side_channel.h"
#include "link/hid_message_assembler.h"
#include "link/hid_report_header.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

constexpr uint8_t kWriteStallBit = 0x01;
constexpr uint8_t kSilenceBit = 0x02;
constexpr size_t kMaxPathLength = 259;

uint32_t MonotonicMs() { return static_cast<uint32_t>(MonotonicMillis()); }

}  // namespace

// A thread's stop flag and its "I have ended" signal.
struct HidClient::WorkerState {
  std::atomic<bool> run{true};
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void RequestStop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      run = false;
    }
    cv.notify_all();
  }
  void MarkDone() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
  bool WaitDone(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
  }
  bool IsDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  // False when told to stop during the wait.
  bool Sleep(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return !cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !run.load(); });
  }
};

HidClient::HidClient() : HidClient(Options{}) {}

HidClient::HidClient(Options options)
    : options_(std::move(options)),
      transport_(options_.transport ? options_.transport : MakeHidapiTransport()),
      status_bits_(options_.statusBits ? options_.statusBits : &own_status_bits_) {
  if (!options_.helloInfo) options_.helloInfo = GatherDongleHelloInfo;
}

HidClient::~HidClient() {
  StopSideChannel();
  ReapStoppedSideChannels();
  Close();
  ReapFinished(true);
}

uint32_t HidClient::Now() const { return options_.clock ? options_.clock() : MonotonicMs(); }

// --- finding, opening, closing ---------------------------------------------------

bool HidClient::FindDongle(std::string* path) {
  if (!transport_->Init()) return false;
  std::lock_guard<std::mutex> lock(path_mutex_);
  if (cached_path_.empty() ||
      !transport_->PathHolds(cached_path_, kDongleVendorId, kDongleProductId)) {
    cached_path_.clear();
    for (const HidDeviceInfo& info : transport_->Enumerate()) {
      if (info.vendor_id != kDongleVendorId || info.product_id != kDongleProductId) continue;
      std::unique_ptr<HidDevice> probe = transport_->OpenPath(info.path);
      if (probe && IsDongle(*probe) && probe->OutputReportLength() == kDongleReportLength) {
        cached_path_ = info.path.substr(0, kMaxPathLength);
        break;
      }
    }
  }
  if (path != nullptr) *path = cached_path_;
  return !cached_path_.empty();
}

bool HidClient::IsDongle(const HidDevice& device) {
  uint16_t vendor = 0, product = 0;
  return device.Ids(&vendor, &product) && vendor == kDongleVendorId &&
         product == kDongleProductId;
}

// The cached path may lead to another device by now; what was opened is checked, and a
// stranger sends the search round once more.
std::shared_ptr<HidDevice> HidClient::OpenDongle() {
  std::string path;
  {
    std::lock_guard<std::mutex> path_lock(path_mutex_);
    path = cached_path_;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (path.empty() && !FindDongle(&path)) return nullptr;
    std::shared_ptr<HidDevice> device = transport_->OpenPath(path);
    if (!device) return nullptr;
    if (IsDongle(*device)) return device;
    Trace("dongle: %s is another device now", path.c_str());
    {
      std::lock_guard<std::mutex> path_lock(path_mutex_);
      if (cached_path_ == path) cached_path_.clear();
    }
    path.clear();
  }
  return nullptr;
}

bool HidClient::Open() {
  std::lock_guard<std::recursive_mutex> lock(link_mutex_);
  if (device_) return true;
  std::shared_ptr<HidDevice> device = OpenDongle();
  if (!device) return false;
  const int out_len = device->OutputReportLength();
  const int in_len = device->InputReportLength();
  if (out_len <= static_cast<int>(kHidReportHeaderSize) ||
      in_len < static_cast<int>(kHidReportHeaderSize)) {
    Trace("dongle: unusable report lengths %d/%d", out_len, in_len);
    return false;
  }
  device_ = device;
  output_length_ = static_cast<size_t>(out_len);
  input_length_ = static_cast<size_t>(in_len);
  chunk_size_ = output_length_ - kHidReportHeaderSize;
  transmit_.assign(output_length_, 0);
  last_send_ = last_receive_ = Now();
  echo_counter_ = 1;
  open_ = true;
  ReapFinished(false);

  reader_.state = std::make_shared<WorkerState>();
  bool started = StartThread(reader_.thread, [this, device, state = reader_.state] {
    ReaderLoop(device, state);
  }, "dongle reader");
  if (started && options_.heartbeatThread) {
    heartbeat_.state = std::make_shared<WorkerState>();
    started = StartThread(heartbeat_.thread, [this, state = heartbeat_.state] {
      HeartbeatLoop(state);
    }, "dongle heartbeat");
  }
  if (!started) {
    Close();  // a link without its threads is no link; a reader that started ends
    return false;
  }
  Trace("dongle: link open (%d/%d byte reports)", out_len, in_len);
  return true;
}

// The reader keeps its own reference to the device and its own buffers, so closing
// never pulls anything from under it: a reader that closes the link from one of its
// handlers just finds its stop flag cleared when the handler returns.
void HidClient::Close() {
  Worker reader, heartbeat;
  {
    std::lock_guard<std::recursive_mutex> lock(link_mutex_);
    if (!device_) return;
    open_ = false;
    device_.reset();
    transmit_.clear();
    transmit_.shrink_to_fit();
    reader = std::move(reader_);
    heartbeat = std::move(heartbeat_);
  }
  for (Worker* w : {&reader, &heartbeat}) {
    if (w->state) w->state->RequestStop();
  }
  if (reader.state && reader.thread.get_id() != std::this_thread::get_id()) {
    reader.state->WaitDone(kCloseWaitMs);
  }
  Retire(std::move(reader));
  Retire(std::move(heartbeat));
  ReapFinished(false);
  Trace("dongle: link closed");
}

void HidClient::Retire(Worker worker) {
  if (!worker.thread.joinable()) return;
  std::lock_guard<std::mutex> lock(retired_mutex_);
  retired_.push_back(std::move(worker));
}

// Joins retired threads that have ended (all of them when `all`), never the caller.
void HidClient::ReapFinished(bool all) {
  std::vector<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(retired_mutex_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      const bool self = it->thread.get_id() == std::this_thread::get_id();
      if (!self && (all || it->state->IsDone())) {
        finished.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Worker& w : finished) w.thread.join();
}

// --- receiving -------------------------------------------------------------------

// hidraw hands over one input report per read, as long as the device sent it (up to the
// largest input report): each read is taken alone, never joined with the next.
void HidClient::ReaderLoop(std::shared_ptr<HidDevice> device,
                           std::shared_ptr<WorkerState> state) {
  const size_t report_length = static_cast<size_t>(device->InputReportLength());
  std::vector<uint8_t> receive(report_length);
  HidMessageAssembler assembler(report_length);
  while (state->run) {
    const int n = device->ReadTimeout(receive.data(), report_length, kReadTimeoutMs);
    if (n == 0) continue;
    if (n < 0) break;
    last_receive_ = Now();
    const size_t got = std::min(static_cast<size_t>(n), report_length);
    if (!HasHidMagic(receive.data(), got)) continue;
    if (assembler.Feed(receive.data(), got)) {
      DispatchCommand(nullptr, assembler.command(), assembler.data(),
                      static_cast<int>(assembler.length()));
      assembler.Reset();
    }
  }
  state->MarkDone();
}

void HidClient::RegisterHandler(int command, DongleCommandHandler handler) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  for (const auto& entry : handlers_) {
    if (entry.first == command) return;
  }
  handlers_.emplace_back(command, std::move(handler));
}

void HidClient::RemoveHandler(int command) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->first == command) {
      handlers_.erase(it);
      return;
    }
  }
}

int HidClient::DispatchCommand(void* context, int command, const uint8_t* payload, int length) {
  (void)context;  // always null for the handlers
  DongleCommandHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    for (const auto& entry : handlers_) {
      if (entry.first == command) {
        handler = entry.second;
        break;
      }
    }
  }
  if (!handler) return -1;
  handler(nullptr, this, command, payload, length);
  return 0;
}

// --- sending ---------------------------------------------------------------------

int HidClient::Send(uint8_t command, const uint8_t* payload, int length) {
  if (!open_) return -1;
  if (payload == nullptr || length < 0) length = 0;
  std::lock_guard<std::recursive_mutex> lock(link_mutex_);
  if (!device_) return -1;
  if (command == HID_CMD_VIDEO) {
    std::shared_ptr<DongleSideChannel> channel;
    {
      std::lock_guard<std::mutex> side_lock(side_mutex_);
      channel = side_channel_;
    }
    if (channel && channel->Connected() &&
        channel->SendMessage(command, payload, static_cast<uint32_t>(length))) {
      return length;
    }
  }
  return SendHid(command, payload, length);
}

int HidClient::SendHid(uint8_t command, const uint8_t* payload, int length) {
  last_send_ = Now();
  HidReportHeader header;
  header.command = command;
  header.sequence = sequence_++;
  header.count = HidReportCount(static_cast<size_t>(length), chunk_size_);
  size_t offset = 0;
  int written = 0;
  do {
    const size_t chunk = std::min(static_cast<size_t>(length) - offset, chunk_size_);
    header.chunkLength = static_cast<uint16_t>(chunk);
    WriteHidReportHeader(transmit_.data(), header);
    if (chunk > 0) std::memcpy(transmit_.data() + kHidReportHeaderSize, payload + offset, chunk);
    HidWriteError error = HidWriteError::kNone;
    const int n = device_->Write(transmit_.data(), output_length_, &error);
    if (n < 0) {
      OnWriteFailed(error);
      return -1;  // the dongle drops a message it did not get whole
    }
    if (pending_writes_.exchange(0) != 0) ClearStatusBit(kWriteStallBit);
    written += n;
    offset += chunk;
    ++header.index;
  } while (offset < static_cast<size_t>(length));
  return written;
}

void HidClient::OnWriteFailed(HidWriteError error) {
  if (error != HidWriteError::kStalled) return;
  if (++pending_writes_ > kStallThreshold) SetStatusBit(kWriteStallBit);
}

void HidClient::SetStatusBit(uint8_t bit) {
  status_bits_->fetch_or(bit);
  if (options_.onTrouble) options_.onTrouble();
}

void HidClient::ClearStatusBit(uint8_t bit) { status_bits_->fetch_and(static_cast<uint8_t>(~bit)); }

int HidClient::SendEnvelope(uint32_t type, const uint8_t* payload, int length) {
  if (!open_) return -1;
  if (payload == nullptr || length < 0) length = 0;
  const std::vector<uint8_t> envelope =
      BuildDongleEnvelope(type, payload, static_cast<size_t>(length));
  return Send(HID_CMD_ENVELOPE, envelope.data(), static_cast<int>(envelope.size()));
}

int HidClient::SendHello() {
  const std::vector<uint8_t> hello = BuildDongleHello(options_.helloInfo());
  return Send(HID_CMD_HELLO, hello.data(), static_cast<int>(hello.size()));
}

int HidClient::SendCastStart(uint8_t flag, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> notice = BuildCastNotice(true, width, height, flag);
  return Send(HID_CMD_CAST_NOTICE, notice.data(), static_cast<int>(notice.size()));
}

int HidClient::SendCastStop(uint8_t flag) {
  const std::vector<uint8_t> notice = BuildCastNotice(false, 0, 0, flag);
  return Send(HID_CMD_CAST_NOTICE, notice.data(), static_cast<int>(notice.size()));
}

// --- heartbeat -------------------------------------------------------------------

void HidClient::HeartbeatLoop(std::shared_ptr<WorkerState> state) {
  while (state->run && open_) {
    HeartbeatPass();
    if (!state->Sleep(1000)) break;
  }
  state->MarkDone();
}

void HidClient::HeartbeatPass() {
  if (!open_) return;
  const uint32_t now = Now();
  if (now - last_send_.load() > kEchoIntervalMs) {
    const std::vector<uint8_t> echo = BuildDongleEcho(++echo_counter_);
    Send(HID_CMD_ECHO, echo.data(), static_cast<int>(echo.size()));
  }
  if (!FindDongle(nullptr)) {
    if (options_.onDongleMissing) options_.onDongleMissing();
    return;
  }
  const uint32_t since_receive = now - last_receive_.load();
  if (static_cast<int32_t>(since_receive) < 0) return;  // a receipt newer than `now`
  if (since_receive > kSilenceLimitMs) {
    SetStatusBit(kSilenceBit);
  } else {
    ClearStatusBit(kSilenceBit);
  }
}

// --- side channel ----------------------------------------------------------------

void HidClient::StartSideChannel(const Endpoint& target, int retry_ms) {
  ReapStoppedSideChannels();
  std::lock_guard<std::mutex> lock(side_mutex_);
  if (side_channel_) return;
  DongleSideChannel::Options options;
  options.target = target;
  options.retryMs = retry_ms;
  options.linkOpen = [this] { return open_.load(); };
  side_channel_ = std::make_shared<DongleSideChannel>(
      options, [this](int command, const uint8_t* payload, int length) {
        DispatchCommand(nullptr, command, payload, length);
      });
  side_channel_->Start();
}

void HidClient::StopSideChannel() {
  std::shared_ptr<DongleSideChannel> channel;
  {
    std::lock_guard<std::mutex> lock(side_mutex_);
    channel = std::move(side_channel_);
  }
  if (!channel) return;
  channel->Stop();
  // Stopped from one of its own handlers: the thread is still on its way out and the
  // channel must outlive it, so it waits here to be joined from another thread.
  if (channel->OnOwnThread()) {
    std::lock_guard<std::mutex> lock(side_mutex_);
    stopped_side_channels_.push_back(std::move(channel));
  }
}

void HidClient::ReapStoppedSideChannels() {
  std::vector<std::shared_ptr<DongleSideChannel>> stopped;
  {
    std::lock_guard<std::mutex> lock(side_mutex_);
    stopped.swap(stopped_side_channels_);
  }
  for (auto& channel : stopped) {
    if (channel->OnOwnThread()) {
      std::lock_guard<std::mutex> lock(side_mutex_);
      stopped_side_channels_.push_back(std::move(channel));
    } else {
      channel->Stop();  // joins
    }
  }
}

bool HidClient::SideChannelConnected() const {
  std::lock_guard<std::mutex> lock(side_mutex_);
  return side_channel_ && side_channel_->Connected();
}

}  // namespace tolvane
