/*
 * Mixes microphone and system audio into 48 kHz stereo chunks for a writer and an optional sink.
 * append converts a buffer, places it with the source's SourceTimeline and queues it;
 * emitReadyChunks then takes equal lengths from both queues, mixes them and delivers the result.
 * append, setInputMode and finish each hold the mutation turn, because other calls can run on the
 * executor while one of them is suspended. The first failure is kept in firstFailure_ and thrown
 * again by later calls to these three, whereas a failing sink is only detached.
 */
#include "audio/mixing/stereo_audio_mixer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "audio/mixing/audio_converter_streaming_aac_writer_error.h"
#include "core/log.h"
#include "platform/media/audio_sample_rate_converter.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Audio", "StereoAudioMixer");
  return log;
}

constexpr double kOutputRate = 48000;
// Halving both sources keeps the sum in range: two samples at full scale give 0.5 + 0.5 = 1.0, so
// no limiter is needed.
constexpr float kGain = 0.5f;
constexpr float kSilenceThreshold = 0.0001f;
constexpr std::int64_t kConversionMargin = 32;

// Channel `channel` of `buffer` as floats; 16-bit samples are scaled by
// `int16Scale`. False for a format it cannot read.
bool readChannel(const AudioPCMBuffer& buffer, std::uint32_t channel, float int16Scale, std::vector<float>& out) {
  const AudioFormat& format = buffer.format();
  const std::uint32_t frames = buffer.frameLength();
  // Interleaved audio keeps all channels in plane 0. Channel 1 of a stereo buffer is then read at
  // indexes 1, 3, 5, with stride 2 and offset 1.
  const std::uint32_t plane = format.interleaved ? 0 : channel;
  const std::uint32_t stride = format.interleaved ? format.channelCount : 1;
  const std::uint32_t offset = format.interleaved ? channel : 0;
  if (plane >= buffer.planeCount() || buffer.planeData(plane) == nullptr) return false;
  out.resize(frames);
  auto copy = [&](const auto* samples, auto convert) {
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = convert(samples[static_cast<std::size_t>(i) * stride + offset]);
  };
  switch (format.commonFormat) {
    case AudioCommonFormat::float32:
      copy(static_cast<const float*>(buffer.planeData(plane)), [](float s) { return s; });
      return true;
    case AudioCommonFormat::int16:
      copy(static_cast<const std::int16_t*>(buffer.planeData(plane)),
           [int16Scale](std::int16_t s) { return static_cast<float>(s) * int16Scale; });
      return true;
    case AudioCommonFormat::float64:
      copy(static_cast<const double*>(buffer.planeData(plane)), [](double s) { return static_cast<float>(s); });
      return true;
    case AudioCommonFormat::int32:
      copy(static_cast<const std::int32_t*>(buffer.planeData(plane)),
           [](std::int32_t s) { return static_cast<float>(static_cast<double>(s) / 2147483648.0); });
      return true;
  }
  return false;
}

}  // namespace

// The resamplers carry filter history from one buffer to the next, so a set must be kept for as
// long as the source's format stays the same. There is one for each channel converted.
struct StereoAudioMixer::SourceConverter {
  AudioFormat inputFormat;
  std::vector<std::unique_ptr<AudioSampleRateConverter>> channels;
};

