#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/pulse_server.h"

namespace tolvane::test {

// The test sound servers come with a "BYOM-Media" sink made in advance, for the tests that
// need one. A test of the program making its own takes that one away for its duration
// and puts it back after.
class WithoutPremadeMediaSink {
 public:
  static constexpr const char* kSink = "byom_media";

  WithoutPremadeMediaSink() { removed_ = RemoveAll(); }
  // Whatever the test left (also when it failed) goes, and the server's own comes back.
  ~WithoutPremadeMediaSink() {
    RemoveAll();
    if (!removed_) return;
    audio::PulseServer server;
    if (!server.Connect("test")) return;
    server.LoadModule("module-null-sink", std::string("sink_name=") + kSink +
                                              " rate=48000 channels=2"
                                              " sink_properties=device.description=BYOM-Media");
    server.WaitUntil([&] { return Has(server, kSink); });
  }
  WithoutPremadeMediaSink(const WithoutPremadeMediaSink&) = delete;
  WithoutPremadeMediaSink& operator=(const WithoutPremadeMediaSink&) = delete;

  // Every sink described "BYOM-Media"; true when one was taken away.
  static bool RemoveAll() {
    audio::PulseServer server;
    if (!server.Connect("test")) return false;
    bool removed = false;
    for (const audio::SinkInfo& sink : server.ListSinks()) {
      if ((sink.name == kSink || sink.description == "BYOM-Media") &&
          sink.ownerModule != 0xFFFFFFFFu && server.UnloadModule(sink.ownerModule)) {
        removed = true;
      }
    }
    server.WaitUntil([&] {
      for (const audio::SinkInfo& sink : server.ListSinks()) {
        if (sink.name == kSink || sink.description == "BYOM-Media") return false;
      }
      return true;
    });
    return removed;
  }

  static bool Has(audio::PulseServer& server, const std::string& name) {
    for (const audio::SinkInfo& sink : server.ListSinks()) {
      if (sink.name == name) return true;
    }
    return false;
  }

 private:
  bool removed_ = false;
};

}  // namespace tolvane::test
