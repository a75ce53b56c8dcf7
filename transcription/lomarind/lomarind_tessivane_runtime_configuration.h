// `LomarindTessivaneRuntimeConfiguration`: what every request of the
// Lomarind + Tessivane engine hands its runtime: the local model folders,
// the record's language and the switches of recognition and diarization.
// Only one combination of switches is supported (no downloads, incremental
// audio cut by voice activity, segment and word timestamps); the runtime
// refuses the others. Plain values.
#pragma once

#include "core/file_url.h"
#include "domain/languages/record_language.h"

namespace korvello {

struct LomarindTessivaneRuntimeConfiguration {
  struct SpeechRecognition {
    FileURL modelFolder;      // a directory
    FileURL tokenizerFolder;  // a directory
    RecordLanguage language = RecordLanguage::autoLanguage();
    bool downloadModels = false;
    bool usesIncrementalAudioLoading = true;
    bool usesVADChunking = true;
    bool includesSegmentTimestamps = true;
    bool includesWordTimestamps = true;

    friend bool operator==(const SpeechRecognition&, const SpeechRecognition&) = default;
  };

  struct SpeakerDiarization {
    // Words go to speakers by sub-segment matching with the library's
    // default threshold; there is no other choice.
    enum class MergeStrategy { subsegment };

    FileURL modelFolder;  // a directory
    bool downloadModels = false;
    MergeStrategy mergeStrategy = MergeStrategy::subsegment;

    friend bool operator==(const SpeakerDiarization& a, const SpeakerDiarization& b) {
      return a.modelFolder == b.modelFolder && a.downloadModels == b.downloadModels;
    }
  };

  SpeechRecognition speechRecognition;
  SpeakerDiarization speakerDiarization;

  friend bool operator==(const LomarindTessivaneRuntimeConfiguration&,
                         const LomarindTessivaneRuntimeConfiguration&) = default;
};

}  // namespace korvello
