// `SegmentedCaptureSegmentStore`: owns what a segmented recording leaves on
// disk: one segment directory per record under the segments root (the
// manifest and the committed "segment-%04d.mp4" files), the live-output
// directory the capture writes each segment into before it is committed,
// the open preparations that hold committed segments open, and the staging
// directories where copies of them are assembled.
//
// Every step goes through the store's `DurableFileSystem`, relative to
// directories opened component by component without following symbolic
// links (`DirectoryHandle`); a directory path a caller passes in is checked
// against the root by device and inode before anything is touched. Tests
// can so fail or stop a sequence at any step, or run it on the in-memory
// file system. Directories are made 0700, files 0600. Failures are
// `SegmentedCaptureSegmentStoreError`; the hooks' and the manifest encoder's
// errors pass through.
//
// Recorded audio is never deleted while a preparation is opened: a
// well-formed segment file the manifest does not list (a commit cut off
// after its rename) is adopted into the manifest when its tracks and length
// can be read, and otherwise left in place; both are logged.
//
//   auto store = std::make_shared<SegmentedCaptureSegmentStore>(root);
//   auto opened = co_await store->openPreparation(directory, recordID, std::nullopt);
//   auto staged = co_await store->stagePreparation(opened);
//
// Thread rule: actor: every operation hops onto the store's executor and
// runs to its end there (no suspension inside), so operations of one store
// never interleave; the hooks and the segment probe run there too. Several
// stores over one root are coordinated only by the file system (exclusive
// creation and renames). Ownership rule: the store owns its retained root
// directory and the files of its open preparations, and closes them
// when it ends; it must outlive the tasks running its operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/segmented_capture/segmented_capture_segment_manifest.h"
#include "audio/segmented_capture/segmented_capture_segment_store_error.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"

namespace korvello {

// The handle of a preparation opened in a store.
struct SegmentedCaptureOpenPreparation {
  Uuid id;
  friend bool operator==(const SegmentedCaptureOpenPreparation&, const SegmentedCaptureOpenPreparation&) = default;
};

struct SegmentedCaptureStagedPreparation {
  SegmentedCaptureSegmentManifest manifest;
  std::vector<std::string> segmentURLs;  // the staged copies, in manifest order
  FileURL stagingDirectoryURL;
  friend bool operator==(const SegmentedCaptureStagedPreparation&, const SegmentedCaptureStagedPreparation&) = default;
};

class SegmentedCaptureSegmentStore : public Actor {
public:
  using StoreError = SegmentedCaptureSegmentStoreError;
  using OpenPreparation = SegmentedCaptureOpenPreparation;
  using StagedPreparation = SegmentedCaptureStagedPreparation;
  using Manifest = SegmentedCaptureSegmentManifest;
  using Segment = SegmentedCaptureManifestSegment;

  using StagingCopyHook = std::function<void()>;
  using StagingFileCopyHook = std::function<void(std::int64_t segmentIndex)>;
  // Reads the tracks and length of an unlisted segment file, by its path in a
  // directory the store checked, where it was just found to be a regular
  // file; none when it does not decode. Runs on the store's executor.
  using SegmentProbe = std::function<std::optional<Segment>(const std::string& path, std::int64_t ordinal)>;

  struct Options {
    std::optional<FileURL> stagingRoot;
    std::optional<FileURL> liveOutputRoot;
    StagingCopyHook beforeStagingCopy;
    StagingFileCopyHook beforeStagingFileCopy;
    std::shared_ptr<DurableFileSystem> fileSystem;  // the system's when absent
    SegmentProbe probe;                           // the media layer's probe when absent
  };

  explicit SegmentedCaptureSegmentStore(const FileURL& root, Options options = {});
  ~SegmentedCaptureSegmentStore() override;

  const FileURL& configuredRootDirectory() const { return root_; }
  const FileURL& configuredStagingRootDirectory() const { return stagingRoot_; }
  const FileURL& configuredLiveOutputRootDirectory() const { return liveOutputRoot_; }

  // "<record>-<attempt>-segment-%04d.mp4", both identifiers in lower case.
  static std::string liveSegmentFileName(const Uuid& recordID, const Uuid& attemptID, std::int64_t ordinal);
  // "staging-" followed by two UUIDs joined by "-" (either letter case).
  static bool isValidStagingDirectoryName(std::string_view name);

