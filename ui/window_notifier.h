#pragma once

#include "ui/window_engine.h"
#include "kit/window_messages.h"

namespace tolvane {

// The engine's notifier over the kit: every post becomes a window message to one form,
// queued on the UI thread. Posts after the form has gone are dropped there.
class KitWindowNotifier : public EngineNotifier {
 public:
  explicit KitWindowNotifier(KitWindowId window) : window_(window) {}
  void Post(WindowMessage message) override {
    KitPostMessage(window_, message.message, message.wParam, message.lParam,
                   std::move(message.data));
  }
  KitWindowId window() const { return window_; }

 private:
  const KitWindowId window_;
};

}  // namespace tolvane
