// `concurrentPerform`: the concurrent loop over an index range. Runs
// `body(i)` once for every i in [0, iterations), spread over the threads of a
// pool and the calling thread, and returns when every call has ended.
//
//   concurrentPerform(blocks, [&](std::int64_t block) { copyBlock(block); });
//
// Each index is one job's worth of work: callers cut fine-grained work into
// blocks themselves, since an index costs an atomic claim. The caller claims
// indices too, so the loop finishes even when every pool thread is busy (or
// the caller is one of them): it never waits for a job that has not started.
//
// Thread rule: `body` runs on several threads at once and must be safe for
// that; it must not throw (a throw ends the process) and should not block.
// Ownership rule: `body` is only borrowed; no call of it happens after the
// loop returns, though pool jobs that found no index left may still end later.
#pragma once

#include <cstdint>
#include <functional>

#include "core/concurrency/executor.h"

namespace korvello {

void concurrentPerform(std::int64_t iterations, const std::function<void(std::int64_t)>& body,
                       ThreadPoolExecutor& pool = globalExecutor());

}  // namespace korvello
