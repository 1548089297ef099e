#include "link/tv_client.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "link/msg_types.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/utf16_text.h"
#include "platform/sys/trace.h"

namespace tolvane {

std::u16string ChooseUserName(const char* passwd_name, const char* env_user) {
  // Containers often run as a uid without a passwd entry.
  const char* name = passwd_name != nullptr && passwd_name[0] != '\0' ? passwd_name : env_user;
  if (name == nullptr) return {};
  return utf16::FromUtf8(name, TVClient::kUserNameUnits);
}

std::u16string CurrentUserName() {
  std::vector<char> scratch(16384);
  passwd entry{};
  passwd* found = nullptr;
  const char* passwd_name = nullptr;
  if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 &&
      found != nullptr) {
    passwd_name = found->pw_name;
  }
  return ChooseUserName(passwd_name, std::getenv("USER"));
}

TVClient::TVClient() : TVClient(Config()) {}

TVClient::TVClient(Config config)
    : TcpClient([this](TcpClient&, const LinkMessage& m) { Dispatch(m); }, config.link),
      user_name_(config.user_name ? config.user_name->substr(0, kUserNameUnits)
                                  : CurrentUserName()),
      os_info_(config.os_info ? std::move(config.os_info) : SystemHostOsInfo) {}

TVClient::~TVClient() {
  CancelConnects();  // a connect under way gives up at once
  ReapConnectJobs(true);
  // The receive thread calls back into this object: stop it while the members live.
  Close(true);
}

void TVClient::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  handler_ = std::move(handler);
}

void TVClient::SetConnectFailedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  connect_failed_ = std::move(handler);
}

// Held across the call, so that a handler removed by SetHandler is never running after.
void TVClient::Dispatch(const LinkMessage& message) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  if (handler_) handler_(*this, message);
}

void TVClient::ConnectAsync(const sockaddr_in& address) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    target_address_ = address;
  }
  // Numbered here, in the order of the user's choices, not when its thread runs.
  const uint64_t attempt = ReserveConnect();
  ReapConnectJobs(false);
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    ConnectJob& job = jobs_.emplace_back();
    ConnectJob* const slot = &job;
    if (StartThread(job.thread, [this, address, attempt, slot] {
          ConnectThread(address, attempt, slot);
        }, "connect")) {
      return;
    }
    jobs_.pop_back();
  }
  ReportFailedConnect(attempt);  // no thread, no connect: told as a failed one is
}

bool TVClient::ConnectPending() const {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  for (const ConnectJob& job : jobs_) {
    if (!job.done) return true;
  }
  return false;
}

void TVClient::ConnectThread(sockaddr_in target, uint64_t attempt, ConnectJob* job) {
  if (!Connect(target, attempt)) ReportFailedConnect(attempt);
  job->done = true;
}

// An attempt overtaken by a later choice is no failure to report.
void TVClient::ReportFailedConnect(uint64_t attempt) {
  if (!IsLatestConnect(attempt)) return;
  std::lock_guard<std::mutex> lock(handler_mutex_);
  if (connect_failed_) connect_failed_();
}

void TVClient::ReapConnectJobs(bool all) {
  std::list<ConnectJob> finished;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
  }
  for (auto& job : finished) {
    if (job.thread.joinable()) job.thread.join();
  }
}

bool TVClient::SendHello() {
  if (user_name_.empty()) return false;
  const HostHello hello = BuildHostHello(utf16::ToUtf8(user_name_), os_info_());
  return Send(MSG_HOST_HELLO, hello.data(), static_cast<int32_t>(hello.size())) > 0;
}

void TVClient::OnPanelConnected() {
  // A repeated connect event keeps both buffers; SetXBuffer restarts the gathering.
  if (!video_buffer_) video_buffer_ = std::make_unique<uint8_t[]>(kVideoBufferSize);
  if (!audio_buffer_) audio_buffer_ = std::make_unique<uint8_t[]>(kAudioBufferSize);
  SetVideoBuffer(video_buffer_.get(), kVideoBufferSize);
  SetAudioBuffer(audio_buffer_.get(), kAudioBufferSize);
  holds_buffers_ = true;
  panel_connected_ = 1;
}

void TVClient::OnPanelDisconnected() {
  SetVideoBuffer(nullptr, 0);
  SetAudioBuffer(nullptr, 0);
  video_buffer_.reset();
  audio_buffer_.reset();
  holds_buffers_ = false;
  panel_connected_ = 0;
  Close(false);
}

bool TVClient::holds_buffers() const { return holds_buffers_; }

sockaddr_in TVClient::connected_address() const { return peer_address(); }

sockaddr_in TVClient::target_address() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return target_address_;
}

void TVClient::SetCastingCode(std::u16string code) {
  if (code.size() > kCodeUnits) code.resize(kCodeUnits);
  std::lock_guard<std::mutex> lock(state_mutex_);
  code_ = std::move(code);
}

std::u16string TVClient::casting_code() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return code_;
}

TVClient::CaptureSettings TVClient::MergeCaptureSettings(const uint8_t* data,
                                                         size_t size) const {
  CaptureSettings merged = capture_settings();
  if (data != nullptr) std::memcpy(merged.data(), data, std::min(size, merged.size()));
  return merged;
}

void TVClient::SetCaptureSettings(const CaptureSettings& settings) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  capture_settings_ = settings;
}

TVClient::CaptureSettings TVClient::capture_settings() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return capture_settings_;
}

void TVClient::SetSenderList(std::vector<SenderEntry> list) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  senders_ = std::move(list);
}

std::vector<SenderEntry> TVClient::sender_list() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return senders_;
}

}  // namespace tolvane
