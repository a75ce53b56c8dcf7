/*
 * Turns an audio file into 16 kHz mono samples, either as a lazy sequence of overlapping windows
 * or as one bounded clip. Both paths open the file with openSource and pull chunks through
 * readChunk, which reads, mixes down and converts in that order. A window sequence keeps its state
 * in an actor: chunks are appended to a pending list until a window is full, the window is copied
 * out, and the head moves on by one step. The clip runs as a single blocking job with a source of
 * its own, so it shares nothing with any sequence.
 */
#include "audio/support/bounded_mono_audio_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/support/bounded_mono_audio_reader_error.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_sample_rate_converter.h"
#include "platform/media/media_error.h"

namespace korvello {

namespace {

constexpr std::int64_t kChunkFrames = 8192;
constexpr double kTargetRate = 16000;
// Inclusive limit: a clip of exactly this length is accepted. The text of the intervalTooLong
// error repeats the number, so the two must change together.
constexpr double kMaximumIntervalSeconds = 30.001;

std::string describe(const MediaError& error) { return error.summary() + ": " + error.message(); }

// An open file with the conversion of its chunks to 16 kHz mono.
struct MonoSource {
  // Kept so that a read failure can name the file.
  std::string path;
  std::unique_ptr<AudioFileReader> file;
  AudioFormat inputFormat;
  // Absent when the file already is 16 kHz mono float.
  std::unique_ptr<AudioSampleRateConverter> converter;
};

MonoSource openSource(const std::string& path) {
  MonoSource source;
  source.path = path;
  try {
    source.file = AudioFileReader::open(path);
  } catch (const MediaError& error) {
    throw BoundedMonoAudioReaderError::audioOpenFailed(path, describe(error));
  }
  source.inputFormat = source.file->processingFormat();
  const AudioFormat& format = source.inputFormat;
  // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
  // ones.
  if (!(format.sampleRate > 0)) throw BoundedMonoAudioReaderError::invalidAudioFormat(path);
  // downMix reads one float array per channel, so any other sample layout has to be refused here.
  if (format.commonFormat != AudioCommonFormat::float32 || format.interleaved || format.channelCount < 1) {
    throw BoundedMonoAudioReaderError::conversionFailed("Expected non-interleaved Float32 PCM input");
  }
  // At exactly 16 kHz no converter is made, and convertAppend copies the samples unchanged.
  if (format.sampleRate != kTargetRate) {
    try {
      source.converter =
          AudioSampleRateConverter::create(static_cast<int>(std::lround(format.sampleRate)), static_cast<int>(kTargetRate));
    } catch (const MediaError&) {
      throw BoundedMonoAudioReaderError::converterCreationFailed();
    }
  }
  return source;
}

// Mixes the chunk down to one channel; the result points into `chunk` or `mixed`.
const float* downMix(AudioPCMBuffer& chunk, std::optional<AudioPCMBuffer>& mixed) {
  const std::uint32_t channels = chunk.format().channelCount;
  const std::uint32_t frames = chunk.frameLength();
  float* const* data = chunk.floatChannelData();
  // A mono chunk is passed on without a copy and `mixed` stays empty. The caller must therefore
  // keep both the chunk and `mixed` alive while it uses the pointer.
  if (channels < 2) {
    if (data == nullptr) throw BoundedMonoAudioReaderError::conversionFailed("Expected non-interleaved Float32 mono PCM");
    return data[0];
  }
  if (data == nullptr) throw BoundedMonoAudioReaderError::bufferCreationFailed();
  mixed = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(chunk.format().sampleRate, 1), frames);
  if (!mixed || mixed->floatChannelData() == nullptr) throw BoundedMonoAudioReaderError::bufferCreationFailed();
  mixed->setFrameLength(frames);
  float* out = mixed->floatChannelData()[0];
  // The channels are accumulated with +=, so the buffer has to start at zero.
  std::fill(out, out + frames, 0.0f);
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    const float* in = data[channel];
    for (std::uint32_t i = 0; i < frames; ++i) out[i] += in[i];
  }
  // 1/sqrt(n) keeps the level of uncorrelated channels; the clip catches
  // correlated peaks that would otherwise exceed full scale.
  const float scale = 1.0f / std::sqrt(static_cast<float>(channels));
  // Two channels at 0.9 sum to 1.8; 1.8 / sqrt(2) is about 1.27 and is clipped to 1.
  for (std::uint32_t i = 0; i < frames; ++i) out[i] = std::clamp(out[i] * scale, -1.0f, 1.0f);
  return out;
}

