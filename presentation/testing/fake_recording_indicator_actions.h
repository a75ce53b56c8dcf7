// A fake of one window's indicator actions: it writes "open", "pause",
// "resume" or "stop" to `calls`, keeps each open's validity check, answers
// `holdsRecord` for every record and counts the reminder's starts, offered
// while `canStart`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "presentation/recording_indicator/recording_indicator_identity.h"

namespace korvello::testing {

class FakeRecordingIndicatorActions final : public RecordingIndicatorActions {
public:
  bool containsRecord(const Uuid&) const override { return holdsRecord; }
  void open(const RecordingIndicatorIdentity&, std::function<bool()> isStillValid) override {
    calls.push_back("open");
    openValidity.push_back(std::move(isStillValid));
  }
  void pauseResume(const RecordingIndicatorIdentity&, RecordingIndicatorPauseResumeAction action) override {
    calls.push_back(action == RecordingIndicatorPauseResumeAction::pause ? "pause" : "resume");
  }
  void stop(const RecordingIndicatorIdentity&) override { calls.push_back("stop"); }
  bool canStartZoomRecording() const override { return canStart; }
  void startZoomRecording() override { ++starts; }

  bool holdsRecord = true;
  bool canStart = false;
  std::vector<std::string> calls;
  std::vector<std::function<bool()>> openValidity;
  int starts = 0;
};

}  // namespace korvello::testing
