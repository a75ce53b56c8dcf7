// `Config`: the in-memory form of a JSON configuration document (config.json,
// tokenizer_config.json, tokenizer.json). A tagged union of eight kinds with
// byte-exact strings for texts and dictionary keys. Consumers name members in
// camelCase while documents use snake_case: the lookups try the name as
// given, then its snake-cased form, and never fail (a missing member is
// `null`).
//
//   Config config = Config::fromJsonObject(korvello::parseJson(text));
//   auto vocabSize = config.child("vocabSize").asInteger();  // or "vocab_size"
//
// Two readers of JSON differ on purpose: `fromJsonObject` follows the JSON
// object model (true and false become 1 and 0; 3.0 the integer 3), `decode`
// follows a typed decoder (booleans stay booleans; [7, "x"] is a token).
//
// Immutable value; any thread may read, compare, hash and describe it.
// Copies share the nested dictionaries and arrays.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_fwd.h"
#include "libs/brintholm_core/binary_distinct_string.h"

namespace brintholm {

class Config {
public:
  // In the order of the cases.
  enum class Kind { string, integer, boolean, floating, dictionary, array, token, null };
  using Dictionary = std::unordered_map<BinaryDistinctString, Config>;
  using Array = std::vector<Config>;
  struct Token {
    std::uint64_t id = 0;
    BinaryDistinctString text;
    friend bool operator==(const Token&, const Token&) = default;
  };

  Config() = default;  // null
  Config(std::nullptr_t) {}
  Config(BinaryDistinctString text) : data_(std::move(text)) {}
  Config(const char* utf8) : data_(BinaryDistinctString(utf8)) {}
  Config(const std::string& utf8) : data_(BinaryDistinctString(utf8)) {}
  Config(const char16_t* units) : data_(BinaryDistinctString(units)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Config(T integer) : data_(static_cast<std::int64_t>(integer)) {}
  Config(bool boolean) : data_(boolean) {}
  Config(float floating) : data_(Floating{floating, floating}) {}
  // Rounded to single precision; `asDouble` still gives the number itself.
  Config(double floating) : data_(Floating{static_cast<float>(floating), floating}) {}
  Config(Array elements) : data_(std::make_shared<const Array>(std::move(elements))) {}
  Config(Dictionary entries) : data_(std::make_shared<const Dictionary>(std::move(entries))) {}
  Config(Token token) : data_(std::move(token)) {}

  static Config array(std::initializer_list<Config> elements) { return Config(Array(elements)); }
  // A key given twice keeps the later value.
  static Config dictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> entries);
  static Config dictionary(const std::vector<std::pair<BinaryDistinctString, Config>>& entries);

  // From the JSON object model: objects, arrays, texts; a number that is an
  // integer without loss (booleans included) is `integer`, else one that
  // single precision holds exactly is `floating`, else `floating` rounded.
  static Config fromJsonObject(const korvello::Json& json);
  // `fromJsonObject` of the parsed text, read straight into the value
  // without a JSON tree in between (a tokenizer file holds hundreds of
  // thousands of entries). Throws korvello::JsonError (syntax) as
  // korvello::parseBoundedJson does, for text past core's JSON limits too.
  static Config fromJsonText(std::string_view text);
  // As a typed decoder reads it: null, integer, floating, boolean, text; a
  // two-element array of an unsigned integer and a text is a token; arrays;
  // objects; anything else null. Never fails.
  static Config decode(const korvello::Json& json);
  // Tokens as [identifier, text]; `decode` reads the result back as equal.
  korvello::Json encode() const;

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // On a dictionary: the entry for the name, else for its snake-cased form,
  // else null. On anything else: null.
  Config child(std::string_view name) const;
  Config child(const char* name) const { return child(std::string_view(name)); }
  Config child(const BinaryDistinctString& key) const;
  // As `child` on a dictionary (a missing key gives null); nothing at all on
  // anything else.
  std::optional<Config> childIfPresent(std::string_view name) const;

  std::optional<std::string> asString() const;
  std::optional<BinaryDistinctString> asBinaryDistinctString() const;
  std::optional<std::int64_t> asInteger() const;
  // A boolean; an integer (1 is true, every other false); a text lowercased:
  // "true", "t", "1" or "false", "f", "0".
  std::optional<bool> asBool() const;
  // A floating value, or an integer converted to single precision.
  std::optional<float> asFloating() const;
  // The same number before its rounding to single precision, as the
  // document wrote it: scores that tie once rounded need not tie as written.
  std::optional<double> asDouble() const;
  std::optional<Array> asArray() const;
  std::optional<Dictionary> asDictionary() const;
  // The array or dictionary itself rather than a copy (a tokenizer file's
  // vocabulary holds hundreds of thousands of entries); null for another
  // kind. Valid as long as this value or a copy of it lives.
  const Array* arrayIfAny() const;
  const Dictionary* dictionaryIfAny() const;
  // A token, or an array of a text and a non-negative integer, as (id, text).
  std::optional<std::pair<std::uint64_t, std::string>> tokenValue() const;
  // The texts of an array's string elements, others skipped.
  std::optional<std::vector<std::string>> stringArray() const;

  // Equal kinds by payload; integer and floating by value; a boolean and any
  // value whose `asBool` gives one by that flag. Not transitive: "1" equals
  // true, true equals 1, "1" does not equal 1.
  friend bool operator==(const Config& a, const Config& b);
  // Case number, then payload; values equal only through a conversion hash apart.
  std::size_t hashValue() const;
  // For messages: "text", 3, true, 2.5, {[key: value]}, [[1, 2]], (5, text), null.
  std::string description() const;

private:
  // A floating value compares, hashes and prints as its single-precision
  // number; the double it was read from rides along for `asDouble`.
  struct Floating {
    float value = 0;
    double read = 0;
  };
  // Alternatives in the order of `Kind`.
  std::variant<BinaryDistinctString, std::int64_t, bool, Floating, std::shared_ptr<const Dictionary>,
               std::shared_ptr<const Array>, Token, std::monostate>
      data_{std::monostate{}};
};

// The snake_case form of a key: every upper- or title-case letter lowercased
// and, unless it comes first or right after another capital, preceded by "_"
// (modelType → model_type, URLPath → urlpath, layer2Norm → layer2_norm).
BinaryDistinctString snakeCaseKey(const BinaryDistinctString& key);

}  // namespace brintholm

template <>
struct std::hash<brintholm::Config> {
  std::size_t operator()(const brintholm::Config& c) const noexcept { return c.hashValue(); }
};
