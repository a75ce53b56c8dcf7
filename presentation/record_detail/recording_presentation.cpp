/*
 * Turns facts about a recording, its inputs and its processing into what the record detail shows:
 * issue notices, recording controls, status notices and errors after recording. The functions keep
 * no state, so a caller asks again when the facts change. Small selectors pick a text key or
 * answer yes or no, and larger functions combine them: the issue notice joins title, message and
 * advice, and the cancel texts follow the processing indicator. Where two places could tell of the
 * same trouble, as with unavailable system audio, one function asks the other, so that it is told
 * once.
 */
#include "presentation/record_detail/recording_presentation.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "presentation/recording_banner_presentation.h"

namespace korvello {

namespace {
using IssueKind = RecordingSessionIssue::Kind;
}  // namespace

// ---- Recording issue notice --------------------------------------------------------

SystemAudioUnavailableMessage systemAudioUnavailableMessage(const std::optional<RecordingInputControlState>& state) {
  // Needs a recording that is not paused: microphone-only input under a manual pause, for example,
  // gets the general text.
  if (state && state->inputMode == RecordingInputMode::microphoneOnly && !state->pauseReason) {
    return SystemAudioUnavailableMessage::recordingWithMicrophone;
  }
  // Both parts are needed here too: no inputs together with a manual pause is a general case.
  if (state && state->inputMode == RecordingInputMode::none && state->pauseReason == RecordingPauseReason::noActiveInputs) {
    return SystemAudioUnavailableMessage::automaticPause;
  }
  return SystemAudioUnavailableMessage::general;
}

StringKey systemAudioUnavailableMessageKey(SystemAudioUnavailableMessage message) {
  switch (message) {
    case SystemAudioUnavailableMessage::recordingWithMicrophone:
      return StringKey::systemAudioUnavailableRecordingWithMicrophoneMessage;
    case SystemAudioUnavailableMessage::automaticPause: return StringKey::systemAudioUnavailableAutomaticPauseMessage;
    case SystemAudioUnavailableMessage::general: return StringKey::systemAudioUnavailableMessage;
  }
  return StringKey::systemAudioUnavailableMessage;
}

StringKey recordingIssueTitleKey(const RecordingSessionIssue& issue) {
  switch (issue.kind) {
    case IssueKind::invalidAudioRecordingEngine: return StringKey::invalidAudioRecordingEngineTitle;
    case IssueKind::audioRecordingFailed:
    case IssueKind::audioRuntimeFailed: return StringKey::audioFinalizationFailureTitle;
    case IssueKind::sourceResumeFailed: return StringKey::sourceResumeFailureTitle;
    case IssueKind::systemAudioPermissionDenied:
    case IssueKind::systemAudioUnavailable: return StringKey::systemAudioRecordingFailureTitle;
    case IssueKind::diskFull: return StringKey::diskFullTitle;
    case IssueKind::audioFileWriteFailed: return StringKey::audioFileWriteFailedTitle;
    case IssueKind::lowDiskSpace: return StringKey::lowDiskSpaceTitle;
    case IssueKind::soundSystemReturned: return StringKey::soundSystemReturnedTitle;
    // Kinds without a title of their own, such as `microphoneFallback` and `inputDeviceChanged`,
    // share the general one. The default also silences the compiler's warning about a newly added
    // kind, which the message and advice switches, having no default, still allow.
    default: return StringKey::recordingIssueTitle;
  }
}

std::string recordingIssueMessage(const RecordingSessionIssue& issue, const std::optional<std::string>& recordingEngine,
                                  const std::optional<RecordingInputControlState>& state, const AppStrings& strings) {
  // Built before the kind is known, because both the engine's text and the
  // `systemAudioUnavailable` case below use it.
  const std::string unavailable =
      strings.text(systemAudioUnavailableMessageKey(systemAudioUnavailableMessage(state)));
  // A text specific to the recording engine wins over the switch; only when there is none does the
  // kind alone decide.
  if (std::optional<std::string> engineText = strings.audioEngineIssue(issue, recordingEngine, unavailable)) {
    return *engineText;
  }
  switch (issue.kind) {
    case IssueKind::invalidAudioRecordingEngine: return strings.text(StringKey::audioEngineInvalidSelection);
    case IssueKind::audioRecordingFailed:
    case IssueKind::audioRuntimeFailed: return strings.text(StringKey::audioFinalizationFailureMessage);
    case IssueKind::microphoneFallback:
      // An issue without a device puts an empty name into the text.
      return strings.formatted(StringKey::microphoneFallbackMessage, {issue.device.value_or("")});
    case IssueKind::microphoneUnavailable:
      return strings.text(issue.device ? StringKey::microphoneUnavailableWithFallbackMessage
                                       : StringKey::microphoneUnavailableMessage);
    case IssueKind::sourceResumeFailed:
      // Whatever is not system audio gets the microphone text. The advice function is stricter and
      // wants the source to be the microphone.
      return strings.text(issue.source == AudioInputSource::systemAudio ? StringKey::systemAudioResumeSafeMessage
                                                                        : StringKey::microphoneUnavailableWithFallbackMessage);
    case IssueKind::microphonePermissionDenied: return strings.text(StringKey::microphonePermissionDeniedMessage);
    case IssueKind::screenRecordingPermissionDenied:
      return strings.text(StringKey::screenRecordingPermissionDeniedMessage);
    case IssueKind::systemAudioPermissionDenied: return strings.text(StringKey::systemAudioPermissionDeniedMessage);
    case IssueKind::systemAudioUnavailable: return unavailable;
    case IssueKind::invalidTranscriptionConfiguration:
      return strings.text(StringKey::postRecordingInvalidTranscriptionConfiguration);
    case IssueKind::inputDeviceChanged: return strings.text(StringKey::inputDeviceChangedMessage);
    case IssueKind::diskFull: return strings.diskFull(issue.diskFullOutcome);
    case IssueKind::audioFileWriteFailed: return strings.text(StringKey::audioFileWriteFailedMessage);
    case IssueKind::lowDiskSpace: return strings.lowDiskSpace(issue.minutesLeft);
    case IssueKind::soundSystemReturned:
      // Only a recording paused by hand gets the paused text; an automatic pause or an absent
      // state gets the ordinary one.
      return strings.text(state && state->pauseReason == RecordingPauseReason::manual
                              ? StringKey::soundSystemReturnedPausedMessage
                              : StringKey::soundSystemReturnedMessage);
  }
  // Reached only by a kind that the switch does not list.
  return strings.text(StringKey::recordingIssueTitle);
}

std::optional<StringKey> recordingIssueAdviceKey(const RecordingSessionIssue& issue) {
  switch (issue.kind) {
    // Installing is what the settings offer for missing speech models only.
    case IssueKind::invalidTranscriptionConfiguration: return StringKey::openSettingsAdvice;
    case IssueKind::microphoneFallback:
    case IssueKind::microphoneUnavailable:
    case IssueKind::microphonePermissionDenied:
    case IssueKind::inputDeviceChanged: return StringKey::microphoneIssueAdvice;
    case IssueKind::sourceResumeFailed:
      // The microphone advice would mislead when it was system audio that failed to resume, so
      // that case gets none.
      if (issue.source == AudioInputSource::microphone) return StringKey::microphoneIssueAdvice;
      return std::nullopt;
    // The message says what to do, or there is nothing in the settings that helps.
    case IssueKind::invalidAudioRecordingEngine:
    case IssueKind::audioRecordingFailed:
    case IssueKind::audioRuntimeFailed:
    case IssueKind::screenRecordingPermissionDenied:
    case IssueKind::systemAudioPermissionDenied:
    case IssueKind::systemAudioUnavailable:
    case IssueKind::diskFull:
    case IssueKind::audioFileWriteFailed:
    case IssueKind::lowDiskSpace:
    case IssueKind::soundSystemReturned: return std::nullopt;
  }
  return std::nullopt;
}

RecordingIssueNoticeContent recordingIssueNotice(const RecordingSessionIssue& issue, RecordingIssueHintMode hintMode,
                                                 const std::optional<std::string>& recordingEngine,
                                                 const std::optional<RecordingInputControlState>& state,
                                                 const AppStrings& strings) {
  RecordingIssueNoticeContent content;
  content.title = strings.text(recordingIssueTitleKey(issue));
  // A full disk is no unexpected failure: its text says what to do.
  const bool failureKind = issue.kind == IssueKind::audioRecordingFailed || issue.kind == IssueKind::audioRuntimeFailed ||
                           issue.kind == IssueKind::sourceResumeFailed || issue.kind == IssueKind::audioFileWriteFailed;
  // With `byKind` the hint goes to the four kinds above only: `audioFileWriteFailed` gets it,
  // `lowDiskSpace` does not. With `always` the kind does not matter, so even `diskFull` gets it.
  // In other modes the hint keeps its default.
  if (hintMode == RecordingIssueHintMode::always || (hintMode == RecordingIssueHintMode::byKind && failureKind)) {
    content.hint = strings.text(StringKey::feedbackUnexpectedErrorHint);
  }
  content.message = recordingIssueMessage(issue, recordingEngine, state, strings);
  if (std::optional<StringKey> advice = recordingIssueAdviceKey(issue)) content.advice = strings.text(*advice);
  return content;
}

// ---- Recording controls ------------------------------------------------------------

bool isActiveMicrophone(const std::optional<RecordingInputControlState>& state, const std::string& uid) {
  // A microphone that is unavailable is not active, even while its UID is still in the state.
  return state && state->isMicrophoneAvailable && state->activeMicrophoneUID && *state->activeMicrophoneUID == uid;
}

RecordingControlsPresentation recordingControlsPresentation(const RecordingControlsFacts& facts,
                                                            const AppStrings& strings) {
  const auto& state = facts.inputState;
  // The pause is read from the recording state, not from the input state, whose own `pauseReason`
  // chooses the system audio text further down.
  const bool pausedManually = facts.recordingState && facts.recordingState->pausedReason == RecordingPauseReason::manual;
  const bool pausedWithoutInputs =
      facts.recordingState && facts.recordingState->pausedReason == RecordingPauseReason::noActiveInputs;
  // A transition keeps the enabled look while the controls wait; a stop
  // under way shows them disabled.
  const bool transitioning = facts.recordingState && state && state->isTransitioning && !facts.hasStoppingSession;

  RecordingControlsPresentation out;
  {
    RecordingInputSymbolPresentation symbol = microphoneInputSymbol(state);
    // A missing state counts as off: the label then offers to enable the microphone while the
    // button itself is disabled.
    const bool off = !state || state->microphoneMuted;
    out.microphone.symbol = symbol.systemName;
    out.microphone.usesBrightRed = symbol.usesBrightRed;
    // Being muted does not disable the button, since the click is what lifts the mute.
    out.microphone.isEnabled = !facts.areRecordingInputControlsDisabled && state && state->isMicrophoneAvailable;
    // `transitioning` can be true only when there is a state, so it must stay first: it guards the
    // dereference after it.
    out.microphone.preservesAppearanceWhenDisabled = transitioning && state->isMicrophoneAvailable;
    out.microphone.label = off ? StringKey::enableMicrophone : StringKey::disableMicrophone;
    out.microphone.value = off ? StringKey::recordingSourceDisabled : StringKey::recordingSourceEnabled;
    out.microphone.help = strings.text(out.microphone.label);
    // The mute value a click asks for, the opposite of the present one. Without a state it is
    // false, but the button is disabled then.
    out.microphoneMutedOnClick = state ? !state->microphoneMuted : false;
  }
  {
    RecordingInputSymbolPresentation symbol = systemAudioInputSymbol(state);
    const bool available = state && state->isSystemAudioAvailable;
    // Differs from the microphone: system audio that is unavailable counts as off even when it is
    // not muted, while an unavailable microphone that is not muted still shows as on.
    const bool off = !state || !state->isSystemAudioAvailable || state->systemAudioMuted;
    // Chooses between two texts only. A running microphone-only recording gets the general one
    // here, though `systemAudioUnavailableMessage()` has a case of its own for it.
    const std::string unavailableText =
        strings.text(state && state->inputMode == RecordingInputMode::none &&
                             state->pauseReason == RecordingPauseReason::noActiveInputs
                         ? StringKey::systemAudioUnavailableAutomaticPauseMessage
                         : StringKey::systemAudioUnavailableMessage);
    out.systemAudio.symbol = symbol.systemName;
    out.systemAudio.usesBrightRed = symbol.usesBrightRed;
    out.systemAudio.isEnabled = !facts.areRecordingInputControlsDisabled && available;
    out.systemAudio.preservesAppearanceWhenDisabled = transitioning && state->isSystemAudioAvailable;
    out.systemAudio.label = off ? StringKey::enableSystemAudio : StringKey::disableSystemAudio;
    out.systemAudio.value = off ? StringKey::recordingSourceDisabled : StringKey::recordingSourceEnabled;
    out.systemAudio.hint = available ? std::string() : unavailableText;
    // `available` implies a state, so the state is dereferenced in that branch only. Otherwise the
    // help repeats the hint and says why the button does nothing.
    out.systemAudio.help = available ? strings.text(state->systemAudioMuted ? StringKey::enableSystemAudio
                                                                            : StringKey::disableSystemAudio)
                                     : unavailableText;
    out.systemAudioMutedOnClick = available ? !state->systemAudioMuted : false;
  }
  // Only a manual pause turns this into a resume button. A pause for lack of inputs keeps the
  // pause symbol, and `pausedWithoutInputs` disables the button.
  out.pauseResume.symbol = pausedManually ? "play.fill" : "pause.fill";
  out.pauseResume.isEnabled =
      facts.recordingState && !pausedWithoutInputs && !facts.areRecordingInputControlsDisabled;
  // Under an automatic pause the button was disabled before the transition, so there is no enabled
  // look to keep.
  out.pauseResume.preservesAppearanceWhenDisabled = transitioning && !pausedWithoutInputs;
  out.pauseResume.label = pausedManually ? StringKey::resumeRecording : StringKey::pauseRecording;
  out.pauseResume.help = strings.text(out.pauseResume.label);
  out.resumesOnClick = pausedManually;

  out.stop.symbol = "stop.fill";
  // Stopping has a flag of its own, so the recording can still be stopped while the input controls
  // are locked.
  out.stop.isEnabled = !facts.isStopRecordingDisabled;
  out.stop.label = StringKey::stopRecording;
  out.stop.help = strings.text(StringKey::stopRecording);

  out.isMicrophoneMenuEnabled = !facts.areRecordingInputControlsDisabled && facts.hasMicrophoneDevices;
  // Follows the devices alone: a menu locked by the input controls keeps full opacity, and only an
  // empty device list dims it.
  out.microphoneMenuOpacity = facts.hasMicrophoneDevices ? 1.0 : 0.45;
  // A microphone that was chosen but is not active yet shows as pending; the help text below
  // changes along with the progress sign.
  out.showsMicrophoneProgress = state && state->pendingMicrophoneUID.has_value();
  out.microphoneMenuHelp =
      strings.text(out.showsMicrophoneProgress ? StringKey::microphoneConnecting : StringKey::chooseMicrophone);
  return out;
}

// ---- Status controls and notices ---------------------------------------------------

SystemAudioNotice systemAudioNotice(const RecordingStatusFacts& facts) {
  // The notice belongs to the streaming engine; with another engine the recovery status and the
  // session issue are not looked at.
  if (facts.audioRecordingEngine != kStreamingRecordingEngine) return {};
  // Disabled controls forbid a retry only together with a stopping session. Controls disabled and
  // no session stopping gives !(true && false), so a retry is allowed as far as this line goes;
  // the next one also wants an input state that is not in transition.
  const bool retryAllowed = !(facts.areRecordingInputControlsDisabled && facts.hasStoppingSession);
  const bool canRetry = retryAllowed && facts.inputState && !facts.inputState->isTransitioning;
  const SystemAudioNotice unavailable{SystemAudioNotice::Kind::unavailable, canRetry,
                                      systemAudioUnavailableMessage(facts.inputState)};
  // The recovery status outranks the session issue: after `Started` the notice is "recovering"
  // without a retry, even if the issue still says that system audio is unavailable. An event of
  // another type falls through to the issue.
  if (facts.recoveryStatus) {
    const auto& event = facts.recoveryStatus->event.value;
    if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::Started>(event)) {
      return {SystemAudioNotice::Kind::recovering, false, SystemAudioUnavailableMessage::general};
    }
    if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::SignalUnconfirmed>(event)) {
      return {SystemAudioNotice::Kind::signalUnconfirmed, canRetry, SystemAudioUnavailableMessage::general};
    }
    if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::Unavailable>(event)) return unavailable;
  }
  if (facts.sessionIssue && facts.sessionIssue->kind == IssueKind::systemAudioUnavailable) return unavailable;
  return {};
}

