// Test support: a progress journal of a record's job that proves its cycle
// ended with the given ranges unresolved (empty transcriptions), as a failed
// job with a terminal partial transcript leaves it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/uuid.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/transcription/recognition_audio_range.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello::testing {

inline ProgressiveTranscriptionCheckpoint confirmedIncompleteJournal(
    const PostRecordingJobSnapshot& snapshot, const Uuid& cycle,
    std::initializer_list<RecognitionAudioRange> unresolved) {
  ProgressiveTranscriptionCheckpoint checkpoint;
  checkpoint.recordID = snapshot.recordID;
  checkpoint.language = snapshot.language.rawValue();
  checkpoint.engineID = std::string(rawValue(snapshot.fullAudioTranscriptionEngineID));
  if (snapshot.fullAudioWhisperCppModel) {
    checkpoint.whisperCppModel = std::string(rawValue(*snapshot.fullAudioWhisperCppModel));
  }
  checkpoint.cycleID = cycle;
  std::int64_t end = 0;
  for (const auto& range : unresolved) {
    checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
    checkpoint.resolve(range, ProgressiveTranscriptionCheckpoint::Outcome::unresolved(
                                  RecognitionFragmentFailure::Case::emptyTranscription));
    end = std::max<std::int64_t>(end, range.endFrame);
  }
  checkpoint.seal(end);
  checkpoint.confirmIncomplete();
  return checkpoint;
}

}  // namespace korvello::testing
