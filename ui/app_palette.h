// The application palette: eleven named colours whose value depends on the
// appearance they are drawn in, the few system colours views use beside
// them, the fonts, and the Qt palette the application runs with.
//
// `AppAppearance` is the resolved appearance: the user's `AppTheme` joined
// with what the desktop reports (`DesktopAppearance`). An appearance the
// desktop names but we do not know draws like light.
//
// Immutable, shareable. Fonts and the Qt palette need a `QGuiApplication`.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <array>
#include <string_view>

#include "domain/settings/app_theme.h"

namespace korvello {

enum class AppAppearance { light, dark, highContrastLight, highContrastDark, unknown };

enum class NamedColor {
  window,
  document,
  raised,
  accent,
  onAccent,
  secondaryText,
  metadata,
  warning,
  error,
  recording,
  titlebar,
};

inline constexpr std::array kAllNamedColors{
    NamedColor::window,        NamedColor::document, NamedColor::raised,  NamedColor::accent,
    NamedColor::onAccent,      NamedColor::secondaryText, NamedColor::metadata, NamedColor::warning,
    NamedColor::error,         NamedColor::recording, NamedColor::titlebar,
};

// "Korvello.window" and so on.
std::string_view colorName(NamedColor color);

// What the desktop says about its look (the appearance portal on Linux).
struct DesktopAppearance {
  bool prefersDark = false;
  bool highContrast = false;
  bool operator==(const DesktopAppearance&) const = default;
};

// `system` follows the desktop; `light` and `dark` pin the scheme, and the
// desktop's high-contrast request still applies to them.
AppAppearance resolveAppearance(AppTheme theme, DesktopAppearance desktop);

bool isDark(AppAppearance appearance);

class AppPalette {
public:
  explicit AppPalette(AppAppearance appearance);

  AppAppearance appearance() const { return appearance_; }

  QColor color(NamedColor color) const;
  QColor window() const { return color(NamedColor::window); }
  QColor document() const { return color(NamedColor::document); }
  QColor raised() const { return color(NamedColor::raised); }
  QColor accent() const { return color(NamedColor::accent); }
  QColor onAccent() const { return color(NamedColor::onAccent); }
  QColor secondaryText() const { return color(NamedColor::secondaryText); }
  QColor metadata() const { return color(NamedColor::metadata); }
  QColor warning() const { return color(NamedColor::warning); }
  QColor error() const { return color(NamedColor::error); }
  QColor recording() const { return color(NamedColor::recording); }
  QColor titlebar() const { return color(NamedColor::titlebar); }

  // Background of cards.
  QColor surface() const { return document(); }
  // The system label colour of this appearance.
  QColor primaryText() const;
  QColor separator() const;
  // The platform's orange, drawn behind black ink: the sidebar's recording
  // group and its selected record row.
  QColor highlight() const;

  static QFont titleFont();
  static QFont bodyFont();
  static QFont largeBodyFont();
  static QFont captionFont();
  static QFont documentFont();

  // The palette `QApplication::setPalette` gets for this appearance.
  QPalette qtPalette() const;

private:
  AppAppearance appearance_;
};

}  // namespace korvello
