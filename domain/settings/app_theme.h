// The appearance the application applies: follow the system, light or dark;
// stored as "system", "light" or "dark". Plain values.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

enum class AppTheme { system, light, dark };

inline std::string_view rawValue(AppTheme theme) {
  switch (theme) {
    case AppTheme::light: return "light";
    case AppTheme::dark: return "dark";
    case AppTheme::system: break;
  }
  return "system";
}

inline std::optional<AppTheme> appThemeFromRawValue(std::string_view text) {
  if (text == "system") return AppTheme::system;
  if (text == "light") return AppTheme::light;
  if (text == "dark") return AppTheme::dark;
  return std::nullopt;
}

}  // namespace korvello
