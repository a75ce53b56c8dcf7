/*
 * Turns a Spanish spoken amount of money into a currency symbol and digits, such as "cinco euros
 * con veinte centavos" into "€5,20". The entry point lowercases and trims the text, then offers
 * the same view to a fixed list of forms and returns the first answer. A form looks for a currency
 * name or subunit word, cuts the text around it and hands the number words to cardinal. Nearly all
 * forms walk one shared table of currencies, so the order of its rows decides which symbol wins.
 * Nothing is kept between calls.
 */
#include "libs/oskeline/src/itn/es/money.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/phrase_pieces.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::itn::es::money {

namespace {

using phrase_pieces::before_ending;
using phrase_pieces::find_framed;
using text_routines::trim;

struct SpanishCurrency {
  std::string_view symbol;
  // Both entries must be filled: an empty name would pass each ends_with test and match texts that
  // name no currency.
  std::array<std::string_view, 2> names;
  std::array<std::string_view, 4> subunits;
  std::size_t subunit_count;

  // Limits the loop to the filled entries. The rest of the array holds empty views, and ends_with
  // is true for an empty view, so walking the whole array would match any text.
  std::span<const std::string_view> subunit_words() const { return {subunits.data(), subunit_count}; }
};

// Tried in this order, names and subunit words too: the first that leads to
// an answer wins, so "dólares americanos" comes before "dólares".
constexpr auto CURRENCIES = std::to_array<SpanishCurrency>({
    {"US$", {"dólares estadounidenses", "dólares americanos"}, {"centavos", "centavo"}, 2},
    {"Mex$", {"pesos mexicanos", "peso mexicano"}, {"centavos", "centavo"}, 2},
    {"$", {"dólar", "dólares"}, {"centavos", "centavo", "céntimos", "céntimo"}, 4},
    {"€", {"euro", "euros"}, {"centavos", "centavo", "céntimos", "céntimo"}, 4},
    {"$", {"peso", "pesos"}, {"centavos", "centavo"}, 2},
    {"¥", {"yen", "yenes"}, {"centavos", "centavo"}, 2},
    {"₧", {"peseta", "pesetas"}, {}, 0},
    {"₡", {"colón", "colones"}, {}, 0},
    {"₩", {"won", "wones"}, {"chon", "chones"}, 2},
    {"q", {"quetzal", "quetzales"}, {}, 0},
});

// The scale words the millions form keeps after the amount, tested in this order.
constexpr auto kSpanishMoneyScales = std::to_array<std::string_view>({"millones", "millón", "billones", "billón"});
// Words that make an amount large enough for the thousands form.
constexpr auto kSpanishMoneyLargeWords =
    std::to_array<std::string_view>({"millones", "millón", "mil", "billones", "billón"});

// Cents after the decimal comma: only 0 to 99 says what was spoken ("€5,150"
// would read as fifteen cents).
std::optional<std::string> spanishCents(std::string_view words) {
  const std::optional<__int128> cents = cardinal::words_to_number(words);
  if (!cents || *cents < 0 || *cents > 99) return std::nullopt;
  // Two digits keep five cents apart from fifty: "cinco" gives "05", as in "€5,05". The cast loses
  // nothing after the range check above.
  return fmt::format("{:02}", static_cast<int>(*cents));
}

// Lets withCents leave out texts that withSubunitWord is meant to read. A currency without
// subunits, such as "₧", gives false.
bool endsWithAnySubunit(const SpanishCurrency& currency, std::string_view text) {
  for (const std::string_view subunit : currency.subunit_words()) {
    if (text.ends_with(subunit)) return true;
  }
  return false;
}

// The whole amount and the cents written after the symbol, or nothing when
// one does not read.
RuleResult spanishWholeAndCents(std::string_view symbol, std::string_view wholeWords, std::string_view centsWords) {
  // The whole amount has no range check here; only the cents are held to 0 to 99.
  const std::optional<__int128> whole = cardinal::words_to_number(wholeWords);
  const std::optional<std::string> cents = spanishCents(centsWords);
  if (!whole || !cents) return std::nullopt;
  return fmt::format("{}{},{}", symbol, *whole, *cents);
}

// Each form below answers, or gives nothing: when its pattern is missing,
// and also at once, without trying further currencies or names, when its
// pattern is found but a number does not read. Either way the next form is
// tried.
RuleResult twoAmounts(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view name : currency.names) {
      const std::size_t found = find_framed(text, " ", name, " y ");
      if (found == std::string_view::npos) continue;
      // The 4 stands for the space before the name and the three bytes of " y ". In "diez euros y
      // veinte euros" the frame is found at 4, so the rest starts at 13 with "veinte euros".
      const std::string_view after = text.substr(found + name.size() + 4);
      // Both amounts must carry the same name in the same form: in "un euro y dos euros" the rest
      // does not end with "euro", so this form gives nothing.
      if (!after.ends_with(name)) continue;
      const std::optional<__int128> first = cardinal::words_to_number(text.substr(0, found));
      const std::optional<__int128> second =
          cardinal::words_to_number(trim(after.substr(0, after.size() - name.size())));
      if (!first || !second) return std::nullopt;
      return {fmt::format("{}{} y {}{}", currency.symbol, *first, currency.symbol, *second)};
    }
  }
  return std::nullopt;
}

