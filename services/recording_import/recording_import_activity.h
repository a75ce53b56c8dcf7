// `RecordingImportActivity`: whether a recording import is under way, as the
// window asks before it starts a recording. The import controller implements
// it; `none()` stands in for a build without import (always idle).
//
// Main actor only. Ownership rule: shared by its callers.
#pragma once

#include <memory>

namespace korvello {

class RecordingImportActivity {
public:
  virtual ~RecordingImportActivity() = default;
  // Always idle.
  static std::shared_ptr<RecordingImportActivity> none();
  virtual bool isImportIdle() const = 0;

protected:
  RecordingImportActivity() = default;
  RecordingImportActivity(const RecordingImportActivity&) = default;
  RecordingImportActivity& operator=(const RecordingImportActivity&) = default;
};

}  // namespace korvello
