#include "audio/segmented_capture/segmented_capture_segment_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <span>

#include "core/eintr.h"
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

const Logger& segmentStoreLog() {
  static const Logger instance("com.korvello.Audio", "SegmentedCaptureSegmentStore");
  return instance;
}

[[noreturn]] void fail(StoreCase c) { throw StoreError(c); }
[[noreturn]] void failIO(int errnoValue) { throw StoreError::ioFailure(errnoValue); }

// A step of the file system, its `FileError` as the store's I/O failure.
template <class Step>
void ioStep(Step&& step) {
  try {
    step();
  } catch (const FileError& error) {
    failIO(error.errnoValue());
  }
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool hasUsableLastComponent(const std::string& path) {
  return path.starts_with("/") && !lastPathComponent(path).empty() && path != "/";
}

// Opens an absolute directory path one component at a time, never following
// a symbolic link, so no link anywhere on the way can redirect the store.
UniqueFd walkDirectory(const std::string& path) {
  const std::string standardized = standardizedPath(path);
  if (!standardized.starts_with("/")) fail(StoreCase::invalidRoot);
  UniqueFd current(::open("/", kDirectoryFlags));
  if (!current) fail(StoreCase::invalidRoot);
  std::size_t start = 1;
  while (start < standardized.size()) {
    std::size_t end = standardized.find('/', start);
    if (end == std::string::npos) end = standardized.size();
    const std::string component = standardized.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    UniqueFd next(::openat(current.get(), component.c_str(), kDirectoryFlags));
    if (!next) fail(StoreCase::invalidRoot);
    current = std::move(next);
  }
  struct stat status {};
  if (::fstat(current.get(), &status) != 0 || !S_ISDIR(status.st_mode)) fail(StoreCase::invalidRoot);
  return current;
}

bool isPrivatelyOwnedDirectory(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

// Opens a file in `directoryFd` as a regular file without following a link.
UniqueFd openRegularFile(int directoryFd, const std::string& name, StoreCase missing) {
  UniqueFd fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) fail(missing);
    if (errno == ELOOP) fail(StoreCase::symbolicLinkRejected);
    failIO(errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) fail(StoreCase::symbolicLinkRejected);
  return fd;
}

// True when `name` exists in `directoryFd` (a link counts; it is not followed).
bool entryExists(int directoryFd, const std::string& name) {
  struct stat status {};
  if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  failIO(errno);
}

std::vector<std::string> listEntries(int directoryFd) {
  try {
    return directoryEntryNames(directoryFd, "segment directory");
  } catch (const FileError& error) {
    failIO(error.errnoValue());
  }
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<SegmentedCaptureManifestSegment> probeWithMediaLayer(const std::string& path, std::int64_t ordinal) {
  try {
    AudioAsset asset(path);
    const auto tracks = asset.loadAudioTracks();
    const auto duration = asset.loadDuration();
    if (tracks.empty() || !duration || !std::isfinite(*duration) || *duration <= 0) return std::nullopt;
    SegmentedCaptureManifestSegment segment;
    segment.ordinal = ordinal;
    segment.relativeFileName = segmentFileName(ordinal);
    segment.durationSeconds = *duration;
    // The file does not say which source a track came from; system audio is
    // always recorded, the microphone adds the second track.
    segment.activeSources.insert(AudioInputSource::systemAudio);
    if (tracks.size() > 1) segment.activeSources.insert(AudioInputSource::microphone);
    return segment;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string segmentsRootOf(const std::string& applicationSupportDirectory) {
  return joinPath(AppPaths::recordsDirectory(applicationSupportDirectory), reserved_names::segmentedCaptureSegments);
}

std::string derivedStagingRoot(const std::string& root) {
  const std::string parent = parentPath(root);
  if (root == segmentsRootOf(parentPath(parent))) return joinPath(parent, reserved_names::segmentedCaptureStaging);
  return joinPath(parent, "." + lastPathComponent(root) + std::string(reserved_names::segmentedCaptureStagingSuffix));
}

}  // namespace

SegmentedCaptureSegmentStore::SegmentedCaptureSegmentStore(const FileURL& root, Options options)
    : root_(FileURL::directory(standardizedPath(root.fileSystemPath()))),
      stagingRoot_(FileURL::directory(standardizedPath(
          options.stagingRoot ? options.stagingRoot->fileSystemPath() : derivedStagingRoot(root_.fileSystemPath())))),
      liveOutputRoot_(FileURL::directory(standardizedPath(
          options.liveOutputRoot ? options.liveOutputRoot->fileSystemPath() : root_.fileSystemPath()))),
      beforeStagingCopy_(options.beforeStagingCopy ? std::move(options.beforeStagingCopy) : [] {}),
      beforeStagingFileCopy_(options.beforeStagingFileCopy ? std::move(options.beforeStagingFileCopy)
                                                           : [](std::int64_t) {}),
      fileSystem_(options.fileSystem ? std::move(options.fileSystem) : DurableFileSystem::production()),
      probe_(options.probe ? std::move(options.probe) : SegmentProbe(probeWithMediaLayer)) {}

SegmentedCaptureSegmentStore::~SegmentedCaptureSegmentStore() = default;

FileURL SegmentedCaptureSegmentStore::defaultSegmentsRoot(const FileURL& applicationSupportDirectory) {
  return FileURL::directory(segmentsRootOf(applicationSupportDirectory.fileSystemPath()));
}

FileURL SegmentedCaptureSegmentStore::defaultStagingRoot(const FileURL& applicationSupportDirectory) {
  return FileURL::directory(
      joinPath(AppPaths::recordsDirectory(applicationSupportDirectory.fileSystemPath()),
               reserved_names::segmentedCaptureStaging));
}

std::string SegmentedCaptureSegmentStore::liveSegmentFileName(const Uuid& recordID, const Uuid& attemptID,
                                                              std::int64_t ordinal) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "-segment-%04lld.mp4", static_cast<long long>(ordinal));
  return recordID.lowercaseString() + "-" + attemptID.lowercaseString() + suffix;
}

bool SegmentedCaptureSegmentStore::isValidStagingDirectoryName(std::string_view name) {
  if (!name.starts_with("staging-")) return false;
  const std::string_view rest = name.substr(8);
  return rest.size() == 73 && rest[36] == '-' && Uuid::parse(rest.substr(0, 36)) && Uuid::parse(rest.substr(37));
}

// ---- Descriptors -------------------------------------------------------------

int SegmentedCaptureSegmentStore::rootDescriptor(bool create) {
  if (retainedRootDescriptor_) return retainedRootDescriptor_.get();
  if (!hasUsableLastComponent(root_.fileSystemPath())) fail(StoreCase::invalidRoot);
  UniqueFd parent;
  try {
    parent = walkDirectory(root_.deletingLastPathComponent().fileSystemPath());
  } catch (const StoreError&) {
    fail(StoreCase::invalidRoot);
  }
  const std::string name = root_.lastPathComponent();
  UniqueFd fd(::openat(parent.get(), name.c_str(), kDirectoryFlags));
  if (!fd && errno == ENOENT && create) {
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) fail(StoreCase::invalidRoot);
    fd = UniqueFd(::openat(parent.get(), name.c_str(), kDirectoryFlags));
  }
  if (!fd) fail(StoreCase::invalidRoot);
  retainedRootDescriptor_ = std::move(fd);
  return retainedRootDescriptor_.get();
}

