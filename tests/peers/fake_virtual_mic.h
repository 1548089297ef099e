#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sys/virtual_mic.h"

namespace tolvane::test {

// A recording stand-in for the BYOM microphone; its state is shared by every handle.
class FakeMicDevice : public std::enable_shared_from_this<FakeMicDevice> {
 public:
  std::unique_ptr<VirtualMic> MakeMic();

  // Opens fail this many times before they succeed; -1 for always.
  void SetOpenFailures(int n);
  void SetInUse(bool inUse);
  // While held, every write waits (as against a sound server that does not take data).
  void HoldWrites(bool hold);
  // True when some write ran on that thread.
  bool WrittenOn(std::thread::id thread) const;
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
  size_t bytes_ = 0;
  int writes_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  bool holdWrites_ = false;
  std::condition_variable released_;
  std::set<std::thread::id> writers_;
};

}  // namespace tolvane::test
