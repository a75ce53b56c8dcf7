// What the whisper.cpp full-audio engine needs of its speaker diarizer and
// speaker attributor, so that it can be built and tested with fakes.
//
// Thread rule: the diarizer is an actor (its member may be awaited from any
// task); the attributor is pure and callable from any thread. Ownership rule:
// the engine shares them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/file_url.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "transcription/core/batch_transcript_segment.h"
#include "transcription/core/full_audio_attribution_outcome.h"
#include "transcription/core/full_audio_transcription_result.h"

namespace korvello {

// One diarized stretch of a speaker, in seconds from the recording's start.
struct DiarizedSpeakerSegment {
  std::string speakerID;
  double startTime = 0;
  double endTime = 0;
  float qualityScore = 0;
  friend bool operator==(const DiarizedSpeakerSegment&, const DiarizedSpeakerSegment&) = default;
};

class SpeakerDiarizing {
public:
  virtual ~SpeakerDiarizing() = default;
  // Speaker segments sorted by time.
  virtual Task<std::vector<DiarizedSpeakerSegment>> diarize(FileURL audioURL) = 0;
};

// The diarizer's own failure: assets of the model set missing or of the wrong kind.
class SondrelSpeakerDiarizerError : public Error {
public:
  static SondrelSpeakerDiarizerError missingModelAssets(std::vector<std::string> names, FileURL directory);
  const std::vector<std::string>& names() const { return names_; }
  const FileURL& directory() const { return directory_; }
  friend bool operator==(const SondrelSpeakerDiarizerError& a, const SondrelSpeakerDiarizerError& b) {
    return a.names_ == b.names_ && a.directory_ == b.directory_;
  }

private:
  SondrelSpeakerDiarizerError(std::vector<std::string> names, FileURL directory, std::string description);
  std::vector<std::string> names_;
  FileURL directory_;
};

class SpeakerAttributing {
public:
  virtual ~SpeakerAttributing() = default;
  // Blocks labelled by speaker; the outcome is `available`.
  virtual FullAudioTranscriptionResult attribute(const std::vector<BatchTranscriptSegment>& segments,
                                                 const std::vector<DiarizedSpeakerSegment>& speakerSegments) const = 0;
  // Blocks without speakers, with the given outcome.
  virtual FullAudioTranscriptionResult unattributed(const std::vector<BatchTranscriptSegment>& segments,
                                                    const FullAudioAttributionOutcome& attribution) const = 0;
};

}  // namespace korvello
