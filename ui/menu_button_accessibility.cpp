/*
 * Supplies Qt's accessibility with two interfaces of its own, one for tool buttons that open their
 * menu at once and one for menu entries marked as described by their tooltip. Qt calls the two
 * factory functions when an object is first queried; a factory answers null for an object it does
 * not handle, which leaves that object to Qt's other interfaces. The mark on an entry is a dynamic
 * property, set by describeMenuEntryByToolTip and read by the factory, so it has to be there
 * before that first query.
 */
#include "ui/menu_button_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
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
    // A name the base class finds wins; the button's own text is the fallback, without its
    // mnemonic marks, so "&Import" is told as "Import".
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
    // Compared by the object behind the interface, not by the interface pointer; anything but the
    // current menu gives -1.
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
    // A disabled button ignores the request, as it would a click.
    if (!button()->isEnabled()) return;
    // Later, not here: the menu runs an event loop of its own until it
    // closes, and the caller waits for this action's answer.
    QMetaObject::invokeMethod(
        button(), [target = QPointer<QToolButton>(button())] { if (target) target->showMenu(); },
        Qt::QueuedConnection);
  }

private:
  // The constructor accepts nothing but a QToolButton, so the cast holds.
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

constexpr char kDescribedByToolTip[] = "korvelloDescribedByToolTip";

QString withoutMnemonics(QString text) { return text.remove(QLatin1Char('&')); }

// A leaf entry of one menu, as Qt's own entry is (role, name, states, its
// place, Press), whose description is its tooltip where that says more
// than its text.
class DescribedMenuEntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
  DescribedMenuEntryAccessible(QAction* entry, QMenu* menu) : entry_(entry), menu_(menu) {}

  // Assistive technology may keep the interface after the entry or its menu is destroyed. Both are
  // held as guarded pointers that turn null then, and the methods below check them before reading.
  bool isValid() const override { return entry_ && menu_; }
  QObject* object() const override { return entry_; }
  QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    if (!entry_) return {};
    const QString name = withoutMnemonics(entry_->text());
    switch (kind) {
      case QAccessible::Name: return name;
      case QAccessible::Description: {
        const QString tip = entry_->toolTip();
        // QAction derives a tooltip from its text when none was set. A tooltip that equals the
        // name is left out so that it is not read twice: the text "&Delete" with the tooltip
        // "Delete" has no description.
        return withoutMnemonics(tip) == name ? QString() : tip;
      }
      case QAccessible::Accelerator: return entry_->shortcut().toString();
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return {};
    // actionGeometry answers in the menu's coordinates, while accessibility expects screen
    // coordinates.
    const QRect place = menu_->actionGeometry(entry_);
    return {menu_->mapToGlobal(place.topLeft()), place.size()};
  }
  QAccessible::Role role() const override {
    return entry_ && entry_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.focusable = true;
    s.disabled = !entry_->isEnabled();
    // An entry of a closed menu counts as invisible even if it is itself visible.
    s.invisible = !entry_->isVisible() || !menu_->isVisible();
    s.offscreen = s.invisible;
    s.checkable = entry_->isCheckable();
    s.checked = entry_->isChecked();
    s.focused = s.hotTracked = menu_->activeAction() == entry_.data();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast must come before the conversion to void*: the action interface is the second base
    // class, whose address differs from that of the object's start.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override {
    return entry_ && !entry_->isSeparator() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    if (name != pressAction() || !entry_ || !entry_->isEnabled()) return;
    // As a click on the entry: the menu closes, then the entry runs.
    if (menu_) menu_->hide();
    entry_->trigger();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  QPointer<QAction> entry_;
  QPointer<QMenu> menu_;
};

// Takes marked leaf entries only; an entry with a submenu stays with Qt's interface, since this
// one reports no children.
QAccessibleInterface* describedMenuEntryInterface(const QString& className, QObject* object) {
  if (className != QLatin1String("QAction")) return nullptr;
  auto* entry = qobject_cast<QAction*>(object);
  if (entry == nullptr || !entry->property(kDescribedByToolTip).toBool() || entry->menu() != nullptr) return nullptr;
  // The first menu among the owners becomes the parent and gives the place on screen. An entry
  // that is in no menu, for example only in a toolbar, gets null.
  for (QObject* owner : entry->associatedObjects()) {
    if (auto* menu = qobject_cast<QMenu*>(owner)) return new DescribedMenuEntryAccessible(entry, menu);
  }
  return nullptr;
}

// Qt asks with the class names up the inheritance chain, so subclasses of QToolButton are matched
// too. The popup mode is read here, so it must be set before the first query.
QAccessibleInterface* instantMenuButtonInterface(const QString& className, QObject* object) {
  if (className != QLatin1String("QToolButton")) return nullptr;
  auto* button = qobject_cast<QToolButton*>(object);
  if (button == nullptr || button->popupMode() != QToolButton::InstantPopup) return nullptr;
  return new InstantMenuButtonAccessible(button);
}

}  // namespace

void installMenuButtonAccessibility() {
  // A static local is initialised once, so later calls register nothing.
  static const bool installed = [] {
    QAccessible::installFactory(instantMenuButtonInterface);
    QAccessible::installFactory(describedMenuEntryInterface);
    return true;
  }();
  (void)installed;
}

void describeMenuEntryByToolTip(QAction& entry) { entry.setProperty(kDescribedByToolTip, true); }

}  // namespace korvello
