/*
 * Keeps text as UTF-16 code units and finds character positions by asking the Unicode text
 * services for grapheme boundaries. The boundary list holds the start of each character plus the
 * end of the text, so it is one longer than the number of characters. Nothing is cached: count,
 * slice, characters and the checked index each scan the whole text again, which matters in loops.
 */
#include "libs/brintholm_core/binary_distinct_string.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/text/text.h"
#include "core/text/utf16_text.h"

namespace brintholm {
namespace {

[[noreturn]] void indexOutOfBounds() {
  std::fputs("Fatal error: Index out of bounds\n", stderr);
  std::abort();
}

// Signed overflow is undefined in C++, so a sum that does not fit is treated as a position out of
// bounds.
std::int64_t checkedSum(std::int64_t i, std::int64_t n) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(i, n, &sum)) indexOutOfBounds();
  return sum;
}

}  // namespace

BinaryDistinctCharacter::BinaryDistinctCharacter(std::string_view utf8) : bytes_(korvello::text::toUtf16(utf8)) {}

std::string BinaryDistinctCharacter::description() const {
  std::string units;
  for (char16_t unit : bytes_) {
    if (!units.empty()) units += ", ";
    // At least two hex digits: U+000A gives 0x0A, U+3042 gives 0x3042. A character outside the BMP
    // lists its two surrogates.
    units += fmt::format("\"0x{:02X}\"", static_cast<unsigned>(unit));
  }
  return fmt::format("BinaryDistinctCharacter('{}', bytes: [{}])", korvello::text::toUtf8(bytes_), units);
}

BinaryDistinctString::BinaryDistinctString(std::string_view utf8) : value_(korvello::text::toUtf16(utf8)) {}

BinaryDistinctString::BinaryDistinctString(const std::vector<BinaryDistinctCharacter>& characters) {
  // Joined units may merge into fewer characters: "e" followed by U+0301 counts as one.
  for (const auto& c : characters) value_ += c.bytes();
}

std::string BinaryDistinctString::string() const { return korvello::text::toUtf8(value_); }

std::int64_t BinaryDistinctString::count() const {
  return static_cast<std::int64_t>(korvello::text::graphemeBoundariesUtf16(value_).size()) - 1;
}

std::int64_t BinaryDistinctString::index(std::int64_t i, std::int64_t offsetBy) const {
  const std::int64_t result = checkedSum(i, offsetBy);
  if (result < 0 || result > count()) indexOutOfBounds();
  return result;
}

std::optional<std::int64_t> BinaryDistinctString::index(std::int64_t i, std::int64_t offsetBy,
                                                        std::int64_t limit) const {
  // Only overflow and the limit are tested here, not the text's own bounds: 3 + 2 with limit 4
  // gives nothing, 3 - 1 gives 2.
  const std::int64_t result = checkedSum(i, offsetBy);
  if (result > limit) return std::nullopt;
  return result;
}

BinaryDistinctString BinaryDistinctString::slice(std::int64_t lower, std::int64_t upper) const {
  const auto boundaries = korvello::text::graphemeBoundariesUtf16(value_);
  const auto characterCount = static_cast<std::int64_t>(boundaries.size()) - 1;
  if (lower < 0 || upper > characterCount || lower > upper) indexOutOfBounds();
  // For "e", U+0301, "x" the boundaries are 0, 2, 3, so slice(1, 2) takes one unit from offset 2,
  // the "x".
  const std::size_t start = boundaries[static_cast<std::size_t>(lower)];
  const std::size_t end = boundaries[static_cast<std::size_t>(upper)];
  if (start == 0 && end == value_.size()) return *this;
  return BinaryDistinctString(value_.substr(start, end - start));
}

// A lower beyond the end exceeds count() and is stopped by the check in slice.
BinaryDistinctString BinaryDistinctString::sliceFrom(std::int64_t lower) const { return slice(lower, count()); }

std::vector<BinaryDistinctCharacter> BinaryDistinctString::characters() const {
  const auto boundaries = korvello::text::graphemeBoundariesUtf16(value_);
  std::vector<BinaryDistinctCharacter> out;
  out.reserve(boundaries.size() - 1);
  const std::u16string_view units(value_);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    std::u16string character(units.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
    out.push_back(BinaryDistinctCharacter(std::move(character)));
  }
  return out;
}

bool BinaryDistinctString::hasPrefix(const BinaryDistinctString& prefix) const {
  // Compares units, so a prefix may end inside a character: "e" is a prefix of "e" followed by
  // U+0301.
  return std::u16string_view(value_).starts_with(prefix.value_);
}

bool BinaryDistinctString::hasSuffix(const BinaryDistinctString& suffix) const {
  return std::u16string_view(value_).ends_with(suffix.value_);
}

BinaryDistinctString BinaryDistinctString::lowercased() const {
  return BinaryDistinctString(korvello::text::lowercasedUtf16(value_));
}

BinaryDistinctString BinaryDistinctString::replacingOccurrences(const BinaryDistinctString& target,
                                                                const BinaryDistinctString& replacement) const {
  return BinaryDistinctString(korvello::text::replacingOccurrencesCanonical(value_, target.value_, replacement.value_));
}

std::size_t BinaryDistinctString::hashValue() const {
  // Over the bytes at once rather than unit by unit: a tokenizer file's
  // vocabulary hashes hundreds of thousands of keys, each again on every
  // growth of its dictionary.
  return std::hash<std::u16string_view>()(value_);
}

}  // namespace brintholm
