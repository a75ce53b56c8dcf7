// `SegmentedCaptureAudioPreparationService`: turns a record's segment
// directory into the record's one audio file (stage copies of the
// segments, join them at the destination, discard the copies) and proves a
// published audio file decodable. Every failure is a
// `SegmentedCaptureAudioEngineError` of engine `segmentedCapture`, no
// source, and the stage where it arose (`manifest`, `assembly`, `cleanup`,
// `validation`).
//
// Once the audio is published, a failure to remove the staged copies is
// logged and the result returned: the copies are left to the store's sweep
// of stale staging directories.
//
// Thread rule: actor; calls for different records may interleave at their
// suspensions. `makeSegmentStore` reads only construction-time values and
// may be called from anywhere. Ownership rule: shares the normalizer; the
// composition root keeps one service for the life of the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/runtime/audio_recording_event.h"
#include "audio/segmented_capture/segmented_capture_segment_store.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "audio/support/post_recording_audio_normalizing.h"

namespace korvello {

class SegmentedCaptureAudioPreparationService : public Actor {
public:
  // Joins staged segment files (in order) into the destination; called on the service.
  using AssembleHandler =
      std::function<Task<AudioRecordingResult>(std::vector<std::string> segmentURLs, std::string destination)>;

  struct OpenedPreparation {
    std::shared_ptr<SegmentedCaptureSegmentStore> store;
    SegmentedCaptureOpenPreparation sources;
  };

  // No `stagingRoot` and `resolvesRootFromPersistedPath`: ".recording-staging"
  // beside the segments root. No handler: the segment assembler with `normalizer`.
  SegmentedCaptureAudioPreparationService(const FileURL& segmentsRoot, std::optional<FileURL> stagingRoot,
                                          std::shared_ptr<PostRecordingAudioNormalizing> normalizer,
                                          AssembleHandler assembleHandler = {},
                                          SegmentedCaptureSegmentStore::StagingCopyHook beforeStagingCopy = {},
                                          bool resolvesRootFromPersistedPath = true);

  const std::shared_ptr<SegmentedCaptureSegmentStore>& store() const { return store_; }
  const std::optional<FileURL>& stagingRoot() const { return stagingRoot_; }

  // A new store rooted at the parent of `persistedDirectoryPath`, or the
  // service's own store when roots are not resolved from paths.
  std::shared_ptr<SegmentedCaptureSegmentStore> makeSegmentStore(const FileURL& persistedDirectoryPath) const;

  // Consumes the opened preparation whatever the outcome.
  Task<AudioRecordingResult> assemble(OpenedPreparation preparation, std::string destination);
  Task<std::string> validatePublishedAudio(std::string url);

private:
  std::shared_ptr<SegmentedCaptureSegmentStore> newStore(const FileURL& root) const;

  // Constant after construction.
  const std::optional<FileURL> stagingRoot_;
  const SegmentedCaptureSegmentStore::StagingCopyHook beforeStagingCopy_;
  const bool resolvesRootFromPersistedPath_;
  const std::shared_ptr<PostRecordingAudioNormalizing> normalizer_;
  const std::shared_ptr<SegmentedCaptureSegmentStore> store_;
  AssembleHandler assembleHandler_;
};

}  // namespace korvello
