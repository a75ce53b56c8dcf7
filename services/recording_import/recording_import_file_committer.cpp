/*
 * Brings an imported recording into the records directory as a set of files that either all appear
 * or are taken back out. Audio is first prepared under a hidden name built from the attempt's
 * UUID. publish then writes the text files under hidden staged names and publishes audio and texts
 * one by one, collecting a token for each so that a failure, or a later rollBack, can withdraw
 * them. A marker file holding the source path lets interruptedImports find attempts that were
 * never finished. The file names are the only link between a crashed run and the next one, so the
 * builders and recognisers of names must change together.
 */
#include "services/recording_import/recording_import_file_committer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/concurrency/cancellation.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "records/files/record_files_error.h"

namespace korvello {

namespace {

// Shared by the prepared audio and the marker of an attempt; only the suffix tells them apart. The
// leftover sweep matches the audio suffix and not the marker's, so markers survive it until
// forgetInterruptedImport removes them.
constexpr std::string_view kImportAudioPrefix = ".media-import-";
constexpr std::string_view kImportAudioSuffix = ".m4a";
constexpr std::string_view kImportStagedMarker = ".import-";
constexpr std::string_view kImportStagedSuffix = ".tmp";
constexpr std::string_view kImportMarkerSuffix = ".source";
// A path and then some: anything longer is no marker of ours.
constexpr std::size_t kMaximumMarkerByteCount = 16 * 1024;

// Parsing alone does not settle the letter case, so the text is compared with its own lowercase
// form. Only the exact spelling that the name builders write is accepted.
bool isLowercaseUuid(std::string_view text) {
  const std::optional<Uuid> uuid = Uuid::parse(text);
  return uuid && uuid->lowercaseString() == text;
}

// Used in cleanup paths, where a failed removal must neither replace the error being handled nor
// escape a noexcept caller.
void removeImportFileQuietly(DurableFileSystem& fileSystem, const FileURL& file) noexcept {
  try {
    fileSystem.removeFile(file);
  } catch (...) {
  }
}

// The bytes go to a new file only: an existing staged name is never
// overwritten, and a link planted there is not followed.
void writeNewImportFile(DurableFileSystem& fileSystem, const FileURL& file, std::string_view bytes) {
  // Stays outside the try: if creation fails because the name exists, the file there is not ours
  // and must not be removed.
  std::unique_ptr<WritableFile> out = fileSystem.createFile(file, 0600);
  try {
    out->write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    // Closed explicitly inside the try so that an error reported at close also removes the file
    // instead of leaving a partial one behind.
    out->close();
  } catch (...) {
    // The handle is let go before the file is removed by name.
    out.reset();
    removeImportFileQuietly(fileSystem, file);
    throw;
  }
}

// None when the name cannot be looked at.
std::optional<FileStatus> statusOrNone(DurableFileSystem& fileSystem, const FileURL& url) {
  // Only a FileError becomes none; other exceptions pass through. An empty result therefore means
  // either that nothing is there or that it could not be examined, and callers treat both as
  // "leave it alone".
  try {
    return fileSystem.status(url);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

// At most `limit` bytes of the file, so that an endless one costs no more.
std::string readAtMost(DurableFileSystem& fileSystem, const FileURL& file, std::size_t limit) {
  std::unique_ptr<ReadableFile> in = fileSystem.openForReading(file);
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < limit) {
    // The last read is cut down to what is left of the limit. With a limit of 16385 bytes, four
    // full reads of 4096 are followed by one of a single byte.
    const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    const std::size_t count = in->read(std::as_writable_bytes(std::span(buffer, want)));
    // A read of zero bytes marks the end of the file; shorter reads than asked for simply go round
    // the loop again.
    if (count == 0) break;
    bytes.append(buffer, count);
  }
  return bytes;
}

}  // namespace

RecordingImportFileCommitter::RecordingImportFileCommitter(RecordFilePublisher publisher)
    : publisher_(std::move(publisher)) {}

std::string RecordingImportFileCommitter::preparedAudioName(const Uuid& attemptID) {
  return std::string(kImportAudioPrefix) + attemptID.lowercaseString() + std::string(kImportAudioSuffix);
}

// For the final name "notes.txt" this gives ".notes.txt.import-", the UUID in lowercase and
// ".tmp". The fresh UUID keeps two stagings of the same final name apart, and isLeftoverName
// recognises exactly this shape.
std::string RecordingImportFileCommitter::stagedName(std::string_view finalName, const Uuid& uuid) {
  return "." + std::string(finalName) + std::string(kImportStagedMarker) + uuid.lowercaseString() +
         std::string(kImportStagedSuffix);
}

namespace {

// Length of a UUID in its hyphenated text form: 32 hex digits and 4 hyphens.
constexpr std::size_t kImportUuidLength = 36;

// "." + a non-empty name + marker + a UUID + suffix.
bool hasHiddenImportTail(std::string_view entry, std::string_view marker, std::string_view suffix,
                         bool (*isUuid)(std::string_view)) {
  const std::size_t tail = marker.size() + kImportUuidLength + suffix.size();
  // The size check runs before any substr, so the offsets below cannot wrap around. For the staged
  // form the tail is 8 + 36 + 4 = 48 characters, and the entry needs at least 50: the leading dot,
  // one character of a name, and the tail.
  if (!entry.starts_with('.') || !entry.ends_with(suffix) || entry.size() <= tail + 1) return false;
  return entry.substr(entry.size() - tail, marker.size()) == marker &&
         isUuid(entry.substr(entry.size() - tail + marker.size(), kImportUuidLength));
}

bool isUppercaseUuid(std::string_view text) {
  const std::optional<Uuid> uuid = Uuid::parse(text);
  return uuid && uuid->uuidString() == text;
}

// Guards removal: a directory, another user's file or an entry that cannot be examined is never
// deleted, even if its name matches.
bool isOwnRegularFile(DurableFileSystem& fileSystem, const FileURL& file) {
  const std::optional<FileStatus> status = statusOrNone(fileSystem, file);
  return status && status->type == FileStatus::Type::regular && status->ownerID == ::geteuid();
}

void removeLeftoversIn(DurableFileSystem& fileSystem, const FileURL& directory) {
  for (const std::string& entry : fileSystem.directoryEntries(directory)) {
    if (!RecordingImportFileCommitter::isLeftoverName(entry)) continue;
    const FileURL file = directory.appending(entry, false);
    if (isOwnRegularFile(fileSystem, file)) removeImportFileQuietly(fileSystem, file);
  }
}

}  // namespace

// Accepts three shapes: the prepared audio name, which must be exactly 14 + 36 + 4 = 54 characters
// long, a hidden name with an audio tail and an uppercase UUID, and the staged name with a
// lowercase UUID. Anything accepted here may be deleted by removeLeftovers, so loosening a check
// puts other files at risk.
bool RecordingImportFileCommitter::isLeftoverName(std::string_view entry) {
  if (entry.starts_with(kImportAudioPrefix) && entry.ends_with(kImportAudioSuffix) &&
      entry.size() == kImportAudioPrefix.size() + kImportUuidLength + kImportAudioSuffix.size() &&
      isLowercaseUuid(entry.substr(kImportAudioPrefix.size(), kImportUuidLength))) {
    return true;
  }
  return hasHiddenImportTail(entry, kImportAudioPrefix, kImportAudioSuffix, isUppercaseUuid) ||
         hasHiddenImportTail(entry, kImportStagedMarker, kImportStagedSuffix, isLowercaseUuid);
}

// Sweeps the records directory itself, where prepared audio lies, and then each folder directly
// inside it, where staged files lie; it goes no deeper. Files of a running import have the same
// names as leftovers, so this must run while no import is under way.
void RecordingImportFileCommitter::removeLeftovers(const FileURL& recordsDirectory) noexcept {
  DurableFileSystem& fileSystem = *DurableFileSystem::production();
  try {
    removeLeftoversIn(fileSystem, recordsDirectory);
    for (const std::string& entry : fileSystem.directoryEntries(recordsDirectory)) {
      const FileURL directory = recordsDirectory.appending(entry, true);
      const std::optional<FileStatus> status = statusOrNone(fileSystem, directory);
      if (!status || status->type != FileStatus::Type::directory) continue;
      // Caught per folder, so that one unreadable folder does not end the sweep of the others.
      try {
        removeLeftoversIn(fileSystem, directory);
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

std::string RecordingImportFileCommitter::importMarkerName(const Uuid& attemptID) {
  return std::string(kImportAudioPrefix) + attemptID.lowercaseString() + std::string(kImportMarkerSuffix);
}

// Returns the attempts whose markers are still present, oldest marker first. It only reads: a
// marker is reported again on each call until forgetInterruptedImport removes it. An error while
// listing gives whatever was found so far, and a marker that cannot be read is skipped.
std::vector<InterruptedRecordingImport> RecordingImportFileCommitter::interruptedImports(
    const FileURL& recordsDirectory) noexcept {
  std::vector<std::pair<std::int64_t, InterruptedRecordingImport>> found;
  DurableFileSystem& fileSystem = *DurableFileSystem::production();
  try {
    for (const std::string& entry : fileSystem.directoryEntries(recordsDirectory)) {
      if (!entry.starts_with(kImportAudioPrefix) || !entry.ends_with(kImportMarkerSuffix) ||
          entry.size() != kImportAudioPrefix.size() + kImportUuidLength + kImportMarkerSuffix.size()) {
        continue;
      }
      const std::string_view idText = std::string_view(entry).substr(kImportAudioPrefix.size(), kImportUuidLength);
      const std::optional<Uuid> attemptID = Uuid::parse(idText);
      if (!attemptID || attemptID->lowercaseString() != idText) continue;
      const FileURL marker = recordsDirectory.appending(entry, false);
      const std::optional<FileStatus> status = statusOrNone(fileSystem, marker);
      if (!status || status->type != FileStatus::Type::regular || status->ownerID != ::geteuid()) continue;
      try {
        // One byte more than allowed is requested, so that an oversized marker shows itself by its
        // length: 16385 bytes read means too long, while exactly 16384 is still accepted. Without
        // the extra byte a cut-off path would pass as a whole one.
        std::string source = readAtMost(fileSystem, marker, kMaximumMarkerByteCount + 1);
        // A source must be an absolute path, so an empty or relative text is not reported.
        if (source.empty() || source.size() > kMaximumMarkerByteCount || source.front() != '/') continue;
        // Seconds and nanoseconds are joined into one sortable number: 2 s and 5 ns become
        // 2000000005. Markers written within the same second still keep their order.
        found.push_back({status->modifiedSeconds * 1'000'000'000 + status->modifiedNanoseconds,
                         InterruptedRecordingImport{*attemptID, std::move(source)}});
      } catch (...) {
      }
    }
  } catch (...) {
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InterruptedRecordingImport> imports;
  for (auto& [time, import] : found) imports.push_back(std::move(import));
  return imports;
}

// Does nothing when the marker is already gone, so it may be called more than once for an attempt.
void RecordingImportFileCommitter::forgetInterruptedImport(const FileURL& recordsDirectory,
                                                           const Uuid& attemptID) noexcept {
  DurableFileSystem& fileSystem = *DurableFileSystem::production();
  const FileURL marker = recordsDirectory.appending(importMarkerName(attemptID), false);
  if (isOwnRegularFile(fileSystem, marker)) removeImportFileQuietly(fileSystem, marker);
}

Task<void> RecordingImportFileCommitter::markImportStarted(FileURL recordsDirectory, Uuid attemptID,
                                                           std::string sourcePath) {
  co_await hopTo(executor());
  // Replaced whole or not at all, and on the disk before any audio is: a
  // crash at any point leaves either no marker or one that names the file.
  // It lies beside the records, outside every record's folder, and is
  // written on the real disk whatever the publisher's file system is.
  RecordFilePublisher{}.replace(sourcePath,
                                recordsDirectory.appending(importMarkerName(attemptID), false));
}

// Returns the path the importer should write to, creating the records directory first if needed.
// The file itself is not created here.
Task<FileURL> RecordingImportFileCommitter::prepareDestination(FileURL recordsDirectory, Uuid attemptID) {
  co_await hopTo(executor());
  DurableFileSystem& fileSystem = publisher_.fileSystem();
  createDirectories(fileSystem, recordsDirectory, 0700);
  const std::string name = preparedAudioName(attemptID);
  const FileURL destination = recordsDirectory.appending(name, false);
  // Refused before the importer writes anything: a leftover of the same
  // attempt must never be taken for this attempt's audio.
  if (fileSystem.status(destination)) throw RecordFilesError::fileAlreadyExists(name);
  co_return FileURL::file(destination.fileSystemPath());
}

// Writes each text under a staged name beside its final one and returns the pairs in the order
// given. If one fails, writeNewImportFile clears up the file it was writing and the handler here
// removes those completed before it, so the caller gets either all files or none.
std::vector<RecordingImportFileCommitter::StagedFile> RecordingImportFileCommitter::stageFilesNow(
    const std::vector<std::pair<std::string, std::string>>& files, const RecordFolderLease* lease) const {
  std::vector<StagedFile> staged;
  try {
    for (const auto& [finalURL, bytes] : files) {
      const FileURL finalFile = FileURL::file(finalURL);
      const std::string stagedURL = finalFile.deletingLastPathComponent()
                                        .appending(stagedName(finalFile.lastPathComponent(), Uuid::random()), false)
                                        .fileSystemPath();
      // Written beside the final name, so in the record's folder: the door
      // admits it as it would the final file.
      publisher_.admit(standardizedPath(stagedURL), lease);
      writeNewImportFile(publisher_.fileSystem(), FileURL::file(stagedURL), bytes);
      staged.push_back({FileURL::file(finalURL), FileURL::file(stagedURL)});
    }
  } catch (...) {
    for (const StagedFile& file : staged) removeImportFileQuietly(publisher_.fileSystem(), file.stagedURL);
    throw;
  }
  return staged;
}

Task<std::vector<RecordingImportFileCommitter::StagedFile>> RecordingImportFileCommitter::stageFiles(
    std::vector<std::pair<std::string, std::string>> files) {
  co_await hopTo(executor());
  co_return stageFilesNow(files);
}

ExclusiveFilePublicationToken RecordingImportFileCommitter::publishOne(const std::string& source,
                                                                       const std::string& destination,
                                                                       const RecordFolderLease* lease) const {
  // The rename is durable only once the directory is flushed; a failure or
  // a cancellation after the rename takes this file alone back out here.
  RecordFilePublication publication;
  // Gives the publisher a point at which a cancelled task can still stop the publication by
  // throwing.
  publication.checkpoint = [] { checkCancellation(); };
  if (lease) return publisher_.publish(source, destination, *lease, publication).token;
  return publisher_.publish(source, destination, publication).token;
}

void RecordingImportFileCommitter::withdrawAll(const std::vector<ExclusiveFilePublicationToken>& tokens) const noexcept {
  // `withdraw` compares device and inode first: a file that replaced ours
  // under the same name is left alone.
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
    publisher_.withdraw(*token);
  }
}

Task<RecordingImportPublishedFiles> RecordingImportFileCommitter::publish(std::string preparedAudio,
                                                                          RecordFileSet fileSet,
                                                                          std::string recordDocument,
                                                                          std::optional<RecordFolderLease> lease) {
  co_await hopTo(executor());
  // Points into the coroutine's own copy of the lease, which lives until publish finishes. Null
  // means that no lease was given.
  const RecordFolderLease* shown = lease ? &*lease : nullptr;
  // The order matters: files are published in this sequence after the audio, so the record
  // document appears last, when everything else is already in place. The other three start out
  // empty.
  const std::vector<std::pair<std::string, std::string>> texts{
      {fileSet.notesURL.fileSystemPath(), ""},
      {fileSet.transcriptURL.fileSystemPath(), ""},
      {fileSet.summaryURL.fileSystemPath(), ""},
      {fileSet.recordURL.fileSystemPath(), recordDocument}};
  // Staging happens before the first publication, so a failed write is discovered while no final
  // name has been touched. It sits outside the try because stageFilesNow cleans up after itself.
  const std::vector<StagedFile> staged = stageFilesNow(texts, shown);
  std::vector<ExclusiveFilePublicationToken> tokens;
  try {
    // Inside the try, so that a cancellation at this point still removes the staged files.
    checkCancellation();
    tokens.push_back(
        publishOne(standardizedPath(preparedAudio), standardizedPath(fileSet.audioURL.fileSystemPath()), shown));
    for (const StagedFile& file : staged) {
      checkCancellation();
      tokens.push_back(publishOne(standardizedPath(file.stagedURL.fileSystemPath()),
                                  standardizedPath(file.finalURL.fileSystemPath()), shown));
    }
  } catch (...) {
    // The tokens cover the files already published; the loop after it covers those still under
    // their staged names. For a file that has already been renamed, the staged name no longer
    // exists and the quiet removal has no effect.
    withdrawAll(tokens);
    for (const StagedFile& file : staged) removeImportFileQuietly(publisher_.fileSystem(), file.stagedURL);
    throw;
  }
  co_return RecordingImportPublishedFiles{std::move(fileSet), std::move(tokens)};
}

// Undoes a publish that succeeded, using the tokens it returned. The files must be withdrawn
// first, since the folder is removed only if it is empty; a folder holding anything else stays.
Task<void> RecordingImportFileCommitter::rollBack(RecordingImportPublishedFiles files) {
  co_await hopTo(executor());
  withdrawAll(files.publicationTokens);
  try {
    RecordFileSet::removeDirectoryIfEmpty(files.fileSet.directoryURL.fileSystemPath());
  } catch (...) {
  }
}

// For audio that was prepared but is not wanted any more. A path where nothing can be found is
// accepted silently.
Task<void> RecordingImportFileCommitter::removePreparedAudio(std::string path) {
  co_await hopTo(executor());
  DurableFileSystem& fileSystem = publisher_.fileSystem();
  const FileURL url = FileURL::file(path);
  if (statusOrNone(fileSystem, url)) removeItemQuietly(fileSystem, url);
}

}  // namespace korvello
