/*
 * Resolves theme and desktop report into one appearance, and draws colours, fonts and a Qt palette
 * from it. Named colours come from a single table with a light and a dark value in each row; high
 * contrast keeps those values except in marked rows, which take the label colour. The Qt palette
 * is built through the same getters, so a change in the table reaches it as well. An unknown
 * appearance ends up with the light values.
 */
#include "ui/app_palette.h"

#include <QGuiApplication>

namespace korvello {

namespace {

struct Rgb {
  int r, g, b;
};

struct NamedColorValues {
  std::string_view name;
  Rgb light;
  Rgb dark;
  // High contrast draws these in the label colour, the most legible one.
  bool labelInHighContrast;
};

// The enum value is used as the row index without a check, so the rows must stand in the order of
// NamedColor: accent is 3 and finds the fourth row. The table is static, so the returned reference
// stays valid.
const NamedColorValues& values(NamedColor color) {
  static const NamedColorValues table[] = {
      {"Korvello.window", {245, 245, 244}, {23, 25, 24}, false},
      {"Korvello.document", {255, 255, 255}, {32, 35, 33}, false},
      {"Korvello.raised", {227, 230, 224}, {44, 49, 45}, false},
      {"Korvello.accent", {151, 68, 36}, {231, 178, 143}, false},
      {"Korvello.onAccent", {255, 255, 255}, {36, 37, 34}, false},
      {"Korvello.secondaryText", {85, 87, 80}, {189, 196, 188}, true},
      {"Korvello.metadata", {96, 101, 92}, {155, 166, 155}, true},
      {"Korvello.warning", {131, 91, 13}, {226, 181, 107}, true},
      {"Korvello.error", {179, 38, 53}, {240, 152, 161}, true},
      {"Korvello.recording", {47, 111, 73}, {120, 201, 155}, false},
      {"Korvello.titlebar", {236, 236, 237}, {48, 48, 51}, false},
  };
  return table[static_cast<int>(color)];
}

QColor fromRgb(Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

// Keeps the family of the application's font and replaces only size and weight.
QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal) {
  QFont font = QGuiApplication::font();
  font.setPointSizeF(pointSize);
  font.setWeight(weight);
  return font;
}

}  // namespace

std::string_view colorName(NamedColor color) { return values(color).name; }

AppAppearance resolveAppearance(AppTheme theme, DesktopAppearance desktop) {
  // The desktop's preference counts only under the system theme. A light theme on a dark,
  // high-contrast desktop gives highContrastLight.
  bool dark = theme == AppTheme::dark || (theme == AppTheme::system && desktop.prefersDark);
  if (desktop.highContrast) return dark ? AppAppearance::highContrastDark : AppAppearance::highContrastLight;
  return dark ? AppAppearance::dark : AppAppearance::light;
}

bool isDark(AppAppearance appearance) {
  return appearance == AppAppearance::dark || appearance == AppAppearance::highContrastDark;
}

AppPalette::AppPalette(AppAppearance appearance) : appearance_(appearance) {}

QColor AppPalette::color(NamedColor color) const {
  const NamedColorValues& v = values(color);
  bool highContrast =
      appearance_ == AppAppearance::highContrastLight || appearance_ == AppAppearance::highContrastDark;
  // In highContrastDark, metadata therefore comes out white, while window keeps its dark value 23,
  // 25, 24.
  if (highContrast && v.labelInHighContrast) return primaryText();
  return fromRgb(isDark(appearance_) ? v.dark : v.light);
}

QColor AppPalette::primaryText() const {
  // Light and unknown leave the switch and share the return below it, which also covers a value
  // outside the enum.
  switch (appearance_) {
    case AppAppearance::highContrastLight: return QColor(0, 0, 0);
    case AppAppearance::highContrastDark: return QColor(255, 255, 255);
    case AppAppearance::dark: return QColor(235, 235, 235);
    case AppAppearance::light:
    case AppAppearance::unknown: break;
  }
  return QColor(29, 29, 31);
}

QColor AppPalette::separator() const {
  QColor c = primaryText();
  // The separator is the label colour made translucent, so it follows the appearance and blends
  // with whatever lies under it; high contrast raises it from 15 to 60 percent.
  c.setAlphaF(appearance_ == AppAppearance::highContrastLight || appearance_ == AppAppearance::highContrastDark
                  ? 0.6
                  : 0.15);
  return c;
}

QColor AppPalette::highlight() const { return isDark(appearance_) ? QColor(255, 159, 10) : QColor(255, 149, 0); }

QFont AppPalette::titleFont() { return systemFont(18, QFont::Medium); }
QFont AppPalette::bodyFont() { return systemFont(13); }
QFont AppPalette::largeBodyFont() { return systemFont(14); }
QFont AppPalette::captionFont() { return systemFont(12); }
QFont AppPalette::documentFont() { return systemFont(14); }

QPalette AppPalette::qtPalette() const {
  QPalette p;
  QColor text = primaryText();
  // In high contrast the secondary colour is the label colour itself, so there the alpha alone
  // sets disabled text apart from enabled text.
  QColor disabledText = secondaryText();
  disabledText.setAlphaF(0.6);
  p.setColor(QPalette::Window, window());
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, document());
  p.setColor(QPalette::AlternateBase, raised());
  p.setColor(QPalette::ToolTipBase, document());
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, secondaryText());
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, raised());
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, error());
  p.setColor(QPalette::Highlight, accent());
  p.setColor(QPalette::HighlightedText, onAccent());
  p.setColor(QPalette::Link, accent());
  p.setColor(QPalette::Light, isDark(appearance_) ? raised().lighter(130) : QColor(255, 255, 255));
  p.setColor(QPalette::Midlight, raised());
  // Qt reads these factors as percentages: lighter(150) is half as bright again, darker(115)
  // divides the brightness by 1.15. Mid moves up from raised on dark and down on light, so it
  // stays distinct from it in both.
  p.setColor(QPalette::Mid, isDark(appearance_) ? raised().lighter(150) : raised().darker(115));
  p.setColor(QPalette::Dark, isDark(appearance_) ? window().darker(150) : raised().darker(140));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  // The calls above name no colour group and so write all of them, disabled included. These
  // overrides must come last or they would be lost.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabledText);
  }
  return p;
}

}  // namespace korvello
