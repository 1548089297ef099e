#include "engine/input/desktop_input.h"

#include "platform/input/uinput_touch_injector.h"
#include "platform/input/xtest_input.h"

namespace tolvane {

std::unique_ptr<InputInjector> CreateDesktopInputInjector(InjectionGeometrySource* geometry) {
  static SystemUinputIo system_io;  // stateless; lives as long as any device made with it
  std::unique_ptr<XTestInput> xtest = XTestInput::Open();
  std::unique_ptr<TouchInjector> touch;
  if (xtest) touch = UinputTouchInjector::Create(system_io, xtest->RootWidth(), xtest->RootHeight());
  return std::make_unique<InputInjector>(std::move(touch), std::move(xtest), geometry);
}

}  // namespace tolvane