bool showsProcessingIndicator(const RecordingStatusFacts& facts) {
  // A running recording hides the indicator even when finalization or another activity is under
  // way.
  return !facts.recordingState && (facts.isFinalizationActive || facts.hasActivity);
}

StringKey processingIndicatorKey(const RecordingStatusFacts& facts) {
  // Finalization outranks the wait: when both flags are set, the text is that of processing in
  // progress.
  return facts.isWaitingForModels && !facts.isFinalizationActive ? StringKey::recordWaitingForModel
                                                                 : StringKey::recordProcessingInProgress;
}

// Asks `isFinalizing`, whereas the indicator asks `isFinalizationActive`, so the indicator can
// show without a cancel button.
bool canCancelPostRecording(const RecordingStatusFacts& facts) { return !facts.recordingState && facts.isFinalizing; }

StringKey postRecordingCancelKey(const RecordingStatusFacts& facts) {
  // Derived from the indicator's own text rather than from the flags, so the button cannot speak
  // of processing while the indicator speaks of waiting. The help text below does the same.
  return processingIndicatorKey(facts) == StringKey::recordWaitingForModel ? StringKey::postRecordingCancelTranscription
                                                                           : StringKey::postRecordingCancel;
}

StringKey postRecordingCancelHelpKey(const RecordingStatusFacts& facts) {
  return processingIndicatorKey(facts) == StringKey::recordWaitingForModel ? StringKey::postRecordingCancelWaitHelp
                                                                           : StringKey::postRecordingCancelHelp;
}

