// `AudioEngineRuntimeContext`: everything one recording attempt tells the
// runtime it is built for. The direct-capture runtime reads `audioURL` and
// `progressiveAudioFeed` (the live transcription's feed, seen as the mixer's
// output sink it is); the segmented-capture runtime reads the record and
// attempt identifiers, the roots and the two optional ports.
//
// Immutable value, copied into the runtime. The ports are called on the
// main actor; they and the feed are shared with the session that made them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/capture/microphone_device.h"
#include "audio/mixing/stereo_audio_mixed_output_sink.h"
#include "audio/runtime/segmented_capture_segment_transactions.h"
#include "audio/runtime/segmented_capture_segments_root_providing.h"
#include "core/file_url.h"
#include "core/uuid.h"

namespace korvello {

struct AudioEngineRuntimeContext {
  Uuid recordID;
  std::optional<MicrophoneDevice> microphoneDevice;
  // Where the direct-capture writer publishes the finished audio.
  FileURL audioURL;
  FileURL segmentedCaptureSegmentsRoot;
  // Asked on every access of a runtime's segment folder; absent: the root
  // above, fixed.
  std::shared_ptr<SegmentedCaptureSegmentsRootProviding> segmentedCaptureSegmentsRootProvider;
  FileURL recordingStagingRoot;
  Uuid recordingAttemptID;
  // Absent when live transcription is off.
  std::shared_ptr<StereoAudioMixedOutputSink> progressiveAudioFeed;
  // Absent: the runtime changes its segment directory through its own store.
  std::shared_ptr<SegmentedCaptureSegmentTransactions> segmentedCaptureSegmentTransactions;
};

}  // namespace korvello
