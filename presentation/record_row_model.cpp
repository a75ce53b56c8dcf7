/*
 * Drives the in-place title edit of one record row and computes the texts of its status line. An
 * edit runs from beginRename through editDraft to commitRename or cancelRename; only commitRename
 * reaches the renaming service, and its callback settles the draft, the failure flag and the draft
 * registration. Title changes from elsewhere come in through syncTitle, which moves only an
 * untouched draft. The functions after the class hold no state and work from their arguments
 * alone.
 */
#include "presentation/record_row_model.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/text/text_trimming.h"

namespace korvello {

RecordRowModel::RecordRowModel(std::shared_ptr<Record> record, RecordRowServices services, AppStrings strings)
    : record_(std::move(record)), seenTitle_(record_->title()), services_(std::move(services)),
      strings_(std::move(strings)) {}

void RecordRowModel::changed() {
  if (onChange) onChange();
}

void RecordRowModel::setManualTitleDraft(bool isEditing) {
  hasManualTitleDraft_ = isEditing;
  // The coordinator treats a repeated registration or removal as no change.
  services_.titleDrafts.updateManualDraft(record_->id(), titleEditorID_, isEditing);
}

void RecordRowModel::beginRename() {
  // Without the coordinator's rename there is nothing to commit to.
  if (savingRename_ || !services_.renaming.offersRenames()) return;
  if (!renameDraft_) renameDraft_ = record_->title();
  isNameFocused_ = true;
  changed();
}

// The comparison is exact, before any trimming: with the title "Retro", typing "Retro " registers
// a draft, though commitRename then trims it back and closes without a rename.
void RecordRowModel::editDraft(std::string text) {
  if (!renameDraft_) return;
  bool differs = text != record_->title();
  renameDraft_ = std::move(text);
  setManualTitleDraft(differs);
  changed();
}

void RecordRowModel::commitRename() {
  if (!renameDraft_ || savingRename_) return;
  std::string title(trimmingWhitespaceAndNewlines(*renameDraft_));
  if (title.empty()) title = strings_.text(StringKey::newRecordTitle);
  // The failure callback clears hasManualTitleDraft_, so renameFailed_ is what lets Retry through
  // with unchanged text. A title equal to the record's after trimming falls past this block and
  // just closes the field.
  if ((hasManualTitleDraft_ || renameFailed_) && title != record_->title()) {
    savingRename_ = true;
    changed();
    std::weak_ptr<RecordRowModel> weak = weak_from_this();
    services_.renaming.renameRecord(record_, std::move(title), [weak](bool succeeded) {
      auto self = weak.lock();
      if (!self) return;
      if (succeeded) {
        self->renameDraft_.reset();
        self->renameFailed_ = false;
        self->isNameFocused_ = false;
      } else {
        // The draft stays in the field for Retry.
        self->renameFailed_ = true;
      }
      self->savingRename_ = false;
      // The registration ends on success and on failure alike; a draft kept after a failure is
      // registered again only by a later editDraft whose text differs from the title.
      self->setManualTitleDraft(false);
      self->changed();
    });
    return;
  }
  setManualTitleDraft(false);
  renameDraft_.reset();
  renameFailed_ = false;
  isNameFocused_ = false;
  changed();
}

void RecordRowModel::cancelRename() {
  if (!renameDraft_ && !renameFailed_) return;
  setManualTitleDraft(false);
  renameDraft_.reset();
  renameFailed_ = false;
  isNameFocused_ = false;
  changed();
}

void RecordRowModel::focusChanged(bool focused) {
  if (focused == isNameFocused_) return;
  // Set before commitRename, which reports the change itself when it closes the field or starts
  // saving.
  isNameFocused_ = focused;
  // After a failure the field stays open until Retry, Return or Escape.
  if (!focused && !renameFailed_) {
    commitRename();
    return;
  }
  changed();
}

void RecordRowModel::syncTitle() {
  if (record_->title() == seenTitle_) return;
  // seenTitle_ moves on first, so a second call without a new title returns early. The old value
  // is what tells an untouched draft from an edited one.
  std::string oldTitle = std::exchange(seenTitle_, record_->title());
  titleChanged(oldTitle);
}

void RecordRowModel::titleChanged(const std::string& oldTitle) {
  // Only a draft the user has not touched follows the new title.
  if (renameDraft_ && *renameDraft_ == oldTitle && !savingRename_) {
    renameDraft_ = record_->title();
    changed();
  }
}

void RecordRowModel::disappeared() {
  // A rename in flight removes the registration itself when it ends.
  if (!savingRename_ && hasManualTitleDraft_) setManualTitleDraft(false);
}

double rowDurationSeconds(const Uuid& recordID, double storedDuration,
                          const std::optional<ActiveRecordingState>& recordingState,
                          const std::optional<RecordingSessionDurationSample>& sample) {
  if (!recordingState) return storedDuration;
  if (sample && sample->recordID == recordID) return sample->duration;
  return 0;
}

std::string formatRowDuration(double seconds) {
  double rounded = std::round(seconds);
  // Beyond this the hours no longer fit a row, and the cast would overflow.
  constexpr double kLargest = 9.0e15;
  // Tests the rounded value, so 0.4 shows 00:00:00 and NaN never reaches the cast.
  if (!std::isfinite(rounded) || rounded <= 0 || rounded > kLargest) return "00:00:00";
  auto total = static_cast<std::int64_t>(rounded);
  // For 3661.5 the total is 3662: hours 1, minutes (3662 - 3600) / 60 = 1, seconds 3662 % 60 = 2,
  // shown as 01:01:02.
  std::int64_t hours = total / 3600;
  std::int64_t minutes = (total - hours * 3600) / 60;
  std::int64_t secs = total % 60;
  return fmt::format("{:02d}:{:02d}:{:02d}", hours, minutes, secs);
}

bool rowShowsDuration(double storedDuration, const std::optional<ActiveRecordingState>& recordingState) {
  return recordingState.has_value() || storedDuration > 0;
}

StringKey recordingLevelLabel(const ActiveRecordingState& state) {
  if (!state.pausedReason) return StringKey::recordingNow;
  return *state.pausedReason == RecordingPauseReason::noActiveInputs ? StringKey::recordingAutomaticallyPaused
                                                                      : StringKey::recordingPaused;
}

std::string serviceInformationText(const std::string& title, const std::string& name, const std::string& detail,
                                   const std::vector<RecordServiceInformationParameter>& parameters) {
  std::string text = title + "\n" + name + ", " + detail;
  // The line break comes before each parameter, so the text never ends in one of its own.
  for (const auto& parameter : parameters) text += "\n" + parameter.label + ": " + parameter.value;
  return text;
}

}  // namespace korvello