UniqueFd SegmentedCaptureSegmentStore::ownedRootDescriptor(const std::string& root, bool create) const {
  if (!hasUsableLastComponent(root)) fail(StoreCase::invalidRoot);
  UniqueFd parent = walkDirectory(parentPath(root));
  const std::string name = lastPathComponent(root);
  UniqueFd fd(::openat(parent.get(), name.c_str(), kDirectoryFlags));
  if (!fd && errno == ENOENT && create) {
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) failIO(errno);
    fd = UniqueFd(::openat(parent.get(), name.c_str(), kDirectoryFlags));
  }
  if (!fd) fail(StoreCase::invalidRoot);
  // Staged and live audio must not be readable by anybody else.
  if (!isPrivatelyOwnedDirectory(fd.get())) fail(StoreCase::invalidRoot);
  return fd;
}

void SegmentedCaptureSegmentStore::checkDirectoryPlacement(const std::string& directory, const Uuid& recordID) {
  if (!directory.starts_with("/")) fail(StoreCase::artifactDirectoryMismatch);
  const std::string standardized = standardizedPath(directory);
  if (lastPathComponent(standardized) != recordID.lowercaseString()) fail(StoreCase::artifactDirectoryMismatch);
  const int root = rootDescriptor(false);
  struct stat rootStatus {};
  struct stat parentStatus {};
  // Device and inode, not path text: a link to the root or a look-alike
  // directory elsewhere must not pass.
  if (::fstat(root, &rootStatus) != 0 || ::lstat(parentPath(standardized).c_str(), &parentStatus) != 0 ||
      !S_ISDIR(parentStatus.st_mode) || parentStatus.st_dev != rootStatus.st_dev ||
      parentStatus.st_ino != rootStatus.st_ino) {
    fail(StoreCase::artifactDirectoryMismatch);
  }
}

