/*
 * Picks one reading rule by the name of the interpretation and turns the content into English
 * words. Most rules filter or split the trimmed body, read the pieces with readInteger and build
 * the words from spell, ordinal and year. When the cardinal, ordinal, year, date, time and
 * fraction rules cannot read their input, they return the text they were given instead of
 * reporting an error. The rules work on views into strings held by interpret, and return strings
 * of their own.
 */
#include "libs/sondrel/tts/frontend/say_as_interpreter.h"

#include <array>
#include <charconv>
#include <vector>

#include "core/text/regex.h"
#include "core/text/spell_out.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel::SayAsInterpreter {
namespace {

constexpr std::array<std::string_view, 10> kSayAsDigitWords = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
// The empty entry at index 0 lets a month number index the table directly.
constexpr std::array<std::string_view, 13> kSayAsMonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};
// Entry n - 1 holds the ordinal of n, for 1 to 19. Larger numbers are formed from their
// spelled-out cardinal.
constexpr std::array<std::string_view, 19> kSayAsOrdinalWords = {
    "first",      "second",     "third",      "fourth",      "fifth",      "sixth",     "seventh",
    "eighth",     "ninth",      "tenth",      "eleventh",    "twelfth",    "thirteenth", "fourteenth",
    "fifteenth",  "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

const korvello::text::Regex& sayAsDigitsExpression() {
  static const korvello::text::Regex expression(R"(\d+)");
  return expression;
}
// "(\d+)'" and "(\d+)\"" written to match in linear time with the same first
// match: a digit run is tried from its first digit only, where every later
// start fails the same way, and gives back nothing.
const korvello::text::Regex& sayAsMinutesExpression() {
  static const korvello::text::Regex expression(R"((?<!\d)(\d++)')");
  return expression;
}
const korvello::text::Regex& sayAsSecondsExpression() {
  static const korvello::text::Regex expression(R"((?<!\d)(\d++)\")");
  return expression;
}

std::string sayAsLowered(std::string_view text) { return korvello::text::foldCase(text); }

bool sayAsEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The characters of the text with a numeric value (and "-" when asked).
std::string sayAsNumberCharacters(std::string_view body, bool keepMinus) {
  std::string kept;
  for (std::string_view character : tts_text::characters(body)) {
    // Drops grouping commas and letter endings: "1,234" leaves "1234" and "112th" leaves "112". A
    // numeric character outside ASCII is kept here, and readInteger then refuses the whole string.
    // A kept minus in the middle, as in "3-4", is refused too.
    if (tts_text::hasNumericValueCharacter(character) || (keepMinus && character == "-")) kept += character;
  }
  return kept;
}

std::string sayAsJoined(const std::vector<std::string>& words) {
  std::string result;
  for (const std::string& word : words) {
    if (!result.empty()) result += ' ';
    result += word;
  }
  return result;
}

// Empty pieces are left out, so "/2" gives one piece and callers can rely on the count of
// non-empty parts. The pieces are views, so the text must outlive them.
std::vector<std::string_view> sayAsSplit(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // A separator at the very end puts start at text.size(), which yields no piece; the step after
  // that moves past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A number outside 1 to 12 gives an empty string, which the date rule takes as the sign to give
// up.
std::string sayAsMonth(std::int64_t k) {
  return k >= 1 && k <= 12 ? std::string(kSayAsMonthNames[static_cast<std::size_t>(k)]) : std::string();
}

// Reads one character at a time and skips what is not a digit. A lone "-" is skipped because
// readInteger wants a digit after a sign, so "4-0-1" gives "four zero one". Text without digits
// gives an empty string.
std::string sayAsDigitRule(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view character : tts_text::characters(text)) {
    const std::optional<std::int64_t> digit = readInteger(character);
    if (digit && *digit >= 0 && *digit <= 9) words.emplace_back(kSayAsDigitWords[static_cast<std::size_t>(*digit)]);
  }
  return sayAsJoined(words);
}

std::string sayAsCardinalRule(std::string_view body) {
  const std::optional<std::int64_t> n = readInteger(sayAsNumberCharacters(body, true));
  if (!n) return std::string(body);
  const std::optional<std::string> spelled = korvello::text::spelledOutNumber(*n);
  return spelled ? *spelled : std::string(body);
}

// The minus is dropped along with other signs, so "-3" reads as "third".
std::string sayAsOrdinalRule(std::string_view body) {
  const std::optional<std::int64_t> n = readInteger(sayAsNumberCharacters(body, false));
  return n ? ordinal(*n) : std::string(body);
}

// Needs both forms of the text: the number is read from the trimmed body, but unreadable input
// comes back as the untrimmed content.
std::string sayAsYearRule(std::string_view content, std::string_view body) {
  const std::optional<std::int64_t> n = readInteger(sayAsNumberCharacters(body, false));
  return n ? year(*n) : std::string(content);
}

// Takes the digit runs in order and gives each a role by its place in the layout; the separators
// do not matter. "2023-12-25" with "YMD" gives 2023 as year, 12 as month and 25 as day. A "-" is
// never read as a sign here.
std::string sayAsDateRule(std::string_view body, std::optional<std::string_view> format) {
  std::vector<std::int64_t> numbers;
  for (const korvello::text::RegexGroupMatch& match : sayAsDigitsExpression().allMatches(body).matches) {
    if (auto n = readInteger(korvello::text::groupText(body, match, 0))) numbers.push_back(*n);
  }
  if (numbers.empty()) return std::string(body);
  std::string chosen = format ? sayAsLowered(*format) : "mdy";
  struct SayAsDateLayout {
    std::string_view name;
    std::string_view parts;  // 'm' month, 'd' ordinal, 'y' year
  };
  static constexpr std::array<SayAsDateLayout, 8> layouts = {{{"mdy", "mdy"},
                                                              {"dmy", "dmy"},
                                                              {"ymd", "ymd"},
                                                              {"md", "md"},
                                                              {"dm", "dm"},
                                                              {"y", "y"},
                                                              {"m", "m"},
                                                              {"d", "d"}}};
  // An unknown format keeps this month-day-year default, so "12/25" with "xyz" lacks a third
  // number and comes back unchanged.
  std::string_view parts = "mdy";
  for (const SayAsDateLayout& layout : layouts) {
    if (layout.name == chosen) parts = layout.parts;
  }
  // Numbers beyond the layout are ignored: "12/25/2023" with "md" reads only the first two.
  if (numbers.size() < parts.size()) return std::string(body);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    switch (parts[i]) {
      case 'm': {
        std::string name = sayAsMonth(numbers[i]);
        if (name.empty()) return std::string(body);
        words.push_back(std::move(name));
        break;
      }
      case 'd': words.push_back(ordinal(numbers[i])); break;
      default: words.push_back(year(numbers[i])); break;
    }
  }
  return sayAsJoined(words);
}

