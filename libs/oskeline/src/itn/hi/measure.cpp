/*
 * Writes spoken quantities with a unit, and sizes with two sides, as digits and symbols. At each
 * word the size form is tried first, then an amount followed by a unit name; a word that starts
 * neither is copied. Reading runs forward from the current word, so the leftmost start wins and
 * consumed words are not read again. Sizes and quantities share the one unit table and take the
 * first name in it that fits.
 */
#include "libs/oskeline/src/itn/hi/measure.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::hi::measure {

// The order decides which unit wins, so a longer name must stand before a shorter one that begins
// it. With किलोमीटर ahead of किलोमीटर प्रति घंटा, a speed would become km with प्रति घंटा left
// over.
const std::array<amounts::NamedSymbol, 29> HI_MEASURE_UNITS = {{
    {{"वर्गसेंटीमीटर", "वर्ग सेंटीमीटर"}, "cm²"},
    {{"क्यूबिकमिलीमीटर", "क्यूबिक मिलीमीटर", "घन मिलीमीटर"}, "mm³"},
    {{"वर्ग माइक्रोमीटर"}, "µm²"},
    {{"घन फीट", "घनफीट"}, "ft³"},
    {{"किलोमीटर प्रति घंटा"}, "km/h"},
    {{"मील प्रति घंटा"}, "mi/h"},
    {{"मीट्रिक टन"}, "t"},
    {{"मिलीमीटर"}, "mm"},
    {{"मिलिग्राम"}, "mg"},
    {{"माइक्रॉन"}, "µm"},
    {{"सेल्सियस"}, "°C"},
    {{"डेसिग्राम"}, "dg"},
    {{"कैल्विन"}, "K"},
    {{"किलोमीटर"}, "km"},
    {{"हेक्टेयर"}, "ha"},
    {{"ऐंपीयर"}, "A"},
    {{"गैलन"}, "gal"},
    {{"महीने", "महीना"}, "mo"},
    {{"दर्जन"}, "doz"},
    {{"लीटर"}, "L"},
    {{"पिंट"}, "pt"},
    {{"ग्राम"}, "g"},
    {{"इंच"}, "in"},
    {{"फुट"}, "ft"},
    {{"एकड़"}, "ac"},
    {{"किग्रा"}, "kg"},
    {{"मीटर"}, "m"},
    {{"वर्ष"}, "yr"},
    {{"घंटे", "घंटा"}, "h"},
}};

