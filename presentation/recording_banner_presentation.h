// What the small views around a running recording show, as plain values:
// the symbol of each recording input, the microphone banner's message, and
// when and with which label the title-bar notice shows. The views in
// `ui/recording_banners.h` render these.
//
// Plain functions of their arguments; callable from any thread.
#pragma once

#include <optional>
#include <string>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"
#include "presentation/active_recording_state.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

struct RecordingInputSymbolPresentation {
  std::string systemName;
  bool usesBrightRed = false;
  friend bool operator==(const RecordingInputSymbolPresentation&, const RecordingInputSymbolPresentation&) = default;
};

// The record detail's two inputs: "mic.fill" and "speaker.wave.2.fill",
// crossed while the record's input-control state says the input is muted
// (never without one).
RecordingInputSymbolPresentation microphoneInputSymbol(const std::optional<RecordingInputControlState>& state);
RecordingInputSymbolPresentation systemAudioInputSymbol(const std::optional<RecordingInputControlState>& state);

// The banner's message: for a microphone fallback, "microphoneFallbackMessage"
// with the microphone in use; none for every other problem.
std::optional<std::string> recordingMicrophoneBannerMessage(const RecordingSessionIssue& issue,
                                                            const AppStrings& strings);

// Whether the main window shows the title-bar notice: `recordingRecordID`
// is the active recording's record while the library holds it, else none.
// A settings section shows it always; otherwise it shows unless that very
// record is selected.
bool recordSelectionNeedsUpdate(const std::optional<Uuid>& recordingRecordID,
                                const std::optional<Uuid>& selectedRecordID, bool settingsPresented);

// "recordingNow", "recordingPaused" (by the user) or
// "recordingAutomaticallyPaused" (no input left).
StringKey recordingTitlebarNoticeMeterLabel(const ActiveRecordingState& state);

}  // namespace korvello
