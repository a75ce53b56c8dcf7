/*
 * Rewrites English text so that numbers, money, fractions, percentages and common abbreviations
 * become words a speech model can read. `normalize` runs a fixed chain of passes, each over the
 * whole result of the one before: punctuation, abbreviations, then eight number steps. Several
 * number steps only rearrange the text and leave digits in it, which the last step turns into
 * words, so the order of the steps is part of the result. The word builders call one another, with
 * the ordinal and fraction forms derived from the cardinal words. The only shared state is a set
 * of compiled patterns, built on first use and constant afterwards.
 */
#include "libs/sondrel/tts/luxtts/luxtts_english_normalizer.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/regex.h"

namespace sondrel::LuxTtsEnglishNormalizer {

namespace {

using korvello::text::Regex;
using korvello::text::RegexGroupMatch;

// The index is the number itself, 0 to 19, so callers must stay below 20.
constexpr std::array<std::string_view, 20> luxTtsOnes{
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The index is the tens digit. The first two entries are empty because numbers below 20 are taken
// from the table above.
constexpr std::array<std::string_view, 10> luxTtsTens{"",      "",      "twenty",  "thirty", "forty",
                                                      "fifty", "sixty", "seventy", "eighty", "ninety"};
// Largest first: the loop in `luxTtsMagnitudeWords` takes each scale out of the remainder in this
// order, and another order would give wrong groups.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> luxTtsScales{{
    {1'000'000'000'000, "trillion"}, {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};

// ASCII digits that fit a signed 64-bit integer; none otherwise.
std::optional<std::int64_t> luxTtsReadDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // `std::from_chars` would accept a leading minus sign, so each character is checked first.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The expansion is a view of a string literal, which lives as long as the program, so it stays
// valid after the local table it was copied from is gone.
struct LuxTtsAbbreviation {
  Regex pattern;
  std::string_view expansion;
};

struct LuxTtsPatterns {
  std::vector<LuxTtsAbbreviation> abbreviations;
  // The position is the step number less one; `normalize` picks the patterns by index.
  std::vector<Regex> numbers;
};

const LuxTtsPatterns& luxTtsPatterns() {
  // A function-local static is initialized once, even when several threads make the first call
  // together, so the patterns are compiled a single time.
  static const LuxTtsPatterns patterns = [] {
    LuxTtsPatterns built;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 20> table{{
        {"mrs", "misess"},    {"mr", "mister"},      {"dr", "doctor"},      {"st", "saint"},
        {"co", "company"},    {"jr", "junior"},      {"maj", "major"},      {"gen", "general"},
        {"drs", "doctors"},   {"rev", "reverend"},   {"lt", "lieutenant"},  {"hon", "honorable"},
        {"sgt", "sergeant"},  {"capt", "captain"},   {"esq", "esquire"},    {"ltd", "limited"},
        {"col", "colonel"},   {"ft", "fort"},        {"etc", "et cetera"},  {"btw", "by the way"},
    }};
    // The word boundaries keep "st" inside "first" untouched. They also spare "1st", since a digit
    // counts as a word character, which leaves it for the ordinal step. A dot after the
    // abbreviation is not part of the match: "Dr. Lee" becomes "doctor. Lee".
    for (const auto& [abbreviation, expansion] : table) {
      built.abbreviations.push_back(
          {Regex(fmt::format("\\b{}\\b", abbreviation), {.caseInsensitive = true}), expansion});
    }
    // The steps' patterns, each written to match in linear time with the
    // same matches as its plain form: a run of digits (or of digits, dots
    // and commas) is tried from its first character only, where every later
    // start would fail the same way, and possessive runs never give back
    // what cannot help. The plain forms, for steps 4 to 7:
    //   ([0-9]+)/([0-9]+)   ([0-9]+\.[0-9]+)   ([0-9\.\,]*[0-9]+%)   [0-9]+(st|nd|rd|th)
    // Steps 1 to 3 and 8 are linear as they stand.
    for (std::string_view pattern :
         {R"(([0-9][0-9\,]+[0-9]))", R"(£([0-9\,]*[0-9]+))", R"(\$([0-9\.\,]*[0-9]+))",
          R"((?<![0-9])([0-9]++)/([0-9]++))", R"((?<![0-9])([0-9]++\.[0-9]++))",
          R"((?<![0-9\.\,])([0-9\.\,]*[0-9]%))", R"((?<![0-9])[0-9]++(st|nd|rd|th))", R"([0-9]+)"}) {
      // Appending keeps the order of the list, on which the indexes 0 to 7 in `normalize` depend.
      // A new pattern in the middle would shift every later step.
      built.numbers.emplace_back(pattern);
    }
    return built;
  }();
  return patterns;
}

// Every match found first, then the text rebuilt once with each match
// replaced; the callback reads its groups from the text before the step.
// Replacing in place instead would move the rest of the text once per match.
std::string luxTtsReplaceAll(const std::string& text, const Regex& pattern,
                             const std::function<std::string(const RegexGroupMatch&)>& replacement) {
  const std::vector<RegexGroupMatch> matches = pattern.allMatches(text).matches;
  if (matches.empty()) return text;
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (const RegexGroupMatch& match : matches) {
    // Copies the untouched text between the previous match and this one; the tail after the last
    // match is added once the loop ends.
    result.append(text, copied, match.range.begin - copied);
    result += replacement(match);
    copied = match.range.end;
  }
  result.append(text, copied);
  return result;
}

// Matches are taken from left to right without overlap, and inserted text is not searched again.
// `from` must not be empty, because the search would find the same position for ever.
std::string luxTtsReplacingAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return text;
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (; at != std::string::npos; at = text.find(from, copied)) {
    result.append(text, copied, at - copied);
    result += to;
    copied = at + from.size();
  }
  result.append(text, copied);
  return result;
}

// Expects ASCII digits only, since each character indexes the table directly. "120" gives " one
// two zero ".
std::string luxTtsDigitByDigit(std::string_view digits) {
  std::string words = " ";
  for (char c : digits) {
    words += luxTtsOnes[static_cast<std::size_t>(c - '0')];
    words += ' ';
  }
  return words;
}

}  // namespace

namespace {

// Unsigned, so that the magnitude of the most negative value has words too.
std::string luxTtsMagnitudeWords(std::uint64_t n) {
  // Each range reduces to a smaller one, so the recursion ends. 1234567 splits into 1 million, 234
  // thousand and 567: "one million, two hundred thirty-four thousand, five hundred sixty-seven".
  // Above the last scale the count itself grows, so 10^15 is "one thousand trillion".
  if (n < 20) return std::string(luxTtsOnes[n]);
  if (n < 100) {
    std::string words(luxTtsTens[n / 10]);
    if (n % 10 != 0) words += "-" + std::string(luxTtsOnes[n % 10]);
    return words;
  }
  if (n < 1000) {
    std::string words = std::string(luxTtsOnes[n / 100]) + " hundred";
    if (n % 100 != 0) words += " " + luxTtsMagnitudeWords(n % 100);
    return words;
  }
  std::vector<std::string> parts;
  std::uint64_t rest = n;
  for (const auto& [scale, name] : luxTtsScales) {
    const auto unsignedScale = static_cast<std::uint64_t>(scale);
    if (rest >= unsignedScale) {
      parts.push_back(luxTtsMagnitudeWords(rest / unsignedScale) + " " + std::string(name));
      rest %= unsignedScale;
    }
  }
  // A zero remainder adds nothing, so 2000 is "two thousand". The list cannot be empty here,
  // because n is at least 1000.
  if (rest > 0) parts.push_back(luxTtsMagnitudeWords(rest));
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

std::string cardinalWords(std::int64_t n) {
  // The most negative value has no positive counterpart in 64 bits, so 1 is added before negating
  // and given back as unsigned. For -5 this is 4 + 1.
  if (n < 0) return "minus " + luxTtsMagnitudeWords(static_cast<std::uint64_t>(-(n + 1)) + 1);
  return luxTtsMagnitudeWords(static_cast<std::uint64_t>(n));
}

// Numbers from 1001 to 2999 are read as years, in two halves: 1984 is "nineteen eighty-four", 1905
// "nineteen oh five" and 1900 "nineteen hundred". The spaces on both sides keep the words apart
// from letters that touched the digits; doubled spaces are not collapsed.
std::string numberOrYearWords(std::int64_t n) {
  if (n >= 1001 && n <= 2999) {
    // These two cases must come before the split, which would read 2000 as "twenty hundred" and
    // 2005 as "twenty oh five". From 2010 on the split applies: "twenty ten".
    if (n == 2000) return " two thousand ";
    if (n > 2000 && n < 2010) return " two thousand " + std::string(luxTtsOnes[static_cast<std::size_t>(n % 10)]) + " ";
    const std::int64_t h = n / 100;
    const std::int64_t r = n % 100;
    if (r == 0) return " " + cardinalWords(h) + " hundred ";
    if (r >= 10) return " " + cardinalWords(h) + " " + cardinalWords(r) + " ";
    return " " + cardinalWords(h) + " oh " + std::string(luxTtsOnes[static_cast<std::size_t>(r)]) + " ";
  }
  return " " + cardinalWords(n) + " ";
}

// Only the last word changes, and it may follow a space or a hyphen: "twenty-one" becomes
// "twenty-first" and "one hundred" becomes "one hundredth".
std::string ordinalWords(std::string_view cardinal) {
  const std::size_t separator = cardinal.find_last_of(" -");
  const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string_view last = cardinal.substr(start);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregular{{
      {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}}};
  std::string ordinal;
  for (const auto& [word, replacement] : irregular) {
    if (last == word) ordinal = replacement;
  }
  if (ordinal.empty()) {
    // A final y gives way to "ieth", so "twenty" becomes "twentieth"; other regular words just
    // take "th".
    ordinal = last.ends_with('y') ? std::string(last.substr(0, last.size() - 1)) + "ieth" : std::string(last) + "th";
  }
  return std::string(cardinal.substr(0, start)) + ordinal;
}

// The suffix is dropped without being compared with the number. If the digits exceed 64 bits, the
// text comes back unchanged and the last step of `normalize` speaks its digits one by one.
std::string ordinalFromDigits(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::optional<std::int64_t> n = luxTtsReadDigits(text.substr(0, digits));
  return n ? ordinalWords(cardinalWords(*n)) : std::string(text);
}

// Halves and quarters have names of their own; other parts use the ordinal, as in 2/21, "two
// twenty-firsts".
std::string fractionWords(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
  if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
  // More than one of a part is plural: two thirds, five hundredths.
  return " " + cardinalWords(numerator) + " " + ordinalWords(cardinalWords(denominator)) +
         (numerator == 1 ? " " : "s ");
}

// The result still holds digits, left for the last step: "3.50" gives " 3 dollars, 50 cents ". An
// amount such as "5.125" is kept whole before "dollars", and the decimal step then splits it at
// the point.
std::string dollarWords(std::string_view amount) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = amount.find('.', start);
    pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Three pieces, or more than two digits of cents, are no sum of dollars and cents.
  if (pieces.size() >= 3 || (pieces.size() == 2 && pieces[1].size() > 2)) {
    return fmt::format(" {} dollars ", amount);
  }
  // An empty piece counts as zero, so ".50" has no dollars and gives " 50 cents ".
  const std::int64_t dollars = luxTtsReadDigits(pieces[0]).value_or(0);
  std::int64_t cents = pieces.size() == 2 ? luxTtsReadDigits(pieces[1]).value_or(0) : 0;
  // One digit after the dot is tenths of a dollar.
  if (pieces.size() == 2 && pieces[1].size() == 1) cents *= 10;
  const std::string_view dollarWord = dollars == 1 ? "dollar" : "dollars";
  const std::string_view centWord = cents == 1 ? "cent" : "cents";
  if (dollars != 0 && cents != 0) return fmt::format(" {} {}, {} {} ", dollars, dollarWord, cents, centWord);
  if (dollars != 0) return fmt::format(" {} {} ", dollars, dollarWord);
  if (cents != 0) return fmt::format(" {} {} ", cents, centWord);
  return " zero dollars ";
}

std::string normalize(std::string_view input) {
  std::string text(input);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> characters{{
      {"\uFF0C", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"}, {"\uFF1B", ";"},
      {"\uFF1A", ":"}, {"\u3001", ","}, {"\u2018", "'"}, {"\u201C", "\""}, {"\u201D", "\""},
      {"\u2019", "'"}, {"\u22EF", "\u2026"}, {"\u00B7\u00B7\u00B7", "\u2026"},
      {"\u30FB\u30FB\u30FB", "\u2026"}, {"...", "\u2026"}}};
  // Full-width marks become ASCII before the number steps, whose patterns look for the ASCII comma
  // and dot. The three-dot entry comes last so that it also catches three ideographic full stops,
  // which an earlier entry has turned into dots.
  for (const auto& [from, to] : characters) text = luxTtsReplacingAll(std::move(text), from, to);

  const LuxTtsPatterns& patterns = luxTtsPatterns();
  for (const LuxTtsAbbreviation& abbreviation : patterns.abbreviations) {
    text = luxTtsReplaceAll(text, abbreviation.pattern,
                            [&](const RegexGroupMatch&) { return std::string(abbreviation.expansion); });
  }

  const std::vector<Regex>& steps = patterns.numbers;
  // The views point into `text`, which must stay unchanged while a step runs. That holds because
  // each replacement builds a separate string and is assigned only after its last callback; moving
  // `text` into the call would break this.
  auto group = [&](const RegexGroupMatch& match, std::size_t index) {
    return korvello::text::groupText(text, match, index);
  };
  // Grouping commas go first so that later steps see one run of digits: "1,234,567" becomes
  // "1234567". The match must end in a digit, so the comma in "5, 6" stays.
  text = luxTtsReplaceAll(text, steps[0], [&](const RegexGroupMatch& match) {
    return luxTtsReplacingAll(std::string(group(match, 1)), ",", "");
  });
  text = luxTtsReplaceAll(text, steps[1],
                          [&](const RegexGroupMatch& match) { return std::string(group(match, 1)) + " pounds"; });
  text = luxTtsReplaceAll(text, steps[2], [&](const RegexGroupMatch& match) {
    const std::string_view amount = group(match, 1);
    // A part beyond 64 bits is left for the digit-by-digit reading.
    std::size_t start = 0;
    while (start <= amount.size()) {
      std::size_t end = amount.find_first_of(".,", start);
      if (end == std::string_view::npos) end = amount.size();
      const std::string_view part = amount.substr(start, end - start);
      // `dollarWords` counts an unreadable piece as zero, so without this test a 20-digit amount
      // would be spoken as "zero dollars". Returning the whole match keeps the dollar sign too.
      if (!part.empty() && !luxTtsReadDigits(part)) return std::string(korvello::text::groupText(text, match, 0));
      start = end + 1;
    }
    return dollarWords(amount);
  });
  text = luxTtsReplaceAll(text, steps[3], [&](const RegexGroupMatch& match) {
    const std::optional<std::int64_t> numerator = luxTtsReadDigits(group(match, 1));
    const std::optional<std::int64_t> denominator = luxTtsReadDigits(group(match, 2));
    // If either side exceeds 64 bits the fraction stays as written, and its digits are left to the
    // last step.
    if (!numerator || !denominator) return std::string(group(match, 0));
    return fractionWords(*numerator, *denominator);
  });
  text = luxTtsReplaceAll(text, steps[4], [&](const RegexGroupMatch& match) {
    const std::string_view number = group(match, 1);
    const std::size_t dot = number.find('.');
    std::string_view fraction = number.substr(dot + 1);
    // Zeros after the point are spoken: 3.05 is three point zero five.
    std::string spoken = std::string(number.substr(0, dot)) + " point ";
    // The last character is kept even when it is a zero, so "3.00" yields one "zero" here and a
    // second from the test below.
    while (fraction.size() > 1 && fraction.front() == '0') {
      spoken += "zero ";
      fraction.remove_prefix(1);
    }
    if (fraction == "0") return spoken + "zero ";
    return spoken + std::string(fraction);
  });
  // The group includes the sign, so replacing it is enough: "50%" becomes "50 percent". A decimal
  // was split one step earlier, so "3.5%" arrives as "3 point 5%" and only its "5%" matches.
  text = luxTtsReplaceAll(text, steps[5], [&](const RegexGroupMatch& match) {
    return luxTtsReplacingAll(std::string(group(match, 1)), "%", " percent");
  });
  // Must precede the last step, which would take the digits of "21st" and leave a stray "st".
  text = luxTtsReplaceAll(text, steps[6], [&](const RegexGroupMatch& match) {
    return " " + ordinalFromDigits(group(match, 0)) + " ";
  });
  // Speaks every digit run still in the text, including those the earlier steps wrote. A run too
  // large for 64 bits is read digit by digit.
  text = luxTtsReplaceAll(text, steps[7], [&](const RegexGroupMatch& match) {
    const std::string_view digits = group(match, 0);
    const std::optional<std::int64_t> n = luxTtsReadDigits(digits);
    return n ? numberOrYearWords(*n) : luxTtsDigitByDigit(digits);
  });
  return text;
}

}  // namespace sondrel::LuxTtsEnglishNormalizer
