// What the job queue shows of a record's post-recording work, the
// power-saving state the interface shows for it, and the identity of a
// progressive job taken when its recording starts. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/uuid.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "model_resources/model_resource_configuration.h"
#include "domain/transcription/recognition_audio_range.h"
#include "transcription/postrecording/post_recording_processing_stage.h"

namespace korvello {

// Keeps separate ids for the record, the job and the recording attempt. Equality compares every
// member, so two snapshots that differ only in the attempt id are unequal.
struct ProgressivePostRecordingJobSnapshot {
  Uuid recordID;
  Uuid jobIdentity;
  Uuid recordingAttemptID;
  RecordLanguage language = RecordLanguage::autoLanguage();
  FullAudioTranscriptionEngineID fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  // The engine has a default, but both model choices start empty.
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  std::optional<LomarindModel> fullAudioLomarindModel;
  TranscriptFormat transcriptFormat = TranscriptFormat::plain;
  friend bool operator==(const ProgressivePostRecordingJobSnapshot&, const ProgressivePostRecordingJobSnapshot&) = default;
};

enum class PostRecordingPowerSavingState { drainingCurrentFragment, paused };

// Equality covers the queued ranges in order as well as the counters, so one more captured frame
// already makes two values differ.
struct ProgressiveRecordingActivity {
  std::vector<RecognitionAudioRange> queuedRanges;  // cut by the feed, not yet read
  std::optional<RecognitionAudioRange> currentRange;
  // Empty is not the same as ordinal 0: the two compare unequal.
  std::optional<std::int64_t> publishedThroughOrdinal;
  std::int64_t publishedTranscriptRevision = 0;
  std::int64_t capturedFrameCount = 0;
  friend bool operator==(const ProgressiveRecordingActivity&, const ProgressiveRecordingActivity&) = default;
};

// Holds exactly one case at a time, each with its own optional progressive data, so data of one
// case cannot linger after a switch to another.
struct PostRecordingProcessingActivity {
  struct Queued {
    std::optional<ProgressiveRecordingActivity> progressive;
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct WaitingForModels {
    ModelResourceConfiguration configuration;
    std::optional<ProgressiveRecordingActivity> progressive;
    friend bool operator==(const WaitingForModels&, const WaitingForModels&) = default;
  };
  struct Processing {
    PostRecordingProcessingStage stage = PostRecordingProcessingStage::preparing;
    // Normalised only by the static `processing()`; a `Processing` value built directly keeps
    // whatever fraction it is given, including 1.7 or NaN.
    std::optional<double> fractionCompleted;
    std::optional<ProgressiveRecordingActivity> progressive;
    friend bool operator==(const Processing&, const Processing&) = default;
  };

  // A default-constructed variant holds its first alternative, so a default activity is `Queued`
  // without progressive data. Reordering the alternatives would change that default.
  std::variant<Queued, WaitingForModels, Processing> value;

  // The fraction clamped to 0...1; none for an absent or non-finite one.
  static PostRecordingProcessingActivity processing(PostRecordingProcessingStage stage,
                                                    std::optional<double> fractionCompleted,
                                                    std::optional<ProgressiveRecordingActivity> progressive);

  // Compares the active alternative first and then its contents, so `Queued` and `Processing` are
  // unequal even with the same progressive data.
  friend bool operator==(const PostRecordingProcessingActivity&, const PostRecordingProcessingActivity&) = default;
};

}  // namespace korvello
