// The worked examples of the number words and of the cardinal, ordinal,
// decimal and telephone rules of German, Spanish, French, Hindi, Japanese
// and Chinese: the written text and the rule's spoken form, or nothing.
// Shared by the rule tests and the test where threads meet.
#pragma once

#include "libs/oskeline/src/tn/de/cardinal.h"
#include "libs/oskeline/src/tn/de/decimal.h"
#include "libs/oskeline/src/tn/de/ordinal.h"
#include "libs/oskeline/src/tn/de/telephone.h"
#include "libs/oskeline/src/tn/en/written_rows_test_support.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/hi/number_words.h"
#include "libs/oskeline/src/tn/ja/number_words.h"
#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/es/decimal.h"
#include "libs/oskeline/src/tn/es/ordinal.h"
#include "libs/oskeline/src/tn/es/telephone.h"
#include "libs/oskeline/src/tn/fr/cardinal.h"
#include "libs/oskeline/src/tn/fr/decimal.h"
#include "libs/oskeline/src/tn/fr/ordinal.h"
#include "libs/oskeline/src/tn/hi/cardinal.h"
#include "libs/oskeline/src/tn/hi/decimal.h"
#include "libs/oskeline/src/tn/hi/ordinal.h"
#include "libs/oskeline/src/tn/hi/telephone.h"
#include "libs/oskeline/src/tn/ja/cardinal.h"
#include "libs/oskeline/src/tn/ja/decimal.h"
#include "libs/oskeline/src/tn/ja/ordinal.h"
#include "libs/oskeline/src/tn/ja/telephone.h"
#include "libs/oskeline/src/tn/zh/cardinal.h"
#include "libs/oskeline/src/tn/zh/decimal.h"
#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/zh/ordinal.h"
#include "libs/oskeline/src/tn/zh/telephone.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>

