/*
 * Reads Spanish number words into 128-bit integers and writes them as digits. parse lower-cases
 * the span, decides whether it is a number at all, and handles a leading comma, ranges with
 * "entre" and negatives with "menos". The arithmetic is done by words_to_number, which looks each
 * word up in the shared tables and keeps one sum for finished groups and one for the group being
 * read. The word lists behind parse's checks repeat the keys of those tables, so a new number word
 * has to be added in both places.
 */
#include "libs/oskeline/src/itn/es/cardinal.h"

#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

namespace oskeline::itn::es::cardinal {

namespace {

// parse leaves these single words as words, so "cinco" stays "cinco". "un" is not among them and
// is written as 1.
WordList buildSpanishCardinalPassthrough(const void*) {
  return {"cero", "uno", "una", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
}

// Follows the long scale: "billón" is a million millions, 10^12, and the thousand millions between
// are "millardo". Keys carry their accents and are matched exactly, so "millon" without the accent
// is not found.
WideNumberTable buildSpanishScales(const void*) {
  return makeTable<__int128>({{"mil", powerOfTen(3)}, {"millón", powerOfTen(6)}, {"millones", powerOfTen(6)},
                              {"millardo", powerOfTen(9)}, {"millardos", powerOfTen(9)},
                              {"billón", powerOfTen(12)}, {"billones", powerOfTen(12)},
                              {"trillón", powerOfTen(18)}, {"trillones", powerOfTen(18)},
                              {"cuatrillón", powerOfTen(24)}, {"cuatrillones", powerOfTen(24)}});
}

// Runs up to 29 because Spanish writes these numbers as single words. From 30 on, a tens word and
// a unit are added together.
NumberTable buildSpanishOnes(const void*) {
  return makeTable<std::int64_t>({{"cero", 0}, {"uno", 1}, {"un", 1}, {"una", 1}, {"dos", 2}, {"tres", 3},
                                  {"cuatro", 4}, {"cinco", 5}, {"seis", 6}, {"siete", 7}, {"ocho", 8},
                                  {"nueve", 9}, {"diez", 10}, {"once", 11}, {"doce", 12}, {"trece", 13},
                                  {"catorce", 14}, {"quince", 15}, {"dieciséis", 16}, {"diecisiete", 17},
                                  {"dieciocho", 18}, {"diecinueve", 19}, {"veinte", 20}, {"veintiún", 21},
                                  {"veintiuno", 21}, {"veintiuna", 21}, {"veintidós", 22}, {"veintitrés", 23},
                                  {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiséis", 26},
                                  {"veintisiete", 27}, {"veintiocho", 28}, {"veintinueve", 29}});
}

// Holds masculine and feminine forms with equal values, so "doscientas" and "doscientos" both give
// 200.
NumberTable buildSpanishHundreds(const void*) {
  return makeTable<std::int64_t>({{"cien", 100}, {"ciento", 100}, {"doscientos", 200}, {"doscientas", 200},
                                  {"trescientos", 300}, {"trescientas", 300}, {"cuatrocientos", 400},
                                  {"cuatrocientas", 400}, {"quinientos", 500}, {"quinientas", 500},
                                  {"seiscientos", 600}, {"seiscientas", 600}, {"setecientos", 700},
                                  {"setecientas", 700}, {"ochocientos", 800}, {"ochocientas", 800},
                                  {"novecientos", 900}, {"novecientas", 900}});
}

}  // namespace

NumberTable build_tens(const void*) {
  return makeTable<std::int64_t>({{"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"sesenta", 60},
                                  {"setenta", 70}, {"ochenta", 80}, {"noventa", 90}});
}

const Lazy<WordList> PASSTHROUGH(buildSpanishCardinalPassthrough);
const Lazy<WideNumberTable> SCALES(buildSpanishScales);
const Lazy<NumberTable> ONES(buildSpanishOnes);
const Lazy<NumberTable> TENS(build_tens);
const Lazy<NumberTable> HUNDREDS(buildSpanishHundreds);

namespace {

// A span of several words is a number only when one of them is one of these:
// a row of digit words alone is left to the telephone rule.
constexpr auto CARDINAL_WORDS = std::to_array<std::string_view>({
    "cien", "ciento", "doscientos", "doscientas", "trescientos", "trescientas", "cuatrocientos", "cuatrocientas",
    "quinientos", "quinientas", "seiscientos", "seiscientas", "setecientos", "setecientas", "ochocientos",
    "ochocientas", "novecientos", "novecientas",
    "mil", "millón", "millones", "millardo", "millardos", "billón", "billones", "trillón", "trillones",
    "cuatrillón", "cuatrillones",
    "y", "menos", "entre",
    "diez", "once", "doce", "trece", "catorce", "quince", "dieciséis", "diecisiete", "dieciocho", "diecinueve",
    "veinte", "veintiún", "veintiuno", "veintiuna", "veintidós", "veintitrés", "veinticuatro", "veinticinco",
    "veintiséis", "veintisiete", "veintiocho", "veintinueve",
    "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa",
});

// Marks a span as a spoken quantity and not a row of digits, which lets parse accept it at four
// words or more.
constexpr auto HUNDRED_AND_SCALE_WORDS = std::to_array<std::string_view>({
    "cien", "ciento", "doscientos", "doscientas", "trescientos", "trescientas", "cuatrocientos", "cuatrocientas",
    "quinientos", "quinientas", "seiscientos", "seiscientas", "setecientos", "setecientas", "ochocientos",
    "ochocientas", "novecientos", "novecientas",
    "mil", "millón", "millones", "millardo", "millardos", "billón", "billones", "trillón", "trillones",
    "cuatrillón", "cuatrillones",
});
// Both lists are typed out by hand beside the tables. The check catches a word added or dropped,
// but not one that is misspelled.
static_assert(CARDINAL_WORDS.size() == 61 && HUNDRED_AND_SCALE_WORDS.size() == 29);

// Two-word scales read as one, upper case so that no lowered word is one.
struct SpanishScaleMarker {
  std::string_view spoken;
  // Contains an underscore in place of the space, so that splitting at white space keeps the
  // two-word scale as one word.
  std::string_view marker;
  __int128 value;
};
// Replaced in this order before the words are read.
constexpr auto kSpanishScaleMarkers = std::to_array<SpanishScaleMarker>({
    {"mil trillones", "MIL_TRILLONES", powerOfTen(21)},
    {"mil billones", "MIL_BILLONES", powerOfTen(15)},
    {"mil millones", "MIL_MILLONES", powerOfTen(9)},
});

// Plain exact comparison, so the word must already be lower-cased and carry its accents.
template <std::size_t N>
bool spanishListHas(const std::array<std::string_view, N>& list, std::string_view word) {
  for (const std::string_view entry : list) {
    if (entry == word) return true;
  }
  return false;
}

bool isSpanishCardinalPassthrough(std::string_view text) {
  for (const std::string_view word : PASSTHROUGH.deref()) {
    if (text == word) return true;
  }
  return false;
}

// The group being read scales only when it holds more than one.
__int128 spanishMultiplier(__int128 current) { return current > 1 ? current : 1; }

}  // namespace

// Expects lower-cased text, since the tables have lower-case keys. `current` collects the group
// being read and `total` the groups closed by a scale. "dos millones trescientos mil cinco" closes
// 2000000 into total, builds 300, then 300000, then 300005 in current, and returns 2300005.
std::optional<__int128> words_to_number(std::string_view raw) {
  const std::string_view text = text_routines::trim(raw);
  if (text.empty()) return std::nullopt;
  std::string marked;
  std::string_view source = text;
  // Each two-word scale starts with "mil ", so text without it needs no copy. `source` then points
  // into `marked`, which must not change while the words are read.
  if (text.find("mil ") != std::string_view::npos) {
    marked = text;
    for (const SpanishScaleMarker& marker : kSpanishScaleMarkers) {
      marked = text_routines::replace_all(marked, marker.spoken, marker.marker);
    }
    source = marked;
  }
  const WideNumberTable& scales = SCALES.deref();
  const NumberTable& hundreds = HUNDREDS.deref();
  const NumberTable& ones = ONES.deref();
  const NumberTable& tens = TENS.deref();
  __int128 total = 0;
  __int128 current = 0;
  bool anyWord = false;
  for (const std::string_view word : text_routines::split_white_space(source)) {
    // "y" adds nothing and is skipped wherever it stands. It does not set anyWord, so "y" alone is
    // no number.
    if (word == "y") continue;
    anyWord = true;
    const SpanishScaleMarker* marker = nullptr;
    for (const SpanishScaleMarker& candidate : kSpanishScaleMarkers) {
      if (word == candidate.marker) marker = &candidate;
    }
    __int128 scaled = 0;
    if (marker != nullptr) {
      // "dos mil millones" arrives here as 2 and the marker for 10^9, giving 2000000000. Overflow
      // of the 128-bit range yields nothing instead of a wrapped value.
      if (__builtin_mul_overflow(spanishMultiplier(current), marker->value, &scaled) ||
          __builtin_add_overflow(total, scaled, &total)) {
        return std::nullopt;
      }
      current = 0;
    } else if (const auto scale = scales.find(word); scale != scales.end()) {
      if (__builtin_mul_overflow(spanishMultiplier(current), scale->second, &scaled)) return std::nullopt;
      // The thousand stays in current because a larger scale may still follow: "dos mil quinientos
      // millones" goes 2, 2000, 2500 and only then times 10^6.
      if (scale->second == 1000) {
        // "mil" scales only the group being read: "dos mil millones" is
        // (2 * 1000) millions.
        current = scaled;
      } else {
        if (__builtin_add_overflow(total, scaled, &total)) return std::nullopt;
        current = 0;
      }
    } else if (const auto hundred = hundreds.find(word); hundred != hundreds.end()) {
      // Hundreds, ones and tens are simply added with no check of their order, so "tres cuatro"
      // would sum to 7. parse turns away such rows of digits before calling.
      if (__builtin_add_overflow(current, hundred->second, &current)) return std::nullopt;
    } else if (const auto one = ones.find(word); one != ones.end()) {
      if (__builtin_add_overflow(current, one->second, &current)) return std::nullopt;
    } else if (const auto ten = tens.find(word); ten != tens.end()) {
      if (__builtin_add_overflow(current, ten->second, &current)) return std::nullopt;
    } else {
      // One unknown word makes the whole text fail; nothing is skipped or read in part.
      return std::nullopt;
    }
  }
  if (!anyWord) return std::nullopt;
  __int128 result = 0;
  if (__builtin_add_overflow(total, current, &result)) return std::nullopt;
  // Zero is accepted only for the exact text "cero", so "cero cero" gives nothing.
  if (result == 0 && text != "cero") return std::nullopt;
  return result;
}

// Knows single digits only and gives nothing for "diez" and above. "un", "uno" and "una" all give
// 1.
std::optional<int> word_to_digit(std::string_view word) {
  constexpr auto digits = std::to_array<std::pair<std::string_view, int>>({
      {"cero", 0}, {"un", 1}, {"uno", 1}, {"una", 1}, {"dos", 2}, {"tres", 3}, {"cuatro", 4},
      {"cinco", 5}, {"seis", 6}, {"siete", 7}, {"ocho", 8}, {"nueve", 9},
  });
  for (const auto& [spoken, digit] : digits) {
    if (word == spoken) return digit;
  }
  return std::nullopt;
}

bool contains_hundred_or_scale_word(std::string_view text) {
  for (const std::string_view word : text_routines::split_white_space(text)) {
    if (spanishListHas(HUNDRED_AND_SCALE_WORDS, word)) return true;
  }
  return false;
}

// Compares by value, not by word: next to "millones", "billón" is larger but "millón" is not. If
// scale_word is no scale at all, the answer is false.
bool holds_larger_scale_word(std::string_view text, std::string_view scale_word) {
  const WideNumberTable& scales = SCALES.deref();
  const auto limit = scales.find(scale_word);
  if (limit == scales.end()) return false;
  for (const std::string_view word : text_routines::split_white_space(text)) {
    if (const auto scale = scales.find(word); scale != scales.end() && scale->second > limit->second) return true;
  }
  return false;
}

// The special shapes are tested before the general number, each with its own way of writing. Words
// that do not form a number give nothing, so the span is left alone.
RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  if (text.empty()) return std::nullopt;
  if (text.starts_with(", ")) {
    const std::string_view rest = text.substr(2);
    // The comma is kept in front, and small digit words stay words here too: ", cinco" is
    // unchanged while ", veinte" becomes ", 20".
    if (isSpanishCardinalPassthrough(rest)) return fmt::format(", {}", rest);
    const std::optional<__int128> value = words_to_number(rest);
    if (!value) return std::nullopt;
    return fmt::format(", {}", *value);
  }
  if (text.starts_with("entre ") && text.find(" y ") != std::string_view::npos) {
    const std::string_view range = text.substr(6);
    const std::size_t joiner = range.find(" y ");
    // The test above also matches the space after "entre", so "entre y tres" gets this far; its
    // remainder has no " y " left to split at.
    if (joiner == std::string_view::npos) return std::nullopt;
    const std::optional<__int128> from = words_to_number(range.substr(0, joiner));
    const std::optional<__int128> to = words_to_number(range.substr(joiner + 3));
    // Both ends must be numbers. Passthrough words are not spared in a range: "entre cinco y diez"
    // gives "entre 5 y 10".
    if (!from || !to) return std::nullopt;
    return fmt::format("entre {} y {}", *from, *to);
  }
  if (isSpanishCardinalPassthrough(text)) return std::string(text);
  // Only spans of several words are checked, because a single word cannot be a row of digits.
  if (text.find(' ') != std::string_view::npos) {
    const std::vector<std::string_view> words = text_routines::split_white_space(text);
    bool anyNumberWord = false;
    for (const std::string_view word : words) anyNumberWord = anyNumberWord || spanishListHas(CARDINAL_WORDS, word);
    if (!anyNumberWord) return std::nullopt;
    // Four small number words or more are more likely digits read one by one.
    if (words.size() >= 4 && !contains_hundred_or_scale_word(text)) return std::nullopt;
  }
  // Comes after the word checks, which "menos cinco" passes because "menos" is itself in
  // CARDINAL_WORDS; the result is "-5".
  if (text.starts_with("menos ")) {
    const std::optional<__int128> value = words_to_number(text.substr(6));
    if (!value) return std::nullopt;
    return fmt::format("-{}", *value);
  }
  const std::optional<__int128> value = words_to_number(text);
  if (!value) return std::nullopt;
  return fmt::format("{}", *value);
}

}  // namespace oskeline::itn::es::cardinal