UniqueFd SegmentedCaptureSegmentStore::recordDirectory(const std::string& directory, const Uuid& recordID) {
  checkDirectoryPlacement(directory, recordID);
  UniqueFd fd(::openat(rootDescriptor(false), recordID.lowercaseString().c_str(), kDirectoryFlags));
  if (!fd) {
    if (errno == ENOENT) fail(StoreCase::artifactDirectoryMissing);
    if (errno == ELOOP || errno == ENOTDIR) fail(StoreCase::symbolicLinkRejected);
    failIO(errno);
  }
  return fd;
}

void SegmentedCaptureSegmentStore::synchronizeFileOrThrow(int directoryFd, const std::string& name) const {
  ioStep([&] { fileSystem_->synchronizeFile(segmentEntryURL(directoryFd, name)); });
}

void SegmentedCaptureSegmentStore::synchronizeDirectoryOrThrow(int directoryFd) const {
  ioStep([&] { fileSystem_->synchronizeDirectory(segmentDirectoryURL(directoryFd)); });
}

void SegmentedCaptureSegmentStore::unlinkOrThrow(int dir, const std::string& name, int flags) const {
  ioStep([&] {
    if (flags & AT_REMOVEDIR) {
      fileSystem_->removeDirectory(segmentEntryURL(dir, name));
    } else {
      fileSystem_->removeFile(segmentEntryURL(dir, name));
    }
  });
}

void SegmentedCaptureSegmentStore::emptyStagingDirectory(int directoryFd) const {
  for (const auto& name : listEntries(directoryFd)) {
    if (!isWellFormedSegmentName(name)) fail(StoreCase::unexpectedArtifact);
    openRegularFile(directoryFd, name, StoreCase::unexpectedArtifact);
    unlinkOrThrow(directoryFd, name, 0);
  }
}

void SegmentedCaptureSegmentStore::removeStagingDirectory(int stagingRootFd, const std::string& name) const {
  UniqueFd fd(::openat(stagingRootFd, name.c_str(), kDirectoryFlags));
  if (!fd) {
    if (errno == ENOENT) fail(StoreCase::artifactDirectoryMissing);
    if (errno == ELOOP || errno == ENOTDIR) fail(StoreCase::symbolicLinkRejected);
    failIO(errno);
  }
  emptyStagingDirectory(fd.get());
  synchronizeDirectoryOrThrow(fd.get());
  fd.reset();
  unlinkOrThrow(stagingRootFd, name, AT_REMOVEDIR);
  synchronizeDirectoryOrThrow(stagingRootFd);
}

// ---- Operations -------------------------------------------------------------

SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::createSegmentDirectoryNow(
    const Uuid& recordID, AudioRecordingEngineID engine) {
  const int root = rootDescriptor(true);
  const std::string name = recordID.lowercaseString();
  if (::mkdirat(root, name.c_str(), 0700) != 0) {
    if (errno == EEXIST) fail(StoreCase::artifactDirectoryAlreadyExists);
    failIO(errno);
  }
  Manifest manifest;
  manifest.recordID = recordID;
  manifest.engineID = engine;
  UniqueFd directory;
  try {
    directory = UniqueFd(::openat(root, name.c_str(), kDirectoryFlags));
    if (!directory) fail(StoreCase::artifactDirectoryMissing);
    writeSegmentManifest(manifest, directory.get(), false, *fileSystem_);
    synchronizeDirectoryOrThrow(root);
  } catch (...) {
    // Removing the directory fails harmlessly when it already holds a manifest.
    ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
    throw;
  }
  return manifest;
}

