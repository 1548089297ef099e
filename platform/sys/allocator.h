#pragma once

namespace tolvane {

// The allocator set up for a program that casts for hours: every cast and reverse run
// starts threads that allocate large picture and encoder buffers and free them on stop.
// With glibc's defaults that freed memory piles up as resident memory: an arena per
// thread keeps its own, and the mmap threshold climbs to the largest buffer freed, so
// later buffers come from the heaps and fragment them. Two arenas and a fixed threshold
// (buffers above it are mapped and unmapped on their own) keep the resident size flat.
// Call once, first thing in main.
void ConfigureAllocator();

// Gives memory the allocator holds free back to the system (free pages inside its heaps
// are not returned on their own). Costs a few milliseconds: call it when a large piece
// of work has ended, never on a hot path.
void ReturnFreedMemory();

}  // namespace tolvane
