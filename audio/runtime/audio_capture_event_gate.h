// `AudioCaptureEventGate`: stands between one source's capture handlers and
// the stream of `CapturedAudioEvent` its runtime consumes. Under one lock it
// decides which buffers enter the stream (only while open, and microphone
// buffers only of the active microphone capture), turns interruptions and
// system-audio health events into stream events, and puts flush boundaries
// into the stream. Every event enters the stream while the lock is held, so
// the stream's order is the order of the gate's decisions. A buffer that does
// not reach the stream has its pool lease returned at once; a boundary that
// does not reach the consumer is completed at once.
//
//   auto [stream, continuation] = CapturedAudioEventStream::makeStream();
//   AudioCaptureEventGate gate(continuation, runtimeToken);
//   gate.close();                                // admits nothing until opened
//   gate.setActiveMicrophoneCaptureToken(token);
//   gate.open();
//   capture.setOnBufferCaptured([&](auto& b) { gate.yield(b, token); });
//
// Thread rule: every member from any thread; none suspends. The only lock
// nesting is gate lock, then a boundary's lock; leases are returned and
// boundaries completed after the gate lock is released. Ownership rule: the
// runtime owns the gate; capture handlers share it. The gate never finishes
// the stream: the holder of the continuation does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/runtime/captured_audio_event.h"

namespace korvello {

class AudioCaptureEventGate {
public:
  // The stream's answer to one yield.
  enum class YieldResult { dropped, enqueued, terminated, unknown };

  AudioCaptureEventGate(CapturedAudioEventStream::Continuation continuation,
                        std::optional<RecordingRuntimeToken> overflowInterruptionToken);
  AudioCaptureEventGate(const AudioCaptureEventGate&) = delete;
  AudioCaptureEventGate& operator=(const AudioCaptureEventGate&) = delete;

  // Prunes completed boundaries, then admits buffers.
  void open();
  // Admits nothing more and completes every pending boundary.
  void close();
  // Acceptance is not changed.
  void setActiveMicrophoneCaptureToken(MicrophoneCaptureToken token);
  // A recovery already requested for the replaced capture counts as
  // requested for its replacement until a `signalConfirmed` of it arrives.
  void setActiveSystemCaptureGeneration(std::uint64_t generation);

  // `microphoneToken` absent for system audio.
  void yield(const CapturedAudioBuffer& buffer, const std::optional<MicrophoneCaptureToken>& microphoneToken);
  // Closes the gate and queues a boundary behind everything admitted so far.
  std::shared_ptr<CapturedAudioFlushBoundary> enqueueFlushBoundary();
  void reportCaptureInterruption(RecordingRuntimeToken runtimeToken);
  // Always yields; closes only for the active capture's token.
  void reportMicrophoneInterruption(RecordingRuntimeToken runtimeToken, MicrophoneCaptureToken microphoneToken);
  // Forwards events of the active generation only, and one recovery request
  // per generation.
  void reportSystemCaptureHealth(const SystemAudioCaptureHealthEvent& event, RecordingRuntimeToken runtimeToken);

  // Reads, for tests and assertions.
  bool acceptsBuffers() const;
  std::optional<std::uint64_t> recoveryRequestedGeneration() const;
  std::size_t pendingBoundaryCount() const;

private:
  struct Yielded {
    YieldResult result = YieldResult::unknown;
    std::optional<CapturedAudioEvent> dropped;  // what a `dropped` answer dropped
  };

  // With lock_ held.
  void prunePendingBoundaries();
  Yielded yieldLocked(CapturedAudioEvent event);
  // Without lock_ held.
  static void handleYieldResult(Yielded yielded, CapturedAudioEvent event);
  static void discard(CapturedAudioEvent& event);

  const CapturedAudioEventStream::Continuation continuation_;
  const std::optional<RecordingRuntimeToken> overflowInterruptionToken_;

  mutable std::mutex lock_;
  // Guarded by lock_.
  bool acceptsBuffers_ = true;
  std::optional<MicrophoneCaptureToken> activeMicrophoneCaptureToken_;
  std::optional<std::uint64_t> activeSystemCaptureGeneration_;
  std::optional<std::uint64_t> recoveryRequestedGeneration_;
  std::vector<std::shared_ptr<CapturedAudioFlushBoundary>> pendingBoundaries_;
};

}  // namespace korvello
