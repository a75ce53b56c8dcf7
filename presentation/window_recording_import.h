// `WindowRecordingImport`: what the main window's state asks of the recording
// import workflow that ui/ attaches to it (`RecordingImportWorkflow`, which
// shows the file chooser and the import sheet), and `RecordingImportHost`:
// what that workflow reads and changes of the window.
//
// Main actor only. Ownership rule: the state holds the workflow and calls
// `detach()` before it goes; the host's functions reach the state until then.
#pragma once

#include <functional>
#include <optional>

#include "core/uuid.h"
#include "domain/languages/record_language.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"

namespace korvello {

struct RecordingImportHost {
  std::function<bool()> isNewRecordingDisabled;
  std::function<bool()> allowsNewWork;
  std::function<RecordLanguage()> importLanguage;
  std::function<AppStrings()> strings;
  std::function<void(std::optional<RecordingImportFailureReason> error)> setError;
  std::function<void(bool presented)> setSheetPresented;
  // The imported record: the lists reload and the record is selected.
  std::function<void(const Uuid& recordID)> selectImportedRecord;
  // Something the window shows changed (phase, inspection, selection).
  std::function<void()> changed;
};

class WindowRecordingImport {
public:
  virtual ~WindowRecordingImport() = default;
  // The window goes: nothing reaches it any more.
  virtual void detach() = 0;
  // The sheet's cancel and the window's disappearance.
  virtual void cancelOwnedRecordingImport() = 0;
};

}  // namespace korvello
