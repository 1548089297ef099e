#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/cast/dongle_plug_worker.h"
#include "engine/dongle/dongle_controller.h"

namespace tolvane {

// The handlers of the dongle's commands: status, echo, share commands, relayed panel
// messages, capture settings and touch. They run on the thread that delivered the command
// (the link's reader or its side channel), change engine state through the controller's
// hooks and hand every window change to the controller's window.
//
// Threads: a share start command runs on an invitation thread, and a link re-open asked
// for by a status runs on a worker (the reader cannot close its own link); both are owned
// and joined by Unregister and the destructor.
class DongleCommandHandlers {
 public:
  static constexpr size_t kEchoBufferSize = 4096;
  static constexpr size_t kShareCommandSize = 24;
  static constexpr size_t kCaptureSettingsSize = 20;
  static constexpr size_t kReceiverNameLimit = 128;
  static constexpr int kLockedDelayMs = 50;

  explicit DongleCommandHandlers(DongleController& controller);
  ~DongleCommandHandlers();
  DongleCommandHandlers(const DongleCommandHandlers&) = delete;
  DongleCommandHandlers& operator=(const DongleCommandHandlers&) = delete;

  // Registers the six handlers with the controller's link, in the window's order.
  void Register();
  // Removes them and joins the invitation thread and the re-open worker.
  void Unregister();
  // The status handler alone goes first when the window closes.
  void RemoveStatusHandler();

  int OnDongleStatus(const uint8_t* record, size_t size);
  int OnDongleEcho(const uint8_t* record, size_t size);
  int OnDongleShareCommand(const uint8_t* record, size_t size);
  int OnDongleRelay(int command, const uint8_t* envelope, size_t size);
  int OnDongleCaptureSettings(const uint8_t* record, size_t size);
  int OnDongleTouch(const uint8_t* record, size_t size);

  // Waits for the invitation thread of the last share start command (tests).
  void JoinInvitation();

 private:
  void InvitationWaitThread();
  void StartInvitation();
  void OnControlState(uint32_t value);
  void OnScreenSize(const uint8_t* payload, size_t size);
  void Reply(uint32_t type, const uint8_t* payload = nullptr, int size = 0);

  DongleController& controller_;
  DonglePlugWorker reopenWorker_;
  std::mutex invitationMutex_;
  std::thread invitation_;
  bool registered_ = false;
};

}  // namespace tolvane
