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

class ContentViewImport final : public RecordingImportHost {
public:
  explicit ContentViewImport(ContentViewState& window) : window_(window) {}
  ContentViewImport(const ContentViewImport&) = delete;
  ContentViewImport& operator=(const ContentViewImport&) = delete;

  // The window's import, when the environment has a controller and the ui
  // side attached its workflow (right after making the state).
  WindowRecordingImport* recordingImport() const { return recordingImport_.get(); }
  // What the import workflow reads and changes of this window; reached
  // until the workflow's `detach()`.
  RecordingImportHost& recordingImportHost() { return *this; }
  void attachRecordingImport(std::shared_ptr<WindowRecordingImport> import);

  const std::optional<RecordingImportFailure>& recordingImportError() const { return recordingImportError_; }
  void setRecordingImportError(std::optional<RecordingImportFailure> error);
  // Seconds the last import left out, until the user has seen the note.
  const std::optional<double>& recordingImportUnreadableNote() const { return recordingImportUnreadableNote_; }
  void setRecordingImportUnreadableNote(std::optional<double> unreadableSeconds);
  bool isRecordingImportSheetPresented() const { return isRecordingImportSheetPresented_; }
  void setRecordingImportSheetPresented(bool presented);

private:
  friend class ContentViewState;

  bool isNewRecordingDisabled() const override;
  bool allowsNewWork() const override;
  RecordLanguage importLanguage() const override;
  AppStrings strings() const override;
  void setError(std::optional<RecordingImportFailure> error) override { setRecordingImportError(error); }
  void setSheetPresented(bool presented) override { setRecordingImportSheetPresented(presented); }
  void selectImportedRecord(const Uuid& recordID) override;
  void setUnreadableNote(std::optional<double> unreadableSeconds) override {
    setRecordingImportUnreadableNote(unreadableSeconds);
  }
  void changed() override;

  ContentViewState& window_;
  std::shared_ptr<WindowRecordingImport> recordingImport_;
  std::optional<RecordingImportFailure> recordingImportError_;
  std::optional<double> recordingImportUnreadableNote_;
  bool isRecordingImportSheetPresented_ = false;
};

}  // namespace korvello
