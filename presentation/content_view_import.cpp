/*
 * Connects the import workflow to the window: it answers the workflow's questions from the
 * window's recording, settings and environment, and keeps what the import shows, such as an error
 * or a note. Setting one of these values notifies the window after the value is stored, so views
 * read the new one.
 */
#include "presentation/content_view_import.h"

#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"

namespace korvello {

// Every call comes on the main actor, and none after the workflow's
// `detach()` in the owner's destructor.
bool ContentViewImport::isNewRecordingDisabled() const { return window_.recording().isNewRecordingDisabled(); }

bool ContentViewImport::allowsNewWork() const {
  return window_.environment().recording.commands->readout().allowsNewWork;
}

RecordLanguage ContentViewImport::importLanguage() const { return window_.recording().newRecordLanguage(); }

AppStrings ContentViewImport::strings() const { return window_.settings().strings(); }

// The library is reloaded first, so that the new record can be found when the selection moves to
// it.
void ContentViewImport::selectImportedRecord(const Uuid& recordID) {
  window_.environment().library.reload();
  window_.selection().setCurrent(SidebarDestination{recordID});
}

void ContentViewImport::changed() { window_.notify(); }

void ContentViewImport::attachRecordingImport(std::shared_ptr<WindowRecordingImport> import) {
  // Detached explicitly, since others may still share the old import after this reference goes.
  if (recordingImport_) recordingImport_->detach();
  recordingImport_ = std::move(import);
}

void ContentViewImport::setRecordingImportError(std::optional<RecordingImportFailure> error) {
  recordingImportError_ = error;
  window_.notify();
}

void ContentViewImport::setRecordingImportUnreadableNote(std::optional<double> unreadableSeconds) {
  recordingImportUnreadableNote_ = unreadableSeconds;
  window_.notify();
}

void ContentViewImport::setRecordingImportSheetPresented(bool presented) {
  isRecordingImportSheetPresented_ = presented;
  window_.notify();
}

}  // namespace korvello
