#pragma once

// A read of freed memory inside GLib, GDK or GTK goes unseen while the memory keeps its
// old contents: the sanitizer checks only the reads of our own code, and GLib's slice
// allocator keeps freed blocks as they were. Poisoned, GLib frees through malloc and the
// sanitizer fills every freed block, so such a read takes garbage and the process falls
// over. A process reads both settings at its start.
#include <string>
#include <vector>

namespace tolvane::test {

// This process's environment ("NAME=value" each), with freed memory poisoned: for a
// program a test starts.
std::vector<std::string> EnvironmentWithFreedMemoryPoisoned();

// For a test whose own process must run with freed memory poisoned, first in its body:
//   if (test::RanWithFreedMemoryPoisoned()) return;
// As the test runner starts it, it runs the same test again in a child of this test
// program, poisoned, reports how the child ended as this test's result and returns true.
// In that child it returns false: the test goes on there.
bool RanWithFreedMemoryPoisoned();

}  // namespace tolvane::test