// Converts one mono chunk and appends its 16 kHz samples to `out`. The
// converter is never flushed, so its filter state carries into the next chunk.
std::int64_t convertAppend(MonoSource& source, const float* mono, std::uint32_t frames, std::vector<float>& out) {
  if (!source.converter) {
    out.insert(out.end(), mono, mono + frames);
    return frames;
  }
  // Output room for this chunk: 8192 frames at 48 kHz give ceil(2730.67) + 64 = 2795 samples. The
  // extra 64 allow for output beyond the plain ratio.
  const auto capacity =
      static_cast<std::int64_t>(std::ceil(kTargetRate / source.inputFormat.sampleRate * frames)) + 64;
  const std::size_t base = out.size();
  try {
    // The list is grown first so that the converter writes straight into it; afterwards it is cut
    // back to what was really written.
    out.resize(base + static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw BoundedMonoAudioReaderError::bufferCreationFailed();
  }
  std::int64_t written = 0;
  try {
    written = source.converter->convert(mono, frames, out.data() + base, capacity);
  } catch (const MediaError& error) {
    // Removes the unused room, so that `out` is left as it was before the failed chunk.
    out.resize(base);
    throw BoundedMonoAudioReaderError::conversionFailed(error.message());
  }
  out.resize(base + static_cast<std::size_t>(written));
  return written;
}

// Reads up to `frames` frames, mixes and converts them into `out`. Returns
// the frames read (0 at the end of the file).
std::uint32_t readChunk(MonoSource& source, std::uint32_t frames, const std::function<void()>* onSourceRead,
                        std::vector<float>& out, std::int64_t& produced) {
  std::optional<AudioPCMBuffer> chunk = AudioPCMBuffer::create(source.inputFormat, frames);
  if (!chunk) throw BoundedMonoAudioReaderError::bufferCreationFailed();
  // Runs before the read, so a chunk is announced even when reading it then fails or yields no
  // frames.
  if (onSourceRead != nullptr && *onSourceRead) (*onSourceRead)();
  try {
    source.file->read(*chunk, frames);
  } catch (const MediaError& error) {
    throw BoundedMonoAudioReaderError::audioReadFailed(source.path, describe(error));
  }
  const std::uint32_t read = chunk->frameLength();
  // `produced` is left untouched here, which is why both callers start it at 0.
  if (read == 0) return 0;
  std::optional<AudioPCMBuffer> mixed;
  const float* mono = downMix(*chunk, mixed);
  produced = convertAppend(source, mono, read, out);
  return read;
}

// The state of one window sequence. Actor: members run on its executor.
class WindowState final : public Actor {
public:
  WindowState(std::string path, double duration, double overlap, std::function<void()> onSourceRead)
      : audioURL_(std::move(path)), duration_(duration), overlap_(overlap), onSourceRead_(std::move(onSourceRead)) {}

  // Taking the shared pointer by value keeps the state alive in the coroutine frame while the call
  // is suspended. An exception, cancellation included, finishes the sequence: the error is
  // delivered once, and later calls return no window unless they are cancelled themselves.
  static Task<std::optional<MonoAudioWindow>> next(std::shared_ptr<WindowState> self) {
    co_await hopTo(self->executor());
    try {
      co_return self->step();
    } catch (...) {
      self->finish();
      throw;
    }
  }

private:
  std::optional<MonoAudioWindow> step() {
    checkCancellation();
    if (!initialized_) prepare();
    if (finished_) return std::nullopt;
    while (true) {
      // Samples before the head were already stepped over and no longer count, even while they are
      // still stored.
      const auto available = static_cast<std::int64_t>(pendingSamples_.size()) - pendingHead_;
      if (available >= windowSamples_) return emitFullWindow();
      if (reachedEndOfFile_) {
        // What is left at the end may be nothing but overlap that was already delivered, so a tail
        // is emitted only if it reaches past the last window. With 70 s of audio, 30 s windows and
        // 5 s overlap, the second window ends at 55 s and the head stands at 50 s, so a tail of 20
        // s follows.
        if (available > 0 && lastEmittedEndSample_ < totalProducedSamples_) {
          MonoAudioWindow window;
          window.samples.assign(pendingSamples_.begin() + pendingHead_, pendingSamples_.end());
          window.startTime = static_cast<double>(nextWindowStartSample_) / kTargetRate;
          window.progress = 1;
          // Must come after the copy above, because it clears the pending samples.
          finish();
          return window;
        }
        finish();
        return std::nullopt;
      }
      // Checked again for every chunk, since one window can need many: 30 s at 16 kHz takes 59
      // chunks.
      checkCancellation();
      readNextChunk();
    }
  }

  void prepare() {
    // Set first: a failed preparation is not retried.
    initialized_ = true;
    // The finite checks guard the llround calls below, which have no defined result for NaN or
    // infinity. An overlap as long as the window would leave no step.
    if (!std::isfinite(duration_) || !std::isfinite(overlap_) || duration_ <= 0 || overlap_ < 0 ||
        duration_ <= overlap_) {
      throw BoundedMonoAudioReaderError::invalidWindowConfiguration();
    }
    windowSamples_ = std::max<std::int64_t>(1, std::llround(duration_ * kTargetRate));
    // 30 s with 5 s overlap gives 480000 - 80000 = 400000. The lower bound of 1 matters when
    // rounding makes both lengths equal: a step of 0 would emit the same window forever.
    stepSamples_ = std::max<std::int64_t>(1, windowSamples_ - std::llround(overlap_ * kTargetRate));
    // Room for a nearly full window plus the chunk that completes it.
    pendingSamples_.reserve(static_cast<std::size_t>(windowSamples_ + kChunkFrames));
    source_ = openSource(audioURL_);
    const double rate = source_->inputFormat.sampleRate;
    // Used for progress alone; where windows end is decided by the samples really produced.
    estimatedTargetSamples_ = std::max<std::int64_t>(
        0, std::llround(static_cast<double>(source_->file->length()) * kTargetRate / rate));
  }

  void readNextChunk() {
    AudioFileReader& file = *source_->file;
    const std::int64_t remaining = file.length() - file.framePosition();
    if (remaining < 1) {
      reachedEndOfFile_ = true;
      return;
    }
    const auto frames = static_cast<std::uint32_t>(std::min(remaining, kChunkFrames));
    std::int64_t produced = 0;
    if (readChunk(*source_, frames, &onSourceRead_, pendingSamples_, produced) == 0) {
      reachedEndOfFile_ = true;
      return;
    }
    totalProducedSamples_ += produced;
    // Noticing the end together with the last chunk lets emitFullWindow close the sequence at once
    // when its window is the last one.
    if (file.framePosition() >= file.length()) reachedEndOfFile_ = true;
  }

  MonoAudioWindow emitFullWindow() {
    MonoAudioWindow window;
    const std::int64_t start = nextWindowStartSample_;
    // Copied rather than moved out, because the next window starts inside this one when there is
    // overlap.
    window.samples.assign(pendingSamples_.begin() + pendingHead_,
                          pendingSamples_.begin() + pendingHead_ + windowSamples_);
    window.startTime = static_cast<double>(start) / kTargetRate;
    pendingHead_ += stepSamples_;
    nextWindowStartSample_ += stepSamples_;
    lastEmittedEndSample_ = start + windowSamples_;
    const auto pendingCount = static_cast<std::int64_t>(pendingSamples_.size());
    // The step never exceeds the window, so the head stays inside the list.
    if (pendingHead_ > kChunkFrames && pendingHead_ * 2 > pendingCount) {
      pendingSamples_.erase(pendingSamples_.begin(), pendingSamples_.begin() + pendingHead_);
      pendingHead_ = 0;
    }
    // The length is an estimate, so the ratio is capped at 1; an estimate of 0 reports 0 instead
    // of dividing by it.
    window.progress = estimatedTargetSamples_ < 1
                          ? 0
                          : std::min(static_cast<double>(start + windowSamples_) /
                                         static_cast<double>(estimatedTargetSamples_),
                                     1.0);
    if (reachedEndOfFile_ && lastEmittedEndSample_ >= totalProducedSamples_) finish();
    return window;
  }

  // Closes the source and frees the sample memory at once, even if the caller keeps the sequence
  // function. Running it again does no harm, as when a cancelled call arrives after the end.
  void finish() {
    finished_ = true;
    source_.reset();
    pendingSamples_.clear();
    pendingSamples_.shrink_to_fit();
    pendingHead_ = 0;
  }

  // Actor state: touched only on executor().
  const std::string audioURL_;
  const double duration_;
  const double overlap_;
  const std::function<void()> onSourceRead_;
  std::optional<MonoSource> source_;
  std::int64_t windowSamples_ = 0;
  std::int64_t stepSamples_ = 0;
  std::int64_t estimatedTargetSamples_ = 0;
  std::vector<float> pendingSamples_;
  // An index into pendingSamples_, set back to 0 by the erase. The three positions below count
  // from the start of the converted audio and are never set back.
  std::int64_t pendingHead_ = 0;
  std::int64_t nextWindowStartSample_ = 0;
  std::int64_t totalProducedSamples_ = 0;
  std::int64_t lastEmittedEndSample_ = 0;
  bool reachedEndOfFile_ = false;
  bool initialized_ = false;
  bool finished_ = false;
};

}  // namespace

