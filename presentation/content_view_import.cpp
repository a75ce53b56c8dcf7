#include "presentation/content_view_import.h"

#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"

namespace korvello {

RecordingImportHost ContentViewImport::recordingImportHost() {
  // Every call comes on the main actor, and none after the workflow's
  // `detach()` in the owner's destructor.
  ContentViewState& window = window_;
  RecordingImportHost host;
  host.isNewRecordingDisabled = [&window] { return window.recording().isNewRecordingDisabled(); };
  host.allowsNewWork = [&window] {
    const auto& termination = window.environment().recording.termination;
    return !termination || termination->allowsNewWork();
  };
  host.importLanguage = [&window] { return window.recording().newRecordLanguage(); };
  host.strings = [&window] { return window.settings().strings(); };
  host.setError = [this](std::optional<RecordingImportFailureReason> error) { setRecordingImportError(error); };
  host.setSheetPresented = [this](bool presented) { setRecordingImportSheetPresented(presented); };
  host.selectImportedRecord = [&window](const Uuid& recordID) {
    if (window.environment().library != nullptr) window.environment().library->reload();
    window.selection().setCurrent(SidebarDestination{recordID});
  };
  host.changed = [&window] { window.notify(); };
  return host;
}

void ContentViewImport::attachRecordingImport(std::shared_ptr<WindowRecordingImport> import) {
  if (recordingImport_) recordingImport_->detach();
  recordingImport_ = std::move(import);
}

void ContentViewImport::setRecordingImportError(std::optional<RecordingImportFailureReason> error) {
  recordingImportError_ = error;
  window_.notify();
}

void ContentViewImport::setRecordingImportSheetPresented(bool presented) {
  isRecordingImportSheetPresented_ = presented;
  window_.notify();
}

}  // namespace korvello
