/*
 * Loads audio files as 16 kHz mono float samples and supplies the signal routines around them:
 * channel mixing, resampling, energy measures, voice detection and model windows. A load turns its
 * times into frames, positions the reader, then either reads directly or goes through
 * `resampleAudio`, which reads in chunks, reduces each to one channel and feeds them in order to a
 * single converter that is flushed at the end. The optional-returning helpers log the cause and
 * return nothing, and `loadAudio` turns that into a `WhisperError`. The asynchronous loads run the
 * same blocking code in spawned tasks.
 */
#include "libs/lomarind/audio/audio_processor.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/vector_routines.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "platform/mlmodel/ml_model_error.h"

namespace lomarind {

using brintholm::Logging;
using korvello::AudioFileReader;
using korvello::AudioFormat;
using korvello::AudioPCMBuffer;
using korvello::Task;

namespace {

constexpr double kModelSampleRate = 16000;
// The largest 32-bit unsigned value, since buffer lengths and capacities are 32-bit. Counts are
// held against it before they are narrowed.
constexpr std::int64_t kMaxFrameCount = 0xFFFFFFFFLL;
constexpr double kPieceSeconds = 600;
constexpr std::uint32_t kArrayChunkFrames = 1024;

std::string describedNumber(double value) { return brintholm::logging_detail::describeFloating(value, false); }

bool audioPathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void requireExistingPath(const std::string& path) {
  if (!audioPathExists(path)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
}

std::int64_t checkedLength(const AudioFileReader& file) {
  const std::int64_t length = file.length();
  // Past this check a length, and the difference of two frames within it, fits 32 bits, which the
  // cast in `loadAudio` relies on.
  if (length < 0 || length > kMaxFrameCount) {
    throw WhisperError::loadAudioFailed(fmt::format("Audio file is too long: {} frames", length));
  }
  return length;
}

// The frame of a time, truncated toward zero; a time whose frame does not
// fit a 64-bit position, or lies before the file, ends the load.
std::int64_t frameOfTime(double seconds, double sampleRate, const char* what) {
  const double frame = seconds * sampleRate;
  // The bound is 2^63, the first double too large for a signed 64-bit integer; converting it or
  // anything above would be undefined. The sign is tested before truncation, so a time just below
  // zero is refused and not rounded up to frame 0. At 44100 Hz, 1.5 s gives frame 66150.
  if (!std::isfinite(frame) || frame >= 9223372036854775808.0 || frame < 0) {
    throw WhisperError::loadAudioFailed(
        fmt::format("The {} time {} is outside the audio file", what, describedNumber(seconds)));
  }
  return static_cast<std::int64_t>(frame);
}

AudioPCMBuffer makeBuffer(const AudioFormat& format, std::uint32_t capacity, const char* failure) {
  auto buffer = AudioPCMBuffer::create(format, capacity);
  if (!buffer) throw WhisperError::loadAudioFailed(failure);
  return std::move(*buffer);
}

// Reads the count in full, across short reads; a read that delivers
// nothing ends it early.
AudioPCMBuffer readDirectly(AudioFileReader& file, std::uint32_t frameCount) {
  const AudioFormat& format = file.processingFormat();
  AudioPCMBuffer buffer = makeBuffer(format, frameCount, "Unable to create audio buffer");
  // The first read goes straight into the result. Only a short read costs a second buffer, which
  // is sized to what is missing and copied in behind the frames already held.
  file.read(buffer, frameCount);
  while (buffer.frameLength() < frameCount) {
    const std::uint32_t missing = frameCount - buffer.frameLength();
    AudioPCMBuffer more = makeBuffer(format, missing, "Unable to create audio buffer");
    file.read(more, missing);
    if (more.frameLength() == 0) break;
    if (buffer.floatChannelData() == nullptr || more.floatChannelData() == nullptr) {
      throw WhisperError::loadAudioFailed("Audio buffer is missing float channel data");
    }
    const std::uint32_t length = buffer.frameLength();
    // Copies plane by plane, each behind its first `length` frames. The length is raised only
    // after all planes are filled.
    for (std::uint32_t channel = 0; channel < format.planeCount(); ++channel) {
      std::memcpy(buffer.floatChannelData()[channel] + length, more.floatChannelData()[channel],
                  static_cast<std::size_t>(more.frameLength()) * format.bytesPerFrame());
    }
    buffer.setFrameLength(length + more.frameLength());
  }
  return buffer;
}

void logDetails(const char* what, double sampleRate, std::uint32_t channels, std::int64_t frames) {
  // Tested first, so that nothing is formatted when debug logging is off.
  if (!Logging::sharedLoggingEnabled(Logging::LogLevel::debug)) return;
  Logging::debug(fmt::format("{} details - Sample Rate: {} Hz, Channel Count: {}, Frame Length: {}, Duration: {}s",
                             what, describedNumber(sampleRate), channels, frames,
                             describedNumber(static_cast<double>(frames) / sampleRate)));
}

// Keeps the capacity of the source but copies just the frames in use; room beyond `frameLength` is
// not carried over.
std::optional<AudioPCMBuffer> copyOf(const AudioPCMBuffer& buffer) {
  auto copy = AudioPCMBuffer::create(buffer.format(), buffer.frameCapacity());
  if (!copy) return std::nullopt;
  copy->setFrameLength(buffer.frameLength());
  const std::size_t bytes = static_cast<std::size_t>(buffer.frameLength()) * buffer.format().bytesPerFrame();
  for (std::uint32_t plane = 0; plane < buffer.planeCount(); ++plane) {
    std::memcpy(copy->planeData(plane), buffer.planeData(plane), bytes);
  }
  return copy;
}

// Appends the buffer's first channel to `out`, `chunkSize` frames at a time,
// clearing each stretch behind it.
void moveFirstChannel(AudioPCMBuffer& buffer, std::uint32_t chunkSize, std::vector<float>& out) {
  float* const* data = buffer.floatChannelData();
  if (data == nullptr) return;
  const std::uint32_t length = buffer.frameLength();
  // A chunk size of 0 becomes 1, since a step of 0 would keep the loop from advancing.
  const std::uint32_t step = std::max<std::uint32_t>(1, chunkSize);
  out.reserve(out.size() + length);
  // The last step is cut to what remains, so `offset` lands on `length` exactly and cannot wrap
  // past 32 bits. 2500 frames in chunks of 1024 go as 1024, 1024 and 452.
  for (std::uint32_t offset = 0; offset < length; offset += std::min(step, length - offset)) {
    const std::uint32_t n = std::min(step, length - offset);
    out.insert(out.end(), data[0] + offset, data[0] + offset + n);
    // The source is used up: its length stays, but its first channel now reads as silence, so a
    // second call would append zeros.
    std::fill(data[0] + offset, data[0] + offset + n, 0.0f);
  }
}

// Converts one mono chunk of the load's stream and appends the result.
bool resampleChunk(const AudioPCMBuffer& mono, AudioConverter& converter, AudioPCMBuffer& output) {
  // Catching `WhisperError` is enough for the resampler's failures, because `resampleBuffer`
  // rethrows a `korvello::Error` as one.
  try {
    AudioPCMBuffer converted = AudioProcessor::resampleBuffer(mono, converter);
    if (!appendFrames(output, converted, 0, converted.frameLength())) {
      Logging::error("Failed to append audio chunk");
      return false;
    }
    return true;
  } catch (const WhisperError& error) {
    Logging::error("Failed to resample buffer: " + error.message());
    Logging::error("Failed to resample audio chunk");
    return false;
  }
}

// Ends the load's stream: what the filter still holds, as far as the output has room.
bool drainConverter(AudioConverter& converter, AudioPCMBuffer& output) {
  // Scratch space, because the converter writes to plain memory and the output's free room may be
  // smaller than what the filter gives out.
  auto scratch = AudioPCMBuffer::create(converter.outputFormat(), 4096);
  if (!scratch) return false;
  try {
    for (;;) {
      const std::int64_t written = converter.flush(scratch->floatChannelData()[0], scratch->frameCapacity());
      scratch->setFrameLength(static_cast<std::uint32_t>(written));
      // Once the output is full, further samples are dropped without an error, while the loop goes
      // on flushing until a call returns fewer than 4096 and so marks the end of the stream.
      if (written > 0 && output.frameLength() < output.frameCapacity()) {
        if (!appendFrames(output, *scratch, 0, scratch->frameLength())) return false;
      }
      if (written < scratch->frameCapacity()) return true;
    }
  } catch (const korvello::Error& error) {
    Logging::error("Failed to resample buffer: " + std::string(error.what()));
    return false;
  }
}

}  // namespace

AudioProcessor::~AudioProcessor() {
  {
    // The flag is cleared under the mutex and before recording stops, so code that reads it with
    // the mutex held sees the change before the processor is taken apart. The inner scope lets go
    // of the mutex, so `stopRecording` does not run with it held.
    std::lock_guard lock(liveness_->mutex);
    liveness_->processorAlive = false;
  }
  stopRecording();
}

AudioPCMBuffer AudioProcessor::loadAudio(const std::string& path, const ChannelMode& channelMode,
                                         std::optional<double> startTime, std::optional<double> endTime,
                                         std::optional<std::uint32_t> maxReadFrameSize) {
  requireExistingPath(path);
  auto file = AudioFileReader::open(path);
  return loadAudio(*file, channelMode, startTime, endTime, maxReadFrameSize);
}

AudioPCMBuffer AudioProcessor::loadAudio(AudioFileReader& file, const ChannelMode& channelMode,
                                         std::optional<double> startTime, std::optional<double> endTime,
                                         std::optional<std::uint32_t> maxReadFrameSize) {
  const AudioFormat& format = file.processingFormat();
  const double sampleRate = format.sampleRate;
  const std::int64_t length = checkedLength(file);
  const std::int64_t startFrame = frameOfTime(startTime.value_or(0), sampleRate, "start");
  // An end past the file is cut to its length, but a start is not. In a 10 s file at 44100 Hz, a
  // start of 12 s is frame 529200, beyond the end at 441000, and is refused as inverted. Equal
  // frames are allowed and ask for no audio.
  const std::int64_t endFrame = endTime ? std::min(length, frameOfTime(*endTime, sampleRate, "end")) : length;
  if (endFrame < startFrame) {
    throw WhisperError::loadAudioFailed(
        fmt::format("The audio range from frame {} to frame {} is inverted", startFrame, endFrame));
  }
  const auto frameCount = static_cast<std::uint32_t>(endFrame - startFrame);
  // Must come before either branch: both read from the file's current position, and the reader may
  // have been left elsewhere by an earlier load.
  file.setFramePosition(startFrame);

  std::optional<AudioPCMBuffer> result;
  // Audio that already has the model's rate and one channel skips the converter; `channelMode` has
  // nothing to choose from here and is not consulted.
  if (sampleRate == kModelSampleRate && format.channelCount == 1) {
    try {
      result = readDirectly(file, frameCount);
    } catch (const std::exception& error) {
      throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
    }
  } else {
    result = resampleAudio(file, kModelSampleRate, 1, channelMode, frameCount,
                           maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize));
    if (!result) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
  }
  logDetails("Audio source", sampleRate, format.channelCount, length);
  logDetails("Audio buffer", result->format().sampleRate, result->format().channelCount, result->frameLength());
  Logging::logCurrentMemoryUsage("After loadAudio function");
  return std::move(*result);
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& path, const ChannelMode& channelMode,
                                                         std::optional<double> startTime,
                                                         std::optional<double> endTime) {
  requireExistingPath(path);
  auto file = AudioFileReader::open(path);
  const double duration = static_cast<double>(checkedLength(*file)) / file->processingFormat().sampleRate;
  double start = startTime.value_or(0);
  // A start at or beyond the end yields an empty vector here, because the loop does not run,
  // whereas `loadAudio` throws for a start beyond the end.
  const double end = endTime ? std::min(*endTime, duration) : duration;
  std::vector<float> samples;
  // One extra sample covers the truncated fraction. A span of 1e7 seconds or more is not reserved
  // up front, so an extreme length does not ask for all its memory at once.
  if (start < end && end - start < 1e7) samples.reserve(static_cast<std::size_t>((end - start) * kModelSampleRate) + 1);
  while (start < end) {
    // Holds one decoded piece at a time next to the result. A file of 1500 s is loaded as 0 to
    // 600, 600 to 1200 and 1200 to 1500.
    const double pieceEnd = std::min(start + kPieceSeconds, end);
    AudioPCMBuffer piece = loadAudio(*file, channelMode, start, pieceEnd, std::nullopt);
    moveFirstChannel(piece, kArrayChunkFrames, samples);
    // The same double ends one piece and starts the next, so both turn into the same frame and no
    // frame is skipped or read twice.
    start = pieceEnd;
  }
  return samples;
}

Task<std::vector<AudioLoadResult>> AudioProcessor::loadAudio(std::vector<std::string> paths, ChannelMode channelMode) {
  using Loaded = std::unique_ptr<AudioLoadResult>;  // move-only: the samples are moved to the awaiter, never copied
  korvello::detail::TaskState* current = korvello::detail::currentTask();
  // The children take the priority of the calling task, or medium when there is none.
  const korvello::TaskPriority priority = current ? current->priority : korvello::TaskPriority::medium;
  std::vector<korvello::TaskHandle<Loaded>> children;
  children.reserve(paths.size());
  for (const std::string& path : paths) {
    // Tasks are spawned for all paths before the first is awaited, so the files can load side by
    // side. Each child catches its own failure and returns it as a result, so one bad file does
    // not end the others.
    children.push_back(korvello::spawn(priority, korvello::globalExecutor(), [path, channelMode]() -> Task<Loaded> {
      try {
        std::vector<float> samples =
            co_await korvello::runBlocking([&] { return loadAudioAsFloatArray(path, channelMode, 0.0, std::nullopt); });
        co_return std::make_unique<AudioLoadResult>(std::move(samples));
      } catch (...) {
        co_return std::make_unique<AudioLoadResult>(std::unexpected(std::current_exception()));
      }
    }));
  }
  // The cancel handler holds its own copies of the task handles. The collecting coroutine refers
  // to the local vector instead, which stays alive because this function awaits it before
  // returning.
  Task<std::vector<AudioLoadResult>> collecting = korvello::withCancellationHandler(
      [children] {
        for (const auto& child : children) child.cancel();
      },
      [&children]() -> Task<std::vector<AudioLoadResult>> {
        std::vector<AudioLoadResult> results;
        results.reserve(children.size());
        // Awaited in the order of the paths, whichever finishes first, so the result at an index
        // belongs to the path at that index.
        for (const auto& child : children) {
          Loaded loaded = co_await child.value();
          results.push_back(std::move(*loaded));
        }
        co_return results;
      });
  std::vector<AudioLoadResult> results = co_await std::move(collecting);
  co_return results;
}

Task<AudioPCMBuffer> AudioProcessor::loadAudioAsync(std::string path) {
  korvello::detail::TaskState* current = korvello::detail::currentTask();
  const korvello::TaskPriority priority = current ? current->priority : korvello::TaskPriority::medium;
  auto loading = korvello::spawn(priority, korvello::globalExecutor(), [path]() -> Task<AudioPCMBuffer> {
    // Opening and decoding block, so they go through `runBlocking` and do not occupy the
    // executor's thread. The whole file is loaded with its channels summed.
    AudioPCMBuffer buffer = co_await korvello::runBlocking([&] {
      requireExistingPath(path);
      auto file = AudioFileReader::open(path);
      return loadAudio(*file, ChannelMode::sumChannels(), 0.0, std::nullopt, std::nullopt);
    });
    co_return buffer;
  });
  AudioPCMBuffer buffer = co_await loading.value();
  co_return buffer;
}

std::optional<AudioPCMBuffer> AudioProcessor::resampleAudio(AudioFileReader& file, double toSampleRate,
                                                            std::uint32_t channelCount, const ChannelMode& channelMode,
                                                            std::optional<std::uint32_t> frameCount,
                                                            std::uint32_t maxReadFrameSize) {
  const AudioFormat& inputFormat = file.processingFormat();
  const double inputRate = inputFormat.sampleRate;
  // Work begins at the file's current position, so the caller chooses the start by positioning the
  // file first. Without a `frameCount` the count is the whole length of the file, and the end is
  // limited below.
  const std::int64_t start = file.framePosition();
  const std::int64_t length = file.length();
  const std::int64_t count = frameCount ? static_cast<std::int64_t>(*frameCount) : length;
  if (count < 0 || count > kMaxFrameCount) {
    Logging::error(fmt::format("Audio frame count {} does not fit 32 bits", count));
    return std::nullopt;
  }
  const AudioFormat outputFormat = AudioFormat::float32NonInterleaved(toSampleRate, channelCount);
  if (!(toSampleRate > 0) || channelCount == 0) {
    Logging::error("Failed to create output audio format");
    return std::nullopt;
  }
  Logging::debug(fmt::format("Resampling {:.2f} seconds of audio", static_cast<double>(count) / inputRate));

  // The output is sized once from the frames asked for: 441000 frames at 44100 Hz make room for
  // 160000 at 16 kHz.
  const double capacity = std::trunc(static_cast<double>(count) / inputRate * outputFormat.sampleRate);
  std::optional<AudioPCMBuffer> output;
  // A rate of 0 would make the capacity infinite or not a number. It is tested as a double because
  // converting such a value to a 32-bit integer is undefined.
  if (std::isfinite(capacity) && capacity >= 0 && capacity <= static_cast<double>(kMaxFrameCount)) {
    output = AudioPCMBuffer::create(outputFormat, static_cast<std::uint32_t>(capacity));
  }
  if (!output) {
    Logging::error("Failed to create output buffer");
    return std::nullopt;
  }
  std::optional<AudioPCMBuffer> readBuffer;
  if (maxReadFrameSize > 0) readBuffer = AudioPCMBuffer::create(inputFormat, maxReadFrameSize);
  if (!readBuffer) {
    Logging::error("Failed to create read buffer");
    return std::nullopt;
  }
  // The file's length plus one: a last read may ask one frame past the end.
  const std::int64_t end = std::min(length + 1, start + count);
  // Nothing to read, such as a count of 0: the new output buffer is returned as it is, and no
  // converter is made.
  if (start >= end) return output;

  // One converter for the whole load, so that no seam falls between reads.
  auto converter = AudioConverter::make(AudioFormat::float32NonInterleaved(inputRate, 1), outputFormat);
  // `AudioConverter::make` takes one-channel formats only, so a `channelCount` above 1 passes the
  // earlier checks and ends here with nothing.
  if (!converter) {
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }
  std::int64_t framesRead = 0;
  for (;;) {
    const std::int64_t position = file.framePosition();
    // Worked out afresh from the file's position on each pass, so a short read before the last
    // request is made up by the next one. With an end at 2500 and at most 1000 frames a read, full
    // reads go 1000, 1000, 500.
    const auto remaining = static_cast<std::uint32_t>(std::clamp<std::int64_t>(end - position, 0, kMaxFrameCount));
    const std::uint32_t toRead = std::min(maxReadFrameSize, remaining);
    if (Logging::sharedLoggingEnabled(Logging::LogLevel::debug)) {
      Logging::debug(fmt::format("Resampling {:.2f}s - {:.2f}s", static_cast<double>(position) / inputRate,
                                 static_cast<double>(position + toRead) / inputRate));
    }
    try {
      file.read(*readBuffer, toRead);
    } catch (const std::exception& error) {
      Logging::error(std::string("Error reading audio file: ") + error.what());
      return std::nullopt;
    }
    const std::uint32_t got = readBuffer->frameLength();
    // Counts what was delivered, not what was requested; the final length below is based on it.
    framesRead += got;
    if (got > 0) {
      std::optional<AudioPCMBuffer> reduced;
      // One-channel input is used in place through this pointer. Only wider input pays for a
      // second buffer, which `reduced` keeps alive until the chunk has been converted.
      const AudioPCMBuffer* mono = readBuffer.operator->();
      if (inputFormat.channelCount > 1) {
        reduced = convertToMono(*readBuffer, channelMode);
        if (!reduced) {
          Logging::error("Failed to process audio channels");
          return std::nullopt;
        }
        mono = &*reduced;
      }
      if (!resampleChunk(*mono, *converter, *output)) return std::nullopt;
    }
    // A read that delivers nothing means the file ended before its stated length.
    if (got == 0 || position + toRead >= end) break;
  }
  // Has to follow the last read: the filter holds back samples until it is told the stream is
  // over, and a converter that was flushed is at the end of its stream.
  if (!drainConverter(*converter, *output)) {
    Logging::error("Failed to resample audio chunk");
    return std::nullopt;
  }
  // The filter may end a sample short of the converted length of what was
  // read; that last sample is silence.
  const double expected = std::trunc(static_cast<double>(framesRead) / inputRate * outputFormat.sampleRate);
  // Uses the frames really read, so a file that ends early is not padded to the requested length.
  // 1000 frames from 44100 Hz give 362.8, so 362 samples; if the filter delivered 361, one zero is
  // added. The capacity limits the target in any case.
  const auto target = static_cast<std::uint32_t>(std::min<double>(expected, output->frameCapacity()));
  if (output->frameLength() < target) {
    float* samples = output->floatChannelData()[0];
    std::fill(samples + output->frameLength(), samples + target, 0.0f);
    output->setFrameLength(target);
  }
  return output;
}

std::optional<AudioPCMBuffer> AudioProcessor::resampleAudio(const AudioPCMBuffer& buffer, double toSampleRate,
                                                            std::uint32_t channelCount) {
  const AudioFormat target = AudioFormat::float32NonInterleaved(toSampleRate, channelCount);
  if (!(toSampleRate > 0) || channelCount == 0) {
    Logging::error("Failed to create output audio format");
    return std::nullopt;
  }
  // Made for this one call, so no filter state comes in from other audio. `make` returns nothing
  // unless the buffer is one-channel, non-interleaved 32-bit float.
  auto converter = AudioConverter::make(buffer.format(), target);
  if (!converter) {
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }
  try {
    AudioPCMBuffer converted = resampleBuffer(buffer, *converter);
    // The buffer is the whole stream: what the filter holds fills the rest.
    const std::uint32_t length = converted.frameLength();
    // `resampleBuffer` does not end the stream for a buffer with frames, so samples may still sit
    // in the filter. They are appended only as far as the capacity allows; an empty buffer has no
    // tail to fetch.
    if (length < converted.frameCapacity() && buffer.frameLength() > 0) {
      const std::int64_t tail =
          converter->flush(converted.floatChannelData()[0] + length, converted.frameCapacity() - length);
      converted.setFrameLength(length + static_cast<std::uint32_t>(tail));
    }
    return converted;
  } catch (const korvello::Error& error) {
    Logging::error(std::string("Failed to resample buffer: ") + error.what());
    return std::nullopt;
  }
}

AudioPCMBuffer AudioProcessor::resampleBuffer(const AudioPCMBuffer& buffer, AudioConverter& converter) {
  const double inputRate = converter.inputFormat().sampleRate;
  const double outputRate = converter.outputFormat().sampleRate;
  double capacity = outputRate * static_cast<double>(buffer.frameLength()) / inputRate;
  // A fractional capacity is rounded, and to no less than 1. From 44100 to 16000 Hz, 1024 frames
  // give 371.52 and so 372; a single frame gives 0.36 and so 1. Output that does not fit stays in
  // the converter for the next call.
  if (capacity != std::floor(capacity)) {
    // std::nearbyint rounds half to even in the default rounding mode.
    const double rounded = std::max(1.0, std::nearbyint(capacity));
    Logging::debug("Rounding buffer frame capacity from " + describedNumber(capacity) + " to " +
                   describedNumber(rounded) + " to better fit new sample rate");
    capacity = rounded;
  }
  std::optional<AudioPCMBuffer> output;
  if (std::isfinite(capacity) && capacity >= 0 && capacity <= static_cast<double>(kMaxFrameCount)) {
    output = AudioPCMBuffer::create(converter.outputFormat(), static_cast<std::uint32_t>(capacity));
  }
  if (!output) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
  // The converter is handed bare float pointers and a count, so this is the place where a
  // mismatched format can still be noticed.
  if (buffer.format() != converter.inputFormat() || buffer.floatChannelData() == nullptr) {
    throw WhisperError::audioProcessingFailed(
        "Error converting audio: the buffer is not in the converter's input format");
  }
  try {
    float* out = output->floatChannelData()[0];
    const std::int64_t written =
        buffer.frameLength() == 0
            ? converter.flush(out, output->frameCapacity())
            : converter.convert(buffer.floatChannelData()[0], buffer.frameLength(), out, output->frameCapacity());
    output->setFrameLength(static_cast<std::uint32_t>(written));
  } catch (const korvello::Error& error) {
    throw WhisperError::audioProcessingFailed(std::string("Error converting audio: ") + error.what());
  }
  return std::move(*output);
}

std::optional<AudioPCMBuffer> AudioProcessor::convertToMono(const AudioPCMBuffer& buffer, const ChannelMode& mode) {
  const AudioFormat& format = buffer.format();
  const std::uint32_t channelCount = format.channelCount;
  // Mono input is copied and not returned as a reference to the source, so the caller owns the
  // result in each case and may change it.
  if (channelCount < 2) {
    auto copy = copyOf(buffer);
    if (!copy) Logging::error("Failed to create mono buffer.");
    return copy;
  }
  const float* const* data = buffer.floatChannelData();
  if (data == nullptr || format.interleaved) {
    Logging::error("Buffer did not contain floatChannelData.");
    return std::nullopt;
  }
  if (!(format.sampleRate > 0)) {
    Logging::error("Failed to create audio format object.");
    return std::nullopt;
  }
  // Takes the capacity of the source, so its frame length is sure to fit.
  auto mono = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(format.sampleRate, 1), buffer.frameCapacity());
  if (!mono) {
    Logging::error("Failed to create mono buffer.");
    return std::nullopt;
  }
  const std::uint32_t frames = buffer.frameLength();
  mono->setFrameLength(frames);
  float* out = mono->floatChannelData()[0];
  // The summing below adds into this buffer, so it has to begin at zero.
  std::fill(out, out + frames, 0.0f);
  const auto inRange = [channelCount](std::int64_t index) {
    return index >= 0 && index < static_cast<std::int64_t>(channelCount);
  };

