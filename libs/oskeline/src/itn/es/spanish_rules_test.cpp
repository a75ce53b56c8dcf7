// The Spanish spoken-to-written rules: one table of spoken spans and their
// written forms (or nothing) per rule, and the Spanish chain through the
// dispatcher.
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/date.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/electronic.h"
#include "libs/oskeline/src/itn/es/fraction.h"
#include "libs/oskeline/src/itn/es/measure.h"
#include "libs/oskeline/src/itn/es/money.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/itn/es/punctuation.h"
#include "libs/oskeline/src/itn/es/telephone.h"
#include "libs/oskeline/src/itn/es/time.h"
#include "libs/oskeline/src/itn/es/whitelist.h"
#include "libs/oskeline/src/itn/rule_rows_test_support.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/testing/spanish_chain_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace oskeline::itn::es {
namespace {

// Each test gives one rule a table of spoken spans with the written form it must return, or
// nullopt where it must decline, and the last test sends whole rows through the dispatcher. The
// rules are called directly, so a table shows what a rule answers alone, even where another rule
// writes the same words differently. The two helpers here build long inputs and expected values
// for numbers past 64 bits. Repeated words are joined by single spaces, and a count of zero gives
// an empty string.
std::string repeatedSpanishWord(std::string_view word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += fmt::format("{}{}", i > 0 ? " " : "", word);
  return out;
}

// Builds the digits as text, without the number code under test: an exponent of 3 gives "1000".
// The exponent must not be negative, as the cast would turn it into a huge length.
std::string spanishPowerOfTen(int exponent) { return "1" + std::string(static_cast<std::size_t>(exponent), '0'); }

// Numbers below ten said alone come back as words, trimmed and lowered, except "un", which becomes
// 1. After "menos" or inside a range they are digits. Rows of separate small numbers such as "dos
// tres" are declined, although the number reader by itself would add such words up.
TEST(SpanishRules, Cardinal) {
  // A scale word multiplies the count gathered before it: "dos mil quinientos millones" is (2 *
  // 1000 + 500) * 10^6 = 2500000000. A larger scale already read is added, so "un billón
  // doscientos mil millones" is 10^12 + 200000 * 10^6. A range is split at its first "y": "entre
  // veinte y uno y treinta" gives 20, and 1 + 30 = 31 for the rest.
  expectRuleRows(cardinal::parse, {
                                      {"dos mil veinticuatro", "2024"},
                                      {"mil quinientos", "1500"},
                                      {"ciento veintitrés mil cuatrocientos cincuenta y seis", "123456"},
                                      {"treinta y cinco", "35"},
                                      {"cuarenta y cinco mil", "45000"},
                                      {"dos mil millones", "2000000000"},
                                      {"dos mil quinientos millones", "2500000000"},
                                      {"un millón doscientos mil", "1200000"},
                                      {"un billón", "1000000000000"},
                                      {"un trillón", "1000000000000000000"},
                                      {"millón", "1000000"},
                                      {"cinco", "cinco"},
                                      {" Cinco ", "cinco"},
                                      {"un", "1"},
                                      {"diez", "10"},
                                      {"veintiún", "21"},
                                      {"mil", "1000"},
                                      {"cero", "cero"},
                                      {"menos cinco", "-5"},
                                      {"menos", std::nullopt},
                                      {"entre cinco y diez", "entre 5 y 10"},
                                      {"entre cinco", std::nullopt},
                                      {"entre veinte y uno y treinta", "entre 20 y 31"},
                                      {", veinte", ", 20"},
                                      {", cinco", ", cinco"},
                                      {"dos tres", std::nullopt},
                                      {"diez once doce trece", std::nullopt},
                                      {"veinte cosas", std::nullopt},
                                      {"veinte veinte", "40"},
                                      {"un cuatrillón", spanishPowerOfTen(24)},
                                      {"mil trillones", spanishPowerOfTen(21)},
                                      {"dos mil billones", "2" + std::string(15, '0')},
                                      {"un billón doscientos mil millones", "1200000000000"},
                                      {"", std::nullopt},
                                      {"cero cero", std::nullopt},
                                      {"entre cinco y cosas", std::nullopt},
                                      {", cosas", std::nullopt},
                                      {"DOSCIENTOS", "200"},
                                  });
  // The comma and range forms end the rule, whatever they read.
  expectRuleRows(cardinal::parse, {{"entre y cinco", std::nullopt}, {", menos cinco", std::nullopt}});
}

TEST(SpanishRules, NumberReaderStaysWithinTheSigned128BitRange) {
  // Each "mil" multiplies what came before by 1000, so twelve of them make 10^36, which still
  // fits, and one more does not. The limit has to give no answer, since signed overflow would be
  // undefined behaviour.
  EXPECT_TRUE(cardinal::words_to_number(repeatedSpanishWord("mil", 12)) == powerOfTen(36));
  EXPECT_EQ(cardinal::parse(repeatedSpanishWord("mil", 12)), spanishPowerOfTen(36));
  // 10^39 is past 2^127 (about 1.7 * 10^38).
  EXPECT_EQ(cardinal::words_to_number(repeatedSpanishWord("mil", 13)), std::nullopt);
  EXPECT_EQ(cardinal::parse(repeatedSpanishWord("mil", 13)), std::nullopt);
  // The same limit reached through a scale word: four "mil" are 10^12, times 10^24 makes 10^36.
  // With five the product is 10^39, and the reader must decline.
  EXPECT_TRUE(cardinal::words_to_number(repeatedSpanishWord("mil", 4) + " cuatrillones") == powerOfTen(36));
  EXPECT_EQ(cardinal::words_to_number(repeatedSpanishWord("mil", 5) + " cuatrillones"), std::nullopt);
  // The reader adds neighbouring units, 5 + 5 = 10. Turning down such rows is left to the rule
  // that calls it.
  EXPECT_TRUE(cardinal::words_to_number("cinco cinco") == __int128{10});
  EXPECT_TRUE(cardinal::words_to_number(" cero ") == __int128{0});
  // One zero is a number, but a second one is refused, so a row of spoken zeros does not shrink to
  // a single 0.
  EXPECT_EQ(cardinal::words_to_number("cero cero"), std::nullopt);
  EXPECT_EQ(cardinal::words_to_number("y"), std::nullopt);
  // The reader does not lower.
  EXPECT_EQ(cardinal::words_to_number("Cinco"), std::nullopt);
}

TEST(SpanishRules, DigitAndScaleWords) {
  // The feminine form counts as the digit too. The lookup covers 0 to 9 in lower case, so "diez"
  // and "Uno" below have no digit.
  EXPECT_EQ(cardinal::word_to_digit("una"), 1);
  EXPECT_EQ(cardinal::word_to_digit("cero"), 0);
  EXPECT_EQ(cardinal::word_to_digit("nueve"), 9);
  EXPECT_EQ(cardinal::word_to_digit("diez"), std::nullopt);
  EXPECT_EQ(cardinal::word_to_digit("Uno"), std::nullopt);
  EXPECT_TRUE(cardinal::contains_hundred_or_scale_word("tres cuatrillones"));
  EXPECT_TRUE(cardinal::contains_hundred_or_scale_word("cien"));
  EXPECT_FALSE(cardinal::contains_hundred_or_scale_word("treinta y cinco"));
  // Whole words are compared: "cientos" contains "ciento" but is not a number word, so it must not
  // match.
  EXPECT_FALSE(cardinal::contains_hundred_or_scale_word("cientos"));
}

// Like cardinals, single ordinals below ten stay in words, lowered and trimmed. Compound ones are
// added up first, so "primero primero" is 1 + 1 and is written as 2 with its mark.
TEST(SpanishRules, Ordinal) {
  // The last word picks the raised ending: "o" for "primero", "a" for "primera" and "er" for the
  // short "primer", so 21 has three written forms. A leading "(a)" is kept in front of a number,
  // but is no answer by itself or before an ordinal that stays in words.
  expectRuleRows(ordinal::parse, {
                                     {"décimo", "10.\u00BA"},
                                     {"décima", "10.\u00AA"},
                                     {"decimoprimer", "11.\u1D49\u02B3"},
                                     {"primero", "primero"},
                                     {" Primera ", "primera"},
                                     {"vigésimo primero", "21.\u00BA"},
                                     {"vigésima primera", "21.\u00AA"},
                                     {"vigésimo primer", "21.\u1D49\u02B3"},
                                     {"(a) décimo", "(a) 10.\u00BA"},
                                     {"(a) segundo", std::nullopt},
                                     {"segundo piso", std::nullopt},
                                     {"primero primero", "2.\u00BA"},
                                     {"(a) vigésimo primero", "(a) 21.\u00BA"},
                                     {"(a décimo", std::nullopt},
                                     {"(a)", std::nullopt},
                                     {"DÉCIMA", "10.\u00AA"},
                                 });
}

// A scale word stays a word here and the number before it is its count, so "dos mil millones" is
// "2000 millones", where the cardinal rule gives 2000000000. Both answers are intended, and the
// two tables should not be made to agree.
TEST(SpanishRules, Decimal) {
  // After the mark, spoken groups are written one behind the other: "cero cinco" is 05, "uno
  // cuatro" is 14 and "ciento veinticinco" is 125. Reading them as one sum would turn 05 into 5. A
  // count may hold the same scale word again: "un millón quinientos mil millones" is 1000000 +
  // 500000 = 1500000 "millones".
  expectRuleRows(decimal::parse, {
                                     {"tres coma catorce", "3,14"},
                                     {"cero coma cinco", "0,5"},
                                     {"menos dos coma cinco", "-2,5"},
                                     {"uno coma cero cinco", "1,05"},
                                     {"dos coma treinta y cinco", "2,35"},
                                     {"dos punto cinco", "2.5"},
                                     {"punto cinco", ".5"},
                                     {"dos coma cinco millones", "2,5 millones"},
                                     {"dos millones", "2 millones"},
                                     {"doscientos mil millones", "200000 millones"},
                                     {"dos coma cinco cuatrillones", "2,5 cuatrillones"},
                                     {"cinco coma", std::nullopt},
                                     // The digit groups after the mark, written as said.
                                     {"cero coma uno cuatro", "0,14"},
                                     {"cero coma cero cinco", "0,05"},
                                     {"cero coma ciento veinticinco", "0,125"},
                                     {"cero coma ciento y dos", "0,102"},
                                     {"cero coma cosas", std::nullopt},
                                     // "cuatrillones" is tried before "trillones", which it ends with.
                                     {"veinte mil cuatrillones", "20000 cuatrillones"},
                                     {"dos mil millones", "2000 millones"},
                                     {"dos mil quinientos millones", "2500 millones"},
                                     {"un millón quinientos mil millones", "1500000 millones"},
                                     {"un billón", "1 billón"},
                                     {"un trillón", "1 trillón"},
                                     // A larger scale word inside the number is no count of the last one.
                                     {"un billón doscientos mil millones", std::nullopt},
                                     {"un billón doscientos millones", std::nullopt},
                                     {"un billón coma cinco millones", std::nullopt},
                                     {"dos cosas millones", std::nullopt},
                                     {"millones", std::nullopt},
                                 });
}

// One half alone stays in words, lowered, while other fractions become digits. A denominator needs
// a numerator before it, and an unreadable whole part refuses the entire span instead of leaving
// just the fraction.
TEST(SpanishRules, Fraction) {
  // Long denominators are run together from their parts: "cientounavo" is 100 + 1,
  // "treintaiunavos" is 30 + 1, and both "cientodosavos" and "ciendosavas" are 102. "dos y tres
  // cuartos" keeps its whole part apart, as "2 3/4".
  expectRuleRows(fraction::parse, {
                                      {"tres cuartos", "3/4"},
                                      {"un quinto", "1/5"},
                                      {"un medio", "un medio"},
                                      {"dos y tres cuartos", "2 3/4"},
                                      {"menos tres cuartos", "-3/4"},
                                      {"cinco onceavos", "5/11"},
                                      {"un cientounavo", "1/101"},
                                      {"cuartos", std::nullopt},
                                      {"tres cientodosavos", "3/102"},
                                      {"tres ciendosavas", "3/102"},
                                      {"dos treintaiunavos", "2/31"},
                                      {"dos doceavas", std::nullopt},
                                      {"cosas y tres cuartos", std::nullopt},
                                      {"Una Media", "una media"},
                                  });
}

// The symbol goes before the number, and "millones" stays a word. A longer currency name must win
// over the shorter one it begins with: "dólares americanos" is US$ but "dólares" is $, and "pesos
// mexicanos" is Mex$ but "pesos" is $.
TEST(SpanishRules, Money) {
  // Cents take two digits, so "cinco euros y cinco céntimos" is 5,05 and not 5,5. They may follow
  // "con", "y" or nothing at all, and said alone they get a whole part of 0. An "y" can also join
  // two full amounts, as in "cinco euros y tres euros". Cents are set off by a comma, while a
  // spoken "punto" in the amount stays a point.
  expectRuleRows(money::parse, {
                                   {"cinco euros", "€5"},
                                   {"cinco euros con cincuenta céntimos", "€5,50"},
                                   {"dos millones de dólares", "$2 millones"},
                                   {"veinte centavos", "$0,20"},
                                   {"cinco euros y tres euros", "€5 y €3"},
                                   {"dos punto cinco millones de dólares", "$2.5 millones"},
                                   {"dos millones de euros", "€2 millones"},
                                   {"cinco mil euros", "€5000"},
                                   {"cinco euros cincuenta", "€5,50"},
                                   {"diez dólares americanos", "US$10"},
                                   {"un peso mexicano", "Mex$1"},
                                   {"cinco céntimos", "€0,05"},
                                   {"cinco chones", "₩0,05"},
                                   {"un euro", "€1"},
                                   {"cien yenes", "¥100"},
                                   {"mil pesetas", "₧1000"},
                                   {"quinientos colones", "₡500"},
                                   {"diez quetzales", "q10"},
                                   {"veinte pesos", "$20"},
                                   {"cinco dólares con veinte centavos", "$5,20"},
                                   {"cinco euros y cinco céntimos", "€5,05"},
                                   {"cinco millones de pesos mexicanos", "Mex$5 millones"},
                                   {"euros", std::nullopt},
                                   {"cinco cosas euros", std::nullopt},
                                   // Cents after the comma are 0 to 99.
                                   {"cinco euros con ciento cincuenta céntimos", std::nullopt},
                                   {"ciento cincuenta céntimos", std::nullopt},
                                   {"cinco euros con noventa y nueve céntimos", "€5,99"},
                                   {"cinco euros ciento cincuenta", std::nullopt},
                                   {"cinco euros con cero céntimos", "€5,00"},
                                   // A larger scale word inside the number is no count of millions.
                                   {"un billón doscientos millones de euros", std::nullopt},
                                   {"un millón quinientos mil millones de euros", "€1500000 millones"},
                                   {"dos punto cero cinco millones de euros", "€2.05 millones"},
                                   {"dos punto cosas millones de euros", std::nullopt},
                                   {"DIEZ DÓLARES", "$10"},
                               });
}

// Singular and plural names share one symbol, and numbers below ten become digits, unlike in the
// cardinal rule. The half may be said before or after the unit, with the same result, "2 1/2 km".
// A decimal said with "coma" is read here, one said with "punto" is not.
TEST(SpanishRules, Measure) {
  // "menos" has two meanings: at the start it is a sign set against the number, "-5 °", and
  // between two numbers of an equation it is an operator with spaces, "10 - 4 = 6". Longer units
  // win over the ones they start with, so "kilómetros por hora" is kph and not km.
  expectRuleRows(measure::parse, {
                                     {"cinco kilómetros", "5 km"},
                                     {"dos kilómetros y medio", "2 1/2 km"},
                                     {"tres cuartos de kilómetro", "3/4 km"},
                                     {"dos coma cinco kilos", "2,5 kg"},
                                     {"dos más tres es igual a cinco", "2 + 3 = 5"},
                                     {"dos y medio kilómetros", "2 1/2 km"},
                                     {"menos tres cuartos de kilómetro", "-3/4 km"},
                                     {"menos cinco grados", "-5 °"},
                                     {"veinte grados celsius", "20 ° C"},
                                     {"cincuenta por ciento", "50 %"},
                                     {"dos mililitros", "2 ml"},
                                     {"diez menos cuatro es igual a seis", "10 - 4 = 6"},
                                     {"una hora", "1 h"},
                                     {"un kilo", "1 kg"},
                                     {"kilómetros", std::nullopt},
                                     {"dos punto cinco kilómetros", std::nullopt},
                                     {"cien kilómetros por hora", "100 kph"},
                                     {"dos metros cúbicos", "2 m\u00B3"},
                                     {"tres grados farenheit", "3 ° F"},
                                     {"menos dos y media horas", "-2 1/2 h"},
                                     {"cosas y media horas", std::nullopt},
                                     // Past 64 bits the whole value is written.
                                     {"un cuatrillón metros", spanishPowerOfTen(24) + " m"},
                                     {"cosas más tres es igual a cinco", std::nullopt},
                                 });
}

// "primero" counts as day 1. A leading "el" is taken with a day and month, but the same form
// followed by a year is declined. Weekdays and months stay words and are lowered.
TEST(SpanishRules, Date) {
  // Centuries are written as lower-case Roman numerals: 3999 is mmm + cm + xc + ix, for 3000 + 900
  // + 90 + 9. Zero has no such numeral and 4000 would need a fourth m, so both ends of the range
  // are tested from outside.
  expectRuleRows(date::parse, {
                                  {"cinco de mayo de dos mil veinticuatro", "5 de mayo de 2024"},
                                  {"el primero de enero", "el 1 de enero"},
                                  {"siglo veintiuno", "siglo xxi"},
                                  {"quinientos antes de cristo", "500 a. c."},
                                  {"siglo dos mil", "siglo mm"},
                                  {"cinco de mayo", "5 de mayo"},
                                  {"lunes cinco de mayo", "lunes 5 de mayo"},
                                  {"primero de enero de dos mil", "1 de enero de 2000"},
                                  {"el cinco de mayo de dos mil", std::nullopt},
                                  {"mayo", std::nullopt},
                                  {"siglo cero", std::nullopt},
                                  {"siglo tres mil novecientos noventa y nueve", "siglo mmmcmxcix"},
                                  {"siglo cuatro mil", std::nullopt},
                                  {"Sábado Primero De Diciembre", "sábado 1 de diciembre"},
                                  {"cosas de mayo", std::nullopt},
                              });
}

// Without minutes, a part of the day or a zone, "las cinco" is no time. The part of the day brings
// ":00" with it, while zero minutes said alone are dropped, giving "las 5". The article follows
// the hour written, not the one said: "cuarto para las dos" becomes "la 1:45".
TEST(SpanishRules, Time) {
  // Subtracted minutes are taken from the whole time: "setenta para las dos" is 120 - 70 = 50
  // minutes, written 0:50. Below midnight the result wraps round, so 20 before 0 is 23:40. Added
  // minutes have to be under 60, and "y setenta" is declined. The hour itself may pass 23, as
  // 25:10 shows.
  expectRuleRows(time::parse, {
                                  {"las cinco y media", "las 5:30"},
                                  {"las cinco menos cuarto", "las 4:45"},
                                  {"las tres de la tarde", "las 3:00 p.m."},
                                  {"cuarto para las cinco", "las 4:45"},
                                  {"las tres pe eme u t c más dos", "las 3:00 p.m. UTC+2"},
                                  {"cuarto para las dos", "la 1:45"},
                                  {"cinco y media de la tarde", "5:30 p.m."},
                                  {"la cinco menos diez", "las 4:50"},
                                  {"las cinco y diez", "las 5:10"},
                                  {"las cinco con diez", "las 5:10"},
                                  {"las cinco diez", "las 5:10"},
                                  {"las cinco de la tarde", "las 5:00 p.m."},
                                  {"las cinco", std::nullopt},
                                  {"las veinticinco y diez", "las 25:10"},
                                  {"la una y media", "la 1:30"},
                                  {"las una y media", "la 1:30"},
                                  {"las cinco y cuarto de la tarde", "las 5:15 p.m."},
                                  {"las cinco de la mañana", "las 5:00 a.m."},
                                  {"las cinco a eme", "las 5:00 a.m."},
                                  {"las cinco menos diez de la tarde u t c menos tres", "las 4:50 p.m. UTC-3"},
                                  {"las doce y cincuenta y nueve", "las 12:59"},
                                  {"las cinco y cero", "las 5"},
                                  {"la cinco y diez", "la 5:10"},
                                  // The hour is rounded down, the minutes stay 0 to 59.
                                  {"veinte para las cero", "las 23:40"},
                                  {"las cero menos cuarto", "las 23:45"},
                                  {"setenta para las dos", "las 0:50"},
                                  {"las una menos sesenta", "las 0"},
                                  {"las cinco de la tarde a eme", "las 5:00 a.m."},
                                  {"las cinco a eme de la tarde", std::nullopt},
                                  {"las cinco y setenta", std::nullopt},
                                  {"las cinco sesenta", std::nullopt},
                                  {"la", std::nullopt},
                                  {"cinco y diez", std::nullopt},
                                  {"las cosas y cuarto", std::nullopt},
                              });
}

// This rule replaces phrases inside a longer text and returns the rest with them, lowered: "López"
// becomes "lópez". Matches need word edges, so "doctorado" is left alone, while a comma or full
// stop may follow directly. With nothing to replace there is no answer.
TEST(SpanishRules, Whitelist) {
  expectRuleRows(whitelist::parse, {
                                       {"doctor garcía", "Dr. garcía"},
                                       {"doctor", "Dr."},
                                       {"el doctor garcía", "el Dr. garcía"},
                                       {"estados unidos, por ejemplo", "EE. UU., por ejemplo"},
                                       {"doctorado", std::nullopt},
                                       {"la Doctora López", "la Dra. lópez"},
                                       {"el doctorado del doctor.", "el doctorado del Dr.."},
                                       {"SEÑORITA", "Srta."},
                                   });
}

// The whole span must name a mark once it is trimmed and lowered. "punto y coma" is one mark, and
// "punto final" is refused rather than read as a point with a word after it.
TEST(SpanishRules, Punctuation) {
  expectRuleRows(punctuation::parse, {
                                         {"signo de interrogación", "?"},
                                         {"punto y coma", ";"},
                                         {"Punto", "."},
                                         {"punto final", std::nullopt},
                                         {" guión ", "-"},
                                     });
}

// An at sign needs something on both sides. Without one, a single point is too little to tell an
// address from ordinary words, so "a punto b" is declined and "a punto b punto c" is accepted.
TEST(SpanishRules, Electronic) {
  // Spoken letter names turn into letters and are joined without spaces: "efe te pe dos puntos
  // barra barra" gives f, t, p, a colon and two slashes. A name can take two words, as "doble ve"
  // does for w, and both spellings of "guion" give a hyphen.
  expectRuleRows(electronic::parse, {
                                        {"ana arroba b punto c", "ana@b.c"},
                                        {"a arroba b punto c", "a@b.c"},
                                        {"jota doble ve arroba b punto c", "jw@b.c"},
                                        {"uno dos tres arroba b punto c", "123@b.c"},
                                        {"efe te pe dos puntos barra barra a punto b", "ftp://a.b"},
                                        {"a punto b punto c", "a.b.c"},
                                        {"a punto b", std::nullopt},
                                        {"a arroba", std::nullopt},
                                        {"a 5 arroba b punto c", "a@b.c"},
                                        {"a signo de interrogación b signo igual c arroba d", "a?b=c@d"},
                                        {"a guión b guion c arroba d", "a-b-c@d"},
                                    });
}

// At least two digits are needed, so "cinco" alone is left to other rules. Pairs are set side by
// side and not added: "doce treinta y cuatro" is 1234. Numbers from one hundred up, such as
// "cien", are not accepted.
TEST(SpanishRules, Telephone) {
  // A country code and an extension stay outside the grouping: "más cincuenta y dos" gives +52,
  // and the seven digits after it are split 3-4 as if they stood alone. "triple cinco" counts as
  // three digits in that split.
  expectRuleRows(telephone::parse, {
                                       {"cinco cinco cinco uno dos tres cuatro", "555-1234"},
                                       {"triple cinco uno dos tres cuatro", "555-1234"},
                                       {"doce treinta y cuatro", "1234"},
                                       {"cinco cinco cinco uno dos tres cuatro cinco seis siete", "555-123-4567"},
                                       {"más cincuenta y dos cinco cinco cinco uno dos tres cuatro",
                                        "+52-555-1234"},
                                       {"más uno cinco cinco cinco uno dos tres cuatro", "+1-555-1234"},
                                       {"cinco cinco cinco uno dos tres cuatro extensión veintitrés",
                                        "555-1234 ext. 23"},
                                       {"dos tres", "23"},
                                       {"cien dos", std::nullopt},
                                       {"cinco", std::nullopt},
                                       // An extension that does not read is passed over.
                                       {"uno dos extensión cosas", std::nullopt},
                                       {"extensión cinco", std::nullopt},
                                       {"más cosas uno dos", std::nullopt},
                                       {"triple cosas", std::nullopt},
                                       {"uno dos tres cuatro cinco seis siete ocho", "1234-5678"},
                                       {"uno dos tres cuatro cinco seis siete ocho nueve", "123-456-789"},
                                   });
}

// The tables above call one rule at a time and cannot show which rule answers first. These rows go
// through the public entry point, so a change in the order of the rules would show up here. The
// threaded stress test reads the same rows, and an edit to them affects both.
TEST(SpanishRules, ChainThroughTheDispatcher) {
  for (const testing::SpanishChainRow& row : testing::kSpanishChainRows) {
    EXPECT_EQ(normalize_with_lang(row.spoken, "es"), row.written) << "\"" << row.spoken << "\"";
  }
}

}  // namespace
}  // namespace oskeline::itn::es
