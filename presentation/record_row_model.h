// The state of one sidebar record row, without widgets: in-place renaming
// through the record directory coordinator, the manual title draft that
// holds back automatic meeting titles while the user types, and the
// texts of the row's status line (live duration, level-meter label).
//
// Rename states: Showing (no draft), Editing (a draft), Saving (a rename
// call in flight), Failed (the last call failed; the draft stays). A commit
// calls the coordinator only when the user changed the text (or after a
// failure) and the new title differs from the record's; a blank draft
// becomes the "newRecordTitle" text.
//
// Main actor only. Ownership rule: held by `std::shared_ptr`; a rename in
// flight holds the row weakly, so its result is dropped when the row is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "recording/values/recording_session_values.h"
#include "records/record.h"
#include "presentation/content_view_state.h"

namespace korvello {

// What a row needs beyond the sidebar's callbacks; both outlive the row.
struct RecordRowServices {
  // The coordinator's rename of the record; not offered: the row is not renamed.
  LibraryRenaming& renaming;
  // The meeting-title coordinator's draft registration.
  ManualTitleDrafts& titleDrafts;
};

class RecordRowModel : public std::enable_shared_from_this<RecordRowModel> {
public:
  RecordRowModel(std::shared_ptr<Record> record, RecordRowServices services, AppStrings strings);

  const std::shared_ptr<Record>& record() const { return record_; }
  const Uuid& titleEditorID() const { return titleEditorID_; }
  const std::optional<std::string>& renameDraft() const { return renameDraft_; }
  bool hasManualTitleDraft() const { return hasManualTitleDraft_; }
  bool renameFailed() const { return renameFailed_; }
  bool savingRename() const { return savingRename_; }
  bool isNameFocused() const { return isNameFocused_; }
  void setStrings(AppStrings strings) { strings_ = std::move(strings); }

  // Runs after every change of the state above.
  std::function<void()> onChange;

  void beginRename();
  // Every edit of the field.
  void editDraft(std::string text);
  // Return, Retry and losing focus.
  void commitRename();
  // Escape.
  void cancelRename();
  void focusChanged(bool focused);
  // The record's values may have changed: when its title is not the one
  // seen last (an automatic title, say), an untouched draft follows it.
  void syncTitle();
  // The row leaves the list.
  void disappeared();

private:
  void setManualTitleDraft(bool isEditing);
  void titleChanged(const std::string& oldTitle);
  void changed();

  std::shared_ptr<Record> record_;
  // The title when the row last looked.
  std::string seenTitle_;
  RecordRowServices services_;
  AppStrings strings_;
  Uuid titleEditorID_ = Uuid::random();
  std::optional<std::string> renameDraft_;
  bool hasManualTitleDraft_ = false;
  bool renameFailed_ = false;
  bool savingRename_ = false;
  bool isNameFocused_ = false;
};

// The seconds a row's duration shows: the stored duration, or while the
// record is recorded the session's sample for this record (0 for another
// record's sample or none).
double rowDurationSeconds(const Uuid& recordID, double storedDuration,
                          const std::optional<ActiveRecordingState>& recordingState,
                          const std::optional<RecordingSessionDurationSample>& sample);
// "HH:MM:SS", hours uncapped, rounded half away from zero; a value that is
// not finite, negative or beyond what the row can count shows 00:00:00.
std::string formatRowDuration(double seconds);
// Whether the row shows a duration at all.
bool rowShowsDuration(double storedDuration, const std::optional<ActiveRecordingState>& recordingState);
// The level meter's accessible label for the recording state.
StringKey recordingLevelLabel(const ActiveRecordingState& state);

struct RecordServiceInformationParameter {
  std::string label;
  std::string value;
};
// `title`, then "name, detail", then "label: value" per parameter, one per line.
std::string serviceInformationText(const std::string& title, const std::string& name, const std::string& detail,
                                   const std::vector<RecordServiceInformationParameter>& parameters);

}  // namespace korvello
