/*
 * Runs the in-place rename of a folder as a small state machine and builds the folder's action
 * menu. A rename takes its draft from the current name, accepts edits and ends in a commit or a
 * cancel, and losing focus takes the commit path. A changed name goes to the renaming service,
 * whose answer closes the field or leaves it open with the error set.
 */
#include "presentation/folder_header_model.h"

#include "core/text/text.h"
#include "core/text/text_trimming.h"

namespace korvello {

void FolderHeaderModel::changed() {
  if (onChange) onChange();
}

void FolderHeaderModel::beginRename(const std::string& currentName) {
  draft_ = currentName;
  hasPersistenceError_ = false;
  isEditing_ = true;
  isNameFocused_ = true;
  changed();
}

void FolderHeaderModel::editDraft(std::string text) {
  draft_ = std::move(text);
  changed();
}

void FolderHeaderModel::commitRename(const std::string& currentName) {
  // The second test drops a repeated commit, such as a focus loss right after Return, while the
  // first call is still out.
  if (!isEditing_ || isRenaming_) return;
  // With the current name "Work", a draft of " Work " trims to the same name and closes the field
  // without a call. An empty draft closes it too, even after a failure.
  std::string trimmed(trimmingWhitespaceAndNewlines(draft_));
  // After a failure an unchanged name counts as a change: committing it again retries.
  if (!trimmed.empty() && (!text::canonicallyEquivalent(trimmed, currentName) || hasPersistenceError_)) {
    isRenaming_ = true;
    changed();
    std::weak_ptr<FolderHeaderModel> weak = weak_from_this();
    auto done = [weak](bool succeeded) {
      auto self = weak.lock();
      if (!self) return;
      // One flag settles all three: a failure keeps the field open and focused for another try.
      self->hasPersistenceError_ = !succeeded;
      self->isEditing_ = !succeeded;
      self->isNameFocused_ = !succeeded;
      self->isRenaming_ = false;
      self->changed();
    };
    if (!renaming_.offersRenames()) {
      done(false);
    } else {
      renaming_.renameFolder(folderID_, std::move(trimmed), std::move(done));
    }
    return;
  }
  isEditing_ = false;
  isNameFocused_ = false;
  changed();
}

void FolderHeaderModel::cancelRename() {
  if (!isEditing_) return;
  isEditing_ = false;
  isNameFocused_ = false;
  changed();
}

void FolderHeaderModel::focusChanged(bool focused, const std::string& currentName) {
  bool lost = isNameFocused_ && !focused;
  // Compared with the old value before it is overwritten, so a second unfocused report commits
  // nothing.
  isNameFocused_ = focused;
  if (lost) {
    commitRename(currentName);
    return;
  }
  changed();
}

std::vector<SidebarMenuEntry> folderActions(const std::optional<Uuid>& parentID,
                                            const std::vector<SidebarFolderDestination>& destinations,
                                            const std::set<Uuid>& unavailableParentIDs, const AppStrings& strings,
                                            FolderActionsCallbacks callbacks) {
  std::vector<SidebarMenuEntry> entries;
  entries.push_back(menuAction(strings.text(StringKey::newRecordSubfolder) + "\u2026", "folder.badge.plus",
                               std::move(callbacks.onCreateSubfolder)));
  entries.push_back(folderMoveMenu(parentID, destinations, unavailableParentIDs, strings,
                                   std::move(callbacks.onMoveToParent), std::move(callbacks.onCreateMoveDestination)));
  entries.push_back(menuDivider());
  entries.push_back(menuAction(strings.text(StringKey::renameRecordFolder), "pencil", std::move(callbacks.onBeginRename)));
  SidebarMenuEntry remove = menuAction(strings.text(StringKey::delete_), "trash", std::move(callbacks.onDelete));
  remove.isDestructive = true;
  entries.push_back(std::move(remove));
  return entries;
}

}  // namespace korvello