MonoAudioWindowSequence BoundedMonoAudioReader::windows(std::string path, double windowDuration,
                                                        double overlap) const {
  // Nothing is opened or validated here; that happens on the first call of the returned function.
  // Copies of that function share this state and so continue the same sequence.
  auto state = std::make_shared<WindowState>(std::move(path), windowDuration, overlap, onSourceRead);
  return [state] { return WindowState::next(state); };
}

Task<std::vector<float>> BoundedMonoAudioReader::readInterval(std::string path, double start, double end) const {
  // Unusable bounds give an empty clip, not an error, and the file is not opened. The negated
  // comparison covers equal and reversed bounds.
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end)) co_return std::vector<float>{};
  const double length = end - start;
  if (length > kMaximumIntervalSeconds) throw BoundedMonoAudioReaderError::intervalTooLong(length);
  // Capturing by reference works because this coroutine stays suspended, with its parameters
  // alive, until the job is done.
  co_return co_await runBlocking([&]() -> std::vector<float> {
    MonoSource source = openSource(path);
    AudioFileReader& file = *source.file;
    const double rate = source.inputFormat.sampleRate;
    // A start beyond the end of the file is clamped to its length, so the loop below stops at once
    // and the clip is empty.
    const auto first = std::min<std::int64_t>(
        file.length(), std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(start * rate))));
    try {
      file.setFramePosition(first);
    } catch (const MediaError& error) {
      throw BoundedMonoAudioReaderError::audioReadFailed(path, describe(error));
    }
    std::int64_t framesLeft = static_cast<std::int64_t>(std::ceil(length * rate));
    const auto target = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(length * kTargetRate)));
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(target) + 64);
    // Stops at the wanted output or at the end of the requested input, whichever comes first. A
    // resampled clip can be slightly shorter than `target`, because the converter is not flushed.
    while (static_cast<std::int64_t>(samples.size()) < target && framesLeft > 0) {
      checkCancellation();
      const std::int64_t inFile = file.length() - file.framePosition();
      if (inFile < 1) break;
      const auto frames = static_cast<std::uint32_t>(std::min({framesLeft, inFile, kChunkFrames}));
      std::int64_t produced = 0;
      const std::uint32_t read = readChunk(source, frames, nullptr, samples, produced);
      if (read == 0) break;
      framesLeft -= read;
    }
    // Converted chunks need not end exactly on the target, so any surplus is cut.
    if (static_cast<std::int64_t>(samples.size()) > target) samples.resize(static_cast<std::size_t>(target));
    return samples;
  });
}

}  // namespace korvello
