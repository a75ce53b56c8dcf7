// `RecordingStartOutcome`: how a start of a recording that did not fail ended.
#pragma once

namespace korvello {

enum class RecordingStartOutcome {
  started,               // capture runs and the session is the active one
  stoppedBeforeCapture,  // a stop came first; the record is marked not captured
  notAllowed,            // the caller no longer allows it and no stop came: nothing was built
};

}  // namespace korvello
