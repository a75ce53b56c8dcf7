// JSON helpers over nlohmann-json: parsing that reports a typed error instead
// of throwing the library's exceptions, strict typed member reads, and the
// compact form used for files whose bytes matter. Doubles round-trip exactly:
// nlohmann writes the shortest text that parses back to the same double.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_fwd.h"

namespace korvello {

class JsonError : public Error {
public:
  enum class Kind { syntax = 0, missingKey = 1, wrongType = 2, invalidValue = 3 };
  JsonError(Kind kind, std::string message) : Error("JsonError", static_cast<int>(kind), std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

// A value that JSON cannot represent (a non-finite number, text that is not
// UTF-8), found while writing. A `JsonError` of kind `invalidValue` for those
// that catch any JSON failure; its own type for those that must tell a
// failed write from a failed read.
class JsonEncodingError : public JsonError {
public:
  explicit JsonEncodingError(std::string message) : JsonError(Kind::invalidValue, std::move(message)) {}
};

// Parses one JSON document; throws JsonError(syntax) with the library's reason.
Json parseJson(std::string_view text);
OrderedJson parseOrderedJson(std::string_view text);
// Parses or returns nullopt (no exception).
std::optional<Json> tryParseJson(std::string_view text);

// The bounds of JSON that comes from outside (model folders, hubs): its size
// and its nesting of arrays and objects. The parser itself takes any depth,
// but the code that walks a value (copies, dumps, conversions) recurses once
// per level and ends the process long before 30,000 of them; 512 is what the
// platform's own JSON reader allows.
struct JsonLimits {
  std::size_t maximumBytes = std::size_t{64} << 20;
  std::size_t maximumDepth = 512;
  // Elements and members of all arrays and objects together. A value built
  // from many small ones costs far more than their text, so a reader that
  // keeps the whole value may bound their number too.
  std::size_t maximumValues = std::numeric_limits<std::size_t>::max();
};

// Refuses text longer, nested deeper or holding more values than the limits
// with JsonError (syntax), in one pass that builds nothing; for readers that
// build their own value from the text.
void requireWithinJsonLimits(std::string_view text, const JsonLimits& limits = {});
// That check, then `parseJson`. Files are read within the same limits by
// core/json_file.h.
Json parseBoundedJson(std::string_view text, const JsonLimits& limits = {});

// Compact text without spaces; UTF-8 kept as is (no \u escapes for non-ASCII).
std::string dumpCompact(const Json& value);
std::string dumpCompact(const OrderedJson& value);

// Strict member reads: the object must be an object, the key present and of the
// right JSON type (integers must be integral and in range); otherwise JsonError.
const Json& requireMember(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::int64_t requireInt64(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);  // integers accepted
// Absent or null gives nullopt; a present value of the wrong type throws.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

}  // namespace korvello
