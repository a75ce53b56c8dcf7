// Test support: a progress journal of a record's job that proves its cycle
// ended with the given ranges unresolved (empty transcriptions), as a failed
// job with a terminal partial transcript leaves it.
#pragma once

#include <initializer_list>

#include "core/uuid.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/transcription/recognition_audio_range.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello::testing {

ProgressiveTranscriptionCheckpoint confirmedIncompleteJournal(const PostRecordingJobSnapshot& snapshot,
                                                              const Uuid& cycle,
                                                              std::initializer_list<RecognitionAudioRange> unresolved);

}  // namespace korvello::testing
