// What the written-to-spoken measure rules share: `UnitInfo`, the value of
// their unit tables (how a unit is spoken after one and after any other
// quantity), the unsigned 128-bit parse of their numbers, and the unit
// matching that finds which units of a table may end a text.
//
//   for (const auto& candidate : match_units(text, units)) { ... read candidate.number ... }
//
// Pure functions; any thread. Candidates hold views of the text and of the
// table's keys, valid while both live.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace oskeline::tn {

struct UnitInfo {
  // After a count of exactly one, and after "per".
  std::string_view singular;
  // After every other count, after a decimal and after a scale word.
  std::string_view plural;
  bool operator==(const UnitInfo& other) const { return singular == other.singular && plural == other.plural; }
};

using UnitTable = std::unordered_map<std::string_view, UnitInfo>;

// The unit of a language without plurals: one spoken form after every count.
struct SpokenUnit {
  std::string_view spoken;
  bool operator==(const SpokenUnit& other) const { return spoken == other.spoken; }
};

using SpokenUnitTable = std::unordered_map<std::string_view, SpokenUnit>;

// 0 to 2^128 - 1 with one leading "+" allowed and leading zeros allowed;
// an empty text, a lone sign, a "-", any other byte or overflow fails.
std::optional<unsigned __int128> parse_u128(std::string_view text);

// Whether the unit `key` may stand at the end of `text`: the text ends with
// its bytes and is exactly the key, or a one-letter key follows a space, or
// any other key follows a space or an ASCII digit ("5km", "50%"). Only
// U+0020 counts as the space. With `letter_after_digit` a one-letter key but
// "s" (a decade's "1990s") follows a digit too ("5m", "500gの砂糖").
bool unit_ends_text(std::string_view text, std::string_view key, bool letter_after_digit = false);

// Whether the unit `key` is also an everyday word of the language `lang`
// ("en", "de", "es", "fr", "hi", "ja", "zh"): "in" in every language, "mi"
// in Spanish. The sentence forms read such a unit only where it is written
// as one ("5in", "5 in." or "5 in x 3 in"), never before a word that goes on
// with the sentence ("born in 1984 in Ohio").
bool is_word_unit(std::string_view lang, std::string_view key);

// The text before a unit that ends it, trimmed.
std::string_view unit_number_text(std::string_view text, std::string_view key);

template <typename Info>
struct UnitCandidate {
  std::string_view key;
  Info entry;
  // The text before the unit, trimmed; never empty.
  std::string_view number;
};

// Every unit of `entries` (a range of (key, entry) pairs in any order) that
// may end `text`, longest key first; a unit with nothing before it is
// refused. The keys are suffixes of one text, so no two have the same
// length and the order never depends on the order of `entries`. Collected
// afresh on every call. `letter_after_digit` as for `unit_ends_text`.
template <typename Entries>
auto match_units(std::string_view text, const Entries& entries, bool letter_after_digit = false) {
  using Info = std::remove_cvref_t<decltype(std::begin(entries)->second)>;
  std::vector<UnitCandidate<Info>> candidates;
  for (const auto& [key, entry] : entries) {
    if (!unit_ends_text(text, key, letter_after_digit)) continue;
    const std::string_view number = unit_number_text(text, key);
    if (!number.empty()) candidates.push_back({key, entry, number});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.key.size() > b.key.size(); });
  return candidates;
}

}  // namespace oskeline::tn
