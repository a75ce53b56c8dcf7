// The failure text an audio preparation stores on its record, and the error
// of a record whose audio no recording engine captured.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "audio/runtime/recording_session_error.h"
#include "core/error.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class RecordAudioPreparationCoordinatorError : public Error {
public:
  enum class Case { importedAudioNotReady = 0 };
  RecordAudioPreparationCoordinatorError();
  Case errorCase() const { return Case::importedAudioNotReady; }
};

// A full disk shows the text of a full disk, an engine error of the
// segmented capture its own description, an invalid stored engine a fixed
// text, every other error only its domain and code (never a text it
// carries, which may name files).
std::string audioPreparationFailureMessage(const std::exception_ptr& error);

// A segmented record without the segment directory its preparation needs.
RecordingSessionError segmentedCaptureArtifactsUnavailable();

// What a direct-capture record's audio preparation tells the user when the
// recording was interrupted and its audio cannot be made the record's: what
// happened, what is kept, what to do. No text names a file: what is left
// lies in a hidden folder of the application, and the log names it.
namespace recovered_audio_text {
inline constexpr std::string_view nothingRecorded =
    "The recording stopped before any of its audio was saved, so there is no audio to transcribe. "
    "The record and its notes are kept.";
inline constexpr std::string_view unreadablePublished =
    "The record's audio file cannot be read; it may be damaged. It stays in the record's folder: "
    "check it with another player, or report the problem with diagnostics.";
inline constexpr std::string_view unreadableRecovered =
    "The recording was interrupted, and the audio it left cannot be read. The recorded files are kept: "
    "try again, or report the problem with diagnostics.";
inline constexpr std::string_view nameTaken =
    "The interrupted recording's audio is kept, but another file already has the record's audio name in its "
    "folder. Move that file away, then try again.";
inline constexpr std::string_view notSaved =
    "The interrupted recording's audio is kept, but it could not be saved in the record's folder. "
    "Check that the disk has room and can be written to, then try again.";
// After a stop whose finish failed, when the recorded audio is still there.
inline constexpr std::string_view keptAfterStop = "The recorded audio is kept: try again to save it with the record.";
}  // namespace recovered_audio_text

// The answer of an audio preparation that failed with `message`.
RecordingSessionStopResult audioPreparationFailedResult(std::string message);

}  // namespace korvello