std::string SegmentedCaptureSegmentStore::nextLiveSegmentURLNow(const Uuid& recordID, const Uuid& attemptID,
                                                                std::int64_t ordinal, const std::string& directory) {
  if (ordinal < 0 || ordinal > 9999) fail(StoreCase::invalidSegmentName);
  const std::string committed = segmentFileName(ordinal);
  UniqueFd record = recordDirectory(directory, recordID);
  if (entryExists(record.get(), committed)) fail(StoreCase::duplicateSegment);
  const std::string live = liveSegmentFileName(recordID, attemptID, ordinal);
  UniqueFd liveRoot = ownedRootDescriptor(liveOutputRoot_.fileSystemPath(), true);
  if (entryExists(liveRoot.get(), live)) fail(StoreCase::duplicateSegment);
  return liveOutputRoot_.appending(live, false).fileSystemPath();
}

void SegmentedCaptureSegmentStore::discardLiveSegmentFileNow(const std::string& name) {
  UniqueFd liveRoot = ownedRootDescriptor(liveOutputRoot_.fileSystemPath(), false);
  struct stat status {};
  if (::fstatat(liveRoot.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    fail(StoreCase::unexpectedArtifact);
  }
  if (!S_ISREG(status.st_mode)) fail(StoreCase::unexpectedArtifact);
  unlinkOrThrow(liveRoot.get(), name, 0);
  synchronizeDirectoryOrThrow(liveRoot.get());
}

SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::commitLiveSegmentNow(
    const Segment& segment, const FileURL& liveFileURL, const Uuid& recordID, const Uuid& attemptID,
    const std::string& directory) {
  const std::string live = standardizedPath(liveFileURL.fileSystemPath());
  if (!isWellFormedSegmentName(segment.relativeFileName) || parentPath(live) != liveOutputRoot_.fileSystemPath() ||
      lastPathComponent(live) != liveSegmentFileName(recordID, attemptID, segment.ordinal)) {
    fail(StoreCase::invalidSegmentName);
  }
  UniqueFd record = recordDirectory(directory, recordID);
  Manifest manifest = readSegmentManifest(record.get(), recordID, AudioRecordingEngineID::segmentedCapture, false);
  for (const auto& listed : manifest.segments) {
    if (listed.ordinal == segment.ordinal || listed.relativeFileName == segment.relativeFileName) {
      fail(StoreCase::duplicateSegment);
    }
  }
  UniqueFd liveRoot = ownedRootDescriptor(liveOutputRoot_.fileSystemPath(), false);
  const std::string liveName = lastPathComponent(live);
  openRegularFile(liveRoot.get(), liveName, StoreCase::segmentMissing);
  synchronizeFileOrThrow(liveRoot.get(), liveName);
  if (entryExists(record.get(), segment.relativeFileName)) fail(StoreCase::duplicateSegment);
  try {
    fileSystem_->renameWithoutReplacing(segmentEntryURL(liveRoot.get(), liveName),
                                        segmentEntryURL(record.get(), segment.relativeFileName));
  } catch (const FileError& error) {
    if (error.errnoValue() == EEXIST) fail(StoreCase::duplicateSegment);
    failIO(error.errnoValue());
  }
  synchronizeDirectoryOrThrow(liveRoot.get());
  synchronizeDirectoryOrThrow(record.get());
  manifest.segments.push_back(segment);
  std::stable_sort(manifest.segments.begin(), manifest.segments.end(),
                   [](const Segment& a, const Segment& b) { return a.ordinal < b.ordinal; });
  writeSegmentManifest(manifest, record.get(), true, *fileSystem_);
  return manifest;
}

std::optional<SegmentedCaptureSegmentManifest> SegmentedCaptureSegmentStore::adoptLiveSegmentNow(
    const FileURL& liveFileURL, const Uuid& recordID, const Uuid& attemptID, std::int64_t ordinal,
    const std::string& directory) {
  if (ordinal < 0 || ordinal > 9999) fail(StoreCase::invalidSegmentName);
  const std::string live = standardizedPath(liveFileURL.fileSystemPath());
  if (parentPath(live) != liveOutputRoot_.fileSystemPath() ||
      lastPathComponent(live) != liveSegmentFileName(recordID, attemptID, ordinal)) {
    fail(StoreCase::invalidSegmentName);
  }
  std::optional<Segment> segment;
  {
    UniqueFd liveRoot = ownedRootDescriptor(liveOutputRoot_.fileSystemPath(), false);
    UniqueFd file = openRegularFile(liveRoot.get(), lastPathComponent(live), StoreCase::segmentMissing);
    segment = probe_(descriptorPath(file.get()), ordinal);
  }
  if (!segment) return std::nullopt;
  return commitLiveSegmentNow(*segment, liveFileURL, recordID, attemptID, directory);
}

SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::updateManifestNow(
    SegmentedCaptureManifestStatus status, const std::optional<std::string>& diagnostic, const Uuid& recordID,
    const std::optional<std::string>& directory) {
  UniqueFd record = recordDirectory(
      directory ? *directory : root_.appending(recordID.lowercaseString(), true).fileSystemPath(), recordID);
  Manifest manifest = readSegmentManifest(record.get(), recordID, std::nullopt, false);
  manifest.status = status;
  manifest.diagnostic = diagnostic;
  writeSegmentManifest(manifest, record.get(), true, *fileSystem_);
  return manifest;
}

// Removes leftovers of interrupted manifest writes. A well-formed segment
// file the manifest does not list is recorded audio whose manifest update
// never landed (a crash or a failed write after the segment's rename): it is
// adopted when it decodes and otherwise left alone, never deleted.
void SegmentedCaptureSegmentStore::sweepForPreparation(int directoryFd, const std::string& directory,
                                                       Manifest& manifest) const {
  std::set<std::string> listed;
  for (const auto& segment : manifest.segments) listed.insert(segment.relativeFileName);
  bool adopted = false;
  for (const auto& name : listEntries(directoryFd)) {
    if (isManifestTemporaryName(name)) {
      openRegularFile(directoryFd, name, StoreCase::unexpectedArtifact);
      unlinkOrThrow(directoryFd, name, 0);
    } else if (isWellFormedSegmentName(name) && !listed.contains(name)) {
      UniqueFd file = openRegularFile(directoryFd, name, StoreCase::unexpectedArtifact);
      const std::int64_t ordinal = ordinalOfSegmentName(name);
      auto segment = probe_(descriptorPath(file.get()), ordinal);
      if (!segment || !std::isfinite(segment->durationSeconds) || segment->durationSeconds <= 0) {
        segmentStoreLog().error("Unlisted segment {} in {} does not decode; left in place", name, directory);
        continue;
      }
      segment->ordinal = ordinal;
      segment->relativeFileName = name;
      auto position = std::upper_bound(manifest.segments.begin(), manifest.segments.end(), ordinal,
                                       [](std::int64_t value, const Segment& s) { return value < s.ordinal; });
      manifest.segments.insert(position, *segment);
      adopted = true;
      segmentStoreLog().notice("Adopted unlisted segment {} ({:.3f} s) into the manifest of {}", name,
                      segment->durationSeconds, directory);
    }
  }
  if (adopted) writeSegmentManifest(manifest, directoryFd, true, *fileSystem_);
  synchronizeDirectoryOrThrow(directoryFd);
}

SegmentedCaptureOpenPreparation SegmentedCaptureSegmentStore::openPreparationNow(
    const std::string& directory, const Uuid& recordID, std::optional<AudioRecordingEngineID> expectedEngine) {
  UniqueFd record = recordDirectory(directory, recordID);
  // Segments are required only after the sweep: the first segment of a
  // recording whose manifest update never landed is adopted there.
  Manifest manifest = readSegmentManifest(record.get(), recordID, expectedEngine, false);
  sweepForPreparation(record.get(), directory, manifest);
  if (manifest.segments.empty()) fail(StoreCase::segmentMissing);
  std::vector<UniqueFd> descriptors;
  for (const auto& segment : manifest.segments) {
    descriptors.push_back(openRegularFile(record.get(), segment.relativeFileName, StoreCase::segmentMissing));
  }
  OpenPreparation preparation{Uuid::random()};
  openPreparations_.emplace(preparation.id, OpenPreparationState{recordID, std::move(manifest), std::move(descriptors)});
  return preparation;
}

void SegmentedCaptureSegmentStore::releasePreparationNow(const OpenPreparation& preparation) {
  openPreparations_.erase(preparation.id);
}

SegmentedCaptureStagedPreparation SegmentedCaptureSegmentStore::stagePreparationNow(
    const OpenPreparation& preparation) {
  auto node = openPreparations_.extract(preparation.id);
  if (node.empty()) fail(StoreCase::invalidManifest);
  // The state, with its descriptors, ends with this call whatever happens.
  OpenPreparationState state = std::move(node.mapped());
  beforeStagingCopy_();
  UniqueFd stagingRoot = ownedRootDescriptor(stagingRoot_.fileSystemPath(), true);
  const std::string prefix = "staging-" + state.recordID.lowercaseString() + "-";
  for (const auto& name : listEntries(stagingRoot.get())) {
    if (!name.starts_with(prefix)) continue;
    if (!isValidStagingDirectoryName(name)) fail(StoreCase::unexpectedArtifact);
    UniqueFd stale(::openat(stagingRoot.get(), name.c_str(), kDirectoryFlags));
    if (!stale) {
      if (errno == ENOENT) fail(StoreCase::artifactDirectoryMissing);
      if (errno == ELOOP || errno == ENOTDIR) fail(StoreCase::symbolicLinkRejected);
      failIO(errno);
    }
    if (!isPrivatelyOwnedDirectory(stale.get())) fail(StoreCase::invalidRoot);
    stale.reset();
    removeStagingDirectory(stagingRoot.get(), name);
  }

  const std::string name = prefix + Uuid::random().lowercaseString();
  if (::mkdirat(stagingRoot.get(), name.c_str(), 0700) != 0) failIO(errno);
  UniqueFd staging(::openat(stagingRoot.get(), name.c_str(), kDirectoryFlags));
  if (!staging) fail(StoreCase::artifactDirectoryMissing);
  if (!isPrivatelyOwnedDirectory(staging.get())) fail(StoreCase::invalidRoot);

  const std::string stagingURL = stagingRoot_.appending(name, true).fileSystemPath();
  StagedPreparation staged{state.manifest, {}, FileURL::directory(stagingURL)};
  try {
    std::vector<char> buffer(65536);
    for (std::size_t i = 0; i < state.manifest.segments.size(); ++i) {
      beforeStagingFileCopy_(static_cast<std::int64_t>(i));
      const std::string& fileName = state.manifest.segments[i].relativeFileName;
      const int source = state.sourceDescriptors[i].get();
      if (::lseek(source, 0, SEEK_SET) < 0) failIO(errno);
      std::unique_ptr<WritableFile> destination;
      ioStep([&] { destination = fileSystem_->createFile(segmentEntryURL(staging.get(), fileName), 0600); });
      try {
        for (;;) {
          ssize_t n = retryingOnInterrupt([&] { return ::read(source, buffer.data(), buffer.size()); });
          if (n < 0) failIO(errno);
          if (n == 0) break;
          ioStep([&] { destination->write(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(n)))); });
        }
        ioStep([&] { destination->close(); });
        synchronizeFileOrThrow(staging.get(), fileName);
      } catch (...) {
        destination.reset();
        ::unlinkat(staging.get(), fileName.c_str(), 0);
        throw;
      }
      staged.segmentURLs.push_back(joinPath(stagingURL, fileName));
    }
    synchronizeDirectoryOrThrow(staging.get());
    synchronizeDirectoryOrThrow(stagingRoot.get());
  } catch (...) {
    staging.reset();
    // A failing removal is the error the caller needs to hear of: the
    // staging directory is still there.
    removeStagingDirectory(stagingRoot.get(), name);
    throw;
  }
  return staged;
}