// Keeps the scale word instead of writing out the zeros: "dos millones de euros" is "€2 millones".
// The text must end with "de " and a name, with a scale word just before; otherwise the search
// goes on to the next name.
RuleResult millions(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view name : currency.names) {
      const std::optional<std::string_view> before = before_ending(text, {"de ", name});
      if (!before) continue;
      const std::string_view amount = trim(*before);
      std::optional<std::string_view> scale;
      for (const std::string_view candidate : kSpanishMoneyScales) {
        if (amount.ends_with(candidate)) {
          scale = candidate;
          break;
        }
      }
      if (!scale) continue;
      const std::string_view number = trim(amount.substr(0, amount.size() - scale->size()));
      // "un billón doscientos millones" is one number, not 10^12 + 200 millions.
      if (cardinal::holds_larger_scale_word(number, *scale)) return std::nullopt;
      // What follows "punto" is written digit after digit, not added up: "dos punto cinco" before
      // "millones de euros" gives "€2.5 millones". The 7 is the length of " punto ".
      if (const std::size_t point = number.find(" punto "); point != std::string_view::npos) {
        const std::optional<__int128> whole = cardinal::words_to_number(trim(number.substr(0, point)));
        if (!whole) return std::nullopt;
        std::string digits;
        for (const std::string_view word : text_routines::split_white_space(number.substr(point + 7))) {
          if (const std::optional<int> digit = cardinal::word_to_digit(word)) {
            digits += static_cast<char>('0' + *digit);
            continue;
          }
          // A word that is not a single digit is read as a number of its own and its digits are
          // appended, so "cinco veinte" after the point becomes "520".
          const std::optional<__int128> value = cardinal::words_to_number(word);
          if (!value) return std::nullopt;
          digits += fmt::format("{}", *value);
        }
        return {fmt::format("{}{}.{} {}", currency.symbol, *whole, digits, *scale)};
      }
      const std::optional<__int128> whole = cardinal::words_to_number(number);
      if (!whole) return std::nullopt;
      return {fmt::format("{}{} {}", currency.symbol, *whole, *scale)};
    }
  }
  return std::nullopt;
}

// Writes a large amount out in full: "dos mil euros" is "€2000". It has no "de" before the name,
// unlike the form above.
RuleResult thousands(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view name : currency.names) {
      if (!text.ends_with(name)) continue;
      const std::string_view rest = trim(text.substr(0, text.size() - name.size()));
      if (rest.empty()) continue;
      bool large = false;
      for (const std::string_view word : kSpanishMoneyLargeWords) {
        // This finds letters anywhere, so "mil" is also found inside "millón". It only sifts the
        // texts; the value read below decides.
        large = large || rest.find(word) != std::string_view::npos;
      }
      if (!large) continue;
      const std::optional<__int128> amount = cardinal::words_to_number(rest);
      if (!amount) return std::nullopt;
      // Smaller amounts, negative ones included, are left to the later forms.
      if (*amount < 1000) continue;
      return {fmt::format("{}{}", currency.symbol, *amount)};
    }
  }
  return std::nullopt;
}

