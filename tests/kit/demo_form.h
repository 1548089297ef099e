/*
 * A KitForm subclass that records its hooks and window messages into a DemoLog owned by the
 * caller, which the tests inspect after waiting on the UI thread. The layout file is chosen at
 * construction and read from the "demo" folder. OnLayoutReady wires an optional "clickme" button
 * to a click counter. OnWindowMessage logs user-range, timer and display-change messages, plus
 * key-down and focus loss when asked, then always hands them to the base handler. The closing hook
 * can refuse a close through refuse_close, and the destructor marks the log as freed.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "kit/form.h"

namespace tolvane::test {

// A small form the kit tests drive: it logs its hooks and messages.
struct DemoLog {
  std::vector<std::string> events;
  // One entry for each "msg" line in events, in the same order, holding MessageData() at that
  // moment; empty when a message carried no record.
  std::vector<std::vector<uint8_t>> data;
  int clicks = 0;
  // Set only by the destructor, so tests wait on it to know the form object is gone.
  bool freed = false;
  // Copied into handled by the closing hook; true keeps the window open.
  bool refuse_close = false;
  bool log_input = false;  // key-down and focus-loss messages too
};

class DemoForm : public KitForm {
 public:
  // The log is not owned and must outlive the form and its button's signal handler.
  DemoForm(DemoLog* log, std::string layout) : log_(log), layout_(std::move(layout)) {}
  std::string WindowClassName() const override { return "Vantor"; }
  std::string LayoutFolder() const override { return "demo"; }
  std::string LayoutFile() const override { return layout_; }
  void OnLayoutReady() override;
  intptr_t OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
  intptr_t OnWindowClosing(unsigned message, uintptr_t wParam, intptr_t lParam,
                           bool& handled) override;
  intptr_t OnWindowDestroyed(unsigned message, uintptr_t wParam, intptr_t lParam,
                             bool& handled) override;
  // Public so a test can delete a form whose window was never made.
  ~DemoForm() override { log_->freed = true; log_->events.push_back("freed"); }

 private:
  DemoLog* log_;
  std::string layout_;
};

inline void DemoForm::OnLayoutReady() {
  log_->events.push_back("layout-ready");
  if (GtkWidget* b = FindWidget("clickme")) {
    // The unary plus turns the capture-less lambda into a plain function pointer for G_CALLBACK,
    // and log_ travels as the signal's user data.
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                       static_cast<DemoLog*>(p)->clicks++;
                     }),
                     log_);
  }
}

inline intptr_t DemoForm::OnWindowMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  // Key-down and focus-loss messages are logged only when log_input is set, so tests that compare
  // whole event lists are not disturbed by them.
  const bool input = message == kKitWmKeyDown || message == kKitWmKillFocus;
  if (message >= kKitWmUser || message == kKitWmTimer || message == kKitWmDisplayChange ||
      (input && log_->log_input)) {
    // Format "msg <message> <wParam> <lParam>" in decimal; tests match these strings exactly.
    log_->events.push_back("msg " + std::to_string(message) + " " + std::to_string(wParam) +
                           " " + std::to_string(lParam));
    log_->data.push_back(MessageData());
  }
  // Every message reaches the base handler, logged or not.
  return KitFormBaseOnWindowMessage(this, message, wParam, lParam);
}

inline intptr_t DemoForm::OnWindowClosing(unsigned, uintptr_t wParam, intptr_t, bool& handled) {
  log_->events.push_back("closing " + std::to_string(wParam));
  // Setting handled to true makes the close a refusal: the window stays, and no "destroyed" entry
  // follows.
  handled = log_->refuse_close;
  return 0;
}

inline intptr_t DemoForm::OnWindowDestroyed(unsigned, uintptr_t, intptr_t, bool& handled) {
  log_->events.push_back("destroyed");
  handled = false;
  return 0;
}

}  // namespace tolvane::test
