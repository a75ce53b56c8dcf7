// `BinaryDistinctString` and `BinaryDistinctCharacter`: texts whose identity
// is their exact UTF-16 code units. U+00E9 and U+0065 U+0301 are different
// values: they compare, order and hash apart, so configuration keys and
// vocabulary entries that differ only in composition stay distinct.
// Linguistic operations (counting characters, lower-casing, searching) use
// the Unicode text services and turn the result back into code units.
//
//   BinaryDistinctString key("unk_id");            // from UTF-8
//   BinaryDistinctString decomposed(u"e\u0301");   // from code units
//   decomposed.count();                            // 1 character, 2 units
//
// Positions (`count`, `index`, the slices) count characters (grapheme
// clusters); for ASCII text without CR LF they are code-unit positions.
// Breaking a position precondition stops the program with "Index out of
// bounds", like an out-of-range array index.
//
// Immutable values; any thread.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brintholm {

class BinaryDistinctCharacter {
public:
  // The units unchanged; nothing checks that they form one character.
  explicit BinaryDistinctCharacter(std::u16string bytes) : bytes_(std::move(bytes)) {}
  // The UTF-16 encoding of the whole UTF-8 text.
  explicit BinaryDistinctCharacter(std::string_view utf8);

  const std::u16string& bytes() const { return bytes_; }
  // "BinaryDistinctCharacter('<text>', bytes: ["0xE9", ...])".
  std::string description() const;

  friend bool operator==(const BinaryDistinctCharacter&, const BinaryDistinctCharacter&) = default;

private:
  std::u16string bytes_;
};

class BinaryDistinctString {
public:
  BinaryDistinctString() = default;
  // The code units unchanged (also the form for a UTF-16 platform text).
  BinaryDistinctString(std::u16string units) : value_(std::move(units)) {}
  BinaryDistinctString(const char16_t* units) : value_(units) {}
  // The UTF-16 encoding of a UTF-8 text.
  BinaryDistinctString(std::string_view utf8);
  BinaryDistinctString(const std::string& utf8) : BinaryDistinctString(std::string_view(utf8)) {}
  BinaryDistinctString(const char* utf8) : BinaryDistinctString(std::string_view(utf8)) {}
  explicit BinaryDistinctString(const BinaryDistinctCharacter& character) : value_(character.bytes()) {}
  explicit BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters);

  const std::u16string& value() const { return value_; }
  // The text as UTF-16 (the code units) and as UTF-8; `description` equals `string`.
  const std::u16string& nsString() const { return value_; }
  std::string string() const;
  std::string description() const { return string(); }
  bool empty() const { return value_.empty(); }

  // Characters of the text, not code units (U+0065 U+0301 counts 1, CR LF 1).
  std::int64_t count() const;
  std::int64_t startIndex() const { return 0; }
  std::int64_t endIndex() const { return count(); }
  // i + n; stops the program unless 0 ≤ i + n ≤ count().
  std::int64_t index(std::int64_t i, std::int64_t offsetBy) const;
  // i + n, or nothing when it passes `limit` (an upper bound whatever the sign of n).
  std::optional<std::int64_t> index(std::int64_t i, std::int64_t offsetBy, std::int64_t limit) const;
  // The characters [lower, upper); stops the program unless 0 ≤ lower ≤ upper ≤ count().
  BinaryDistinctString slice(std::int64_t lower, std::int64_t upper) const;
  // The characters from `lower` to the end; stops the program unless 0 ≤ lower ≤ count().
  BinaryDistinctString sliceFrom(std::int64_t lower) const;
  // One value per character, each holding that character's units.
  std::vector<BinaryDistinctCharacter> characters() const;

  bool hasPrefix(const BinaryDistinctString& prefix) const;
  bool hasSuffix(const BinaryDistinctString& suffix) const;
  // Full Unicode lowercase mapping, independent of the process's locale.
  BinaryDistinctString lowercased() const;
  // Every occurrence of `target`, matched under canonical equivalence (not
  // unit by unit), replaced by `replacement`.
  BinaryDistinctString replacingOccurrences(const BinaryDistinctString& target,
                                            const BinaryDistinctString& replacement) const;

  friend BinaryDistinctString operator+(const BinaryDistinctString& a, const BinaryDistinctString& b) {
    return BinaryDistinctString(a.value_ + b.value_);
  }
  friend bool operator==(const BinaryDistinctString&, const BinaryDistinctString&) = default;
  // Lexicographic over the units as unsigned numbers; a proper prefix is less.
  friend std::strong_ordering operator<=>(const BinaryDistinctString& a, const BinaryDistinctString& b) {
    const int c = a.value_.compare(b.value_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

  // Of the units, in order; equal values hash alike.
  std::size_t hashValue() const;

private:
  std::u16string value_;
};

template <class Value>
using BinaryDistinctDictionary = std::unordered_map<BinaryDistinctString, Value>;

// The string-like types a text value may be given as: byte-exact, UTF-8 or UTF-16.
template <class T>
concept StringConvertible =
    std::same_as<T, BinaryDistinctString> || std::same_as<T, std::string> || std::same_as<T, std::u16string>;

}  // namespace brintholm

template <>
struct std::hash<brintholm::BinaryDistinctString> {
  std::size_t operator()(const brintholm::BinaryDistinctString& s) const noexcept { return s.hashValue(); }
};

template <>
struct std::hash<brintholm::BinaryDistinctCharacter> {
  std::size_t operator()(const brintholm::BinaryDistinctCharacter& c) const noexcept {
    return brintholm::BinaryDistinctString(c).hashValue();
  }
};

namespace brintholm {

// Merges `other` into `dictionary`: its keys (byte-exact strings, UTF-8 or
// UTF-16 texts) are converted to byte-exact strings; a key present in both
// keeps strategy(stored, incoming), a new key is inserted. When two keys of
// `other` convert to one (only ill-formed text can), both meet the strategy
// in `other`'s iteration order.
template <class Value, StringConvertible Key, class Strategy>
void merge(BinaryDistinctDictionary<Value>& dictionary, const std::unordered_map<Key, Value>& other,
           Strategy&& strategy) {
  for (const auto& [key, incoming] : other) {
    BinaryDistinctString converted(key);
    auto it = dictionary.find(converted);
    if (it == dictionary.end()) {
      dictionary.emplace(std::move(converted), incoming);
    } else {
      it->second = strategy(it->second, incoming);
    }
  }
}

template <class Value, StringConvertible Key, class Strategy>
BinaryDistinctDictionary<Value> merging(const BinaryDistinctDictionary<Value>& dictionary,
                                        const std::unordered_map<Key, Value>& other, Strategy&& strategy) {
  BinaryDistinctDictionary<Value> copy = dictionary;
  merge(copy, other, std::forward<Strategy>(strategy));
  return copy;
}

}  // namespace brintholm
