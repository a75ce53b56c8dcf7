/*
 * Turns JSON into a tree of typed values, then reads, compares, hashes and writes that tree.
 * fromJsonText builds it straight from text through ConfigReader, fromJsonObject converts a parsed
 * JSON tree with the same rules for numbers and booleans, and decode has rules of its own that
 * keep booleans and recognise tokens. Lookups go through child, which retries with snakeCaseKey,
 * and the typed getters return nothing when the kind does not fit. Dictionaries and arrays sit
 * behind shared pointers to const, so changing one means building a new value.
 */
#include "libs/brintholm_core/config.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/brintholm_core/hasher.h"

namespace brintholm {
namespace {

using Json = korvello::Json;

// Whether a double is an integer that a signed 64-bit integer holds.
std::optional<std::int64_t> exactInt64(double d) {
  // 2^63 is exactly representable; the range is [-2^63, 2^63).
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  // The range test above has already turned away NaN and the infinities, so trunc sees a finite
  // number: 3.0 passes, 3.5 does not. The range must be tested before the cast, because casting a
  // double that does not fit is undefined.
  if (std::trunc(d) != d) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Gives an integer only when nothing is lost: 2.0 reads as 2, while 2.5, an unsigned number above
// 2^63 - 1 and anything that is not a number give nothing.
std::optional<std::int64_t> numberAsInt64(const Json& json) {
  switch (json.type()) {
    case Json::value_t::number_integer: return json.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return exactInt64(json.get<double>());
    default: return std::nullopt;
  }
}

double numberAsDouble(const Json& json) {
  switch (json.type()) {
    case Json::value_t::number_integer: return static_cast<double>(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(json.get<std::uint64_t>());
    default: return json.get<double>();
  }
}

// Adds the fraction that the shortest text leaves out, so a whole float cannot be taken for an
// integer: 1 becomes 1.0. Text with a point or an exponent, such as 1e+20, stays as it is, and so
// do inf and nan.
std::string floatingText(float value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Scalars of UTF-16 text; an unpaired surrogate stands for itself.
std::vector<char32_t> scalars(std::u16string_view units) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // The length check comes before the look at the next unit, so a high surrogate at the end is
    // kept alone. For D83D DE00 the sum below is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// The inverse of scalars. 0x1F600 less 0x10000 is 0xF600, whose upper bits give 0x3D and so D83D,
// and whose low ten bits give 0x200 and so DE00. A lone surrogate is below 0x10000 and goes out
// unchanged.
void appendScalar(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// Ends the process, so the switch in fromJsonObject needs no value after it. The replace handler
// keeps dump from throwing on text that is not valid UTF-8 before the message is printed.
[[noreturn]] void unknownType(const Json& json) {
  const std::string message = fmt::format("unknown type: nlohmann::json::{} {}", json.type_name(),
                                          json.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::abort();
}

// Builds the value of `fromJsonObject` as the parser reads the text: each
// open object or array is a frame, filled and then handed to its parent.
class ConfigReader final : public nlohmann::json_sax<Json> {
public:
  Config result;
  std::string error;

  bool null() override { return put(Config()); }
  bool boolean(bool value) override { return put(Config(static_cast<std::int64_t>(value ? 1 : 0))); }
  bool number_integer(number_integer_t value) override { return put(Config(static_cast<std::int64_t>(value))); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(Config(static_cast<double>(value)));
    }
    return put(Config(static_cast<std::int64_t>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override {
    // A float with a whole value turns into an integer, so 1e3 reads as 1000 and -0.0 as 0, its
    // sign lost.
    if (auto integer = exactInt64(value)) return put(Config(*integer));
    return put(Config(static_cast<double>(value)));
  }
  bool string(string_t& value) override { return put(Config(BinaryDistinctString(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text holds none
  bool start_object(std::size_t) override {
    // The second field marks where this object's members begin. In {"x":1,"a":{"b":2}} the inner
    // frame starts at 1, since x already waits at 0, and end_object takes only what lies from
    // there on.
    frames_.push_back(Frame{true, members_.size(), {}});
    return true;
  }
  bool key(string_t& value) override {
    // The key waits in the frame until its value is complete. A nested object pushes its own
    // frame, so its keys cannot overwrite this one.
    frames_.back().key = BinaryDistinctString(value);
    return true;
  }
  bool end_object() override {
    // The start is read before the frame goes, and the frame goes before put, so that put sees the
    // parent on top and files the dictionary under the parent's waiting key.
    const std::size_t start = frames_.back().start;
    frames_.pop_back();
    Config::Dictionary dictionary;
    // Twice the buckets: inserting into a filled bucket reads the keys of
    // others.
    dictionary.reserve(2 * (members_.size() - start));
    // A key given twice keeps the later value, as the JSON tree does.
    for (std::size_t i = start; i < members_.size(); ++i) {
      dictionary.insert_or_assign(std::move(members_[i].first), std::move(members_[i].second));
    }
    // erase, not resize: a key has no empty value to grow with.
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
    return put(Config(std::move(dictionary)));
  }
  bool start_array(std::size_t) override {
    frames_.push_back(Frame{false, elements_.size(), {}});
    return true;
  }
  bool end_array() override {
    const std::size_t start = frames_.back().start;
    frames_.pop_back();
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(start);
    Config::Array array(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    // The moved-from elements must leave the stack before put, which may push the finished array
    // onto this same stack for an enclosing array.
    elements_.erase(first, elements_.end());
    return put(Config(std::move(array)));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

private:
  // The members and elements of every open frame wait on two shared stacks,
  // so each finished dictionary is sized once and each array allocated once
  // (a tokenizer file holds hundreds of thousands of them).
  struct Frame {
    bool object = false;
    std::size_t start = 0;  // its first member or element on the stack
    BinaryDistinctString key;
  };

  // The key can be moved out because the parser calls key before each member's value. Returning
  // true tells the parser to go on.
  bool put(Config value) {
    if (frames_.empty()) {
      result = std::move(value);
    } else if (frames_.back().object) {
      members_.emplace_back(std::move(frames_.back().key), std::move(value));
    } else {
      elements_.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::vector<std::pair<BinaryDistinctString, Config>> members_;
  Config::Array elements_;
};

}  // namespace

Config Config::fromJsonText(std::string_view text) {
  // The value nests as the text does, and each level costs its builder and
  // its destructor a frame of the stack.
  korvello::requireWithinJsonLimits(text);
  ConfigReader reader;
  // Text left over after the first value also fails the parse, so a partly built result is not
  // returned.
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
    throw korvello::JsonError(korvello::JsonError::Kind::syntax, reader.error);
  }
  return std::move(reader.result);
}

Config Config::dictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> entries) {
  Dictionary d;
  for (const auto& [key, value] : entries) d.insert_or_assign(key, value);
  return Config(std::move(d));
}

Config Config::dictionary(const std::vector<std::pair<BinaryDistinctString, Config>>& entries) {
  Dictionary d;
  for (const auto& [key, value] : entries) d.insert_or_assign(key, value);
  return Config(std::move(d));
}

// Calls itself for each level of nesting and gives numbers and booleans the same kinds as
// ConfigReader does: true becomes integer 1, 2.0 becomes integer 2. Kinds that JSON text cannot
// hold, such as binary, stop the program.
Config Config::fromJsonObject(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object: {
      Dictionary d;
      d.reserve(json.size());
      for (const auto& [key, value] : json.items()) d.insert_or_assign(BinaryDistinctString(key), fromJsonObject(value));
      return Config(std::move(d));
    }
    case Json::value_t::array: {
      Array a;
      a.reserve(json.size());
      for (const auto& element : json) a.push_back(fromJsonObject(element));
      return Config(std::move(a));
    }
    case Json::value_t::string: return Config(BinaryDistinctString(json.get_ref<const std::string&>()));
    // The object model's booleans are numbers that pass the integer test.
    case Json::value_t::boolean: return Config(static_cast<std::int64_t>(json.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      if (auto integer = numberAsInt64(json)) return Config(*integer);
      // Exactly held by single precision, or else rounded to it: an unsigned
      // integer beyond the signed range is nearer its value as a float than
      // wrapped into a signed integer.
      return Config(numberAsDouble(json));
    }
    case Json::value_t::null: return Config();
    default: unknownType(json);
  }
}

// Reads by other rules than fromJsonObject: booleans keep their own kind, a pair of a non-negative
// whole number and a string becomes a token, and kinds that JSON text cannot hold become null
// instead of stopping the program.
Config Config::decode(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null: return Config();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      if (auto integer = numberAsInt64(json)) return Config(*integer);
      const double d = numberAsDouble(json);
      // A number single precision cannot hold reads as nothing at all.
      if (std::isfinite(static_cast<float>(d))) return Config(d);
      // For example 1e39 is past the largest float, about 3.4e38, so it decodes to null, while
      // fromJsonObject still makes a floating value of it.
      return Config();
    }
    case Json::value_t::boolean: return Config(json.get<bool>());
    case Json::value_t::string: return Config(BinaryDistinctString(json.get_ref<const std::string&>()));
    case Json::value_t::array: {
      if (json.size() == 2 && json[1].is_string()) {
        std::optional<std::uint64_t> id;
        // Unsigned numbers are taken directly, so identifiers above the signed range survive.
        // Otherwise the first item must be whole and not negative: [5.0, "x"] is token 5, while
        // [-1, "x"] stays an array of two values.
        if (json[0].is_number_unsigned()) {
          id = json[0].get<std::uint64_t>();
        } else if (auto integer = numberAsInt64(json[0]); integer && *integer >= 0) {
          id = static_cast<std::uint64_t>(*integer);
        }
        if (id) return Config(Token{*id, BinaryDistinctString(json[1].get_ref<const std::string&>())});
      }
      Array a;
      a.reserve(json.size());
      for (const auto& element : json) a.push_back(decode(element));
      return Config(std::move(a));
    }
    case Json::value_t::object: {
      Dictionary d;
      for (const auto& [key, value] : json.items()) d.insert_or_assign(BinaryDistinctString(key), decode(value));
      return Config(std::move(d));
    }
    default: return Config();
  }
}

Json Config::encode() const {
  switch (kind()) {
    case Kind::string: return std::get<BinaryDistinctString>(data_).string();
    case Kind::integer: return std::get<std::int64_t>(data_);
    case Kind::boolean: return std::get<bool>(data_);
    case Kind::floating: {
      const float f = std::get<Floating>(data_).value;
      // Infinity and NaN skip the text step; nlohmann writes them as null when the tree is dumped.
      if (!std::isfinite(f)) return Json(static_cast<double>(f));
      // The double nearest the float's shortest text, so "0.1" stays 0.1 in
      // the written file instead of 0.10000000149011612.
      return Json(std::strtod(fmt::format("{}", f).c_str(), nullptr));
    }
    case Kind::dictionary: {
      Json object = Json::object();
      for (const auto& [key, value] : *std::get<std::shared_ptr<const Dictionary>>(data_)) {
        object[key.string()] = value.encode();
      }
      return object;
    }
    case Kind::array: {
      Json array = Json::array();
      for (const auto& element : *std::get<std::shared_ptr<const Array>>(data_)) array.push_back(element.encode());
      return array;
    }
    case Kind::token: {
      const auto& token = std::get<Token>(data_);
      // A plain array of a non-negative integer and a string encodes to the same JSON as a token,
      // so after a round trip through decode [7, "x"] is a token and no longer an array.
      return Json::array({token.id, token.text.string()});
    }
    case Kind::null: break;
  }
  return nullptr;
}

// Missing keys and values that are no dictionary give null instead of an error, so lookups can be
// chained. The exact key is tried first: asking for maxLength finds max_length only when maxLength
// itself is absent.
Config Config::child(const BinaryDistinctString& key) const {
  if (kind() != Kind::dictionary) return Config();
  const auto& d = *std::get<std::shared_ptr<const Dictionary>>(data_);
  if (auto it = d.find(key); it != d.end()) return it->second;
  if (auto it = d.find(snakeCaseKey(key)); it != d.end()) return it->second;
  return Config();
}

Config Config::child(std::string_view name) const { return child(BinaryDistinctString(name)); }

// Nothing comes back only when this value is not a dictionary. A missing key still gives a filled
// optional that holds a null Config, so a caller that needs the key must check for null too.
std::optional<Config> Config::childIfPresent(std::string_view name) const {
  if (kind() != Kind::dictionary) return std::nullopt;
  return child(name);
}

std::optional<std::string> Config::asString() const {
  if (kind() != Kind::string) return std::nullopt;
  return std::get<BinaryDistinctString>(data_).string();
}

std::optional<BinaryDistinctString> Config::asBinaryDistinctString() const {
  if (kind() != Kind::string) return std::nullopt;
  return std::get<BinaryDistinctString>(data_);
}

std::optional<std::int64_t> Config::asInteger() const {
  if (kind() != Kind::integer) return std::nullopt;
  return std::get<std::int64_t>(data_);
}

// Integers are accepted because fromJsonObject and ConfigReader store JSON booleans as 1 and 0. 1
// is true and every other integer is false; text is compared without regard to case, and words
// outside the two lists, such as yes, give nothing.
std::optional<bool> Config::asBool() const {
  switch (kind()) {
    case Kind::boolean: return std::get<bool>(data_);
    case Kind::integer: return std::get<std::int64_t>(data_) == 1;
    case Kind::string: {
      const std::u16string lower = korvello::text::lowercasedUtf16(std::get<BinaryDistinctString>(data_).value());
      if (lower == u"true" || lower == u"t" || lower == u"1") return true;
      if (lower == u"false" || lower == u"f" || lower == u"0") return false;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::optional<float> Config::asFloating() const {
  if (kind() == Kind::floating) return std::get<Floating>(data_).value;
  if (kind() == Kind::integer) return static_cast<float>(std::get<std::int64_t>(data_));
  return std::nullopt;
}

// A floating value keeps two numbers: this returns read, while asFloating, ==, hashValue and
// encode work on value.
std::optional<double> Config::asDouble() const {
  if (kind() == Kind::floating) return std::get<Floating>(data_).read;
  if (kind() == Kind::integer) return static_cast<double>(std::get<std::int64_t>(data_));
  return std::nullopt;
}

std::optional<Config::Array> Config::asArray() const {
  if (kind() != Kind::array) return std::nullopt;
  return *std::get<std::shared_ptr<const Array>>(data_);
}

std::optional<Config::Dictionary> Config::asDictionary() const {
  if (kind() != Kind::dictionary) return std::nullopt;
  return *std::get<std::shared_ptr<const Dictionary>>(data_);
}

// The pointer is borrowed from the shared container and is valid only while some Config still
// holds it. Null means another kind, not an empty array.
const Config::Array* Config::arrayIfAny() const {
  if (kind() != Kind::array) return nullptr;
  return std::get<std::shared_ptr<const Array>>(data_).get();
}

const Config::Dictionary* Config::dictionaryIfAny() const {
  if (kind() != Kind::dictionary) return nullptr;
  return std::get<std::shared_ptr<const Dictionary>>(data_).get();
}

std::optional<std::pair<std::uint64_t, std::string>> Config::tokenValue() const {
  if (kind() == Kind::token) {
    const auto& token = std::get<Token>(data_);
    return std::pair(token.id, token.text.string());
  }
  if (kind() != Kind::array) return std::nullopt;
  const auto& a = *std::get<std::shared_ptr<const Array>>(data_);
  // A plain array must have the text first, as in ["x", 5], the reverse of the order that decode
  // and encode use for tokens.
  if (a.size() != 2 || a[0].kind() != Kind::string || a[1].kind() != Kind::integer) return std::nullopt;
  const std::int64_t id = std::get<std::int64_t>(a[1].data_);
  // An identifier is unsigned: a negative one is no token.
  if (id < 0) return std::nullopt;
  return std::pair(static_cast<std::uint64_t>(id), std::get<BinaryDistinctString>(a[0].data_).string());
}

// Elements of other kinds are skipped, so ["a", 1, "b"] gives two strings and positions may no
// longer match the array.
std::optional<std::vector<std::string>> Config::stringArray() const {
  if (kind() != Kind::array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *std::get<std::shared_ptr<const Array>>(data_)) {
    if (element.kind() == Kind::string) out.push_back(std::get<BinaryDistinctString>(element.data_).string());
  }
  return out;
}

bool operator==(const Config& a, const Config& b) {
  using Kind = Config::Kind;
  const Kind ka = a.kind(), kb = b.kind();
  // Comes before the check for equal kinds, because true must equal the integer 1 that
  // fromJsonObject makes of a JSON true. asBool reads both sides, so the text T equals true as
  // well, and a side it cannot read makes the result false.
  if (ka == Kind::boolean || kb == Kind::boolean) {
    const auto fa = a.asBool(), fb = b.asBool();
    return fa && fb && *fa == *fb;
  }
  if (ka == Kind::integer && kb == Kind::floating) {
    // Compared in single precision, so the integer 16777217 equals a floating 16777216.
    return static_cast<float>(std::get<std::int64_t>(a.data_)) == std::get<Config::Floating>(b.data_).value;
  }
  if (ka == Kind::floating && kb == Kind::integer) return b == a;
  if (ka != kb) return false;
  switch (ka) {
    case Kind::string: return std::get<BinaryDistinctString>(a.data_) == std::get<BinaryDistinctString>(b.data_);
    case Kind::integer: return std::get<std::int64_t>(a.data_) == std::get<std::int64_t>(b.data_);
    case Kind::floating: return std::get<Config::Floating>(a.data_).value == std::get<Config::Floating>(b.data_).value;
    case Kind::dictionary: {
      const auto& da = *std::get<std::shared_ptr<const Config::Dictionary>>(a.data_);
      const auto& db = *std::get<std::shared_ptr<const Config::Dictionary>>(b.data_);
      // With equal sizes and unique keys, finding each key of one side in the other is enough. The
      // values use this same operator, so {a: 1} equals {a: true}.
      if (da.size() != db.size()) return false;
      for (const auto& [key, value] : da) {
        auto it = db.find(key);
        if (it == db.end() || !(value == it->second)) return false;
      }
      return true;
    }
    case Kind::array: {
      const auto& xa = *std::get<std::shared_ptr<const Config::Array>>(a.data_);
      const auto& xb = *std::get<std::shared_ptr<const Config::Array>>(b.data_);
      if (xa.size() != xb.size()) return false;
      for (std::size_t i = 0; i < xa.size(); ++i) {
        if (!(xa[i] == xb[i])) return false;
      }
      return true;
    }
    case Kind::token: return std::get<Config::Token>(a.data_) == std::get<Config::Token>(b.data_);
    case Kind::null: return true;
    case Kind::boolean: break;
  }
  return false;
}

std::size_t Config::hashValue() const {
  Hasher hasher;
  auto feedText = [&](const BinaryDistinctString& text) {
    // The length goes in ahead of the units, which marks where the text ends in the sequence fed
    // to the hasher.
    hasher.combine(text.value().size());
    for (char16_t unit : text.value()) hasher.combine(unit);
  };
  switch (kind()) {
    case Kind::null: hasher.combine(0); break;
    case Kind::string:
      hasher.combine(1);
      feedText(std::get<BinaryDistinctString>(data_));
      break;
    case Kind::integer:
      hasher.combine(2);
      hasher.combine(static_cast<std::uint64_t>(std::get<std::int64_t>(data_)));
      break;
    case Kind::boolean:
      hasher.combine(3);
      hasher.combine(std::get<bool>(data_) ? 1 : 0);
      break;
    case Kind::floating: {
      hasher.combine(4);
      const float f = std::get<Floating>(data_).value;
      std::uint32_t bits = 0;
      // Both zeros feed 0, as they compare equal.
      if (f != 0.0f) std::memcpy(&bits, &f, sizeof bits);
      hasher.combine(bits);
      break;
    }
    case Kind::dictionary: {
      hasher.combine(5);
      std::uint64_t combined = 0;
      for (const auto& [key, value] : *std::get<std::shared_ptr<const Dictionary>>(data_)) {
        // Each entry starts from a copy of the hasher and is joined by XOR, which gives the same
        // result in any order. Equal dictionaries may iterate differently, so feeding entries one
        // after another could give them different hashes.
        Hasher entry = hasher;
        entry.combine(key.hashValue());
        entry.combine(value.hashValue());
        combined ^= entry.finalize();
      }
      hasher.combine(combined);
      break;
    }
    case Kind::array:
      hasher.combine(6);
      for (const auto& element : *std::get<std::shared_ptr<const Array>>(data_)) hasher.combine(element.hashValue());
      break;
    case Kind::token: {
      hasher.combine(7);
      const auto& token = std::get<Token>(data_);
      hasher.combine(token.id);
      feedText(token.text);
      break;
    }
  }
  return hasher.finalize();
}

// Meant for display, not for reading back: strings are not escaped, and dictionary entries appear
// in the map's iteration order. One entry gives {[a: 1]}, and an empty array gives [[]].
std::string Config::description() const {
  switch (kind()) {
    case Kind::string: return "\"" + std::get<BinaryDistinctString>(data_).string() + "\"";
    case Kind::integer: return std::to_string(std::get<std::int64_t>(data_));
    case Kind::boolean: return std::get<bool>(data_) ? "true" : "false";
    case Kind::floating: return floatingText(std::get<Floating>(data_).value);
    case Kind::dictionary: {
      const auto& d = *std::get<std::shared_ptr<const Dictionary>>(data_);
      if (d.empty()) return "{[:]}";
      std::string out = "{[";
      bool first = true;
      for (const auto& [key, value] : d) {
        if (!first) out += ", ";
        first = false;
        out += key.string() + ": " + value.description();
      }
      return out + "]}";
    }
    case Kind::array: {
      std::string out = "[[";
      bool first = true;
      for (const auto& element : *std::get<std::shared_ptr<const Array>>(data_)) {
        if (!first) out += ", ";
        first = false;
        out += element.description();
      }
      return out + "]]";
    }
    case Kind::token: {
      const auto& token = std::get<Token>(data_);
      return fmt::format("({}, {})", token.id, token.text.string());
    }
    case Kind::null: break;
  }
  return "null";
}

// A word starts where an uppercase letter follows a character that is not one, so maxLength
// becomes max_length and modelID becomes model_id. A run of capitals counts as one word, so
// HTTPServer becomes httpserver. A key without capitals comes back unchanged.
BinaryDistinctString snakeCaseKey(const BinaryDistinctString& key) {
  std::u16string out;
  bool previousUpper = false;
  bool first = true;
  for (char32_t c : scalars(key.value())) {
    const bool upper = korvello::text::isUppercaseOrTitlecaseLetter(c);
    if (upper) {
      if (!first && !previousUpper) out.push_back(u'_');
      std::u16string one;
      appendScalar(one, c);
      out += korvello::text::lowercasedUtf16(one);
    } else {
      appendScalar(out, c);
    }
    previousUpper = upper;
    first = false;
  }
  return BinaryDistinctString(std::move(out));
}

}  // namespace brintholm
