// `StereoAudioMixer`: joins the microphone and the system audio into one
// 48 kHz planar float stereo stream. Every captured buffer is converted to
// 48 kHz (the microphone reduced to its first channel), placed on the shared
// output timeline (`SourceTimeline`, `PendingFrames`) and mixed in
// 1024-frame chunks, each channel half the microphone plus half that
// system-audio channel. Chunks go to the writer, whose failure is fatal, and
// to the optional sink (the live-transcription feed), whose failure only
// drops it. The first fatal failure is logged once and thrown by every
// later `setInputMode`, `append` and `finish`.
//
// `setInputMode`, `append` and `finish` take a turn in arrival order, so
// their bodies never interleave though they suspend while the writer and
// the sink work. Before the converters are dropped (a mode change) or the
// stream ends (`finish`), each converter's held-back tail is flushed into
// its queue.
//
// Thread rule: actor: members run on its executor. Ownership rule: shares
// the writer and the sink with the runtime.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "audio/capture/audio_recording_failure.h"
#include "audio/mixing/audio_recording_writing.h"
#include "audio/mixing/pending_frames.h"
#include "audio/mixing/source_timeline.h"
#include "audio/mixing/stereo_audio_mixed_output_sink.h"
#include "audio/mixing/stereo_audio_mixing.h"
#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"

namespace korvello {

class AudioSampleRateConverter;

class StereoAudioMixer final : public Actor, public StereoAudioMixing, public SystemAudioClockDiscontinuityHandling {
public:
  static constexpr std::int64_t chunkSize = 1024;
  static constexpr std::int64_t leadLimit = 2048;

  StereoAudioMixer(std::shared_ptr<AudioRecordingWriting> writer,
                   std::shared_ptr<StereoAudioMixedOutputSink> mixedOutputSink = nullptr);
  ~StereoAudioMixer() override;

  Task<void> setInputMode(RecordingInputMode mode) override;
  Task<void> append(const AudioPCMBuffer& buffer, AudioInputSource source, std::optional<AudioTime> time) override;
  Task<void> finish() override;
  Task<void> detachMixedOutputSink() override;
  Task<void> resetMicrophoneInput() override;
  Task<void> handleSystemAudioClockDiscontinuity() override;

  Task<std::int64_t> emittedFrameCount();
  // Operations waiting for the turn; lets tests order concurrent calls.
  Task<std::size_t> waitingOperationCount();

  // True when a float sample exceeds 0.0001 in magnitude or a 16-bit sample
  // reaches 4; other formats count as silent.
  static bool containsNonSilentSamples(const AudioPCMBuffer& buffer);

private:
  struct SourceConverter;
  struct Converted {
    std::vector<std::vector<float>> channels;
    std::int64_t frames = 0;
  };
  class Turn;

  Task<void> waitForMutationTurn();
  void endMutationTurn();
  // Throws `AudioRecordingFailure`.
  std::optional<Converted> convertToMixFormat(const AudioPCMBuffer& buffer, AudioInputSource source);
  SourceConverter& sampleRateConverter(const AudioFormat& format, AudioInputSource source);
  void flushConverters();
  Task<void> emitReadyChunks();
  Task<void> drainPendingFrames();
  Task<void> writeMixedChunk(std::vector<float> microphone, std::vector<SystemFrame> system);
  std::shared_ptr<AudioPCMBuffer> mixChunk(const std::vector<float>& microphone,
                                           const std::vector<SystemFrame>& system);
  Task<void> deliverMixedBuffer(std::shared_ptr<AudioPCMBuffer> buffer);
  Task<void> sealMixedOutputSink();
  Task<void> detachSink();
  // Stores and logs the first failure, drops the sink, then throws it.
  Task<void> recordFailure(std::exception_ptr error);
  void resetSourceState();
  void reportMicrophoneConversionLoss(const char* reason, const AudioFormat& format);

  const std::shared_ptr<AudioRecordingWriting> writer_;
  // actor: touched only on executor()
  PendingFrames<float> microphoneSamples_;
  PendingFrames<SystemFrame> systemSamples_;
  RecordingInputMode inputMode_ = RecordingInputMode::none;
  std::unique_ptr<SourceConverter> microphoneConverter_;
  std::unique_ptr<SourceConverter> systemAudioConverter_;
  SourceTimeline microphoneTimeline_;
  SourceTimeline systemAudioTimeline_;
  std::int64_t emittedFrameCount_ = 0;
  std::shared_ptr<StereoAudioMixedOutputSink> mixedOutputSink_;
  std::optional<AudioRecordingFailure> firstFailure_;
  bool didFinish_ = false;
  bool didReportMicrophoneConversionLoss_ = false;
  bool mutationInProgress_ = false;
  std::deque<CheckedContinuation<void>> mutationWaiters_;
};

}  // namespace korvello
