// `SystemAudioCaptureHealthState`: decides, from the buffers that arrive, a
// periodic evaluation and the structural events the sound server reports,
// when the system-audio capture must be rebuilt, and after a rebuild whether
// the signal came back. A capture can fail silently: the stream may stop
// delivering, or deliver exact zeros while other processes play sound.
//
// A pure value: no clock, no threads. Every operation takes the current time
// `t` (one monotonic clock), and every mutating one requires `t` at or after
// `latestTick` and stores it there. A generation numbers one build of the
// capture; whatever carries an older one is ignored.
//
//   SystemAudioCaptureHealthState health(1, config, now);
//   health.recordBuffer(1, /*isExactZero=*/false, now);
//   if (auto event = health.evaluate(now, /*otherOutputInactive=*/false)) …
//
// Also offers the exact-zero test of a delivered buffer.
//
// Thread rule: a plain value; the monitor guards it. Ownership rule: none.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "platform/media/audio_pcm_buffer.h"

namespace korvello {

using HealthInstant = std::chrono::nanoseconds;

struct SystemAudioCaptureRecoveryRequest;

class SystemAudioCaptureHealthState {
public:
  struct Configuration {
    HealthInstant callbackTimeout{};              // no buffer this long after the last: stalled
    HealthInstant suspectConfirmationDuration{};  // a suspicion must last this long
    HealthInstant structuralEventDebounce{};      // quiet time after the last structural event
    HealthInstant recoverySignalGraceDuration{};  // a rebuild may stay silent this long

    // 2 s, 10 s, 0.25 s, 10 s.
    static Configuration standard();
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  enum class Phase { startupSilence, normalSignal, suspect, recovery, unconfirmedSignal };
  enum class RecoveryReason { exactZeroBuffers, callbackTimeout, structuralEvent, manualRetry };

  SystemAudioCaptureHealthState(std::uint64_t generation, Configuration configuration, HealthInstant now);

  void pauseLiveness(HealthInstant t);
  void resumeLiveness(HealthInstant t);
  // `newGeneration` must be greater than the current one.
  void beginGeneration(std::uint64_t newGeneration, HealthInstant t);
  // True when this buffer ended `unconfirmedSignal`.
  bool recordBuffer(std::uint64_t bufferGeneration, bool isExactZero, HealthInstant t);
  void recordStructuralEvent(std::uint64_t eventGeneration, HealthInstant t);
  std::optional<SystemAudioCaptureRecoveryRequest> takeDirtyPauseRecoveryRequest(HealthInstant t);
  // Reads only.
  bool needsOutputActivityProbe(HealthInstant t) const;
  // `otherOutputInactive`: true when no other process plays, false when one
  // does, absent when not asked or the question failed.
  std::optional<struct SystemAudioCaptureHealthEvent> evaluate(HealthInstant t,
                                                               std::optional<bool> otherOutputInactive);

  Phase phase = Phase::startupSilence;
  std::uint64_t generation = 0;
  bool isLivenessEnabled = true;
  Configuration configuration;
  HealthInstant latestTick{};
  HealthInstant lastCallbackAt{};
  std::optional<HealthInstant> exactZeroBuffersSince;
  std::optional<HealthInstant> suspectSince;
  std::optional<RecoveryReason> suspectReason;
  std::optional<HealthInstant> pendingStructuralEventAt;
  bool isDirtyWhilePaused = false;
  bool hasNonzeroSignalInGeneration = false;
  std::optional<std::uint64_t> recoveryRequestedForGeneration;
  std::optional<HealthInstant> unconfirmedSince;
  bool didReportUnconfirmedSignal = false;

  friend bool operator==(const SystemAudioCaptureHealthState&, const SystemAudioCaptureHealthState&) = default;

private:
  void advance(HealthInstant t);
  void clearSuspicion();
  SystemAudioCaptureHealthEvent requestRecovery(RecoveryReason reason);
};

struct SystemAudioCaptureRecoveryRequest {
  SystemAudioCaptureHealthState::RecoveryReason reason{};
  std::uint64_t generation = 0;
  friend bool operator==(const SystemAudioCaptureRecoveryRequest&, const SystemAudioCaptureRecoveryRequest&) = default;
};

struct SystemAudioCaptureHealthEvent {
  struct RecoveryRequested {
    SystemAudioCaptureRecoveryRequest request;
    friend bool operator==(const RecoveryRequested&, const RecoveryRequested&) = default;
  };
  struct SignalConfirmed {
    std::uint64_t generation = 0;
    friend bool operator==(const SignalConfirmed&, const SignalConfirmed&) = default;
  };
  struct SignalUnconfirmed {
    std::uint64_t generation = 0;
    friend bool operator==(const SignalUnconfirmed&, const SignalUnconfirmed&) = default;
  };

  static SystemAudioCaptureHealthEvent recoveryRequested(SystemAudioCaptureHealthState::RecoveryReason reason,
                                                         std::uint64_t generation) {
    return {RecoveryRequested{{reason, generation}}};
  }
  static SystemAudioCaptureHealthEvent signalConfirmed(std::uint64_t generation) {
    return {SignalConfirmed{generation}};
  }
  static SystemAudioCaptureHealthEvent signalUnconfirmed(std::uint64_t generation) {
    return {SignalUnconfirmed{generation}};
  }

  // The request's generation or the carried one.
  std::uint64_t generation() const;
  const SystemAudioCaptureRecoveryRequest* recoveryRequest() const {
    const auto* requested = std::get_if<RecoveryRequested>(&value);
    return requested ? &requested->request : nullptr;
  }

  std::variant<RecoveryRequested, SignalConfirmed, SignalUnconfirmed> value;
  friend bool operator==(const SystemAudioCaptureHealthEvent&, const SystemAudioCaptureHealthEvent&) = default;
};

// Whether every whole sample of every plane of `buffer` equals zero (a
// negative zero does, a NaN does not). Planes without data make it not
// zero; no planes or empty planes count as zero.
bool isExactZeroBuffer(const AudioPCMBuffer& buffer);

}  // namespace korvello
