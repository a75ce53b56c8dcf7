// `buildSidebarMenu`: turns the sidebar's menu entries
// (`presentation/sidebar_menu.h`) into a `QMenu`, with the entries' symbols,
// tooltips and checkmarks; choosing an action runs the entry's `choose()`.
//
// Main actor only. Ownership rule: the menu owns the actions and submenus it
// is given; each action keeps a copy of its entry.
#pragma once

#include <vector>

#include "presentation/sidebar_menu.h"

class QMenu;

namespace korvello {

// Fills `menu` (emptied first) with the entries; submenus become child menus.
void buildSidebarMenu(QMenu& menu, const std::vector<SidebarMenuEntry>& entries);

}  // namespace korvello
