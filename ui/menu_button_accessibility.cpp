#include "ui/menu_button_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

namespace korvello {

namespace {

class InstantMenuButtonAccessible final : public QAccessibleWidget {
public:
  explicit InstantMenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  QString text(QAccessible::Text kind) const override {
    QString said = QAccessibleWidget::text(kind);
    if (kind == QAccessible::Name && said.isEmpty()) said = button()->text().remove(QLatin1Char('&'));
    return said;
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.hasPopup = true;
    s.pressed = button()->isDown();
    return s;
  }

  // The menu is the button's one child: a popup window is not listed among
  // the application's windows, so this is where its entries are found.
  int childCount() const override { return button()->menu() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    QMenu* menu = button()->menu();
    return index == 0 && menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    QMenu* menu = button()->menu();
    return child && menu && child->object() == menu ? 0 : -1;
  }

  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (name != showMenuAction() && name != pressAction()) {
      QAccessibleWidget::doAction(name);
      return;
    }
    if (!button()->isEnabled()) return;
    // Later, not here: the menu runs an event loop of its own until it
    // closes, and the caller waits for this action's answer.
    QMetaObject::invokeMethod(
        button(), [target = QPointer<QToolButton>(button())] { if (target) target->showMenu(); },
        Qt::QueuedConnection);
  }

private:
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* instantMenuButtonInterface(const QString& className, QObject* object) {
  if (className != QLatin1String("QToolButton")) return nullptr;
  auto* button = qobject_cast<QToolButton*>(object);
  if (button == nullptr || button->popupMode() != QToolButton::InstantPopup) return nullptr;
  return new InstantMenuButtonAccessible(button);
}

}  // namespace

void installMenuButtonAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(instantMenuButtonInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace korvello
