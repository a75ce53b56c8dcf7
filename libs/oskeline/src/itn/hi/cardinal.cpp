/*
 * Reads Hindi number words into integers and writes integers in Devanagari digits. Words are
 * looked up in the number table or the scale list, parseHindiNumberWords combines their values
 * recursively, and words_to_number and words_to_quarters add the effect of a leading fraction
 * prefix. process tries windows of the text, longest first, and replaces those that read as a
 * number. Failure travels up as an empty optional, so an overflow or a stray word rejects the
 * whole list being read.
 */
#include "libs/oskeline/src/itn/hi/cardinal.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <unordered_map>

namespace oskeline::itn::hi::cardinal {

// Spellings may share a value, but each should stand once, because the lookup map keeps one value
// per key. The declared size must match the rows: a missing row would leave an empty word worth 0,
// and a lone "," becomes an empty word once its mark is split off.
const std::array<std::pair<std::string_view, std::int64_t>, 124> NUMBER_WORDS = {{
    {"शून्य", 0},
    {"शुन्य", 0},
    {"एक", 1},
    {"दो", 2},
    {"तीन", 3},
    {"चार", 4},
    {"पाँच", 5},
    {"पांच", 5},
    {"पांचो", 5},
    {"छह", 6},
    {"छः", 6},
    {"छे", 6},
    {"सात", 7},
    {"आठ", 8},
    {"नौ", 9},
    {"दस", 10},
    {"ग्यारह", 11},
    {"बारह", 12},
    {"तेरह", 13},
    {"चौदह", 14},
    {"पंदरह", 15},
    {"पंडरह", 15},
    {"पंद्रह", 15},
    {"पन्द्रह", 15},
    {"सोलह", 16},
    {"सत्रह", 17},
    {"अठारह", 18},
    {"अठाहर", 18},
    {"अठाहरवीं", 18},
    {"उन्नीस", 19},
    {"बीस", 20},
    {"इक्कीस", 21},
    {"बाईस", 22},
    {"तेईस", 23},
    {"चौबीस", 24},
    {"पच्चीस", 25},
    {"छब्बीस", 26},
    {"सत्ताईस", 27},
    {"अट्ठाईस", 28},
    {"उनतीस", 29},
    {"तीस", 30},
    {"इकतीस", 31},
    {"इकत्तीस", 31},
    {"बत्तीस", 32},
    {"तैंतीस", 33},
    {"चौंतीस", 34},
    {"पैंतीस", 35},
    {"पैंतिस", 35},
    {"छतीस", 36},
    {"छत्तीस", 36},
    {"सैंतीस", 37},
    {"अड़तीस", 38},
    {"उनतालीस", 39},
    {"चालीस", 40},
    {"इकतालीस", 41},
    {"बयालीस", 42},
    {"तैंतालीस", 43},
    {"चौवालीस", 44},
    {"पैंतालीस", 45},
    {"पैंतालिस", 45},
    {"छियालीस", 46},
    {"सैंतालीस", 47},
    {"अड़तालीस", 48},
    {"उनचास", 49},
    {"पचास", 50},
    {"इक्यावन", 51},
    {"बावन", 52},
    {"तिरपन", 53},
    {"तिरेपन", 53},
    {"चौवन", 54},
    {"चौंवन", 54},
    {"पचपन", 55},
    {"छप्पन", 56},
    {"सत्तावन", 57},
    {"अट्ठावन", 58},
    {"उनसठ", 59},
    {"साठ", 60},
    {"इकसठ", 61},
    {"बासठ", 62},
    {"तिरसठ", 63},
    {"चौंसठ", 64},
    {"पैंसठ", 65},
    {"छियासठ", 66},
    {"सरसठ", 67},
    {"सड़सठ", 67},
    {"अड़सठ", 68},
    {"उनहत्तर", 69},
    {"सत्तर", 70},
    {"इकहत्तर", 71},
    {"बहत्तर", 72},
    {"तिहत्तर", 73},
    {"चौहत्तर", 74},
    {"पिछत्तर", 75},
    {"पचहत्तर", 75},
    {"छिहत्तर", 76},
    {"सतत्तर", 77},
    {"अठत्तर", 78},
    {"अठहत्तर", 78},
    {"उनासी", 79},
    {"उन्नासी", 79},
    {"अस्सी", 80},
    {"इक्यासी", 81},
    {"बयासी", 82},
    {"तिरासी", 83},
    {"चौरासी", 84},
    {"पचासी", 85},
    {"पच्चासी", 85},
    {"छियासी", 86},
    {"सत्तासी", 87},
    {"अठासी", 88},
    {"नवासी", 89},
    {"नब्बे", 90},
    {"इक्यानबे", 91},
    {"इक्यानवे", 91},
    {"बानवे", 92},
    {"तिरानवे", 93},
    {"चौरानवे", 94},
    {"पिचानवे", 95},
    {"पंचानवे", 95},
    {"छियानवे", 96},
    {"सत्तानवे", 97},
    {"अट्ठानवे", 98},
    {"निन्यानवे", 99},
    {"निन्यानवें", 99},
}};

namespace {

// The map is built on the first call, and the language guarantees that concurrent first calls
// build it once. Its keys view string literals, which last as long as the program.
const std::unordered_map<std::string_view, std::int64_t>& hindiNumberWordMap() {
  static const std::unordered_map<std::string_view, std::int64_t> map(NUMBER_WORDS.begin(), NUMBER_WORDS.end());
  return map;
}

// Overflow is within reach of a short list: "सौ हजार लाख करोड़ अरब" would be 10 to the power 26.
std::optional<std::int64_t> hindiCheckedProduct(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> hindiCheckedSum(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// A list of number and scale words without prefix: split at the leftmost
// word of the largest scale present, the left side multiplying it and the
// right side added. The list is never longer than `MAX_NUMBER_RUN`, so the
// recursion stays shallow.
std::optional<std::int64_t> parseHindiNumberWords(Words words) {
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) {
    if (const auto value = word_to_value(words[0])) return value;
    return scale_value(words[0]);
  }
  std::size_t at = words.size();
  std::int64_t scale = 0;
  // SCALES runs from large to small, so the first value found is the largest present. Comparing
  // values instead of spellings makes हज़ार and हजार one scale.
  for (const auto& entry : SCALES) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (scale_value(words[i]) == entry.second) {
        at = i;
        scale = entry.second;
        break;
      }
    }
    if (at < words.size()) break;
  }
  // Several words without a scale, such as "दो तीन", do not form one number.
  if (at == words.size()) return std::nullopt;
  // A scale with nothing in front counts once: "सौ पाँच" is 105.
  std::optional<std::int64_t> running = scale;
  if (at > 0) {
    const auto left = parseHindiNumberWords(words.first(at));
    if (!left) return std::nullopt;
    running = hindiCheckedProduct(*left, scale);
    if (!running) return std::nullopt;
  }
  if (at + 1 == words.size()) return running;
  // In "दो लाख तीन हजार पाँच" the left side makes 2 * 100000, the right side reads as 3005, and
  // the sum is 203005.
  const auto right = parseHindiNumberWords(words.subspan(at + 1));
  if (!right) return std::nullopt;
  return hindiCheckedSum(*running, *right);
}

// U+0966 is the Devanagari zero and the ten digits follow one another, so the argument must be 0
// to 9.
char32_t hindiDigitCharacter(int digit) { return static_cast<char32_t>(0x0966 + digit); }

}  // namespace

