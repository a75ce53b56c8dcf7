/*
 * Maps the state of a running recording to the symbols, message and labels of the small views
 * around it. Each function works from its arguments alone, and a missing optional leads to an
 * unmuted symbol, a hidden notice or the label for a running recording.
 */
#include "presentation/recording_banner_presentation.h"

namespace korvello {

RecordingInputSymbolPresentation microphoneInputSymbol(const std::optional<RecordingInputControlState>& state) {
  // Testing `state` first gives false when there is none and keeps the empty optional from being
  // read.
  return {"mic.fill", state && state->microphoneMuted};
}

RecordingInputSymbolPresentation systemAudioInputSymbol(const std::optional<RecordingInputControlState>& state) {
  return {"speaker.wave.2.fill", state && state->systemAudioMuted};
}

std::optional<std::string> recordingMicrophoneBannerMessage(const RecordingSessionIssue& issue,
                                                            const AppStrings& strings) {
  if (issue.kind != RecordingSessionIssue::Kind::microphoneFallback) return std::nullopt;
  return strings.formatted(StringKey::microphoneFallbackMessage, {issue.device.value_or("")});
}

bool recordSelectionNeedsUpdate(const std::optional<Uuid>& recordingRecordID,
                                const std::optional<Uuid>& selectedRecordID, bool settingsPresented) {
  if (!recordingRecordID) return false;
  if (settingsPresented) return true;
  // Compares two optionals: with nothing selected the sides differ, so the notice shows.
  return selectedRecordID != recordingRecordID;
}

StringKey recordingTitlebarNoticeMeterLabel(const ActiveRecordingState& state) {
  if (!state.pausedReason) return StringKey::recordingNow;
  return *state.pausedReason == RecordingPauseReason::noActiveInputs ? StringKey::recordingAutomaticallyPaused
                                                                      : StringKey::recordingPaused;
}

}  // namespace korvello
