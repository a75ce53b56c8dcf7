// What the job queue learns of a progressive audio feed at one moment.
// Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "transcription/audio/progressive_audio_feed_error.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "domain/transcription/recognition_audio_range.h"

namespace korvello {

struct ProgressiveAudioFeedActivitySnapshot {
  std::vector<RecognitionAudioRange> queuedRanges;
  std::int64_t publishedFrameCount = 0;
  std::optional<ProgressiveAudioFeedError> terminalError;
  std::optional<PostRecordingFailureDiagnostic::Step> terminalFailureStep;
  std::optional<ProgressiveAudioFeedError> cleanupError;

  friend bool operator==(const ProgressiveAudioFeedActivitySnapshot&, const ProgressiveAudioFeedActivitySnapshot&) = default;
};

}  // namespace korvello
