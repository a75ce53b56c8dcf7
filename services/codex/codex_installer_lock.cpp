/*
 * Takes the installer lock by polling: the state directory is prepared, the lock file is opened
 * and checked once, and a loop then alternates a non-blocking try with a sleep on the caller's
 * clock. Failures leave as exceptions, which destroy the local handle on the way out.
 */
#include "services/codex/codex_installer_lock.h"

#include <chrono>
#include <cstdint>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/sleep.h"
#include "records/meeting_access/meeting_access_files.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {

Task<std::unique_ptr<LockFile>> acquireCodexInstallerLock(FileURL stateDirectory, MonotonicClock& clock,
                                                          std::chrono::nanoseconds bound,
                                                          std::shared_ptr<DurableFileSystem> fileSystem) {
  checkCancellation();
  prepareMeetingAccessDirectory(stateDirectory.fileSystemPath(), true, *fileSystem);
  std::unique_ptr<LockFile> lock;
  std::uint32_t mode = 0;
  try {
    lock = fileSystem->openLockFile(stateDirectory.appending(kCodexInstallerLockFile, false),
                                    LockFile::Opening::creating);
    mode = validatePrivateFile(lock->status());
  } catch (const MeetingAccessProjectionError&) {
    // Caught ahead of `Error` so that the refusal keeps its own type and case.
    throw;
  } catch (const Error&) {
    // The open or the status failed: nothing about the file is known to be unsafe.
    throw CodexPluginFailure(CodexPluginFailure::Case::operationFailed);
  }
  if (mode != 0600) throw MeetingAccessProjectionError(MeetingAccessProjectionError::Case::unsafeFile);
  // The deadline is compared only after a failed try, so a bound of zero still gives one attempt.
  const MonotonicClock::time_point giveUp = clock.now() + bound;
  for (;;) {
    bool taken = false;
    try {
      taken = lock->lock(LockFile::Mode::exclusive, std::chrono::milliseconds(0));
    } catch (const Error&) {
      throw CodexPluginFailure(CodexPluginFailure::Case::operationFailed);
    }
    if (taken) {
      // A cancellation seen here wins over the lock just taken: the throw destroys the handle
      // instead of returning it.
      checkCancellation();
      co_return lock;
    }
    if (clock.now() >= giveUp) throw CodexInstallerLockBusy();
    co_await sleepFor(clock, std::chrono::milliseconds(50));
  }
}

}  // namespace korvello