// Holds the mutation turn for one operation and passes it on when the
// operation ends, on every path.
class StereoAudioMixer::Turn {
public:
  // Does not acquire the turn. Create it straight after waitForMutationTurn returns, because the
  // destructor gives the turn away whether or not this operation owned it.
  explicit Turn(StereoAudioMixer& mixer) : mixer_(mixer) {}
  ~Turn() { mixer_.endMutationTurn(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

private:
  StereoAudioMixer& mixer_;
};

StereoAudioMixer::StereoAudioMixer(std::shared_ptr<AudioRecordingWriting> writer,
                                   std::shared_ptr<StereoAudioMixedOutputSink> mixedOutputSink)
    : writer_(std::move(writer)), mixedOutputSink_(std::move(mixedOutputSink)) {}

// SourceConverter is complete only in this file, so the destructor that deletes the converters has
// to be defined here.
StereoAudioMixer::~StereoAudioMixer() = default;

Task<void> StereoAudioMixer::waitForMutationTurn() {
  // There is no suspension between the test and the set, so two operations on the executor cannot
  // both take a free turn.
  if (!mutationInProgress_) {
    mutationInProgress_ = true;
    co_return;
  }
  co_await withCheckedContinuation<void>(
      [this](CheckedContinuation<void> continuation) { mutationWaiters_.push_back(std::move(continuation)); });
}

void StereoAudioMixer::endMutationTurn() {
  if (mutationWaiters_.empty()) {
    // Cleared only when nobody waits. During a hand-over the flag stays true, so a newcomer cannot
    // slip in ahead of the resumed waiter.
    mutationInProgress_ = false;
    return;
  }
  // The turn passes straight to the oldest waiter.
  CheckedContinuation<void> next = std::move(mutationWaiters_.front());
  // Removed before the resume, so the waiter is no longer queued or counted once it runs.
  mutationWaiters_.pop_front();
  next.resume();
}

// Judges only float32 and int16 buffers. Other formats count as silent, so they do not trigger the
// conversion loss report in append.
bool StereoAudioMixer::containsNonSilentSamples(const AudioPCMBuffer& buffer) {
  const AudioFormat& format = buffer.format();
  const std::size_t samplesPerPlane =
      static_cast<std::size_t>(buffer.frameLength()) * (format.interleaved ? format.channelCount : 1);
  for (std::uint32_t plane = 0; plane < buffer.planeCount(); ++plane) {
    if (buffer.planeData(plane) == nullptr) continue;
    if (format.commonFormat == AudioCommonFormat::float32) {
      const auto* samples = static_cast<const float*>(buffer.planeData(plane));
      for (std::size_t i = 0; i < samplesPerPlane; ++i) {
        if (std::fabs(samples[i]) > kSilenceThreshold) return true;
      }
    } else if (format.commonFormat == AudioCommonFormat::int16) {
      const auto* samples = static_cast<const std::int16_t*>(buffer.planeData(plane));
      for (std::size_t i = 0; i < samplesPerPlane; ++i) {
        // Matches the float threshold: 4 / 32768 is about 0.00012, just above it, while 3 / 32768
        // is about 0.00009, below it.
        if (samples[i] >= 4 || samples[i] <= -4) return true;
      }
    }
  }
  return false;
}

StereoAudioMixer::SourceConverter& StereoAudioMixer::sampleRateConverter(const AudioFormat& format,
                                                                         AudioInputSource source) {
  std::unique_ptr<SourceConverter>& slot =
      source == AudioInputSource::microphone ? microphoneConverter_ : systemAudioConverter_;
  if (slot && slot->inputFormat == format) return *slot;
  auto made = std::make_unique<SourceConverter>();
  made->inputFormat = format;
  // The microphone is reduced to one channel before resampling, whatever its layout.
  const std::uint32_t channels = source == AudioInputSource::microphone ? 1 : format.channelCount;
  const double rate = format.sampleRate;
  // The converter takes integer rates, so a fractional one such as 44100.5 is refused instead of
  // drifting. The negated comparison also catches NaN, and the upper bound keeps the cast to int
  // in range.
  if (!(rate > 0) || rate != std::floor(rate) || rate > 1e7) {
    throw AudioRecordingFailure("Stereo mixer could not create the sample-rate converter");
  }
  try {
    for (std::uint32_t c = 0; c < channels; ++c) {
      made->channels.push_back(AudioSampleRateConverter::create(static_cast<int>(rate), static_cast<int>(kOutputRate)));
    }
  } catch (const std::exception&) {
    throw AudioRecordingFailure("Stereo mixer could not create the sample-rate converter");
  }
  // Stored only once every channel has its converter, so a failure above leaves the slot as it
  // was.
  slot = std::move(made);
  return *slot;
}

std::optional<StereoAudioMixer::Converted> StereoAudioMixer::convertToMixFormat(const AudioPCMBuffer& buffer,
                                                                                  AudioInputSource source) {
  const std::uint32_t frames = buffer.frameLength();
  // An empty buffer yields no result, and append then returns without touching the timeline.
  if (frames == 0) return std::nullopt;
  const AudioFormat& format = buffer.format();
  std::vector<std::vector<float>> input;
  AudioFormat inputFormat = format;
  if (source == AudioInputSource::systemAudio) {
    if (format.channelCount != 1 && format.channelCount != 2) {
      throw AudioRecordingFailure("Stereo mixer does not support system audio with " +
                                  std::to_string(format.channelCount) + " channels");
    }
    input.resize(format.channelCount);
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
      if (!readChannel(buffer, c, 1.0f / 32768.0f, input[c])) {
        throw AudioRecordingFailure("Stereo mixer could not create the sample-rate converter");
      }
    }
  } else {
    input.resize(1);
    if (format.channelCount >= 2) {
      // Only float and 16-bit input can be reduced to its first channel.
      const bool readable =
          format.commonFormat == AudioCommonFormat::float32 || format.commonFormat == AudioCommonFormat::int16;
      if (!readable || !readChannel(buffer, 0, 1.0f / 32767.0f, input[0])) {
        throw AudioRecordingFailure("Stereo mixer could not extract the first microphone channel");
      }
      // The samples are now mono float, so the converter is chosen by that format and not by the
      // device's layout. A switch from stereo int16 to stereo float at the same rate keeps the
      // converter and its history.
      inputFormat = AudioFormat::float32NonInterleaved(format.sampleRate, 1);
    } else if (!readChannel(buffer, 0, 1.0f / 32768.0f, input[0])) {
      throw AudioRecordingFailure("Stereo mixer could not create the sample-rate converter");
    }
  }
  SourceConverter& converter = sampleRateConverter(inputFormat, source);
  // Room for the rate-scaled length plus a margin for samples held over from earlier buffers. For
  // 441 frames at 44.1 kHz this is 480 + 32 = 512.
  const auto capacity =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * kOutputRate / format.sampleRate)) +
      kConversionMargin;
  Converted converted;
  converted.channels.resize(input.size());
  converted.frames = capacity;
  try {
    for (std::size_t c = 0; c < input.size(); ++c) {
      converted.channels[c].resize(static_cast<std::size_t>(capacity));
      // The stream is not ended here: what the filter holds back comes out
      // with the next buffer of this source, or with the flush.
      const std::int64_t produced =
          converter.channels[c]->convert(input[c].data(), frames, converted.channels[c].data(), capacity);
      // Keeps the shortest channel's length, so that left and right can later be paired index by
      // index.
      converted.frames = std::min(converted.frames, produced);
    }
  } catch (const std::exception& error) {
    throw AudioRecordingFailure(error.what());
  }
  for (auto& channel : converted.channels) channel.resize(static_cast<std::size_t>(converted.frames));
  return converted;
}

