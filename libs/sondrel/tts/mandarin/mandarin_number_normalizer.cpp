/*
 * Passes text through an ordered list of pattern rules, each replacing its matches with Chinese
 * words before the next rule sees the result. The order is part of the behaviour: patterns that
 * need more context run before the shorter ones that would take part of their digits, and bare
 * integers come last. The rewrites assemble their output from integer, number and digits; the
 * first two parse into a sign and magnitude and share one reading routine, while digits names
 * characters one at a time. The rule list is built on first use and then only read.
 */
#include "libs/sondrel/tts/mandarin/mandarin_number_normalizer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/text/regex.h"
#include "core/text/unicode_properties.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel::MandarinNumberNormalizer {

namespace {

using korvello::text::Regex;
using korvello::text::RegexGroupMatch;

constexpr std::array<std::string_view, 10> kMandarinDigitNames{"零", "一", "二", "三", "四",
                                                               "五", "六", "七", "八", "九"};
// Index k is the unit of the four-digit group worth 10000 to the power k, so 亿 at index 2 marks
// 10^8. Four groups cover sixteen digits, the bound that magnitudeReading checks.
constexpr std::array<std::string_view, 4> kMandarinGroupUnits{"", "万", "亿", "兆"};

// The modulo keeps the index inside the table for any argument.
std::string_view digitName(std::uint64_t digit) { return kMandarinDigitNames[digit % 10]; }

// Signed 64-bit decimal: an optional sign, then ASCII digits only. The
// magnitude is kept unsigned so that -2^63 parses.
struct MandarinParsedInteger {
  // May be true beside a zero magnitude, as for "-0"; signedReading then leaves the sign out.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Gives nullopt for empty text, a lone sign, a non-digit anywhere after the sign, or a value
// outside the signed 64-bit range. Leading zeros are accepted, so "05" is 5.
std::optional<MandarinParsedInteger> parseMandarinInteger(std::string_view text) {
  MandarinParsedInteger parsed;
  std::size_t at = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    parsed.negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  const std::uint64_t limit = parsed.negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With the positive limit 9223372036854775807 and
    // magnitude 922337203685477580, a next digit 7 passes because (limit - 7) / 10 equals the
    // magnitude, while 8 gives a quotient one smaller and is refused.
    if (parsed.magnitude > (limit - digit) / 10) return std::nullopt;
    parsed.magnitude = parsed.magnitude * 10 + digit;
  }
  return parsed;
}

// Reads one group from 0 to 9999 without its unit; 0 gives empty text. A gap inside the group is
// spoken as one 零: 1005 is 一千零五 and 1050 is 一千零五十. leading says that no higher group has been
// written, which matters only for numbers from 10 to 19.
std::string groupReading(std::uint64_t g, bool leading) {
  const std::uint64_t d3 = g / 1000, d2 = g / 100 % 10, d1 = g / 10 % 10, d0 = g % 10;
  // The last two digits after a written hundred. The 一 before 十 stays, so 115 ends in 一十五, and 105
  // ends in 零五.
  auto tens = [&] {
    std::string text;
    if (d1 > 0) {
      text += digitName(d1);
      text += "十";
      if (d0 > 0) text += digitName(d0);
    } else if (d0 > 0) {
      text += "零";
      text += digitName(d0);
    }
    return text;
  };
  std::string text;
  if (g >= 1000) {
    text += digitName(d3);
    text += "千";
    if (d2 > 0) {
      text += digitName(d2);
      text += "百";
      text += tens();
    } else if (d1 > 0) {
      text += "零";
      text += digitName(d1);
      text += "十";
      if (d0 > 0) text += digitName(d0);
    } else if (d0 > 0) {
      text += "零";
      text += digitName(d0);
    }
  } else if (g >= 100) {
    text += digitName(d2);
    text += "百";
    text += tens();
  } else if (g >= 10) {
    // A number that starts with ten drops the 一, so 12 is 十二, but in a lower group it is kept:
    // 100012 is 十万零一十二.
    if (!(d1 == 1 && leading)) text += digitName(d1);
    text += "十";
    if (d0 > 0) text += digitName(d0);
  } else if (g >= 1) {
    text += digitName(d0);
  }
  return text;
}

std::string magnitudeReading(std::uint64_t n) {
  if (n == 0) return "零";
  // From 10^16 a fifth group would be needed, so the number is spelled digit by digit instead.
  if (n >= 10'000'000'000'000'000ULL) return digits(std::to_string(n));
  std::array<std::uint64_t, 4> groups{};
  // Splits from the low end, so groups[0] holds the last four digits. The loop uses n up.
  for (std::size_t k = 0; k < 4; ++k, n /= 10000) groups[k] = n % 10000;
  std::string text;
  bool written = false;
  for (std::size_t k = 4; k-- > 0;) {
    if (groups[k] == 0) continue;
    // A group below 1000 that follows a written one has leading zeros, spoken as one 零: 10500 is
    // 一万零五百. Groups that are zero were skipped above, so 100000005 is 一亿零五 with a single 零.
    if (written && groups[k] < 1000) text += "零";
    text += groupReading(groups[k], !written);
    text += kMandarinGroupUnits[k];
    written = true;
  }
  return text;
}

std::string signedReading(const MandarinParsedInteger& value) {
  if (value.negative && value.magnitude != 0) return "负" + magnitudeReading(value.magnitude);
  return magnitudeReading(value.magnitude);
}

using MandarinRewrite = std::function<std::string(std::string_view text, const RegexGroupMatch& match)>;

// The rewrite returns only the replacement for its match. It also receives the whole text, because
// a match holds ranges and not the matched characters.
struct MandarinNumberRule {
  Regex pattern;
  MandarinRewrite rewrite;
};

// The patterns are constants in this program, so one that does not compile is a programming
// mistake and ends the process with a message. The precision in the format is needed because a
// string_view need not end in a null byte.
Regex compileMandarinPattern(std::string_view pattern) {
  try {
    return Regex(pattern);
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n", static_cast<int>(pattern.size()),
                 pattern.data());
    std::abort();
  }
}

std::string_view mandarinGroup(std::string_view text, const RegexGroupMatch& match, std::size_t group) {
  return korvello::text::groupText(text, match, group);
}

// A local static is initialised once even when several threads arrive together. A new rule has to
// go before any rule whose pattern would match part of its text.
const std::vector<MandarinNumberRule>& mandarinNumberRules() {
  static const std::vector<MandarinNumberRule> rules = [] {
    std::vector<MandarinNumberRule> made;
    auto add = [&made](std::string_view pattern, MandarinRewrite rewrite) {
      made.push_back({compileMandarinPattern(pattern), std::move(rewrite)});
    };
    // The year is spelled digit by digit while month and day are quantities, so 2024-01-05 becomes
    // 二零二四年一月五日.
    auto date = [](std::string_view t, const RegexGroupMatch& m) {
      return digits(mandarinGroup(t, m, 1)) + "年" + integer(mandarinGroup(t, m, 2)) + "月" +
             integer(mandarinGroup(t, m, 3)) + "日";
    };
    // The sign lies outside group 1 and so vanishes, and the unit follows the amount: $12.50
    // becomes 十二点五美元.
    auto currency = [](std::string unit) {
      return [unit = std::move(unit)](std::string_view t, const RegexGroupMatch& m) {
        return number(mandarinGroup(t, m, 1)) + unit;
      };
    };
    // Takes 日 or 号 after the day, and date writes 日 for both. It must precede the year-and-month
    // rule, which would match first and leave 号 standing.
    add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date);
    add(R"((\d{4})年(\d{1,2})月)", [](std::string_view t, const RegexGroupMatch& m) {
      return digits(mandarinGroup(t, m, 1)) + "年" + integer(mandarinGroup(t, m, 2)) + "月";
    });
    // Must run before the fraction rule, which would read 2024/01 as a fraction. The closing word
    // boundary rejects a day followed by another digit, as in 2024-01-123.
    add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date);
    add(R"((\d{4})年)", [](std::string_view t, const RegexGroupMatch& m) {
      return digits(mandarinGroup(t, m, 1)) + "年";
    });
    // Precedes the two-part form, which would otherwise take 12:05 out of 12:05:30 and leave ":30"
    // behind.
    add(R"((\d{1,2}):(\d{2}):(\d{2}))", [](std::string_view t, const RegexGroupMatch& m) {
      return integer(mandarinGroup(t, m, 1)) + "点" + integer(mandarinGroup(t, m, 2)) + "分" +
             integer(mandarinGroup(t, m, 3)) + "秒";
    });
    add(R"((\d{1,2}):(\d{2}))", [](std::string_view t, const RegexGroupMatch& m) {
      return integer(mandarinGroup(t, m, 1)) + "点" + integer(mandarinGroup(t, m, 2)) + "分";
    });
    add(R"([¥￥](\d+(?:\.\d+)?))", currency("元"));
    add(R"(\$(\d+(?:\.\d+)?))", currency("美元"));
    add(R"(€(\d+(?:\.\d+)?))", currency("欧元"));
    add(R"(£(\d+(?:\.\d+)?))", currency("英镑"));
    // These three are written to match in linear time with the matches of
    // their plain forms, "(\d+(?:\.\d+)?)%", "(\d+)/(\d+)" and "\d+\.\d+": a
    // digit run is tried from its first digit only (a later start fails
    // where the first one does), and possessive runs give nothing back.
    add(R"((?<!\d)(\d++(?:\.\d++)?)%)", [](std::string_view t, const RegexGroupMatch& m) {
      return "百分之" + number(mandarinGroup(t, m, 1));
    });
    // Chinese names the denominator first, hence group 2 before group 1: 3/4 becomes 四分之三.
    add(R"((?<!\d)(\d++)/(\d++))", [](std::string_view t, const RegexGroupMatch& m) {
      return integer(mandarinGroup(t, m, 2)) + "分之" + integer(mandarinGroup(t, m, 1));
    });
    add(R"((?<!\d)\d++\.\d++)", [](std::string_view t, const RegexGroupMatch& m) {
      return number(mandarinGroup(t, m, 0));
    });
    add(R"(\d+)", [](std::string_view t, const RegexGroupMatch& m) { return integer(mandarinGroup(t, m, 0)); });
    return made;
  }();
  return rules;
}