SegmentedCaptureSegmentManifest SegmentedCaptureSegmentStore::inspectSegmentDirectoryNow(const std::string& directory,
                                                                                         const Uuid& recordID) {
  UniqueFd record = recordDirectory(directory, recordID);
  Manifest manifest = readSegmentManifest(record.get(), recordID, AudioRecordingEngineID::segmentedCapture, false);
  std::set<std::string> expected{std::string(kSegmentManifestFileName)};
  for (const auto& segment : manifest.segments) expected.insert(segment.relativeFileName);
  const auto entries = listEntries(record.get());
  if (std::set<std::string>(entries.begin(), entries.end()) != expected || entries.size() != expected.size()) {
    fail(StoreCase::unexpectedArtifact);
  }
  openRegularFile(record.get(), std::string(kSegmentManifestFileName), StoreCase::manifestMissing);
  for (const auto& segment : manifest.segments) {
    openRegularFile(record.get(), segment.relativeFileName, StoreCase::segmentMissing);
  }
  return manifest;
}

void SegmentedCaptureSegmentStore::removeStagedPreparationNow(const StagedPreparation& staged) {
  const std::string directory = standardizedPath(staged.stagingDirectoryURL.fileSystemPath());
  const std::string name = lastPathComponent(directory);
  if (standardizedPath(parentPath(directory)) != stagingRoot_.fileSystemPath() || !isValidStagingDirectoryName(name)) {
    fail(StoreCase::artifactDirectoryMismatch);
  }
  UniqueFd stagingRoot = ownedRootDescriptor(stagingRoot_.fileSystemPath(), false);
  removeStagingDirectory(stagingRoot.get(), name);
}

