// `RecordingSessionActivity`: whether the recording session is busy (a
// session starts, records or stops) and whether a stop runs, as the rules
// that must not interrupt a recording read them (the meeting reminder, the
// update installation). The recording session controller implements it.
//
// Main actor only.
#pragma once

namespace korvello {

class RecordingSessionActivity {
public:
  virtual ~RecordingSessionActivity() = default;
  virtual bool isBusy() const = 0;
  virtual bool hasStoppingSession() const = 0;

protected:
  RecordingSessionActivity() = default;
  RecordingSessionActivity(const RecordingSessionActivity&) = default;
  RecordingSessionActivity& operator=(const RecordingSessionActivity&) = default;
};

}  // namespace korvello
