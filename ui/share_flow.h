#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/window_engine.h"
#include "kit/form.h"
#include "kit/kit_event.h"
#include "kit/ui_thread.h"
#include "kit/weak_callback.h"

namespace tolvane {

// The network window's way from a share request to a running cast and back, and the
// reverse-projection check box.
//
// A request (the start button, or the panel's UWM_REMOTE_START) runs on a share thread of
// its own. The thread lets one request through at a time (`shareGate`), none while a stop
// runs (`stopGate`), and for the button asks for the panel's casting code when the panel
// demands one that has not been confirmed for its address. Every control change and box
// is posted to the UI thread. A request that waits for the code prompt waits on its own
// event, which only its own prompt's answer (or the window's end) signals, so a second
// request meanwhile cannot strand it.
//
// The object lives on the UI thread inside its window; its destructor answers any open
// prompt and joins every share thread.
class ShareFlow : public KitSupportWeakCallback {
 public:
  // Runs `task` on the UI thread `delay_ms` from now.
  using DelayedPost = std::function<void(KitClosure task, unsigned delay_ms)>;

  struct Options {
    // The sound choice of the settings menu, read when a cast starts; null: on.
    std::function<bool()> audioOption;
    // null: KitPostDelayedToUiThread. Tests hold the tasks to run them when they choose.
    DelayedPost postDelayed;
  };

  // How long a reverse request closes the gate for the next one, unless the viewer
  // shows its picture first.
  static constexpr unsigned kReverseGateMs = 3000;
  // How long after the box is deselected the stop goes out.
  static constexpr unsigned kReverseStopDelayMs = 200;

  ShareFlow(KitForm* form, WindowEngine* engine, Options options);
  ~ShareFlow() override;
  ShareFlow(const ShareFlow&) = delete;
  ShareFlow& operator=(const ShareFlow&) = delete;

  // Binds "btn_share_start", "btn_share_stop" and "btn_rshare_start" (OnLayoutReady).
  void Bind();
  // The window messages of the share flow; true when `message` was one of them.
  bool OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam);

  // UI thread, each.
  bool OnShareStartClicked();
  // origin 1: the button, 0: the panel asked.
  void StartShareThread(int origin);
  // Posts the "Start Screen Sharing" confirmation.
  void StartShare();
  // The confirmation's answer: 0 accepted, 1 refused.
  void OnShareConfirmed(int result);
  // UWM_SCREEN_CODE_REQUIRED: the panel demands its casting code after connecting.
  void OnScreenCodeRequired();
  // Ends a cast (unless a share request or another stop runs) and shows the start button.
  void StopShare();
  bool ToggleReverseShare();
  bool OnReverseShareUnselected();

  // Answers an open prompt with cancel, wakes every waiting request and joins every share
  // thread; later requests start no thread. The destructor calls it. UI thread.
  void Shutdown();

  // For tests: no request is between its gate and its end, and no stop runs.
  bool Idle() const { return shareGate_.load() && stopGate_.load(); }
  // For tests: share threads started and not yet joined.
  size_t ThreadCount();

 private:
  struct Request;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void ShareThread(int origin, std::shared_ptr<Request> request);
  // Posts to the UI thread a call that is dropped once this object has gone.
  void Post(std::function<void(ShareFlow&)> task);
  void OpenCodePrompt(std::shared_ptr<Request> request);
  // True when the prompt comes back for the same request (a wrong code: the error box
  // first); the request then waits on.
  bool OnScreenCodeEntered(int result, const std::string& text,
                           const std::shared_ptr<Request>& request);
  void ShowWrongCode(std::shared_ptr<Request> request);
  // After the error box: the prompt again, while the panel that asked is still there.
  void AskAgain(std::shared_ptr<Request> request);
  // How the prompt names the panel at `address`.
  std::string PanelNameOf(const sockaddr_in& address) const;
  void ShowShareButtons(bool casting);
  void SetReverseText(const char* string_id);
  void ReapFinishedThreads();
  GtkWidget* Control(const char* name) const;

  KitForm* const form_;
  WindowEngine* const engine_;
  Options options_;
  const std::weak_ptr<char> weak_;  // this object's life, for posts from share threads

  std::atomic<bool> shareGate_{true};
  std::atomic<bool> stopGate_{true};
  std::atomic<bool> shutDown_{false};

  std::mutex mutex_;  // workers_ and waiting_
  std::vector<Worker> workers_;
  std::vector<std::weak_ptr<Request>> waiting_;
};

}  // namespace tolvane
