// `WindowRecordingImport`: what the main window's state asks of the recording
// import workflow that ui/ attaches to it (`RecordingImportWorkflow`, which
// shows the file chooser and the import sheet), and `RecordingImportHost`:
// what that workflow reads and changes of the window.
//
// Main actor only. Ownership rule: the state holds the workflow and calls
// `detach()` before it goes; the host reaches the state until then.
#pragma once

#include <optional>

#include "core/uuid.h"
#include "domain/languages/record_language.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/recording_session_issue.h"

namespace korvello {

class RecordingImportHost {
public:
  virtual ~RecordingImportHost() = default;
  virtual bool isNewRecordingDisabled() const = 0;
  virtual bool allowsNewWork() const = 0;
  virtual RecordLanguage importLanguage() const = 0;
  virtual AppStrings strings() const = 0;
  virtual void setError(std::optional<RecordingImportFailure> error) = 0;
  virtual void setSheetPresented(bool presented) = 0;
  // The imported record: the lists reload and the record is selected.
  virtual void selectImportedRecord(const Uuid& recordID) = 0;
  // The note that the import left out seconds it could not read; none
  // once the user has seen it.
  virtual void setUnreadableNote(std::optional<double> unreadableSeconds) = 0;
  // Something the window shows changed (phase, inspection, selection).
  virtual void changed() = 0;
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
