#include "services/codex/codex_installer_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/sleep.h"
#include "records/meeting_access/meeting_access_files.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {

Task<UniqueFd> acquireCodexInstallerLock(FileURL stateDirectory, MonotonicClock& clock,
                                         std::chrono::nanoseconds bound) {
  checkCancellation();
  prepareMeetingAccessDirectory(stateDirectory.fileSystemPath(), true);
  const std::string path = stateDirectory.appending(kCodexInstallerLockFile, false).fileSystemPath();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw CodexPluginFailure(CodexPluginFailure::Case::operationFailed);
  mode_t mode = 0;
  try {
    mode = validatePrivateFile(fd.get(), path);
  } catch (const MeetingAccessProjectionError&) {
    throw;
  } catch (const Error&) {
    // fstat itself failed: nothing about the file is known to be unsafe.
    throw CodexPluginFailure(CodexPluginFailure::Case::operationFailed);
  }
  if (mode != 0600) throw MeetingAccessProjectionError(MeetingAccessProjectionError::Case::unsafeFile);
  const MonotonicClock::time_point giveUp = clock.now() + bound;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      checkCancellation();
      co_return fd;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) throw CodexPluginFailure(CodexPluginFailure::Case::operationFailed);
    if (clock.now() >= giveUp) throw CodexInstallerLockBusy();
    co_await sleepFor(clock, std::chrono::milliseconds(50));
  }
}

}  // namespace korvello
