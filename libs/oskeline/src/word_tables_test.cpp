/*
 * Pins the contents of the fixed word tables of both directions, spoken to written and written to
 * spoken. The tests reach each table through deref() and check its size, chosen keys and, for
 * lists, chosen positions. Several rows ask for a key that must be missing, since a lookup folds
 * neither case nor accents nor a full stop. Two helpers beside the tables, the Chinese fraction
 * digits and the digit words of each language, are checked here too.
 */
#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/itn/de/whitelist.h"
#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/ordinal.h"
#include "libs/oskeline/src/itn/en/whitelist.h"
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/itn/es/punctuation.h"
#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/itn/fr/punctuation.h"
#include "libs/oskeline/src/itn/fr/whitelist.h"
#include "libs/oskeline/src/itn/zh/decimal.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/address.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/measure.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <gtest/gtest.h>

#include <limits>

namespace oskeline {
namespace {

// Sizes catch an entry lost or added by accident. In a map the size counts distinct keys, so an
// entry repeated by mistake does not raise it; in a list of words or pairs a repeated entry counts
// again. Whoever adds an entry to a table must raise its number here.
TEST(WordTables, HoldTheirEntries) {
  EXPECT_EQ(tn::en::whitelist::WHITELIST.deref().size(), 48u);
  EXPECT_EQ(tn::es::whitelist::WHITELIST.deref().size(), 48u);
  EXPECT_EQ(tn::fr::whitelist::WHITELIST.deref().size(), 31u);
  // Nineteen abbreviations and the multiplication sign.
  EXPECT_EQ(tn::zh::whitelist::WHITELIST.deref().size(), 20u);
  EXPECT_EQ(itn::fr::whitelist::WHITELIST.deref().size(), 8u);
  EXPECT_EQ(itn::en::cardinal::ONES.deref().size(), 20u);
  EXPECT_EQ(itn::en::cardinal::TENS.deref().size(), 8u);
  EXPECT_EQ(itn::en::cardinal::SCALES.deref().size(), 10u);

  EXPECT_EQ(itn::de::cardinal::ONES.deref().size(), 23u);
  EXPECT_EQ(itn::de::cardinal::TENS.deref().size(), 9u);
  EXPECT_EQ(itn::de::cardinal::SCALES.deref().size(), 12u);
  EXPECT_EQ(itn::de::cardinal::PASSTHROUGH.deref().size(), 13u);
  EXPECT_EQ(itn::de::whitelist::WHITELIST.deref().size(), 11u);
  EXPECT_EQ(itn::fr::cardinal::ONES.deref().size(), 18u);
  EXPECT_EQ(itn::fr::cardinal::TENS.deref().size(), 8u);
  EXPECT_EQ(itn::fr::cardinal::SCALES.deref().size(), 13u);
  EXPECT_EQ(tn::fr::measure::UNITS.deref().size(), 47u);

  EXPECT_EQ(tn::en::address::SUFFIX.deref().size(), 16u);
  EXPECT_EQ(tn::en::address::DIRECTIONAL.deref().size(), 8u);
  // One key per state: "DC" and "PR" are not among them, as the exact-key rows further down check.
  EXPECT_EQ(tn::en::address::STATE.deref().size(), 50u);
  // 59 abbreviations and 42 ordered pairs of weekdays, each written ten ways.
  EXPECT_EQ(tn::de::whitelist::WHITELIST.deref().size(), 59u + 42u * 10u);
  EXPECT_EQ(tn::hi::whitelist::WHITELIST.deref().size(), 25u);
  EXPECT_EQ(tn::ja::whitelist::WHITELIST.deref().size(), 24u);

  EXPECT_EQ(itn::es::ordinal::PASSTHROUGH.deref().size(), 20u);
  EXPECT_EQ(itn::es::cardinal::PASSTHROUGH.deref().size(), 11u);
  EXPECT_EQ(itn::en::whitelist::REPLACEMENTS.deref().size(), 12u);
  EXPECT_EQ(itn::es::punctuation::PUNCTUATION.deref().size(), 7u);
  EXPECT_EQ(itn::fr::punctuation::PUNCTUATION.deref().size(), 26u);
  EXPECT_EQ(itn::es::ordinal::ORDINALS.deref().size(), 32u);
  EXPECT_EQ(itn::es::ordinal::ORDINAL_UNITS.deref().size(), 22u);
  EXPECT_EQ(itn::es::cardinal::SCALES.deref().size(), 11u);
  EXPECT_EQ(itn::es::cardinal::ONES.deref().size(), 34u);
  EXPECT_EQ(itn::es::cardinal::TENS.deref().size(), 7u);
  EXPECT_EQ(itn::es::cardinal::HUNDREDS.deref().size(), 18u);
  EXPECT_EQ(itn::en::ordinal::ORDINAL_ONES.deref().size(), 20u);
  EXPECT_EQ(itn::en::ordinal::ORDINAL_TENS.deref().size(), 8u);
  EXPECT_EQ(itn::en::ordinal::ORDINAL_SCALES.deref().size(), 4u);
}

// The value of a key, or nothing: lookups are by exact bytes.
template <typename Table>
std::optional<typename Table::mapped_type> lookUp(const Lazy<Table>& table, std::string_view key) {
  // Bound by reference, so that a lookup does not copy the whole map.
  const auto& map = table.deref();
  const auto found = map.find(key);
  // find is used because the table is const and a missing key must come back as nothing:
  // operator[] would not compile here, and at() would throw.
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Spelling variants are separate keys, and the lists among these tables have a fixed order that
// callers can see, so first, last and indexed entries are checked as well as looked-up values.
TEST(WordTables, GermanAndFrenchNumberWordsAndUnits) {
  // "ss" and "ß" are different bytes, so the same number needs both spellings in the table.
  EXPECT_EQ(lookUp(itn::de::cardinal::TENS, "dreissig"), 30);
  EXPECT_EQ(lookUp(itn::de::cardinal::TENS, "dreißig"), 30);
  EXPECT_EQ(lookUp(itn::de::cardinal::ONES, "fünfzehn"), 15);
  // Compared with == inside EXPECT_TRUE, as the standard streams have no output for __int128.
  // German counts in the long scale: a Trillion is 10^18.
  EXPECT_TRUE(lookUp(itn::de::cardinal::SCALES, "trillionen") == powerOfTen(18));
  EXPECT_EQ(itn::de::cardinal::PASSTHROUGH.deref().front(), "null");
  EXPECT_EQ(itn::de::cardinal::PASSTHROUGH.deref().back(), "neun");
  const PairList& spoken = itn::de::whitelist::WHITELIST.deref();
  // This whitelist is a list of pairs with the spoken form first, so position matters. The second
  // and third pairs share the written form "d.h.", which a spoken key may do freely.
  EXPECT_EQ(spoken.front(), (std::pair<std::string_view, std::string_view>{"zum beispiel", "z.B."}));
  EXPECT_EQ(spoken[1].second, "d.h.");
  EXPECT_EQ(spoken[2], (std::pair<std::string_view, std::string_view>{"das heisst", "d.h."}));

  // Two regional words for 80 carry the same value.
  EXPECT_EQ(lookUp(itn::fr::cardinal::TENS, "huitante"), 80);
  EXPECT_EQ(lookUp(itn::fr::cardinal::TENS, "octante"), 80);
  // Twenty stands in none of the three maps, in either spelling, so code that reads it cannot
  // count on a plain lookup here.
  for (const std::string_view vingt : {"vingt", "vingts"}) {
    EXPECT_FALSE(lookUp(itn::fr::cardinal::ONES, vingt).has_value());
    EXPECT_FALSE(lookUp(itn::fr::cardinal::TENS, vingt).has_value());
    EXPECT_FALSE(lookUp(itn::fr::cardinal::SCALES, vingt).has_value());
  }
  EXPECT_TRUE(lookUp(itn::fr::cardinal::SCALES, "milliards") == powerOfTen(9));
  // A unit holds its singular and its plural: "pour cent" is the same in both, while "degre
  // celsius" becomes "degres celsius".
  EXPECT_EQ(lookUp(tn::fr::measure::UNITS, "%"), (tn::UnitInfo{"pour cent", "pour cent"}));
  EXPECT_EQ(lookUp(tn::fr::measure::UNITS, "L"), lookUp(tn::fr::measure::UNITS, "l"));
  EXPECT_EQ(lookUp(tn::fr::measure::UNITS, "°C"), (tn::UnitInfo{"degre celsius", "degres celsius"}));
  EXPECT_FALSE(lookUp(tn::fr::measure::UNITS, "kb").has_value());
}

// One row per key across several tables. The same letters can mean different things in two tables,
// as "NE" is "Northeast" among the directions and "Nebraska" among the states, so each row names
// its table.
TEST(WordTables, WrittenToSpokenAddressAndWhitelistKeysAreExact) {
  // A row whose spoken form is nothing says that the key must be absent, not that its value is
  // empty. The table is held by pointer, and it is built no earlier than the lookup that first
  // asks for it.
  struct Case {
    const Lazy<TextTable>* table;
    std::string_view key;
    std::optional<std::string_view> spoken;
  };
  const std::vector<Case> cases = {
      {&tn::en::address::SUFFIX, "st", "Street"},
      {&tn::en::address::SUFFIX, "St", std::nullopt},
      {&tn::en::address::SUFFIX, "ST", std::nullopt},
      {&tn::en::address::SUFFIX, "st.", std::nullopt},
      {&tn::en::address::SUFFIX, "blvd", "Boulevard"},
      {&tn::en::address::SUFFIX, "way", "Way"},
      {&tn::en::address::DIRECTIONAL, "NE", "Northeast"},
      {&tn::en::address::DIRECTIONAL, "ne", std::nullopt},
      {&tn::en::address::DIRECTIONAL, "N.", std::nullopt},
      {&tn::en::address::DIRECTIONAL, "Ne", std::nullopt},
      {&tn::en::address::STATE, "CA", "California"},
      {&tn::en::address::STATE, "NH", "New Hampshire"},
      {&tn::en::address::STATE, "NE", "Nebraska"},
      {&tn::en::address::STATE, "DC", std::nullopt},
      {&tn::en::address::STATE, "PR", std::nullopt},
      {&tn::en::address::STATE, "ca", std::nullopt},
      {&tn::de::whitelist::WHITELIST, "Dr.", "doktor"},
      {&tn::de::whitelist::WHITELIST, "Dr", "doktor"},
      {&tn::de::whitelist::WHITELIST, "Jr.", "junior"},
      {&tn::de::whitelist::WHITELIST, "Jr", std::nullopt},
      {&tn::de::whitelist::WHITELIST, "GmbH", "gesellschaft mit beschraenkter haftung"},
      {&tn::de::whitelist::WHITELIST, "z.B.", "zum beispiel"},
      {&tn::de::whitelist::WHITELIST, "z. B.", "zum beispiel"},
      {&tn::de::whitelist::WHITELIST, "Z.B.", std::nullopt},
      {&tn::hi::whitelist::WHITELIST, "Km", "kilometre"},
      {&tn::hi::whitelist::WHITELIST, "km", std::nullopt},
      {&tn::hi::whitelist::WHITELIST, "Shri", "shri"},
      {&tn::hi::whitelist::WHITELIST, "Smt", std::nullopt},
      {&tn::ja::whitelist::WHITELIST, "Co.", "gaisha"},
      {&tn::ja::whitelist::WHITELIST, "Co", std::nullopt},
      {&tn::ja::whitelist::WHITELIST, "Inc.", "kabushiki gaisha"},
      {&tn::ja::whitelist::WHITELIST, "vs", "tai"},
      {&tn::ja::whitelist::WHITELIST, "vs.", "tai"},
  };
  // EXPECT lets the loop go on after a failing row, and the key in the message tells which row it
  // was.
  for (const auto& c : cases) EXPECT_EQ(lookUp(*c.table, c.key), c.spoken) << c.key;
}

// Covers the tables whose values are numbers, some beyond 64 bits, and the ordered lists that turn
// spoken words into marks and written forms.
TEST(WordTables, SpokenToWrittenListsAndNumberMaps) {
  // 10^24 is far above the largest 64-bit signed value, about 9.2 * 10^18; the check two lines
  // below shows why this table needs the wide type.
  const __int128 cuatrillon = powerOfTen(24);
  EXPECT_TRUE(lookUp(itn::es::cardinal::SCALES, "cuatrillón") == cuatrillon);
  EXPECT_TRUE(cuatrillon > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()));
  // Equal in content but two separate objects: a change to one table does not reach the other, and
  // this pair of checks notices when they drift apart.
  EXPECT_EQ(itn::es::cardinal::TENS.deref(), itn::es::decimal::TENS_MAP.deref());
  EXPECT_NE(&itn::es::cardinal::TENS.deref(), &itn::es::decimal::TENS_MAP.deref());
  // The value carries the number and a letter; in "decimoprimer" and "tercer" that letter is the
  // word's last.
  EXPECT_EQ(lookUp(itn::es::ordinal::ORDINALS, "decimoprimer"), (itn::es::ordinal::OrdinalWord{11, 'r'}));
  EXPECT_FALSE(lookUp(itn::es::ordinal::ORDINALS, "decimocuarta").has_value());
  EXPECT_EQ(lookUp(itn::es::ordinal::ORDINAL_UNITS, "tercer"), (itn::es::ordinal::OrdinalWord{3, 'r'}));
  EXPECT_EQ(lookUp(itn::es::cardinal::HUNDREDS, "quinientas"), 500);
  EXPECT_EQ(lookUp(itn::en::ordinal::ORDINAL_SCALES, "billionth"), 1000000000);
  EXPECT_EQ(lookUp(itn::en::ordinal::ORDINAL_ONES, "twelfth"), 12);
  // A different accent or case is another key.
  EXPECT_FALSE(lookUp(itn::es::cardinal::ONES, "Cero").has_value());
  // Without its accent the word is no key, though the accented "séptimo" does occur in the
  // pass-through list checked below.
  EXPECT_FALSE(lookUp(itn::es::ordinal::ORDINAL_UNITS, "septimo").has_value());
  EXPECT_EQ(lookUp(itn::es::cardinal::ONES, "veintiún"), 21);

  // Gathers each word listed for one mark, in list order. counterpartOf searches the other way,
  // from word to mark, and stops at its first match, so it could not show that a mark has several
  // words.
  auto marksOf = [](const PairList& list, std::string_view mark) {
    std::vector<std::string_view> words;
    for (const auto& [word, m] : list) {
      if (m == mark) words.push_back(word);
    }
    return words;
  };
  using Words = std::vector<std::string_view>;
  const PairList& french = itn::fr::punctuation::PUNCTUATION.deref();
  // The spelling without an apostrophe is listed too, after the one with it.
  EXPECT_EQ(marksOf(french, "?"), (Words{"point d'interrogation", "point dinterrogation"}));
  EXPECT_EQ(marksOf(french, "-"), (Words{"trait d'union", "tiret"}));
  EXPECT_EQ(french.back(), (std::pair<std::string_view, std::string_view>{"slash", "/"}));
  // Fixed positions are checked on purpose: inserting a word earlier in the list moves the later
  // ones and fails here.
  EXPECT_EQ(itn::es::punctuation::PUNCTUATION.deref()[4].first, "punto");
  EXPECT_EQ(itn::es::ordinal::PASSTHROUGH.deref()[14], "séptimo");
  EXPECT_EQ(itn::es::cardinal::PASSTHROUGH.deref().back(), "nueve");
  const PairList& replacements = itn::en::whitelist::REPLACEMENTS.deref();
  EXPECT_EQ(replacements.front(),
            (std::pair<std::string_view, std::string_view>{"l g a eleven fifty", "LGA 1150"}));
  EXPECT_EQ(replacements.back(), (std::pair<std::string_view, std::string_view>{"saint", "st."}));

  // Starts with "1." to show that fraction_digits appends to what is there: the first call adds
  // "35", and the second adds one digit for each character after it.
  std::string digits = "1.";
  itn::zh::decimal::fraction_digits(U"三五", digits);
  // Everyday, financial and traditional forms of one digit stand side by side, so the expected
  // text repeats it once per form: five characters for two give "22222", three for six give "666".
  itn::zh::decimal::fraction_digits(U"〇零一壹二两兩贰貳三叁參四肆五伍六陆陸七柒八捌九玖", digits);
  EXPECT_EQ(digits, "1.350011222223334455666778899");
}

// Runs one set of checks over the digit_word function of seven languages. Each must know the ASCII
// digits and give nothing for any of the other characters tried, however much some of them look
// like digits.
TEST(WordTables, DigitWordsOfEveryLanguage) {
  using DigitWord = std::optional<std::string_view> (*)(char32_t);
  // The code serves only for messages; zero, two and five are spot checks of each language's
  // words.
  struct Language {
    const char* code;
    DigitWord word;
    const char* zero;
    const char* two;
    const char* five;
  };
  const std::vector<Language> languages = {
      {"en", tn::en::digit_word, "zero", "two", "five"},   {"fr", tn::fr::digit_word, "zero", "deux", "cinq"},
      {"de", tn::de::digit_word, "null", "zwei", "fuenf"}, {"es", tn::es::digit_word, "cero", "dos", "cinco"},
      {"zh", tn::zh::digit_word, "ling", "er", "wu"},      {"hi", tn::hi::digit_word, "shunya", "do", "paanch"},
      {"ja", tn::ja::digit_word, "zero", "ni", "go"},
  };
  for (const auto& language : languages) {
    EXPECT_EQ(language.word(U'0'), language.zero) << language.code;
    EXPECT_EQ(language.word(U'2'), language.two) << language.code;
    EXPECT_EQ(language.word(U'5'), language.five) << language.code;
    // '/' and ':' are the neighbours of '0' and '9' in ASCII and catch a range check that is off
    // by one. The escapes are full-width, Arabic-Indic, Devanagari and superscript digits, which
    // are digits to a reader but not to this function.
    for (const char32_t other : {U'/', U':', U'\uFF10', U'\u0663', U'\u0969', U'\u00B2', U'\u096B', U'\uFF15', U'x',
                                 U' ', char32_t{0}}) {
      // The cast prints the character's code as a number, which stays readable for a space or a
      // zero.
      EXPECT_FALSE(language.word(other).has_value()) << language.code << " " << static_cast<unsigned>(other);
    }
  }
  // The array is indexed by the digit's value, so [9] must be the word for nine.
  EXPECT_EQ(tn::ja::digit_word(U'4'), "yon");
  EXPECT_EQ(tn::ja::SPOKEN_DIGITS[9], "kyuu");
  EXPECT_EQ(tn::de::SPOKEN_DIGITS[1], "eins");
  // A reader spelling digits keeps each digit's word in order and skips the rest.
  std::vector<std::string_view> spelled;
  // 'x' and '-' give no word and are passed over, so "4x-2" spells "four", "two".
  for (const char32_t c : std::u32string_view(U"4x-2")) {
    if (const auto word = tn::en::digit_word(c)) spelled.push_back(*word);
  }
  EXPECT_EQ(spelled, (std::vector<std::string_view>{"four", "two"}));
}

// Three entries go in and two keys remain: "a" is first stored as "first", then assigned again to
// "second" by insert_or_assign. A plain insert would have kept "first".
TEST(WordTables, ALaterEqualKeyReplacesTheEarlierValue) {
  const TextTable table = makeTextTable({{"a", "first"}, {"b", "b"}, {"a", "second"}});
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("a"), "second");
}

// Checks that neither case nor the full stop is folded, and that values keep marks, spaces and
// unusual letters just as listed.
TEST(WordTables, KeysAreExactAndValuesKeepTheirForms) {
  const auto& en = tn::en::whitelist::WHITELIST.deref();
  EXPECT_FALSE(en.contains("dr."));
  EXPECT_EQ(en.at("Dr."), "doctor");
  EXPECT_EQ(en.at("Dr"), "doctor");
  EXPECT_EQ(en.at("401(k)"), "four oh one k");
  // "Prof" without its full stop is a key in the Spanish table alone among the four asked here, so
  // support for a bare form is a choice of each language.
  EXPECT_EQ(tn::es::whitelist::WHITELIST.deref().at("Prof"), "profesor");
  EXPECT_FALSE(en.contains("Prof"));
  EXPECT_FALSE(tn::fr::whitelist::WHITELIST.deref().contains("Prof"));
  EXPECT_FALSE(tn::zh::whitelist::WHITELIST.deref().contains("Prof"));
  EXPECT_EQ(tn::fr::whitelist::WHITELIST.deref().at("c.-à-d."), "c'est-a-dire");
  // The value ends in two superscript letters, not in plain "me".
  EXPECT_EQ(itn::fr::whitelist::WHITELIST.deref().at("madame"), "M\u1D50\u1D49");
  EXPECT_FALSE(itn::fr::whitelist::WHITELIST.deref().contains("Madame"));

  // Multiplied out here, 21 times by ten, so the expected value does not lean on powerOfTen. 10^21
  // does not fit in 64 bits.
  __int128 sextillion = 1;
  for (int i = 0; i < 21; ++i) sextillion *= 10;
  EXPECT_TRUE(itn::en::cardinal::SCALES.deref().at("sextillion") == sextillion);
  // The Indian crore, 10^7, sits in the same table as the short-scale words.
  EXPECT_TRUE(itn::en::cardinal::SCALES.deref().at("crore") == 10'000'000);
  EXPECT_EQ(itn::en::cardinal::ONES.deref().at("nineteen"), 19);
  EXPECT_EQ(itn::en::cardinal::TENS.deref().at("ninety"), 90);
}

}  // namespace
}  // namespace oskeline
