#pragma once

#include <atomic>
#include <string>
#include <thread>

// Plays a continuous 440 Hz tone as a playback stream of its own (a "sink input" with the
// given name), on a sink or on the default sink, until destroyed.
namespace tolvane::test {

class TonePlayer {
 public:
  // Two tones of one pitch mixed on one device can cancel each other out, whatever their
  // phases happen to be; give the second a smaller `amplitude` and the sum never falls below
  // the difference of the two.
  TonePlayer(std::string streamName, const char* sink = nullptr, double hz = 440.0,
             double amplitude = 0.5);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  bool Playing() const { return ok_; }

 private:
  void Play();

  std::string name_;
  std::string sink_;
  bool hasSink_;
  double hz_;
  double amplitude_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ok_{false};
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

}  // namespace tolvane::test
