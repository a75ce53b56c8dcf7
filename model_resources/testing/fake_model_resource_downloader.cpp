/*
 * Plays back a scripted download: the request is logged and its script copied under the mutex,
 * then the hook, the error or the file write runs through runBlocking without that mutex. Requests
 * without a script are logged before they fail.
 */
#include "model_resources/testing/fake_model_resource_downloader.h"

#include <fcntl.h>

#include <cerrno>

#include "core/concurrency/run_blocking.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/unique_fd.h"

namespace korvello::testing {

void FakeModelResourceDownloader::setScript(const std::string& url, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[url] = std::move(script);
}

std::vector<std::string> FakeModelResourceDownloader::requestedURLs() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

Task<void> FakeModelResourceDownloader::download(std::string sourceURL, FileURL destination, std::int64_t,
                                                 Progress progress) {
  // Copied out so that the hook can block, or call requestedURLs, without holding the mutex.
  std::optional<Script> script;
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(sourceURL);
    if (auto found = scripts_.find(sourceURL); found != scripts_.end()) script = found->second;
  }
  if (!script) throw ModelResourceDownloadError::httpStatus(404);
  auto finishing = runBlocking([script, destination, progress] {
    if (script->beforeFinishing) script->beforeFinishing(progress);
    // Thrown before the file is opened, so a scripted failure creates nothing at the destination.
    if (script->error) throw *script->error;
    UniqueFd fd;
    try {
      // O_EXCL makes the existence check and the creation one atomic step; an existing file, or a
      // symbolic link even if dangling, gives EEXIST.
      fd = openFile(destination.fileSystemPath(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    } catch (const FileError& error) {
      if (error.errnoValue() == EEXIST) throw ModelResourceDownloadError::destinationAlreadyExists();
      throw;
    }
    writeAll(fd.get(), script->bytes, destination.fileSystemPath());
    fd.close(destination.fileSystemPath());
  });
  co_await finishing;
}

}  // namespace korvello::testing
