// `RecordingModelSaving`: the save of the store the recorded records live
// in, as the stop writes a record's duration and status. The composition
// root implements it over the main context.
//
// Main actor only.
#pragma once

namespace korvello {

class RecordingModelSaving {
public:
  virtual ~RecordingModelSaving() = default;
  // Writes every pending change; throws what the store throws.
  virtual void save() = 0;

protected:
  RecordingModelSaving() = default;
  RecordingModelSaving(const RecordingModelSaving&) = default;
  RecordingModelSaving& operator=(const RecordingModelSaving&) = default;
};

}  // namespace korvello
