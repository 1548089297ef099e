#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/engine_notifier.h"
#include "engine/base/panel_send.h"
#include "platform/sys/virtual_camera.h"
#include "platform/sys/virtual_mic.h"
#include "platform/sys/wow64.h"

namespace tolvane {

// What the BYOM bridges need from the rest of the program.
struct ByomHooks {
  PanelSendFn send;
  // The main window, for UWM_BYOM_STATE and UWM_BYOM_TIP; may be null.
  const NotifierSlot* mainWindow = nullptr;
  // The panel client's connected flag: the threads report only while it holds.
  std::function<bool()> panelConnected;
  // The devices, made by the threads; null factories give devices that never open.
  std::function<std::unique_ptr<VirtualCamera>()> makeCamera = CreateSystemVirtualCamera;
  std::function<std::unique_ptr<VirtualMic>()> makeMic = CreateSystemVirtualMic;
  // BYOM needs a 64-bit system; MSG_BYOM_ENABLE changes nothing elsewhere.
  std::function<bool()> is64BitSystem = [] { return IsRunningOnWow64() != 0; };
  int openTries = 7;
  std::chrono::milliseconds openRetryDelay{4000};
  std::chrono::milliseconds pollInterval{1000};
};

}  // namespace tolvane
