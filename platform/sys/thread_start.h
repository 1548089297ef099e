#pragma once

#include <functional>
#include <thread>

namespace tolvane {

// Runs body on a new thread that `thread` then owns. False when the system refuses a thread
// (too many threads or processes, no memory): `thread` is left without one and body never
// runs. std::thread reports the refusal by throwing, which would end the process on a
// thread that delivers panel data; every owner reports it as a result instead.
// `thread` must not hold a running thread.
bool StartThread(std::thread& thread, std::function<void()> body, const char* what);

}  // namespace tolvane
