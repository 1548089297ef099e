#include "ui/share_flow.h"

#include <utility>

#include "kit/kit_control.h"
#include "kit/language_table.h"
#include "kit/window_messages.h"
#include "platform/sys/settings.h"
#include "platform/sys/thread_start.h"
#include "platform/sys/utf16_text.h"
#include "ui/code_prompt_box.h"
#include "ui/device_page_rules.h"
#include "ui/msg_box_with_icon.h"
#include "ui/share_tips_ui_form.h"
#include "ui/tray_icon_host.h"
#include "ui/tv_mirror_tip_form.h"
#include "ui/update_toast.h"

namespace tolvane {

// One share request that asks for the casting code: its own event, answered by its own
// prompt. A prompt the panel's demand opened has no waiting thread but the same record.
struct ShareFlow::Request {
  KitEvent answered{true};
  bool fromPanel = false;
  std::u16string expected;  // the panel's code when the prompt opened
  sockaddr_in address{};    // the panel it was asked for
};

namespace {

// The typed text against the panel's code, unit by unit; letters typed in the other case
// than the code's alphabet writes them count as the same letters.
bool CodeMatches(const std::string& typed, const std::u16string& expected) {
  return utf16::FromUtf8(typed) == expected ||
         utf16::FromUtf8(CodeInAlphabetCase(typed, settings::CodeAlphabet())) == expected;
}

}  // namespace

ShareFlow::ShareFlow(KitForm* form, WindowEngine* engine, Options options)
    : form_(form), engine_(engine), options_(std::move(options)), weak_(WeakToken()) {
  if (!options_.postDelayed) {
    options_.postDelayed = [](KitClosure task, unsigned delay_ms) {
      KitPostDelayedToUiThread(std::move(task), delay_ms);
    };
  }
}

ShareFlow::~ShareFlow() { Shutdown(); }

GtkWidget* ShareFlow::Control(const char* name) const {
  return form_ != nullptr ? form_->FindWidget(name) : nullptr;
}

void ShareFlow::Bind() {
  auto handler = [this](bool (ShareFlow::*op)()) {
    return KitMakeWeakCallback(this, [this, op](const KitEventArgs&) { return (this->*op)(); });
  };
  KitAttachClickHandler(Control("btn_share_start"), handler(&ShareFlow::OnShareStartClicked));
  KitAttachClickHandler(Control("btn_share_stop"),
                        KitMakeWeakCallback(this, [this](const KitEventArgs&) {
                          StopShare();
                          return true;
                        }));
  GtkWidget* reverse = Control("btn_rshare_start");
  KitAttachSelectHandler(reverse, handler(&ShareFlow::ToggleReverseShare));
  KitAttachUnselectHandler(reverse, handler(&ShareFlow::OnReverseShareUnselected));
}

bool ShareFlow::OnWindowMessage(unsigned message, uintptr_t, intptr_t) {
  switch (message) {
    case UWM_SCREEN_CODE_REQUIRED:
      OnScreenCodeRequired();
      return true;
    case UWM_REMOTE_START:
      StartShareThread(0);
      return true;
    case UWM_STOP_CASTING:
    case UWM_RECEIVER_NOT_READY:
    case UWM_EXTERNAL_STOP:
      StopShare();
      return true;
    default:
      return false;
  }
}

bool ShareFlow::OnShareStartClicked() {
  if (engine_ == nullptr) return true;
  const int level = engine_->ReceiverLevel();
  if (LevelRefusesEveryShare(level) || LevelRefusesSource(level, engine_->ShareType())) {
    ShowEditionToast(form_->id());
    return true;
  }
  if (KitIsOptionSelected(Control("share_content_extend"))) {
    engine_->SetExtendActive(true);
    engine_->EnableVirtualMonitor(true);
    if (!engine_->FindVirtualMonitor()) engine_->ExtendDesktop();
  }
  if (KitIsOptionSelected(Control("share_content_desktop"))) engine_->EnableVirtualMonitor(false);
  StartShareThread(1);
  return true;
}

void ShareFlow::StartShareThread(int origin) {
  if (engine_ == nullptr || shutDown_) return;
  ReapFinishedThreads();
  auto request = std::make_shared<Request>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  std::thread thread;
  // Refused: the request is dropped before any gate took it, and the window hears of it
  // as of a cast whose own thread was refused.
  if (!StartThread(thread, [this, origin, request, done] {
        ShareThread(origin, request);
        *done = true;
      }, "share")) {
    KitPostMessage(form_->id(), UWM_STOP_CASTING, 1);
    return;
  }
  waiting_.push_back(request);
  workers_.push_back(Worker{std::move(thread), done});
}

void ShareFlow::ShareThread(int origin, std::shared_ptr<Request> request) {
  const int state = engine_->CastState();
  if (state == CAST_ACTIVE) {
    // The running cast repeats its handshake, so a panel that asks again gets a picture.
    engine_->RepeatVideoFormat();
    return;
  }
  if (state == CAST_REVERSE) {
    Post([](ShareFlow& flow) {
      ShowTVMirrorTip(flow.form_->id(), "STRID_TV_MIRROR_CLOSE_FIRST");
    });
    engine_->RepeatVideoFormat();
    return;
  }
  if (!stopGate_) return;
  bool open = true;
  if (!shareGate_.compare_exchange_strong(open, false)) return;
  const sockaddr_in address = engine_->ConnectedAddress();
  if (!engine_->PanelConnected() || address.sin_addr.s_addr == 0) {
    shareGate_ = true;
    return;
  }
  if (origin == 0) {
    StartShare();
    shareGate_ = true;
    return;
  }
  const std::u16string code = engine_->PanelCastingCode();
  engine_->SetExpectedCode(code);
  if (code.empty() || engine_->IsDeviceAuthorised(address)) {
    StartShare();
    shareGate_ = true;
    return;
  }
  request->expected = code;
  request->address = address;
  Post([](ShareFlow& flow) { flow.StopShare(); });
  Post([request](ShareFlow& flow) { flow.OpenCodePrompt(request); });
  // The prompt's answer, its close, or the window's end signals this request's own event.
  const auto stopped = [this] { return shutDown_.load(); };
  while (!request->answered.WaitFor(std::chrono::hours(1), stopped) && !stopped()) {
  }
  shareGate_ = true;
}

void ShareFlow::Post(std::function<void(ShareFlow&)> task) {
  KitPostToUiThread([weak = weak_, this, task = std::move(task)] {
    if (weak.expired()) return;
    task(*this);
  });
}

void ShareFlow::OpenCodePrompt(std::shared_ptr<Request> request) {
  if (shutDown_) {
    request->answered.Signal();
    return;
  }
  // The callback keeps the request: however the box goes, the answer reaches the request
  // that asked, even once this object has gone.
  auto answer = [weak = weak_, this, request](int result, const std::string& text) {
    if (!weak.expired() && OnScreenCodeEntered(result, text, request)) return;
    request->answered.Signal();
  };
  CodePromptBox::Show(form_->id(), std::move(answer), PanelNameOf(request->address));
}

std::string ShareFlow::PanelNameOf(const sockaddr_in& address) const {
  return PanelName(address, engine_->Panels());
}

bool ShareFlow::OnScreenCodeEntered(int result, const std::string& text,
                                    const std::shared_ptr<Request>& request) {
  if (result != 0) return false;
  if (!request->expected.empty() && CodeMatches(text, request->expected)) {
    engine_->RememberCode(request->address, request->expected);
    if (!request->fromPanel) StartShare();
    return false;
  }
  if (engine_->CastState() == CAST_ACTIVE) return false;
  Post([request](ShareFlow& flow) { flow.ShowWrongCode(request); });
  return true;
}

void ShareFlow::ShowWrongCode(std::shared_ptr<Request> request) {
  auto* box = new MsgBoxWithIcon();
  box->text = KitGetLanguageString("STRID_TIP_SCREENCODE");
  // However the box goes, the request hears back: the prompt again, or its end.
  box->closed = [weak = weak_, this, request] {
    KitPostToUiThread([weak, this, request] {
      if (weak.expired()) {
        request->answered.Signal();
        return;
      }
      AskAgain(request);
    });
  };
  box->RunModal(form_->id());
}

void ShareFlow::AskAgain(std::shared_ptr<Request> request) {
  // Only the panel that asked is answered, and only one prompt is open at a time (the
  // panel may have asked anew meanwhile).
  const bool same_panel = engine_->PanelConnected() &&
                          engine_->ConnectedAddress().sin_addr.s_addr ==
                              request->address.sin_addr.s_addr;
  if (shutDown_ || !same_panel || CodePromptBox::Current() != nullptr) {
    request->answered.Signal();
    return;
  }
  const std::u16string code = engine_->PanelCastingCode();
  if (!code.empty()) request->expected = code;  // the panel's code as it stands now
  OpenCodePrompt(std::move(request));
}

void ShareFlow::OnScreenCodeRequired() {
  if (engine_ == nullptr) return;
  engine_->SetStrictCode(false);
  if (engine_->CastState() == CAST_ACTIVE) return;
  const std::u16string code = engine_->PanelCastingCode();
  engine_->SetExpectedCode(code);
  if (code.empty()) return;
  const sockaddr_in address = engine_->ConnectedAddress();
  engine_->SetDemandedCode(address, code);
  std::u16string remembered;
  if (engine_->RememberedCode(address, &remembered) && remembered != code) {
    engine_->ForgetRememberedCode(address);
  }
  if (engine_->IsDeviceAuthorised(address)) return;
  StopShare();
  auto request = std::make_shared<Request>();
  request->fromPanel = true;
  request->expected = code;
  request->address = address;
  OpenCodePrompt(std::move(request));
}

void ShareFlow::StartShare() {
  Post([](ShareFlow& flow) {
    auto* confirmation = new ShareTipsUIForm();
    confirmation->callback = KitMakeWeakCallback(&flow, [&flow](int result) {
      flow.OnShareConfirmed(result);
    });
    confirmation->RunModal(flow.form_->id());
  });
}

void ShareFlow::OnShareConfirmed(int result) {
  if (result != 0 || engine_ == nullptr) return;
  if (engine_->CastState() != CAST_ACTIVE && engine_->PanelConnected()) {
    engine_->SetAudioEnabled(!options_.audioOption || options_.audioOption());
    engine_->StartSharing(0);
  }
  if (engine_->CastState() == CAST_ACTIVE) {
    Post([](ShareFlow& flow) { flow.ShowShareButtons(true); });
  }
}

void ShareFlow::ShowShareButtons(bool casting) {
  KitShowControl(Control("btn_share_start"), !casting);
  KitShowControl(Control("btn_share_stop"), casting);
}

void ShareFlow::StopShare() {
  if (engine_ == nullptr) return;
  bool open = true;
  if (engine_->CastState() == CAST_ACTIVE && shareGate_ &&
      stopGate_.compare_exchange_strong(open, false)) {
    engine_->StopSharing(1);  // returns once the cast thread has ended
    ShowShareButtons(false);
    windowRestoredFromTray = 0;
    stopGate_ = true;
    engine_->SetStrictCode(true);
    engine_->EnableVirtualMonitor(false);
    return;
  }
  ShowShareButtons(false);
}

void ShareFlow::SetReverseText(const char* string_id) {
  KitSetLabelTextId(Control("btn_rshare_start"), string_id);
}

bool ShareFlow::ToggleReverseShare() {
  if (engine_ == nullptr) return true;
  GtkWidget* box = Control("btn_rshare_start");
  if (LevelRefusesReverse(engine_->ReceiverLevel())) {
    ShowEditionToast(form_->id());
    KitSetControlAttribute(box, "selected", "false");  // raises the unselect event
    return true;
  }
  SetReverseText("STRID_RSHARE_STOP");
  if (!engine_->ViewerShown()) return true;
  options_.postDelayed(KitMakeWeakCallback(this, [this] { engine_->SetViewerShown(true); }),
                       kReverseGateMs);
  engine_->SetViewerShown(false);
  if (engine_->CastState() == CAST_ACTIVE) {
    auto* tip = new TVMirrorTipForm();
    tip->SetLayoutFile("TvMirrorTipForm1.xml");
    tip->RunModal(form_->id());
    KitSelectOption(box, false, false);
    SetReverseText("STRID_RSHARE_START");
    return true;
  }
  engine_->StartReverseProjection();
  return true;
}

bool ShareFlow::OnReverseShareUnselected() {
  SetReverseText("STRID_RSHARE_START");
  if (engine_ == nullptr || !engine_->ViewerShown()) return true;
  // The stop follows a moment later without holding the window meanwhile.
  options_.postDelayed(KitMakeWeakCallback(this, [this] {
                         if (engine_->PanelConnected()) engine_->StopReverseProjection();
                       }),
                       kReverseStopDelayMs);
  return true;
}

void ShareFlow::ReapFinishedThreads() {
  std::vector<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(waiting_, [](const std::weak_ptr<Request>& r) { return r.expired(); });
  }
  for (Worker& w : finished) w.thread.join();
}

size_t ShareFlow::ThreadCount() {
  ReapFinishedThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

void ShareFlow::Shutdown() {
  shutDown_ = true;
  if (MsgBox* prompt = CodePromptBox::Current()) prompt->Cancel();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& weak : waiting_) {
      if (auto request = weak.lock()) request->answered.Signal();
    }
    waiting_.clear();
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

}  // namespace tolvane
