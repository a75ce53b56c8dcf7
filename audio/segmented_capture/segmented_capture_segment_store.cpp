/*
 * Stores the audio segments of recordings, one directory per record with its manifest, and moves
 * files between a live, a segment and a staging root. A recorder asks for a live path, and the
 * finished file is committed or adopted, which renames it into the record directory and then
 * updates the manifest. For further processing a preparation is opened, which repairs and reads
 * the manifest and holds the files open, and then staged, which copies them into a private
 * directory. The Task methods hop to the store's executor before calling their Now counterparts,
 * which share the retained root handle and the table of open preparations.
 */
#include "audio/segmented_capture/segmented_capture_segment_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <span>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/reserved_names.h"
#include "domain/paths/app_paths.h"
#include "platform/media/audio_asset.h"

namespace korvello {
namespace {

using StoreCase = SegmentedCaptureSegmentStoreError::Case;
using StoreError = SegmentedCaptureSegmentStoreError;

// Built on first use, which C++ guarantees to happen once even with several threads.
const Logger& segmentStoreLog() {
  static const Logger instance("com.korvello.Audio", "SegmentedCaptureSegmentStore");
  return instance;
}

[[noreturn]] void fail(StoreCase c) { throw StoreError(c); }
[[noreturn]] void failIO(int errnoValue) { throw StoreError::ioFailure(errnoValue); }

// A step of the file system, its `FileError` as the store's I/O failure.
template <class Step>
void ioStep(Step&& step) {
  // Only FileError is translated; anything else a step throws passes through unchanged.
  try {
    step();
  } catch (const FileError& error) {
    failIO(error.errnoValue());
  }
}

using Directory = std::unique_ptr<DirectoryHandle>;

// The roots are opened or created as an entry of their parent, so a relative path or "/" itself,
// which has no such entry name, is refused.
bool hasUsableLastComponent(const std::string& path) {
  return path.starts_with("/") && !lastPathComponent(path).empty() && path != "/";
}

// The entry `name` of `parent` opened as a directory, or its errno.
Directory openChild(DurableFileSystem& fileSystem, const DirectoryHandle& parent, const std::string& name,
                    int& error) {
  Directory child;
  // If the open throws, `child` stays null and `error` says why. Callers test the handle first and
  // then look at the errno.
  error = errnoOfStep([&] { child = fileSystem.openDirectory(parent, name); });
  return child;
}

// Opens an absolute directory path one component at a time, never following
// a symbolic link, so no link anywhere on the way can redirect the store.
Directory walkDirectory(DurableFileSystem& fileSystem, const std::string& path) {
  const std::string standardized = standardizedPath(path);
  if (!standardized.starts_with("/")) fail(StoreCase::invalidRoot);
  Directory current;
  if (errnoOfStep([&] { current = fileSystem.openDirectory(FileURL::directory("/")); }) != 0) fail(StoreCase::invalidRoot);
  // Starts behind the leading slash. For "/a/b" the loop takes "a" from positions 1 to 2 and "b"
  // from 3 to 4. For "/" it does not run, and the handle of the file system root is returned.
  std::size_t start = 1;
  while (start < standardized.size()) {
    std::size_t end = standardized.find('/', start);
    if (end == std::string::npos) end = standardized.size();
    const std::string component = standardized.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    int error = 0;
    Directory next = openChild(fileSystem, *current, component, error);
    // Whatever the errno, a component that cannot be opened makes the whole path an invalid root.
    if (!next) fail(StoreCase::invalidRoot);
    current = std::move(next);
  }
  return current;
}

// Requires the effective user as owner and no permission bits for group or others: 0700 passes,
// while 0750 leaves 050 after the mask and fails. A status that cannot be read counts as not
// private.
bool isPrivatelyOwnedDirectory(const DirectoryHandle& directory) {
  FileStatus status;
  if (errnoOfStep([&] { status = directory.status(); }) != 0) return false;
  return status.type == FileStatus::Type::directory && status.ownerID == ::geteuid() &&
         (status.permissions & 077) == 0;
}

// Opens a file in `directory` as a regular file without following a link.
std::unique_ptr<ReadableFile> openRegularFile(DurableFileSystem& fileSystem, const DirectoryHandle& directory,
                                              const std::string& name, StoreCase missing) {
  std::unique_ptr<ReadableFile> file;
  const int error = errnoOfStep([&] { file = fileSystem.openForReading(directory, name); });
  // `missing` lets each caller say what an absent file means to it, for instance segmentMissing
  // for a listed segment or unexpectedArtifact during a cleanup.
  if (error == ENOENT) fail(missing);
  if (error == ELOOP) fail(StoreCase::symbolicLinkRejected);
  if (error != 0) failIO(error);
  FileStatus status;
  // Directories, devices and files whose status cannot be read share the case used for links.
  // Several callers drop the returned handle and use the call purely as this check.
  if (errnoOfStep([&] { status = file->status(); }) != 0 || status.type != FileStatus::Type::regular) {
    fail(StoreCase::symbolicLinkRejected);
  }
  return file;
}

// True when `name` exists in `directory` (a link counts; it is not followed).
bool entryExists(DurableFileSystem& fileSystem, const DirectoryHandle& directory, const std::string& name) {
  // Absence is an empty status and not an error, so a nonzero errno means that the lookup itself
  // failed.
  std::optional<FileStatus> status;
  if (const int error = errnoOfStep([&] { status = fileSystem.status(directory, name); })) failIO(error);
  return status.has_value();
}

// Returns the names as a complete list, so callers may remove entries while looping over it.
std::vector<std::string> listEntries(DurableFileSystem& fileSystem, const DirectoryHandle& directory) {
  std::vector<std::string> entries;
  if (const int error = errnoOfStep([&] { entries = fileSystem.directoryEntries(directory); })) failIO(error);
  return entries;
}

// Maps the failure to open a record's or a staging directory.
[[noreturn]] void failOpeningDirectory(int error) {
  if (error == ENOENT) fail(StoreCase::artifactDirectoryMissing);
  // ENOTDIR joins ELOOP here: something other than a directory stands under the expected name.
  if (error == ELOOP || error == ENOTDIR) fail(StoreCase::symbolicLinkRejected);
  failIO(error);
}

// The default probe. A file that cannot be used gives no value, and exceptions from the media
// layer end the same way, so callers can treat undecodable audio as an ordinary outcome.
std::optional<SegmentedCaptureManifestSegment> probeWithMediaLayer(const std::string& path, std::int64_t ordinal) {
  try {
    AudioAsset asset(path);
    const auto tracks = asset.loadAudioTracks();
    const auto duration = asset.loadDuration();
    // A duration that is zero, negative or not finite would make readSegmentManifest refuse the
    // whole manifest, so such a file must not become a segment.
    if (tracks.empty() || !duration || !std::isfinite(*duration) || *duration <= 0) return std::nullopt;
    SegmentedCaptureManifestSegment segment;
    segment.ordinal = ordinal;
    segment.relativeFileName = segmentFileName(ordinal);
    segment.durationSeconds = *duration;
    // The file does not say which source a track came from; system audio is
    // always recorded, the microphone adds the second track.
    segment.activeSources.insert(AudioInputSource::systemAudio);
    // One track gives system audio alone; two or more give both sources. The microphone's device
    // UID stays unset, as nothing here supplies it.
    if (tracks.size() > 1) segment.activeSources.insert(AudioInputSource::microphone);
    return segment;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

FileURL segmentsRootOf(const FileURL& applicationSupportDirectory) {
  const FileURL records = AppPaths::recordsDirectory(applicationSupportDirectory);
  return records.appending(reserved_names::segmentedCaptureSegments, true);
}

// Chooses the staging root when the options name none. Either result lies beside the segment root,
// not inside it, where the record directories are.
FileURL derivedStagingRoot(const FileURL& root) {
  const FileURL parent = root.deletingLastPathComponent();
  // Rebuilds the standard layout from two levels up and compares paths. A match gives the same
  // directory as defaultStagingRoot; another root gets a hidden sibling made of a dot, its own
  // name and the suffix.
  if (root.fileSystemPath() == segmentsRootOf(parent.deletingLastPathComponent()).fileSystemPath()) {
    return parent.appending(reserved_names::segmentedCaptureStaging, true);
  }
  return parent.appending("." + root.lastPathComponent() + std::string(reserved_names::segmentedCaptureStagingSuffix),
                          true);
}

}  // namespace

// The staging and live defaults are computed from `root_`, so it must be initialized before them.
// Paths are standardized here because later checks compare them as text. Missing callbacks become
// harmless defaults, so they can be called without a null test. Directories are opened only when
// an operation needs them.
SegmentedCaptureSegmentStore::SegmentedCaptureSegmentStore(const FileURL& root, Options options)
    : root_(FileURL::directory(standardizedPath(root.fileSystemPath()))),
      stagingRoot_(FileURL::directory(standardizedPath(
          options.stagingRoot ? options.stagingRoot->fileSystemPath() : derivedStagingRoot(root_).fileSystemPath()))),
      liveOutputRoot_(FileURL::directory(standardizedPath(
          options.liveOutputRoot ? options.liveOutputRoot->fileSystemPath() : root_.fileSystemPath()))),
      beforeStagingCopy_(options.beforeStagingCopy ? std::move(options.beforeStagingCopy) : [] {}),
      beforeStagingFileCopy_(options.beforeStagingFileCopy ? std::move(options.beforeStagingFileCopy)
                                                           : [](std::int64_t) {}),
      fileSystem_(options.fileSystem ? std::move(options.fileSystem) : DurableFileSystem::production()),
      probe_(options.probe ? std::move(options.probe) : SegmentProbe(probeWithMediaLayer)) {}

SegmentedCaptureSegmentStore::~SegmentedCaptureSegmentStore() = default;

FileURL SegmentedCaptureSegmentStore::defaultSegmentsRoot(const FileURL& applicationSupportDirectory) {
  return segmentsRootOf(applicationSupportDirectory);
}

// Has to agree with derivedStagingRoot for the standard layout, or a store given only its root
// would stage somewhere else.
FileURL SegmentedCaptureSegmentStore::defaultStagingRoot(const FileURL& applicationSupportDirectory) {
  const FileURL records = AppPaths::recordsDirectory(applicationSupportDirectory);
  return records.appending(reserved_names::segmentedCaptureStaging, true);
}

// Gives the record ID, the attempt ID and then, for ordinal 3, "-segment-0003.mp4". Two attempts
// at one ordinal therefore do not collide. The name does not begin with "segment-", so it cannot
// be taken for a committed segment.
std::string SegmentedCaptureSegmentStore::liveSegmentFileName(const Uuid& recordID, const Uuid& attemptID,
                                                              std::int64_t ordinal) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "-segment-%04lld.mp4", static_cast<long long>(ordinal));
  return recordID.lowercaseString() + "-" + attemptID.lowercaseString() + suffix;
}

// "staging-" has 8 characters. Behind it come two 36-character UUIDs joined by a dash, so 36 + 1 +
// 36 = 73 with the dash at index 36. The length is tested first, which keeps the index and both
// substrings in range.
bool SegmentedCaptureSegmentStore::isValidStagingDirectoryName(std::string_view name) {
  if (!name.starts_with("staging-")) return false;
  const std::string_view rest = name.substr(8);
  return rest.size() == 73 && rest[36] == '-' && Uuid::parse(rest.substr(0, 36)) && Uuid::parse(rest.substr(37));
}

// ---- Descriptors -------------------------------------------------------------

const DirectoryHandle& SegmentedCaptureSegmentStore::rootDirectory(bool create) {
  // The handle is kept once opened, so later operations stay on the same directory without walking
  // the path again. From then on `create` has no effect.
  if (retainedRootDirectory_) return *retainedRootDirectory_;
  if (!hasUsableLastComponent(root_.fileSystemPath())) fail(StoreCase::invalidRoot);
  Directory parent;
  try {
    parent = walkDirectory(*fileSystem_, root_.deletingLastPathComponent().fileSystemPath());
  } catch (const StoreError&) {
    fail(StoreCase::invalidRoot);
  }
  const std::string name = root_.lastPathComponent();
  int error = 0;
  Directory directory = openChild(*fileSystem_, *parent, name, error);
  // Only the last component is ever created; its parents must exist. EEXIST is accepted because
  // somebody else may have made the directory in between, and the second open then decides.
  if (!directory && error == ENOENT && create) {
    const int made = errnoOfStep([&] { fileSystem_->createDirectory(*parent, name, 0700); });
    if (made != 0 && made != EEXIST) fail(StoreCase::invalidRoot);
    directory = openChild(*fileSystem_, *parent, name, error);
  }
  if (!directory) fail(StoreCase::invalidRoot);
  // Stored only after success, so a failed attempt leaves nothing behind and the next call tries
  // again.
  retainedRootDirectory_ = std::move(directory);
  return *retainedRootDirectory_;
}

std::unique_ptr<DirectoryHandle> SegmentedCaptureSegmentStore::ownedRootDirectory(const std::string& root,
                                                                                  bool create) const {
  // Serves the live and staging roots. Unlike rootDirectory it retains nothing: each call walks
  // the path and checks ownership again, and the caller owns the handle.
  if (!hasUsableLastComponent(root)) fail(StoreCase::invalidRoot);
  Directory parent = walkDirectory(*fileSystem_, parentPath(root));
  const std::string name = lastPathComponent(root);
  int error = 0;
  Directory directory = openChild(*fileSystem_, *parent, name, error);
  if (!directory && error == ENOENT && create) {
    const int made = errnoOfStep([&] { fileSystem_->createDirectory(*parent, name, 0700); });
    if (made != 0 && made != EEXIST) failIO(made);
    directory = openChild(*fileSystem_, *parent, name, error);
  }
  if (!directory) fail(StoreCase::invalidRoot);
  // Staged and live audio must not be readable by anybody else.
  if (!isPrivatelyOwnedDirectory(*directory)) fail(StoreCase::invalidRoot);
  return directory;
}

// Accepts a path whose last component is the lower-case record ID and whose parent is the very
// directory held as root. Whether the record's directory exists is not tested here, which
// removeSegmentDirectoryNow relies on.
void SegmentedCaptureSegmentStore::checkDirectoryPlacement(const std::string& directory, const Uuid& recordID) {
  if (!directory.starts_with("/")) fail(StoreCase::artifactDirectoryMismatch);
  const std::string standardized = standardizedPath(directory);
  if (lastPathComponent(standardized) != recordID.lowercaseString()) fail(StoreCase::artifactDirectoryMismatch);
  // Passing false matters: checking a path must not create the root as a side effect.
  const DirectoryHandle& root = rootDirectory(false);
  FileStatus rootStatus;
  std::optional<FileStatus> parentStatus;
  // Device and inode, not path text: a link to the root or a look-alike
  // directory elsewhere must not pass.
  if (errnoOfStep([&] {
        rootStatus = root.status();
        parentStatus = fileSystem_->status(FileURL::directory(parentPath(standardized)));
      }) != 0 ||
      !parentStatus || parentStatus->type != FileStatus::Type::directory ||
      parentStatus->deviceID != rootStatus.deviceID || parentStatus->fileID != rootStatus.fileID) {
    fail(StoreCase::artifactDirectoryMismatch);
  }
}

std::unique_ptr<DirectoryHandle> SegmentedCaptureSegmentStore::recordDirectory(const std::string& directory,
                                                                               const Uuid& recordID) {
  checkDirectoryPlacement(directory, recordID);
  int error = 0;
  // Once the placement is checked, the directory is opened by ID from the retained root handle,
  // and the caller's path text plays no further part.
  Directory record = openChild(*fileSystem_, rootDirectory(false), recordID.lowercaseString(), error);
  if (!record) failOpeningDirectory(error);
  return record;
}

void SegmentedCaptureSegmentStore::synchronizeFileOrThrow(const DirectoryHandle& directory,
                                                          const std::string& name) const {
  ioStep([&] { fileSystem_->synchronizeFile(directory, name); });
}

void SegmentedCaptureSegmentStore::synchronizeDirectoryOrThrow(const DirectoryHandle& directory) const {
  ioStep([&] { fileSystem_->synchronizeDirectory(directory); });
}

void SegmentedCaptureSegmentStore::removeOrThrow(const DirectoryHandle& directory, const std::string& name,
                                                 bool isDirectory) const {
  ioStep([&] {
    if (isDirectory) {
      fileSystem_->removeDirectory(directory, name);
    } else {
      fileSystem_->removeFile(directory, name);
    }
  });
}

// Removes segment files one at a time and stops at the first entry that has another name form or
// is not a regular file. Files handled before that entry are already gone by then.
void SegmentedCaptureSegmentStore::emptyStagingDirectory(const DirectoryHandle& directory) const {
  for (const auto& name : listEntries(*fileSystem_, directory)) {
    if (!isWellFormedSegmentName(name)) fail(StoreCase::unexpectedArtifact);
    openRegularFile(*fileSystem_, directory, name, StoreCase::unexpectedArtifact);
    removeOrThrow(directory, name, false);
  }
}

// Works from the inside out, since a directory that still has entries cannot be removed: empty it,
// sync it, release its handle, remove it, then sync the parent so that the removal itself is
// durable.
void SegmentedCaptureSegmentStore::removeStagingDirectory(const DirectoryHandle& stagingRoot,
                                                          const std::string& name) const {
  int error = 0;
  Directory staging = openChild(*fileSystem_, stagingRoot, name, error);
  if (!staging) failOpeningDirectory(error);
  emptyStagingDirectory(*staging);
  synchronizeDirectoryOrThrow(*staging);
  staging.reset();
  removeOrThrow(stagingRoot, name, true);
  synchronizeDirectoryOrThrow(stagingRoot);
}

// ---- Operations -------------------------------------------------------------

SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::createSegmentDirectoryNow(
    const Uuid& recordID, AudioRecordingEngineID engine) {
  // The segment root is created here if needed; the other operations open it with `create` false
  // and fail when it is absent.
  const DirectoryHandle& root = rootDirectory(true);
  const std::string name = recordID.lowercaseString();
  // Creating the directory is also the test for an existing one. A separate check beforehand would
  // leave a gap in which two creators could both believe they were first.
  if (const int error = errnoOfStep([&] { fileSystem_->createDirectory(root, name, 0700); })) {
    if (error == EEXIST) fail(StoreCase::artifactDirectoryAlreadyExists);
    failIO(error);
  }
  // The other fields keep their defaults: version 2, status recording, no segments and no
  // diagnostic.
  Manifest manifest;
  manifest.recordID = recordID;
  manifest.engineID = engine;
  try {
    int error = 0;
    Directory directory = openChild(*fileSystem_, root, name, error);
    if (!directory) fail(StoreCase::artifactDirectoryMissing);
    writeSegmentManifest(manifest, *directory, false, *fileSystem_);
    // The manifest writer syncs the record's directory; this makes the record's own entry in the
    // root durable too.
    synchronizeDirectoryOrThrow(root);
  } catch (...) {
    // Removing the directory fails harmlessly when it already holds a manifest.
    errnoOfStep([&] { fileSystem_->removeDirectory(root, name); });
    throw;
  }
  return manifest;
}

// Returns a path and reserves nothing; the file comes into being when the recorder writes it. Both
// the committed and the live name must be free, otherwise the finished file could not be committed
// or would meet an earlier one.
std::string SegmentedCaptureSegmentStore::nextLiveSegmentURLNow(const Uuid& recordID, const Uuid& attemptID,
                                                                std::int64_t ordinal, const std::string& directory) {
  // Names hold four digits. Ordinal 10000 would produce a five-digit name that the manifest reader
  // refuses.
  if (ordinal < 0 || ordinal > 9999) fail(StoreCase::invalidSegmentName);
  const std::string committed = segmentFileName(ordinal);
  Directory record = recordDirectory(directory, recordID);
  if (entryExists(*fileSystem_, *record, committed)) fail(StoreCase::duplicateSegment);
  const std::string live = liveSegmentFileName(recordID, attemptID, ordinal);
  Directory liveRoot = ownedRootDirectory(liveOutputRoot_.fileSystemPath(), true);
  if (entryExists(*fileSystem_, *liveRoot, live)) fail(StoreCase::duplicateSegment);
  return liveOutputRoot_.appending(live, false).fileSystemPath();
}

// Removes one file from the live root and syncs the directory. Whatever is not a regular file is
// left in place and reported as unexpectedArtifact, as is a lookup that fails.
void SegmentedCaptureSegmentStore::discardLiveSegmentFileNow(const std::string& name) {
  Directory liveRoot = ownedRootDirectory(liveOutputRoot_.fileSystemPath(), false);
  std::optional<FileStatus> status;
  if (errnoOfStep([&] { status = fileSystem_->status(*liveRoot, name); }) != 0) fail(StoreCase::unexpectedArtifact);
  // A file that is already gone counts as success, so the call can be repeated.
  if (!status) return;
  if (status->type != FileStatus::Type::regular) fail(StoreCase::unexpectedArtifact);
  removeOrThrow(*liveRoot, name, false);
  synchronizeDirectoryOrThrow(*liveRoot);
}

// Until the rename, a failure leaves the live file where it was. After it, the audio stays in the
// record's directory even if the manifest cannot be written, and sweepForPreparation can adopt it
// later from its name.
SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::commitLiveSegmentNow(
    const Segment& segment, const FileURL& liveFileURL, const Uuid& recordID, const Uuid& attemptID,
    const std::string& directory) {
  const std::string live = standardizedPath(liveFileURL.fileSystemPath());
  // The file must lie directly in the live root under exactly the name made for this record,
  // attempt and ordinal, so a file of another attempt cannot be committed by mistake.
  if (!isWellFormedSegmentName(segment.relativeFileName) || parentPath(live) != liveOutputRoot_.fileSystemPath() ||
      lastPathComponent(live) != liveSegmentFileName(recordID, attemptID, segment.ordinal)) {
    fail(StoreCase::invalidSegmentName);
  }
  Directory record = recordDirectory(directory, recordID);
  Manifest manifest =
      readSegmentManifest(*fileSystem_, *record, recordID, AudioRecordingEngineID::segmentedCapture, false);
  for (const auto& listed : manifest.segments) {
    // A repeated ordinal or name would break the reader's strict order and make the whole manifest
    // unreadable, so it is refused before anything moves.
    if (listed.ordinal == segment.ordinal || listed.relativeFileName == segment.relativeFileName) {
      fail(StoreCase::duplicateSegment);
    }
  }
  Directory liveRoot = ownedRootDirectory(liveOutputRoot_.fileSystemPath(), false);
  const std::string liveName = lastPathComponent(live);
  openRegularFile(*fileSystem_, *liveRoot, liveName, StoreCase::segmentMissing);
  // The audio is made durable under its live name first; otherwise a power cut after the rename
  // could leave a committed name with incomplete content.
  synchronizeFileOrThrow(*liveRoot, liveName);
  if (entryExists(*fileSystem_, *record, segment.relativeFileName)) fail(StoreCase::duplicateSegment);
  // The lookup above gives an early answer, but a file could still appear after it. The exclusive
  // rename settles the matter, and its EEXIST is reported as the same duplicate.
  if (const int error = errnoOfStep(
          [&] { fileSystem_->renameWithoutReplacing(*liveRoot, liveName, *record, segment.relativeFileName); })) {
    if (error == EEXIST) fail(StoreCase::duplicateSegment);
    failIO(error);
  }
  // The new name is made durable before the old name's removal: in the other
  // order a power cut between the two could leave the segment under neither.
  synchronizeDirectoryOrThrow(*record);
  synchronizeDirectoryOrThrow(*liveRoot);
  manifest.segments.push_back(segment);
  // Segments may be committed out of order, while the reader demands ascending ordinals. With 0
  // and 2 listed, committing 1 must store 0, 1, 2.
  std::stable_sort(manifest.segments.begin(), manifest.segments.end(),
                   [](const Segment& a, const Segment& b) { return a.ordinal < b.ordinal; });
  writeSegmentManifest(manifest, *record, true, *fileSystem_);
  return manifest;
}

// For a live file whose sources and duration are not known: the probe derives them and the result
// is committed normally. No value means that the file did not decode and stays where it is,
// whereas a wrong path or a missing file throws.
std::optional<SegmentedCaptureSegmentManifest> SegmentedCaptureSegmentStore::adoptLiveSegmentNow(
    const FileURL& liveFileURL, const Uuid& recordID, const Uuid& attemptID, std::int64_t ordinal,
    const std::string& directory) {
  if (ordinal < 0 || ordinal > 9999) fail(StoreCase::invalidSegmentName);
  const std::string live = standardizedPath(liveFileURL.fileSystemPath());
  if (parentPath(live) != liveOutputRoot_.fileSystemPath() ||
      lastPathComponent(live) != liveSegmentFileName(recordID, attemptID, ordinal)) {
    fail(StoreCase::invalidSegmentName);
  }
  // Declared outside the block so that it outlives the live root handle, which is closed before
  // the commit opens its own.
  std::optional<Segment> segment;
  {
    Directory liveRoot = ownedRootDirectory(liveOutputRoot_.fileSystemPath(), false);
    openRegularFile(*fileSystem_, *liveRoot, lastPathComponent(live), StoreCase::segmentMissing);
    // The media layer opens the file by its name, in a directory only this
    // user may write to, where it was just found to be a regular file.
    segment = probe_(live, ordinal);
  }
  if (!segment) return std::nullopt;
  // The commit repeats the path and file checks and adds the search for duplicates, which has not
  // been done up to here.
  return commitLiveSegmentNow(*segment, liveFileURL, recordID, attemptID, directory);
}

// Changes status and diagnostic and keeps the segments as read. Without a directory it uses the
// record's standard place under the root.
SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::updateManifestNow(
    SegmentedCaptureManifestStatus status, const std::optional<std::string>& diagnostic, const Uuid& recordID,
    const std::optional<std::string>& directory) {
  Directory record = recordDirectory(
      directory ? *directory : root_.appending(recordID.lowercaseString(), true).fileSystemPath(), recordID);
  Manifest manifest = readSegmentManifest(*fileSystem_, *record, recordID, std::nullopt, false);
  manifest.status = status;
  // An absent diagnostic erases the stored one, so a caller that wants to keep the old text has to
  // pass it again.
  manifest.diagnostic = diagnostic;
  writeSegmentManifest(manifest, *record, true, *fileSystem_);
  return manifest;
}

// Removes leftovers of interrupted manifest writes. A well-formed segment
// file the manifest does not list is recorded audio whose manifest update
// never landed (a crash or a failed write after the segment's rename): it is
// adopted when it decodes and otherwise left alone, never deleted.
void SegmentedCaptureSegmentStore::sweepForPreparation(const DirectoryHandle& record, const std::string& directory,
                                                       Manifest& manifest) const {
  std::set<std::string> listed;
  // Segments already in the manifest are skipped by name below and not probed again.
  for (const auto& segment : manifest.segments) listed.insert(segment.relativeFileName);
  bool adopted = false;
  for (const auto& name : listEntries(*fileSystem_, record)) {
    if (isManifestTemporaryName(name)) {
      // Even a leftover must be a regular file before it is removed; anything else under such a
      // name stops the preparation.
      openRegularFile(*fileSystem_, record, name, StoreCase::unexpectedArtifact);
      removeOrThrow(record, name, false);
    } else if (isWellFormedSegmentName(name) && !listed.contains(name)) {
      openRegularFile(*fileSystem_, record, name, StoreCase::unexpectedArtifact);
      const std::int64_t ordinal = ordinalOfSegmentName(name);
      // The probe opens files by path, so the path is rebuilt from the directory here, although
      // the other steps use the handle.
      auto segment =
          probe_(FileURL::directory(standardizedPath(directory)).appending(name, false).fileSystemPath(), ordinal);
      // The probe can be supplied from outside, so its duration is tested again: a bad one would
      // make the rewritten manifest unreadable.
      if (!segment || !std::isfinite(segment->durationSeconds) || segment->durationSeconds <= 0) {
        segmentStoreLog().error("Unlisted segment {} in {} does not decode; left in place", name, directory);
        continue;
      }
      // The name on disk decides the ordinal and file name, whatever the probe returned, because
      // the reader demands that the two agree.
      segment->ordinal = ordinal;
      segment->relativeFileName = name;
      // Entries may be listed in any order, so each is inserted at its place: adopting 1 into 0, 3
      // finds the position of 3 and gives 0, 1, 3.
      auto position = std::upper_bound(manifest.segments.begin(), manifest.segments.end(), ordinal,
                                       [](std::int64_t value, const Segment& s) { return value < s.ordinal; });
      manifest.segments.insert(position, *segment);
      adopted = true;
      segmentStoreLog().notice("Adopted unlisted segment {} ({:.3f} s) into the manifest of {}", name,
                      segment->durationSeconds, directory);
    }
  }
  // One write after the loop covers all adopted segments. If nothing was adopted, the file stays
  // as it is and the sync below only makes removed leftovers durable.
  if (adopted) writeSegmentManifest(manifest, record, true, *fileSystem_);
  synchronizeDirectoryOrThrow(record);
}

// Repairs the directory, then opens every listed segment and keeps the files under a new random
// ID. If one is missing the call fails and nothing is stored. The caller has to pass the result on
// to staging or release it, or the files stay open.
SegmentedCaptureOpenPreparation SegmentedCaptureSegmentStore::openPreparationNow(
    const std::string& directory, const Uuid& recordID, std::optional<AudioRecordingEngineID> expectedEngine) {
  Directory record = recordDirectory(directory, recordID);
  // Segments are required only after the sweep: the first segment of a
  // recording whose manifest update never landed is adopted there.
  Manifest manifest = readSegmentManifest(*fileSystem_, *record, recordID, expectedEngine, false);
  sweepForPreparation(*record, directory, manifest);
  if (manifest.segments.empty()) fail(StoreCase::segmentMissing);
  // Filled in manifest order: sources[i] belongs to segments[i], and stagePreparationNow pairs
  // them by that index.
  std::vector<std::unique_ptr<ReadableFile>> sources;
  for (const auto& segment : manifest.segments) {
    sources.push_back(openRegularFile(*fileSystem_, *record, segment.relativeFileName, StoreCase::segmentMissing));
  }
  OpenPreparation preparation{Uuid::random()};
  openPreparations_.emplace(preparation.id, OpenPreparationState{recordID, std::move(manifest), std::move(sources)});
  return preparation;
}

// Erasing an unknown ID does nothing, so releasing twice or after staging is harmless.
void SegmentedCaptureSegmentStore::releasePreparationNow(const OpenPreparation& preparation) {
  openPreparations_.erase(preparation.id);
}

SegmentedCaptureStagedPreparation SegmentedCaptureSegmentStore::stagePreparationNow(
    const OpenPreparation& preparation) {
  // Taking the entry out of the table means a preparation can be staged once. A second call with
  // the same ID finds nothing and fails with invalidManifest, even if the first attempt failed.
  auto node = openPreparations_.extract(preparation.id);
  if (node.empty()) fail(StoreCase::invalidManifest);
  // The state, with its open files, ends with this call whatever happens.
  OpenPreparationState state = std::move(node.mapped());
  beforeStagingCopy_();
  Directory stagingRoot = ownedRootDirectory(stagingRoot_.fileSystemPath(), true);
  // Limits the cleanup to this record, so staged copies of other records stay. An earlier staging
  // directory of the same record is removed, which means that its paths end with the next staging.
  const std::string prefix = "staging-" + state.recordID.lowercaseString() + "-";
  for (const auto& name : listEntries(*fileSystem_, *stagingRoot)) {
    if (!name.starts_with(prefix)) continue;
    if (!isValidStagingDirectoryName(name)) fail(StoreCase::unexpectedArtifact);
    int error = 0;
    Directory stale = openChild(*fileSystem_, *stagingRoot, name, error);
    if (!stale) failOpeningDirectory(error);
    // Ownership is checked before anything inside is deleted; a directory that is not private
    // stops the staging.
    if (!isPrivatelyOwnedDirectory(*stale)) fail(StoreCase::invalidRoot);
    // The check is finished, and removeStagingDirectory opens the directory by name itself.
    stale.reset();
    removeStagingDirectory(*stagingRoot, name);
  }

  // The random part gives each staging a new path, in the form that isValidStagingDirectoryName
  // accepts later on removal.
  const std::string name = prefix + Uuid::random().lowercaseString();
  if (const int error = errnoOfStep([&] { fileSystem_->createDirectory(*stagingRoot, name, 0700); })) failIO(error);
  int openError = 0;
  Directory staging = openChild(*fileSystem_, *stagingRoot, name, openError);
  if (!staging) fail(StoreCase::artifactDirectoryMissing);
  if (!isPrivatelyOwnedDirectory(*staging)) fail(StoreCase::invalidRoot);

  const FileURL stagingURL = stagingRoot_.appending(name, true);
  StagedPreparation staged{state.manifest, {}, stagingURL};
  try {
    std::vector<std::byte> buffer(65536);
    for (std::size_t i = 0; i < state.manifest.segments.size(); ++i) {
      // Passes the position in the list, not the ordinal: segments 0 and 2 are announced as 0 and
      // 1.
      beforeStagingFileCopy_(static_cast<std::int64_t>(i));
      const std::string& fileName = state.manifest.segments[i].relativeFileName;
      // Reads from the handle opened with the preparation, not by name again, so the copy comes
      // from the file that was checked then.
      ReadableFile& source = *state.sources[i];
      std::unique_ptr<WritableFile> destination;
      ioStep([&] { destination = fileSystem_->createFile(*staging, fileName, 0600); });
      try {
        for (;;) {
          std::size_t count = 0;
          ioStep([&] { count = source.read(buffer); });
          // A read of 0 bytes marks the end of the file. An empty source therefore still produces
          // an empty copy.
          if (count == 0) break;
          ioStep([&] { destination->write(std::span(buffer.data(), count)); });
        }
        ioStep([&] { destination->close(); });
        synchronizeFileOrThrow(*staging, fileName);
      } catch (...) {
        destination.reset();
        // An error of this removal is dropped, because the outer handler empties the whole
        // directory anyway.
        errnoOfStep([&] { fileSystem_->removeFile(*staging, fileName); });
        throw;
      }
      staged.segmentURLs.push_back(stagingURL.appending(fileName, false).fileSystemPath());
    }
    // The staging directory's sync secures the names of the copies, and the root's sync secures
    // the directory itself. Only after both is the result returned.
    synchronizeDirectoryOrThrow(*staging);
    synchronizeDirectoryOrThrow(*stagingRoot);
  } catch (...) {
    staging.reset();
    // A failing removal is the error the caller needs to hear of: the
    // staging directory is still there.
    removeStagingDirectory(*stagingRoot, name);
    throw;
  }
  return staged;
}

// The strictest check and one that changes nothing: the directory must hold the manifest and its
// listed segments, no more and no less. Unlisted segments that a preparation would adopt are an
// error here.
SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::inspectSegmentDirectoryNow(const std::string& directory,
                                                                                         const Uuid& recordID) {
  Directory record = recordDirectory(directory, recordID);
  Manifest manifest =
      readSegmentManifest(*fileSystem_, *record, recordID, AudioRecordingEngineID::segmentedCapture, false);
  std::set<std::string> expected{std::string(kSegmentManifestFileName)};
  for (const auto& segment : manifest.segments) expected.insert(segment.relativeFileName);
  const auto entries = listEntries(*fileSystem_, *record);
  // Comparing sets ignores order; comparing sizes as well catches a listing that names an entry
  // twice.
  if (std::set<std::string>(entries.begin(), entries.end()) != expected || entries.size() != expected.size()) {
    fail(StoreCase::unexpectedArtifact);
  }
  openRegularFile(*fileSystem_, *record, std::string(kSegmentManifestFileName), StoreCase::manifestMissing);
  for (const auto& segment : manifest.segments) {
    openRegularFile(*fileSystem_, *record, segment.relativeFileName, StoreCase::segmentMissing);
  }
  return manifest;
}

void SegmentedCaptureSegmentStore::removeStagedPreparationNow(const StagedPreparation& staged) {
  const std::string directory = standardizedPath(staged.stagingDirectoryURL.fileSystemPath());
  const std::string name = lastPathComponent(directory);
  // The path comes from the caller, so it must lie directly in the staging root and have the form
  // of a staging name before anything there is deleted.
  if (standardizedPath(parentPath(directory)) != stagingRoot_.fileSystemPath() || !isValidStagingDirectoryName(name)) {
    fail(StoreCase::artifactDirectoryMismatch);
  }
  Directory stagingRoot = ownedRootDirectory(stagingRoot_.fileSystemPath(), false);
  removeStagingDirectory(*stagingRoot, name);
}

// `missingIsFine` forgives exactly two things, an absent directory and an absent manifest. A
// damaged manifest or one of another record still throws, and then nothing has been removed.
void SegmentedCaptureSegmentStore::removeSegmentDirectoryNow(const std::string& directory, const Uuid& recordID,
                                                            bool missingIsFine) {
  Directory record;
  try {
    record = recordDirectory(directory, recordID);
  } catch (const StoreError& error) {
    if (error.errorCase() == StoreCase::artifactDirectoryMissing && missingIsFine) {
      // An absent directory counts as success only if the path, checked once more, still belongs
      // under the root.
      checkDirectoryPlacement(directory, recordID);
      return;
    }
    throw;
  }
  std::optional<Manifest> manifest;
  try {
    manifest = readSegmentManifest(*fileSystem_, *record, recordID, std::nullopt, false);
  } catch (const StoreError& error) {
    if (!(error.errorCase() == StoreCase::manifestMissing && missingIsFine)) throw;
  }
  std::set<std::string> listed;
  // Without a manifest the list stays empty, and entries are then judged by the form of their
  // names alone.
  if (manifest) {
    for (const auto& segment : manifest->segments) listed.insert(segment.relativeFileName);
  }
  // Every entry is judged before the first removal, so an unexpected one
  // leaves the directory untouched.
  const auto entries = listEntries(*fileSystem_, *record);
  for (const auto& name : entries) {
    // Allowed are the manifest, listed segments, well-formed segment names that were never listed,
    // and leftover temporaries, so an interrupted recording can still be removed.
    if (name != kSegmentManifestFileName && !listed.contains(name) && !isWellFormedSegmentName(name) &&
        !isManifestTemporaryName(name)) {
      fail(StoreCase::unexpectedArtifact);
    }
    openRegularFile(*fileSystem_, *record, name, StoreCase::unexpectedArtifact);
  }
  for (const auto& name : entries) removeOrThrow(*record, name, false);
  synchronizeDirectoryOrThrow(*record);
  // The record's handle is released before the directory is removed through the root.
  record.reset();
  const DirectoryHandle& root = rootDirectory(false);
  removeOrThrow(root, recordID.lowercaseString(), true);
  synchronizeDirectoryOrThrow(root);
}

// ---- Actor entry points --------------------------------------------------------

Task<SegmentedCaptureSegmentManifest> SegmentedCaptureSegmentStore::createSegmentDirectory(
    Uuid recordID, AudioRecordingEngineID engine) {
  co_await hopTo(executor());
  co_return createSegmentDirectoryNow(recordID, engine);
}

Task<std::string> SegmentedCaptureSegmentStore::nextLiveSegmentURL(Uuid recordID, Uuid attemptID,
                                                                   std::int64_t ordinal, std::string directory) {
  co_await hopTo(executor());
  co_return nextLiveSegmentURLNow(recordID, attemptID, ordinal, directory);
}

Task<void> SegmentedCaptureSegmentStore::discardLiveSegmentFile(std::string name) {
  co_await hopTo(executor());
  discardLiveSegmentFileNow(name);
}

Task<SegmentedCaptureSegmentManifest> SegmentedCaptureSegmentStore::commitLiveSegment(
    Segment segment, FileURL liveFileURL, Uuid recordID, Uuid attemptID, std::string directory) {
  co_await hopTo(executor());
  co_return commitLiveSegmentNow(segment, liveFileURL, recordID, attemptID, directory);
}

Task<std::optional<SegmentedCaptureSegmentManifest>> SegmentedCaptureSegmentStore::adoptLiveSegment(
    FileURL liveFileURL, Uuid recordID, Uuid attemptID, std::int64_t ordinal, std::string directory) {
  co_await hopTo(executor());
  co_return adoptLiveSegmentNow(liveFileURL, recordID, attemptID, ordinal, directory);
}

Task<SegmentedCaptureSegmentManifest> SegmentedCaptureSegmentStore::updateManifest(
    SegmentedCaptureManifestStatus status, std::optional<std::string> diagnostic, Uuid recordID,
    std::optional<std::string> directory) {
  co_await hopTo(executor());
  co_return updateManifestNow(status, diagnostic, recordID, directory);
}

// Opens and stages in a single hop with no suspension between the two steps, so the caller never
// holds an open preparation that it would have to release.
Task<SegmentedCaptureStagedPreparation> SegmentedCaptureSegmentStore::openAndStagePreparation(
    std::string directory, Uuid recordID, std::optional<AudioRecordingEngineID> expectedEngine) {
  co_await hopTo(executor());
  OpenPreparation preparation = openPreparationNow(directory, recordID, expectedEngine);
  try {
    co_return stagePreparationNow(preparation);
  } catch (...) {
    // Staging takes the state out of the table at its start, so there is usually nothing left to
    // erase; the call covers a failure before that point.
    releasePreparationNow(preparation);
    throw;
  }
}

Task<SegmentedCaptureOpenPreparation> SegmentedCaptureSegmentStore::openPreparation(
    std::string directory, Uuid recordID, std::optional<AudioRecordingEngineID> expectedEngine) {
  co_await hopTo(executor());
  co_return openPreparationNow(directory, recordID, expectedEngine);
}

Task<void> SegmentedCaptureSegmentStore::releasePreparation(OpenPreparation preparation) {
  co_await hopTo(executor());
  releasePreparationNow(preparation);
}

// Whether this succeeds or throws, the preparation is used up and needs no release afterwards.
Task<SegmentedCaptureStagedPreparation> SegmentedCaptureSegmentStore::stagePreparation(
    OpenPreparation preparation) {
  co_await hopTo(executor());
  co_return stagePreparationNow(preparation);
}

Task<SegmentedCaptureSegmentManifest> SegmentedCaptureSegmentStore::inspectSegmentDirectory(std::string directory,
                                                                                          Uuid recordID) {
  co_await hopTo(executor());
  co_return inspectSegmentDirectoryNow(directory, recordID);
}

Task<void> SegmentedCaptureSegmentStore::removeStagedPreparation(StagedPreparation staged) {
  co_await hopTo(executor());
  removeStagedPreparationNow(staged);
}

Task<void> SegmentedCaptureSegmentStore::removeSegmentDirectory(std::string directory, Uuid recordID,
                                                                bool missingIsFine) {
  co_await hopTo(executor());
  removeSegmentDirectoryNow(directory, recordID, missingIsFine);
}

// Builds a store with default options for one inspection. The shared pointer lives in the
// coroutine and keeps the store alive until the awaited task ends. The manifest is dropped: the
// caller learns only that the directory passed, or gets the exception.
Task<void> inspectSegmentDirectoryOnce(Uuid recordID, FileURL segmentsRoot, std::string directory) {
  auto store = std::make_shared<SegmentedCaptureSegmentStore>(segmentsRoot);
  co_await store->inspectSegmentDirectory(std::move(directory), recordID);
}

}  // namespace korvello
