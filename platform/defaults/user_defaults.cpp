/*
 * Builds the typed reads and writes of the base class on the virtual `object` and `set`, so a
 * concrete store supplies only the raw JSON access. A read fetches the value once and decides by
 * its JSON type; a setter wraps its argument and leaves refusal to `set`, whose exceptions pass
 * through to the caller.
 */
#include "platform/defaults/user_defaults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/json.h"

namespace korvello {
namespace {

std::string decimalText(const Json& number) {
  if (number.is_number_integer()) return number.dump();
  double value = number.get<double>();
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return number.dump();
}

std::optional<double> parseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtod sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // `end` stays at the start when nothing was converted, as for "hello"; "1e999" is refused as out
  // of range.
  if (errno == ERANGE || end == text.c_str()) return std::nullopt;
  return value;
}

}  // namespace

// The base class is initialised first, so the message reads `key` before it is moved into `key_`.
UserDefaultsError::UserDefaultsError(Case errorCase, std::string key, std::string reason)
    : Error("UserDefaultsError", static_cast<int>(errorCase), "unstorableValue: " + key + ": " + reason),
      case_(errorCase),
      key_(std::move(key)) {}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> UserDefaults::numberValue(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> UserDefaults::textValue(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool UserDefaults::coercedBool(std::string_view key) const {
  auto value = object(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text == "YES" || text == "yes" || text == "true" || text == "TRUE" || text == "True") return true;
    // Other texts count by their number: "1" is true, "0" is false, and "NO" has no number and so
    // is false.
    auto number = parseDouble(text);
    return number && *number != 0;
  }
  return false;
}

std::optional<std::string> UserDefaults::coercedText(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return decimalText(*value);
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::textList(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    list.push_back(element.get<std::string>());
  }
  return list;
}

void UserDefaults::setBool(std::string_view key, bool value) { set(key, Json(value)); }
void UserDefaults::setDouble(std::string_view key, double value) { set(key, Json(value)); }
void UserDefaults::setText(std::string_view key, std::string_view value) { set(key, Json(std::string(value))); }
void UserDefaults::setTextList(std::string_view key, const std::vector<std::string>& value) {
  set(key, Json(value));
}

}  // namespace korvello
