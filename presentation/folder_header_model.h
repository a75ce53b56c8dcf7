// The state of one folder header row of the sidebar, without widgets: the
// in-place rename of the folder (begin, commit on Return or focus loss,
// cancel on Escape, one rename call at a time, an error line after a failed
// call until the next begin or a success) and the folder actions menu.
//
// Main actor only. Ownership rule: held by `std::shared_ptr`; a rename in
// flight holds the header weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "presentation/library_renaming.h"
#include "presentation/sidebar_menu.h"

namespace korvello {

class FolderHeaderModel : public std::enable_shared_from_this<FolderHeaderModel> {
public:
  // `renaming` renames the folder (not offered: every commit fails); it
  // outlives the header.
  FolderHeaderModel(Uuid folderID, LibraryRenaming& renaming) : folderID_(folderID), renaming_(renaming) {}

  bool isEditing() const { return isEditing_; }
  const std::string& draft() const { return draft_; }
  bool hasPersistenceError() const { return hasPersistenceError_; }
  bool isRenaming() const { return isRenaming_; }
  bool isNameFocused() const { return isNameFocused_; }

  std::function<void()> onChange;

  void beginRename(const std::string& currentName);
  void editDraft(std::string text);
  // Return, or the field losing focus.
  void commitRename(const std::string& currentName);
  void cancelRename();
  void focusChanged(bool focused, const std::string& currentName);

private:
  void changed();

  Uuid folderID_;
  LibraryRenaming& renaming_;
  bool isEditing_ = false;
  std::string draft_;
  bool hasPersistenceError_ = false;
  bool isRenaming_ = false;
  bool isNameFocused_ = false;
};

struct FolderActionsCallbacks {
  std::function<void()> onCreateSubfolder;
  std::function<void()> onCreateMoveDestination;
  std::function<void(std::optional<Uuid>)> onMoveToParent;
  std::function<void()> onBeginRename;
  std::function<void()> onDelete;
};

// "newRecordSubfolder…", the Move submenu, a divider, "renameRecordFolder",
// "delete": the same list behind the ellipsis button and as the context menu.
std::vector<SidebarMenuEntry> folderActions(const std::optional<Uuid>& parentID,
                                            const std::vector<SidebarFolderDestination>& destinations,
                                            const std::set<Uuid>& unavailableParentIDs, const AppStrings& strings,
                                            FolderActionsCallbacks callbacks);

}  // namespace korvello