bool isPostRecordingRetryBlocked(const RecordingStatusFacts& facts) {
  // The negation of all that a retry needs, so a single unmet condition blocks it. With ready
  // audio and nothing running, a missing file is still enough, and `audioAbsenceNoticeKey()` can
  // then tell why.
  return !(facts.audioPreparationStatus == AudioPreparationStatus::ready && facts.allowsNewWork &&
           !facts.recordingState && !facts.isFinalizationActive && !facts.hasActivity && !facts.isAudioFileMissing);
}

std::optional<StringKey> audioAbsenceNoticeKey(const RecordingStatusFacts& facts) {
  if (!facts.isAudioFileMissing || facts.recordingState || facts.isFinalizationActive || facts.hasActivity) {
    return std::nullopt;
  }
  // A failed audio preparation tells of the audio itself: what it kept and
  // where, which "missing" would contradict.
  if (facts.audioPreparationStatus == AudioPreparationStatus::failed) return std::nullopt;
  // After completed processing the absence is told as a deletion, after a failed one as a missing
  // path. In other states nothing is said.
  if (facts.postRecordingStatus == PostRecordingStatus::completed) return StringKey::recordAudioDeletedNotice;
  if (facts.postRecordingStatus == PostRecordingStatus::failed) return StringKey::postRecordingMissingAudioPath;
  return std::nullopt;
}

