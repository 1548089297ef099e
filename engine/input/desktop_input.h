#pragma once

#include <memory>

#include "engine/input/input_injector.h"

namespace tolvane {

// The injector for this desktop: keys and the mouse through XTEST on $DISPLAY, touches
// through a uinput touchscreen over the root window where /dev/uinput can be opened
// (else the mouse fallback). The geometry source must outlive the injector. The touchscreen
// starts over the root window's size now; its owner reports every later size with
// InputInjector::SetDesktopSize.
std::unique_ptr<InputInjector> CreateDesktopInputInjector(InjectionGeometrySource* geometry);

}  // namespace tolvane
