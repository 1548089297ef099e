// Every command the dongle sends through its handlers, as the reader hands them over,
// with the engine hooks in place: status records, echoes, share commands, relayed panel
// messages, capture settings and touches. Each payload is copied into a buffer of its
// exact size, so that a handler reading past what arrived is caught.
//
// Input: u8 transport mode (bit 0: display port) | records of
//   u8 selector | u16 LE length | payload
// selector % 7 picks the command (the seventh: the status evaluated again without a
// record, as link trouble does). A record whose length runs past the input gets what is
// left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/engine_states.h"
#include "engine/dongle/dongle_command_handlers.h"
#include "fuzz/fuzz_support.h"
#include "link/byte_order.h"
#include "link/dongle_commands.h"

using namespace tolvane;

namespace {

int g_mode = TRANSPORT_DONGLE;
int g_cast = CAST_IDLE;
bool g_reverse = false;

DongleHooks Hooks() {
  DongleHooks h;
  auto bytes = [](const uint8_t* data, size_t size) { fuzz::Touch(data, size); };
  h.startCasting = [](int) { g_cast = CAST_ACTIVE; };
  h.stopCasting = [](int) { g_cast = CAST_IDLE; };
  h.castState = [] { return g_cast; };
  h.transportMode = [] { return g_mode; };
  h.startReverseProjection = [](int width, int height) {
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
      __builtin_trap();  // the viewer must never be asked for such a picture
    }
    g_reverse = true;
  };
  h.stopReverseProjection = [] { g_reverse = false; };
  h.reverseShown = [] { return g_reverse; };
  h.pushReverseVideo = bytes;
  h.byomMessage = [](uint16_t, const uint8_t* data, size_t size) { fuzz::Touch(data, size); };
  // Preset 0 takes the size as given; the others ignore it.
  h.setResolutionPreset = [](int width, int height, int preset, int) {
    if (preset == 0 && (width > 8192 || height > 8192)) __builtin_trap();
  };
  h.touch = [](const DongleTouchRecord&) {};
  h.key = [](uint32_t) {};
  return h;
}

struct Rig {
  HidClient link;  // never opened: every send fails quietly
  DongleController controller{link, Hooks()};
  DongleCommandHandlers handlers{controller};
  Rig() { handlers.Register(); }
};

constexpr int kCommands[] = {HID_CMD_STATUS, HID_CMD_ECHO, HID_CMD_SHARE_COMMAND, HID_CMD_RELAY,
                             HID_CMD_CAPTURE_SETTINGS, HID_CMD_TOUCH};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Rig* rig = new Rig();
  g_mode = (data[0] & 1) != 0 ? TRANSPORT_DONGLE_DP : TRANSPORT_DONGLE;
  g_cast = CAST_IDLE;
  g_reverse = false;
  Engine().receiverSoftwareLevel = kReceiverLevelStart;
  Engine().reverseControlState = REVERSE_CONTROL_REVOKED;
  Engine().extendActive = 0;
  size_t p = 1;
  while (size - p >= 3) {
    const uint8_t selector = data[p] % 7;
    const size_t length = std::min<size_t>(wire::ReadLe16(data + p + 1), size - p - 3);
    p += 3;
    if (selector == 6) {
      rig->controller.OnDongleStatus(nullptr, 0);
    } else {
      std::vector<uint8_t> payload(data + p, data + p + length);
      rig->link.DispatchCommand(nullptr, kCommands[selector], payload.data(),
                                static_cast<int>(payload.size()));
    }
    p += length;
  }
  rig->handlers.JoinInvitation();
  return 0;
}
