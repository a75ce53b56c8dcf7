/*
 * Wraps nlohmann-json so that failed parses and member reads surface as `JsonError` with a kind
 * the caller can test. Bounded parsing scans the raw text for size, nesting and value count before
 * the library builds anything from it. The typed readers share `findMember`, which tells an absent
 * key from a value that is not an object; the `require` family turns absence into an error, the
 * `optional` family into nullopt.
 */
#include "core/json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace korvello {
namespace {

// Marked noreturn so that `asInt64` can end with it and need no return value.
[[noreturn]] void wrongType(std::string_view key, const char* expected) {
  throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not {}", key, expected));
}

// The pointer leads into `object`, so it holds only while that object lives unchanged. A null
// pointer means the key is absent; a JSON null comes back as a pointer to a null value.
const Json* findMember(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonError(JsonError::Kind::wrongType, "JSON value is not an object");
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::int64_t asInt64(const Json& value, std::string_view key) {
  if (value.is_number_integer()) {
    // The library keeps non-negative parsed integers as unsigned. 9223372036854775808 would turn
    // negative in the signed read below, so it is refused here; 1.0 is a floating value and ends
    // in `wrongType`.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw JsonError(JsonError::Kind::invalidValue, fmt::format("JSON member \"{}\" is out of range", key));
    }
    return value.get<std::int64_t>();
  }
  wrongType(key, "an integer");
}

enum class Excess { none, depth, values };

// Whether arrays and objects nest deeper than the depth bound, or hold more
// elements and members, all together, than the value bound, anywhere in the
// text. Only strings need tracking: malformed text is the parser's to
// refuse. A container holds one value more than its commas unless empty.
Excess excessOf(std::string_view text, const JsonLimits& limits) {
  std::size_t depth = 0;
  std::size_t values = 0;
  bool inString = false;
  bool escaped = false;
  bool opened = false;  // the last character outside white space opened a container
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and an escaped backslash does not escape the quote that follows it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // Unless it closes the container, the first character after an opening bracket starts a value
    // that no comma announces. "[[1, 2]]" counts the inner array, then 1, then 2 at the comma, 3
    // in all, while "[]" counts none. This runs before the tests below because the same character
    // may open a string or another container.
    if (opened) {
      opened = false;
      if (c != ']' && c != '}' && ++values > limits.maximumValues) return Excess::values;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limits.maximumDepth) return Excess::depth;
      opened = true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Requiring a depth above zero keeps a stray closing bracket from wrapping the unsigned
      // count.
      --depth;
    } else if (c == ',' && ++values > limits.maximumValues) {
      return Excess::values;
    }
  }
  return Excess::none;
}

}  // namespace

Json parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw JsonError(JsonError::Kind::syntax, e.what());
  }
}

OrderedJson parseOrderedJson(std::string_view text) {
  try {
    return OrderedJson::parse(text.begin(), text.end());
  } catch (const OrderedJson::exception& e) {
    throw JsonError(JsonError::Kind::syntax, e.what());
  }
}

std::optional<Json> tryParseJson(std::string_view text) {
  // With exceptions switched off, the parser reports bad text as a discarded value, which must not
  // reach the caller.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void requireWithinJsonLimits(std::string_view text, const JsonLimits& limits) {
  // Testing the length first refuses oversized text without a scan.
  if (text.size() > limits.maximumBytes) {
    throw JsonError(JsonError::Kind::syntax, fmt::format("JSON text is longer than {} bytes", limits.maximumBytes));
  }
  switch (excessOf(text, limits)) {
    case Excess::none: return;
    case Excess::depth:
      throw JsonError(JsonError::Kind::syntax, fmt::format("JSON nests deeper than {} levels", limits.maximumDepth));
    case Excess::values:
      throw JsonError(JsonError::Kind::syntax,
                      fmt::format("JSON holds more than {} values in its arrays and objects", limits.maximumValues));
  }
}

Json parseBoundedJson(std::string_view text, const JsonLimits& limits) {
  requireWithinJsonLimits(text, limits);
  return parseJson(text);
}

// Strict handling throws on a string that is not UTF-8 instead of replacing or dropping the bad
// bytes.
std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }
std::string dumpCompact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
}

// A JSON null counts as present here; the typed readers built on this then refuse it as the wrong
// type.
const Json& requireMember(const Json& object, std::string_view key) {
  const Json* value = findMember(object, key);
  if (!value) throw JsonError(JsonError::Kind::missingKey, fmt::format("JSON member \"{}\" is missing", key));
  return *value;
}

std::string requireString(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_string()) wrongType(key, "a string");
  return value.get<std::string>();
}

bool requireBool(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_boolean()) wrongType(key, "a Boolean");
  return value.get<bool>();
}

std::int64_t requireInt64(const Json& object, std::string_view key) { return asInt64(requireMember(object, key), key); }

double requireDouble(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_number()) wrongType(key, "a number");
  return value.get<double>();
}

// Absence and null are treated alike, but an `object` that is not a JSON object still throws from
// `findMember`.
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* value = findMember(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string");
  return value->get<std::string>();
}

std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key) {
  const Json* value = findMember(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return asInt64(*value, key);
}

std::optional<double> optionalDouble(const Json& object, std::string_view key) {
  const Json* value = findMember(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number");
  return value->get<double>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  const Json* value = findMember(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "a Boolean");
  return value->get<bool>();
}

}  // namespace korvello