// Zero stands for no match as well as for a number too large to read, and the time rule leaves a
// zero part out.
std::int64_t sayAsFirstGroupNumber(const korvello::text::Regex& expression, std::string_view body) {
  bool timedOut = false;
  const std::optional<korvello::text::RegexGroupMatch> match = expression.findFrom(body, 0, timedOut);
  if (!match) return 0;
  return readInteger(korvello::text::groupText(body, *match, 1)).value_or(0);
}

std::string sayAsTimeRule(std::string_view body) {
  // Quote marks mean a duration and are tested before the colon of a clock time. In 0'30" the zero
  // minutes are left out, giving "thirty seconds"; with both parts zero the body comes back.
  if (body.find('\'') != std::string_view::npos || body.find('"') != std::string_view::npos) {
    const std::int64_t minutes = sayAsFirstGroupNumber(sayAsMinutesExpression(), body);
    const std::int64_t seconds = sayAsFirstGroupNumber(sayAsSecondsExpression(), body);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(spell(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(spell(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(body) : sayAsJoined(parts);
  }
  if (body.find(':') != std::string_view::npos) {
    std::vector<std::int64_t> numbers;
    // A piece that is not a plain number is dropped: "10:30 pm" leaves only 10 and returns the
    // body.
    for (std::string_view piece : sayAsSplit(body, ':')) {
      if (auto n = readInteger(tts_text::trimmingSpacesAndTabs(piece))) numbers.push_back(*n);
    }
    if (numbers.size() < 2) return std::string(body);
    const std::int64_t h = numbers[0];
    const std::int64_t m = numbers[1];
    if (m == 0) return spell(h) + " o'clock";
    if (m >= 10) return spell(h) + " " + spell(m);
    // Minutes below ten get "oh", because reading "05" as 5 loses the zero: "9:05" gives "nine oh
    // five".
    return spell(h) + " oh " + spell(m);
  }
  return std::string(body);
}

std::optional<std::string> sayAsFractionWords(std::string_view text) {
  const std::vector<std::string_view> pieces = sayAsSplit(text, '/');
  if (pieces.size() != 2) return std::nullopt;
  const std::optional<std::int64_t> a = readInteger(tts_text::trimmingSpacesAndTabs(pieces[0]));
  const std::optional<std::int64_t> b = readInteger(tts_text::trimmingSpacesAndTabs(pieces[1]));
  // A denominator must be positive, so "5/0" is refused.
  if (!a || !b || *b <= 0) return std::nullopt;
  // Halves and quarters need their own words, since ordinal would give "second" and "fourth".
  // Other denominators use it: 3/8 is "three", "eighth" and a plural "s".
  if (*b == 2) return *a == 1 ? std::string("one half") : spell(*a) + " halves";
  if (*b == 4) return *a == 1 ? std::string("one quarter") : spell(*a) + " quarters";
  return spell(*a) + " " + ordinal(*b) + (*a == 1 ? "" : "s");
}

std::string sayAsFractionRule(std::string_view body) {
  std::string spaced(body);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  // A mixed number has exactly two pieces, a whole number and a fraction. "1 / 2" has three, and
  // in "1 /2" the second piece is no fraction; both fall through to the plain reading below, which
  // trims around the slash and gives "one half".
  const std::vector<std::string_view> pieces = sayAsSplit(spaced, ' ');
  if (pieces.size() == 2) {
    const std::optional<std::int64_t> whole = readInteger(pieces[0]);
    const std::optional<std::string> words = sayAsFractionWords(pieces[1]);
    if (whole && words) return spell(*whole) + " and " + *words;
  }
  if (auto words = sayAsFractionWords(body)) return *words;
  return std::string(body);
}

}  // namespace

std::optional<std::int64_t> readInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Checked after one sign is removed, so a second sign, as in "+-5", is refused.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read the magnitude as unsigned so that the smallest integer still reads.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kLargest + 1) return std::nullopt;
    // The magnitude of the smallest integer is one above INT64_MAX and cannot be negated as a
    // signed value, so it is returned directly.
    return magnitude == kLargest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kLargest) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::string spell(std::int64_t n) {
  if (auto spelled = korvello::text::spelledOutNumber(n)) return *spelled;
  return std::to_string(n);
}

// Spells the cardinal and changes its last word. If no ending matches, "th" is appended, as for 24
// or for numbers that the formatter writes in digits.
std::string ordinal(std::int64_t n) {
  if (n >= 1 && n <= 19) return std::string(kSayAsOrdinalWords[static_cast<std::size_t>(n - 1)]);
  const std::optional<std::string> spelled = korvello::text::spelledOutNumber(n);
  if (!spelled) return std::to_string(n) + "th";
  std::string w = *spelled;
  const auto replaceEnd = [&w](std::string_view from, std::string_view to) {
    if (!sayAsEndsWith(w, from)) return false;
    w.replace(w.size() - from.size(), from.size(), to);
    return true;
  };
  // The last two digits decide before the last one: 112 is "one hundred twelve" and must end in
  // "twelfth", but the case for 2 looks for "two" and would leave "twelveth".
  const std::int64_t lastTwo = n % 100;
  bool done = false;
  if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
    done = replaceEnd("eleven", "eleventh") || replaceEnd("twelve", "twelfth") || replaceEnd("thirteen", "thirteenth");
  } else {
    switch (n % 10) {
      // Fits tens such as "thirty", which becomes "thirtieth". "One hundred" does not end in "y"
      // and takes "th".
      case 0: done = replaceEnd("y", "ieth"); break;
      case 1: done = replaceEnd("one", "first"); break;
      case 2: done = replaceEnd("two", "second"); break;
      case 3: done = replaceEnd("three", "third"); break;
      case 5: done = replaceEnd("five", "fifth"); break;
      case 8: done = replaceEnd("eight", "eighth"); break;
      case 9: done = replaceEnd("nine", "ninth"); break;
      default: break;
    }
  }
  if (!done) w += "th";
  return w;
}

