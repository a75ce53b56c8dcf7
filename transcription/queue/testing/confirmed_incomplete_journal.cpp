/*
 * Replays a job's recognition history on an empty checkpoint instead of writing its end state
 * directly: identity from the snapshot and the cycle, then a reservation and an unresolved outcome
 * for each range, then the seal and the confirmation.
 */
#include "transcription/queue/testing/confirmed_incomplete_journal.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/transcription/recognition_fragment_failure.h"

namespace korvello::testing {

ProgressiveTranscriptionCheckpoint confirmedIncompleteJournal(const PostRecordingJobSnapshot& snapshot,
                                                              const Uuid& cycle,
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
    // The furthest end frame wins whatever the order of the ranges: ends of 48000 and 24000 seal
    // the journal at 48000, and an empty list seals it at 0.
    end = std::max<std::int64_t>(end, range.endFrame);
  }
  checkpoint.seal(end);
  checkpoint.confirmIncomplete();
  return checkpoint;
}

}  // namespace korvello::testing
