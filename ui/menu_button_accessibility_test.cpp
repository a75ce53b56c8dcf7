/*
 * Opens a tool button's menu through its accessibility interface, once by ShowMenu and once by
 * Press, and checks the button's role, its child and the entries found in the open menu. The menu
 * runs an event loop of its own, so a timer set beforehand looks at it from inside that loop and
 * closes it again.
 */
#include "ui/menu_button_accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// A chevron that opens its menu at once opens it through assistive
// technology too, by either of its actions.
TEST(MenuButtonAccessibilityTest, ShowMenuAndPressOpenAnInstantMenu) {
  qtTestApplication();
  installMenuButtonAccessibility();
  for (const QString& action : {QAccessibleActionInterface::showMenuAction(),
                                QAccessibleActionInterface::pressAction()}) {
    QWidget window;
    auto* chevron = new QToolButton(&window);
    chevron->setPopupMode(QToolButton::InstantPopup);
    chevron->setAccessibleName("Import Recording");
    auto* menu = new QMenu(chevron);
    menu->addAction("Import Recording…");
    chevron->setMenu(menu);
    window.show();
    // Queried after the popup mode is set, because the factory decides by that mode.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(chevron);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::ButtonMenu);
    EXPECT_TRUE(node->state().hasPopup);
    ASSERT_EQ(node->childCount(), 1) << "the menu is not in the tree";
    EXPECT_EQ(node->child(0)->object(), menu);
    EXPECT_EQ(node->indexOfChild(node->child(0)), 0);
    ASSERT_NE(node->actionInterface(), nullptr);
    ASSERT_TRUE(node->actionInterface()->actionNames().contains(action));

    bool opened = false;
    std::vector<std::string> entries;
    // Set before the action, as showMenu does not return until the menu closes. Closing the popup
    // here ends the menu's loop and lets the wait below go on.
    QTimer::singleShot(50, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      opened = popup == menu;
      QAccessibleInterface* shown = popup ? QAccessible::queryAccessibleInterface(popup) : nullptr;
      for (int i = 0; shown && i < shown->childCount(); ++i) {
        entries.push_back(shown->child(i)->text(QAccessible::Name).toStdString());
      }
      if (popup) popup->close();
    });
    node->actionInterface()->doAction(action);
    EXPECT_FALSE(QApplication::activePopupWidget()) << "the menu opens after the action has answered";
    // The action has merely queued the opening; this wait runs the event loop that delivers it,
    // and the timer after it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 3000)) << action.toStdString();
    EXPECT_EQ(entries, std::vector<std::string>{"Import Recording…"}) << action.toStdString();
  }
}

}  // namespace
}  // namespace korvello