std::optional<std::int64_t> word_to_value(std::string_view word) {
  const auto& map = hindiNumberWordMap();
  const auto found = map.find(word);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int64_t> scale_value(std::string_view word) {
  for (const auto& [spelling, value] : SCALES) {
    if (spelling == word) return value;
  }
  return std::nullopt;
}

bool is_hi_number_word(std::string_view word) { return word_to_value(word) || scale_value(word); }

bool is_fraction_prefix(std::string_view word) {
  return std::find(FRACTION_PREFIXES.begin(), FRACTION_PREFIXES.end(), word) != FRACTION_PREFIXES.end();
}

bool is_number_ish(std::string_view word) { return is_hi_number_word(word) || is_fraction_prefix(word); }

// Gives back `from` itself when no number-ish word stands there, also at the end of the list, so
// callers must tell an empty run from a real one. Fifteen words are accepted; a sixteenth rejects
// the run instead of cutting it.
std::optional<std::size_t> number_ish_run_end(Words words, std::size_t from) {
  std::size_t end = from;
  while (end < words.size() && is_number_ish(words[end])) {
    if (end - from == MAX_NUMBER_RUN) return std::nullopt;
    ++end;
  }
  return end;
}

// Both fraction readers measure the prefix against this scale: for "साढ़े तीन लाख" it is 100000,
// so the half adds 50000.
std::int64_t find_lowest_scale(Words words) {
  std::optional<std::int64_t> lowest;
  for (const std::string_view word : words) {
    const auto value = scale_value(word);
    if (value && (!lowest || *value < *lowest)) lowest = value;
  }
  return lowest.value_or(1);
}

std::optional<std::int64_t> words_to_number(Words words) {
  if (words.empty() || words.size() > MAX_NUMBER_RUN) return std::nullopt;
  // A prefix counts only as the first word; anywhere else the parser finds no value for it and the
  // list fails.
  if (!is_fraction_prefix(words[0])) return parseHindiNumberWords(words);
  if (words.size() == 1) return std::nullopt;
  const Words rest = words.subspan(1);
  const auto value = parseHindiNumberWords(rest);
  if (!value) return std::nullopt;
  const std::int64_t scale = find_lowest_scale(rest);
  const std::string_view prefix = words[0];
  // The fraction is a part of the lowest scale, not of the whole value: "सवा तीन हजार" is 3000 +
  // 250.
  if (prefix == "सवा") return hindiCheckedSum(*value, scale / 4);
  if (prefix == "साढ़े" || prefix == "डेढ़") return hindiCheckedSum(*value, scale / 2);
  // The value already holds the scale once, so ढाई adds one and a half more: "ढाई सौ" is 100 +
  // 150. For डेढ़ above, a half is enough: 100 + 50.
  if (prefix == "ढाई") {
    const auto more = hindiCheckedSum(scale, scale / 2);
    return more ? hindiCheckedSum(*value, *more) : std::nullopt;
  }
  // What remains is पौने, पौना and पौन, which take a quarter off: "पौने दो सौ" is 200 - 25. A
  // prefix added to FRACTION_PREFIXES without a branch of its own would also end up here.
  return hindiCheckedSum(*value, -(scale / 4));
}

std::optional<std::int64_t> words_to_quarters(Words words) {
  const auto inQuarters = [](std::optional<std::int64_t> value) {
    return value ? hindiCheckedProduct(*value, 4) : std::nullopt;
  };
  if (words.empty() || !is_fraction_prefix(words[0]) || words.size() == 1) return inQuarters(words_to_number(words));
  const Words rest = words.subspan(1);
  // The parser has no length check of its own, so the limit that bounds its recursion is applied
  // here.
  if (rest.size() > MAX_NUMBER_RUN) return std::nullopt;
  const auto value = parseHindiNumberWords(rest);
  if (!value) return std::nullopt;
  const auto whole = inQuarters(value);
  if (!whole) return std::nullopt;
  const std::int64_t scale = find_lowest_scale(rest);
  const std::string_view prefix = words[0];
  // ढाई and डेढ़ keep their integer halves of the scale.
  if (prefix == "ढाई" || prefix == "डेढ़") return inQuarters(words_to_number(words));
  // Counted in quarters, half a scale is twice the scale and a quarter is the scale itself: "साढ़े
  // चार" is 16 + 2 = 18, "पौने दो" is 8 - 1 = 7.
  if (prefix == "साढ़े") return hindiCheckedSum(*whole, scale * 2);
  if (prefix == "सवा") return hindiCheckedSum(*whole, scale);
  return hindiCheckedSum(*whole, -scale);
}

std::string to_devanagari(std::int64_t value) {
  const std::string ascii = std::to_string(value);
  return to_devanagari_str(ascii);
}

std::string to_devanagari_str(std::string_view text) {
  std::string out;
  // A Devanagari digit takes three bytes in UTF-8, so this is enough even for text made only of
  // digits.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      text_routines::append_utf8(out, hindiDigitCharacter(c - '0'));
    } else {
      // Signs and points pass through, and so do the bytes of longer UTF-8 characters, which never
      // fall in the ASCII range.
      out += c;
    }
  }
  return out;
}

