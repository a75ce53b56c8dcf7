/*
 * Judges the health of a capture from the times of its buffers and structural events.
 * `recordBuffer` and `recordStructuralEvent` note what happened; `evaluate`, called periodically,
 * turns those notes into a suspicion and, when it lasts, into a recovery request.
 * `recoveryRequestedForGeneration` links the steps: equal to `generation` it means a rebuild is
 * awaited, smaller means the rebuilt capture has yet to deliver a signal, and empty means faults
 * may be requested again. A separate function tests whether a buffer holds only zeros.
 */
#include "audio/capture/system_audio_capture_health_state.h"

#include <cassert>
#include <cstring>

namespace korvello {

using namespace std::chrono_literals;
using Phase = SystemAudioCaptureHealthState::Phase;
using RecoveryReason = SystemAudioCaptureHealthState::RecoveryReason;

SystemAudioCaptureHealthState::Configuration SystemAudioCaptureHealthState::Configuration::standard() {
  return {2s, 10s, 250ms, 10s};
}

std::uint64_t SystemAudioCaptureHealthEvent::generation() const {
  return std::visit(
      [](const auto& event) -> std::uint64_t {
        // Only this alternative nests its generation inside a request, so the branch is picked at
        // compile time.
        if constexpr (std::is_same_v<std::decay_t<decltype(event)>, RecoveryRequested>) {
          return event.request.generation;
        } else {
          return event.generation;
        }
      },
      value);
}

SystemAudioCaptureHealthState::SystemAudioCaptureHealthState(std::uint64_t g, Configuration c, HealthInstant now)
    : generation(g), configuration(c), latestTick(now), lastCallbackAt(now) {}

// Equal times are allowed, so several operations may share one instant.
void SystemAudioCaptureHealthState::advance(HealthInstant t) {
  assert(t >= latestTick && "health time never goes back");
  latestTick = t;
}

// Leaves `phase` alone: a caller in `suspect` must also change the phase, because `evaluate`
// dereferences `suspectSince` in that phase.
void SystemAudioCaptureHealthState::clearSuspicion() {
  suspectSince.reset();
  suspectReason.reset();
}

SystemAudioCaptureHealthEvent SystemAudioCaptureHealthState::requestRecovery(RecoveryReason reason) {
  pendingStructuralEventAt.reset();
  clearSuspicion();
  phase = Phase::recovery;
  recoveryRequestedForGeneration = generation;
  return SystemAudioCaptureHealthEvent::recoveryRequested(reason, generation);
}

void SystemAudioCaptureHealthState::pauseLiveness(HealthInstant t) {
  advance(t);
  isLivenessEnabled = false;
  // `evaluate` does nothing while paused, so the pending event is kept as a flag for
  // `takeDirtyPauseRecoveryRequest`.
  if (pendingStructuralEventAt) isDirtyWhilePaused = true;
  pendingStructuralEventAt.reset();
  clearSuspicion();
  if (phase == Phase::suspect) phase = hasNonzeroSignalInGeneration ? Phase::normalSignal : Phase::startupSilence;
}

void SystemAudioCaptureHealthState::resumeLiveness(HealthInstant t) {
  advance(t);
  if (isLivenessEnabled) return;
  isLivenessEnabled = true;
  // Buffers are ignored during a pause; without this the whole pause would count as a stall.
  lastCallbackAt = t;
  exactZeroBuffersSince.reset();
  clearSuspicion();
  if (!recoveryRequestedForGeneration) {
    phase = hasNonzeroSignalInGeneration ? Phase::normalSignal : Phase::startupSilence;
  } else if (*recoveryRequestedForGeneration < generation) {
    phase = Phase::unconfirmedSignal;
    // The grace period starts over, but a report already made for this generation is not repeated.
    unconfirmedSince = t;
  } else {
    phase = Phase::recovery;
  }
}

void SystemAudioCaptureHealthState::beginGeneration(std::uint64_t newGeneration, HealthInstant t) {
  assert(newGeneration > generation && "a new generation is always larger");
  advance(t);
  // Taken before `generation` moves on, and set even when no recovery was requested. The older
  // number is what marks the rebuild as awaiting its first signal.
  recoveryRequestedForGeneration = generation;
  generation = newGeneration;
  lastCallbackAt = t;
  exactZeroBuffersSince.reset();
  pendingStructuralEventAt.reset();
  clearSuspicion();
  isDirtyWhilePaused = false;
  hasNonzeroSignalInGeneration = false;
  didReportUnconfirmedSignal = false;
  phase = Phase::unconfirmedSignal;
  // Paused, the grace period has no start yet; `resumeLiveness` sets it.
  unconfirmedSince = isLivenessEnabled ? std::optional(t) : std::nullopt;
}

bool SystemAudioCaptureHealthState::recordBuffer(std::uint64_t bufferGeneration, bool isExactZero, HealthInstant t) {
  advance(t);
  if (!isLivenessEnabled || bufferGeneration != generation || phase == Phase::recovery) return false;
  // Zero buffers count as callbacks too, so a stream of zeros is not a stall.
  lastCallbackAt = t;
  if (isExactZero) {
    // Zeros before any signal (start-up silence) never open a run.
    if (hasNonzeroSignalInGeneration && !exactZeroBuffersSince) exactZeroBuffersSince = t;
    return false;
  }
  const Phase before = phase;
  hasNonzeroSignalInGeneration = true;
  exactZeroBuffersSince.reset();
  clearSuspicion();
  phase = Phase::normalSignal;
  // The first signal after a rebuild ends the recovery and lets `evaluate` request again.
  if (recoveryRequestedForGeneration && *recoveryRequestedForGeneration < bufferGeneration) {
    recoveryRequestedForGeneration.reset();
    unconfirmedSince.reset();
    didReportUnconfirmedSignal = false;
  }
  return before == Phase::unconfirmedSignal;
}

void SystemAudioCaptureHealthState::recordStructuralEvent(std::uint64_t eventGeneration, HealthInstant t) {
  advance(t);
  // From a request until the rebuilt capture's first signal, structural events are dropped.
  if (eventGeneration != generation || recoveryRequestedForGeneration) return;
  if (isLivenessEnabled) {
    // A burst keeps moving the debounce window.
    pendingStructuralEventAt = t;
  } else {
    isDirtyWhilePaused = true;
  }
}

std::optional<SystemAudioCaptureRecoveryRequest> SystemAudioCaptureHealthState::takeDirtyPauseRecoveryRequest(
    HealthInstant t) {
  advance(t);
  if (isLivenessEnabled || !isDirtyWhilePaused || recoveryRequestedForGeneration) return std::nullopt;
  // Setting the generation here makes a second call return nothing.
  recoveryRequestedForGeneration = generation;
  pendingStructuralEventAt.reset();
  isDirtyWhilePaused = false;
  clearSuspicion();
  phase = Phase::recovery;
  return SystemAudioCaptureRecoveryRequest{RecoveryReason::structuralEvent, generation};
}

bool SystemAudioCaptureHealthState::needsOutputActivityProbe(HealthInstant t) const {
  if (t < latestTick || !isLivenessEnabled) return false;
  // Must precede the check below, which returns false while `recoveryRequestedForGeneration` is
  // set, as it is in this phase.
  if (phase == Phase::unconfirmedSignal && !didReportUnconfirmedSignal && unconfirmedSince &&
      t - *unconfirmedSince >= configuration.recoverySignalGraceDuration) {
    return true;
  }
  if (recoveryRequestedForGeneration || !hasNonzeroSignalInGeneration) return false;
  if (exactZeroBuffersSince) return true;
  return t - lastCallbackAt >= configuration.callbackTimeout;
}

std::optional<SystemAudioCaptureHealthEvent> SystemAudioCaptureHealthState::evaluate(
    HealthInstant t, std::optional<bool> otherOutputInactive) {
  advance(t);
  if (!isLivenessEnabled) return std::nullopt;
  if (recoveryRequestedForGeneration) {
    // An absent answer does not equal false, so a failed probe reports nothing.
    if (phase == Phase::unconfirmedSignal && otherOutputInactive == false && !didReportUnconfirmedSignal &&
        unconfirmedSince && t - *unconfirmedSince >= configuration.recoverySignalGraceDuration) {
      didReportUnconfirmedSignal = true;
      return SystemAudioCaptureHealthEvent::signalUnconfirmed(generation);
    }
    return std::nullopt;
  }
  // Needs neither a signal nor the probe. With events at 0 s and 0.2 s and the standard 0.25 s,
  // the window ends at 0.45 s.
  if (pendingStructuralEventAt && t - *pendingStructuralEventAt >= configuration.structuralEventDebounce) {
    return requestRecovery(RecoveryReason::structuralEvent);
  }
  if (!hasNonzeroSignalInGeneration) {
    clearSuspicion();
    if (phase == Phase::suspect) phase = Phase::startupSilence;
    return std::nullopt;
  }
  RecoveryReason candidate;
  // A stall outranks an open zero run: once buffers stop coming, the zeros
  // they brought no longer describe the capture.
  if (t - lastCallbackAt >= configuration.callbackTimeout) {
    candidate = RecoveryReason::callbackTimeout;
  } else if (exactZeroBuffersSince) {
    candidate = RecoveryReason::exactZeroBuffers;
  } else {
    clearSuspicion();
    if (phase == Phase::suspect) phase = Phase::normalSignal;
    return std::nullopt;
  }
  // Silence while nothing else plays, or while nobody knows, is no fault.
  if (otherOutputInactive != false) {
    // One such tick throws away the time already gathered; the next suspicion starts its
    // confirmation anew.
    clearSuspicion();
    if (phase == Phase::suspect) phase = Phase::normalSignal;
    return std::nullopt;
  }
  // A new reason restarts the confirmation: suspect for zeros at 1 s, then for a stall at 7 s,
  // confirms at 17 s.
  if (phase != Phase::suspect || suspectReason != candidate) {
    phase = Phase::suspect;
    suspectReason = candidate;
    suspectSince = t;
    return std::nullopt;
  }
  if (t - *suspectSince >= configuration.suspectConfirmationDuration) return requestRecovery(candidate);
  return std::nullopt;
}

namespace {

template <class Sample>
bool planeIsZero(const void* data, std::uint32_t byteSize) {
  const std::size_t count = byteSize / sizeof(Sample);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    Sample sample;
    // Copying each sample avoids a misaligned or wrongly typed read of the raw bytes.
    std::memcpy(&sample, bytes + i * sizeof(Sample), sizeof(Sample));
    if (!(sample == Sample(0))) return false;  // a NaN is not zero
  }
  return true;
}

}  // namespace

bool isExactZeroBuffer(const AudioPCMBuffer& buffer) {
  for (const auto& plane : buffer.audioBufferList()) {
    if (!plane.data) return false;
    if (plane.dataByteSize == 0) continue;
    // Stays false for a format outside the four cases, so a plane with data in it then counts as
    // not zero.
    bool zero = false;
    switch (buffer.format().commonFormat) {
      case AudioCommonFormat::float32: zero = planeIsZero<float>(plane.data, plane.dataByteSize); break;
      case AudioCommonFormat::float64: zero = planeIsZero<double>(plane.data, plane.dataByteSize); break;
      case AudioCommonFormat::int16: zero = planeIsZero<std::int16_t>(plane.data, plane.dataByteSize); break;
      case AudioCommonFormat::int32: zero = planeIsZero<std::int32_t>(plane.data, plane.dataByteSize); break;
    }
    if (!zero) return false;
  }
  return true;
}

}  // namespace korvello