void StereoAudioMixer::flushConverters() {
  // Each converter holds back the last samples of its filter until the
  // stream ends; without this they would be lost at the end and at every
  // mode change.
  constexpr std::int64_t piece = 4096;
  auto flush = [&](SourceConverter& converter) {
    std::vector<std::vector<float>> channels(converter.channels.size());
    // Minus one means that no channel has been measured yet, which keeps a real length of 0
    // distinct.
    std::int64_t frames = -1;
    for (std::size_t c = 0; c < converter.channels.size(); ++c) {
      std::int64_t got = 0;
      // A short piece marks the end of the held samples. If 5000 are held, the calls return 4096
      // and 904 and the loop stops; exactly 4096 needs one more call, which returns 0.
      for (;;) {
        channels[c].resize(static_cast<std::size_t>(got + piece));
        const std::int64_t n = converter.channels[c]->flush(channels[c].data() + got, piece);
        got += n;
        if (n < piece) break;
      }
      channels[c].resize(static_cast<std::size_t>(got));
      frames = frames < 0 ? got : std::min(frames, got);
    }
    return std::pair{std::move(channels), std::max<std::int64_t>(frames, 0)};
  };
  if (microphoneConverter_) {
    auto [channels, frames] = flush(*microphoneConverter_);
    if (frames > 0) {
      channels[0].resize(static_cast<std::size_t>(frames));
      microphoneSamples_.append(0, SampleSlice<float>::all(std::make_shared<const std::vector<float>>(std::move(channels[0]))));
      // The flushed samples continue the source, so its end moves with them.
      if (microphoneTimeline_.sourceEndFrame) *microphoneTimeline_.sourceEndFrame += frames;
    }
  }
  if (systemAudioConverter_) {
    auto [channels, frames] = flush(*systemAudioConverter_);
    if (frames > 0) {
      auto samples = std::make_shared<std::vector<SystemFrame>>(static_cast<std::size_t>(frames));
      // For mono, front and back are the same channel, so both sides get equal samples.
      for (std::int64_t i = 0; i < frames; ++i) {
        (*samples)[i] = SystemFrame{channels.front()[i], channels.back()[i]};
      }
      systemSamples_.append(0, SampleSlice<SystemFrame>::all(std::move(samples)));
      if (systemAudioTimeline_.sourceEndFrame) *systemAudioTimeline_.sourceEndFrame += frames;
    }
  }
  // Flushing ended these streams, so later input needs new converters.
  microphoneConverter_.reset();
  systemAudioConverter_.reset();
}

