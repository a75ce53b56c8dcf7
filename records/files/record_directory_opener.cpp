/*
 * Turns a stored file path into a request to show its parent directory in the file manager. `open`
 * checks in a fixed order: cancellation, the form of the path, the directory on disk, the
 * application, then the open call itself. A step that fails ends the call, so the later ones run
 * only once the earlier ones have passed.
 */
#include "records/files/record_directory_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/posix_file.h"

namespace korvello {

namespace {

const char* caseName(RecordDirectoryOpenError::Case c) {
  switch (c) {
    case RecordDirectoryOpenError::Case::invalidRecordPath: return "invalidRecordPath";
    case RecordDirectoryOpenError::Case::directoryUnavailable: return "directoryUnavailable";
    case RecordDirectoryOpenError::Case::fileManagerUnavailable: return "fileManagerUnavailable";
    case RecordDirectoryOpenError::Case::openFailed: return "openFailed";
  }
  return "unknown";
}

// The strings are taken by value, so the coroutine owns them while it is suspended; the workspace
// is only pointed to and must live until the open ends.
Task<void> openWith(DesktopWorkspace* workspace, std::string directory, std::string application) {
  Task<void> opening = workspace->openDirectory(std::move(directory), std::move(application));
  co_await std::move(opening);
}

}  // namespace

RecordDirectoryOpenError::RecordDirectoryOpenError(Case c)
    : Error("RecordDirectoryOpenError", static_cast<int>(c), caseName(c)), case_(c) {}

RecordDirectoryOpener::RecordDirectoryOpener(ApplicationLookup applicationLookup, OpenURL openURL)
    : applicationLookup_(std::move(applicationLookup)), openURL_(std::move(openURL)) {}

RecordDirectoryOpener::RecordDirectoryOpener(DesktopWorkspace& workspace)
    : RecordDirectoryOpener([&workspace] { return workspace.fileManagerApplication(); },
                            [&workspace](std::string directory, std::string application) {
                              return openWith(&workspace, std::move(directory), std::move(application));
                            }) {}

Task<void> RecordDirectoryOpener::open(std::optional<std::string> recordPath) {
  co_await hopTo(MainActor::executor());
  checkCancellation();
  // The empty test must come before `front()`, which is undefined on an empty string.
  // `~/rec/notes.md` is refused as well, since `~` is not expanded here.
  if (!recordPath || recordPath->empty() || recordPath->front() != '/') {
    throw RecordDirectoryOpenError(RecordDirectoryOpenError::Case::invalidRecordPath);
  }
  std::string directory = parentPath(*recordPath);
  struct stat st {};
  // `stat` follows links, so a link to a directory passes. The file named by the path is not
  // looked at and may be gone.
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(directory.c_str(), R_OK) != 0) {
    throw RecordDirectoryOpenError(RecordDirectoryOpenError::Case::directoryUnavailable);
  }
  std::optional<std::string> application = applicationLookup_();
  if (!application) throw RecordDirectoryOpenError(RecordDirectoryOpenError::Case::fileManagerUnavailable);
  bool failed = false;
  try {
    Task<void> opening = openURL_(directory, *application);
    co_await std::move(opening);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    // Must come before the throw: a cancelled task reports the cancellation even when the open
    // call failed.
    checkCancellation();
    throw RecordDirectoryOpenError(RecordDirectoryOpenError::Case::openFailed);
  }
  checkCancellation();
}

}  // namespace korvello
