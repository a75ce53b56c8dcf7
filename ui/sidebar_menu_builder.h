// `buildSidebarMenu`: turns the sidebar's menu entries
// (`presentation/sidebar_menu.h`) into a `QMenu`, with the entries' symbols,
// tooltips and checkmarks; choosing an action runs the entry's `choose()`.
//
// Main actor only. Ownership rule: the menu owns the actions and submenus it
// is given, and a refill deletes the ones it replaces; an action runs the
// entry at its place in the latest entries.
#pragma once

#include <vector>

#include "presentation/sidebar_menu.h"

class QMenu;

namespace korvello {

// Fills `menu` with the entries; submenus become child menus. Entries that
// look as the menu shows them keep its items and only replace what they run.
void buildSidebarMenu(QMenu& menu, const std::vector<SidebarMenuEntry>& entries);

}  // namespace korvello