// Forgets where each source ended and its clocks, so the next buffer of either source lands right
// at the output end. emittedFrameCount_ is kept, because the output timeline runs on across mode
// changes.
void StereoAudioMixer::resetSourceState() {
  microphoneTimeline_ = SourceTimeline{};
  systemAudioTimeline_ = SourceTimeline{};
  microphoneConverter_.reset();
  systemAudioConverter_.reset();
}

void StereoAudioMixer::reportMicrophoneConversionLoss(const char* reason, const AudioFormat& format) {
  // Logs once in the mixer's life, since a persistent loss would otherwise repeat with every
  // buffer.
  if (didReportMicrophoneConversionLoss_) return;
  didReportMicrophoneConversionLoss_ = true;
  logger().error("Non-silent microphone input was lost during mono conversion: {}, channels={}, sampleRate={:f}",
                 reason, format.channelCount, format.sampleRate);
}

std::shared_ptr<AudioPCMBuffer> StereoAudioMixer::mixChunk(const std::vector<float>& microphone,
                                                           const std::vector<SystemFrame>& system) {
  const std::size_t n = microphone.size();
  // Both sides must have equal length, because the loop below indexes them together.
  if (n == 0 || n != system.size()) return nullptr;
  auto created = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(kOutputRate, 2), static_cast<std::uint32_t>(n));
  if (!created) return nullptr;
  auto buffer = std::make_shared<AudioPCMBuffer>(std::move(*created));
  buffer->setFrameLength(static_cast<std::uint32_t>(n));
  float* const* channels = buffer->floatChannelData();
  if (channels == nullptr) return nullptr;
  float* left = channels[0];
  float* right = channels[1];
  for (std::size_t i = 0; i < n; ++i) {
    // The microphone goes equally to both sides. With mic 0.8, left 0.4 and right -0.2, the output
    // is 0.4 + 0.2 = 0.6 and 0.4 - 0.1 = 0.3.
    const float mic = kGain * microphone[i];
    left[i] = mic + kGain * system[i].left;
    right[i] = mic + kGain * system[i].right;
  }
  return buffer;
}

Task<void> StereoAudioMixer::detachSink() {
  // The member is emptied before the wait, so a call arriving during detach finds no sink and
  // cannot detach it twice.
  std::shared_ptr<StereoAudioMixedOutputSink> sink = std::move(mixedOutputSink_);
  mixedOutputSink_.reset();
  if (!sink) co_return;
  try {
    co_await sink->detach();
  } catch (...) {
    // A sink that fails to let go changes nothing for the recording.
  }
}

