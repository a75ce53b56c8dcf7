// `ContentViewImport`: the window's recording import, its sheet and its
// failure alert.
//
// Owned by `ContentViewState`; main actor only.
#pragma once

#include <memory>
#include <optional>

#include "presentation/window_recording_import.h"

namespace korvello {

class ContentViewState;

class ContentViewImport {
public:
  explicit ContentViewImport(ContentViewState& window) : window_(window) {}
  ContentViewImport(const ContentViewImport&) = delete;
  ContentViewImport& operator=(const ContentViewImport&) = delete;

  // The window's import, when the environment has a controller and the ui
  // side attached its workflow (right after making the state).
  WindowRecordingImport* recordingImport() const { return recordingImport_.get(); }
  // What the import workflow reads and changes of this window; its
  // functions reach the state until the workflow's `detach()`.
  RecordingImportHost recordingImportHost();
  void attachRecordingImport(std::shared_ptr<WindowRecordingImport> import);

  const std::optional<RecordingImportFailureReason>& recordingImportError() const { return recordingImportError_; }
  void setRecordingImportError(std::optional<RecordingImportFailureReason> error);
  bool isRecordingImportSheetPresented() const { return isRecordingImportSheetPresented_; }
  void setRecordingImportSheetPresented(bool presented);

private:
  friend class ContentViewState;

  ContentViewState& window_;
  std::shared_ptr<WindowRecordingImport> recordingImport_;
  std::optional<RecordingImportFailureReason> recordingImportError_;
  bool isRecordingImportSheetPresented_ = false;
};

}  // namespace korvello
