// Every panel message record through the dispatcher, as the receive thread hands them
// over, with the engine hooks in place. The BYOM messages go to the BYOM bridges, or with
// none attached (first input byte, bit 0 clear) nowhere.
//
// Input after that byte: records of
//   u8 flags | u16 LE type | u16 LE length | payload
// flags bit 0 makes the record a connection event (MSG_CONNECTED, MSG_DISCONNECTED,
// MSG_REHELLO); bit 1 is the panel-connected answer the bridges ask for. A record
// whose length runs past the input gets what is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/engine_states.h"
#include "engine/byom/byom_bridges.h"
#include "engine/panel/panel_dispatcher.h"
#include "fuzz/fuzz_support.h"
#include "link/byte_order.h"
#include "link/tv_client.h"

using namespace tolvane;

namespace {

uint8_t g_answers = 0;  // hook answers of the record in hand
bool Answer(int bit) { return (g_answers >> bit & 1) != 0; }

class DroppingNotifier : public EngineNotifier {
 public:
  void Post(WindowMessage message) override { fuzz::Touch(message.data.data(), message.data.size()); }
};

HostOsInfo FixedOs() {
  HostOsInfo os;
  os.valid = true;
  os.version = "6.1.0.0";
  os.product_name = "Debian GNU/Linux 12 (bookworm)";
  os.app_version = 0x0100DA00;
  return os;
}

PanelDispatchTarget EngineHooks() {
  PanelDispatchTarget t;
  auto bytes = [](const uint8_t* data, size_t size) { fuzz::Touch(data, size); };
  t.sendToReceiver = [](uint16_t, const uint8_t* data, int32_t size) {
    if (data != nullptr && size > 0) fuzz::Touch(data, static_cast<size_t>(size));
    return size;
  };
  t.startReverseProjection = [](int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > PanelDispatcher::kMaxPanelDimension ||
        height > PanelDispatcher::kMaxPanelDimension) {
      __builtin_trap();  // the viewer must never be asked for such a picture
    }
  };
  t.createReverseAudio = [] {};
  t.pushReverseVideo = bytes;
  t.playReverseAudio = bytes;
  t.stopReverseProjection = [] {};
  t.resendReverseRequest = [] {};
  t.showRefusalTip = [](uint32_t reason) { (void)RefusalTipStringId(reason); };
  t.signalFirstFrame = [] {};
  t.panelTouch = [](int, const InputEventRecord&) {};
  t.panelKey = [](uint32_t) {};
  t.storeDeviceCode = [](const sockaddr_in&, const std::u16string&) {};
  return t;
}

struct Rig {
  NotifierSlot slot;
  std::unique_ptr<TVClient> client;
  std::unique_ptr<ByomBridges> bridges;
  std::unique_ptr<PanelDispatcher> dispatcher;

  explicit Rig(bool with_bridges) {
    slot.Set(std::make_shared<DroppingNotifier>());
    TVClient::Config config;
    config.user_name = u"fuzz";
    config.os_info = FixedOs;
    client = std::make_unique<TVClient>(config);
    PanelDispatchTarget target = EngineHooks();
    if (with_bridges) {
      ByomHooks hooks;
      hooks.mainWindow = &slot;
      hooks.panelConnected = [] { return Answer(1); };
      hooks.makeCamera = nullptr;  // devices that never open
      hooks.makeMic = nullptr;
      hooks.is64BitSystem = [] { return false; };  // no device threads
      bridges = std::make_unique<ByomBridges>(hooks);
      ByomBridges* b = bridges.get();
      target.byomMessage = [b](uint16_t type, const uint8_t* data, size_t size) {
        b->HandleMessage(type, data, size);
      };
      target.byomControlAllowed = [b] { b->OnControlAllowed(); };
      target.byomControlState = [b] { b->OnControlState(); };
      target.byomDisconnected = [b] { b->OnDisconnected(); };
    }
    PanelDispatcher::Options options;
    options.locked_delay = std::chrono::milliseconds(0);
    dispatcher = std::make_unique<PanelDispatcher>(*client, slot, std::move(target), options);
  }
};

void ResetEngine() {
  EngineGlobals& e = Engine();
  e.reverseControlState = REVERSE_CONTROL_REVOKED;
  e.receiverSoftwareLevel = kReceiverLevelStart;
  e.buildSwitches.SetByomFeatures(false);
  e.buildSwitches.byomEnabled = 0;
  e.shareType = SHARE_MIRROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Rig* rigs[2] = {new Rig(false), new Rig(true)};
  Rig& rig = *rigs[data[0] & 1];
  // The client's connection state carries over: a connect event makes its 2 MB of
  // buffers only when they are gone, and making them for every input would cost most of
  // the run.
  ResetEngine();
  rig.client->SetSenderList({});
  size_t p = 1;
  while (size - p >= 5) {
    const uint8_t flags = data[p];
    const uint16_t type = wire::ReadLe16(data + p + 1);
    const size_t length = std::min<size_t>(wire::ReadLe16(data + p + 3), size - p - 5);
    p += 5;
    g_answers = flags;
    LinkMessage message;
    message.event = (flags & 1) != 0;
    message.type = type;
    message.data = length > 0 ? data + p : nullptr;
    message.length = static_cast<int32_t>(length);
    rig.dispatcher->OnReceive(message);
    p += length;
  }
  return 0;
}
