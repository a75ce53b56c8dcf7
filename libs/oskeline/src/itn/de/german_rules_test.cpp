// The German spoken-to-written rules, one table of spoken spans and their
// written forms (or nothing) per rule, and the German chain through the
// dispatcher.
#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/itn/de/date.h"
#include "libs/oskeline/src/itn/de/decimal.h"
#include "libs/oskeline/src/itn/de/electronic.h"
#include "libs/oskeline/src/itn/de/fraction.h"
#include "libs/oskeline/src/itn/de/measure.h"
#include "libs/oskeline/src/itn/de/money.h"
#include "libs/oskeline/src/itn/de/ordinal.h"
#include "libs/oskeline/src/itn/de/punctuation.h"
#include "libs/oskeline/src/itn/de/telephone.h"
#include "libs/oskeline/src/itn/de/time.h"
#include "libs/oskeline/src/itn/de/whitelist.h"
#include "libs/oskeline/src/itn/rule_rows_test_support.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace oskeline::itn::de {
namespace {

// Covers both gates of the cardinal rule, the list of words that stay words and the marker check
// for spans with blanks, and the number reader behind them.
TEST(GermanRules, Cardinal) {
  // "zwanzig-drei" and "zwanzig drei" differ only at the marker check: the hyphen is no blank, so
  // the first skips the check, is split afterwards and gives 20 + 3. "hundert" is refused as a
  // lone scale word, while "hundertelf" is two words after the split. "Drei" comes back lowered
  // because the rule answers with its lowered text. A bare "minus" has no blank after it once
  // trimmed, so no sign is cut and the word does not read.
  expectRuleRows(cardinal::parse, {
                                      {"dreihundertfünfundzwanzig", "325"},
                                      {"einundzwanzig", "21"},
                                      {"sechsundsechzig", "66"},
                                      {"hundertelf", "111"},
                                      {"neunzehnhundertneunzig", "1990"},
                                      {"zwei millionen dreihunderttausend", "2300000"},
                                      {"eine million", "1000000"},
                                      {"eintausend", "1000"},
                                      {"tausendeins", "1001"},
                                      {"zwanzig-drei", "23"},
                                      {"minus fünf", "-5"},
                                      {"Drei", "drei"},
                                      {"null", "null"},
                                      {"zehn", "10"},
                                      {"zwölf", "12"},
                                      {"dreissig", "30"},
                                      {"hundert", std::nullopt},
                                      {"tausend", std::nullopt},
                                      {"zwei drei", std::nullopt},
                                      {"minus", std::nullopt},
                                      {"", std::nullopt},
                                      {" \u00A0 ", std::nullopt},
                                      // A blank makes the span need a scale word, "und" or "minus".
                                      {"zwei tausend", "2000"},
                                      {"zwanzig drei", std::nullopt},
                                      {"DREISSIG", "30"},
                                      {"dreihundertx", std::nullopt},
                                      // "und" at either end is not taken out.
                                      {"und zwanzig", std::nullopt},
                                      {"zwanzig und", std::nullopt},
                                  });
}

// Calls the reader without the checks of the cardinal rule, as the date, decimal and fraction
// rules do.
TEST(GermanRules, NumberReaderGivesNothingForZeroAndReadsPlainDigits) {
  EXPECT_EQ(cardinal::words_to_number("null"), std::nullopt);
  // Two words pass the single-word case and sum to 0, which the last check of the reader turns
  // into nothing.
  EXPECT_EQ(cardinal::words_to_number("null null"), std::nullopt);
  // Splits into "und zwanzig"; the leading "und" has no blank before it, stays in and is in no
  // table.
  EXPECT_EQ(cardinal::words_to_number("undzwanzig"), std::nullopt);
  EXPECT_EQ(cardinal::words_to_number(""), std::nullopt);
  EXPECT_TRUE(cardinal::words_to_number("drei") == __int128{3});
  // The reader adds 2 and 3. The cardinal rule refuses the same text at its marker check, so this
  // sum does not reach its output.
  EXPECT_TRUE(cardinal::words_to_number("zwei drei") == __int128{5});
  // The reader neither lowers nor trims beyond its own split.
  EXPECT_EQ(cardinal::words_to_number("Drei"), std::nullopt);
}

// Pins the order of the piece list as much as the splitting itself.
TEST(GermanRules, CompoundSplitter) {
  // With "acht" tried before the longer pieces, "achtzigtausend" would leave "zigtausend", which
  // no piece begins, and the word would stay whole; "achtzehnhundert" would come out as "acht zehn
  // hundert". The last row shows that runs of blanks shrink to one and that words already known
  // pass beside compounds.
  const std::initializer_list<std::pair<std::string_view, std::string_view>> rows = {
      {"dreihunderttausend", "drei hundert tausend"},
      {"sechsundsechzig", "sechs und sechzig"},
      {"achtzehnhundert", "achtzehn hundert"},
      {"achtzigtausend", "achtzig tausend"},
      {"einundzwanzig", "ein und zwanzig"},
      {"zweimillionen", "zwei millionen"},
      {"zwölftausend", "zwölf tausend"},
      {"dreißigtausend", "dreißig tausend"},
      // A rest under three bytes, or one no piece begins, keeps the word whole.
      {"dreihundertx", "dreihundertx"},
      {"hundertzw", "hundertzw"},
      {"zwanzig-drei", "zwanzig drei"},
      {"  zwei   dreiundzwanzig ", "zwei drei und zwanzig"},
  };
  // The spoken text is printed on failure, since the rows share one line.
  for (const auto& [spoken, split] : rows) EXPECT_EQ(cardinal::decompose_compound_public(spoken), split) << spoken;
}

// The ordinal rule writes digits with a point, and the rows fix which endings and which words
// before the ordinal it accepts.
TEST(GermanRules, Ordinal) {
  // "der zwanzigste" keeps its article and changes only the ordinal. Small ordinals stay words:
  // "Erste" is merely lowered, and "der dritte" gives nothing. "am zwanzigsten" and "beim
  // dreißigsten" are refused because this rule does not take the ending "sten", which the day in a
  // date does; "im dreißigstem" passes with "stem". "einhundertste" reads as 100, but "hundertste"
  // does not read.
  expectRuleRows(ordinal::parse, {
                                     {"zwanzigste", "20."},
                                     {"der zwanzigste", "der 20."},
                                     {"elfter", "11."},
                                     {"zwölfte", "12."},
                                     {"siebzehnter", "17."},
                                     {"dreiundzwanzigste", "23."},
                                     {"einhundertste", "100."},
                                     {"hundertste", std::nullopt},
                                     {"Erste", "erste"},
                                     {"der dritte", std::nullopt},
                                     {"am zwanzigsten", std::nullopt},
                                     // Cut before "ster", not "ter"; "erste" reads as 1 both ways.
                                     {"zwanzigster", "20."},
                                     {"der erste", std::nullopt},
                                     {"beim dreißigsten", std::nullopt},
                                     {"im dreißigstem", "im 30."},
                                 });
}

// Covers both paths of the decimal rule, with "komma" and with a scale word alone.
TEST(GermanRules, Decimal) {
  // "komma fünf" and "null komma fünf" meet in the same "0,5", as a missing whole part and "null"
  // both become 0. "drei komma vierzehn" fails because each word after the comma must be one
  // digit, "zwei komma" because no digit is left. "hundert millionen" fails because "hundert"
  // alone does not read, and "million" because no number stands before it.
  expectRuleRows(decimal::parse, {
                                     {"drei komma eins vier", "3,14"},
                                     {"null komma fünf", "0,5"},
                                     {"komma fünf", "0,5"},
                                     {"minus zwei komma fünf", "-2,5"},
                                     {"zwei komma fünf millionen", "2,5 millionen"},
                                     {"zwei millionen", "2 millionen"},
                                     {"eine million", "1 million"},
                                     {"drei komma vierzehn", std::nullopt},
                                     {"zwei komma", std::nullopt},
                                     {"hundert millionen", std::nullopt},
                                     {"zwei komma fünfmillionen", "2,5 millionen"},
                                     {"zwei komma fünf komma drei", std::nullopt},
                                     {"million", std::nullopt},
                                 });
}

// Covers the table denominators, the denominators of several words and the mixed numbers.
TEST(GermanRules, Fraction) {
  // "drei zwei hundertstel" pins the order in the rule: the plain fraction 3/200 comes before the
  // mixed reading. "ein hundertstel" has two words and takes 100 from the table. "null drittel"
  // needs the numerator's own case for "null". "drei vierundzwanzigstel" is refused because its
  // denominator is one word that the table does not hold, and "halb" because it has no numerator.
  expectRuleRows(fraction::parse, {
                                      {"drei viertel", "3/4"},
                                      {"ein halb", "1/2"},
                                      {"ein halbes", "1/2"},
                                      {"null drittel", "0/3"},
                                      {"minus drei viertel", "-3/4"},
                                      {"zwei drei viertel", "2 3/4"},
                                      {"drei zwei hundertstel", "3/200"},
                                      {"ein hundertstel", "1/100"},
                                      {"halb", std::nullopt},
                                      {"drei vierundzwanzigstel", std::nullopt},
                                      {"zwei und ein halb", std::nullopt},
                                  });
}

// The rows fix where the currency sign goes, when minor units join the amount after a comma, and
// when the rule gives nothing.
TEST(GermanRules, Money) {
  // Minor units are filled to two digits, so five cents after two dollars give "$2,05", but digits
  // spoken after "komma" stay as said: "€2,5". From 100 minor units on, the "und" matters: with it
  // both amounts are written side by side, "€2 und 150 cent", and without it there is no answer.
  // Alone, 50 cents become "€0,50" while 150 stay "150 cent". "zwei euro und fünfzig" needs the
  // word "cent", though "zwei euro fünfzig" does not.
  expectRuleRows(money::parse, {
                                   {"zwei euro", "€2"},
                                   {"fünf dollar", "$5"},
                                   {"zehn pfund", "£10"},
                                   {"zwei euro fünfzig", "€2,50"},
                                   {"zwei euro fünfzig cent", "€2,50"},
                                   {"zwei euro und fünfzig cent", "€2,50"},
                                   {"zwei dollar und fünf cent", "$2,05"},
                                   {"ein pfund und zwanzig pence", "£1,20"},
                                   {"zwei euro und hundertfünfzig cent", "€2 und 150 cent"},
                                   {"zwei komma fünf euro", "€2,5"},
                                   {"zwei millionen euro", "€2 millionen"},
                                   {"zwei komma fünf millionen dollar", "$2,5 millionen"},
                                   {"eine million euro", "€1 million"},
                                   {"fünfzig cent", "€0,50"},
                                   {"zwanzig pence", "£0,20"},
                                   {"hundertfünfzig cent", "150 cent"},
                                   {"euro", std::nullopt},
                                   {"null euro", std::nullopt},
                                   {"zwei euro und fünfzig", std::nullopt},
                                   // After the decimal comma only 0 to 99 minor units: €3,50 was
                                   // said, "€2,150" would read 2.15.
                                   {"zwei euro hundertfünfzig cent", std::nullopt},
                                   {"zwei euro hundertfünfzig", std::nullopt},
                                   {"zwei euro neunundneunzig cent", "€2,99"},
                                   {"zwei euro neunundneunzig", "€2,99"},
                               });
}

// The amount before a unit may be a cardinal, a decimal, a fraction or a number with its scale
// word kept, and the rows have each of these.
TEST(GermanRules, Measure) {
  // "fünf kilometer" also ends in "meter", so the longer unit has to win or "kilo" would be left
  // in the number. "null meter" gives "0 m" although the cardinal number reader gives nothing for
  // 0. "zehn pro stunde" has no unit before "pro" and still answers. "hundert gramm" is refused,
  // in line with the lone "hundert" elsewhere. The micro sign expected here is the Greek letter
  // U+03BC; the look-alike U+00B5 has other bytes and would fail the row.
  expectRuleRows(measure::parse, {
                                     {"fünf kilometer", "5 km"},
                                     {"fünf meter", "5 m"},
                                     {"minus fünf meter", "-5 m"},
                                     {"zwei millivolt", "2 mv"},
                                     {"drei viertel liter", "3/4 l"},
                                     {"zwei komma fünf kilogramm", "2,5 kg"},
                                     {"eine million meter", "1 million m"},
                                     {"null meter", "0 m"},
                                     {"zehn kilometer pro stunde", "10 km/h"},
                                     {"fünf meter pro sekunde", "5 m/s"},
                                     {"zehn pro stunde", "10 /h"},
                                     {"zwei quadrat meter", "2 m²"},
                                     {"drei kubik zentimeter", "3 cm³"},
                                     {"hundert gramm", std::nullopt},
                                     {"zwei kilowatt", std::nullopt},
                                     // The unit is an ending of the text, glued or not.
                                     {"fünfkilometer", "5 km"},
                                     {"drei mikrometer", "3 \u03BCm"},
                                     {"zwei fuß", "2 ft"},
                                 });
}

// Has rows for each form the date rule tries, and for texts that fall through all of them.
TEST(GermanRules, Date) {
  // "neunzehnneunzig" adds up to 109, which is no year, and is then read as the pair 19 and 90.
  // "achthundert" is 800, below the year range, and its first part 8 is too small for a pair.
  // "zweiunddreißigster mai" fails the limit of 31. "am dritten mai" fails because "am" stays in
  // the stem. A bare "mai" has neither day nor year, so no form takes it.
  expectRuleRows(date::parse, {
                                  {"dritter mai zweitausendzwanzig", "3. Mai 2020"},
                                  {"erster januar neunzehnhundertneunzig", "1. Jan. 1990"},
                                  {"einunddreißigster dezember", "31. Dez."},
                                  {"sechster juni", "6. Jun."},
                                  {"mai zweitausendzwanzig", "Mai 2020"},
                                  {"zweitausendzwanzig", "2020"},
                                  {"zwanzig zwanzig", "2020"},
                                  {"neunzehnneunzig", "1990"},
                                  {"neunzehnhundert achtziger", "1900 achtziger"},
                                  {"zweiunddreißigster mai", std::nullopt},
                                  {"am dritten mai", std::nullopt},
                                  {"mai", std::nullopt},
                                  {"achthundert", std::nullopt},
                                  // The day through "ten" once the stem of "sten" does not read.
                                  {"sechsten mai", "6. Mai"},
                                  {"Dritter März", "3. Mär."},
                              });
}

// Covers times told from the next or last hour, times with "uhr", and the words that may follow
// them.
TEST(GermanRules, Time) {
  // "halb" counts back from the hour named: "halb drei" is 3:00 less 30 minutes, 02:30, just as
  // "viertel vor drei" is 02:45. A full hour with "uhr" is written without a leading zero, "3
  // Uhr", but with minutes the hour gets two digits, "03:20 Uhr". Sixty is refused as the minutes
  // after "uhr" yet allowed before "vor", where it means one whole hour back. "nachts" and
  // "mittags" are carried over and do not change the hour, and "u t c" is joined to "utc".
  expectRuleRows(time::parse, {
                                  {"halb drei", "02:30 Uhr"},
                                  {"halb eins", "00:30 Uhr"},
                                  {"viertel vor drei", "02:45 Uhr"},
                                  {"viertel vor drei nachts", "02:45 Uhr nachts"},
                                  {"viertel nach drei", "03:15 Uhr"},
                                  {"zehn vor drei", "02:50 Uhr"},
                                  {"zwanzig nach drei", "03:20 Uhr"},
                                  {"zehn nach drei u t c", "03:10 Uhr utc"},
                                  {"drei uhr", "3 Uhr"},
                                  {"drei uhr zwanzig", "03:20 Uhr"},
                                  {"null uhr dreißig", "00:30 Uhr"},
                                  {"drei uhr nachts", "3 Uhr nachts"},
                                  {"zwölf uhr mittags", "12 Uhr mittags"},
                                  {"drei uhr sechzig", std::nullopt},
                                  {"zehn uhr fünf minuten zwanzig sekunden", "10:05:20 Uhr"},
                                  {"dreiuhr", "3 Uhr"},
                                  // More than sixty minutes before the hour is no time.
                                  {"siebzig vor drei", std::nullopt},
                                  {"sechzig vor drei", "02:00 Uhr"},
                                  // The hour before 1 is 0; an hour past a day first loses the whole days.
                                  {"zehn vor eins", "00:50 Uhr"},
                                  {"halb fünfundzwanzig", "00:30 Uhr"},
                                  {"dreiuhrzwanzig", "03:20 Uhr"},
                                  {"dreiuhrzwanzig utc", "03:20 Uhr utc"},
                                  // No form checks the hour against a day.
                                  {"fünfundzwanzig uhr", "25 Uhr"},
                              });
}

// This rule replaces phrases inside a longer text and leaves the words around them as typed.
TEST(GermanRules, Whitelist) {
  // The match ignores case, but "Berlin" and "Schmidt" keep their capitals, so the answer has to
  // be built from the typed text and not from the lowered one. "nummerierung" gives nothing
  // because "nummer" must be a whole word. In "die nummer drei" the number stays a word, as only
  // the phrase is replaced.
  expectRuleRows(whitelist::parse, {
                                       {"zum beispiel", "z.B."},
                                       {"Zum Beispiel Berlin", "z.B. Berlin"},
                                       {"die nummer drei", "die Nr. drei"},
                                       {"anruf von doktor", "anruf von Dr."},
                                       {"misses", "Mrs."},
                                       {"Misses Schmidt", "Mrs. Schmidt"},
                                       {"nummerierung", std::nullopt},
                                       // Lowering changes lengths ("ẞ" 3 bytes to 2, "İ" 2 to 3): the
                                       // typed text is cut at the typed characters.
                                       {"GROẞE NUMMER DREI", "GROẞE Nr. DREI"},
                                       {"ẞẞ NUMMER", "ẞẞ Nr."},
                                       {"DAS HEIẞT BERLIN", "d.h. BERLIN"},
                                       {"İ DOKTOR", "İ Dr."},
                                       {"İİ PROFESSOR İ", "İİ Prof. İ"},
                                   });
}

// A mark is written only when its name is the whole span.
TEST(GermanRules, Punctuation) {
  // "ein komma" is refused because of the extra word. Case does not matter, even for the umlaut in
  // "ANFÜHRUNGSZEICHEN". "gedankenstrich" is the long dash U+2014, not a hyphen.
  expectRuleRows(punctuation::parse, {
                                         {"Fragezeichen", "?"},
                                         {"komma", ","},
                                         {"ein komma", std::nullopt},
                                         {"gedankenstrich", "\u2014"},
                                         {"ANFÜHRUNGSZEICHEN", "\""},
                                     });
}

// Covers the check for an address and the replacement word by word.
TEST(GermanRules, Electronic) {
  // "at punkt" is the refused case: after the trim neither word has blanks on both sides. "eins
  // bindestrich zwei doppelpunkt drei" passes only through "doppelpunkt", since "bindestrich" does
  // not count as a sign of an address. "x", "info", "a" and "b" are in no table and are copied.
  expectRuleRows(electronic::parse, {
                                        {"a punkt b", "a.b"},
                                        {"x doppelpunkt slash slash y", "x://y"},
                                        {"info unterstrich zwei punkt eins", "info_2.1"},
                                        {"eins bindestrich zwei doppelpunkt drei", "1-2:3"},
                                        {"at punkt", std::nullopt},
                                        {"a at b", "a@b"},
                                    });
}

// The number of digits, and whether an area code leads, decide the grouping.
TEST(GermanRules, Telephone) {
  // With "0301" in front, ten digits are grouped 4, 3 and 3, eleven 4, 3 and 4, twelve 4, 4 and 4.
  // Without it, seven are grouped 3 and 4, eight 4 and 4, nine 4 and 5. Six digits are too few.
  // "zwölf" is refused though it stands seventh, because each word must be a single digit.
  expectRuleRows(telephone::parse, {
                                       {"null drei null eins zwei drei vier fünf sechs sieben", "(0301) 234-567"},
                                       {"eins zwei drei vier fünf sechs sieben", "123-4567"},
                                       {"eins zwei drei vier fünf sechs", std::nullopt},
                                       {"eins zwei drei vier fünf sechs zwölf", std::nullopt},
                                       {"eins zwei drei vier fünf sechs sieben acht", "1234-5678"},
                                       {"eins zwei drei vier fünf sechs sieben acht neun", "1234-56789"},
                                       {"null drei null eins zwei drei vier fünf sechs sieben acht",
                                        "(0301) 234-5678"},
                                       {"null drei null eins zwei drei vier fünf sechs sieben acht neun",
                                        "(0301) 2345-6789"},
                                   });
}

// Runs whole spans through the dispatcher, where the order of the rules shows: several of these
// texts can be read by more than one rule.
TEST(GermanRules, ChainThroughTheDispatcher) {
  // "zwei millionen" would be 2000000 by the cardinal rule, so the expected "2 millionen" holds
  // only while the decimal rule comes first. "hundert millionen" then reaches the cardinal rule as
  // 100 * 10^6. "zwei drei" comes back unchanged, since no rule takes it, and the seven digit
  // words go to the telephone rule because the cardinal rule finds no marker in them.
  const std::initializer_list<std::pair<std::string_view, std::string_view>> rows = {
      {"zwei tausend", "2000"},             // the date rule takes it as a year
      {"zwei millionen", "2 millionen"},    // the decimal rule keeps the scale word
      {"hundert millionen", "100000000"},   // refused by the decimal rule, read by the cardinal
      {"drei viertel liter", "3/4 l"},
      {"zwei euro fünfzig.", "€2,50 ."},    // the trailing-mark retry
      {"zwei drei", "zwei drei"},
      {"eins zwei drei vier fünf sechs sieben", "123-4567"},
  };
  // Unlike the rules, the dispatcher returns text in each case, so a span that no rule takes is
  // compared with itself.
  for (const auto& [spoken, written] : rows) EXPECT_EQ(normalize_with_lang(spoken, "de"), written) << spoken;
}

}  // namespace
}  // namespace oskeline::itn::de
