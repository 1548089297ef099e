#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sys/virtual_mic.h"

namespace tolvane::test {

// A recording stand-in for the BYOM microphone; its state is shared by every handle.
class FakeMicDevice : public std::enable_shared_from_this<FakeMicDevice> {
 public:
  std::unique_ptr<VirtualMic> MakeMic();

  // Opens fail this many times before they succeed; -1 for always.
  void SetOpenFailures(int n);
  void SetInUse(bool inUse);
  // Every open handle loses its device, as when the sound server restarts.
  void LoseDevice();
  int Recoveries() const;
  int OpenAttempts() const;
  int HandlesMade() const;
  size_t BytesWritten() const;
  int Writes() const;
  int LastRate() const;
  int LastChannels() const;

 private:
  friend class FakeVirtualMic;
  mutable std::mutex mutex_;
  int openFailures_ = 0;
  int openAttempts_ = 0;
  int handles_ = 0;
  bool inUse_ = false;
  bool lost_ = false;
  int recoveries_ = 0;
  size_t bytes_ = 0;
  int writes_ = 0;
  int rate_ = 0;
  int channels_ = 0;
};

}  // namespace tolvane::test
