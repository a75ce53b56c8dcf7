// The menus of the library sidebar as plain values: the record move menu,
// the record actions and the folder actions (each the same list behind the
// ellipsis button and as the context menu); `ui/sidebar_menu_builder.h`
// turns a list into a menu.
//
// A toggle entry reports a choice only when it is switched on from off:
// choosing the entry that is already on does nothing.
//
// Main actor only.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "presentation/sidebar_folder_tree.h"

namespace korvello {

struct SidebarMenuEntry {
  enum class Kind { action, toggle, divider, submenu };
  Kind kind = Kind::action;
  std::string title;
  std::string symbol;
  // Tooltip and accessible name where they differ from the title.
  std::string helpText;
  bool isOn = false;
  bool isEnabled = true;
  bool isDestructive = false;
  // Laid out left to right whatever the language.
  bool isLeftToRight = false;
  std::vector<SidebarMenuEntry> submenu;
  std::function<void()> action;

  // What choosing the entry does: an action runs; a toggle runs only when
  // it is off and enabled.
  void choose() const;
};

SidebarMenuEntry menuAction(std::string title, std::string symbol, std::function<void()> action);
SidebarMenuEntry menuToggle(std::string title, bool isOn, std::function<void()> action);
SidebarMenuEntry menuDivider();
SidebarMenuEntry menuSubmenu(std::string title, std::string symbol);

// "chooseRecordFolder": the unfiled choice, one checkmark entry per
// destination, a divider and "newRecordFolder…".
SidebarMenuEntry recordMoveMenu(const std::optional<Uuid>& currentFolderID,
                                const std::vector<SidebarFolderDestination>& destinations, const AppStrings& strings,
                                std::function<void(std::optional<Uuid>)> onMove, std::function<void()> onCreateFolder);

// One destination as a checkmark entry (its title indented by depth).
SidebarMenuEntry folderDestinationToggle(const SidebarFolderDestination& destination, bool isCurrent,
                                         std::function<void()> onSelect);

// The folder's Move submenu: the top level, every destination (the folder's
// own branch and its current parent disabled), a divider and
// "newRecordFolder…".
SidebarMenuEntry folderMoveMenu(const std::optional<Uuid>& parentID,
                                const std::vector<SidebarFolderDestination>& destinations,
                                const std::set<Uuid>& unavailableParentIDs, const AppStrings& strings,
                                std::function<void(std::optional<Uuid>)> onMoveToParent,
                                std::function<void()> onCreateMoveDestination);

}  // namespace korvello
