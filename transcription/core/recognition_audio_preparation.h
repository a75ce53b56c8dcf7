// Prepares a recognition fragment (16 kHz mono float samples) by a profile
// before an engine recognizes it: unchanged (`original`), level-normalised
// (`gain`), or high-pass filtered at 200 or 400 Hz and then level-normalised.
// The metrics record exactly what was done; checkpoints store them and check
// them again with `Metrics::validate()`.
//
// A pure computation on the caller's thread; holds only its profile. All
// arithmetic is in double precision, samples are read and written as floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"
#include "transcription/core/full_audio_transcription_engine_id.h"
#include "transcription/core/recognition_attempt_phase.h"
#include "transcription/core/recognition_audio_fragment.h"

namespace korvello {

class RecognitionAudioPreparation {
public:
  enum class Profile { original, gain, highPass200, highPass400 };

  static constexpr double targetRMS = 0.06309573444801933;     // 10^(-24/20): -24 dBFS
  static constexpr double maximumGain = 15.848931924611133;    // 10^(24/20): +24 dB
  static constexpr double peakHeadroom = 0.95;
  static constexpr std::int64_t maximumFrames = 480000;        // 30 s at 16 kHz
  static constexpr std::int64_t maximumContextFrames = 4000;   // 0.25 s

  struct Metrics {
    std::int64_t version = 1;
    Profile profile = Profile::original;
    double targetRMS = RecognitionAudioPreparation::targetRMS;
    double maximumGain = RecognitionAudioPreparation::maximumGain;
    double peakHeadroom = RecognitionAudioPreparation::peakHeadroom;
    std::int64_t frames = 0;
    std::int64_t contextFrames = 0;
    double inputRMS = 0;
    double inputPeak = 0;
    double outputRMS = 0;
    double outputPeak = 0;
    double gain = 1;
    double removedLowFrequencyEnergyFraction = 0;

    // Throws FullAudioProgressiveRecognitionError::invalidState unless the
    // record is one that `prepare` can produce.
    void validate() const;

    friend bool operator==(const Metrics&, const Metrics&) = default;
  };

  struct Output {
    RecognitionAudioFragment fragment;  // prepared samples, the input's ordinal and frames
    Metrics metrics;
    friend bool operator==(const Output&, const Output&) = default;
  };

  explicit RecognitionAudioPreparation(Profile profile) : profile(profile) {}

  // `context`: the samples that immediately precede the fragment (at most
  // 4000; used by the high-pass profiles to settle the filter). Throws
  // FullAudioProgressiveRecognitionError::invalidState for an empty or too
  // long fragment, too much context, or a sample that is not finite.
  Output prepare(const RecognitionAudioFragment& fragment, const std::vector<float>& context) const;

  Profile profile;

  friend bool operator==(const RecognitionAudioPreparation&, const RecognitionAudioPreparation&) = default;
};

// "original-v1", "gain-v1", "highpass-200-v1", "highpass-400-v1".
std::string_view rawValue(RecognitionAudioPreparation::Profile profile);
std::optional<RecognitionAudioPreparation::Profile> recognitionAudioPreparationProfileFromRawValue(std::string_view text);

// An object keyed by the thirteen field names; all are required when reading.
OrderedJson toJson(const RecognitionAudioPreparation::Metrics& metrics);
RecognitionAudioPreparation::Metrics decodeRecognitionAudioPreparationMetrics(const Json& json);  // throws JsonError

// One informational line (subsystem "com.korvello.Transcription", category
// "RecognitionAttempt") per recognition attempt. Never fails.
void logRecognitionAttempt(RecognitionAttemptPhase phase, FullAudioTranscriptionEngineID engineID,
                           const RecognitionAudioPreparation::Metrics& metrics);

}  // namespace korvello
