// The worked examples of the money, measure, date, time and electronic-
// address rules of German, Spanish, French, Hindi, Japanese and Chinese:
// the written text and the rule's spoken form, or nothing. Shared by the
// rule tests and the test where threads meet.
#pragma once

#include "libs/oskeline/src/tn/de/date.h"
#include "libs/oskeline/src/tn/de/electronic.h"
#include "libs/oskeline/src/tn/de/measure.h"
#include "libs/oskeline/src/tn/de/money.h"
#include "libs/oskeline/src/tn/de/time.h"
#include "libs/oskeline/src/tn/en/written_rows_test_support.h"
#include "libs/oskeline/src/tn/es/date.h"
#include "libs/oskeline/src/tn/es/electronic.h"
#include "libs/oskeline/src/tn/es/measure.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/time.h"
#include "libs/oskeline/src/tn/fr/date.h"
#include "libs/oskeline/src/tn/fr/electronic.h"
#include "libs/oskeline/src/tn/fr/measure.h"
#include "libs/oskeline/src/tn/fr/money.h"
#include "libs/oskeline/src/tn/fr/time.h"
#include "libs/oskeline/src/tn/hi/date.h"
#include "libs/oskeline/src/tn/hi/electronic.h"
#include "libs/oskeline/src/tn/hi/measure.h"
#include "libs/oskeline/src/tn/hi/money.h"
#include "libs/oskeline/src/tn/hi/time.h"
#include "libs/oskeline/src/tn/ja/date.h"
#include "libs/oskeline/src/tn/ja/electronic.h"
#include "libs/oskeline/src/tn/ja/measure.h"
#include "libs/oskeline/src/tn/ja/money.h"
#include "libs/oskeline/src/tn/ja/time.h"
#include "libs/oskeline/src/tn/zh/date.h"
#include "libs/oskeline/src/tn/zh/electronic.h"
#include "libs/oskeline/src/tn/zh/measure.h"
#include "libs/oskeline/src/tn/zh/money.h"
#include "libs/oskeline/src/tn/zh/time.h"

