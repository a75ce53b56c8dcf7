// The menus, actions and widgets under some roots: what a view holds, so a
// test can tell that rendering it again makes nothing that stays behind.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QObject>
#include <QWidget>

#include <initializer_list>
#include <ostream>
#include <set>

namespace korvello {

struct ObjectCensus {
  qsizetype menus = 0;
  qsizetype actions = 0;
  qsizetype widgets = 0;
  bool operator==(const ObjectCensus&) const = default;
};

// Each object counts once, however many of the roots hold it. What a
// rebuild let go of with `deleteLater` is gone first, as it is once the
// event loop turns.
inline ObjectCensus objectCensus(std::initializer_list<const QObject*> roots) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::set<const QObject*> seen;
  ObjectCensus census;
  for (const QObject* root : roots) {
    if (root == nullptr) continue;
    for (QObject* object : root->findChildren<QObject*>()) {
      if (!seen.insert(object).second) continue;
      if (qobject_cast<QMenu*>(object)) ++census.menus;
      if (qobject_cast<QAction*>(object)) ++census.actions;
      if (object->isWidgetType()) ++census.widgets;
    }
  }
  return census;
}

inline std::ostream& operator<<(std::ostream& out, const ObjectCensus& census) {
  return out << census.menus << " menus, " << census.actions << " actions, " << census.widgets << " widgets";
}

}  // namespace korvello