// The order of the tests matters. 1800 must leave at the hundreds test, or it would read "eighteen
// oh zero", and 2008 must leave before the last line, or it would read "twenty oh eight". Numbers
// without four digits are spelled as cardinals.
std::string year(std::int64_t n) {
  if (n < 1000 || n > 9999) return spell(n);
  if (n % 100 == 0) return n == 2000 ? std::string("two thousand") : spell(n / 100) + " hundred";
  if (n >= 2001 && n <= 2009) return "two thousand " + spell(n % 100);
  if (n % 100 >= 10) return spell(n / 100) + " " + spell(n % 100);
  return spell(n / 100) + " oh " + spell(n % 100);
}

std::string interpret(std::string_view rawContent, std::string_view rawInterpretAs,
                      std::optional<std::string_view> rawFormat) {
  const std::string content = tts_text::validUtf8(rawContent);
  const std::string interpretation = sayAsLowered(tts_text::trimmingSpacesAndTabs(tts_text::validUtf8(rawInterpretAs)));
  std::optional<std::string> format;
  if (rawFormat) format = tts_text::validUtf8(*rawFormat);
  // A view into content, which therefore has to stay alive until the chosen rule returns.
  const std::string_view body = tts_text::trimmingSpacesAndTabs(content);

  if (interpretation == "characters" || interpretation == "spell-out") {
    std::string result;
    // A blank inside the body is a character too, so "A B" gets three blanks between the letters.
    // A letter with a combining accent stays whole.
    for (std::string_view character : tts_text::characters(body)) {
      if (!result.empty()) result += ' ';
      result += character;
    }
    return result;
  }
  if (interpretation == "cardinal" || interpretation == "number") return sayAsCardinalRule(body);
  if (interpretation == "ordinal") return sayAsOrdinalRule(body);
  if (interpretation == "year") return sayAsYearRule(content, body);
  if (interpretation == "digits") return sayAsDigitRule(body);
  if (interpretation == "date") {
    return sayAsDateRule(body, format ? std::optional<std::string_view>(*format) : std::nullopt);
  }
  if (interpretation == "time") return sayAsTimeRule(body);
  // Filtering first removes the punctuation; the digit rule then skips numeric characters it
  // cannot read as ASCII digits.
  if (interpretation == "telephone") return sayAsDigitRule(sayAsNumberCharacters(body, false));
  if (interpretation == "fraction") return sayAsFractionRule(body);
  // An unknown interpretation returns the content with its outer blanks.
  return content;
}

}  // namespace sondrel::SayAsInterpreter