  if (mode.isSpecificChannel()) {
    const std::int64_t channel = inRange(mode.channel()) ? mode.channel() : 0;
    std::copy(data[channel], data[channel] + frames, out);
    return mono;
  }
  std::vector<std::int64_t> used;
  if (mode.channels() && !mode.channels()->empty()) {
    for (std::int64_t index : *mode.channels()) {
      // Indices outside the buffer are left out: {0, 5} on a stereo buffer uses channel 0 alone.
      // Duplicates are kept, so a channel listed twice is added twice.
      if (inRange(index)) used.push_back(index);
    }
    if (used.empty()) {
      std::copy(data[0], data[0] + frames, out);
      Logging::debug("No valid channel indices provided, defaulting to first channel");
      return mono;
    }
  } else {
    for (std::uint32_t channel = 0; channel < channelCount; ++channel) used.push_back(channel);
  }
  float peak = 0;
  for (std::int64_t channel : used) {
    // Measured on the separate channels before they are summed, because it is the level the sum is
    // scaled back to.
    peak = std::max(peak, vector_routines::maximumMagnitude({data[channel], frames}));
  }
  for (std::int64_t channel : used) {
    const float* in = data[channel];
    for (std::uint32_t i = 0; i < frames; ++i) out[i] += in[i];
  }
  // Two channels that both peak at 0.5 in step sum to 1.0 and are scaled by 0.5, back to 0.5. The
  // floor of 0.0001 prevents a division by zero when channels cancel out or are silent; a sum
  // quieter than the floor is raised by less than it would take to reach the peak.
  const float summedPeak = vector_routines::maximumMagnitude({out, frames});
  // The sum ends with the peak of the loudest channel used.
  const float scale = peak / (summedPeak > 0.0001f ? summedPeak : 0.0001f);
  for (std::uint32_t i = 0; i < frames; ++i) out[i] *= scale;
  return mono;
}

