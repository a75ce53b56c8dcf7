#include "core/json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace korvello {
namespace {

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
  throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not {}", key, expected));
}

const Json* findMember(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonError(JsonError::Kind::wrongType, "JSON value is not an object");
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::int64_t asInt64(const Json& value, std::string_view key) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw JsonError(JsonError::Kind::invalidValue, fmt::format("JSON member \"{}\" is out of range", key));
    }
    return value.get<std::int64_t>();
  }
  wrongType(key, "an integer");
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text.
// Only strings need tracking: malformed text is the parser's to refuse.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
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
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void requireWithinJsonLimits(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maximumBytes) {
    throw JsonError(JsonError::Kind::syntax, fmt::format("JSON text is longer than {} bytes", limits.maximumBytes));
  }
  if (nestsDeeperThan(text, limits.maximumDepth)) {
    throw JsonError(JsonError::Kind::syntax, fmt::format("JSON nests deeper than {} levels", limits.maximumDepth));
  }
}

Json parseBoundedJson(std::string_view text, const JsonLimits& limits) {
  requireWithinJsonLimits(text, limits);
  return parseJson(text);
}

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }
std::string dumpCompact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
}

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