  Task<Manifest> createSegmentDirectory(Uuid recordID, AudioRecordingEngineID engine);
  Task<std::string> nextLiveSegmentURL(Uuid recordID, Uuid attemptID, std::int64_t ordinal, std::string directory);
  Task<void> discardLiveSegmentFile(std::string name);
  Task<Manifest> commitLiveSegment(Segment segment, FileURL liveFileURL, Uuid recordID, Uuid attemptID,
                                   std::string directory);
  // Commits a live segment file that an interrupted recording left in this
  // store's live-output root (for example the recovery folder where the
  // launch clean-up put it), with the tracks and length read from the file.
  // None, with the file left where it is, when it does not decode.
  Task<std::optional<Manifest>> adoptLiveSegment(FileURL liveFileURL, Uuid recordID, Uuid attemptID,
                                                 std::int64_t ordinal, std::string directory);
  Task<Manifest> updateManifest(SegmentedCaptureManifestStatus status, std::optional<std::string> diagnostic,
                                Uuid recordID, std::optional<std::string> directory);
  Task<StagedPreparation> openAndStagePreparation(std::string directory, Uuid recordID,
                                                  std::optional<AudioRecordingEngineID> expectedEngine);
  Task<OpenPreparation> openPreparation(std::string directory, Uuid recordID,
                                        std::optional<AudioRecordingEngineID> expectedEngine);
  Task<void> releasePreparation(OpenPreparation preparation);
  Task<StagedPreparation> stagePreparation(OpenPreparation preparation);
  Task<Manifest> inspectSegmentDirectory(std::string directory, Uuid recordID);
  Task<void> removeStagedPreparation(StagedPreparation staged);
  Task<void> removeSegmentDirectory(std::string directory, Uuid recordID, bool missingIsFine);

  // The default roots beside the application's data: the segments root and
  // the staging root the store derives for it.
  static FileURL defaultSegmentsRoot(const FileURL& applicationSupportDirectory);
  static FileURL defaultStagingRoot(const FileURL& applicationSupportDirectory);

  // How many preparations are open; for tests and diagnostics.
  std::size_t openPreparationCountForTesting() const { return openPreparations_.size(); }

private:
  struct OpenPreparationState {
    Uuid recordID;
    Manifest manifest;
    std::vector<std::unique_ptr<ReadableFile>> sources;
  };

  const DirectoryHandle& rootDirectory(bool create);
  std::unique_ptr<DirectoryHandle> ownedRootDirectory(const std::string& root, bool create) const;
  std::unique_ptr<DirectoryHandle> recordDirectory(const std::string& directory, const Uuid& recordID);
  void checkDirectoryPlacement(const std::string& directory, const Uuid& recordID);
  void synchronizeFileOrThrow(const DirectoryHandle& directory, const std::string& name) const;
  void synchronizeDirectoryOrThrow(const DirectoryHandle& directory) const;
  void removeOrThrow(const DirectoryHandle& directory, const std::string& name, bool isDirectory) const;
  void emptyStagingDirectory(const DirectoryHandle& directory) const;
  void removeStagingDirectory(const DirectoryHandle& stagingRoot, const std::string& name) const;
  void sweepForPreparation(const DirectoryHandle& record, const std::string& directory, Manifest& manifest) const;

  Manifest createSegmentDirectoryNow(const Uuid& recordID, AudioRecordingEngineID engine);
  std::string nextLiveSegmentURLNow(const Uuid& recordID, const Uuid& attemptID, std::int64_t ordinal,
                                    const std::string& directory);
  void discardLiveSegmentFileNow(const std::string& name);
  Manifest commitLiveSegmentNow(const Segment& segment, const FileURL& liveFileURL, const Uuid& recordID,
                                const Uuid& attemptID, const std::string& directory);
  std::optional<Manifest> adoptLiveSegmentNow(const FileURL& liveFileURL, const Uuid& recordID,
                                             const Uuid& attemptID, std::int64_t ordinal,
                                             const std::string& directory);
  Manifest updateManifestNow(SegmentedCaptureManifestStatus status, const std::optional<std::string>& diagnostic,
                             const Uuid& recordID, const std::optional<std::string>& directory);
  OpenPreparation openPreparationNow(const std::string& directory, const Uuid& recordID,
                                     std::optional<AudioRecordingEngineID> expectedEngine);
  void releasePreparationNow(const OpenPreparation& preparation);
  StagedPreparation stagePreparationNow(const OpenPreparation& preparation);
  Manifest inspectSegmentDirectoryNow(const std::string& directory, const Uuid& recordID);
  void removeStagedPreparationNow(const StagedPreparation& staged);
  void removeSegmentDirectoryNow(const std::string& directory, const Uuid& recordID, bool missingIsFine);

  // Constant after construction.
  const FileURL root_;
  const FileURL stagingRoot_;
  const FileURL liveOutputRoot_;
  const StagingCopyHook beforeStagingCopy_;
  const StagingFileCopyHook beforeStagingFileCopy_;
  const std::shared_ptr<DurableFileSystem> fileSystem_;
  const SegmentProbe probe_;

  // Actor: touched only on executor().
  std::unique_ptr<DirectoryHandle> retainedRootDirectory_;
  std::map<Uuid, OpenPreparationState> openPreparations_;
};

// Inspects a record's segment directory with a store of its own over
// `segmentsRoot`: the manifest and exactly its segment files, else the
// store's error. For callers that hold no store, such as the record directory.
Task<void> inspectSegmentDirectoryOnce(Uuid recordID, FileURL segmentsRoot, std::string directory);

}  // namespace korvello