std::vector<float> AudioProcessor::convertBufferToArray(AudioPCMBuffer& buffer, std::uint32_t chunkSize) {
  std::vector<float> samples;
  // The buffer's first channel is zeroed as it is copied, so the caller should treat the buffer as
  // used up.
  moveFirstChannel(buffer, chunkSize, samples);
  return samples;
}

std::shared_ptr<korvello::MLMultiArray> AudioProcessor::padOrTrimAudio(std::span<const float> array,
                                                                       std::int64_t startAt, std::int64_t toLength,
                                                                       bool /*saveSegment*/) {
  const auto count = static_cast<std::int64_t>(array.size());
  // A start equal to the size is refused too, so an empty array gives no window whatever the
  // start.
  if (startAt < 0 || startAt >= count) {
    Logging::error("startIndex is outside the buffer size");
    return nullptr;
  }
  if (toLength < 1) return nullptr;
  // The copy stops at the end of the array. With 100 samples, a start of 80 and a length of 50, 20
  // samples are copied and the last 30 of the window stay zero.
  const std::int64_t n = std::min(toLength, count - startAt);
  std::shared_ptr<korvello::MLMultiArray> window;
  try {
    window = korvello::MLMultiArray::make({toLength}, korvello::MLMultiArrayDataType::float32);
  } catch (const korvello::MLModelError&) {
    return nullptr;
  }
  // A new array is zero-filled: the padding is already there.
  std::memcpy(window->dataPointer(), array.data() + startAt, static_cast<std::size_t>(n) * sizeof(float));
  return window;
}

