/*
 * Checks the opacity and size rules of both button styles and the hover and click handling of the
 * widget that draws them. The opacity tests run tables of states through plain style values and
 * need no application object. The tests that build a widget call `qtTestApplication()` first,
 * since a Qt widget cannot exist without an application. Hover is tested by sending the events
 * directly, so no real pointer has to move.
 */
#include "ui/button_styles.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/app_palette.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// The fields are enabled, pressed, hovered, in that order. The `Off` states include a pressed one,
// because a style must ignore a press while the button is disabled.
constexpr ButtonState kRest{true, false, false};
constexpr ButtonState kHover{true, false, true};
constexpr ButtonState kPressHover{true, true, true};
constexpr ButtonState kOffRest{false, false, false};
constexpr ButtonState kOffHover{false, false, true};
constexpr ButtonState kOffPressHover{false, true, true};

TEST(RecordCardButtonStyleTest, PlateAndButtonOpacity) {
  // `plate` is the expected opacity of the background alone and `button` that of the whole button.
  // They are separate columns because a disabled card can keep its plate value and still be
  // dimmed: the persistent one expects 0.055 and 0.45.
  struct Case {
    RecordCardButtonStyle style;
    ButtonState state;
    double plate, button;
  };
  RecordCardButtonStyle plain{};
  RecordCardButtonStyle persistent{.showsPersistentBackgroundAndBorder = true};
  RecordCardButtonStyle preserved{.preservesAppearanceWhenDisabled = true};
  RecordCardButtonStyle selected{.isSelected = true};
  // Both flags together cover the branch where a disabled selected card still answers to hover,
  // 0.9 instead of the full 1.
  RecordCardButtonStyle selectedPreserved{.isSelected = true, .preservesAppearanceWhenDisabled = true};
  const Case cases[] = {
      {plain, kRest, 0, 1},
      {plain, kHover, 0.13, 1},
      {plain, kPressHover, 0.26, 1},
      {plain, kOffHover, 0, 0.45},
      {plain, kOffPressHover, 0, 0.45},
      {persistent, kRest, 0.055, 1},
      {persistent, kOffRest, 0.055, 0.45},
      {preserved, kOffHover, 0.13, 1},
      {preserved, kOffPressHover, 0.13, 1},
      {selected, kRest, 1, 1},
      {selected, kHover, 0.9, 1},
      {selected, kPressHover, 0.8, 1},
      {selected, kOffPressHover, 1, 0.45},
      {selectedPreserved, kOffHover, 0.9, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The index is streamed into the message, as a failure inside the loop would otherwise not
    // tell which row it came from.
    EXPECT_DOUBLE_EQ(c.style.plateOpacity(c.state), c.plate) << "case " << i;
    EXPECT_DOUBLE_EQ(c.style.buttonOpacity(c.state.isEnabled), c.button) << "case " << i;
  }
}

TEST(RecordCardButtonStyleTest, Sizes) {
  RecordCardButtonStyle icon{.isIconOnly = true};
  RecordCardButtonStyle text{.isIconOnly = false};
  EXPECT_EQ(icon.fontPointSize(), 16);
  EXPECT_EQ(text.fontPointSize(), 13);
  EXPECT_EQ(icon.horizontalPadding(), 0);
  EXPECT_EQ(text.horizontalPadding(), 10);
  EXPECT_EQ(icon.width(), 32);
  EXPECT_EQ(text.width(), std::nullopt);

  // The checks above use plain values only; from here on widgets are built and fonts measured.
  qtTestApplication();
  AppPalette palette(AppAppearance::light);
  StyledButton iconButton(icon, palette);
  EXPECT_EQ(iconButton.sizeHint(), QSize(32, 32));
  StyledButton textButton(text, palette);
  textButton.setText("Copy materials");
  EXPECT_EQ(textButton.sizeHint().height(), 32);
  // The exact text width depends on the installed font, so only a lower bound is checked: 20 for
  // the padding of 10 on each side, plus 40 as a floor for the text.
  EXPECT_GT(textButton.sizeHint().width(), 20 + 40);
}

TEST(RecordingMicrophoneSegmentButtonStyleTest, HighlightAndViewOpacity) {
  struct Case {
    bool preserves;
    ButtonState state;
    double highlight, view;
  };
  // The preserving rows show the difference a disabled state makes: hovered it keeps 0.13 at full
  // view opacity, and pressed it stays at 0.13, where the enabled button has 0.26.
  const Case cases[] = {
      {false, kRest, 0, 1},          {false, kHover, 0.13, 1},     {false, kPressHover, 0.26, 1},
      {false, kOffPressHover, 0, 0.45}, {true, kOffRest, 0, 1},   {true, kOffHover, 0.13, 1},
      {true, kOffPressHover, 0.13, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RecordingMicrophoneSegmentButtonStyle style{cases[i].preserves};
    EXPECT_DOUBLE_EQ(style.highlightOpacity(cases[i].state), cases[i].highlight) << "case " << i;
    EXPECT_DOUBLE_EQ(style.viewOpacity(cases[i].state.isEnabled), cases[i].view) << "case " << i;
  }
}

// Uses the point (1, 1), near the corner, for both the hover and the click, so a button that
// reacted only around its icon or text would fail. `sendEvent` delivers at once, which lets the
// state be read on the next line without running an event loop. The spy is attached before the
// click, as it counts only signals emitted after it was made.
TEST(StyledButtonTest, HoverOverTheWholeRectangleAndClicks) {
  qtTestApplication();
  AppPalette palette(AppAppearance::dark);
  StyledButton button(RecordingMicrophoneSegmentButtonStyle{}, palette);
  button.resize(32, 28);
  button.show();
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.state().isHovered);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(clicked.count(), 1);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.state().isHovered);
}

}  // namespace
}  // namespace korvello
