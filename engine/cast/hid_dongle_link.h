#pragma once

#include "engine/cast/dongle_link.h"

namespace tolvane {

class CastSession;

// The cast's view of the session's HidClient; cast notices go through the session so
// that dongle-dp mode keeps its cast state.
class HidDongleLink : public DongleLink {
 public:
  explicit HidDongleLink(CastSession& session) : session_(session) {}
  bool IsOpen() const override;
  int SendVideo(const uint8_t* data, int length) override;
  int SendAudio(const uint8_t* data, int length) override;
  int SendEnvelope(uint32_t type, const uint8_t* data, int length) override;
  int SendCastStart(uint8_t flag, uint32_t width, uint32_t height) override;
  int SendCastStop(uint8_t flag) override;

 private:
  CastSession& session_;
};

}  // namespace tolvane
