/*
 * Builds the sidebar's menus as plain entry values and defines what choosing an entry does. Small
 * factories make the actions, toggles, dividers and submenus, and the two move menus assemble them
 * from the folder destinations. Both menus share one layout: a row for no folder, the destinations
 * in the given order, a divider, then the command that creates a folder. Callbacks are stored in
 * the entries and run through choose().
 */
#include "presentation/sidebar_menu.h"

namespace korvello {

SidebarMenuEntry menuAction(std::string title, std::string symbol, std::function<void()> action) {
  SidebarMenuEntry entry;
  entry.title = std::move(title);
  entry.symbol = std::move(symbol);
  entry.action = std::move(action);
  // A command without its service is shown, but cannot be chosen.
  entry.isEnabled = static_cast<bool>(entry.action);
  return entry;
}

SidebarMenuEntry menuToggle(std::string title, bool isOn, std::function<void()> action) {
  SidebarMenuEntry entry;
  entry.kind = SidebarMenuEntry::Kind::toggle;
  entry.title = std::move(title);
  entry.isOn = isOn;
  entry.action = std::move(action);
  return entry;
}

SidebarMenuEntry menuDivider() {
  SidebarMenuEntry entry;
  entry.kind = SidebarMenuEntry::Kind::divider;
  return entry;
}

SidebarMenuEntry menuSubmenu(std::string title, std::string symbol) {
  SidebarMenuEntry entry;
  entry.kind = SidebarMenuEntry::Kind::submenu;
  entry.title = std::move(title);
  entry.symbol = std::move(symbol);
  entry.isLeftToRight = true;
  return entry;
}

void SidebarMenuEntry::choose() const {
  if (!isEnabled || !action) return;
  // A toggle that is on marks the present place, so choosing it again does nothing and no move to
  // the same folder is requested.
  if (kind == Kind::toggle && isOn) return;
  if (kind == Kind::divider || kind == Kind::submenu) return;
  action();
}

// The title shows nesting by indentation alone, so the help text carries the full path, such as "A
// / C / D" for a row that reads D.
SidebarMenuEntry folderDestinationToggle(const SidebarFolderDestination& destination, bool isCurrent,
                                         std::function<void()> onSelect) {
  SidebarMenuEntry entry = menuToggle(destination.menuTitle(), isCurrent, std::move(onSelect));
  entry.symbol = "folder";
  entry.helpText = destination.path;
  return entry;
}

// An absent currentFolderID turns on the unfiled row and matches no destination. With no
// destinations, as when the folder tree is broken, that row and the create command remain.
SidebarMenuEntry recordMoveMenu(const std::optional<Uuid>& currentFolderID,
                                const std::vector<SidebarFolderDestination>& destinations, const AppStrings& strings,
                                std::function<void(std::optional<Uuid>)> onMove, std::function<void()> onCreateFolder) {
  SidebarMenuEntry menu = menuSubmenu(strings.text(StringKey::chooseRecordFolder), "folder");
  menu.submenu.push_back(menuToggle(strings.text(StringKey::unfiledRecords), !currentFolderID.has_value(),
                                    [onMove] { onMove(std::nullopt); }));
  for (const auto& destination : destinations) {
    Uuid id = destination.folder->id();
    // The identity is captured by value, so the stored callback does not depend on the destination
    // list staying alive.
    menu.submenu.push_back(folderDestinationToggle(destination, currentFolderID == id, [onMove, id] { onMove(id); }));
  }
  menu.submenu.push_back(menuDivider());
  menu.submenu.push_back(
      menuAction(strings.text(StringKey::newRecordFolder) + "\u2026", "folder.badge.plus", std::move(onCreateFolder)));
  return menu;
}

// Unlike the record menu, this one disables rows that cannot be a new parent. Take A > C > D with
// B beside A, and C being moved with its branch {C, D} as unavailableParentIDs: A is on and
// disabled as the current parent, C and D are disabled, and the top level and B can be chosen.
SidebarMenuEntry folderMoveMenu(const std::optional<Uuid>& parentID,
                                const std::vector<SidebarFolderDestination>& destinations,
                                const std::set<Uuid>& unavailableParentIDs, const AppStrings& strings,
                                std::function<void(std::optional<Uuid>)> onMoveToParent,
                                std::function<void()> onCreateMoveDestination) {
  SidebarMenuEntry menu = menuSubmenu(strings.text(StringKey::moveRecordFolder), "folder");
  bool atTop = !parentID.has_value();
  SidebarMenuEntry topLevel = menuToggle(strings.text(StringKey::topLevelRecordFolders), atTop,
                                         [onMoveToParent] { onMoveToParent(std::nullopt); });
  topLevel.symbol = "folder";
  topLevel.isEnabled = !atTop;
  menu.submenu.push_back(std::move(topLevel));
  for (const auto& destination : destinations) {
    Uuid id = destination.folder->id();
    bool isCurrent = parentID == id;
    SidebarMenuEntry entry = folderDestinationToggle(destination, isCurrent, [onMoveToParent, id] { onMoveToParent(id); });
    // Disabling a folder's own branch matters because moving it below itself would create a cycle,
    // which makes the whole tree inconsistent.
    entry.isEnabled = !isCurrent && !unavailableParentIDs.contains(id);
    menu.submenu.push_back(std::move(entry));
  }
  menu.submenu.push_back(menuDivider());
  menu.submenu.push_back(menuAction(strings.text(StringKey::newRecordFolder) + "\u2026", "folder.badge.plus",
                                    std::move(onCreateMoveDestination)));
  return menu;
}

}  // namespace korvello