// Always ends by throwing, and callers rely on that: the code after their co_await assumes there
// was no error. A later failure is neither logged nor stored, and the first one is thrown in its
// place.
Task<void> StereoAudioMixer::recordFailure(std::exception_ptr error) {
  if (!firstFailure_) {
    PostRecordingFailureDiagnostic::log(PostRecordingFailureDiagnostic::Step::mixAudio,
                                        PostRecordingFailureDiagnostic::causeCode(error));
    // Rethrowing is the way to learn the type behind an exception_ptr. An AudioRecordingFailure is
    // already in its final form and is kept as it is.
    try {
      std::rethrow_exception(error);
    } catch (const AudioRecordingFailure& failure) {
      firstFailure_ = failure;
    } catch (const AudioConverterStreamingAACWriterError& writerError) {
      // The writer has kept the audio it wrote; the runtime and the session
      // learn that from the failure, not from its message.
      firstFailure_ = writerError.isWriteFailure()
                          ? AudioRecordingFailure::audioFileWriteFailed(writerError.message(), writerError.isOutOfSpace())
                          : AudioRecordingFailure(writerError.message());
    } catch (const std::exception& other) {
      firstFailure_ = AudioRecordingFailure(other.what());
    } catch (...) {
      firstFailure_ = AudioRecordingFailure("Stereo mixer failed");
    }
  }
  co_await detachSink();
  throw *firstFailure_;
}

Task<void> StereoAudioMixer::deliverMixedBuffer(std::shared_ptr<AudioPCMBuffer> buffer) {
  // The error is carried out of the handler because co_await is not allowed inside a catch block.
  std::exception_ptr writerError;
  try {
    co_await writer_->append(*buffer);
  } catch (...) {
    writerError = std::current_exception();
  }
  if (writerError) co_await recordFailure(writerError);
  // Read again: the sink may have been detached while the writer worked.
  std::shared_ptr<StereoAudioMixedOutputSink> sink = mixedOutputSink_;
  if (!sink) co_return;
  bool sinkFailed = false;
  try {
    co_await sink->append(*buffer);
  } catch (...) {
    sinkFailed = true;
  }
  // The sink may have been detached during its own append, so it is detached here only if it is
  // still the current one.
  if (sinkFailed && mixedOutputSink_ == sink) co_await detachSink();
}

Task<void> StereoAudioMixer::writeMixedChunk(std::vector<float> microphone, std::vector<SystemFrame> system) {
  std::shared_ptr<AudioPCMBuffer> buffer = mixChunk(microphone, system);
  if (!buffer) {
    co_await recordFailure(std::make_exception_ptr(AudioRecordingFailure("Stereo mixer could not create its output buffer")));
  }
  co_await deliverMixedBuffer(buffer);
  // Counted only after delivery, so a chunk the writer refused does not advance the output
  // timeline.
  emittedFrameCount_ += buffer->frameLength();
}

Task<void> StereoAudioMixer::emitReadyChunks() {
  static const std::vector<float> silentMicrophone(chunkSize, 0.0f);
  static const std::vector<SystemFrame> silentSystem(chunkSize, SystemFrame{});
  for (;;) {
    // The references stay valid across the waits below, because the calls that replace the queues
    // need the turn held here.
    PendingFrames<float>& m = microphoneSamples_;
    PendingFrames<SystemFrame>& s = systemSamples_;
    switch (inputMode_) {
      case RecordingInputMode::microphoneAndSystemAudio:
        // Normally both queues must hold a full chunk. If one source stalls, the other goes out
        // once its real samples exceed everything queued for the stalled one by more than
        // leadLimit, and popFrames fills the missing side with silence. Gaps do not count towards
        // the lead, so queued silence alone forces nothing out. Samples of the stalled source
        // whose time stamps fall in that stretch are later dropped as overlap by placement.
        if ((m.count() >= chunkSize && s.count() >= chunkSize) || m.sampleCount() - s.count() > leadLimit ||
            s.sampleCount() - m.count() > leadLimit) {
          std::vector<float> microphone = m.popFrames(chunkSize);
          std::vector<SystemFrame> system = s.popFrames(chunkSize);
          co_await writeMixedChunk(std::move(microphone), std::move(system));
          continue;
        }
        co_return;
      case RecordingInputMode::microphoneOnly:
        if (m.count() >= chunkSize) {
          std::vector<float> microphone = m.popFrames(chunkSize);
          co_await writeMixedChunk(std::move(microphone), silentSystem);
          continue;
        }
        co_return;
      case RecordingInputMode::systemAudioOnly:
        if (s.count() >= chunkSize) {
          std::vector<SystemFrame> system = s.popFrames(chunkSize);
          co_await writeMixedChunk(silentMicrophone, std::move(system));
          continue;
        }
        co_return;
      case RecordingInputMode::none: co_return;
    }
  }
}

