/*
 * Checks the hover overlay on a real button by sending it enter and leave events and reading the
 * opacity back. With reduced motion the value can be checked right after the event; the fading
 * case has to wait for the event loop.
 */
#include "ui/header_hover_highlight.h"

#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

void enter(QWidget* w) {
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  // sendEvent() delivers before it returns, so the event filter has already run when the helper
  // ends.
  QApplication::sendEvent(w, &e);
}

void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

TEST(HeaderHoverHighlightTest, DisabledControlShowsNoHighlightUntilEnabled) {
  qtTestApplication();
  QPushButton button("Share");
  auto* highlight = HeaderHoverHighlight::install(&button, /*reduceMotion=*/true);
  button.setEnabled(false);
  button.show();
  // The hover is recorded although the button is disabled, so enabling it later shows the tint
  // without another enter event.
  enter(&button);
  EXPECT_TRUE(highlight->isHovered());
  EXPECT_EQ(highlight->opacity(), 0);
  button.setEnabled(true);
  EXPECT_DOUBLE_EQ(highlight->opacity(), 0.13);
  leave(&button);
  EXPECT_EQ(highlight->opacity(), 0);
}

TEST(HeaderHoverHighlightTest, FadesUnlessReducedMotion) {
  qtTestApplication();
  QPushButton button("Share");
  auto* highlight = HeaderHoverHighlight::install(&button, /*reduceMotion=*/false);
  button.show();
  enter(&button);
  EXPECT_LT(highlight->opacity(), 0.13) << "the fade has only begun";
  // Exact equality is reached because the animation ends on the target value itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return highlight->opacity() == 0.13; }, 2000));
  highlight->setReduceMotion(true);
  leave(&button);
  EXPECT_EQ(highlight->opacity(), 0);
}

TEST(HeaderHoverHighlightTest, ClicksReachTheControl) {
  qtTestApplication();
  QPushButton button("Share");
  button.resize(80, 28);
  auto* highlight = HeaderHoverHighlight::install(&button, true);
  button.show();
  enter(&button);
  EXPECT_TRUE(highlight->tint()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(highlight->tint()->geometry(), button.rect());
  // childAt() skips widgets that are transparent for mouse events, so null means that the button
  // itself is hit.
  EXPECT_EQ(button.childAt(40, 14), nullptr) << "the tint is not a click target";
  QSignalSpy clicked(&button, &QPushButton::clicked);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(40, 14));
  EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
}  // namespace korvello
