#pragma once

#include <chrono>
#include <functional>

namespace tolvane {

// The X connection lost: the server ended, or another program killed our client. Xlib then
// calls the process's I/O error handler and ends the process once it returns; GDK's ends it
// at once. Ours first lets the program say its last words (put back what it changed outside
// the process), then ends it with status 1 all the same: the loss is an error.
//
// The handler runs on whichever thread noticed the loss, with that thread's display locked,
// and any other thread on X may be held for good. So the words run on a thread of their own
// and are given a bounded time: a hung peer of theirs must not keep the process alive.
class XConnectionLoss {
 public:
  static constexpr std::chrono::milliseconds kLastWordsLimit{4000};

  // Makes ours the process's I/O error handler. After the toolkit has set its own.
  static void ClaimHandler();
  // The words said on a loss; null for none. Any thread. Replacing them waits until words
  // already being said are done (or the process has ended), so that their owner may go.
  static void SetLastWords(std::function<void()> words);
};

}  // namespace tolvane