namespace oskeline::tn::number_rows {

using en::written_rows::Row;
using en::written_rows::RuleRows;

// One worked example for a number_to_words function. The words are compared as exact text, so
// spacing and hyphens count as much as spelling.
struct NumberWordsRow {
  std::int64_t value;
  // Views a string literal in the tables below, so it stays valid for the whole run.
  std::string_view words;
};

using NumberWordsFunction = std::string (*)(std::int64_t value);

// Binds a language code to its number_to_words function and its table, so that a test can take a
// whole language as one parameter. The span does not own the rows; the arrays it views are
// constants at namespace scope and outlive it.
struct LanguageNumberWords {
  std::string_view name;
  NumberWordsFunction words;
  std::span<const NumberWordsRow> rows;
};

// GoogleTest finds PrintTo by argument-dependent lookup and then prints "de" in place of the raw
// bytes of the struct. It must stay in the namespace of LanguageNumberWords to be found.
inline void PrintTo(const LanguageNumberWords& language, std::ostream* out) { *out << language.name; }

// The two ends of the 64-bit range, 9223372036854775807 and -9223372036854775808. The size of the
// lower end is one more than the upper end can hold, so a converter that simply negates a negative
// value would overflow on it. That is why the tables below carry both, with words that differ in
// the last digit and the minus word.
constexpr std::int64_t kRowsMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kRowsMin = std::numeric_limits<std::int64_t>::min();

// Umlauts and sharp s are written out in ASCII ("zwoelf", "dreissig"). In these rows a remainder
// below a hundred joins "tausend" (2024 is "zweitausendvierundzwanzig"), while one of a hundred or
// more follows a space (1100 is "eintausend einhundert"). Scale words from a million up stand
// apart and take a plural: "eine million", "zwei millionen".
inline constexpr NumberWordsRow kGermanNumberWords[] = {
    {0, "null"}, {1, "eins"}, {12, "zwoelf"}, {16, "sechzehn"}, {30, "dreissig"}, {31, "einunddreissig"},
    {100, "einhundert"}, {101, "einhunderteins"}, {110, "einhundertzehn"}, {1000, "eintausend"},
    {1001, "eintausendeins"}, {1100, "eintausend einhundert"}, {2024, "zweitausendvierundzwanzig"},
    {21000, "einundzwanzigtausend"},
    // A count ending in "eins" joins "tausend" as "ein".
    {101000, "einhunderteintausend"}, {201000, "zweihunderteintausend"},
    {1000000, "eine million"}, {1000001, "eine million eins"}, {2500000, "zwei millionen fuenfhunderttausend"},
    {1000000000, "eine milliarde"}, {2000000000, "zwei milliarden"}, {1000000000000, "eine billion"},
    {999999999999999,
     "neunhundertneunundneunzig billionen neunhundertneunundneunzig milliarden neunhundertneunundneunzig millionen "
     "neunhundertneunundneunzigtausend neunhundertneunundneunzig"},
    {1000000000000000, "eine billiarde"}, {2000000000000000, "zwei billiarden"},
    {1000000000000000000, "eine trillion"},
    {kRowsMax,
     "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen sechsunddreissig "
     "milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend achthundertsieben"},
    {kRowsMin,
     "minus neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen "
     "sechsunddreissig milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend "
     "achthundertacht"},
    {-5, "minus fuenf"}, {-1000, "minus eintausend"},
};

// The rows cover the forms that change with what follows: "cien" alone or before "mil" but "ciento
// uno" for 101, and "veintiuno" shortened to "veintiun" before "mil". A single thousand is "mil"
// with no "un", whereas a million is "un millon". The scale is the long one, so "billon" is 10^12.
inline constexpr NumberWordsRow kSpanishNumberWords[] = {
    {0, "cero"}, {1, "uno"}, {16, "dieciseis"}, {21, "veintiuno"}, {22, "veintidos"}, {30, "treinta"},
    {31, "treinta y uno"}, {100, "cien"}, {101, "ciento uno"}, {200, "doscientos"},
    {555, "quinientos cincuenta y cinco"}, {1000, "mil"}, {1001, "mil uno"}, {2000, "dos mil"},
    {21000, "veintiun mil"}, {100000, "cien mil"}, {1000000, "un millon"}, {2000000, "dos millones"},
    {1500000, "un millon quinientos mil"}, {1000000000000, "un billon"}, {1000000000005, "un billon cinco"},
    {2000000000000, "dos billones"}, {-3, "menos tres"},
    // A count of a thousand or more before "millones" or "billones" reads with "mil".
    {1000000000, "mil millones"}, {1500000000, "mil quinientos millones"}, {1000000000000000, "mil billones"},
    {1000000000000000000, "un trillon"},
    {kRowsMax,
     "nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil ochocientos "
     "cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos siete"},
    {kRowsMin,
     "menos nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil "
     "ochocientos cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos ocho"},
};

// The rows pin where endings and joints change. 200 is "deux cents", but 201 is "deux cent un" and
// 200000 is "deux cent mille"; before "millions" the "s" stays. 21 and 71 join with "et", while 81
// and 91 take a hyphen. 1000 is "mille" with no "un" before it.
inline constexpr NumberWordsRow kFrenchNumberWords[] = {
    {0, "zero"}, {1, "un"}, {17, "dix-sept"}, {21, "vingt et un"}, {22, "vingt-deux"}, {61, "soixante et un"},
    {70, "soixante-dix"}, {71, "soixante et onze"}, {72, "soixante-douze"}, {79, "soixante-dix-neuf"},
    {80, "quatre-vingts"}, {81, "quatre-vingt-un"}, {90, "quatre-vingt-dix"}, {91, "quatre-vingt-onze"},
    {99, "quatre-vingt-dix-neuf"}, {100, "cent"}, {101, "cent un"}, {200, "deux cents"}, {201, "deux cent un"},
    {280, "deux cent quatre-vingts"}, {1000, "mille"}, {1200, "mille deux cents"}, {2000, "deux mille"},
    {18500, "dix-huit mille cinq cents"}, {200000000, "deux cents millions"}, {200001000, "deux cents millions mille"},
    {80000, "quatre-vingts mille"}, {200000, "deux cent mille"}, {1000000, "un million"},
    {2000000, "deux millions"}, {1000000000, "un milliard"}, {1000000000000, "un billion"},
    {1000000000000000, "un billiard"}, {1000000000000000000, "un trillion"}, {-5, "moins cinq"},
    {kRowsMax,
     "neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six milliards huit "
     "cent cinquante-quatre millions sept cent soixante-quinze mille huit cent sept"},
    {kRowsMin,
     "moins neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six milliards "
     "huit cent cinquante-quatre millions sept cent soixante-quinze mille huit cent huit"},
};

// Above a thousand the scale words step by a hundred: "lakh" is 10^5, "crore" 10^7, "arab" 10^9
// and "kharab" 10^11. 12345678 therefore splits as 1 crore, 23 lakh, 45 hazaar, 6 sau, 78.
// "kharab" is the highest scale word used here, so its count can grow: the largest value has
// 92233720 of them, read in pairs as 92, 23, 37 and 20 with "sau" between.
inline constexpr NumberWordsRow kHindiNumberWords[] = {
    {0, "shunya"}, {5, "paanch"}, {21, "ikkees"}, {99, "ninyaanbe"}, {100, "ek sau"}, {105, "ek sau paanch"},
    {999, "nau sau ninyaanbe"}, {1000, "ek hazaar"}, {1500, "ek hazaar paanch sau"},
    {12345, "baarah hazaar teen sau paintaalees"}, {100000, "ek lakh"}, {250000, "do lakh pachaas hazaar"},
    {12345678, "ek crore teis lakh paintaalees hazaar chhah sau athahattar"}, {1000000000, "ek arab"},
    {5000000000, "paanch arab"}, {100000000000, "ek kharab"}, {10000000000000, "ek sau kharab"},
    {-7, "rhin saat"},
    // The hundreds of a "kharab" count nest.
    {kRowsMax,
     "baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh pachahattar hazaar "
     "aath sau saat"},
    {kRowsMin,
     "rhin baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh pachahattar "
     "hazaar aath sau aath"},
};

// The rows cover the hundreds and thousands whose sound changes: "sanbyaku", "roppyaku",
// "happyaku", "sanzen" and "hassen". Ten, a hundred and a thousand take no "ichi", but ten
// thousand is "ichi man". 10^12 has no word of its own here, so 1500000000000 is 15000 times
// "oku", read "ichi man go sen oku".
inline constexpr NumberWordsRow kJapaneseNumberWords[] = {
    {0, "zero"}, {4, "yon"}, {7, "nana"}, {9, "kyuu"}, {10, "juu"}, {11, "juu ichi"}, {20, "ni juu"},
    {21, "ni juu ichi"}, {100, "hyaku"}, {300, "sanbyaku"}, {600, "roppyaku"}, {800, "happyaku"},
    {200, "ni hyaku"}, {1000, "sen"}, {3000, "sanzen"}, {8000, "hassen"}, {6000, "roku sen"},
    {2024, "ni sen ni juu yon"}, {3608, "sanzen roppyaku hachi"}, {10000, "ichi man"},
    {12345, "ichi man ni sen sanbyaku yon juu go"}, {100000000, "ichi oku"}, {1000000000000, "ichi man oku"},
    {1500000000000, "ichi man go sen oku"},
    {9999999999999999,
     "kyuu sen kyuu hyaku kyuu juu kyuu man kyuu sen kyuu hyaku kyuu juu kyuu oku kyuu sen kyuu hyaku kyuu juu kyuu "
     "man kyuu sen kyuu hyaku kyuu juu kyuu"},
    {-3, "mainasu san"},
    // From 10^16 a count of "kei" comes first.
    {10000000000000000, "ichi kei"},
    {kRowsMax,
     "kyuu hyaku ni juu ni kei sanzen sanbyaku nana juu ni man sanbyaku roku juu hachi oku go sen yon hyaku nana juu "
     "nana man go sen happyaku nana"},
    {kRowsMin,
     "mainasu kyuu hyaku ni juu ni kei sanzen sanbyaku nana juu ni man sanbyaku roku juu hachi oku go sen yon hyaku "
     "nana juu nana man go sen happyaku hachi"},
};

// Skipped places are marked by one "ling", however many zeros they hold: 1001 is "yi qian ling
// yi". Ten is plain "shi" at the start of a number but "yi shi" after a hundred, as in 110.
// Without tones "yi" stands both for 1 and for 10^8, so 100000001 reads "yi yi ling yi".
inline constexpr NumberWordsRow kChineseNumberWords[] = {
    {0, "ling"}, {2, "er"}, {10, "shi"}, {11, "shi yi"}, {15, "shi wu"}, {20, "er shi"}, {100, "yi bai"},
    {101, "yi bai ling yi"}, {110, "yi bai yi shi"}, {115, "yi bai yi shi wu"}, {1000, "yi qian"},
    {2000, "er qian"}, {1001, "yi qian ling yi"}, {1010, "yi qian ling yi shi"}, {1101, "yi qian yi bai ling yi"},
    {10000, "yi wan"}, {10005, "yi wan ling wu"}, {10015, "yi wan ling shi wu"}, {10500, "yi wan ling wu bai"},
    {11000, "yi wan yi qian"}, {100000, "shi wan"}, {100000001, "yi yi ling yi"}, {100010000, "yi yi yi wan"},
    {1000000000000, "yi zhao"}, {10000000000000000, "yi jing"}, {-4, "fu si"},
    {kRowsMax,
     "jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu shi ba yi wu qian si bai qi shi qi wan wu "
     "qian ba bai ling qi"},
    {kRowsMin,
     "fu jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu shi ba yi wu qian si bai qi shi qi wan wu "
     "qian ba bai ling ba"},
};

// The tables share one element type and the functions one signature, so pairing a language with
// another's table would still compile. A new language is covered by these rows once its function
// and table stand here together.
inline constexpr LanguageNumberWords kLanguageNumberWords[] = {
    {"de", de::number_to_words, kGermanNumberWords},   {"es", es::number_to_words, kSpanishNumberWords},
    {"fr", fr::number_to_words, kFrenchNumberWords},   {"hi", hi::number_to_words, kHindiNumberWords},
    {"ja", ja::number_to_words, kJapaneseNumberWords}, {"zh", zh::number_to_words, kChineseNumberWords},
};


// Empty braces mean that the rule gives nothing. A full stop, a space and a no-break space
// (U+00A0) can each group thousands, but "1.000 000" mixes two and is refused. The lowest 64-bit
// value is refused as well: a reader that takes off the sign before it parses, as read_cardinal
// does, is left with 9223372036854775808, one more than std::int64_t holds. "-0" keeps its sign in
// words.
inline constexpr Row kGermanCardinalRows[] = {
    {"1.000.000", "eine million"},
    {"1 234", "eintausend zweihundertvierunddreissig"},
    {"1 000 000", "eine million"},
    {"1\u00A0234", "eintausend zweihundertvierunddreissig"},
    {"-42", "minus zweiundvierzig"},
    {"-0", "minus null"},
    {"9223372036854775807",
     "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen sechsunddreissig "
     "milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend achthundertsieben"},
    {"9223372036854775808", {}},
    {"-9223372036854775808", {}},
    {"1,5", {}},  // the comma is no German separator
    // Separators stand only between groups of thousands.
    {"1.5", {}},
    {"12 34", {}},
    {"1.000.", {}},
    {",5", {}},
    {"1.000 000", {}},
    {"", {}},
    {"-", {}},
};

// Full stop, comma and space all group thousands here, so "1,234" is an integer, while "1,5" has a
// last group of one digit and is refused. A minus sign is read but a plus sign is not, and "..."
// holds separators without a digit before them. The lettered rows match the limits of
// read_lettered_number.
inline constexpr Row kSpanishCardinalRows[] = {
    {"1.000.000", "un millon"},
    {"1 000 000", "un millon"},
    {"1 234", "mil doscientos treinta y cuatro"},
    {"1,234", "mil doscientos treinta y cuatro"},
    {"-42", "menos cuarenta y dos"},
    {"9223372036854775807",
     "nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil ochocientos "
     "cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos siete"},
    {"9223372036854775808", {}},
    {"-9223372036854775808", {}},
    {"1,5", {}},
    {"12 34", {}},
    {"1.000.", {}},
    {",5", {}},
    {"+5", {}},
    {"-", {}},
    {"", {}},
    {"...", {}},
    // A house number's letter after the number; "x" is a times sign, and a
    // zero first or a second letter makes no house number.
    {"12a", "doce a"},
    {"12x", {}},
    {"012a", {}},
    {"12ab", {}},
};

// "1,5" gives nothing here, being a decimal; the comma form is covered by kFrenchDecimalRows.
// "1.000." fails because a separator must have a full group after it, and ",5" because it must
// have a group before it.
inline constexpr Row kFrenchCardinalRows[] = {
    {"1 000 000", "un million"},
    {"1.000.000", "un million"},
    {"1 234", "mille deux cent trente-quatre"},
    {"-42", "moins quarante-deux"},
    {"9223372036854775807",
     "neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six milliards huit "
     "cent cinquante-quatre millions sept cent soixante-quinze mille huit cent sept"},
    {"9223372036854775808", {}},
    {"-9223372036854775808", {}},
    {"12 34", {}},
    {"1.000.", {}},
    {",5", {}},
    {"1,5", {}},
};

// Both groupings are accepted, so "1,00,000" and "1,000,000" are each a number. groups_indian
// counts the digits of "1,00,00" as 1, 2, 2 and refuses it because the last group is not three;
// "12,3,456" counts 2, 1, 3 and fails on its middle group. groups_thousands refuses both too,
// since their second group is not three digits.
inline constexpr Row kHindiCardinalRows[] = {
    {"1,00,000", "ek lakh"},
    {"12,34,567", "baarah lakh chautees hazaar paanch sau sarsath"},
    {"1,000,000", "das lakh"},
    {"1 000 000", "das lakh"},
    {"1 234", "ek hazaar do sau chautees"},
    {"1.000.000", "das lakh"},
    {"-42", "rhin bayaalees"},
    {"9223372036854775807",
     "baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh pachahattar hazaar "
     "aath sau saat"},
    {"9223372036854775808", {}},
    {"-9223372036854775808", {}},
    {"1,5", {}},
    {"12 34", {}},
    {"1.000.", {}},
    {",5", {}},
    {"1,00,00", {}},
    {"12,3,456", {}},
};

// Digits are grouped by three on paper but by four in speech: "1,000,000" is a hundred times
// "man", so "hyaku man". "12 34" is refused because its last group has two digits, which keeps two
// neighbouring numbers from being read as one.
inline constexpr Row kJapaneseCardinalRows[] = {
    {"1,000", "sen"},
    {"1 234", "sen ni hyaku san juu yon"},
    {"1.000.000", "hyaku man"},
    {"1 000 000", "hyaku man"},
    {"-42", "mainasu yon juu ni"},
    {"9223372036854775807",
     "kyuu hyaku ni juu ni kei sanzen sanbyaku nana juu ni man sanbyaku roku juu hachi oku go sen yon hyaku nana juu "
     "nana man go sen happyaku nana"},
    {"9223372036854775808", {}},
    {"-9223372036854775808", {}},
    {"12 34", {}},
    {"1.000.", {}},
    {",5", {}},
};

// As in the Japanese rows, groups of three on paper become groups of four in speech, and
// "1,000,000" is "yi bai wan", a hundred times ten thousand. Comma, full stop and space are alike
// as separators, provided that each later group has three digits.
inline constexpr Row kChineseCardinalRows[] = {
    {"1 234", "yi qian er bai san shi si"},
    {"1,000,000", "yi bai wan"},
    {"1.000.000", "yi bai wan"},
    {"1 000 000", "yi bai wan"},
    {"-42", "fu si shi er"},
    {"9223372036854775807",
     "jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu shi ba yi wu qian si bai qi shi qi wan wu "
     "qian ba bai ling qi"},
    {"9223372036854775808", {}},
    {"-9223372036854775808", {}},
    {"1,5", {}},
    {"12 34", {}},
    {"1.000.", {}},
    {",5", {}},
};

// Exactly one full stop must follow the digits, so "1" and "1.." give nothing. Endings change at
// twenty, from "te" in "neunzehnte" to "ste" in "zwanzigste", with "erste", "dritte", "siebte" and
// "achte" irregular. The last value read is 4294967295, the largest that fits 32 bits without a
// sign; the next one, zero and a negative number are refused.
inline constexpr Row kGermanOrdinalRows[] = {
    {"1.", "erste"},
    {"8.", "achte"},
    {"7.", "siebte"},
    {"9.", "neunte"},
    {"12.", "zwoelfte"},
    {"19.", "neunzehnte"},
    {"20.", "zwanzigste"},
    {"21.", "einundzwanzigste"},
    {"100.", "einhundertste"},
    {"120.", "einhundertzwanzigste"},
    {"1000.", "eintausendste"},
    {"1000000.", "eine millionste"},
    // From a hundred on, an ending of 1 to 19 takes that ending's ordinal.
    {"101.", "einhunderterste"},
    {"103.", "einhundertdritte"},
    {"107.", "einhundertsiebte"},
    {"112.", "einhundertzwoelfte"},
    {"1001.", "eintausenderste"},
    {"4294967295.", "vier milliarden zweihundertvierundneunzig millionen neunhundertsiebenundsechzigtausend "
                    "zweihundertfuenfundneunzigste"},
    {"4294967296.", {}},
    {"0.", {}},
    {".", {}},
    {"1", {}},
    {"1..", {}},
    {"-1.", {}},
};

// The mark after the digits picks the gender: "1.o" is "primero" and "1.a" is "primera", with or
// without the full stop. U+00BA, the raised "o", works like the letter. Ordinal words run to
// "vigesimo" for 20 in these rows; "21.a" and "100.o" expect the cardinal instead. A mark without
// digits, a zero or an unknown mark gives nothing.
inline constexpr Row kSpanishOrdinalRows[] = {
    {"1.o", "primero"}, {"1o", "primero"},     {"1.a", "primera"},    {"1a", "primera"},
    {"1as", "primera"}, {"1.er", "primero"},   {"1er", "primero"},    {"12.a", "duodecima"},
    {"20.o", "vigesimo"}, {"21.a", "veintiuno"}, {"100.o", "cien"},   {"3.os", "tercero"},
    {"1\u00BA", "primero"},    {"a", {}},             {"0o", {}},            {"xo", {}},
    {".o", {}},         {"1.b", {}},
};

inline constexpr Row kFrenchOrdinalRows[] = {
    {"1er", "premier"},   {"1e", "premier"},        {"1re", "premiere"},     {"1ere", "premiere"},
    {"2nd", "second"},    {"2nde", "seconde"},      {"2e", "deuxieme"},      {"4e", "quatrieme"},
    {"5eme", "cinquieme"}, {"9ieme", "neuvieme"},   {"21e", "vingt et unieme"}, {"11e", "onzieme"},
    {"29e", "vingt-neuvieme"}, {"100e", "centieme"}, {"1000e", "millieme"},  {"1000000e", "un millionieme"},
    {"80e", "quatre-vingtieme"}, {"2\u00E8me", {}}, {"", {}},              {"e", {}},
    {"xe", {}},           {"0e", {}},
};

// English suffixes and the Hindi ones are both taken, and "1st" and "1vaan" give the same word.
// The first three ordinals are words of their own; the rows from ten up add "vaan" to the
// cardinal, as "das" becomes "dasvaan". "21veen" is also spoken with "vaan".
inline constexpr Row kHindiOrdinalRows[] = {
    {"1st", "pehla"}, {"1vaan", "pehla"}, {"3rd", "teesra"}, {"2nd", "doosra"}, {"10th", "dasvaan"},
    {"11th", "gyaarahvaan"}, {"21veen", "ikkeesvaan"}, {"100th", "ek sauvaan"}, {"vaan", {}}, {"th", {}},
    {"0th", {}}, {"1x", {}},
};

// The spoken form is "dai" and the cardinal, whether the number was written after U+7B2C or before
// an English suffix. No space may stand between U+7B2C and the digits, and zero is refused in both
// forms.
inline constexpr Row kJapaneseOrdinalRows[] = {
    {"\u7B2C3", "dai san"}, {"3rd", "dai san"}, {"21st", "dai ni juu ichi"}, {"\u7B2C 3", {}},
    {"\u7B2C0", {}},        {"\u7B2C", {}},     {"0th", {}},                 {"th", {}},
};

inline constexpr Row kChineseOrdinalRows[] = {
    {"\u7B2C3", "di san"}, {"\u7B2C 3", "di san"}, {"21st", "di er shi yi"}, {"\u7B2C", {}},
    {"\u7B2C0", {}},       {"\u7B2Cx", {}},        {"st", {}},                {"1st", "di yi"},
};

// Only the comma is a decimal separator here. The fraction is read digit by digit, so "1,50" keeps
// its last zero as "fuenf null". A missing integer part counts as "null", but a missing fraction
// is refused. The scale word may touch the number and must match in case, so "Millionen" fails.
// The last row has an integer part one above the 64-bit maximum.
inline constexpr Row kGermanDecimalRows[] = {
    {"3,14", "drei komma eins vier"},
    {"3.14", {}},
    {"1.234,5", {}},
    {"-0,5", "minus null komma fuenf"},
    {",5", "null komma fuenf"},
    {"-,5", "minus null komma fuenf"},
    {"5,", {}},
    {"5.", {}},
    {",", {}},
    {"+1,5", {}},
    {"1,5 millionen", "eins komma fuenf millionen"},
    {"1,5millionen", "eins komma fuenf millionen"},
    {"1,5 Millionen", {}},
    {"millionen", {}},
    {"1,50", "eins komma fuenf null"},
    {"9223372036854775808,5", {}},
};

// Comma and full stop both mark decimals, with the full stop doubling as the thousands mark:
// "3.14" is a decimal, "3.140" an integer. "0.125" stays a decimal because a grouped number does
// not begin with zero. "2,5 mil millones" needs the longest scale word to match first: if
// "millones" were taken alone, "5 mil" would be left as the fraction and be refused.
inline constexpr Row kSpanishDecimalRows[] = {
    {"3,14", "tres coma uno cuatro"},
    {"3.14", "tres coma uno cuatro"},
    {"1,234.5", {}},
    {"1.234,5", {}},
    {"2,5 mil millones", "dos coma cinco mil millones"},
    {"2,5 mil", "dos coma cinco mil"},
    {"-1,5", "menos uno coma cinco"},
    // A thousands mark makes an integer, which the cardinal rule reads.
    {"1.000", {}},
    {"3.140", {}},
    {"0.125", "cero coma uno dos cinco"},
    {"1,000", "uno coma cero cero cero"},
};

// Text with both marks is refused whichever comes first. In read_decimal the full stop wins when
// one is present, so "1,234.5" leaves a comma in the integer part and "1.234,5" leaves one in the
// fraction. "1,5 billions" gives nothing, as a scale word that is not taken stays in the fraction.
inline constexpr Row kFrenchDecimalRows[] = {
    {"3,14", "trois virgule un quatre"},
    {"3.14", "trois virgule un quatre"},
    {"1,234.5", {}},
    {"1.234,5", {}},
    {"1,5 millions", "un virgule cinq millions"},
    {"1,5 billions", {}},
    {"1.000", {}},
    {"-2,5", "moins deux virgule cinq"},
};

// The full stop is the only decimal separator, so "3,14" gives nothing. "lakh" and "crore" follow
// the spoken number just as they were written.
inline constexpr Row kHindiDecimalRows[] = {
    {"3.14", "teen dashmlav ek chaar"}, {"3,14", {}}, {"2.5 lakh", "do dashmlav paanch lakh"},
    {"2.5 crore", "do dashmlav paanch crore"}, {"-1.5", "rhin ek dashmlav paanch"},
};

// Here the comma has two uses: "3,14" is a decimal because two digits make no group of thousands,
// while "1,000" is left to the cardinal rule. Scale words are taken with or without a space before
// them.
inline constexpr Row kJapaneseDecimalRows[] = {
    {"3,14", "san ten ichi yon"},  {"3.14", "san ten ichi yon"}, {"1,234.5", {}},
    {"1.234,5", {}},               {"1.5oku", "ichi ten go oku"}, {"1.5 man", "ichi ten go man"},
    {"-1.5", "mainasu ichi ten go"}, {"1,000", {}},
};

// The comma is no decimal separator here, unlike in the Japanese rows. In "1.5yi" the written "yi"
// is the scale word and is repeated after the spoken digits.
inline constexpr Row kChineseDecimalRows[] = {
    {"3.14", "san dian yi si"}, {"3,14", {}}, {"1.5yi", "yi dian wu yi"}, {"1.5 wan", "yi dian wu wan"},
    {"-1.5", "fu yi dian wu"},
};

// Each written group is read digit by digit and the groups are joined by a comma, which keeps the
// writer's grouping in speech. Brackets separate groups like spaces do. Letters make the whole
// text unreadable as a number, so "1-800-CALL-NOW" gives nothing rather than its digits alone.
inline constexpr Row kGermanTelephoneRows[] = {
    {"+49 30 1234567", "plus vier neun, drei null, eins zwei drei vier fuenf sechs sieben"},
    {"1-800-CALL-NOW", {}},
    {"030 123", {}},  // seven digits needed
    // A full stop or hyphen after the last digit is the sentence's.
    {"030 1234567.", {}},
    {"030 1234567-", {}},
    {"(030) 1234567", "null drei null, eins zwei drei vier fuenf sechs sieben"},
};

// "mas" stands for the plus sign and belongs to the first group alone. The country code "34" is a
// group like the others.
inline constexpr Row kSpanishTelephoneRows[] = {
    {"+34 912 345 678", "mas tres cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho"},
    {"1-800-CALL-NOW", {}},
};

// The groups follow the spaces, not a fixed length: two digits, five and five here.
inline constexpr Row kHindiTelephoneRows[] = {
    {"+91 98765 43210", "plus nau ek, nau aath saat chhah paanch, chaar teen do ek shunya"},
    {"1-800-CALL-NOW", {}},
};

// A run of ten digits without a separator gives nothing, since it could as well be a plain number.
// With hyphens the same digits are read in three groups.
inline constexpr Row kJapaneseTelephoneRows[] = {
    {"03-1234-5678", "zero san, ichi ni san yon, go roku nana hachi"},
    {"1-800-CALL-NOW", {}},
    {"0312345678", {}},
};

// "jia" is the plus sign. The four groups stay apart in speech, so "10" is "yi ling", two digits,
// and not the number ten.
inline constexpr Row kChineseTelephoneRows[] = {
    {"+86 10 1234 5678", "jia ba liu, yi ling, yi er san si, wu liu qi ba"},
    {"1-800-CALL-NOW", {}},
};

// The rows share one type, so a parse function placed beside another language's table would
// compile and show up as wrong words. Keep name, function and table of the same language and rule
// on one line; a table that is not listed here is not reached through this array.
inline constexpr RuleRows kNumberRuleRows[] = {
    {"de_cardinal", de::cardinal::parse, kGermanCardinalRows},
    {"es_cardinal", es::cardinal::parse, kSpanishCardinalRows},
    {"fr_cardinal", fr::cardinal::parse, kFrenchCardinalRows},
    {"hi_cardinal", hi::cardinal::parse, kHindiCardinalRows},
    {"ja_cardinal", ja::cardinal::parse, kJapaneseCardinalRows},
    {"zh_cardinal", zh::cardinal::parse, kChineseCardinalRows},
    {"de_ordinal", de::ordinal::parse, kGermanOrdinalRows},
    {"es_ordinal", es::ordinal::parse, kSpanishOrdinalRows},
    {"fr_ordinal", fr::ordinal::parse, kFrenchOrdinalRows},
    {"hi_ordinal", hi::ordinal::parse, kHindiOrdinalRows},
    {"ja_ordinal", ja::ordinal::parse, kJapaneseOrdinalRows},
    {"zh_ordinal", zh::ordinal::parse, kChineseOrdinalRows},
    {"de_decimal", de::decimal::parse, kGermanDecimalRows},
    {"es_decimal", es::decimal::parse, kSpanishDecimalRows},
    {"fr_decimal", fr::decimal::parse, kFrenchDecimalRows},
    {"hi_decimal", hi::decimal::parse, kHindiDecimalRows},
    {"ja_decimal", ja::decimal::parse, kJapaneseDecimalRows},
    {"zh_decimal", zh::decimal::parse, kChineseDecimalRows},
    {"de_telephone", de::telephone::parse, kGermanTelephoneRows},
    {"es_telephone", es::telephone::parse, kSpanishTelephoneRows},
    {"hi_telephone", hi::telephone::parse, kHindiTelephoneRows},
    {"ja_telephone", ja::telephone::parse, kJapaneseTelephoneRows},
    {"zh_telephone", zh::telephone::parse, kChineseTelephoneRows},
};

}  // namespace oskeline::tn::number_rows