// Builds the result from the stretches between matches and the rewritten matches. This relies on
// the matches being in text order without overlap; otherwise the length of a gap would wrap below
// zero.
std::string applyMandarinRule(const MandarinNumberRule& rule, std::string_view text) {
  const korvello::text::RegexSearch search = rule.pattern.allMatches(text);
  if (search.matches.empty()) return std::string(text);
  std::string result;
  std::size_t copied = 0;
  for (const RegexGroupMatch& match : search.matches) {
    result.append(text.substr(copied, match.range.begin - copied));
    result += rule.rewrite(text, match);
    copied = match.range.end;
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace

// Text rewritten early has usually lost its digits by the time the later rules run: 12:05 becomes
// words at the sixth rule, and the integer rule then finds nothing to match.
std::string normalize(std::string_view text) {
  std::string current(text);
  for (const MandarinNumberRule& rule : mandarinNumberRules()) current = applyMandarinRule(rule, current);
  return current;
}

// Characters other than "-", "." and decimal digits are dropped, so "1,5" reads 一五.
std::string digits(std::string_view text) {
  std::string result;
  for (std::string_view character : tts_text::characters(text)) {
    if (character == "-") {
      result += "负";
    } else if (character == ".") {
      result += "点";
    } else if (auto value = korvello::text::decimalDigitValue(tts_text::firstScalar(character))) {
      result += digitName(static_cast<std::uint64_t>(*value));
    }
  }
  return result;
}

std::string integer(std::string_view text) {
  const auto parsed = parseMandarinInteger(text);
  return parsed ? signedReading(*parsed) : std::string(text);
}

// Unlike integer, a part that does not fit 64 bits is spelled by digits instead of being returned
// as it was.
std::string number(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    const auto parsed = parseMandarinInteger(text);
    return parsed ? signedReading(*parsed) : digits(text);
  }
  const std::string_view whole = text.substr(0, dot);
  // Trailing zeros are cut, but one character is always left: "50" becomes "5" and "00" becomes
  // "0".
  std::string_view fraction = text.substr(dot + 1);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
  const auto parsed = parseMandarinInteger(whole);
  std::string result = parsed ? signedReading(*parsed) : digits(whole);
  // A fraction that is missing or zero is not spoken, so "3.00" reads 三 and "12." reads 十二.
  if (fraction.empty() || fraction == "0") return result;
  return result + "点" + digits(fraction);
}

// The negation is done on the unsigned value, because negating the smallest int64 would overflow;
// here it gives the magnitude 2^63.
std::string reading(std::int64_t value) {
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  return signedReading({negative, magnitude});
}

}  // namespace sondrel::MandarinNumberNormalizer
