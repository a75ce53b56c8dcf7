// `SegmentedCaptureSegmentAssembler`: joins the staged segment files of a
// segmented recording into the record's one audio file. Segments are laid
// end to end, each as long as its span (earliest track start to latest track
// end); the tracks of a segment keep their offsets and are mixed. The mix is
// exported as AAC under a hidden partial name beside the destination
// (".<stem>.sck-partial-<UUID>.m4a"), proven decodable by the post-recording
// normalizer into a throw-away ".sck-validation-<UUID>.wav", and published
// create-only. An existing destination is validated and synchronized
// instead, never replaced. No partial or validation file is left behind
// unless the process dies in between.
//
//   SegmentedCaptureSegmentAssembler assembler(normalizer);
//   std::string audio = co_await assembler.assemble(staged.segmentURLs, destination);
//
// Thread rule: actor; file and media work runs on the blocking pool, so calls
// may interleave at those suspensions, each with its own temporary files.
// Cancellation of the running task ends an export with `CancellationError`.
// Ownership rule: shares the normalizer; must outlive its running calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/segmented_capture/segmented_capture_segment_assembly_error.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "platform/media/audio_composition.h"
#include "records/edit/record_file_publisher.h"
#include "audio/support/post_recording_audio_normalizing.h"

namespace korvello {

class SegmentedCaptureSegmentAssembler : public Actor {
public:
  using AssemblyError = SegmentedCaptureSegmentAssemblyError;
  // Writes a composition to a new file; runs on the blocking pool.
  using CompositionWriter = std::function<void(const AudioComposition& composition, const std::string& output)>;

  explicit SegmentedCaptureSegmentAssembler(
      std::shared_ptr<PostRecordingAudioNormalizing> normalizer, RecordFilePublisher filePublisher = {},
      CompositionWriter writer = {});

  // The published destination, standardized. Throws `AssemblyError`, the
  // normalizer's error, a publication step's error for an existing
  // destination, or `CancellationError`.
  Task<std::string> assemble(std::vector<std::string> segments, std::string destination);
  Task<void> exportComposition(std::shared_ptr<const AudioComposition> composition, std::string output);
  Task<void> validateAudio(std::string url);

private:
  const std::shared_ptr<PostRecordingAudioNormalizing> normalizer_;
  const RecordFilePublisher filePublisher_;
  const CompositionWriter writer_;
};

}  // namespace korvello
