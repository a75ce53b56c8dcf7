#include "ui/sidebar_menu_builder.h"

#include <QAction>
#include <QMenu>

#include "ui/icons.h"
#include "ui/menu_button_accessibility.h"

namespace korvello {

void buildSidebarMenu(QMenu& menu, const std::vector<SidebarMenuEntry>& entries) {
  menu.clear();
  // A destination's tooltip is its whole path.
  menu.setToolTipsVisible(true);
  QColor ink = menu.palette().color(QPalette::Text);
  for (const auto& entry : entries) {
    QString title = QString::fromStdString(entry.title);
    switch (entry.kind) {
      case SidebarMenuEntry::Kind::divider: menu.addSeparator(); break;
      case SidebarMenuEntry::Kind::submenu: {
        QMenu* sub = menu.addMenu(title);
        if (!entry.symbol.empty()) sub->setIcon(symbolIcon(entry.symbol, ink));
        if (entry.isLeftToRight) sub->setLayoutDirection(Qt::LeftToRight);
        buildSidebarMenu(*sub, entry.submenu);
        break;
      }
      case SidebarMenuEntry::Kind::action:
      case SidebarMenuEntry::Kind::toggle: {
        QAction* action = menu.addAction(title);
        if (!entry.symbol.empty() && entry.kind == SidebarMenuEntry::Kind::action) {
          action->setIcon(symbolIcon(entry.symbol, ink));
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
        QObject::connect(action, &QAction::triggered, &menu, [entry](bool) { entry.choose(); });
        break;
      }
    }
  }
}

}  // namespace korvello
