#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/pcm_out.h"
#include "platform/sys/virtual_mic.h"

namespace tolvane::audio {
class PulseServer;
}

namespace tolvane {

// The microphone on PulseAudio or PipeWire's PulseAudio server: a null sink that the program
// plays into, whose monitor is remapped as a source of its own, the device applications
// record from. Open finds the two or loads them (and unloads on Close what it loaded); "in
// use" means the source has at least one recording stream. Safe to call from several threads.
//
// The devices it loads carry its process id, so a later run can tell the leftovers of a
// process that died (taken away and made anew, then unloaded on Close) from devices another
// live handle or the user made (used, never unloaded). When the server restarts, the
// connection and the devices are gone: IsOpen turns false and Recover makes them again.
class PulseVirtualMic : public VirtualMic {
 public:
  struct Names {
    std::string feedSink = "byom_mic_feed";
    std::string feedDescription = "BYOM-Mic-Feed";
    std::string source = "byom_mic";
    std::string sourceDescription = "BYOM-Microphone";
  };

  explicit PulseVirtualMic(Names names);
  ~PulseVirtualMic() override;

  static constexpr const char* kMakerProperty = "tolvane.mic_maker";

  bool Open() override;
  bool IsOpen() const override;
  bool Recover() override;
  bool IsInUse() override;
  bool Write(const int16_t* samples, size_t bytes, int sampleRate, int channels) override;
  void Interrupt() override;
  void Close() override;

  const Names& names() const { return names_; }

 private:
  bool OpenLocked();  // controlMutex_ held
  void RemoveLeftovers(audio::PulseServer& server);
  bool MakeDevices(audio::PulseServer& server);
  bool OpenPlayback(int sampleRate, int channels);
  void UnloadOwnModules(audio::PulseServer& server);

  const Names names_;
  mutable std::mutex controlMutex_;  // the control connection and the loaded modules
  std::unique_ptr<audio::PulseServer> control_;
  int64_t loadedSink_ = -1;
  int64_t loadedSource_ = -1;
  bool wanted_ = false;  // between a successful Open and Close

  // The feed, played like any output so that a write waiting for a server that stopped
  // answering can be ended (Interrupt needs no lock).
  const std::unique_ptr<PcmOut> playback_;
  std::mutex playMutex_;  // the feed's format and its use by writers
  int playRate_ = 0;
  int playChannels_ = 0;
};

}  // namespace tolvane