namespace oskeline::tn::unit_date_rows {

using en::written_rows::Row;
using en::written_rows::RuleRows;

// Rows that every table of units answers alike: case, a unit alone, a unit
// the tables lack, and the 64-bit edge.
#define OSKELINE_UNIT_DATE_REFUSED_MEASURES                                                              \
  {"5 Km", {}}, {"km", {}}, {"5 km/min", {}}, {"9223372036854775808 km", {}}, {"abc km", {}}, \
      {"5-3 km", {}}, {"\u22125 km", {}}, {"ca. 5 km", {}}, {"5, km", {}}, {"5. km", {}}, {", km", {}},     \
      {". km", {}}, {"", {}}

// The digits after a single mark decide what it is: "1.5" and "1,5" are both decimals, while three
// digits as in "1.000" make it a thousands mark. A space and either apostrophe group thousands
// too. The word for one agrees with the unit, "ein kilometer" but "eine tonne". A decimal may lack
// its whole part, which is then read "null", but never the digits after its mark: ",5 km" is read
// and "5, km" is not. The longest row is the largest signed 64-bit number; the shared rows refuse
// the next one up.
inline constexpr Row kGermanMeasureRows[] = {
    {"5 km", "fuenf kilometer"},
    {"1 km", "ein kilometer"},
    {"-1 km", "minus ein kilometer"},
    {"2 t", "zwei tonnen"},
    {"1 t", "eine tonne"},
    {"10 \u00B0C", "zehn grad celsius"},
    {"10\u00B0C", "zehn grad celsius"},
    {"50%", "fuenfzig prozent"},
    {"1 h", "eine stunde"},
    {"1,5 km", "eins komma fuenf kilometer"},
    {"1.5 km", "eins komma fuenf kilometer"},
    {",5 km", "null komma fuenf kilometer"},
    {"-2,5 \u00B0C", "minus zwei komma fuenf grad celsius"},
    // A thousands mark keeps the whole number.
    {"1.000 km", "eintausend kilometer"},
    {"1.234,5 km", {}},
    {"1,2,3 km", "eins komma zwei drei kilometer"},
    {"1 000 km", "eintausend kilometer"},
    {"1'000 km", "eintausend kilometer"},
    {"1\u2019000 km", "eintausend kilometer"},
    {"5 km/h", "fuenf kilometer pro stunde"},
    {"9223372036854775807 km",
     "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen sechsunddreissig "
     "milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend achthundertsieben "
     "kilometer"},
    {"5m", "fuenf meter"},
    {"2,5m", "zwei komma fuenf meter"},
    {"3s", {}},
    OSKELINE_UNIT_DATE_REFUSED_MEASURES,
};

// One is shortened before the unit and before "mil", also at the end of a larger number: 21 gives
// "veintiun" and 31 "treinta y un". A decimal keeps the full "uno" and takes the plural unit.
// Large numbers go by six digits, not three: the 223372 after the first 9 is read as one count of
// "billones", with "mil" inside it.
inline constexpr Row kSpanishMeasureRows[] = {
    {"1 km", "un kilometro"},
    {"2 km", "dos kilometros"},
    {"21 km", "veintiun kilometros"},
    {"31 km", "treinta y un kilometros"},
    {"-1 km", "menos un kilometro"},
    {"1,5 km", "uno coma cinco kilometros"},
    {"1000000 km", "un millon kilometros"},
    {"21000 km", "veintiun mil kilometros"},
    {"1 h", "un hora"},
    {"1.000 km", "mil kilometros"},
    {"1.5 km", "uno coma cinco kilometros"},
    {"9223372036854775807 km",
     "nueve trillones doscientos veintitres mil trescientos setenta y dos billones treinta y seis mil ochocientos "
     "cincuenta y cuatro millones setecientos setenta y cinco mil ochocientos siete kilometros"},
    {"5m", "cinco metros"},
    OSKELINE_UNIT_DATE_REFUSED_MEASURES,
};

// A thousand is "mille" with no "un" before it, whether a space or a point groups the digits.
// Unlike the Spanish rows, the largest number goes by three digits, with "billiards" and
// "milliards" as ranks of their own. The spoken words carry no accents, so "kilometres" and
// "degres" must stay as they are to match.
inline constexpr Row kFrenchMeasureRows[] = {
    {"1 km", "un kilometre"},
    {"2 h", "deux heures"},
    {"1 h", "un heure"},
    {"1,5 km", "un virgule cinq kilometres"},
    {"-2 \u00B0C", "moins deux degres celsius"},
    {"1 000 km", "mille kilometres"},
    {"1.000 km", "mille kilometres"},
    {"9223372036854775807 km",
     "neuf trillions deux cent vingt-trois billiards trois cent soixante-douze billions trente-six milliards huit "
     "cent cinquante-quatre millions sept cent soixante-quinze mille huit cent sept kilometres"},
    {"5m", "cinq metres"},
    OSKELINE_UNIT_DATE_REFUSED_MEASURES,
};

// Some units change with the number and some do not: "ek ghanta" but "do ghante", "kilometre"
// throughout. Kharab is the highest rank, so the largest number counts 92233720 of them, read in
// pairs of digits joined by "sau": 92, 23, 37, 20. Unit symbols match by case, so "5 KM" is
// refused where "5km" is read.
inline constexpr Row kHindiMeasureRows[] = {
    {"5 km", "paanch kilometre"},
    {"1 h", "ek ghanta"},
    {"2 h", "do ghante"},
    {"2.5 h", "do dashmlav paanch ghante"},
    {"-5 \u00B0C", "rhin paanch digri selsiyas"},
    {"50%", "pachaas pratishat"},
    {"5km", "paanch kilometre"},
    {"5 KM", {}},
    // The comma marks thousands, in Indian groups too; otherwise it is the separator.
    {"1,000 km", "ek hazaar kilometre"},
    {"1,00,000 km", "ek lakh kilometre"},
    {"1,5 km", "ek dashmlav paanch kilometre"},
    {"9223372036854775807 km",
     "baanbe sau teis sau saintees sau bees kharab chhattees arab pachaasi crore saintaalees lakh pachahattar hazaar "
     "aath sau saat kilometre"},
    {"5m", "paanch metre"},
    OSKELINE_UNIT_DATE_REFUSED_MEASURES,
};

// Units have one form whatever the number, and both temperature signs are read "do", with the
// scale left unspoken. A comma before three digits marks thousands, so "1,000" is "sen"; before
// one digit it is the decimal mark, read "ten" like the point. Digits after the mark are read one
// by one: "1.85" ends in "hachi go".
inline constexpr Row kJapaneseMeasureRows[] = {
    {"5 km", "go kiromeetoru"},
    {"1 km", "ichi kiromeetoru"},
    {"-3 \u00B0C", "mainasu san do"},
    {"10 \u00B0F", "juu do"},
    {"50%", "go juu paasento"},
    {"5km", "go kiromeetoru"},
    {"5 KM", {}},
    {"1,000 km", "sen kiromeetoru"},
    {"1,5 km", "ichi ten go kiromeetoru"},
    {"1.5 km", "ichi ten go kiromeetoru"},
    {"9223372036854775807 km",
     "kyuu hyaku ni juu ni kei sanzen sanbyaku nana juu ni man sanbyaku roku juu hachi oku go sen yon hyaku nana juu "
     "nana man go sen happyaku nana kiromeetoru"},
    // Written without spaces: a one-letter unit may follow a digit.
    {"5m", "go meetoru"},
    {"1.85m", "ichi ten hachi go meetoru"},
    OSKELINE_UNIT_DATE_REFUSED_MEASURES,
};

// A percentage is turned round: "bai fen zhi" comes before the number, and the minus before both,
// so "-2.5%" is "fu bai fen zhi er dian wu". Other units follow their number. Percentages need
// digits on both sides of a point, so ".5%" and "5.%" are refused. A comma is no thousands mark
// here: "1,000 km" and "1,000%" give nothing.
inline constexpr Row kChineseMeasureRows[] = {
    {"5 km", "wu gongli"},
    {"1.5 kg", "yi dian wu gongjin"},
    {"-4 \u00B0C", "fu si sheshidu"},
    {"1,000 km", {}},
    {"1.000,5 km", "yi dian ling ling ling wu gongli"},
    {"5km", "wu gongli"},
    {"5 KM", {}},
    {"50%", "bai fen zhi wu shi"},
    {"50 %", "bai fen zhi wu shi"},
    {"-5%", "fu bai fen zhi wu"},
    {"2.5%", "bai fen zhi er dian wu"},
    {"-2.5%", "fu bai fen zhi er dian wu"},
    {"1,000%", {}},
    {".5%", {}},
    {"5.%", {}},
    {"%", {}},
    {"9223372036854775807 km",
     "jiu bai er shi er jing san qian san bai qi shi er zhao san bai liu shi ba yi wu qian si bai qi shi qi wan wu "
     "qian ba bai ling qi gongli"},
    // Written without spaces: a one-letter unit may follow a digit.
    {"5m", "wu mi"},
    {"500g", "wu bai ke"},
    OSKELINE_UNIT_DATE_REFUSED_MEASURES,
};

#undef OSKELINE_UNIT_DATE_REFUSED_MEASURES

// Cents are the first two digits after the mark: "5,5" is filled up to 50, "5,05" is 5, and
// "5,555" is cut to 55. A zero whole part is dropped when cents remain ("0,50"), but "0,00" still
// reads "null euro". The euro sign may stand on either side, "EUR" only after the number, and the
// dollar and pound signs only before it. With a scale word the decimal is read as a number and the
// currency moves to the end: "eins komma fuenf millionen euro". The scale word must follow an
// amount that starts with its sign.
inline constexpr Row kGermanMoneyRows[] = {
    // No amount without a digit.
    {"\u20AC.", {}},
    {"\u20AC, \u20AC", {}},
    {"5 \u20AC", "fuenf euro"},
    {"5\u20AC", "fuenf euro"},
    {"5 EUR", "fuenf euro"},
    {"\u20AC5", "fuenf euro"},
    {"1 \u20AC", "ein euro"},
    {"1,50 \u20AC", "ein euro und fuenfzig cent"},
    {"\u00A32,50", "zwei pfund und fuenfzig pence"},
    {"\u00A31,01", "ein pfund und eins penny"},
    {"\u20AC0,50", "fuenfzig cent"},
    {"\u20AC0", "null euro"},
    {"\u20AC0,00", "null euro"},
    {"\u20AC5,5", "fuenf euro und fuenfzig cent"},
    {"\u20AC5,05", "fuenf euro und fuenf cent"},
    {"\u20AC5,555", "fuenf euro und fuenfundfuenfzig cent"},
    {"\u20AC5,", "fuenf euro"},
    {"\u20AC5,5 5", {}},
    // A thousands mark keeps the whole amount.
    {"1.000 \u20AC", "eintausend euro"},
    {"\u20AC1.000.000", "eine million euro"},
    {"1.000,50 \u20AC", "eintausend euro und fuenfzig cent"},
    {"\u20AC1 000,50", "eintausend euro und fuenfzig cent"},
    {"1.50 \u20AC", "ein euro und fuenfzig cent"},
    {"5 eur", {}},
    {"EUR 5", {}},
    {"5 $", {}},
    {"5 \u00A3", {}},
    {"5 Euro", {}},
    {"$5 \u20AC", {}},
    {"\u20AC2 millionen", "zwei millionen euro"},
    {"\u20AC1,5 millionen", "eins komma fuenf millionen euro"},
    {"\u20AC1.000 millionen", "eintausend millionen euro"},
    {"5 millionen \u20AC", {}},
    {"\u20AC5 Millionen", "fuenf millionen euro"},
    {"\u20AC1 Million", "eine million euro"},
    {"\u20AC1 000,5 millionen", {}},
    {"\u20AC,5 millionen", {}},
    {"\u20AC5, millionen", {}},
    {"\u20AC9223372036854775807",
     "neun trillionen zweihundertdreiundzwanzig billiarden dreihundertzweiundsiebzig billionen sechsunddreissig "
     "milliarden achthundertvierundfuenfzig millionen siebenhundertfuenfundsiebzigtausend achthundertsieben euro"},
    {"\u20AC9223372036854775808", {}},
    {"", {}},
};

inline constexpr Row kSpanishMoneyRows[] = {
    {"1 \u20AC", "un euro"},
    {"21 \u20AC", "veintiun euros"},
    {"\u00A31", "una libra"},
    {"\u00A321", "veintiuna libras"},
    {"$0,01", "un centavo"},
    {"1,50 \u20AC", "un euro con cincuenta centimos"},
    {"\u20AC5,", "cinco euros"},
    {"1.000 \u20AC", "mil euros"},
    {"\u20AC1 millon", "un millon de euros"},
    {"\u20AC1 mill\u00F3n", "un millon de euros"},
    {"\u20AC2,5 mil millones", "dos coma cinco mil millones de euros"},
    {"\u00A5101", "ciento un yenes"},
};

// Zero takes the plural, "zero euros", and one agrees with the currency, "une livre". After a
// scale word the link is shortened before a vowel: "deux millions d'euros". Cents are joined with
// "et".
inline constexpr Row kFrenchMoneyRows[] = {
    {"1 \u20AC", "un euro"},
    {"\u00A31", "une livre"},
    {"1,50 \u20AC", "un euro et cinquante centimes"},
    {"\u20AC0", "zero euros"},
    {"\u20AC2 millions", "deux millions d'euros"},
    {"1.000 \u20AC", "mille euros"},
};

// The comma only groups digits here, wherever it stands, so 1,50 is a hundred and fifty rupees;
// the measure rows read "1,5 km" as a decimal instead. Only the point parts off the paise. "Rs"
// may have a point, a space or both after it, but not a small first letter. One is singular for
// both coins, "ek rupaya" and "ek paisa". A scale word needs a digit after any point before it, so
// "1. lakh" is refused, and it cannot stand before a sign written last.
inline constexpr Row kHindiMoneyRows[] = {
    {"\u20B95", "paanch rupaye"},
    {"5 \u20B9", "paanch rupaye"},
    {"5 INR", "paanch rupaye"},
    {"Rs 5", "paanch rupaye"},
    {"Rs.5", "paanch rupaye"},
    {"Rs. 5", "paanch rupaye"},
    {"\u20B91", "ek rupaya"},
    {"\u20B91.50", "ek rupaya aur pachaas paise"},
    {"\u20B90.01", "ek paisa"},
    {"\u20B90", "shunya rupaye"},
    {"\u20B91,50", "ek sau pachaas rupaye"},
    {"rs 5", {}},
    {"Rs. 2 lakh", "do lakh rupaye"},
    {"\u20B91.5 crore", "ek dashmlav paanch crore rupaye"},
    {"\u20B91. lakh", {}},
    {"5 lakh \u20B9", {}},
    {"\u20AC5", "paanch euro"},
};

// The yen has no smaller coin, so the digits after the point are left unread in 100.50, yet a
// scale word keeps them: 1.5 man is "ichi ten go man en". The dollar reads them as cents and drops
// a zero whole part. A comma before two digits is a decimal mark ("$1,50"), before three a
// thousands mark. A sign with no digits gives nothing.
inline constexpr Row kJapaneseMoneyRows[] = {
    {"\u00A5100", "hyaku en"},
    {"100\u5186", "hyaku en"},
    {"\u00A5100.50", "hyaku en"},
    {"$1.50", "ichi doru go juu sento"},
    {"$0.01", "ichi sento"},
    {"\u00A50", "zero en"},
    {"$1,50", "ichi doru go juu sento"},
    {"\u00A53oku", "san oku en"},
    {"\u00A51.5 man", "ichi ten go man en"},
    {"\u00A53.oku", {}},
    // A thousands mark keeps the whole amount.
    {"\u00A51,000", "sen en"},
    {"\u00A5", {}},
};

// The yuan and other currencies part ways after the point. For the yuan the two digits are jiao
// and fen, and those that are zero go unread: 12.34 is "san jiao si fen", 0.05 just "wu fen". For
// the dollar the amount is read as a decimal filled up to two places, so "$1.5" and "$1.50" are
// both "yi dian wu ling". A scale word keeps the decimal as written, without filling it up, and
// stands before the currency.
inline constexpr Row kChineseMoneyRows[] = {
    {"\u00A5.", {}},
    {".\u5143", {}},
    {"\u00A512.34", "shi er yuan san jiao si fen"},
    {"\u00A512.3", "shi er yuan san jiao"},
    {"\u00A50.05", "wu fen"},
    {"\u00A50", "ling yuan"},
    {"\u00A50.00", "ling yuan"},
    {"12\u5143", "shi er yuan"},
    {"1,2\u5143", {}},
    {"$1.50", "yi dian wu ling meiyuan"},
    {"$1.5", "yi dian wu ling meiyuan"},
    {"$1.05", "yi dian ling wu meiyuan"},
    {"$5", "wu meiyuan"},
    {"\u20AC3yi", "san yi ouyuan"},
    {"\u00A51.5wan", "yi dian wu wan yuan"},
    {"\u00A51.wan", {}},
    {"\u00A59223372036854775808", {}},
};

// A decade needs four digits that start with no zero and end in one, then a small "s". A date in
// numbers is day first, unless a four-digit year leads, and its two separators must be the same.
// Day and month are checked only against 31 and 12, each by itself. After an English month name a
// four-digit year or a comma is needed to show that a year follows: "January 5, 24" is read and
// "January 5 24" is not. A mark at the end of the date is kept in the reading, as in "2024!".
inline constexpr Row kGermanDateRows[] = {
    {"1990s", "die neunzehnhundertneunziger jahre"},
    {"2000s", "die zweitausender jahre"},
    {"1995s", {}},
    {"0990s", {}},
    {"990s", {}},
    {"1990S", {}},
    {"5. Januar", "fuenfter januar"},
    {"5. januar 2024", "fuenfter januar zweitausendvierundzwanzig"},
    {"31. dezember 1999", "einunddreissigster dezember neunzehnhundertneunundneunzig"},
    {"5.Januar 2024", {}},
    {"5 januar 2024", {}},
    {"5. M\u00E4rz 2024", "fuenfter maerz zweitausendvierundzwanzig"},
    // Every word is the date's, or the text is no date: a sentence reads
    // the words after a date on their own.
    {"5. januar ist ein montag", {}},
    {"5. januar 24", {}},
    {"5. januar 2024.", "fuenfter januar zweitausendvierundzwanzig."},
    {"9. mai", "neunter mai"},
    {"12. mai", "zwoelfter mai"},
    {"21. mai", "einundzwanzigster mai"},
    {"May 1st", "erster mai"},
    {"May, 1", "erster mai"},
    {"May", {}},
    {"Mayday 1", {}},
    {"May\t1", {}},
    {"January 5, 2024", "fuenfter januar zweitausendvierundzwanzig"},
    {"January 5, 24", "fuenfter januar vierundzwanzig"},
    {"January 5 24", {}},
    {"January 15, 2024 abc", {}},
    {"January 15, 2024!", "fuenfzehnter januar zweitausendvierundzwanzig!"},
    {"January 15,", "fuenfzehnter januar,"},
    {"05.01.2024", "fuenfter januar zweitausendvierundzwanzig"},
    {"05/01/2024", "fuenfter januar zweitausendvierundzwanzig"},
    {"15.08.2024", "fuenfzehnter august zweitausendvierundzwanzig"},
    {"31/02/2024", "einunddreissigster februar zweitausendvierundzwanzig"},
    {"32/01/2024", {}},
    {"15/13/2024", {}},
    {"0/1/2024", {}},
    {"2024-01-05", "fuenfter januar zweitausendvierundzwanzig"},
    {"15-08-2024-1", {}},
    {"15//2024", {}},
    {"15/08-2024", {}},
};

// Days are plain numbers, the first included: "uno de mayo". Each "de" must be written, so "5
// enero 2024" is refused, and "del" does not stand in for it. Dates written otherwise get the same
// "de" in the reading: "05/01/2024" gives "cinco de enero de". Points between the numbers, which
// the German rule takes, are refused.
inline constexpr Row kSpanishDateRows[] = {
    {"1990s", "los anos mil novecientos noventa"},
    {"5 de enero de 2024", "cinco de enero de dos mil veinticuatro"},
    {"1 de mayo", "uno de mayo"},
    {"5 de enero del 2024", {}},
    {"5 de enero fue lunes", {}},
    {"5 enero 2024", {}},
    {"May 1st", "uno de mayo"},
    {"January 5, 2024", "cinco de enero de dos mil veinticuatro"},
    {"05/01/2024", "cinco de enero de dos mil veinticuatro"},
    {"15.08.2024", {}},
};

// Only the first of the month is read as an ordinal, "premier", also when it comes from "May 1st".
// Other days lose their written ending and become plain numbers: "2e mars" is "deux mars". As in
// Spanish, a date with points is refused.
inline constexpr Row kFrenchDateRows[] = {
    {"1990s", "les annees mille neuf cent quatre-vingt-dix"},
    {"1er mai 2024", "premier mai deux mille vingt-quatre"},
    {"1er mai", "premier mai"},
    {"1er janvier 2000", "premier janvier deux mille"},
    {"2e mars", "deux mars"},
    {"3eme mars", "trois mars"},
    {"14 juillet", "quatorze juillet"},
    {"14 juillet est un jour", {}},
    {"1\u00E8re mai", {}},
    {"5 ao\u00FBt", {}},
    {"May 1st", "premier mai"},
    {"January 5, 2024", "cinq janvier deux mille vingt-quatre"},
    {"15.08.2024", {}},
};

// The day may stand before or after the month's name, with or without its English ending. A comma
// is allowed after the month or before the year, but not between a leading day and its month ("15,
// august 2024"). The name must match as a whole word, whatever its case, and a space, not a tab,
// must follow it. Short years are read as written, 24 as "chaubees", with no century added. The
// last row's year is the first number that 32 unsigned bits cannot hold.
inline constexpr Row kHindiDateRows[] = {
    {"1990s", "unees sau nabbe ka dashak"},
    {"1995s", {}},
    {"0990s", {}},
    {"990s", {}},
    {"1990S", {}},
    {"15 August 2024", "pandrah agast do hazaar chaubees"},
    {"15th august, 2024", "pandrah agast do hazaar chaubees"},
    {"15 August", "pandrah agast"},
    {"15 august is a holiday", {}},
    {"15 August,", "pandrah agast,"},
    {"15, august 2024", {}},
    {"August 15, 2024", "pandrah agast do hazaar chaubees"},
    {"august 15 2024", "pandrah agast do hazaar chaubees"},
    {"August 15", "pandrah agast"},
    {"August 15th", "pandrah agast"},
    {"August, 15", "pandrah agast"},
    {"August", {}},
    {"Augustus 15", {}},
    {"August\t15", {}},
    {"January 5, 20", "paanch janvari bees"},
    {"January 5 20", {}},
    {"January 15, 2024 abc", {}},
    {"31/02/2024", "ikattees farvari do hazaar chaubees"},
    {"32/01/2024", {}},
    {"15/13/2024", {}},
    {"0/1/2024", {}},
    {"15/08/24", "pandrah agast chaubees"},
    {"15-08-2024", "pandrah agast do hazaar chaubees"},
    {"15-08-2024-1", {}},
    {"15//2024", {}},
    {"2024-08-15", "pandrah agast do hazaar chaubees"},
    {"2024-13-15", {}},
    {"15/08-2024", {}},
    {"15/08/4294967296", {}},
};

// The reading runs year, month, day, whatever the written order. Some days have names of their
// own: 1 is "tsuitachi", 20 "hatsuka", and 14 and 24 end in "yokka"; 15 and 31 are the number and
// "nichi". Dates with slashes are year first only, so "15/08/2024" fails because 2024 is no day.
// The day's marker may be left out when a year is written, but not after a month alone. Full-width
// digits are not read, nor is a year of 4294967296, one more than 32 unsigned bits hold.
inline constexpr Row kJapaneseDateRows[] = {
    {"1990s", "sen kyuu hyaku kyuu juu nen dai"},
    {"1995s", {}},
    {"2024\u5E748\u670815\u65E5", "ni sen ni juu yon nen hachi gatsu juu go nichi"},
    {"2024\u5E748\u670815", "ni sen ni juu yon nen hachi gatsu juu go nichi"},
    {"August 15, 2024", "ni sen ni juu yon nen hachi gatsu juu go nichi"},
    {"august 15 2024", "ni sen ni juu yon nen hachi gatsu juu go nichi"},
    {"2024/08/15", "ni sen ni juu yon nen hachi gatsu juu go nichi"},
    {"2024\u5E748\u670815\u65E5\u3067\u3059", {}},
    {"2024\u5E748\u6708 15", "ni sen ni juu yon nen hachi gatsu juu go nichi"},
    {"2024\u5E748\u6708 15\u65E5", {}},
    {"2024\u5E74 8\u670815\u65E5", {}},
    {"August 15", "hachi gatsu juu go nichi"},
    // April, July and September take their calendar readings.
    {"April 1st", "shi gatsu tsuitachi"},
    {"June 20", "roku gatsu hatsuka"},
    {"July 24", "shichi gatsu ni juu yokka"},
    {"September 14", "ku gatsu juu yokka"},
    {"2024\u5E7413\u67081\u65E5", {}},
    {"2024\u5E748\u670832\u65E5", {}},
    {"0\u5E741\u67081\u65E5", "zero nen ichi gatsu tsuitachi"},
    {"15/08/2024", {}},
    {"99/12/31", "kyuu juu kyuu nen juu ni gatsu san juu ichi nichi"},
    {"8\u670815\u65E5", "hachi gatsu juu go nichi"},
    {"5\u67081\u65E5", "go gatsu tsuitachi"},
    {"8\u670815", {}},
    {"13\u67081\u65E5", {}},
    {"\uFF12\uFF10\uFF12\uFF14\u5E74\uFF18\u6708\uFF11\uFF15\u65E5", {}},
    {"4294967296\u5E741\u67081\u65E5", {}},
};

// The year is read digit by digit, month and day as numbers: 2024 is "er ling er si", 15 is "shi
// wu". Zeros in front are kept before a year marker and after a month's name, but lost with
// slashes, where the year goes by its value: "0024/1/1" starts "er si nian". With slashes a
// four-digit first number is the year; otherwise the day comes first, so "24/08/15" is the 24th of
// August in year 15. "08/15/2024" then fails, as 15 is no month. A day alone is refused, though a
// year or a month alone is read.
inline constexpr Row kChineseDateRows[] = {
    {"1990s", "yi jiu jiu ling nian dai"},
    {"2024\u5E748\u670815\u65E5", "er ling er si nian ba yue shi wu ri"},
    {"2024\u5E748\u670815\u53F7", "er ling er si nian ba yue shi wu ri"},
    {"2024\u5E74 8\u6708 15\u65E5", "er ling er si nian ba yue shi wu ri"},
    {"August 15, 2024", "er ling er si nian ba yue shi wu ri"},
    {"2024/08/15", "er ling er si nian ba yue shi wu ri"},
    {"2024-08-15", "er ling er si nian ba yue shi wu ri"},
    {"15/08/2024", "er ling er si nian ba yue shi wu ri"},
    {"8\u670815\u65E5", "ba yue shi wu ri"},
    {"2024\u5E74", "er ling er si nian"},
    {"8\u6708", "ba yue"},
    {"2024\u5E748\u6708", "er ling er si nian ba yue"},
    {"2024\u5E7415\u65E5", "er ling er si nian shi wu ri"},
    {"0024\u5E741\u67081\u65E5", "ling ling er si nian yi yue yi ri"},
    {"0024/1/1", "er si nian yi yue yi ri"},
    // Each marker stands after its own number, and nothing else is read.
    {"2024 \u5E748\u6708", {}},
    {"\u4ECA\u5E748\u6708", {}},
    {"15\u65E5", {}},
    {"2024\u5E748\u670815\u65E5\u4E0B\u5348", {}},
    {"8\u670832\u65E5", {}},
    {"13\u67081\u65E5", {}},
    {"8\u670832", {}},
    {"24/08/15", "yi wu nian ba yue er shi si ri"},
    {"08/15/2024", {}},
    {"August 15", "ba yue shi wu ri"},
    {"January 5, 0024", "ling ling er si nian yi yue wu ri"},
    {"5\u67082024\u5E74", {}},
};

// Rows that every colon form answers alike.
#define OSKELINE_UNIT_DATE_REFUSED_TIMES \
  {"24:00", {}}, {"7:60", {}}, {"14:", {}}, {":30", {}}, {"12:30:45", {}}, {"", {}}

// "mitternacht" and "mittag" are for the full hour only; with minutes the hour is a number again,
// "null uhr fuenfzehn". Zero minutes go unread, and a zero before a single minute does too:
// "07:05" is "sieben uhr fuenf". The written "Uhr" needs a space before it. It may close a colon
// time, but no further minutes may follow it there.
inline constexpr Row kGermanTimeRows[] = {
    {"14:30", "vierzehn uhr dreissig"},
    {"14 Uhr 30", "vierzehn uhr dreissig"},
    {"7:00", "sieben uhr"},
    {"7 Uhr", "sieben uhr"},
    {"1:00", "ein uhr"},
    {"0:00", "mitternacht"},
    {"12:00", "mittag"},
    {"12 Uhr", "mittag"},
    {"0:15", "null uhr fuenfzehn"},
    {"12:30", "zwoelf uhr dreissig"},
    {"07:05", "sieben uhr fuenf"},
    {"14 : 30", "vierzehn uhr dreissig"},
    // The written "Uhr" after a colon time is the reading's.
    {"14:30 Uhr", "vierzehn uhr dreissig"},
    {"14:30 uhr", "vierzehn uhr dreissig"},
    {"14:30 Uhr 30", {}},
    {"14 Uhr 30 Minuten", {}},
    {"um 14 Uhr", {}},
    {"14Uhr", {}},
    OSKELINE_UNIT_DATE_REFUSED_TIMES,
};

// The hour is feminine, so 1 is "una" and 21 "veintiuna". A full hour gets "en punto" unless it is
// midnight or noon, which have their own names; with minutes, hour zero is "cero".
inline constexpr Row kSpanishTimeRows[] = {
    {"14:30", "catorce treinta"}, {"7:00", "siete en punto"}, {"1:00", "una en punto"}, {"21:05", "veintiuna cinco"},
    {"0:00", "medianoche"},       {"12:00", "mediodia"},       {"0:15", "cero quince"},
    {"14 : 30", "catorce treinta"}, OSKELINE_UNIT_DATE_REFUSED_TIMES,
};

// Unlike in German, noon and midnight keep their names before minutes: "12h15" is "midi quinze"
// and "0h05" is "minuit cinq". The letter may be large or small and may have a space after it but
// not before it, so "14h 30" is read and "14 h 30" is not. Nothing may follow the minutes.
inline constexpr Row kFrenchTimeRows[] = {
    {"14h30", "quatorze heures trente"},
    {"14H30", "quatorze heures trente"},
    {"14h 30", "quatorze heures trente"},
    {"14:30", "quatorze heures trente"},
    {"7h", "sept heures"},
    {"12h15", "midi quinze"},
    {"0h05", "minuit cinq"},
    {"00:00", "minuit"},
    {"1h", "un heures"},
    {"14 h 30", {}},
    {"14h30min", {}},
    {"14 : 30", "quatorze heures trente"},
    OSKELINE_UNIT_DATE_REFUSED_TIMES,
};

// A full hour takes "baje"; with minutes the joint is "baj kar" and the reading ends in "minat",
// whether the text has "minat", "minute" or neither. The written words match in any case but must
// be parted by spaces, so "bajkar" is refused. A "baje" after a colon time is absorbed: "5:30
// baje" reads like "5:30". Midnight has no name here, only "shunya baje".
inline constexpr Row kHindiTimeRows[] = {
    {"14:30", "chaudah baj kar tees minat"},
    {"5:00", "paanch baje"},
    {"5 baje", "paanch baje"},
    {"5 baj kar 30 minat", "paanch baj kar tees minat"},
    {"5 baj kar 30 minute", "paanch baj kar tees minat"},
    {"5 Baj Kar 30", "paanch baj kar tees minat"},
    {"0:00", "shunya baje"},
    // Words after the time are the sentence's.
    {"5 baje shaam", {}},
    {"5 bajkar 30", {}},
    {"5 baj kar 75 minat", {}},
    {"subah 5 baje", {}},
    {"5:30 baje", "paanch baj kar tees minat"},
    {"24 baje", {}},
    OSKELINE_UNIT_DATE_REFUSED_TIMES,
};

// Hours ending in 4, 7 and 9 have clock readings, "yo", "shichi" and "ku", also after ten: 14, 17
// and 19. The minute word changes with the last digit: 1 gives "ippun", 3 "sanpun", a full ten
// "juppun", and 5 the plain "fun". So 20 is "ni juppun" and 33 "san juu sanpun". A space after the
// hour's marker is taken only when the minute's marker is left out. The sign for half an hour,
// which the Chinese rule reads, is refused.
inline constexpr Row kJapaneseTimeRows[] = {
    {"14:30", "juu yo ji san juppun"},
    {"14\u664230\u5206", "juu yo ji san juppun"},
    {"14\u664230", "juu yo ji san juppun"},
    {"7:00", "shichi ji"},
    {"7\u6642", "shichi ji"},
    {"0:05", "zero ji go fun"},
    {"9:01", "ku ji ippun"},
    {"12:10", "juu ni ji juppun"},
    {"17:11", "juu shichi ji juu ippun"},
    {"14:45", "juu yo ji yon juu go fun"},
    {"4:20", "yo ji ni juppun"},
    {"19:33", "juu ku ji san juu sanpun"},
    {"14\u664230\u5206\u3067\u3059", {}},
    {"14\u6642 30", "juu yo ji san juppun"},
    {"14\u6642 30\u5206", {}},
    {"14 \u664230\u5206", {}},
    {"14\u6642\u534A", {}},
    {"14\u664260\u5206", {}},
    OSKELINE_UNIT_DATE_REFUSED_TIMES,
};

// "zheng" is read only where zero minutes are written, so "14:00" has it and an hour with its
// marker alone does not. Minutes below ten get "ling" in front, even if the text has no zero to
// spare: 5 is "ling wu fen". Both hour markers are read "dian". Spaces may stand around the
// minutes but not before the hour's marker.
inline constexpr Row kChineseTimeRows[] = {
    {"14:30", "shi si dian san shi fen"},
    {"14\u70B930\u5206", "shi si dian san shi fen"},
    {"14\u65F630\u5206", "shi si dian san shi fen"},
    {"14\u70B930", "shi si dian san shi fen"},
    {"14\u70B9 30 \u5206", "shi si dian san shi fen"},
    {"14:05", "shi si dian ling wu fen"},
    {"14\u70B905\u5206", "shi si dian ling wu fen"},
    {"14\u70B9", "shi si dian"},
    {"14\u65F6", "shi si dian"},
    {"14\u70B90\u5206", "shi si dian zheng"},
    {"14:00", "shi si dian zheng"},
    {"0:00", "ling dian zheng"},
    {"14\u70B9\u534A", "shi si dian ban"},
    {"14\u70B930\u5206\u5DE6\u53F3", {}},
    {"14 \u70B930", {}},
    {"24\u70B9", {}},
    OSKELINE_UNIT_DATE_REFUSED_TIMES,
};

#undef OSKELINE_UNIT_DATE_REFUSED_TIMES

inline constexpr Row kGermanElectronicRows[] = {
    {"user@example.com", "user at example punkt com"},
    {"a.b@xy.de", "a punkt b at x y punkt d e"},
    {"https://xy.de", "h t t p s doppelpunkt schraegstrich schraegstrich x y punkt d e"},
    {"HTTPS://XY.DE", "h t t p s doppelpunkt schraegstrich schraegstrich x y punkt d e"},
    {"HTTP://A-1_b.de/x~y",
     "h t t p doppelpunkt schraegstrich schraegstrich a bindestrich eins unterstrich b punkt d e schraegstrich x "
     "tilde y"},
    {"www.xy.de", "w w w punkt x y punkt d e"},
    // Punctuation around an address is the sentence's.
    {"www.", {}},
    {"a@b.de.", {}},
    {"(a@b.de)", {}},
    {"a@b.de,", {}},
    {"a..b@xy.de", "a punkt  punkt b at x y punkt d e"},
    {"http://", "h t t p doppelpunkt schraegstrich schraegstrich"},
    {"a@b@c", "a at b c"},
    {"a@b@", "a at b"},
    {"m\u00FCller@xy.de", "m\u00FCller at x y punkt d e"},
    {"a+b@xy.de", "a b at x y punkt d e"},
    // An address holds no white space.
    {"see a@b.de", {}},
    {"xy.de", {}},
    {"ftp://xy.de", {}},
    {"www", {}},
    {"@xy.de", {}},
    {"xy@", {}},
    {"", {}},
};

// The marks have Spanish words, "arroba", "punto" and "barra", and the colon is the two words "dos
// puntos". The country ending is spelled, "e s".
inline constexpr Row kSpanishElectronicRows[] = {
    {"a.b@xy.es", "a punto b arroba x y punto e s"},
    {"http://xy.es", "h t t p dos puntos barra barra x y punto e s"},
    {"xy.es", {}},
};

// Each slash is read in full, so "//" gives "barre oblique" twice. The underscore is the two words
// "tiret bas".
inline constexpr Row kFrenchElectronicRows[] = {
    {"https://xy.fr", "h t t p s deux-points barre oblique barre oblique x y point f r"},
    {"a_b@xy.fr", "a tiret bas b arobase x y point f r"},
    {"xy.fr", {}},
};

// The marks keep their English names, "underscore", "at" and "dot", but a digit takes the Hindi
// word: 1 is "ek".
inline constexpr Row kHindiElectronicRows[] = {
    {"a_1@xy.in", "a underscore ek at x y dot i n"},
    {"www.xy.in", "w w w dot x y dot i n"},
    {"xy.in", {}},
};

// The marks are English loanwords in Japanese sounds, "atto", "dotto" and "surasshu", and the
// letters between them are spelled as in the other languages.
inline constexpr Row kJapaneseElectronicRows[] = {
    {"a-b@xy.jp", "a haifun b atto x y dotto j p"},
    {"https://xy.jp/~a", "h t t p s koron surasshu surasshu x y dotto j p surasshu chiruda a"},
    {"xy.jp", {}},
    // The words written around an address are no part of it.
    {"\u5F7C\u306Fa-b@xy.jp\u3068", {}},
};

// The "@" stays "at", while the other marks and the digits have Chinese words: "_" is "xia hua
// xian" and 9 is "jiu". A full stop after the address, here the Chinese one, refuses the text.
inline constexpr Row kChineseElectronicRows[] = {
    {"www.a-b.cn", "w w w dian a gang b dian c n"},
    {"a_9@xy.cn", "a xia hua xian jiu at x y dian c n"},
    {"xy.cn", {}},
    {"www.a-b.cn\u3002", {}},
};

// Ties each row table to the rule it tests, by kind and then by language, always in the order de,
// es, fr, hi, ja, zh. A new row table is reached through this list only once it has an entry here.
// The rules share one function type, so a table paired with the wrong language still compiles and
// shows only as rows that fail; the name in front tells which rule that was.
inline constexpr RuleRows kUnitDateRuleRows[] = {
    {"de_measure", de::measure::parse, kGermanMeasureRows},
    {"es_measure", es::measure::parse, kSpanishMeasureRows},
    {"fr_measure", fr::measure::parse, kFrenchMeasureRows},
    {"hi_measure", hi::measure::parse, kHindiMeasureRows},
    {"ja_measure", ja::measure::parse, kJapaneseMeasureRows},
    {"zh_measure", zh::measure::parse, kChineseMeasureRows},
    {"de_money", de::money::parse, kGermanMoneyRows},
    {"es_money", es::money::parse, kSpanishMoneyRows},
    {"fr_money", fr::money::parse, kFrenchMoneyRows},
    {"hi_money", hi::money::parse, kHindiMoneyRows},
    {"ja_money", ja::money::parse, kJapaneseMoneyRows},
    {"zh_money", zh::money::parse, kChineseMoneyRows},
    {"de_date", de::date::parse, kGermanDateRows},
    {"es_date", es::date::parse, kSpanishDateRows},
    {"fr_date", fr::date::parse, kFrenchDateRows},
    {"hi_date", hi::date::parse, kHindiDateRows},
    {"ja_date", ja::date::parse, kJapaneseDateRows},
    {"zh_date", zh::date::parse, kChineseDateRows},
    {"de_time", de::time::parse, kGermanTimeRows},
    {"es_time", es::time::parse, kSpanishTimeRows},
    {"fr_time", fr::time::parse, kFrenchTimeRows},
    {"hi_time", hi::time::parse, kHindiTimeRows},
    {"ja_time", ja::time::parse, kJapaneseTimeRows},
    {"zh_time", zh::time::parse, kChineseTimeRows},
    {"de_electronic", de::electronic::parse, kGermanElectronicRows},
    {"es_electronic", es::electronic::parse, kSpanishElectronicRows},
    {"fr_electronic", fr::electronic::parse, kFrenchElectronicRows},
    {"hi_electronic", hi::electronic::parse, kHindiElectronicRows},
    {"ja_electronic", ja::electronic::parse, kJapaneseElectronicRows},
    {"zh_electronic", zh::electronic::parse, kChineseElectronicRows},
};

}  // namespace oskeline::tn::unit_date_rows