std::optional<WaveformImage> AudioProcessor::createWaveformImage(std::span<const float> audio, double width,
                                                                 double height) {
  // Sizes that are not finite are refused first. The limits keep the conversion to integers
  // defined and four times the width within 64 bits; fractions are cut off, so a width of 10.9
  // becomes 10.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e9 || height > 1e9) {
    return std::nullopt;
  }
  WaveformImage image;
  image.width = static_cast<std::int64_t>(width);
  image.height = static_cast<std::int64_t>(height);
  image.bytesPerRow = 4 * image.width;
  std::int64_t bytes = 0;
  // Each pixel takes 4 bytes, the size of one sample, so an image of 100 by 50 needs 20000 bytes
  // or 5000 samples. With fewer samples there is no image, since the copy below would run past the
  // audio.
  if (__builtin_mul_overflow(image.bytesPerRow, image.height, &bytes) ||
      bytes > static_cast<std::int64_t>(audio.size_bytes())) {
    return std::nullopt;
  }
  // The sample memory is taken as pixel bytes without any conversion. The bytes are copied, so the
  // image does not depend on the audio staying alive.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(audio.data());
  image.pixels.assign(raw, raw + bytes);
  return image;
}

float AudioProcessor::calculateAverageEnergy(std::span<const float> signal) {
  return vector_routines::rootMeanSquare(signal);
}

