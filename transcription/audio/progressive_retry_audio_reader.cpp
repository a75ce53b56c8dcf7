/*
 * Cuts a 16 kHz mono file into recognition fragments through one file handle, whose frame position
 * is the shared cursor. Forward reading takes a block at the cursor, lets the segmenter shorten it
 * and moves the cursor to the cut, so consecutive fragments join without gap or overlap. A read by
 * range borrows the same cursor and sets it back on leaving, which lets retries be mixed with
 * forward reading. Both get their samples from one helper that returns exactly the requested count
 * or throws.
 */
#include "transcription/audio/progressive_retry_audio_reader.h"

#include <algorithm>

#include "platform/media/audio_file_reader.h"
#include "transcription/audio/progressive_audio_segmenter.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {

namespace {

constexpr std::int64_t kMaximumFragment = ProgressiveAudioSegmenter::maximumFragmentLength;

}  // namespace

ProgressiveRetryAudioReader::ProgressiveRetryAudioReader(const std::string& path, std::int64_t startFrame,
                                                         std::int64_t nextOrdinal)
    : file_(AudioFileReader::open(path)), nextOrdinal_(nextOrdinal) {
  const AudioFormat& format = file_->processingFormat();
  // A start frame equal to the length is accepted; nextFragment() then returns nothing at once.
  if (format.sampleRate != 16000 || format.channelCount != 1 || format.commonFormat != AudioCommonFormat::float32 ||
      startFrame < 0 || startFrame > file_->length() || nextOrdinal < 0) {
    throw FullAudioProgressiveRecognitionError::invalidTimeRange();
  }
  file_->setFramePosition(startFrame);
}

ProgressiveRetryAudioReader::~ProgressiveRetryAudioReader() = default;

std::int64_t ProgressiveRetryAudioReader::length() const { return file_->length(); }

std::vector<float> ProgressiveRetryAudioReader::readSamples(std::int64_t count) {
  // The narrowing cast relies on both callers keeping `count` between 1 and kMaximumFragment.
  std::optional<AudioPCMBuffer> buffer = AudioPCMBuffer::create(file_->processingFormat(), static_cast<std::uint32_t>(count));
  if (!buffer) throw FullAudioProgressiveRecognitionError::invalidState();
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(count));
  while (static_cast<std::int64_t>(samples.size()) < count) {
    std::uint32_t missing = static_cast<std::uint32_t>(count - static_cast<std::int64_t>(samples.size()));
    file_->read(*buffer, missing);
    const float* const* data = buffer->floatChannelData();
    // A read may deliver fewer frames than asked for, and the loop then requests the rest. One
    // that delivers none has to throw, or the loop would never end.
    if (buffer->frameLength() == 0 || data == nullptr) throw FullAudioProgressiveRecognitionError::invalidTimeRange();
    samples.insert(samples.end(), data[0], data[0] + buffer->frameLength());
  }
  return samples;
}

RecognitionAudioFragment ProgressiveRetryAudioReader::readFragment(std::int64_t ordinal, std::int64_t startFrame,
                                                                   std::int64_t endFrame) {
  if (startFrame < 0 || startFrame >= endFrame || endFrame > file_->length() || endFrame - startFrame > kMaximumFragment) {
    throw FullAudioProgressiveRecognitionError::invalidTimeRange();
  }
  std::int64_t remembered = file_->framePosition();
  // Restores the cursor on each way out, also when readSamples() throws. The destructor swallows
  // errors because an exception leaving it would terminate the program.
  struct Restore {
    AudioFileReader& file;
    std::int64_t position;
    ~Restore() {
      try {
        file.setFramePosition(position);
      } catch (...) {
        // The next read repositions again; nothing to report here.
      }
    }
  } restore{*file_, remembered};
  file_->setFramePosition(startFrame);
  std::vector<float> samples = readSamples(endFrame - startFrame);
  return RecognitionAudioFragment{std::move(samples), ordinal, startFrame, endFrame};
}

std::optional<RecognitionAudioFragment> ProgressiveRetryAudioReader::nextFragment() {
  std::int64_t position = file_->framePosition();
  if (position >= file_->length()) return std::nullopt;
  std::int64_t wanted = std::min(file_->length() - position, kMaximumFragment);
  std::vector<float> samples = readSamples(wanted);
  std::optional<std::int64_t> cut = ProgressiveAudioSegmenter{}.nextFragmentLength(samples);
  if (cut) samples.resize(static_cast<std::size_t>(*cut));
  std::int64_t end = position + static_cast<std::int64_t>(samples.size());
  // Reading has moved the cursor past the cut, so it is set back to it. With a block of 480,000
  // frames read from 0 and a cut at 300,000, the next fragment starts at 300,000 and reads the
  // remaining 180,000 again.
  file_->setFramePosition(end);
  // Taken only after reading and repositioning succeeded, so a failed call uses up no ordinal.
  std::int64_t ordinal = nextOrdinal_++;
  return RecognitionAudioFragment{std::move(samples), ordinal, position, end};
}

}  // namespace korvello