std::string to_devanagari_digit(int digit) {
  std::string out;
  text_routines::append_utf8(out, hindiDigitCharacter(digit));
  return out;
}

void digits_to_devanagari(std::span<const int> digits, std::string& text) {
  for (const int digit : digits) text_routines::append_utf8(text, hindiDigitCharacter(digit));
}

std::string quarters_to_devanagari(std::int64_t quarters, bool two_decimals) {
  // Negating as unsigned also works for the smallest 64-bit value, whose positive counterpart does
  // not fit the signed type. The sign is written separately because -1 has a whole part of 0 and
  // must still give "-०.२५".
  const std::uint64_t magnitude =
      quarters < 0 ? 0 - static_cast<std::uint64_t>(quarters) : static_cast<std::uint64_t>(quarters);
  std::string ascii = quarters < 0 ? "-" : "";
  ascii += std::to_string(magnitude / 4);
  switch (magnitude % 4) {
    case 1: ascii += ".25"; break;
    case 2: ascii += two_decimals ? ".50" : ".5"; break;
    case 3: ascii += ".75"; break;
    default: break;
  }
  return to_devanagari_str(ascii);
}

// The marks are single ASCII bytes, so cutting one byte cannot split a character. A word that is
// only a mark leaves an empty word.
std::pair<std::string_view, std::string_view> split_trailing_punct(std::string_view word) {
  if (!word.empty() && std::string_view(".,!?:;").find(word.back()) != std::string_view::npos) {
    return {word.substr(0, word.size() - 1), word.substr(word.size() - 1)};
  }
  return {word, {}};
}

