#include "core/c_locale_number.h"

#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <string>

namespace korvello {

namespace {

locale_t cLocale() {
  // Made once and kept: strtod_l needs a locale object, and the process's
  // own locale may use a decimal comma.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<double> parseWholeCLocaleDouble(std::string_view text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, cLocale());
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace korvello
