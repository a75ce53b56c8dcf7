/*
 * Walks the text word by word and looks ahead from each position it reaches for a currency name
 * whose words before it read as one amount. The two become one piece, symbol first and then
 * digits, and the walk goes on behind them; a word that starts no amount is copied as it stands. A
 * rupee amount without a fraction also takes the paise behind it, which read_paise reads. Number
 * reading itself is left to the cardinal and amounts helpers.
 */
#include "libs/oskeline/src/itn/hi/money.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::hi::money {

// The names all begin with different words, so the place of a name in the text decides, not its
// row. A new name that opens with the words of a shorter one must stand above it, or the shorter
// one is taken first. The size is repeated in the header, and both must change together.
const std::array<amounts::NamedSymbol, 23> HI_CURRENCIES = {{
    {{"अल्जीरियाई दिनार"}, "دج"},
    {{"बेलारूसी रूबल"}, "br"},
    {{"चीनी युआन"}, "元"},
    {{"आर्मेनियाई ड्राम"}, "֏"},
    {{"अरूबान फ्लोरिन"}, "ƒ"},
    {{"त्रिनिदाद और टोबैगो डॉलर"}, "tt$"},
    {{"तुर्की लिरा"}, "₺"},
    {{"युगांडा शिलिंग"}, "ush"},
    {{"यूक्रेनी ग्रिव्ना"}, "₴"},
    {{"वेनेजुएलन बोलिवार"}, "bs."},
    {{"साइप्रस पाउंड"}, "cyp"},
    {{"बहरीन दिरहम"}, ".د.ب"},
    {{"अजरबैजानी मनात"}, "₼"},
    {{"बुरुंडी फ्रैंक"}, "fbu"},
    {{"कैमन आइलैंड्स डॉलर"}, "ci$"},
    {{"लिलांगेनी"}, "l"},
    {{"बिटकॉइन"}, "₿"},
    {{"वॉन"}, "₩"},
    {{"लीरा"}, "₺"},
    {{"यूरो"}, "€"},
    {{"डॉलर"}, "$"},
    {{"रुपये", "रुपए", "रुपिया", "रुपेया"}, "₹"},
    {{"पैसे", "पैसा"}, "p"},
}};

namespace {

// The most words between the first amount word and the name.
constexpr std::size_t kHindiMoneyReach = 20;

struct HindiAmount {
  std::string written;
  bool whole;  // no fraction: the only kind that takes paise
};

// A prefix with number words keeps its fraction, in quarters; a value with
// a fraction is written with two decimals, as money is.
std::optional<HindiAmount> readHindiMoneyAmount(cardinal::Words amount) {
  switch (amounts::amount_shape(amount)) {
    case amounts::AmountShape::not_an_amount: return std::nullopt;
    case amounts::AmountShape::decimal: {
      // Marked as not whole whatever its decimals are, so paise behind it are not merged and stay
      // for the next turn of the walk.
      auto written = amounts::decimal_amount(amount);
      if (!written) return std::nullopt;
      return HindiAmount{std::move(*written), false};
    }
    case amounts::AmountShape::number_words: break;
  }
  // With 14 quarters, three and a half, 14 % 4 is 2 and the amount is not whole; 12 quarters would
  // be. A prefix standing alone skips this branch and is read as a plain number.
  if (amount.size() > 1 && cardinal::is_fraction_prefix(amount[0])) {
    const auto quarters = cardinal::words_to_quarters(amount);
    if (!quarters) return std::nullopt;
    return HindiAmount{cardinal::quarters_to_devanagari(*quarters, true), *quarters % 4 == 0};
  }
  const auto value = cardinal::words_to_number(amount);
  if (!value) return std::nullopt;
  return HindiAmount{cardinal::to_devanagari(*value), true};
}

// Built once, when threads first arrive together.
const std::unordered_set<std::string_view>& hindiCurrencyFirstWords() {
  static const std::unordered_set<std::string_view> firsts = amounts::first_words(HI_CURRENCIES);
  return firsts;
}

bool isHindiPaiseWord(std::string_view word) { return word == "पैसे" || word == "पैसा"; }

}  // namespace

std::optional<std::pair<std::string, std::size_t>> read_paise(cardinal::Words words, std::size_t start) {
  std::size_t end = start;
  // Stops at the paise word. A word that cannot belong to a number, or a run longer than
  // MAX_NUMBER_RUN, ends the search without a result.
  while (end < words.size() && !isHindiPaiseWord(words[end])) {
    const std::string_view word = words[end];
    if (!cardinal::is_number_ish(word) && word != "दशमलव") return std::nullopt;
    if (end - start == cardinal::MAX_NUMBER_RUN) return std::nullopt;
    ++end;
  }
  if (end >= words.size() || end == start) return std::nullopt;
  const auto value = cardinal::words_to_number(words.subspan(start, end - start));
  if (!value) return std::nullopt;
  std::string written = cardinal::to_devanagari(*value);
  // Paise are hundredths: five must become "०५", since "₹१०.५" would read as fifty paise.
  if (*value >= 0 && *value < 10) written = "०" + written;
  return std::pair{std::move(written), end + 1 - start};
}

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<bool> name_starts(words.size());
  // Marked once per text because the look-ahead ranges of neighbouring positions overlap; unmarked
  // words then skip the whole table.
  for (std::size_t c = 0; c < words.size(); ++c) name_starts[c] = hindiCurrencyFirstWords().contains(words[c]);
  std::vector<std::string> pieces;
  std::size_t u = 0;
  while (u < words.size()) {
    bool made = false;
    const std::size_t last = std::min(u + kHindiMoneyReach, words.size());
    // Starts at u + 1 so that the amount has at least one word. The nearest name that yields an
    // amount wins.
    for (std::size_t c = u + 1; c < last && !made; ++c) {
      if (!name_starts[c]) continue;
      for (const amounts::NamedSymbol& currency : HI_CURRENCIES) {
        if (made) break;
        for (const std::string_view name : currency.names) {
          const auto length = amounts::match_name(words, c, name);
          if (!length) continue;
          // The words from u up to the name must form the amount as a whole; otherwise a later u
          // may still fit with fewer words.
          const auto amount = readHindiMoneyAmount(words.subspan(u, c - u));
          if (!amount) continue;
          std::size_t next = c + *length;
          std::string piece = std::string(currency.symbol) + amount->written;
          if (currency.symbol == "₹" && amount->whole) {
            auto paise = read_paise(words, next);
            std::size_t paise_start = next;
            // "दस रुपये और पचास पैसे" gives "₹१०.५०". When no paise follow "और", next still points
            // at it, so the word is kept.
            if (!paise && next < words.size() && words[next] == "और") {
              paise_start = next + 1;
              paise = read_paise(words, paise_start);
            }
            if (paise) {
              piece += "." + paise->first;
              next = paise_start + paise->second;
            }
          }
          pieces.push_back(std::move(piece));
          u = next;
          made = true;
          break;
        }
      }
    }
    if (!made) {
      pieces.emplace_back(words[u]);
      ++u;
    }
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::money