std::vector<std::string_view> split_words(std::string_view text) { return text_routines::split_white_space(text); }

std::string process(std::string_view text) {
  const std::vector<std::string_view> typed = split_words(text);
  if (typed.empty()) return std::string(text);
  // bare, marks and typed share one index: bare is matched, marks goes back behind the digits, and
  // typed restores a word that was not read.
  std::vector<std::string_view> bare;
  std::vector<std::string_view> marks;
  bare.reserve(typed.size());
  marks.reserve(typed.size());
  for (const std::string_view word : typed) {
    const auto [word_part, mark] = split_trailing_punct(word);
    bare.push_back(word_part);
    marks.push_back(mark);
  }
  const Words words(bare);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.size()) {
    bool taken = false;
    // The longest window comes first, so "दो सौ पाँच" becomes "२०५" before दो is tried alone. "दो
    // तीन" fails as a pair and is read as two numbers.
    for (std::size_t end = std::min(i + MAX_NUMBER_RUN, words.size()); end > i && !taken; --end) {
      const Words window = words.subspan(i, end - i);
      if (std::none_of(window.begin(), window.end(), is_number_ish)) continue;
      // A mark closes the phrase: only the window's last word may carry one.
      bool inner_mark = false;
      // With "दो, तीन सौ" every window longer than दो has an inner mark, so the result is "२,
      // ३००".
      for (std::size_t k = i; k + 1 < end; ++k) inner_mark = inner_mark || !marks[k].empty();
      if (inner_mark) continue;
      // A prefix with no number behind it, such as ढाई alone, stays as typed.
      if (window.size() == 1 && is_fraction_prefix(window[0])) continue;
      const auto value = words_to_number(window);
      if (!value) continue;
      pieces.push_back(to_devanagari(*value) + std::string(marks[end - 1]));
      i = end;
      taken = true;
    }
    if (taken) continue;
    const auto single = word_to_value(words[i]) ? word_to_value(words[i]) : scale_value(words[i]);
    pieces.push_back(single ? to_devanagari(*single) + std::string(marks[i]) : std::string(typed[i]));
    ++i;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::cardinal
