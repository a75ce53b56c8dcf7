/*
 * Turns lowercased German number words with a currency into a symbol followed by digits, with a
 * decimal comma where there are minor units. One entry point hands the same trimmed text to a
 * fixed list of forms and returns the first answer. The forms work from the end of the text or
 * around a currency word, cut that word away and have the remainder read as a number. They share
 * constant tables and no mutable state, so a form that returns nothing leaves no trace for the
 * next.
 */
#include "libs/oskeline/src/itn/de/money.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::de::money {

namespace {

// Ties major words to the minor words that may follow them, so "pence" is paired with "pfund" and
// not with "euro".
struct GermanCurrency {
  std::array<std::string_view, 2> major;  // an empty second word is none
  std::string_view symbol;
  std::array<std::string_view, 2> minor;
};

// "cent" belongs to both dollar and euro, so a minor word alone doesn't settle the currency; the
// major word found before it does.
constexpr auto CURRENCIES = std::to_array<GermanCurrency>({
    {{"dollar", "dollars"}, "$", {"cent", "cents"}},
    {{"euro", "euros"}, "€", {"cent", "cents"}},
    {{"pfund", ""}, "£", {"pence", "penny"}},
});

// Every major word with its symbol, in the order the forms try them.
constexpr auto kGermanCurrencyWords = std::to_array<std::pair<std::string_view, std::string_view>>(
    {{"dollar", "$"}, {"dollars", "$"}, {"euro", "€"}, {"euros", "€"}, {"pfund", "£"}});

// No entry is the ending of another, so their order doesn't affect the match. The matched word is
// copied into the result as spoken.
constexpr auto kGermanMoneyScales =
    std::to_array<std::string_view>({"millionen", "million", "milliarden", "milliarde", "billionen", "billion"});

// Minor units said alone, with the symbol of their currency.
constexpr auto kGermanMinorWords = std::to_array<std::pair<std::string_view, std::string_view>>(
    {{"cent", "€"}, {"cents", "€"}, {"pence", "£"}, {"penny", "£"}});

// Compared with whole words, so "ein" can't match the start of "eins".
constexpr auto kGermanMoneyDigitWords = std::to_array<std::pair<std::string_view, char>>(
    {{"null", '0'},
     {"eins", '1'},
     {"ein", '1'},
     {"zwei", '2'},
     {"drei", '3'},
     {"vier", '4'},
     {"fünf", '5'},
     {"sechs", '6'},
     {"sieben", '7'},
     {"acht", '8'},
     {"neun", '9'}});

using text_routines::trim;

std::optional<__int128> readGermanAmount(std::string_view text) { return cardinal::words_to_number(text); }

// The digits of digit words in order, or nothing.
std::optional<std::string> read_digit_words(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  // Without this, "komma" with nothing after it would give a number ending in a bare comma.
  if (words.empty()) return std::nullopt;
  std::string digits;
  for (const std::string_view word : words) {
    bool found = false;
    for (const auto& [spoken, digit] : kGermanMoneyDigitWords) {
      if (word == spoken) {
        // Digits are collected as characters, not summed, so leading zeros survive: "null fünf"
        // gives "05".
        digits += digit;
        found = true;
        break;
      }
    }
    // One unknown word rejects the whole sequence; "fünfundzwanzig" after "komma" is not accepted
    // as 25.
    if (!found) return std::nullopt;
  }
  return digits;
}

// The first currency word that ends the text, with its symbol.
const std::pair<std::string_view, std::string_view>* currencyWordEnding(std::string_view text) {
  for (const auto& entry : kGermanCurrencyWords) {
    if (text.ends_with(entry.first)) return &entry;
  }
  return nullptr;
}

// "<integer>,<digits>" for number words with "komma", or nothing.
std::optional<std::string> readGermanKommaAmount(std::string_view number) {
  // Callers must already have found "komma" in the text, because the position is used below
  // without a check for npos.
  const std::size_t komma = number.find("komma");
  const std::optional<__int128> integer = readGermanAmount(trim(number.substr(0, komma)));
  if (!integer) return std::nullopt;
  const std::optional<std::string> digits = read_digit_words(trim(number.substr(komma + 5)));
  if (!digits) return std::nullopt;
  return fmt::format("{},{}", *integer, *digits);
}

// "zwei millionen euro", "zwei komma fünf millionen dollar".
RuleResult scaleForm(std::string_view text) {
  // The text is peeled from the right, currency first and then scale: "zwei komma fünf millionen
  // dollar" leaves "zwei komma fünf" and gives "$2,5 millionen".
  const auto* currency = currencyWordEnding(text);
  if (!currency) return std::nullopt;
  const std::string_view before = trim(text.substr(0, text.size() - currency->first.size()));
  for (const std::string_view scale : kGermanMoneyScales) {
    if (!before.ends_with(scale)) continue;
    const std::string_view number = trim(before.substr(0, before.size() - scale.size()));
    if (number.find("komma") != std::string_view::npos) {
      const std::optional<std::string> amount = readGermanKommaAmount(number);
      // Once a scale word has matched, an unreadable number ends this form; no other scale is
      // tried.
      if (!amount) return std::nullopt;
      return fmt::format("{}{} {}", currency->second, *amount, scale);
    }
    const std::optional<__int128> value = readGermanAmount(number);
    if (!value) return std::nullopt;
    return fmt::format("{}{} {}", currency->second, *value, scale);
  }
  return std::nullopt;
}

// "zwei komma fünf euro".
RuleResult commaForm(std::string_view text) {
  if (text.find("komma") == std::string_view::npos) return std::nullopt;
  const auto* currency = currencyWordEnding(text);
  if (!currency) return std::nullopt;
  const std::optional<std::string> amount =
      readGermanKommaAmount(trim(text.substr(0, text.size() - currency->first.size())));
  if (!amount) return std::nullopt;
  // The digits are written as spoken and not padded to two places, so "zwei komma fünf euro" gives
  // "€2,5".
  return fmt::format("{}{}", currency->second, *amount);
}

// After a decimal comma only a whole number of minor units below 100 states
// the sum that was said: "2,150" would read as 2.15.
bool fitsAfterComma(__int128 minor) { return minor >= 0 && minor <= 99; }

// "zwei euro und fünfzig cent", "zwei euro fünfzig cent". Nothing also means
// that the middle form is next.
RuleResult minorUnitForm(std::string_view text) {
  for (const GermanCurrency& currency : CURRENCIES) {
    for (const std::string_view minorWord : currency.minor) {
      if (!text.ends_with(minorWord)) continue;
      const std::string_view rest = trim(text.substr(0, text.size() - minorWord.size()));
      // The spaces around "und" keep compound numbers such as "fünfundzwanzig" in one piece.
      if (const std::size_t und = rest.find(" und "); und != std::string_view::npos) {
        const std::optional<__int128> minor = readGermanAmount(trim(rest.substr(und + 5)));
        if (!minor) return std::nullopt;
        const std::string_view before = trim(rest.substr(0, und));
        for (const std::string_view majorWord : currency.major) {
          if (majorWord.empty() || !before.ends_with(majorWord)) continue;
          const std::optional<__int128> major =
              readGermanAmount(trim(before.substr(0, before.size() - majorWord.size())));
          if (!major) return std::nullopt;
          // Two-digit padding turns 5 cents into "05". From 100 on the minor amount can't follow
          // the comma, so both parts are written out: 2 and 150 give "€2 und 150 cent".
          if (*minor < 100) return fmt::format("{}{},{:02}", currency.symbol, *major, *minor);
          return fmt::format("{}{} und {} {}", currency.symbol, *major, *minor, minorWord);
        }
        // No major word of this currency stands before "und", so the search moves on. This is how
        // "zwei euro und fünfzig cent" passes the dollar entry and reaches euro.
        continue;
      }
      for (const std::string_view majorWord : currency.major) {
        if (majorWord.empty()) continue;
        // The trailing space makes "dollar" miss "dollars", which then matches as its own entry.
        const std::size_t found = rest.find(fmt::format("{} ", majorWord));
        if (found == std::string_view::npos) continue;
        const std::optional<__int128> major = readGermanAmount(trim(rest.substr(0, found)));
        const std::optional<__int128> minor = readGermanAmount(trim(rest.substr(found + majorWord.size() + 1)));
        // Unlike the branch with "und", a minor amount of 100 or more is refused here instead of
        // being written out.
        if (!major || !minor || !fitsAfterComma(*minor)) return std::nullopt;
        return fmt::format("{}{},{:02}", currency.symbol, *major, *minor);
      }
    }
  }
  return std::nullopt;
}

// "zwei euro fünfzig".
RuleResult middleForm(std::string_view text) {
  for (const auto& [word, symbol] : kGermanCurrencyWords) {
    // Needs a space on both sides, so a currency word at the end of the text is left to
    // parse_whole_amount. The 2 added below skips both spaces: "zwei euro fünf" gives "€2,05".
    const std::size_t found = text.find(fmt::format(" {} ", word));
    if (found == std::string_view::npos) continue;
    const std::optional<__int128> major = readGermanAmount(text.substr(0, found));
    const std::optional<__int128> minor = readGermanAmount(text.substr(found + word.size() + 2));
    if (!major || !minor || !fitsAfterComma(*minor)) return std::nullopt;
    return fmt::format("{}{},{:02}", symbol, *major, *minor);
  }
  return std::nullopt;
}

// "zwei euro".
RuleResult parse_whole_amount(std::string_view text) {
  const auto* currency = currencyWordEnding(text);
  if (!currency) return std::nullopt;
  const std::string_view before = trim(text.substr(0, text.size() - currency->first.size()));
  // A currency word with no amount before it is not a sum.
  if (before.empty()) return std::nullopt;
  const std::optional<__int128> value = readGermanAmount(before);
  if (!value) return std::nullopt;
  return fmt::format("{}{}", currency->second, *value);
}

// "fünfzig cent".
RuleResult parse_subunit_amount(std::string_view text) {
  for (const auto& [word, symbol] : kGermanMinorWords) {
    if (!text.ends_with(word)) continue;
    const std::string_view before = trim(text.substr(0, text.size() - word.size()));
    if (before.empty()) return std::nullopt;
    const std::optional<__int128> value = readGermanAmount(before);
    if (!value) return std::nullopt;
    // Below 100 the amount becomes a fraction of the major unit, "fünfzig cent" giving "€0,50";
    // 150 stays "150 cent" without a symbol.
    if (*value < 100) return fmt::format("{}0,{:02}", symbol, *value);
    return fmt::format("{} {}", *value, word);
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  // A view into lowered, which has to outlive every form call below.
  const std::string_view text = trim(lowered);
  // A single word can't hold both an amount and a separate currency word.
  if (text.find(' ') == std::string_view::npos) return std::nullopt;
  // The forms must keep one signature, since the list deduces a single function pointer type. An
  // empty result only passes the text on, so a form can't veto the ones after it.
  for (const auto form : {scaleForm, commaForm, minorUnitForm, middleForm, parse_whole_amount, parse_subunit_amount}) {
    if (RuleResult answer = form(text)) return answer;
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::de::money