SignalEnergy AudioProcessor::calculateEnergy(std::span<const float> signal) {
  return {vector_routines::rootMeanSquare(signal), vector_routines::maximumMagnitude(signal),
          vector_routines::minimumMagnitude(signal)};
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> signal, std::optional<float> reference) {
  // Silence has a level of 0, whose logarithm is minus infinity; the clamp below turns that into 0
  // when the reference lies under full scale.
  const float signalLevel = 20 * std::log10(vector_routines::rootMeanSquare(signal));
  // fmax lets a reference that is not a number give way to the floor.
  const float referenceLevel = reference ? 20 * std::log10(std::fmax(*reference, 1e-8f)) : -60.0f;
  // Maps the reference level to 0 and full scale, 0 dB, to 1. Against the default of -60 dB, a
  // signal of 0.01 is at -40 dB and gives 20 / 60, about 0.33.
  float value = (signalLevel - referenceLevel) / (0 - referenceLevel);
  if (value > 1) value = 1;
  if (!(value >= 0)) value = 0;  // a value that is not a number too
  return value;
}

bool AudioProcessor::isVoiceDetected(std::span<const float> energy, float nextBufferInSeconds, float silenceThreshold) {
  const auto count = static_cast<std::int64_t>(energy.size());
  // Each relative energy stands for 0.1 s of audio.
  const float buffers = nextBufferInSeconds / 0.1f;
  std::int64_t newest = 0;
  // Compared as floats before the cast, so a very long time cannot overflow the integer. A time
  // that is zero, negative or not a number matches neither branch and leaves `newest` at 0, and
  // the result is false.
  if (buffers >= static_cast<float>(count)) {
    newest = count;
  } else if (buffers > 0) {
    newest = static_cast<std::int64_t>(buffers);
  }
  const std::span<const float> recent = energy.subspan(static_cast<std::size_t>(count - newest));
  // Looks at the older part of the recent values and leaves out up to 10 of the newest, but
  // examines at least 10 where there are that many. For 3 s, 30 values are recent and the first 20
  // are looked at; of 15 the first 10, of 5 all 5.
  const std::int64_t looked = std::min<std::int64_t>(newest, std::max<std::int64_t>(10, newest - 10));
  return std::any_of(recent.begin(), recent.begin() + looked, [&](float value) { return value > silenceThreshold; });
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> signal, std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples,
                                                                 std::int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
  const auto count = static_cast<std::int64_t>(signal.size());
  // A negative chunk count gives an empty result; the loop then does not run either.
  std::vector<bool> flags(static_cast<std::size_t>(std::max<std::int64_t>(0, chunkCount)));
  for (std::int64_t i = 0; i < chunkCount; ++i) {
    std::int64_t start = 0;
    // A chunk whose start overflows or lies past the signal is moved to its end and becomes empty,
    // so `subspan` stays within bounds and the flag still gets a value.
    if (__builtin_mul_overflow(i, frameLengthSamples, &start) || start > count) start = count;
    std::int64_t reach = 0;
    std::int64_t end = count;
    // Each chunk reaches into the next by the overlap and is cut at the end of the signal. With
    // 4000 samples, a frame length of 1600 and an overlap of 400, the chunks are 0 to 2000, 1600
    // to 3600 and 3200 to 4000. An overflowing reach also means the end of the signal.
    if (!__builtin_add_overflow(frameLengthSamples, frameOverlapSamples, &reach) && reach < count - start) {
      end = start + std::max<std::int64_t>(0, reach);
    }
    const float energy = vector_routines::rootMeanSquare(
        signal.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    // Strictly above: a chunk whose energy equals the threshold does not count as voice.
    flags[static_cast<std::size_t>(i)] = energyThreshold < energy;
  }
  return flags;
}

std::vector<SampleRange> AudioProcessor::calculateNonSilentChunks(std::span<const float> signal) {
  return EnergyVAD(16000, 1600, 0, 0.02f).calculateActiveChunks(signal);
}

std::shared_ptr<AudioProcessorOutputType> AudioProcessor::padOrTrim(std::span<const float> array, std::int64_t startAt,
                                                                    std::int64_t toLength) {
  auto window = padOrTrimAudio(array, startAt, toLength);
  // Passed on as null, so the caller sees a refused window and not a stage value wrapped around
  // nothing.
  if (!window) return nullptr;
  return std::make_shared<MultiArrayStageValue>(std::move(window));
}

}  // namespace lomarind
