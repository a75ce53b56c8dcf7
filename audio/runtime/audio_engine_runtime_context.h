// `AudioEngineRuntimeContext`: everything one recording attempt tells the
// runtime it is built for. The direct-capture runtime reads `audioURL` and
// `progressiveAudioFeed` (the live transcription's feed, seen as the mixer's
// output sink it is); the segmented-capture runtime reads the record and
// attempt identifiers, the roots and the three optional hooks.
//
// Immutable value, copied into the runtime. The closures run on the main
// actor; the feed is shared with the session that made it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/capture/microphone_device.h"
#include "audio/mixing/stereo_audio_mixed_output_sink.h"
#include "audio/runtime/segmented_capture_segments_root_providing.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class SegmentedCaptureSegmentStore;
struct SegmentedCaptureSegmentManifest;
struct SegmentedCaptureManifestSegment;
struct SegmentedCaptureOpenPreparation;
enum class SegmentedCaptureManifestStatus;

struct AudioEngineRuntimeContext {
  // Commits one finished segment file into the manifest.
  using SegmentCommitter = std::function<Task<SegmentedCaptureSegmentManifest>(
      SegmentedCaptureSegmentStore&, const std::string& segmentFile, const SegmentedCaptureManifestSegment&)>;
  // Opens the segment store and the prepared sources of this recording.
  using PreparationSourceOpener = std::function<Task<
      std::pair<std::shared_ptr<SegmentedCaptureSegmentStore>, std::shared_ptr<SegmentedCaptureOpenPreparation>>>()>;
  // Writes a new manifest status with an optional message.
  using ManifestStatusUpdater = std::function<Task<SegmentedCaptureSegmentManifest>(
      SegmentedCaptureManifestStatus, const std::optional<std::string>& message)>;

  Uuid recordID;
  std::optional<MicrophoneDevice> microphoneDevice;
  // Where the direct-capture writer publishes the finished audio.
  std::string audioURL;
  std::string segmentedCaptureSegmentsRoot;
  // Asked on every access of a runtime's segment folder; absent: the root
  // above, fixed.
  std::shared_ptr<SegmentedCaptureSegmentsRootProviding> segmentedCaptureSegmentsRootProvider;
  std::string recordingStagingRoot;
  Uuid recordingAttemptID;
  // Absent when live transcription is off.
  std::shared_ptr<StereoAudioMixedOutputSink> progressiveAudioFeed;
  // Absent hooks mean the runtime's own defaults.
  SegmentCommitter segmentedCaptureSegmentCommitter;
  PreparationSourceOpener segmentedCapturePreparationSourceOpener;
  ManifestStatusUpdater segmentedCaptureManifestStatusUpdater;
};

}  // namespace korvello