// Reads a whole amount and cents closed by a subunit word. "cinco euros con veinte centavos" first
// loses "centavos"; "euros" is then found at 6 and the joiner ends at 16, leaving "cinco " and
// "veinte" for "€5,20". Several currencies share "centavos", so a row whose name is not in the
// text is passed over.
RuleResult withSubunitWord(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view subunit : currency.subunit_words()) {
      if (!text.ends_with(subunit)) continue;
      const std::string_view amount = trim(text.substr(0, text.size() - subunit.size()));
      for (const std::string_view name : currency.names) {
        std::size_t found = std::string_view::npos;
        std::size_t joinerEnd = 0;
        // The bare space comes last because it also matches the start of " y " and " con ", which
        // would leave the joiner word among the cents.
        for (const std::string_view joiner : {" y ", " con ", " "}) {
          found = find_framed(amount, "", name, joiner);
          if (found != std::string_view::npos) {
            joinerEnd = found + name.size() + joiner.size();
            break;
          }
        }
        if (found == std::string_view::npos) continue;
        return spanishWholeAndCents(currency.symbol, amount.substr(0, found), trim(amount.substr(joinerEnd)));
      }
    }
  }
  return std::nullopt;
}

// Reads cents spoken without a subunit word: "cinco euros veinte" is "€5,20". The 2 added below
// covers the spaces around the name.
RuleResult withCents(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view name : currency.names) {
      const std::size_t found = find_framed(text, " ", name, " ");
      if (found == std::string_view::npos) continue;
      const std::string_view after = text.substr(found + name.size() + 2);
      if (endsWithAnySubunit(currency, after)) continue;
      return spanishWholeAndCents(currency.symbol, text.substr(0, found), after);
    }
  }
  return std::nullopt;
}

// Reads "cinco euros con veinte" as "€5,20". withCents finds the same name but takes "con" as part
// of the cents words, so the joiner needs this form. The 6 covers the space before the name and "
// con ".
RuleResult parse_amount_con_cents(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view name : currency.names) {
      const std::size_t found = find_framed(text, " ", name, " con ");
      if (found == std::string_view::npos) continue;
      return spanishWholeAndCents(currency.symbol, text.substr(0, found), text.substr(found + name.size() + 6));
    }
  }
  return std::nullopt;
}

RuleResult parse_whole_amount(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view name : currency.names) {
      if (!text.ends_with(name)) continue;
      const std::string_view rest = trim(text.substr(0, text.size() - name.size()));
      // A name alone is no amount: "dólares americanos" has a space and so gets this far, but
      // leaves no number words.
      if (rest.empty()) continue;
      const std::optional<__int128> amount = cardinal::words_to_number(rest);
      if (!amount) return std::nullopt;
      return fmt::format("{}{}", currency.symbol, *amount);
    }
  }
  return std::nullopt;
}

// Cents alone: "centavos" are the dollar's, "céntimos" the euro's.
RuleResult parse_cents_amount(std::string_view text) {
  constexpr auto subunits = std::to_array<std::pair<std::string_view, std::string_view>>(
      {{"centavos", "$"}, {"centavo", "$"}, {"céntimos", "€"}, {"céntimo", "€"}});
  for (const auto& [subunit, symbol] : subunits) {
    if (!text.ends_with(subunit)) continue;
    const std::string_view rest = trim(text.substr(0, text.size() - subunit.size()));
    if (rest.empty()) continue;
    const std::optional<std::string> cents = spanishCents(rest);
    if (!cents) return std::nullopt;
    return fmt::format("{}0,{}", symbol, *cents);
  }
  return std::nullopt;
}

// Must run after parse_cents_amount. On its own it would give "cincuenta centavos" to the first
// row that lists the word, "US$", and "cincuenta céntimos" to "$" instead of "€". What it adds is
// "chon" and "chones": "diez chones" is "₩0,10".
RuleResult parse_subunit_amount(std::string_view text) {
  for (const SpanishCurrency& currency : CURRENCIES) {
    for (const std::string_view subunit : currency.subunit_words()) {
      if (!text.ends_with(subunit)) continue;
      const std::string_view rest = trim(text.substr(0, text.size() - subunit.size()));
      if (rest.empty()) continue;
      const std::optional<std::string> cents = spanishCents(rest);
      if (!cents) return std::nullopt;
      return fmt::format("{}0,{}", currency.symbol, *cents);
    }
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  // Owns the bytes that the views in all the forms point into, so it has to live until the answer
  // is built.
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = trim(lowered);
  // The ends_with tests do not ask for a space before the name, so this keeps out words run
  // together, such as "veinteeuros". Only a plain space counts.
  if (text.find(' ') == std::string_view::npos) return std::nullopt;
  for (const Rule form : {twoAmounts, millions, thousands, withSubunitWord, withCents, parse_amount_con_cents,
                          parse_whole_amount, parse_cents_amount, parse_subunit_amount}) {
    if (RuleResult answer = form(text)) return answer;
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::es::money
