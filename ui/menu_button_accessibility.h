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
// A menu entry's tooltip is not told by Qt's own interface for it: an entry
// that says why it cannot be chosen only in its tooltip says so to no one
// who cannot hover it. `describeMenuEntryByToolTip`, called on an entry
// before assistive technology first asks for it, gives it an interface that
// tells its tooltip as its description (Qt keeps the first interface made
// for an object); installing is done by `installMenuButtonAccessibility`.
//
// Main actor only.
#pragma once

class QAction;

namespace korvello {

void installMenuButtonAccessibility();
void describeMenuEntryByToolTip(QAction& entry);

}  // namespace korvello