std::optional<StringKey> pausedTextKey(const std::optional<ActiveRecordingState>& state) {
  if (!state || !state->pausedReason) return std::nullopt;
  // Every reason but the lack of inputs, the manual one included, is told as an ordinary pause.
  return *state->pausedReason == RecordingPauseReason::noActiveInputs ? StringKey::recordingAutomaticallyPaused
                                                                      : StringKey::recordingPaused;
}

std::optional<RecordingSessionIssue> recordingIssueCardIssue(const RecordingStatusFacts& facts) {
  if (!facts.sessionIssue) return std::nullopt;
  // The card gives way to the system audio notice, which tells the same thing. With the streaming
  // engine this kind of issue gives a notice in every case; with another engine the card is left
  // to show it.
  if (facts.sessionIssue->kind == IssueKind::systemAudioUnavailable &&
      systemAudioNotice(facts).kind != SystemAudioNotice::Kind::hidden) {
    return std::nullopt;
  }
  return facts.sessionIssue;
}

bool showsPostRecordingError(const RecordingStatusFacts& facts) {
  if (facts.hasActivity || facts.isFinalizationActive) return false;
  if (facts.postRecordingStatus != PostRecordingStatus::failed) return false;
  // Without a recording the audio must be ready, so a failed preparation is not covered by this
  // error. During a recording the earlier failure shows whatever the preparation status is.
  return facts.recordingState || facts.audioPreparationStatus == AudioPreparationStatus::ready;
}

