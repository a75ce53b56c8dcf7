// What the record detail shows about a recording and its post-recording
// job, as plain values computed from the session's and the job queue's
// facts: the recording controls (symbols, names, enabling, actions), the
// status controls, the notices above the materials (paused text, the
// system-audio notice, the recording-issue card, the post-recording error
// row and warnings) and the content of a recording-issue notice.
//
// Linux has no address of a privacy settings pane, so a notice about a
// missing permission carries its title, message and advice and no link.
//
// Plain values, pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/settings/app_strings.h"
#include "domain/transcription/recognition_audio_range.h"
#include "records/audio_preparation_status.h"
#include "records/post_recording_status.h"
#include "recording/values/recording_session_values.h"
#include "presentation/active_recording_state.h"

namespace korvello {

// ---- Recording issue notice --------------------------------------------------------

enum class RecordingIssueHintMode { never, always, byKind };

struct RecordingIssueNoticeContent {
  std::string title;
  std::optional<std::string> hint;  // "feedbackUnexpectedErrorHint"
  std::string message;
  std::optional<std::string> advice;  // of `recordingIssueAdviceKey`
  friend bool operator==(const RecordingIssueNoticeContent&, const RecordingIssueNoticeContent&) = default;
};

enum class SystemAudioUnavailableMessage { recordingWithMicrophone, automaticPause, general };

SystemAudioUnavailableMessage systemAudioUnavailableMessage(const std::optional<RecordingInputControlState>& state);
StringKey systemAudioUnavailableMessageKey(SystemAudioUnavailableMessage message);
StringKey recordingIssueTitleKey(const RecordingSessionIssue& issue);
// `recordingEngine`: the record's stored engine raw value.
std::string recordingIssueMessage(const RecordingSessionIssue& issue, const std::optional<std::string>& recordingEngine,
                                  const std::optional<RecordingInputControlState>& state, const AppStrings& strings);
// What the user can do about the issue: install missing speech models
// ("openSettingsAdvice"), check or change the microphone; none where the
// message says it or the settings cannot help.
std::optional<StringKey> recordingIssueAdviceKey(const RecordingSessionIssue& issue);
RecordingIssueNoticeContent recordingIssueNotice(const RecordingSessionIssue& issue, RecordingIssueHintMode hintMode,
                                                 const std::optional<std::string>& recordingEngine,
                                                 const std::optional<RecordingInputControlState>& state,
                                                 const AppStrings& strings);

// ---- Recording controls ------------------------------------------------------------

struct RecordingControlsFacts {
  std::optional<ActiveRecordingState> recordingState;
  std::optional<RecordingInputControlState> inputState;
  bool areRecordingInputControlsDisabled = false;
  bool isStopRecordingDisabled = false;
  bool hasStoppingSession = false;
  bool hasMicrophoneDevices = false;
};

struct RecordingControlPresentation {
  std::string symbol;
  bool usesBrightRed = false;
  bool isEnabled = true;
  bool preservesAppearanceWhenDisabled = false;
  StringKey label = StringKey::pauseRecording;
  std::optional<StringKey> value;
  std::string hint;  // empty: none
  std::string help;
  friend bool operator==(const RecordingControlPresentation&, const RecordingControlPresentation&) = default;
};

struct RecordingControlsPresentation {
  RecordingControlPresentation microphone;
  RecordingControlPresentation systemAudio;
  RecordingControlPresentation pauseResume;
  RecordingControlPresentation stop;
  bool isMicrophoneMenuEnabled = false;
  double microphoneMenuOpacity = 1;
  bool showsMicrophoneProgress = false;  // a switch is under way
  std::string microphoneMenuHelp;
  // What a click does: the mute value to set, or resume instead of pause.
  bool microphoneMutedOnClick = false;
  bool systemAudioMutedOnClick = false;
  bool resumesOnClick = false;
};

RecordingControlsPresentation recordingControlsPresentation(const RecordingControlsFacts& facts,
                                                            const AppStrings& strings);
bool isActiveMicrophone(const std::optional<RecordingInputControlState>& state, const std::string& uid);

// ---- Status controls and notices ---------------------------------------------------

struct RecordingStatusFacts {
  std::optional<ActiveRecordingState> recordingState;
  std::optional<RecordingInputControlState> inputState;
  bool areRecordingInputControlsDisabled = false;
  bool hasStoppingSession = false;
  std::optional<std::string> audioRecordingEngine;
  std::optional<RecordingSystemAudioRecoveryStatus> recoveryStatus;
  std::optional<RecordingSessionIssue> sessionIssue;
  bool isFinalizationActive = false;  // a finalization of the recorded file runs
  bool hasActivity = false;           // queued, waiting for models or processing
  bool isWaitingForModels = false;    // the activity waits for models
  bool isFinalizing = false;          // the job may be cancelled
  PostRecordingStatus postRecordingStatus = PostRecordingStatus::notRequired;
  AudioPreparationStatus audioPreparationStatus = AudioPreparationStatus::failed;
  bool allowsNewWork = true;
  // The record names an audio file that is not in its folder.
  bool isAudioFileMissing = false;
};

struct SystemAudioNotice {
  enum class Kind { hidden, recovering, signalUnconfirmed, unavailable };
  Kind kind = Kind::hidden;
  bool canRetry = false;
  SystemAudioUnavailableMessage message = SystemAudioUnavailableMessage::general;
  friend bool operator==(const SystemAudioNotice&, const SystemAudioNotice&) = default;
};

// Only the streaming engine of our own capture reports recoveries.
inline constexpr std::string_view kStreamingRecordingEngine = "coreAudioStreamingAAC";

SystemAudioNotice systemAudioNotice(const RecordingStatusFacts& facts);
bool showsProcessingIndicator(const RecordingStatusFacts& facts);
// What the indicator says: "recordProcessingInProgress", or
// "recordWaitingForModel" while the job only waits for its models.
StringKey processingIndicatorKey(const RecordingStatusFacts& facts);
bool canCancelPostRecording(const RecordingStatusFacts& facts);
// The cancel control's text and help. Beside "recordWaitingForModel" it is
// "postRecordingCancelTranscription": a bare "Cancel" beside a model to
// install reads as cancelling the installation.
StringKey postRecordingCancelKey(const RecordingStatusFacts& facts);
StringKey postRecordingCancelHelpKey(const RecordingStatusFacts& facts);
// Also while the audio a retry would read is gone.
bool isPostRecordingRetryBlocked(const RecordingStatusFacts& facts);
// What the detail says of a record without its audio file: a transcribed
// one lost it to the deletion after transcription
// ("recordAudioDeletedNotice"); a failed one cannot be transcribed again
// ("postRecordingMissingAudioPath", which is why no Try Again shows). None
// while the audio is there, while it is being recorded or worked on, and
// after a failed audio preparation, whose notice tells of the audio.
std::optional<StringKey> audioAbsenceNoticeKey(const RecordingStatusFacts& facts);
// "recordingAutomaticallyPaused" or "recordingPaused" while paused.
std::optional<StringKey> pausedTextKey(const std::optional<ActiveRecordingState>& state);
// The recording-issue card shows the session's issue unless the
// system-audio notice already tells of it.
std::optional<RecordingSessionIssue> recordingIssueCardIssue(const RecordingStatusFacts& facts);
// Whether the post-recording error row shows.
bool showsPostRecordingError(const RecordingStatusFacts& facts);

// The error row's text: the action error, the incomplete ranges, the job's
// failure message, else "postRecordingFailed".
std::string postRecordingErrorMessage(const std::optional<std::string>& actionErrorMessage,
                                      const std::optional<std::vector<RecognitionAudioRange>>& incompleteRanges,
                                      const std::optional<std::string>& failureMessage, const AppStrings& strings);

// The parts that could not be transcribed: sorted by start, overlapping and
// touching ranges merged, each as "hh:mm:ss–hh:mm:ss" (start rounded down,
// end up, 16 kHz frames), joined with "; " into
// "postRecordingIncompleteRangesFormat". None without ranges.
std::optional<std::string> incompleteRangesMessage(const std::optional<std::vector<RecognitionAudioRange>>& ranges,
                                                   const AppStrings& strings);

}  // namespace korvello