namespace {

// The most words between the first amount word and the unit name, and
// between the first side of a size and "बाई".
constexpr std::size_t kHindiMeasureReach = 15;
constexpr std::size_t kHindiSizeReach = 8;

struct HindiUnitMatch {
  std::string_view symbol;
  std::size_t length;
};

std::optional<HindiUnitMatch> hindiUnitAt(cardinal::Words words, std::size_t at) {
  for (const amounts::NamedSymbol& unit : HI_MEASURE_UNITS) {
    for (const std::string_view name : unit.names) {
      if (const auto length = amounts::match_name(words, at, name)) return HindiUnitMatch{unit.symbol, *length};
    }
  }
  return std::nullopt;
}

// Built once, when threads first arrive together.
const std::unordered_set<std::string_view>& hindiUnitFirstWords() {
  static const std::unordered_set<std::string_view> firsts = amounts::first_words(HI_MEASURE_UNITS);
  return firsts;
}

bool isHindiSizeWord(std::string_view word) { return cardinal::is_hi_number_word(word); }

// First side, "बाई", second side, an optional unit: the piece and the end.
std::optional<std::pair<std::string, std::size_t>> readHindiSize(cardinal::Words words, std::size_t u) {
  const std::size_t last = std::min(u + kHindiSizeReach, words.size());
  for (std::size_t j = u + 1; j < last; ++j) {
    if (words[j] != "बाई") continue;
    bool sides = true;
    // The side must start exactly at u. In कमरा दस बाई बीस the try at कमरा fails here, that word
    // is copied, and the next try at दस succeeds.
    for (std::size_t k = u; k < j && sides; ++k) sides = isHindiSizeWord(words[k]);
    if (!sides) continue;
    const auto first = cardinal::words_to_number(words.subspan(u, j - u));
    // Giving up here only costs one word: for दो तीन बाई चार, दो is copied and the next try reads
    // ३x४.
    if (!first) return std::nullopt;
    std::size_t end = j + 1;
    while (end < words.size() && end - j - 1 <= cardinal::MAX_NUMBER_RUN && isHindiSizeWord(words[end])) ++end;
    if (end == j + 1) continue;
    const auto second = cardinal::words_to_number(words.subspan(j + 1, end - j - 1));
    if (!second) return std::nullopt;
    std::string piece = cardinal::to_devanagari(*first) + "x" + cardinal::to_devanagari(*second);
    if (end < words.size()) {
      if (const auto unit = hindiUnitAt(words, end)) {
        piece += " " + std::string(unit->symbol);
        end += unit->length;
      }
    }
    return std::pair{std::move(piece), end};
  }
  return std::nullopt;
}

// The quantity in quarters: ढाई and डेढ़ alone are 2½ and 1½.
std::optional<std::string> hindiMeasureQuantity(cardinal::Words amount) {
  if (amounts::amount_shape(amount) == amounts::AmountShape::decimal) return amounts::decimal_amount(amount);
  // These two are numbers only when alone. ढाई सौ has two words, passes on to the quarters reading
  // and becomes २५०.
  if (amount.size() == 1 && amount[0] == "ढाई") return "२.५";
  if (amount.size() == 1 && amount[0] == "डेढ़") return "१.५";
  const auto quarters = cardinal::words_to_quarters(amount);
  // Counting in quarters keeps prefix amounts exact without floating point: साढ़े तीन is 14
  // quarters, written ३.५.
  if (!quarters) return std::nullopt;
  return cardinal::quarters_to_devanagari(*quarters, false);
}

}  // namespace

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<bool> name_starts(words.size());
  // Marking the possible name starts once per text spares the loop below from trying the whole
  // unit table at positions where no name can begin.
  for (std::size_t c = 0; c < words.size(); ++c) name_starts[c] = hindiUnitFirstWords().contains(words[c]);
  std::vector<std::string> pieces;
  std::size_t u = 0;
  while (u < words.size()) {
    if (auto size = readHindiSize(words, u)) {
      pieces.push_back(std::move(size->first));
      u = size->second;
      continue;
    }
    std::optional<std::pair<std::string, std::size_t>> taken;
    bool unreadable = false;
    const std::size_t last = std::min(u + kHindiMeasureReach, words.size());
    // Starting at u + 1 leaves at least one word for the amount, so a unit name alone is not
    // converted. The nearest unit that fits ends the search.
    for (std::size_t c = u + 1; c < last && !taken && !unreadable; ++c) {
      if (!name_starts[c]) continue;
      for (const amounts::NamedSymbol& unit : HI_MEASURE_UNITS) {
        if (taken || unreadable) break;
        for (const std::string_view name : unit.names) {
          const auto length = amounts::match_name(words, c, name);
          if (!length) continue;
          const cardinal::Words amount = words.subspan(u, c - u);
          if (amounts::amount_shape(amount) == amounts::AmountShape::not_an_amount) continue;
          const auto quantity = hindiMeasureQuantity(amount);
          if (!quantity) {
            // The words have the shape of an amount but no value, so a unit further on is not
            // tried from this start. The current word is copied and the next one gets its own try.
            unreadable = true;
            break;
          }
          taken = std::pair{*quantity + " " + std::string(unit.symbol), c + *length};
          break;
        }
      }
    }
    if (taken) {
      pieces.push_back(std::move(taken->first));
      u = taken->second;
      continue;
    }
    pieces.emplace_back(words[u]);
    ++u;
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::measure
