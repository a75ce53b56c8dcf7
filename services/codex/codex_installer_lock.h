// The installer lock: "installer.lock" in the plug-in connection's state
// directory, an exclusive flock that keeps the connect, reconcile and remove
// procedures of several processes apart.
//
//   std::unique_ptr<LockFile> held = co_await acquireCodexInstallerLock(stateDirectory, clock);
//   ...                      // the procedure
//   held.reset();            // the handle's end releases the lock
//
// It retries every 50 ms until the lock is free, the calling task is
// cancelled (CancellationError, nothing held) or `bound` has passed since
// the first try (`operationFailed`): a process that hangs while holding it
// must not hold us for ever. The file is never written, truncated or
// deleted.
//
// Failures: `CodexPluginFailure::operationFailed` when the file cannot be
// opened or locked, `CodexInstallerLockBusy` (read as `operationFailed`)
// when another holder kept it past the bound; `MeetingAccessProjectionError` (`unsafeFile`) when it or
// the state directory is not private to the user (mode 0600 / 0700, owned,
// one link, no symbolic link); the file is closed before any throw. The
// directory and the file are those of `fileSystem`.
// Thread rule: awaited from any task. Ownership rule: `clock` outlives the wait.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {

inline constexpr const char* kCodexInstallerLockFile = "installer.lock";

// Another connect or removal held the lock for the whole wait.
class CodexInstallerLockBusy final : public CodexPluginFailure {
public:
  CodexInstallerLockBusy() : CodexPluginFailure(Case::operationFailed) {}
};
inline constexpr std::chrono::seconds kCodexInstallerLockBound{60};

Task<std::unique_ptr<LockFile>> acquireCodexInstallerLock(
    FileURL stateDirectory, MonotonicClock& clock, std::chrono::nanoseconds bound = kCodexInstallerLockBound,
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

}  // namespace korvello
