// What assistive technology may do with a tool button that opens its menu
// at once (`QToolButton::InstantPopup`, the chevrons beside the tabs and
// beside New Recording): its ShowMenu and Press actions open the menu, as a
// click does, and the menu is its child in the accessibility tree. Qt's own
// interface for such a button answers both actions, opens nothing and does
// not list the menu, so a screen reader could never reach its entries.
//
// `installMenuButtonAccessibility` puts that interface in place for every
// such button queried after it; calling it again does nothing.
//
// Main actor only.
#pragma once

namespace korvello {

void installMenuButtonAccessibility();

}  // namespace korvello
