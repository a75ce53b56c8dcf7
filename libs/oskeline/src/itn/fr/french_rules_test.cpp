// The French spoken-to-written rules, one table of spoken phrases and their
// written forms (or nothing) per rule, and the French chain through the
// dispatcher.
#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/itn/fr/date.h"
#include "libs/oskeline/src/itn/fr/decimal.h"
#include "libs/oskeline/src/itn/fr/electronic.h"
#include "libs/oskeline/src/itn/fr/fraction.h"
#include "libs/oskeline/src/itn/fr/measure.h"
#include "libs/oskeline/src/itn/fr/money.h"
#include "libs/oskeline/src/itn/fr/ordinal.h"
#include "libs/oskeline/src/itn/fr/punctuation.h"
#include "libs/oskeline/src/itn/fr/telephone.h"
#include "libs/oskeline/src/itn/fr/time.h"
#include "libs/oskeline/src/itn/fr/whitelist.h"
#include "libs/oskeline/src/itn/fr/word.h"
#include "libs/oskeline/src/itn/rule_rows_test_support.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace oskeline::itn::fr {
namespace {

// The hyphen decides in the tens: "Vingt-Deux" is 22, but "vingt deux" is declined, with or
// without "moins". The "et" forms are expected to read both with spaces and with hyphens. Written
// numbers carry no group spaces here, as in "3200001", unlike the amounts of the money and measure
// rules.
TEST(FrenchRules, Cardinal) {
  // One, two and nine stay words when they stand alone, and digits start at "dix"; a sign lifts
  // that limit, so "moins deux" gives "-2". The two spellings of zero differ on purpose in these
  // rows: "zero" comes back as the same word, while "zéro" gives nothing.
  expectRuleRows(cardinal::parse, {
                                      {"Vingt-Deux", "22"},
                                      {"vingt deux", std::nullopt},
                                      {"soixante et onze", "71"},
                                      {"vingt-et-un", "21"},
                                      {"quatre-vingts", "80"},
                                      {"quatre-vingt-dix-neuf", "99"},
                                      {"septante-sept", "77"},
                                      {"nonante", "90"},
                                      {"deux cent trois", "203"},
                                      {"mille deux cents", "1200"},
                                      {"deux mille vingt-quatre", "2024"},
                                      {"un million", "1000000"},
                                      {"moins quinze", "-15"},
                                      {"moins deux", "-2"},
                                      {"moins vingt-deux", "-22"},
                                      {"moins vingt deux", std::nullopt},
                                      {"moins deux cents", "-200"},
                                      {"moins zero", std::nullopt},
                                      {"un", std::nullopt},
                                      {"deux", std::nullopt},
                                      {"neuf", std::nullopt},
                                      {"dix", "10"},
                                      {"onze", "11"},
                                      {"seize", "16"},
                                      {"cent", "100"},
                                      {"mille", "1000"},
                                      {"zero", "zero"},
                                      {"zéro", std::nullopt},
                                      {"deux mil vingt", std::nullopt},
                                      {"", std::nullopt},
                                      {"mille neuf cent quatre-vingt-dix-neuf", "1999"},
                                      {"trois millions deux cent mille un", "3200001"},
                                      {"centre ville", std::nullopt},
                                  });
}

// These rows call the reader that the decimal, fraction and measure rules build on, so a change
// here reaches all of them. It has no lower limit like that of the cardinal rule, which is why
// "deux tiers" can get its 2 from it.
TEST(FrenchRules, NumberReaderTakesOneWordAndDeclinesOthers) {
  // The order of the words chooses between multiplying and adding: "trois vingts" is 3 × 20 = 60
  // and "cent mille" is 100 × 1000, while "mille cent" is 1000 + 100.
  EXPECT_TRUE(cardinal::words_to_number("trois vingts") == __int128{60});
  EXPECT_TRUE(cardinal::words_to_number("quatre-vingt-dix-sept") == __int128{97});
  EXPECT_TRUE(cardinal::words_to_number("deux-cents") == __int128{200});
  EXPECT_TRUE(cardinal::words_to_number("cent mille") == __int128{100000});
  EXPECT_TRUE(cardinal::words_to_number("mille cent") == __int128{1100});
  // A word left over declines the whole text instead of returning the 20 read so far. The callers
  // rely on this to reject a wrong split, as when the measure rule tries "deux mètres" as a
  // quantity.
  EXPECT_EQ(cardinal::words_to_number("vingt pommes"), std::nullopt);
  // Because zero is declined, callers that accept it test for it themselves before they call the
  // reader.
  EXPECT_EQ(cardinal::words_to_number("zero"), std::nullopt);
  EXPECT_EQ(cardinal::words_to_number(""), std::nullopt);
}

// "vingt et un tiers" is cut at " et " into 20 and "un tiers", hence "20 1/3" and not 21/3.
// "quatre troisièmes" loses its final "s" and then finds no "troisième" among the denominators, so
// it is declined although its numerator reads.
TEST(FrenchRules, Fraction) {
  // "demi" is accepted both alone and after a numerator: alone it is answered before the words are
  // split, and "un demi" goes the normal way with numerator 1 and denominator 2. "cinquième" has
  // the form of a denominator but no numerator, and the dispatcher test below expects it to end as
  // an ordinal.
  expectRuleRows(fraction::parse, {
                                      {"demi", "1/2"},
                                      {"un demi", "1/2"},
                                      {"trois quarts", "3/4"},
                                      {"deux tiers", "2/3"},
                                      {"cinq huitièmes", "5/8"},
                                      {"vingt-trois centièmes", "23/100"},
                                      {"onze seizièmes", "11/16"},
                                      {"deux et demi", "2 1/2"},
                                      {"deux et trois quarts", "2 3/4"},
                                      {"vingt et un tiers", "20 1/3"},
                                      {"quatre troisièmes", std::nullopt},
                                      {"cinquième", std::nullopt},
                                  });
}

// "premier" and "second" have raised endings that show gender and number, while the other ordinals
// take a plain "ᵉ", with "ˢ" added in the plural. The short ending also follows a larger number,
// as "vingt premiers" gives "20ᵉʳˢ".
TEST(FrenchRules, Ordinal) {
  // Before "siècle" the number turns into Roman numerals, so 19 gives "XIXᵉ siècle" and 14 gives
  // "XIVᵉ siècle", but "premier siècle" is declined. "septantième" is declined too, although the
  // cardinal rule reads "septante-sept", and "ième" has no number in front of its ending.
  expectRuleRows(ordinal::parse, {
                                     {"premier", "1ᵉʳ"},
                                     {"première", "1ʳᵉ"},
                                     {"premiers", "1ᵉʳˢ"},
                                     {"premières", "1ʳᵉˢ"},
                                     {"second", "2ᵈ"},
                                     {"seconde", "2ᵈᵉ"},
                                     {"seconds", "2ᵈˢ"},
                                     {"secondes", "2ᵈᵉˢ"},
                                     {"deuxième", "2ᵉ"},
                                     {"troisième", "3ᵉ"},
                                     {"quatrième", "4ᵉ"},
                                     {"cinquième", "5ᵉ"},
                                     {"neuvième", "9ᵉ"},
                                     {"onzième", "11ᵉ"},
                                     {"deuxièmes", "2ᵉˢ"},
                                     {"vingt et unième", "21ᵉ"},
                                     {"vingt-et-unième", "21ᵉ"},
                                     {"cinquante-deuxième", "52ᵉ"},
                                     {"soixante-dix-septième", "77ᵉ"},
                                     {"quatre-vingt-dixième", "90ᵉ"},
                                     {"centième", "100ᵉ"},
                                     {"millième", "1000ᵉ"},
                                     {"deux millième", "2000ᵉ"},
                                     {"vingt et unième siècle", "XXIᵉ siècle"},
                                     {"dix-neuvième siècle", "XIXᵉ siècle"},
                                     {"premier siècle", std::nullopt},
                                     {"septantième", std::nullopt},
                                     {"ième", std::nullopt},
                                     {"vingt premiers", "20ᵉʳˢ"},
                                     {"vingt-deuxième siècle", "XXIIᵉ siècle"},
                                     {"quatorzième siècle", "XIVᵉ siècle"},
                                 });
}

// The two sides of the comma are grouped from opposite ends: 1234 is written "1 234", and the
// digits 5678 are written "567 8". In "zéro virgule zéro cinq" the zero after the comma is kept as
// a digit, which gives "0,05" and not "0,5".
TEST(FrenchRules, Decimal) {
  // "un million deux cent mille virgule vingt-cinq" holds scale words but does not end with one,
  // so it is read whole and its integer part is written out as "1 200 000". "deux virgule cinq
  // milliards" does end with one, so only "deux virgule cinq" is turned into digits. "mille" has
  // no count before it, and "vingt" has neither a scale nor a comma.
  expectRuleRows(decimal::parse, {
                                     {"trois virgule quatorze", "3,14"},
                                     {"moins deux virgule cinq", "-2,5"},
                                     {"zéro virgule zéro cinq", "0,05"},
                                     {"mille deux cent trente-quatre virgule cinq six sept huit", "1 234,567 8"},
                                     {"virgule cinq", ",5"},
                                     {"deux millions", "2 millions"},
                                     {"un milliard", "1 milliard"},
                                     {"deux virgule cinq milliards", "2,5 milliards"},
                                     {"deux mille", "2 mille"},
                                     {"mille", std::nullopt},
                                     {"trois virgule", std::nullopt},
                                     {"vingt", std::nullopt},
                                     // The scale word as it was said, capitals kept.
                                     {"Deux Millions", "2 Millions"},
                                     {"  DEUX VIRGULE CINQ MILLIONS ", "2,5 MILLIONS"},
                                     {"trois virgule un quatre un cinq neuf", "3,141 59"},
                                     {"un million deux cent mille virgule vingt-cinq", "1 200 000,25"},
                                 });
}

// The cents always fill two places: "vingt euros et cinq" is "20,05 €", and "cinq centimes" alone
// is "0,05 €". Ninety-nine centimes are accepted and "cent centimes" declined, because a hundred
// does not fit in two places.
TEST(FrenchRules, Money) {
  // With "de" or "d'" the scale word stays in words, as in "2 millions d'euros"; without it the
  // amount is written in full with the sign, "2 000 000 €". The apostrophe stays as typed, but the
  // capitals do not: "Millions D'Euros" comes out in lower case here, whereas the decimal rule
  // keeps them. "cinquante" may follow "un euro" directly, yet "cinquante centimes" after "vingt
  // euros" needs "et".
  expectRuleRows(money::parse, {
                                   {"vingt euros", "20 €"},
                                   {"un euro", "1 €"},
                                   {"zéro euro", "0 €"},
                                   {"mille deux cents euros", "1 200 €"},
                                   {"deux virgule cinq euros", "2,5 €"},
                                   {"vingt euros et cinquante centimes", "20,50 €"},
                                   {"vingt euros et cinq", "20,05 €"},
                                   {"un euro cinquante", "1,50 €"},
                                   {"cinq centimes", "0,05 €"},
                                   {"quatre-vingt-dix-neuf centimes", "0,99 €"},
                                   {"cent centimes", std::nullopt},
                                   {"cinquante pence", "0,50 £"},
                                   {"vingt dollars", "20 $"},
                                   {"trois francs suisses", "3 CHF"},
                                   {"mille wons", "1 000 ₩"},
                                   {"cent yens", "100 ¥"},
                                   {"deux millions d'euros", "2 millions d'euros"},
                                   {"trois milliards de dollars", "3 milliards de dollars"},
                                   {"deux millions euros", "2 000 000 €"},
                                   {"vingt euros cinquante centimes", std::nullopt},
                                   {"des euros", std::nullopt},
                                   // After the decimal comma only a whole 0 to 99: "20,150 €",
                                   // "20,1 000 €" and "20,2,5 €" state other sums.
                                   {"vingt euros et cent cinquante", std::nullopt},
                                   {"vingt euros et mille", std::nullopt},
                                   {"vingt euros et deux virgule cinq", std::nullopt},
                                   {"vingt euros et cent cinquante centimes", std::nullopt},
                                   {"un euro cent cinquante", std::nullopt},
                                   {"vingt euros et zéro", "20,00 €"},
                                   {"deux-millions d’euros", "2 millions d’euros"},
                                   {"Deux Virgule Cinq Millions D'Euros", "2,5 millions d'euros"},
                               });
}

// "deux mètres par seconde" first matches the ending " par seconde", but "deux mètres" is no
// quantity, so the speed table gets its turn and gives "2 m/s". "cinq par seconde" does have a
// quantity before that same ending and stops there with "5 /s".
TEST(FrenchRules, Measure) {
  // The sign works for "moins cinq degrés celsius" but not for "moins dix kilomètres par heure",
  // as the rates and speeds are tried while "moins" is still in the text. "dix euros par mètre
  // carré" fails twice: "dix euros" is no quantity for the rate, nor is "dix euros par" for the
  // area. The last row fixes the micro sign U+00B5, which looks like the Greek letter but is
  // another character.
  expectRuleRows(measure::parse, {
                                     {"cinq kilomètres", "5 km"},
                                     {"un mètre", "1 m"},
                                     {"mille mètres", "1 000 m"},
                                     {"deux virgule cinq kilogrammes", "2,5 kg"},
                                     {"dix millilitres", "10 ml"},
                                     {"vingt degrés celsius", "20 °C"},
                                     {"moins cinq degrés celsius", "-5 °C"},
                                     {"trente degrés", "30 °"},
                                     {"cinquante pourcent", "50 %"},
                                     {"dix mètres carrés", "10 m²"},
                                     {"trois centimètres cubes", "3 cm³"},
                                     {"cent kilomètres par heure", "100 km/h"},
                                     {"dix kilomètres heure", "10 km/h"},
                                     {"deux mètres par seconde", "2 m/s"},
                                     {"cinq par seconde", "5 /s"},
                                     {"dix euros par mètre carré", std::nullopt},
                                     {"moins dix kilomètres par heure", std::nullopt},
                                     {"cinq", std::nullopt},
                                     {"trois micromètres", "3 \u00B5m"},
                                 });
}

// "du soir" adds 12 to the hours up to 11, so 8 gives 20 and 11 gives 23, while "douze heures du
// soir" stays at 12. Minutes are written with two digits and hours without padding: "8 h 05". Full
// hours have no minutes at all, as in "20 h".
TEST(FrenchRules, Time) {
  // The "moins" forms go back one hour and take the minutes from 60: "trois heures moins dix" is 2
  // h and 60 - 10 = 50. Midi counts as 12, so "midi moins cinquante-neuf" gives "11 h 01". The
  // forms with "et" are narrower: "et demie" reads after "sept heures" but not after "une heure",
  // and "et trois quarts" reads where "et quart" does not.
  expectRuleRows(time::parse, {
                                  {"quinze heures trente", "15 h 30"},
                                  {"huit heures cinq du matin", "8 h 05"},
                                  {"huit heures du soir", "20 h"},
                                  {"deux heures de l'après-midi", "14 h"},
                                  {"douze heures du soir", "12 h"},
                                  {"onze heures du soir", "23 h"},
                                  {"sept heures et demie", "7 h 30"},
                                  {"sept heures et demie du soir", "19 h 30"},
                                  {"dix heures et trois quarts", "10 h 45"},
                                  {"dix heures moins le quart", "9 h 45"},
                                  {"trois heures moins dix", "2 h 50"},
                                  {"une heure", "1 h"},
                                  {"midi", "12 h"},
                                  {"midi moins le quart", "11 h 45"},
                                  {"midi moins cinq", "11 h 55"},
                                  {"minuit", "0 h"},
                                  {"minuit dix", "0 h 10"},
                                  {"dix heures et quart", std::nullopt},
                                  {"une heure et demie", std::nullopt},
                                  {"midi et demi", std::nullopt},
                                  {"vingt-cinq heures", std::nullopt},
                                  {"trois heures soixante", std::nullopt},
                                  // The "moins" forms: an hour of 1 gives 0, minutes from 1 to 59.
                                  {"un heures moins le quart", "0 h 45"},
                                  {"un heures moins vingt", "0 h 40"},
                                  {"trois heures moins soixante-dix", std::nullopt},
                                  {"midi moins soixante-dix", std::nullopt},
                                  {"midi moins cinquante-neuf", "11 h 01"},
                                  {"minuit soixante", std::nullopt},
                              });
}

// The first of the month is written "1ᵉʳ" for both "premier" and "première", and other days as
// plain numbers. The year may be left out, and when present it has no group space: "2024", not "2
// 024".
TEST(FrenchRules, Date) {
  // The day must open the text and the month needs its accent, so "le premier mai" and "deux
  // fevrier" are declined. Once a month is found, the words after it must read as a year: "quinze
  // heures" does not, and the whole phrase is declined instead of giving "14 juillet" alone.
  expectRuleRows(date::parse, {
                                  {"premier mai", "1ᵉʳ mai"},
                                  {"première janvier", "1ᵉʳ janvier"},
                                  {"quatorze juillet", "14 juillet"},
                                  {"vingt-cinq décembre deux mille vingt-quatre", "25 décembre 2024"},
                                  {"trente et un août mille neuf cent quatre-vingt-dix-neuf", "31 août 1999"},
                                  {"deux fevrier", std::nullopt},
                                  {"le premier mai", std::nullopt},
                                  {"mai", std::nullopt},
                                  {"premier janvier deux mille", "1ᵉʳ janvier 2000"},
                                  {"quarante mai", "40 mai"},  // days have no range check
                                  // A year that does not read, and no month at the very end.
                                  {"quatorze juillet quinze heures", std::nullopt},
                              });
}

// Both rules answer only when the whole text is one known entry, whatever its capitals.
TEST(FrenchRules, WhitelistAndPunctuation) {
  // The plural forms are not derived from the singular: "mademoiselles" is expected to read, while
  // "mesdemoiselles" and "docteurs" are not.
  expectRuleRows(whitelist::parse, {
                                       {"Madame", "Mᵐᵉ"},
                                       {"docteurs", std::nullopt},
                                       {" MESDEMOISELLES ", std::nullopt},
                                       {"mademoiselles", "Mˡˡᵉˢ"},
                                   });
  // "point virgule" is one mark of two words and must not come out as a point and a comma. A
  // further "point" after it makes the text more than one mark, so nothing is returned.
  expectRuleRows(punctuation::parse, {
                                         {"point virgule", ";"},
                                         {"point", "."},
                                         {"guillemet ouvrant", "\u00AB"},
                                         {"Point D'Interrogation", "?"},
                                         {"point virgule point", std::nullopt},
                                     });
}

// Spelled letters are joined into capitals without spaces. One unknown word declines the whole
// text, so "a bé quatre" does not give "AB" with a rest.
TEST(FrenchRules, Word) {
  // "a" is declined as a single word, but "double vé" is accepted, though it also stands for only
  // one letter. "i grec enne" must give "YN": if "i" were taken first, "grec" would be left over.
  // "vé double" fails for that reason, as "double" has no letter of its own.
  expectRuleRows(word::parse, {
                                  {"té vé a", "TVA"},
                                  {"esse enne cé effe", "SNCF"},
                                  {"a", std::nullopt},
                                  {"a bé quatre", std::nullopt},
                                  // Two-word names are one letter, tried before a single word.
                                  {"double vé a", "WA"},
                                  {"i grec enne", "YN"},
                                  {"double vé", "W"},
                                  {"i i", "II"},
                                  {"vé double", std::nullopt},
                              });
}

// The words on each side are joined without spaces, so "jean tiret paul deux" becomes
// "jean-paul2". "arobase exemple point fr" starts with the mark itself; the search needs a space
// before it, so no split is found and nothing is returned.
TEST(FrenchRules, Electronic) {
  // Both "sous-tiret" and the three words "tiret du bas" give "_". If "tiret" were looked up
  // first, the second form would give "jean-dubaspaul". A point is allowed on either side of the
  // mark.
  expectRuleRows(electronic::parse, {
                                        {"jean arobase exemple", "jean@exemple"},
                                        {"contact at exemple", "contact@exemple"},
                                        {"jean tiret paul deux arobase exemple", "jean-paul2@exemple"},
                                        {"jean point dupont arobase exemple", "jean.dupont@exemple"},
                                        {"exemple point fr arobase exemple", "exemple.fr@exemple"},
                                        {"jean sous-tiret paul arobase exemple", "jean_paul@exemple"},
                                        {"arobase exemple point fr", std::nullopt},
                                        {"jean tiret du bas paul arobase exemple", "jean_paul@exemple"},
                                        {"jean arobase exemple point fr", "jean@exemple.fr"},
                                    });
}

// The digits are collected first and then written in pairs, so a pair may join digits from
// different words: "zéro un double deux triple trois quatre cinq six" gives 0122333456 and then
// "01 22 33 34 56". Nine digits that do not start with 0 get one in front, as in the second row.
TEST(FrenchRules, Telephone) {
  // Six digits are enough and five are not; an odd count leaves a single digit at the end, "12 34
  // 56 7". "cent" is not taken as part of a number, and neither is "soixante et onze", although
  // 71, 12 and 30 would make six digits. A "double" at the end has no digit to repeat, so the
  // whole text is declined.
  expectRuleRows(telephone::parse, {
                                       {"zéro six douze trente-quatre cinquante-six soixante-dix-huit",
                                        "06 12 34 56 78"},
                                       {"six douze trente-quatre cinquante-six soixante-dix-huit", "06 12 34 56 78"},
                                       {"zéro un double deux triple trois quatre cinq six", "01 22 33 34 56"},
                                       // Nine digits that already start with 0 get no second one.
                                       {"zéro un double deux triple trois quatre cinq", "01 22 33 34 5"},
                                       {"un deux trois quatre cinq six", "12 34 56"},
                                       {"un deux trois quatre cinq", std::nullopt},
                                       {"zéro six cent douze", std::nullopt},
                                       {"soixante et onze douze trente", std::nullopt},
                                       {"un deux trois quatre cinq six sept", "12 34 56 7"},
                                       {"double un deux trois quatre double", std::nullopt},
                                   });
}

// The rules above are tested one by one; these rows depend on the order in which the dispatcher
// asks them. "deux mille" must reach the decimal rule before the cardinal one to keep its scale
// word, and "mille" must pass on after the decimal rule declines it.
TEST(FrenchRules, ChainThroughTheDispatcher) {
  // The fallback leaves small numbers in words, so "trois pommes" comes back unchanged while
  // "vingt pommes" gets its digits. The final point of "vingt euros." does not stop the money
  // rule, but it comes back set off by a space.
  const std::initializer_list<std::pair<std::string_view, std::string_view>> rows = {
      {"deux mille", "2 mille"},   // the decimal rule keeps the scale word
      {"mille", "1000"},           // declined by the decimal rule, read by the cardinal
      {"cinquième", "5ᵉ"},         // no fraction of one word, so the ordinal rule
      {"Madame", "Mᵐᵉ"},
      {"vingt pommes", "20 pommes"},  // the number-and-word fallback
      {"trois pommes", "trois pommes"},
      {"vingt euros.", "20 € ."},
  };
  // The phrase is added to the failure message because all rows share this one check.
  for (const auto& [spoken, written] : rows) EXPECT_EQ(normalize_with_lang(spoken, "fr"), written) << spoken;
}

}  // namespace
}  // namespace oskeline::itn::fr
