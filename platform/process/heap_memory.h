// How much freed memory the process's heap (glibc's allocator) keeps from
// the system.
//
// glibc maps a block of at least its mmap threshold on its own and unmaps it
// when it is freed, but it raises that threshold to the size of every such
// block freed, up to 32 MiB. After the first large free, blocks of up to
// that size come from the arena of the thread that allocates them, and each
// thread of a pool has its own arena: every arena that once held a
// recording's fragments, a model's working buffers or a decoded window keeps
// their pages after they are freed, so a long recording's resident memory
// grows with the threads that took turns at its work, not with what is held.
// `boundHeapRetention` fixes the threshold at glibc's initial 128 KiB, so
// large blocks always go back when freed; `releaseFreeHeapMemory` hands the
// system the free pages every arena still holds (smaller blocks, freed
// between ones still in use), which a long job leaves behind.
//
// Both may be called from any thread at any time; the first belongs at the
// start of a program, before its threads allocate.
#pragma once

#include <cstddef>

namespace korvello {

// The block size from which the heap maps blocks of their own.
inline constexpr std::size_t kHeapMappedBlockThreshold = 128 * 1024;

// Fixes the mmap threshold (and with it the trim threshold, which glibc
// otherwise moves along) for the rest of the process.
void boundHeapRetention();

// Returns the free pages of every arena to the system; the freed memory
// stays the heap's, so nothing in use moves. Costs a walk over the free
// blocks: call it after a large piece of work, not in a loop.
void releaseFreeHeapMemory();

}  // namespace korvello
