// What assistive technology finds of the sidebar's list: a tree whose
// children are a hidden column header, then one item per row as shown (an
// open folder's rows under it), numbered as the list's own focus and
// selection events number them.
//
// Qt's own interface for a tree view makes a new interface for a row each
// time it is asked for one and never lets any go: a row that goes leaves
// them all behind, and a screen reader that found the row a moment before
// and asks about it then is answered that the object is invalid (and they
// pile up while it reads). This one keeps one interface per row and ends it
// as the row goes, so such a question finds no object, as for any other
// that went.
//
// `installSidebarListAccessibility` puts it in place for every sidebar list
// queried after it (Qt keeps the first interface made for an object);
// calling it again does nothing. Main actor only.
#pragma once

namespace korvello {

void installSidebarListAccessibility();

}  // namespace korvello
