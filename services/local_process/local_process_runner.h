// `LocalProcessRunner`: the one implementation of `LocalProcessRunning`.
//
// A run starts the child with standard input from /dev/null and its whole
// environment given, reads both of its outputs through non-blocking pipes
// (standard output up to the invocation's maximum, the last 262,144 bytes of
// standard error), waits for its end and returns the status with both byte
// sequences. Output beyond the maximum is read and dropped until the child
// ends; the run then fails with `standardOutputLimitExceeded`. A descendant
// that keeps a pipe open does not hold the run: once the child has ended, what
// is already in the pipes is drained and the run completes.
//
// Cancellation of the calling task stops the child: SIGTERM at once, SIGKILL
// two seconds later if it still runs. The run still waits for the child's
// end, then fails with `CancellationError`, also when the child had already
// ended by itself. Cancelled before the launch, it starts nothing.
//
// Thread rule: actor; a run hops onto the runner's executor and lets other
// runs proceed while it waits. Every run owns its own child, pipes and
// buffers; the readers, the termination waiter and the force-kill task are
// tasks of their own on the shared pool (the waiter blocks on a thread of the
// blocking pool). Ownership rule: `clock` must outlive the runner and every
// run's force-kill task, which may end shortly after its run: give it the
// program's lifetime.
#pragma once

#include <cstdint>

#include "core/concurrency/actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "services/local_process/local_process_running.h"

namespace korvello {

class LocalProcessRunner final : public LocalProcessRunning, public Actor {
public:
  static constexpr std::int64_t kMaximumDiagnosticByteCount = 262'144;

  // The force-kill delay (and the readers' pauses where a pipe cannot be
  // waited on) run on `clock`: give it a `SystemContinuousClock`, so that a
  // delay due while the machine slept ends when it wakes.
  explicit LocalProcessRunner(MonotonicClock& clock);

  std::int64_t maximumDiagnosticByteCount() const { return kMaximumDiagnosticByteCount; }

  Task<LocalProcessResult> run(LocalProcessInvocation invocation) override;

private:
  MonotonicClock& clock_;
};

}  // namespace korvello
