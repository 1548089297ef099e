#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The program's own changes of the default sink, each remembered only for the change it
// causes: a set counts as the program's from the moment it is asked for until the server
// is seen reporting another default after it took effect. A later change back to the same
// sink is someone else's (the user picking it again), however many threads set defaults.
//
// A look at the default is a read that began and was answered at two moments: a default
// that came from one of our sets is only claimed for reads that may have seen it, so a
// read that was on its way while the default moved on is judged as it was made.
namespace tolvane::audio {

class OwnDefaultSets {
 public:
  using Clock = std::chrono::steady_clock;

  // A set of `sink` is asked for; the ticket is for Answered.
  static uint64_t Asked(const std::string& sink);
  // The set came back, made or not: from here on a look at another default ends it.
  static void Answered(uint64_t ticket);
  // The server reported `sink` as the default in a read begun at `begun` and answered at
  // `answered`: every set that took effect before the read and names another sink is over.
  static void Seen(const std::string& sink, Clock::time_point begun, Clock::time_point answered);
  // Whether a default of `sink` so read is one of the program's own sets.
  static bool Claims(const std::string& sink, Clock::time_point begun,
                     Clock::time_point answered);
  // Tests: forgets every set.
  static void Forget();
};

}  // namespace tolvane::audio
