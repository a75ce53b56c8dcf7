// The installer lock: "installer.lock" in the plug-in connection's state
// directory, an exclusive flock that keeps the connect, reconcile and remove
// procedures of several processes apart.
//
//   UniqueFd held = co_await acquireCodexInstallerLock(stateDirectory, clock);
//   ...                      // the procedure
//   held.reset();            // closing the descriptor releases the lock
//
// The wait has no bound: it retries every 50 ms until the lock is free or
// the calling task is cancelled (CancellationError, nothing held). The file
// is never written, truncated or deleted.
//
// Failures: `CodexPluginFailure::operationFailed` when the file cannot be
// opened or locked; `MeetingAccessProjectionError` (`unsafeFile`) when it or
// the state directory is not private to the user (mode 0600 / 0700, owned,
// one link, no symbolic link); the descriptor is closed before any throw.
// Thread rule: awaited from any task. Ownership rule: `clock` outlives the wait.
#pragma once

#include <string>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/unique_fd.h"

namespace korvello {

inline constexpr const char* kCodexInstallerLockFile = "installer.lock";

Task<UniqueFd> acquireCodexInstallerLock(std::string stateDirectory, MonotonicClock& clock);

}  // namespace korvello
