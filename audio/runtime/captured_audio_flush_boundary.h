// `CapturedAudioFlushBoundary`: a marker that travels through a source's
// event stream behind the buffers accepted before it. Whoever waits on it
// learns that everything queued before it has been handed on: the stream's
// consumer completes it when it takes it out, and a gate that closes, or a
// stream that refuses it, completes it at once, so no waiter hangs.
//
//   auto boundary = gate.enqueueFlushBoundary();
//   co_await boundary->wait();
//
// Thread rule: any thread; `wait` from a task. Waiters are resumed in the
// order they began to wait, on their own executors, never on the completer's
// stack. Ownership rule: shared by the gate, the stream and every waiter.
#pragma once

#include <mutex>
#include <vector>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"

namespace korvello {

class CapturedAudioFlushBoundary {
public:
  CapturedAudioFlushBoundary() = default;
  CapturedAudioFlushBoundary(const CapturedAudioFlushBoundary&) = delete;
  CapturedAudioFlushBoundary& operator=(const CapturedAudioFlushBoundary&) = delete;

  // Returns once the boundary is completed (at once when it already is).
  Task<void> wait();
  // Marks it completed and resumes the waiters; later calls do nothing.
  void complete();
  bool isCompleted() const;

private:
  mutable std::mutex lock_;
  // Guarded by lock_.
  bool isCompleted_ = false;
  std::vector<CheckedContinuation<void>> waiters_;
};

}  // namespace korvello