Task<void> StereoAudioMixer::drainPendingFrames() {
  while (microphoneSamples_.count() > 0 || systemSamples_.count() > 0) {
    // The longer queue sets the length, so the last chunk may be short. With 300 microphone and
    // 100 system frames left, and a chunk size of at least 300, one chunk of 300 goes out with 200
    // silent system frames.
    const std::int64_t n = std::min(chunkSize, std::max(microphoneSamples_.count(), systemSamples_.count()));
    std::vector<float> microphone = microphoneSamples_.popFrames(n);
    std::vector<SystemFrame> system = systemSamples_.popFrames(n);
    co_await writeMixedChunk(std::move(microphone), std::move(system));
  }
}

Task<void> StereoAudioMixer::setInputMode(RecordingInputMode mode) {
  co_await hopTo(executor());
  co_await waitForMutationTurn();
  Turn turn(*this);
  // Checked only after the wait, since an earlier operation may have failed or finished the mixer
  // in the meantime.
  if (firstFailure_) throw *firstFailure_;
  if (didFinish_ || mode == inputMode_) co_return;
  // Flushing comes before draining, so that the filter tails go out with the audio of the old
  // mode.
  flushConverters();
  co_await drainPendingFrames();
  microphoneSamples_ = PendingFrames<float>{};
  systemSamples_ = PendingFrames<SystemFrame>{};
  resetSourceState();
  // Set last, so if draining fails the old mode stays in place.
  inputMode_ = mode;
}

// The buffer is held by reference across the waits below, so it must stay alive until the task
// completes.
Task<void> StereoAudioMixer::append(const AudioPCMBuffer& buffer, AudioInputSource source,
                                    std::optional<AudioTime> time) {
  co_await hopTo(executor());
  co_await waitForMutationTurn();
  Turn turn(*this);
  if (firstFailure_) throw *firstFailure_;
  if (didFinish_) co_return;
  const bool isMicrophone = source == AudioInputSource::microphone;
  switch (inputMode_) {
    case RecordingInputMode::none: co_return;
    case RecordingInputMode::microphoneOnly:
      // Input from a source outside the current mode is ignored before conversion, so it changes
      // neither the converter nor the timeline.
      if (!isMicrophone) co_return;
      break;
    case RecordingInputMode::systemAudioOnly:
      if (isMicrophone) co_return;
      break;
    case RecordingInputMode::microphoneAndSystemAudio: break;
  }
  const bool inputWasNonSilent = isMicrophone && containsNonSilentSamples(buffer);
  std::optional<Converted> converted;
  std::exception_ptr conversionError;
  try {
    converted = convertToMixFormat(buffer, source);
  } catch (...) {
    conversionError = std::current_exception();
  }
  if (conversionError) co_await recordFailure(conversionError);
  if (!converted) co_return;

  SourceTimeline& timeline = isMicrophone ? microphoneTimeline_ : systemAudioTimeline_;
  // Read before the new samples are queued: emitted plus pending frames is where contiguous audio
  // would land.
  const std::int64_t pending = isMicrophone ? microphoneSamples_.count() : systemSamples_.count();
  // Uses the buffer as captured, since its duration comes from the original frame count and rate,
  // while placement counts converted frames.
  const std::optional<std::int64_t> adjustment = timeline.adjustment(buffer, time);
  const SourceTimeline::Placement place =
      timeline.placement(converted->frames, emittedFrameCount_ + pending, adjustment);
  const auto drop = static_cast<std::size_t>(place.drop);
  if (isMicrophone) {
    auto samples = std::make_shared<const std::vector<float>>(std::move(converted->channels[0]));
    if (inputWasNonSilent &&
        std::all_of(samples->begin(), samples->end(), [](float v) { return std::fabs(v) <= kSilenceThreshold; })) {
      reportMicrophoneConversionLoss("converter returned only silence", buffer.format());
    }
    // The slice starts after the overlap, and the gap is queued as silence before it.
    microphoneSamples_.append(place.gap, SampleSlice<float>::all(std::move(samples), drop));
  } else {
    const std::vector<float>& left = converted->channels.front();
    const std::vector<float>& right = converted->channels.back();
    auto frames = std::make_shared<std::vector<SystemFrame>>(static_cast<std::size_t>(converted->frames));
    for (std::size_t i = 0; i < frames->size(); ++i) (*frames)[i] = SystemFrame{left[i], right[i]};
    systemSamples_.append(place.gap, SampleSlice<SystemFrame>::all(std::move(frames), drop));
  }
  co_await emitReadyChunks();
}