void SegmentedCaptureSegmentStore::removeSegmentDirectoryNow(const std::string& directory, const Uuid& recordID,
                                                            bool missingIsFine) {
  UniqueFd record;
  try {
    record = recordDirectory(directory, recordID);
  } catch (const StoreError& error) {
    if (error.errorCase() == StoreCase::artifactDirectoryMissing && missingIsFine) {
      checkDirectoryPlacement(directory, recordID);
      return;
    }
    throw;
  }
  std::optional<Manifest> manifest;
  try {
    manifest = readSegmentManifest(record.get(), recordID, std::nullopt, false);
  } catch (const StoreError& error) {
    if (!(error.errorCase() == StoreCase::manifestMissing && missingIsFine)) throw;
  }
  std::set<std::string> listed;
  if (manifest) {
    for (const auto& segment : manifest->segments) listed.insert(segment.relativeFileName);
  }
  // Every entry is judged before the first removal, so an unexpected one
  // leaves the directory untouched.
  const auto entries = listEntries(record.get());
  for (const auto& name : entries) {
    if (name != kSegmentManifestFileName && !listed.contains(name) && !isWellFormedSegmentName(name) &&
        !isManifestTemporaryName(name)) {
      fail(StoreCase::unexpectedArtifact);
    }
    openRegularFile(record.get(), name, StoreCase::unexpectedArtifact);
  }
  for (const auto& name : entries) unlinkOrThrow(record.get(), name, 0);
  synchronizeDirectoryOrThrow(record.get());
  record.reset();
  const int root = rootDescriptor(false);
  unlinkOrThrow(root, recordID.lowercaseString(), AT_REMOVEDIR);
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

Task<SegmentedCaptureStagedPreparation> SegmentedCaptureSegmentStore::openAndStagePreparation(
    std::string directory, Uuid recordID, std::optional<AudioRecordingEngineID> expectedEngine) {
  co_await hopTo(executor());
  OpenPreparation preparation = openPreparationNow(directory, recordID, expectedEngine);
  try {
    co_return stagePreparationNow(preparation);
  } catch (...) {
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

Task<void> inspectSegmentDirectoryOnce(Uuid recordID, FileURL segmentsRoot, std::string directory) {
  auto store = std::make_shared<SegmentedCaptureSegmentStore>(segmentsRoot);
  co_await store->inspectSegmentDirectory(std::move(directory), recordID);
}

}  // namespace korvello
