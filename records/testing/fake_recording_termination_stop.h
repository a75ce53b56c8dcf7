// A fake of the recording's stop at termination: it runs the test's body, or
// answers a fixed duration.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "records/recording_termination_stop.h"

namespace korvello::testing {

class ScriptedRecordingTerminationStop final : public RecordingTerminationStop {
public:
  using Body = std::function<Task<std::optional<double>>(Uuid recordID)>;

  explicit ScriptedRecordingTerminationStop(Body body) : body_(std::move(body)) {}
  static std::shared_ptr<ScriptedRecordingTerminationStop> answering(std::optional<double> duration) {
    return std::make_shared<ScriptedRecordingTerminationStop>(
        [duration](Uuid) -> Task<std::optional<double>> { co_return duration; });
  }

  Task<std::optional<double>> stopForDuration(Uuid recordID) override { return body_(recordID); }

private:
  Body body_;
};

}  // namespace korvello::testing