Task<void> StereoAudioMixer::finish() {
  co_await hopTo(executor());
  co_await waitForMutationTurn();
  Turn turn(*this);
  // A repeated call does no more work, but still reports a failure from the first run.
  if (didFinish_) {
    if (firstFailure_) throw *firstFailure_;
    co_return;
  }
  // Set before any waiting, so appends queued behind this call do nothing, and a failure below
  // does not make a second finish drain again.
  didFinish_ = true;
  if (firstFailure_) {
    // After a failure the queued audio is discarded and not offered to the writer again.
    microphoneSamples_ = PendingFrames<float>{};
    systemSamples_ = PendingFrames<SystemFrame>{};
    co_await detachSink();
    throw *firstFailure_;
  }
  flushConverters();
  co_await drainPendingFrames();
  co_await sealMixedOutputSink();
}

// A failed seal only detaches the sink, so finish still succeeds. After a successful seal the sink
// stays attached.
Task<void> StereoAudioMixer::sealMixedOutputSink() {
  std::shared_ptr<StereoAudioMixedOutputSink> sink = mixedOutputSink_;
  if (!sink) co_return;
  bool failed = false;
  try {
    co_await sink->seal();
  } catch (...) {
    failed = true;
  }
  if (failed && mixedOutputSink_ == sink) co_await detachSink();
}

// Does not wait for the turn, so it can take effect while a chunk is still with the writer.
// deliverMixedBuffer reads the member again for that reason.
Task<void> StereoAudioMixer::detachMixedOutputSink() {
  co_await hopTo(executor());
  co_await detachSink();
}

Task<void> StereoAudioMixer::resetMicrophoneInput() {
  co_await hopTo(executor());
  // No turn is needed: conversion and flushing never suspend, so the converter cannot vanish while
  // they use it. Whatever its filter still held is discarded.
  microphoneConverter_.reset();
  // sourceEndFrame is kept, so the next buffer is placed by the host time elapsed since the last
  // one.
  microphoneTimeline_.useHostTimeForNextAdjustment = true;
}

Task<void> StereoAudioMixer::handleSystemAudioClockDiscontinuity() {
  co_await hopTo(executor());
  // The converter is kept; only the next offset is taken from the host clock in place of the
  // sample clock.
  systemAudioTimeline_.useHostTimeForNextAdjustment = true;
}

Task<std::int64_t> StereoAudioMixer::emittedFrameCount() {
  co_await hopTo(executor());
  co_return emittedFrameCount_;
}

Task<std::size_t> StereoAudioMixer::waitingOperationCount() {
  co_await hopTo(executor());
  // Leaves out the operation that holds the turn: with one running and two queued, the result is
  // 2.
  co_return mutationWaiters_.size();
}

}  // namespace korvello