std::string postRecordingErrorMessage(const std::optional<std::string>& actionErrorMessage,
                                      const std::optional<std::vector<RecognitionAudioRange>>& incompleteRanges,
                                      const std::optional<std::string>& failureMessage, const AppStrings& strings) {
  // The order is the precedence: the error of the user's last action, the ranges left out, the
  // stored failure, then the general text. Only presence is tested, so an empty action message
  // would still win.
  if (actionErrorMessage) return *actionErrorMessage;
  if (std::optional<std::string> ranges = incompleteRangesMessage(incompleteRanges, strings)) return *ranges;
  if (failureMessage) return *failureMessage;
  return strings.text(StringKey::postRecordingFailed);
}

namespace {

// Hours do not wrap at a day and may grow past two digits: 3725 gives 01:02:05 and 360000 gives
// 100:00:00.
std::string incompleteRangeTime(std::int64_t seconds) {
  return fmt::format("{:02d}:{:02d}:{:02d}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

}  // namespace

std::optional<std::string> incompleteRangesMessage(const std::optional<std::vector<RecognitionAudioRange>>& ranges,
                                                   const AppStrings& strings) {
  if (!ranges) return std::nullopt;
  std::vector<RecognitionAudioRange> sorted = *ranges;
  // The merge below compares a range only with the last interval, which is enough only when the
  // starts ascend.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RecognitionAudioRange& a, const RecognitionAudioRange& b) { return a.startFrame < b.startFrame; });
  std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
  for (const RecognitionAudioRange& range : sorted) {
    // Touching ranges join as well as overlapping ones: 0-16000, 16000-40000 and 80000-96000
    // become 0-40000 and 80000-96000.
    if (!intervals.empty() && intervals.back().second >= range.startFrame) {
      // The larger end is kept because a range may lie inside the interval: 16000-32000 after
      // 0-48000 must not shorten it.
      intervals.back().second = std::max(intervals.back().second, range.endFrame);
    } else {
      intervals.emplace_back(range.startFrame, range.endFrame);
    }
  }
  constexpr std::int64_t kFramesPerSecond = 16000;
  std::string joined;
  for (const auto& [start, end] : intervals) {
    if (!joined.empty()) joined += "; ";
    // The start is rounded down and the end up, so the times shown cover the whole interval:
    // frames 8000 to 40000 last from 0.5 s to 2.5 s and show as 00:00:00 to 00:00:03. Two separate
    // intervals within one second can therefore show the same times.
    const std::int64_t endSeconds = end / kFramesPerSecond + (end % kFramesPerSecond != 0 ? 1 : 0);
    joined += incompleteRangeTime(start / kFramesPerSecond) + "\u2013" + incompleteRangeTime(endSeconds);
  }
  return strings.formatted(StringKey::postRecordingIncompleteRangesFormat, {joined});
}

}  // namespace korvello
