// The rules every recognition road of the post-recording processor shares for
// one fragment: which samples count as silence, how an engine's answer or
// failure becomes the fragment's outcome, and which preliminary transcript
// update a resolved fragment produces. Free functions; no state.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "transcription/core/full_audio_transcription_engine.h"
#include "domain/transcription/progressive_transcript_update.h"
#include "transcription/core/recognition_audio_fragment.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

// Empty, or every sample exactly 0. Looked at before preparation: preparation
// maps zeros to zeros, so the delivered samples decide alike on every road.
bool isZeroPCM(const std::vector<float>& samples);
bool allSamplesFinite(const std::vector<float>& samples);

// The outcome of one reserved fragment. Zero PCM is `knownEmpty(zeroPCM)`
// without an engine call (`deliveredSamples` is read before any suspension).
// Otherwise the engine recognizes `prepared`: a valid result is `accepted`,
// except a whisper.cpp result without blocks (`knownEmpty(noSpeech)`); a
// decoding failure is `unresolved`. A pending cancellation wins over any
// engine error; other errors are rethrown.
Task<ProgressiveTranscriptionCheckpoint::Outcome> recognizeFragmentOutcome(
    std::shared_ptr<FullAudioTranscriptionEngine> engine, const std::vector<float>& deliveredSamples,
    RecognitionAudioFragment prepared, RecordLanguage language);

// After `checkpoint` resolved `range` with `outcome`: none unless the outcome
// is accepted with blocks; `append` of those blocks for the newest range,
// otherwise `reset` with the checkpoint's whole transcript.
std::optional<ProgressiveTranscriptUpdate> transcriptUpdateAfterResolve(
    const ProgressiveTranscriptionCheckpoint& checkpoint, const RecognitionAudioRange& range,
    const ProgressiveTranscriptionCheckpoint::Outcome& outcome, TranscriptFormat format);

// An engine's fraction as a job shows it: absent when absent or not finite,
// otherwise clamped to 0...1.
std::optional<double> clampedFraction(std::optional<double> fraction);

}  // namespace korvello
