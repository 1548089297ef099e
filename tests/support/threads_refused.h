#pragma once

#include <functional>

namespace tolvane::test {

// What RunWithThreadsRefused returns when the system could not be made to refuse threads
// here (the test then skips).
constexpr int kThreadsNotRefused = 77;

// Runs body in a forked child in which the system refuses every new thread, as it does
// when a user's process limit is reached: the child drops to an unprivileged user whose
// process limit is 0. Returns body's result (0..76 for the test to read), or -1 when the
// child died. Call it before the test makes threads of its own.
int RunWithThreadsRefused(const std::function<int()>& body);

// The same child, with threads refused only from the moment body calls RefuseThreads (and
// allowed again by AllowThreads): for refusals in the middle of work whose threads run.
int RunInChild(const std::function<int()>& body);
// In such a child: false when the system could not be made to refuse (body then returns
// kThreadsNotRefused) or to allow threads again.
bool RefuseThreads();
bool AllowThreads();

}  // namespace tolvane::test
