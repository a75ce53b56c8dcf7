#include "platform/process/heap_memory.h"

#include <malloc.h>

namespace korvello {

void boundHeapRetention() {
  // Setting either threshold explicitly also turns off glibc's dynamic
  // adjustment of both, which is the point: the values are its defaults.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMappedBlockThreshold));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapMappedBlockThreshold));
}

void releaseFreeHeapMemory() { (void)::malloc_trim(0); }

}  // namespace korvello
