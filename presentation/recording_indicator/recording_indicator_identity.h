// The small values that the recording indicator's controller, its view and
// the window binding pass between them: which recording run the indicator
// stands for (`RecordingIndicatorIdentity`, a value of the recording area),
// how the panel is oriented
// (`RecordingIndicatorOrientation`, with its raw values), which pause or
// resume action a tap asks for (`RecordingIndicatorPauseResumeAction`), the
// three commands the view asks of the controller (`RecordingIndicatorCommands`),
// and what the indicator's commands do in
// one window (`RecordingIndicatorActions`). The controller names them as its
// nested `Identity`, `Orientation`, `PauseResumeAction` and `Commands`; the
// window binding names the last `Actions`.
//
// Plain values; the commands are called on the main actor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/uuid.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

enum class RecordingIndicatorOrientation { horizontal, dockedLeft, dockedRight };

// "horizontal", "dockedLeft", "dockedRight".
std::string_view recordingIndicatorOrientationRawValue(RecordingIndicatorOrientation orientation);
// Any other text gives no orientation.
std::optional<RecordingIndicatorOrientation> recordingIndicatorOrientation(std::string_view rawValue);

inline bool isDocked(RecordingIndicatorOrientation orientation) {
  return orientation != RecordingIndicatorOrientation::horizontal;
}

enum class RecordingIndicatorPauseResumeAction { pause, resume };

// What the indicator's buttons ask of the controller, each for the
// presentation that showed them. Main actor.
class RecordingIndicatorCommands {
public:
  virtual ~RecordingIndicatorCommands() = default;
  virtual void open(const Uuid& presentationID, const RecordingIndicatorIdentity& identity) = 0;
  virtual void pauseResume(RecordingIndicatorPauseResumeAction action, const Uuid& presentationID,
                           const RecordingIndicatorIdentity& identity) = 0;
  virtual void stop(const Uuid& presentationID, const RecordingIndicatorIdentity& identity) = 0;
};

// What the indicator's commands do in one window; main actor.
class RecordingIndicatorActions {
public:
  virtual ~RecordingIndicatorActions() = default;
  // Holds no record and does nothing: a window not configured yet.
  static std::shared_ptr<RecordingIndicatorActions> none();

  // Whether this window's library holds the record.
  virtual bool containsRecord(const Uuid& recordID) const = 0;
  // Shows the record in this window. A window that must wait first (for
  // a draft to be saved) asks `isStillValid` when the wait is over and
  // drops the change on false.
  virtual void open(const RecordingIndicatorIdentity& identity, std::function<bool()> isStillValid) = 0;
  virtual void pauseResume(const RecordingIndicatorIdentity& identity, RecordingIndicatorPauseResumeAction action) = 0;
  virtual void stop(const RecordingIndicatorIdentity& identity) = 0;
  // Whether the window can start a recording for a meeting the meeting-app
  // reminder found; `startZoomRecording` does nothing while it cannot.
  virtual bool canStartZoomRecording() const = 0;
  virtual void startZoomRecording() = 0;
};

}  // namespace korvello
