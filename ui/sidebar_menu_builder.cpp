#include "ui/sidebar_menu_builder.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "ui/icons.h"
#include "ui/menu_button_accessibility.h"

namespace korvello {

namespace {

// What a built menu shows. Menus are refilled on every render and every
// opening, so an unchanged menu keeps its items and only takes the new
// entries' actions; a changed one drops its submenus with its actions.
class SidebarMenuContents final : public QObject {
public:
  using QObject::QObject;
  std::vector<SidebarMenuEntry> entries;
  QColor ink;
  std::vector<QPointer<QMenu>> submenus;
};

// Not a meta-object of its own, so found by its C++ type.
SidebarMenuContents* contentsOf(const QMenu& menu) {
  for (QObject* child : menu.children()) {
    if (auto* contents = dynamic_cast<SidebarMenuContents*>(child)) return contents;
  }
  return nullptr;
}

// Everything an entry shows, leaving out what choosing it runs.
bool sameLook(const std::vector<SidebarMenuEntry>& a, const std::vector<SidebarMenuEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const SidebarMenuEntry& x = a[i];
    const SidebarMenuEntry& y = b[i];
    if (x.kind != y.kind || x.title != y.title || x.symbol != y.symbol || x.helpText != y.helpText ||
        x.isOn != y.isOn || x.isEnabled != y.isEnabled || x.isDestructive != y.isDestructive ||
        x.isLeftToRight != y.isLeftToRight || static_cast<bool>(x.action) != static_cast<bool>(y.action) ||
        !sameLook(x.submenu, y.submenu)) {
      return false;
    }
  }
  return true;
}

const SidebarMenuEntry* entryAt(const std::vector<SidebarMenuEntry>& entries, const std::vector<std::size_t>& path) {
  const std::vector<SidebarMenuEntry>* level = &entries;
  const SidebarMenuEntry* entry = nullptr;
  for (std::size_t index : path) {
    if (index >= level->size()) return nullptr;
    entry = &(*level)[index];
    level = &entry->submenu;
  }
  return entry;
}

void fill(QMenu& root, SidebarMenuContents& contents, QMenu& menu, const std::vector<SidebarMenuEntry>& entries,
          std::vector<std::size_t> path) {
  // A destination's tooltip is its whole path.
  menu.setToolTipsVisible(true);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SidebarMenuEntry& entry = entries[i];
    std::vector<std::size_t> at = path;
    at.push_back(i);
    QString title = QString::fromStdString(entry.title);
    switch (entry.kind) {
      case SidebarMenuEntry::Kind::divider: menu.addSeparator(); break;
      case SidebarMenuEntry::Kind::submenu: {
        QMenu* sub = menu.addMenu(title);
        contents.submenus.emplace_back(sub);
        if (!entry.symbol.empty()) sub->setIcon(symbolIcon(entry.symbol, contents.ink));
        if (entry.isLeftToRight) sub->setLayoutDirection(Qt::LeftToRight);
        fill(root, contents, *sub, entry.submenu, at);
        break;
      }
      case SidebarMenuEntry::Kind::action:
      case SidebarMenuEntry::Kind::toggle: {
        QAction* action = menu.addAction(title);
        if (!entry.symbol.empty() && entry.kind == SidebarMenuEntry::Kind::action) {
          action->setIcon(symbolIcon(entry.symbol, contents.ink));
        }
        if (entry.kind == SidebarMenuEntry::Kind::toggle) {
          action->setCheckable(true);
          action->setChecked(entry.isOn);
        }
        if (!entry.helpText.empty()) {
          action->setToolTip(QString::fromStdString(entry.helpText));
          describeMenuEntryByToolTip(*action);
        }
        action->setEnabled(entry.isEnabled && entry.action);
        // The entry is looked up when chosen: a refill with the same look
        // keeps this action and replaces what it runs.
        QObject::connect(action, &QAction::triggered, &menu, [root = QPointer<QMenu>(&root), at](bool) {
          if (!root) return;
          SidebarMenuContents* now = contentsOf(*root);
          const SidebarMenuEntry* chosen = now ? entryAt(now->entries, at) : nullptr;
          if (!chosen) return;
          // Choosing may refill the menu, which replaces the entries.
          SidebarMenuEntry copy = *chosen;
          copy.choose();
        });
        break;
      }
    }
  }
}

}  // namespace

void buildSidebarMenu(QMenu& menu, const std::vector<SidebarMenuEntry>& entries) {
  const QColor ink = menu.palette().color(QPalette::Text);
  SidebarMenuContents* contents = contentsOf(menu);
  if (contents && contents->ink == ink && sameLook(contents->entries, entries)) {
    contents->entries = entries;
    return;
  }
  menu.clear();
  if (!contents) contents = new SidebarMenuContents(&menu);
  // `clear` takes the submenus' entries away but leaves the submenus. They
  // go once control is back in the event loop: a refill may come from a
  // choice inside one of them, and assistive technology may still hold
  // events that name them.
  for (const QPointer<QMenu>& sub : contents->submenus) {
    if (sub) {
      sub->hide();
      sub->deleteLater();
    }
  }
  contents->submenus.clear();
  contents->entries = entries;
  contents->ink = ink;
  fill(menu, *contents, menu, contents->entries, {});
}

}  // namespace korvello
