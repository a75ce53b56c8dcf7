// The worked examples of the English written-to-spoken rules, one table per
// rule module: the written text and the rule's spoken form, or nothing.
// Shared by the rule tests and the test where threads meet.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/address.h"
#include "libs/oskeline/src/tn/en/cardinal.h"
#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/decimal.h"
#include "libs/oskeline/src/tn/en/electronic.h"
#include "libs/oskeline/src/tn/en/fraction.h"
#include "libs/oskeline/src/tn/en/math.h"
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/en/range.h"
#include "libs/oskeline/src/tn/en/roman.h"
#include "libs/oskeline/src/tn/en/serial.h"
#include "libs/oskeline/src/tn/en/telephone.h"
#include "libs/oskeline/src/tn/en/time.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/en/word.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

namespace oskeline::tn::en::written_rows {

// One example. The views point at string literals, so the tables are constants that threads can
// share. An empty result `{}` means a refusal and is not the same as an empty spoken string.
struct Row {
  std::string_view input;
  std::optional<std::string_view> result;  // nothing: the rule does not answer
};

// Up to four plain digits are a number, five are spelled: "1234" against "12345". A minus or
// well-placed commas make the longer one a number again, and a leading zero forces spelling.
// Blanks around the text are dropped, the ideographic space U+3000 included, but a plus sign or a
// digit outside ASCII is refused.
inline constexpr Row kCardinalRows[] = {
    {"0", "zero"},
    {"42", "forty two"},
    {"1234", "one thousand two hundred and thirty four"},
    {"1,234", "one thousand two hundred and thirty four"},
    {"12345", "one two three four five"},
    {"12,345", "twelve thousand three hundred and forty five"},
    {"-12345", "minus twelve thousand three hundred and forty five"},
    {"-12,345", "minus twelve thousand three hundred and forty five"},
    {"007", "zero zero seven"},
    {"07", "zero seven"},
    {"-0", "minus zero"},
    {"  101\u3000", "one hundred and one"},
    // Commas separate thousands only: a list or a misplaced comma is no number.
    {"1,2,3", {}},
    {"12,34", {}},
    {"1,234,", {}},
    {",123", {}},
    {"1,,234", {}},
    {"1234,567", {}},
    {"+5", {}},
    {"1.5", {}},
    {"-", {}},
    {",", {}},
    {"5 5", {}},
    {"--5", {}},
    {"\xD9\xA1", {}},  // an Arabic-Indic one
    {"", {}},
};

// The suffix has to fit the number, with 11 to 13 taking "th" in the higher hundreds too
// ("111th"). A "th" that does not fit is no refusal: the digits are spelled and the suffix kept,
// so "101th" is "one zero one th". Upper case, a blank before the suffix and a minus sign are
// refused.
inline constexpr Row kOrdinalRows[] = {
    {"1st", "first"},
    {"22nd", "twenty second"},
    {"103rd", "one hundred third"},
    {"11th", "eleventh"},
    {"12th", "twelfth"},
    {"13th", "thirteenth"},
    {"111th", "one hundred eleventh"},
    {"1,000th", "one thousandth"},
    {"0th", "zeroth"},
    {"1th", "one th"},
    {"101th", "one zero one th"},
    {"1ST", {}},
    {"1 st", {}},
    {"-1st", {}},
    {"st", {}},
};

// Digits after the point are spelled and trailing zeros kept: "0.50" is "zero point five zero". A
// scale word lets a whole number in, as in "-3 thousand", while "10" alone belongs elsewhere. The
// blank is optional before "million" but required before "K", and thousands commas are refused.
inline constexpr Row kDecimalRows[] = {
    {"3.14", "three point one four"},
    {"0.50", "zero point five zero"},
    {".5", "point five"},
    {"-.5", "minus point five"},
    {"-2.05", "minus two point zero five"},
    {"1.5 million", "one point five million"},
    {"1.5million", "one point five million"},
    {"-3 thousand", "minus three thousand"},
    {"2.5 K", "two point five K"},
    {"2.5K", {}},
    {"10", {}},
    {"1.", {}},
    // Three numbers between full stops are a version.
    {"1.2.3", "one point two point three"},
    {"1,000.5", {}},
    {"+1.5", {}},
    {"1.5 Million", {}},
    {"million", {}},
};

// Two and four as denominators have words of their own, "half" and "quarters"; a denominator of
// one is read with "over". After a whole number "1/2" turns into "a half", though alone it is "one
// half". Zero below the line is still answered, and text after the fraction is refused.
inline constexpr Row kFractionRows[] = {
    {"1/2", "one half"},
    {"1 / 2", "one half"},
    {"3/4", "three quarters"},
    {"2/3", "two thirds"},
    {"5/8", "five eighths"},
    {"1/100", "one one hundredth"},
    {"3/1", "three over one"},
    {"1/4th", "one quarter"},
    {"2 1/2", "two and a half"},
    {"2 3/4", "two and three quarters"},
    {"1/0", "one zeroth"},
    {"1/2 cup", {}},
    {"1/2/3", {}},
    {"1.5/2", {}},
    {"1/5\xE2\x82\xAC", {}},
};

// Two decimals are cents, and a single one counts as tens: "$1.5" is fifty cents, "$1.05" five.
// Zeros after the second decimal change nothing in "$1.500", but another digit there turns the
// amount into a decimal, with every written digit spoken: "$1.1250" is "one point one two five
// zero dollars". 9223372036854775808 is one above the signed 64-bit maximum and refused, while
// leading zeros do not count towards that limit.
inline constexpr Row kMoneyRows[] = {
    {"$5/hr", "five dollars per hour"},
    {"$5/ hr", "five dollars per hour"},
    {"$5/hour", {}},
    {"$5/Hr", {}},
    {"$1", "one dollar"},
    {"$0", "zero dollars"},
    {"$1,000", "one thousand dollars"},
    {"$1005", "one thousand and five dollars"},
    {"$1.50", "one dollar fifty cents"},
    {"$1.5", "one dollar fifty cents"},
    {"$1.500", "one dollar fifty cents"},
    {"$1.05", "one dollar five cents"},
    {"$0.01", "one cent"},
    {"$.50", "fifty cents"},
    {"$1.00", "one dollar"},
    {"$1.", "one dollar"},
    {"$1.0000", "one dollar"},
    {"$0.00", "zero dollars"},
    // No amount without a digit.
    {"$.", {}},
    {"$1.125", "one point one two five dollars"},
    {"$1.1250", "one point one two five zero dollars"},
    {"$.125", "point one two five dollars"},
    {"\u00A31.01", "one pound one penny"},
    {"\u00A32.50", "two pounds fifty pence"},
    {"\u00A5100", "one hundred yen"},
    {"US$5", "five us dollars"},
    {"us$5", {}},
    {"$5m", "five million dollars"},
    {"$5M", "five million dollars"},
    {"$5 m", "five million dollars"},
    {"$5 million", "five million dollars"},
    {"$1 million", "one million dollars"},
    {"$2.5B", "two point five billion dollars"},
    {"$5 Million", {}},
    {"$5bn", "five billion dollars"},
    {"$1,000.5 million", {}},
    {"$.5m", {}},
    {"$1,000 million", "one thousand million dollars"},
    {"-$5", "minus five dollars"},
    {"--$5", {}},
    {"$-5", {}},
    {"5$", {}},
    {"$", {}},
    {"$ ", {}},
    {"$,", {}},
    {"$9223372036854775808", {}},
    {"$000000000000000000001", "one dollar"},
    {"$5.m", {}},  // nothing after the point of a scaled amount
    {"\u20AC1234567", "one million two hundred thirty four thousand five hundred and sixty seven euros"},
    {"\u20A91", "one won"},
};

// The blank matters for short units: "5 m" and "10 C" are measures, "5m" and "10C" are not, though
// "5km" is. "1990 s" is left to the date rule as a decade, while "1995 s" is seconds. A hyphen or
// "x" after the number needs a decimal: "2.5-inch" is read, "2-inch" is not. Areas allow no blanks
// around the "x". Size is not bound to 64 bits: 2 followed by 21 zeros is two thousand
// quintillion.
inline constexpr Row kMeasureRows[] = {
    {"5 km", "five kilometers"},
    {"1 km", "one kilometer"},
    {"0 km", "zero kilometers"},
    {"01 km", "one kilometer"},
    {"5km", "five kilometers"},
    {"5 m", "five meters"},
    {"5m", {}},
    {"5 KM", {}},
    {"-1 km", "minus one kilometer"},
    {"- 5 km", "minus five kilometers"},
    {"+5 km", {}},
    {"10\u00B0C", "ten degrees Celsius"},
    {"10 \u00B0C", "ten degrees Celsius"},
    {"10 C", "ten degrees Celsius"},
    {"10C", {}},
    {"-1.5 \u00B0C", "minus one point five degrees Celsius"},
    {"50%", "fifty percent"},
    {"50 %", "fifty percent"},
    {"5 psi", "five p s i"},
    {"1 ft", "one foot"},
    {"1 sq ft", "one square foot"},
    {"5 sq ft", "five square feet"},
    {"1,000 km", "one thousand kilometers"},
    {"1.5 km", "one point five kilometers"},
    {"1.0 kg", "one point zero kilograms"},
    {".5 kg", "zero point five kilograms"},
    {"-1.5 km", "minus one point five kilometers"},
    {"1.2.3 km", "one point two three kilometers"},
    {"1990 s", {}},
    {"1995 s", "one thousand nine hundred and ninety five seconds"},
    {"5 s", "five seconds"},
    {"1990s", {}},
    {"3 million km", "three million kilometers"},
    {"3 Million km", "three million kilometers"},
    {"1 million km", "one million kilometers"},
    {"-3 million km", {}},
    {"1.5 million km", {}},
    {"3  million km", {}},
    {"2.5-inch", "two point five inch"},
    {"2.5-km", "two point five km"},
    {"2-inch", {}},
    {"1.5x", "one point five x"},
    {"1.5X", "one point five x"},
    {"2x", {}},
    {"10x20 m2", "ten by twenty square meters"},
    {"3X4 ft2", "three by four square feet"},
    {"10 x 20 m2", {}},
    {"10x20  m2", {}},
    {"10x20 sq ft", {}},
    {"20 m2", {}},
    {"100 km/h", "one hundred kilometers per hour"},
    {"5 kg/m", "five kilograms per meter"},
    {"10 km/min", "ten kilometers per minute"},
    {"100/s", "one hundred per second"},
    {"5 km/Min", {}},
    {"5\u00A0km", {}},
    {"5\tkm", {}},
    // A fraction without a digit is no number: never "point" before two blanks.
    {"5. km", {}},
    {". km", {}},
    {"5.. km", {}},
    {"2000000000000000000000 km", "two thousand quintillion kilometers"},
    {"km", {}},
    {"", {}},
};

// With slashes the month comes first where it can: "01/05/2024" is january fifth, but 13 cannot be
// a month, so "13/05/2024" is the thirteenth of may. The day is not checked against its month, as
// "February 31" shows. A two-digit year keeps its zero ("1/5/05"), and a one-digit year is
// refused. Bare years such as "1999" are answered, while "1900", "2000" and "2100" are not.
// Decades must end in zero.
inline constexpr Row kDateRows[] = {
    {"1990s", "nineteen nineties"},
    {"1990 s", "nineteen nineties"},
    {"'1990s", "nineteen nineties"},
    {"2000s", "two thousands"},
    {"1900s", "nineteen hundreds"},
    {"2010s", "twenty tens"},
    {"90s", "nineties"},
    {"'90s", "nineties"},
    {"10s", "tens"},
    {"1995s", {}},
    {"0990s", {}},
    {"00s", {}},
    {"1990S", {}},
    {"January 5, 2024", "january fifth, twenty twenty four"},
    {"January 5 2024", "january fifth twenty twenty four"},
    {"Jan. 5th 2024", "january fifth twenty twenty four"},
    {"5, January 2024", "the fifth of january, twenty twenty four"},
    {"5-Jan-2024", "the fifth of january twenty twenty four"},
    {"Jan-05-2024", "january fifth twenty twenty four"},
    {"Sept 30", "september thirtieth"},
    {"SEPT. 30", "september thirtieth"},
    {"February 31", "february thirty first"},
    {"the 5th January", "the fifth of january"},
    // The written "the" in its own case, never a second one.
    {"The 5th January", "The fifth of january"},
    {"THE 5 January", "THE fifth of january"},
    {"the January 5", {}},
    {"the 5th of January", {}},
    {"January 2024", {}},
    {"jan . 5", {}},
    {"01/05/2024", "january fifth twenty twenty four"},
    {"05/01/2024", "may first twenty twenty four"},
    {"13/05/2024", "the thirteenth of may twenty twenty four"},
    {"05/13/2024", "may thirteenth twenty twenty four"},
    {"2024-01-05", "january fifth twenty twenty four"},
    {"2024.01.05", "january fifth twenty twenty four"},
    {"Jan/05/2024", "january fifth twenty twenty four"},
    {"32/01/2024", {}},
    {"13/13/2024", {}},
    {"0/5/2024", {}},
    {"1/5/24", "january fifth twenty four"},
    {"1/5/05", "january fifth zero five"},
    {"1/5/5", {}},
    {"1/5/12345", {}},
    {"1/2/3/2024", {}},
    {"2024/1/5th", "january fifth twenty twenty four"},
    {"abcd/1/5", {}},
    {"1Q2024", "the first quarter of twenty twenty four"},
    {"4q 23", "the fourth quarter of twenty three"},
    {"2q24", "the second quarter of twenty four"},
    {"5Q2024", {}},
    {"Q1 2024", {}},
    {"500 BC", "five hundred BC"},
    {"1066 A.D.", "ten sixty six AD"},
    {"44 b.c.", "forty four BC"},
    {"2024 ad", "twenty twenty four AD"},
    {"2024 CE", {}},
    {"1066", "ten sixty six"},
    {"1999", "nineteen ninety nine"},
    {"2000", {}},
    {"1900", {}},
    {"0999", {}},
    {"2100", {}},
    {"999", {}},
};

// Minutes below ten get "oh", and a full hour gets "o'clock" unless a day period follows: "3:00
// gmt" keeps it, "3:00 PM" does not. The limits are 23, 59 and 59, also beside PM, so "13:00 pm"
// is answered and "24 pm" refused. "5pmest" shows that both suffixes may stand without blanks.
inline constexpr Row kTimeRows[] = {
    {"3:00", "three o'clock"},
    {"12:00", "twelve o'clock"},
    {"0:00", "zero o'clock"},
    {"3:00 PM", "three PM"},
    {"3:00pm", "three PM"},
    {"3:05", "three oh five"},
    {"3 : 15", "three fifteen"},
    {"15:45", "fifteen forty five"},
    {"23:59", "twenty three fifty nine"},
    {"24:00", {}},
    {"3:60", {}},
    {"3:15:60", {}},
    {"3:", {}},
    {":15", {}},
    {"1:2:3:4", {}},
    {"2:30:15 pm", "two hours thirty minutes and fifteen seconds PM"},
    {"1:00:00", "one hour zero minutes and zero seconds"},
    {"1:01:01", "one hour one minute and one second"},
    {"0:00:30", "zero hours zero minutes and thirty seconds"},
    {"5", {}},
    {"3.15", {}},
    {"5 pm", "five PM"},
    {"5pm", "five PM"},
    {"5 P.M.", "five PM"},
    {"11 a.m.", "eleven AM"},
    {"5.30 pm", "five thirty PM"},
    {"3.00 pm", "three PM"},
    {"5.30.10 pm", {}},
    {"24 pm", {}},
    {"13:00 pm", "thirteen PM"},
    {"7 am pst", "seven AM PST"},
    {"7AM PST", "seven AM PST"},
    {"5pmest", "five PM EST"},
    {"10:15 pm EST", "ten fifteen PM EST"},
    {"3:00 gmt", "three o'clock GMT"},
    {"3:00 utc", "three o'clock UTC"},
    {"4:20 p.m. e.s.t", "four twenty PM EST"},
    {"am", {}},
};

// Numerals are summed, not checked for proper form: "IC" is 100 - 1 = 99, "VX" 10 - 5 = 5 and
// "IIII" 4. After a name one letter is not enough ("Henry V"), and the name must be a capital
// followed by small letters. "World War II" is refused because the text is cut at its first blank,
// which makes "War II" the numeral.
inline constexpr Row kRomanRows[] = {
    {"Chapter IV", "Chapter four"},
    {"chapter iv", "chapter four"},
    {"CHAPTER XII", "CHAPTER twelve"},
    {"Section V", "Section five"},
    {"Paragraph MMXXIV", "Paragraph two thousand twenty four"},
    {"Chapter IC", "Chapter ninety nine"},
    {"Part VX", "Part five"},
    {"Class MMMM", "Class four thousand"},
    {"Henry VIII", "Henry the eighth"},
    {"Louis XIV", "Louis the fourteenth"},
    {"Elizabeth ii", "Elizabeth the second"},
    {"Henry IIII", "Henry the fourth"},
    {"Henry V", {}},
    {"HENRY VIII", {}},
    {"Chapter 4", {}},
    {"World War II", {}},
    {"Chapter", {}},
    {"IV", {}},
    {"Chapter\tIV", {}},
    {"Chapter I V", {}},
};

// An equals sign is required, so "2+3" is refused here and answered in the range rows. Numbers are
// spoken by value, which drops the zeros of "007". A minus is accepted before the right-hand
// number, but decimals, powers, brackets and a name with a digit in it are refused.
inline constexpr Row kMathRows[] = {
    {"2+3=5", "two plus three equals five"},
    {"x = 10", "x equals ten"},
    {"10/2=5", "ten divided by two equals five"},
    {"3*4=12", "three times four equals twelve"},
    {"y=-3", "y equals minus three"},
    {"E=mc", "E equals mc"},
    {"=", "equals"},
    {"007=7", "seven equals seven"},
    {"2+3", {}},
    {"2.5+1=3.5", {}},
    {"x^2=4", {}},
    {"(1+2)=3", {}},
    {"x2=4", {}},
    {"9223372036854775808=1", {}},
};

// Besides ranges with a hyphen, a plain sum and a product with "x" are answered. What one side
// leaves out is taken from the other: "$5-10" has dollars on both sides, while the unit of "5-10
// km" is spoken once, at the end. A leading minus, an open end and a number with several hyphens
// are refused.
inline constexpr Row kRangeRows[] = {
    {"2+3", "two plus three"},
    {"2 +", {}},
    {"3x4", "three x four"},
    {"1920x1080", "one thousand nine hundred and twenty x one thousand eighty"},
    {"5-10", "five to ten"},
    {"5 - 10", "five to ten"},
    {"5-10 km", "five to ten kilometers"},
    {"$5-$10", "five dollars to ten dollars"},
    {"$5-10", "five dollars to ten dollars"},
    {"9am-5pm", "nine AM to five PM"},
    {"1990-95", "nineteen ninety to ninety five"},
    {"2000-2010", "two thousand to twenty ten"},
    {"1990s-2000s", "nineteen nineties to two thousands"},
    {"mid-1990s", "mid nineteen nineties"},
    {"mid-summer", {}},
    {"1-800-555-1234", {}},
    {"-5-10", {}},
    {"5-", {}},
    {"box", {}},
};

// The English table, its dotted initials, and one row of every other language.
inline constexpr Row kEnglishWhitelistRows[] = {
    {"Dr.", "doctor"},
    {" Dr.\u00A0", "doctor"},
    {"dr.", {}},
    {"DR.", {}},
    {"Dr.,", {}},
    {"Dr .", {}},
    {"tv", "TV"},
    {"TV", {}},
    {"401(k)", "four oh one k"},
    {"approx.", "approximately"},
    {"U.S.A.", "USA"},
    {"U.S.A", "USA"},
    {"U. S. A.", "USA"},
    {"U.K.", "UK"},
    {"S.A.", "SA"},
    {"u.s.", {}},
    {"USA", {}},
    {"A.", {}},
    {"Mr.X", {}},
    {"A. Smith", {}},
};

// Groups are spelled and parted by commas, and separators may be mixed or doubled. The plus is
// spoken in "+1" but dropped in "(+1)". Digits without separators are refused. Numbers with
// capital words go the other way: their digit parts are whole numbers, so "0800" is "eight
// hundred", and they need at least three parts, none of them empty.
inline constexpr Row kTelephoneRows[] = {
    {"(555) 123-4567", "five five five, one two three, four five six seven"},
    {"555.123.4567", "five five five, one two three, four five six seven"},
    {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
    {"+1-555-123-4567", "plus one, five five five, one two three, four five six seven"},
    {"+ 1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
    {"(+1) 555 123 4567", "one, five five five, one two three, four five six seven"},
    {"555-1234", "five five five, one two three four"},
    {"555-123", {}},
    {"5551234567", {}},
    {"+15551234567", {}},
    {"555--1234", "five five five, one two three four"},
    {"555-1234 ext 5", {}},
    {"555/123/4567", {}},
    {"555\t123 4567", {}},
    {"\uFF15\uFF15\uFF15-\uFF11\uFF12\uFF13\uFF14", {}},  // full-width digits
    {"1-800-CALL-NOW", "one, eight hundred, CALL NOW"},
    {"CALL-1-800", "CALL one, eight hundred"},
    {"0800-CALL-NOW", "eight hundred, CALL NOW"},
    {"1-800-Call-Now", {}},
    {"800-CALL", {}},
    {"1-800-CALL-", {}},
    {"99999999999999999999-CALL-NOW", {}},  // a digit part beyond 64 bits
    {"123-456-789", "one two three, four five six, seven eight nine"},
    {"", {}},
};

// Dots, slashes and the at sign are named, but "?" and "=" merely part the words: "a?b=c" is "a b
// c". Some joined words are split, as in "early access program", while "helpdesk" stays whole.
// Four groups of digits are enough for an address, with no limit of 255. The result for
// "example.com/" ends in a blank, which belongs to the expected text.
inline constexpr Row kElectronicRows[] = {
    {"jane.doe@example.com", "jane dot doe at example dot com"},
    {"news@dudero.example.com", "news at DUDERO dot example dot com"},
    {"user_1@mail.example.test", "user underscore one at mail dot example dot TEST"},
    {"sign.in@example.de", "sign dot IN at example dot DE"},
    {"user@example.com", "user at example dot com"},
    {"earlyaccessprogram@example.com", "early access program at example dot com"},
    {"zirideveloper@example.com", "ZIRI developer at example dot com"},
    {"cudadeveloper@example.com", "cudadeveloper at example dot com"},
    {"helpdesk@example.com", "helpdesk at example dot com"},
    {"x@y", "x at Y"},
    {"x@y@z", {}},
    {"https://www.example.com/index.html",
     "HTTPS colon slash slash WWW dot example dot com slash index dot HTML"},
    {"HTTP://EXAMPLE.COM/A.JSON", "HTTP colon slash slash example dot com slash a dot JSON"},
    {"file:///tmp/a.txt", "file colon slash slash slash tmp slash a dot txt"},
    {"www.dudero.example", "WWW dot DUDERO dot example"},
    {"www.example.com/a?b=c", "WWW dot example dot com slash a b c"},
    {"www.example.com/a+b&c", "WWW dot example dot com slash a plus b ampersand c"},
    {"example.com", "example dot com"},
    {"example.de", "example dot DE"},
    {"example.test", "example dot test"},
    {"developer.dudero.test/ziri-zone", "developer dot dudero dot test slash ziri dash zone"},
    {"photo.jpg", "photo dot jpeg"},
    {"ftp.example.com", "FTP dot example dot com"},
    {"example.com/", "example dot com slash "},
    {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
    {"999.1.1.1", "nine nine nine dot one dot one dot one"},
    {"Input/Output", "input slash output"},
    {"input / output", "input slash output"},
    {"and/or", {}},
    {"AND/OR", {}},
    {"a/b2", {}},
    {"example.com.", {}},
    {"see example.com", {}},
    {"example.museum", {}},
    {"e.g", {}},
    {"1.2.3", {}},
    {"123.com", {}},
    {"@example.com", {}},
    {"", {}},
};

// "A1" and "CO2" are refused for their capitals and final 0, 1 or 2, while "A10" passes because a
// digit stands before the last character. In "2024-01-15" each part is judged alone: a number, a
// spelled "01" and a number. "A90000000000000000000" is round and so has to be read as a number,
// which fails beyond 64 bits; a run that is spelled has no such limit.
inline constexpr Row kSerialRows[] = {
    {"ABC123", "ABC one two three"},  {"A100", "A one hundred"},     {"A007", "A zero zero seven"},
    {"B52", "B fifty two"},           {"X1000", "X one thousand"},   {"X1001", "X one zero zero one"},
    {"3M", "three M"},                {"MP3", "MP three"},           {"mp3", "mp three"},
    {"H2O", "H two O"},               {"Ab1", "Ab one"},             {"A1", {}},
    {"B2", {}},                       {"CO2", {}},                   {"XYZ0", {}},
    {"A3", "A three"},                {"A10", "A ten"},
    {"1234", "one thousand two hundred thirty four"},                {"12345", "one two three four five"},
    {"0123", "zero one two three"},   {"5", "five"},                 {"AB-12", "AB-twelve"},
    {"2024-01-15", "two thousand twenty four-zero one-fifteen"},     {"-5", "-five"},
    {"AB1-", "AB one-"},              {"5/s", "five per S"},         {"100/H", "one hundred per H"},
    {"24/7", "twenty four/seven"},    {"5/st", "five/st"},           {"1/2", "one/two"},
    {"$5", "dollar five"},            {"#1", "hash one"},            {"A&B2", "A and B two"},
    {"5=5", "five equals five"},      {"20%", "twenty percent"},     {"\u20AC10", "euro ten"},
    {"R&D", {}},                      {"ABC", {}},                   {"A-B", {}},
    {"AB 12", {}},                    {"AB.12", {}},                 {"AB_12", {}},
    {"A,1", {}},                      {"99999999999999999999/s", {}},
    {"A90000000000000000000", {}},  // a round run beyond 64 bits
    {"", {}},
};

// House numbers are read in pairs: "123" is "one twenty three", "1600" "sixteen hundred", but
// "305" is spelled and "2005" is "two thousand five". The street type is matched in any case, the
// direction only as a capital, so the "n" in "123 n Main St" stays. "Ct" is Court before the
// comma, and "CT" after the town is Connecticut. A street type already written out is refused, as
// is 4294967296, which is 2 to the 32nd.
inline constexpr Row kAddressRows[] = {
    {"123 Main St", "one twenty three Main Street"},
    {"123 main st", "one twenty three main Street"},
    {"123 Main ST", "one twenty three Main Street"},
    {"305 Elm Ave", "three zero five Elm Avenue"},
    {"1600 Oak Blvd", "sixteen hundred Oak Boulevard"},
    {"2005 Elm Dr", "two thousand five Elm Drive"},
    {"0 Elm Dr", "zero Elm Drive"},
    {"42 5th Ave", "forty two fifth Avenue"},
    {"1905 N Main St, Springfield, IL 62704",
     "nineteen zero five North Main Street, Springfield, Illinois six two seven zero four"},
    {"12 Oak Ct, Hartford, CT 06103", "twelve Oak Court, Hartford, Connecticut zero six one zero three"},
    {"123 Main St,Springfield", "one twenty three Main Street, Springfield"},
    {"123 Main St, Springfield, il 62704-1234", "one twenty three Main Street, Springfield, il 62704-1234"},
    {"123 n Main St", "one twenty three n Main Street"},
    {"123 N St", "one twenty three North Street"},
    {"123 Way", "one twenty three Way"},
    {"123 Main Street", {}},
    {"123 Main St NW", {}},
    {"123 Main St Apt 4", {}},
    {"123 Main St.", {}},
    {"123 Main St,", {}},
    {"123 N", {}},
    {"N Main St", {}},
    {"123, Main St", {}},
    {"10 Way Rd", {}},
    {"4294967296 Elm Dr", {}},
    {"0042 Elm Dr", "forty two Elm Drive"},
    {"", {}},
};

// Several texts here have another reading in other tables: "24/7" is "two four slash seven" here
// and "twenty four/seven" as a serial code, and "50%" is "fifty percent" as a measure. The order
// in which rules are asked therefore decides what is heard. "MP3" is refused for want of a small
// letter.
inline constexpr Row kWordRows[] = {
    {"mp3", "mp three"},          {"4you", "four you"},       {"abc123", "abc one two three"},
    {"Mp3", "Mp three"},          {"MP3", {}},                {"hello", {}},
    {"2024", {}},                 {"R&D", "R and D"},         {"Q&A", "Q and A"},
    {"A++", "A plus plus"},       {"w/o", "w slash o"},       {"24/7", "two four slash seven"},
    {"50%", "five zero percent"}, {"#1", "hash one"},         {"x^2", "x circumflex two"},
    {"x=1", "x equal sign one"},  {"20\u00B0", "two zero degree"}, {"snake_case", "snake underscore case"},
    {"%", "percent"},             {"and/or", {}},             {"AND/OR", {}},
    {"and/or/but", "and slash or slash but"},                 {"e-mail", {}},
    {"it's", {}},                 {"a b", {}},                {"caf\u00E92", {}},
    {"", {}},
};

// Rows of the other six whitelists.
inline constexpr Row kGermanWhitelistRows[] = {
    {"GmbH", "gesellschaft mit beschraenkter haftung"}, {"gmbh", {}}, {"z.B.", "zum beispiel"}};
// "S.A." is a company form here, while the English table reads the same text as the initials "SA".
inline constexpr Row kSpanishWhitelistRows[] = {{"S.A.", "sociedad anonima"}, {"p.ej.", "por ejemplo"}};
// "U.S.A." is refused: reading dotted initials is not shared by every language.
inline constexpr Row kFrenchWhitelistRows[] = {
    {"no", "numero"}, {"No", "numero"}, {"c.-\u00E0-d.", "c'est-a-dire"}, {"U.S.A.", {}}};
inline constexpr Row kHindiWhitelistRows[] = {{"Rs", "rupaye"}, {"U.S.A.", {}}};
// The leading blank shows that the text is trimmed before the lookup.
inline constexpr Row kJapaneseWhitelistRows[] = {{" Inc.", "kabushiki gaisha"}};
inline constexpr Row kChineseWhitelistRows[] = {{"Ltd.", "youxian gongsi"}};

// Ties a rule to its examples, so that one test body can run over all of them.
struct RuleRows {
  std::string_view name;
  Rule rule;
  // A span lets tables of different lengths share one record type. It owns nothing and points at
  // the constant tables above.
  std::span<const Row> rows;
};

// Test names show the rule, not the record's bytes.
inline void PrintTo(const RuleRows& rows, std::ostream* out) { *out << rows.name; }

// Every rule with its rows.
inline constexpr RuleRows kRuleRows[] = {
    {"cardinal", cardinal::parse, kCardinalRows},
    {"ordinal", ordinal::parse, kOrdinalRows},
    {"decimal", decimal::parse, kDecimalRows},
    {"fraction", fraction::parse, kFractionRows},
    {"money", money::parse, kMoneyRows},
    {"measure", measure::parse, kMeasureRows},
    {"date", date::parse, kDateRows},
    {"time", time::parse, kTimeRows},
    {"roman", roman::parse, kRomanRows},
    {"math", math::parse, kMathRows},
    {"range", range::parse, kRangeRows},
    {"telephone", telephone::parse, kTelephoneRows},
    {"electronic", electronic::parse, kElectronicRows},
    {"serial", serial::parse, kSerialRows},
    {"address", address::parse, kAddressRows},
    {"word", word::parse, kWordRows},
    {"en_whitelist", whitelist::parse, kEnglishWhitelistRows},
    {"de_whitelist", de::whitelist::parse, kGermanWhitelistRows},
    {"es_whitelist", es::whitelist::parse, kSpanishWhitelistRows},
    {"fr_whitelist", fr::whitelist::parse, kFrenchWhitelistRows},
    {"hi_whitelist", hi::whitelist::parse, kHindiWhitelistRows},
    {"ja_whitelist", ja::whitelist::parse, kJapaneseWhitelistRows},
    {"zh_whitelist", zh::whitelist::parse, kChineseWhitelistRows},
};

}  // namespace oskeline::tn::en::written_rows
