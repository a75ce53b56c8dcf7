// Turns one sample buffer delivered by segmented capture into a captured
// buffer: a fresh PCM buffer holding a copy of the samples in the sample
// buffer's own format (no rate, channel or sample-type conversion), with the
// presentation time as a sample time when it can be one.
//
// Stateless; `convert` may run on any thread, concurrently. The sample
// buffer is neither consumed nor changed; nothing stays allocated after a
// failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/captured_audio_buffer.h"
#include "core/error.h"
#include "platform/media/audio_sample_buffer.h"

namespace korvello {

// `code()` is the case's position; the message is the diagnostic text.
class SegmentedCaptureSampleBufferConversionError : public Error {
public:
  enum class Case { copyFailed, dataNotReady, missingFormat, invalidFormat, invalidFrameCount, bufferAllocationFailed };

  explicit SegmentedCaptureSampleBufferConversionError(Case errorCase, std::int32_t status = 0);
  Case errorCase() const { return case_; }
  std::int32_t status() const { return status_; }
  const std::string& diagnostic() const { return message(); }

  friend bool operator==(const SegmentedCaptureSampleBufferConversionError& a,
                         const SegmentedCaptureSampleBufferConversionError& b) {
    return a.case_ == b.case_ && a.status_ == b.status_;
  }

private:
  Case case_;
  std::int32_t status_;
};

namespace SegmentedCaptureSampleBufferConverter {

// The status a copy reports when the sample buffer holds fewer samples or
// planes than its description promises (the platform's parameter error).
inline constexpr std::int32_t kCopyParameterError = -50;

// A captured buffer without a lease. Throws
// `SegmentedCaptureSampleBufferConversionError`.
CapturedAudioBuffer convert(const AudioSampleBuffer& sampleBuffer);

}  // namespace SegmentedCaptureSampleBufferConverter

}  // namespace korvello
