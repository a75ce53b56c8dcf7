/*
 * Checks the palette against a second, written-out copy of the colour values, so a row changed or
 * moved in the palette's table fails here until both agree. It also checks how theme and desktop
 * settings combine, that the Qt palette carries the named colours, and that a second copy to the
 * clipboard replaces the first. The tests that build a Qt palette or touch the clipboard first ask
 * for the shared Qt application.
 */
#include "ui/app_palette.h"

#include <gtest/gtest.h>

#include "ui/app_pasteboard.h"
#include "ui/testing/qt_test_application.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

namespace korvello {
namespace {

struct Rgb {
  int r, g, b;
};

// Also demands full opacity, so a translucent colour with the right channels fails. The failure
// message gives the colour found.
testing::AssertionResult hasRgb(const QColor& c, Rgb want) {
  if (c.red() == want.r && c.green() == want.g && c.blue() == want.b && c.alpha() == 255) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "got " << c.name().toStdString() << " alpha " << c.alpha();
}

TEST(AppPaletteTest, NamedColoursPerAppearance) {
  struct Case {
    NamedColor color;
    Rgb light, dark;
    bool labelInHighContrast;
  };
  const Case cases[] = {
      {NamedColor::window, {245, 245, 244}, {23, 25, 24}, false},
      {NamedColor::document, {255, 255, 255}, {32, 35, 33}, false},
      {NamedColor::raised, {227, 230, 224}, {44, 49, 45}, false},
      {NamedColor::accent, {151, 68, 36}, {231, 178, 143}, false},
      {NamedColor::onAccent, {255, 255, 255}, {36, 37, 34}, false},
      {NamedColor::secondaryText, {85, 87, 80}, {189, 196, 188}, true},
      {NamedColor::metadata, {96, 101, 92}, {155, 166, 155}, true},
      {NamedColor::warning, {131, 91, 13}, {226, 181, 107}, true},
      {NamedColor::error, {179, 38, 53}, {240, 152, 161}, true},
      {NamedColor::recording, {47, 111, 73}, {120, 201, 155}, false},
      {NamedColor::titlebar, {236, 236, 237}, {48, 48, 51}, false},
  };
  AppPalette light(AppAppearance::light), dark(AppAppearance::dark), unknown(AppAppearance::unknown);
  AppPalette hcLight(AppAppearance::highContrastLight), hcDark(AppAppearance::highContrastDark);
  // Each colour is tried in all five appearances. Unknown must match light, and in high contrast a
  // row gives either the label colour or its ordinary value.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(colorName(c.color)));
    EXPECT_TRUE(hasRgb(light.color(c.color), c.light));
    EXPECT_TRUE(hasRgb(dark.color(c.color), c.dark));
    EXPECT_TRUE(hasRgb(unknown.color(c.color), c.light));
    if (c.labelInHighContrast) {
      EXPECT_EQ(hcLight.color(c.color), hcLight.primaryText());
      EXPECT_EQ(hcDark.color(c.color), hcDark.primaryText());
    } else {
      EXPECT_TRUE(hasRgb(hcLight.color(c.color), c.light));
      EXPECT_TRUE(hasRgb(hcDark.color(c.color), c.dark));
    }
  }
  EXPECT_EQ(colorName(NamedColor::onAccent), "Korvello.onAccent");
  // Without this, the label checks above would also pass if both high-contrast appearances shared
  // one label colour.
  EXPECT_NE(hcDark.primaryText(), hcLight.primaryText());
  EXPECT_EQ(light.surface(), light.document());
}

TEST(AppPaletteTest, AppearanceFollowsThemeAndDesktop) {
  struct Case {
    AppTheme theme;
    DesktopAppearance desktop;
    AppAppearance want;
  };
  // The desktop pairs are prefersDark, then highContrast. The light rows show that a pinned theme
  // overrides the first but not the second.
  const Case cases[] = {
      {AppTheme::system, {false, false}, AppAppearance::light},
      {AppTheme::system, {true, false}, AppAppearance::dark},
      {AppTheme::system, {true, true}, AppAppearance::highContrastDark},
      {AppTheme::light, {true, false}, AppAppearance::light},
      {AppTheme::light, {true, true}, AppAppearance::highContrastLight},
      {AppTheme::dark, {false, false}, AppAppearance::dark},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveAppearance(c.theme, c.desktop), c.want) << rawValue(c.theme) << c.desktop.prefersDark;
  }
}

TEST(AppPaletteTest, QtPaletteCarriesNamedColours) {
  qtTestApplication();
  QPalette dark = AppPalette(AppAppearance::dark).qtPalette();
  EXPECT_TRUE(hasRgb(dark.color(QPalette::Window), {23, 25, 24}));
  EXPECT_TRUE(hasRgb(dark.color(QPalette::Highlight), {231, 178, 143}));
  // Bounds rather than exact values: the dark label colour has a lightness of 235 and the light
  // one, 29, 29, 31, has 30.
  EXPECT_GT(dark.color(QPalette::WindowText).lightness(), 200);
  EXPECT_LT(AppPalette(AppAppearance::light).qtPalette().color(QPalette::WindowText).lightness(), 60);
}

TEST(AppPasteboardTest, KeepsOnlyTheLatestCopy) {
  qtTestApplication();
  QClipboard* clipboard = QApplication::clipboard();
  // Built without an argument, both use the application's clipboard, so the second copy has to
  // replace text written through another object. They must come after the Qt application exists.
  AppPasteboard first, second;
  first.copy("first text");
  second.copy("second text");
  EXPECT_EQ(clipboard->text(), "second text");
  // One format means plain text alone; anything left from an earlier copy would raise the count.
  EXPECT_EQ(clipboard->mimeData()->formats().size(), 1) << "a copy leaves nothing of the one before";
}

}  // namespace
}  // namespace korvello
