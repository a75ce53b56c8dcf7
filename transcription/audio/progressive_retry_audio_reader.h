// Reads recognition fragments from a 16 kHz mono file on disk: single
// fragments by frame range for retries, and fragments onwards from a read
// position cut by the same rule as the live feed.
//
// Thread rule: one processing task at a time, no locking. Ownership rule:
// owns the open file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transcription/core/recognition_audio_fragment.h"

namespace korvello {

class AudioFileReader;

class ProgressiveRetryAudioReader {
public:
  // Throws the file's opening error (`MediaError`) unchanged, and
  // `FullAudioProgressiveRecognitionError::invalidTimeRange` for a file that
  // is not 16 kHz mono, a start frame outside [0, length] or a negative ordinal.
  ProgressiveRetryAudioReader(const std::string& path, std::int64_t startFrame, std::int64_t nextOrdinal);
  ~ProgressiveRetryAudioReader();

  // The fragment [startFrame, endFrame) of at most 480,000 frames; the read
  // position is left where it was.
  RecognitionAudioFragment readFragment(std::int64_t ordinal, std::int64_t startFrame, std::int64_t endFrame);
  // The next fragment from the read position, or none at the end of the file.
  std::optional<RecognitionAudioFragment> nextFragment();

  std::int64_t nextOrdinal() const { return nextOrdinal_; }
  std::int64_t length() const;

private:
  std::vector<float> readSamples(std::int64_t count);

  std::unique_ptr<AudioFileReader> file_;
  std::int64_t nextOrdinal_ = 0;
};

}  // namespace korvello
