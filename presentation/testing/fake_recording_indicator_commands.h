// A fake of the indicator's commands: it writes "open", "pause", "resume" or
// "stop" to `calls` for each, and keeps the presentation each came from.
#pragma once

#include <string>
#include <vector>

#include "core/uuid.h"
#include "presentation/recording_indicator/recording_indicator_identity.h"

namespace korvello::testing {

class LoggingRecordingIndicatorCommands final : public RecordingIndicatorCommands {
public:
  void open(const Uuid& presentationID, const RecordingIndicatorIdentity&) override {
    log("open", presentationID);
  }
  void pauseResume(RecordingIndicatorPauseResumeAction action, const Uuid& presentationID,
                   const RecordingIndicatorIdentity&) override {
    log(action == RecordingIndicatorPauseResumeAction::pause ? "pause" : "resume", presentationID);
  }
  void stop(const Uuid& presentationID, const RecordingIndicatorIdentity&) override { log("stop", presentationID); }

  std::vector<std::string> calls;
  std::vector<Uuid> presentationIDs;

private:
  void log(std::string call, const Uuid& presentationID) {
    calls.push_back(std::move(call));
    presentationIDs.push_back(presentationID);
  }
};

}  // namespace korvello::testing
