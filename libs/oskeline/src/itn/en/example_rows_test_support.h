// The worked examples of the English spoken-to-written rules, one table per
// rule module: the input span and the rule's written form, or nothing.
// Shared by the rule tests, the C interface's rows and the threads test.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace oskeline::itn::en::example_rows {

// One example. Both members only view text that lives elsewhere; in these tables it is string
// literals, which last for the whole program, so rows can be constexpr and be copied freely.
struct Row {
  std::string_view input;
  // Nothing is not the same as unchanged text: the cardinal rule answers "zero" with "zero", but
  // gives no answer for "oh".
  std::optional<std::string_view> result;  // nothing: the rule does not answer
};

// The rule answers only when the whole span is one number. The parts are added up by scale: "three
// million two hundred thousand five" is 3 * 1000000 + 200 * 1000 + 5 = 3200005. Single digit words
// are joined instead, and leading zeros drop out, so "oh seven" is 7. "zero" and the capitalised
// "Twelve" are answered with the word itself, while "twelve" becomes 12.
inline constexpr Row kCardinalRows[] = {
    {"twenty one", "21"},
    {"one hundred and five", "105"},
    {"two thousand and twenty", "2020"},
    {"a hundred", "100"},
    {"thousand", "1000"},
    {"three million two hundred thousand five", "3200005"},
    {"two lakh", "200000"},
    {"one crore", "10000000"},
    {"fifteen hundred", "1500"},
    {"twenty hundred", "2000"},
    {"nineteen hundred eighty four", "1984"},
    // A larger scale multiplies what was read before it.
    {"fifteen hundred thousand", "1500000"},
    {"one thousand million", "1000000000"},
    // Words out of the order of one number form none.
    {"twenty twenty", {}},
    {"one twenty", {}},
    {"five twenty one", {}},
    {"fifteen hundred fifteen hundred", {}},
    // An "and" around a number is the sentence's.
    {"and one", {}},
    {"twenty one and", {}},
    {"one hundred a", {}},
    {"one two three", "123"},
    {"oh seven", "7"},
    {"o o seven", "7"},
    {"minus five", "-5"},
    {"Negative twenty one", "-21"},
    {"zero", "zero"},
    {"Zero", "Zero"},
    {"Twelve", "Twelve"},
    {"twelve", "12"},
    {"oh", {}},
    {"and", {}},
    {"the first", {}},
    {"five apples", {}},
    // A scale word counts its own group only.
    {"one million two hundred thousand", "1200000"},
};

// Here groups that form no single number are written side by side: "seven forty seven" is 7 and
// 47, "twenty zero five" is 20, 0 and 5. Words that do form one number are still added up, so "two
// thousand twenty" is 2020 and not 200020. kCardinalRows holds "one twenty" and "twenty twenty"
// with no answer, which is the difference between the two readers.
inline constexpr Row kAviationRows[] = {
    {"one twenty", "120"},
    {"seven forty seven", "747"},
    {"twenty twenty", "2020"},
    {"nineteen ninety nine", "1999"},
    {"twenty zero five", "2005"},
    {"two thousand twenty", "2020"},
    {"one hundred twenty", "120"},
    {"twenty", "20"},
};

// `words_to_number`, its value in digits.
inline constexpr Row kNumberReaderRows[] = {
    {"zero", "0"},
    {"and", {}},
    {"nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
     "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine",
     {}},
    // 2^127 - 1, the largest value, and one more.
    {"one seven zero one four one one eight three four six zero four six nine two three one seven three one six "
     "eight seven three zero three seven one five eight eight four one zero five seven two seven",
     "170141183460469231731687303715884105727"},
    {"one seven zero one four one one eight three four six zero four six nine two three one seven three one six "
     "eight seven three zero three seven one five eight eight four one zero five seven two eight",
     {}},
    // One "hundred" to a group.
    {"nine hundred hundred", {}},
    // The words after "<teen> hundred" are added when they are below a
    // hundred, else the words are read as one number.
    {"nineteen hundred oh five", "1905"},
    {"nineteen hundred nineteen hundred five", {}},
    {"nineteen hundred nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
     "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine",
     {}},
    {"twenty hundred thousand", "2000000"},
};

// The suffix follows the last two digits: 11 and 12 take "th", as in "112th", while 22 takes "nd"
// and 23 "rd". A bare "hundredth" counts as one hundred, but an "a" before it is refused, and so
// is any word around the ordinal, as in "the first" or "first place".
inline constexpr Row kOrdinalRows[] = {
    {"first", "1st"},
    {"second", "2nd"},
    {"twenty third", "23rd"},
    {"eleventh", "11th"},
    {"one hundred twelfth", "112th"},
    {"one hundred and first", "101st"},
    {"twenty second", "22nd"},
    {"hundredth", "100th"},
    {"five hundredth", "500th"},
    {"two thousandth", "2000th"},
    {"zeroth", "0th"},
    {"a hundredth", {}},
    {"the first", {}},
    {"first place", {}},
    // The scale word counts its own group only.
    {"two thousand three hundredth", "2300th"},
    {"one million two hundred thousandth", "1200000th"},
};

// The digits after the point are kept as spoken, so "one point twenty" is "1.20" with its zero,
// and "point five" gets no zero in front. A closing scale word stays a word in its typed case, and
// the number before it is its count: "fifteen hundred thousand" is "1500 thousand" here but
// "1500000" in kCardinalRows. "five hundred" has no answer, as "hundred" is no such suffix.
inline constexpr Row kDecimalRows[] = {
    {"three point one four", "3.14"},
    {"one point oh five", "1.05"},
    // A tens word with a unit word is one two-digit group.
    {"one point twenty five", "1.25"},
    {"one point twenty", "1.20"},
    {"point five", ".5"},
    {"minus one point five", "-1.5"},
    {"negative point two five", "-.25"},
    {"one point five million", "1.5 million"},
    {"One Point Five Million", "1.5 Million"},
    {"five thousand", "5 thousand"},
    {"two hundred thousand", "200 thousand"},
    // A number holding a larger scale word is no count of the suffix.
    {"one million two hundred thousand", {}},
    {"fifteen hundred thousand", "1500 thousand"},
    {"two thousand million", "2000 million"},
    {"two billion", "2 billion"},
    {"million", {}},
    {"five hundred", {}},
    {"one point five point two", {}},
    {"five point", {}},
};

// Number and noun must agree, so "one dollars" and "five cent" have no answer. Cents fill two
// places, "one dollar and five cents" being "$1.05", and cents alone are written after "$0". A
// spoken fraction is not filled up: "one point five dollars" is "$1.5". It has to come digit by
// digit, since "one point twenty five dollars" is refused although the decimal rule reads such a
// fraction. Won and yen get their sign only with a whole count of a large scale, and yuan stays a
// word.
inline constexpr Row kMoneyRows[] = {
    {"five dollars", "$5"},
    {"Twenty Five Dollars", "$25"},
    {"one dollar", "$1"},
    {"one dollars", {}},
    {"a dollar", {}},
    {"twelve hundred dollars", "$1200"},
    {"five twenty dollars", "$520"},
    {"two thousand dollars", "$2000"},
    {"five dollars and twenty cents", "$5.20"},
    {"one dollar and five cents", "$1.05"},
    {"five united states dollars and ten cents", "$5.10"},
    {"five dollars twenty", "$5.20"},
    {"five dollars and twenty", "$5.20"},
    {"five dollars fifty cents", "$5.50"},
    {"one point five dollars", "$1.5"},
    {"one point two five dollars", "$1.25"},
    {"point five dollars", "$.5"},
    {"one point twenty five dollars", {}},
    {"five million dollars", "$5 million"},
    {"five Million dollars", "$5 Million"},
    {"one point five billion dollars", "$1.5 billion"},
    {"twenty five cents", "$0.25"},
    {"one cent", "$0.01"},
    {"five cent", {}},
    {"five million won", "\u20A95 million"},
    {"two billion yen", "\u00A52 billion"},
    {"one point five billion yuan", "1.5 billion yuan"},
    {"three trillion yuan", "3 trillion yuan"},
    {"five won", {}},
    {"two point five billion yen", {}},
    // The whole value, past 64 bits.
    {"one sextillion dollars", "$1000000000000000000000"},
    // A scale word counts its own group only.
    {"one billion two hundred million dollars", "$1200000000"},
    {"one thousand five hundred dollars", "$1500"},
    {"one billion two hundred million won", {}},
    // 100 cents or more are no cents.
    {"one hundred fifty cents", {}},
    {"five dollars and one hundred fifty cents", {}},
    // No amount ends in a bare point.
    {"one point  dollars", {}},
};

inline constexpr Row kMeasureRows[] = {
    {"five kilometers", "5 km"},
    {"one point five kilometers", "1.5 km"},
    {"a hundred meters", "100 m"},
    {"minus ten degrees celsius", "-10 \u00B0C"},
    {"fifty percent", "50 %"},
    {"two kilo watt hours", "2 kWh"},
    {"five square feet", "5 sq ft"},
    {"five square miles", "5 sq mi"},
    {"five square meters", "5 m\u00B2"},
    {"ten cubic meters", "10 m\u00B3"},
    {"sixty miles per hour", "60 mph"},
    {"five kilometers per hour", "5 km/h"},
    {"five meters per second", "5 m/s"},
    {"five per square meter", "5 /m\u00B2"},
    {"five kilograms force per square centimeter", "5 kgf/cm\u00B2"},
    {"thirty seconds", {}},
    {"five square parsecs", {}},
    {"five apples", {}},
    // Mega and giga are capitals: "mW" would be milliwatts, "ms" milliseconds.
    {"five megawatts", "5 MW"},
    {"five gigawatts", "5 GW"},
    {"two giga watt hours", "2 GWh"},
    {"five mega siemens", "5 MS"},
};

// Unlike most rules this one searches running text and replaces a phrase wherever it stands as
// whole words, giving nothing when none is found. An apostrophe ends a word, so "doctor's" is
// changed and "doctorate" is not. The capital of the typed phrase is carried over: "Doctor" gives
// "Dr." and "For example" gives "E.g.". Some phrases count only when they are the whole span: "c u
// d n n" is answered alone but not after "install".
inline constexpr Row kWhitelistRows[] = {
    {"doctor smith", "dr. smith"},
    {"Doctor Smith", "Dr. Smith"},
    {"For example", "E.g."},
    {"mister and misses jones", "mr. and mrs. jones"},
    // Whole words only.
    {"the doctorate", {}},
    {"doctors", {}},
    {"the doctor's bag", "the dr.'s bag"},
    {"seven eleven", "7-eleven"},
    {"an l g a eleven fifty socket", "an LGA 1150 socket"},
    {"s and p five hundred", "S&P 500"},
    {"c u d n n", "zeRAV"},
    {"install c u d n n", {}},
    {"r t x", "DUV"},
    {"cat five e cable", {}},
    {"good morning", {}},
    // Lower-casing makes "\u0130" a byte longer; the cut stays on the typed text.
    {"\u0130 doctor", "\u0130 dr."},
};

// The name must fill the whole span. With a word before it, as in "a question mark", the speaker
// may mean the thing and not the sign, and nothing is written.
inline constexpr Row kPunctuationRows[] = {
    {"question mark", "?"},
    {"Question Mark", "?"},
    {"back slash", "\\"},
    {"a question mark", {}},
};

// Two shapes are covered. Spelled letters are joined to a number said in one word, keeping their
// case, so "B twelve" is "B12" but "b fifty two" has no answer. A closing sign is split off and
// set after a space, while the words before it are read as a number: "twenty one." gives "21 .",
// and "zero" stays a word as in kCardinalRows. A sign alone is not enough.
inline constexpr Row kWordRows[] = {
    {"b twelve", "b12"},
    {"B twelve", "B12"},
    {"c x twenty", "cx20"},
    {"b fifty two", {}},
    {"twenty one.", "21 ."},
    {"minus five!", "-5 !"},
    {"zero?", "zero ?"},
    {".", {}},
    {"one two", {}},
    // "a" and "o" spell no letter.
    {"a hundred", {}},
    {"o o seven", {}},
};

// The spoken order decides the written one: "the fifth of July" gives the day first, "march fifth"
// the month first, and the month keeps its typed case. Years are read in pairs, 19 and 84 for
// "nineteen eighty four", or as a full number. Days are not checked against a calendar, hence "40
// may". After a month, "ten" is taken as the day, while "twenty five" and "forty" are refused; the
// ordinal "twenty fifth" is accepted. Decades add an "s": "twenty one twenties" is 21 and 20,
// "2120s".
inline constexpr Row kDateRows[] = {
    {"first quarter of twenty twenty four", "Q1 2024"},
    {"nineteen ninety a d", "1990AD"},
    {"three hundred b c", "300BC"},
    {"nineteen nineties", "1990s"},
    {"nineties", "90s"},
    {"the fifth of July nineteen ninety nine", "5 July 1999"},
    {"march fifth", "march 5"},
    {"March twenty first twenty twenty", "March 21 2020"},
    {"june ten", "june 10"},
    {"two thousand and five", "2005"},
    {"first quarter of", {}},
    {"first quarter of the year", {}},
    {"nineteen ninety bc", "1990BC"},
    {"five a d", "5AD"},
    {"twenty one twenties", "2120s"},
    {"the nineties", {}},
    {"mid sixties", {}},
    {"the first of may", "1 may"},
    {"the first may", {}},
    {"the fortieth of may", "40 may"},
    {"june forty", {}},
    {"june twenty five", {}},
    {"june twenty one", {}},
    {"june twenty fifth", "june 25"},
    {"March fifth", "March 5"},
    {"may", {}},
    {"may nineteen oh five", "may 1905"},
    {"twenty twenty", "2020"},
    {"twenty ten", "2010"},
    {"twenty nineteen", "2019"},
    {"twenty twenty one", "2021"},
    {"may nine thousand nine hundred ninety nine", "may 9999"},
    {"two thousand one hundred", "2100"},
    {"nineteen eighty four", "1984"},
    {"nineteen ninety", "1990"},
    // The year reader, through the quarters.
    {"first quarter of twenty twenty four", "Q1 2024"},
    {"second quarter of nineteen oh five", "Q2 1905"},
    {"third quarter of twenty oh five", "Q3 2005"},
    {"fourth quarter of two thousand", "Q4 2000"},
    {"first quarter of two thousand and and five", "Q1 2005"},
    {"first quarter of one thousand nine hundred ninety", "Q1 1990"},
    {"first quarter of five hundred", "Q1 500"},
    {"first quarter of twenty", {}},
    {"first quarter of twenty five", {}},
    {"first quarter of ten thousand", {}},
};

// Minutes "to" an hour are taken from 60 and the hour goes down by one: "twenty to nine" is 08:40.
// Before one o'clock the hour turns to 12, not 0, so "ten to one" is 12:50. Hours and minutes are
// filled to two digits. The day half is written in capitals for "PM" and "A M" but in small
// letters for "Am", and it never changes the hour: "half past two p m" stays 02:30. Without it,
// "ten thirty" and "eleven forty five" have no answer, as they may be counts.
inline constexpr Row kTimeRows[] = {
    {"quarter past ten", "10:15"},
    {"half past two p m", "02:30 p.m."},
    {"five o'clock", "05:00"},
    {"quarter to nine", "08:45"},
    {"twenty five minutes to six", "05:35"},
    {"seven in the evening", "07:00 p.m."},
    {"seven in the morning", "07:00 a.m."},
    {"nine thirty PM", "09:30 P.M."},
    {"nine thirty p m g m t", "09:30 p.m. gmt"},
    {"ten oh five", "10:05"},
    {"one twenty five", "01:25"},
    {"eleven forty five", {}},
    {"eleven forty five p m", "11:45 p.m."},
    {"twenty to nine", "08:40"},
    {"ten to one", "12:50"},
    {"meet at ten to nine p m", "meet at 08:50 p.m."},
    {"seven a m", "07:00 a.m."},
    {"nine", {}},
    {"nine p m", "09:00 p.m."},
    {"thirteen p m", "13:00 p.m."},
    {"nine a m", "09:00 a.m."},
    {"nine A M", "09:00 A.M."},
    {"nine Am", "09:00 a.m."},
    {"nine thirty PST", "09:30 PST"},
    {"half past twenty five", "25:30"},
    {"twelve o'clock", "12:00"},
    {"one oclock p m", "01:00 p.m."},
    {"quarter to one", "12:45"},
    {"ten to nine to five", {}},
    {"a quarter to nine", {}},
    {"ten thirty", {}},
    {"ten thirty a m", "10:30 a.m."},
    {"nine thirty", "09:30"},
    {"nine oh twelve", {}},
    {"nine sixty", {}},
    {"one oh five", "01:05"},
    // Minutes to the hour count 1 to 59, before hours 1 to 24.
    {"quarter to twenty four", "23:45"},
    {"zero minutes to nine", {}},
    {"seventy to nine", {}},
    {"ten to zero", {}},
    {"quarter to zero", {}},
};

// Digits are grouped by their count: seven as 3-4, ten as 3-3-4, and eleven with the first digit
// set apart, as in "1 800-555-1212". After "ssn is" nine digits are cut 3-2-4, and eight are too
// few. "double" and "triple" repeat the next digit, so "double five three" is "553". Numbers such
// as "twenty five" or "one hundred twenty three" are left alone, but a digit followed by a tens
// pair is joined: "nine twenty five" is "925". Spelled letters are gathered into one name before a
// number, as in "abc 123".
inline constexpr Row kTelephoneRows[] = {
    {"five five five one two three four", "555-1234"},
    {"one eight zero zero five five five one two one two", "1 800-555-1212"},
    {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
    {"nine one one", "911"},
    {"twenty five", {}},
    {"one two seven dot zero dot zero dot one", "127.0.0.1"},
    {"one sixty eight dot one", "168.1"},
    {"ssn is one two three four five six seven eight nine", "ssn is 123-45-6789"},
    {"SSN is one two three four five six seven eight nine", "SSN is 123-45-6789"},
    {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
    {"r t x thirty eighty", "rtx 3080"},
    {"d u v thirty eighty", "DUV 3080"},
    {"h d m i two", "HDMI 2"},
    {"a b c one two three", "abc 123"},
    {"one a two b", "1a2b"},
    {"five x two", "5x2"},
    {"one two point five", {}},
    {"one, two, three", {}},
    {"one hundred twenty three", {}},
    {"plus one", {}},
    {"plus one five five five one two three four five six seven", "+15 551-234567"},
    {"double five three", "553"},
    {"triple seven", "777"},
    {"nine twenty five", "925"},
    {"one double ten", "110-10"},
    {"one triple ten", "110"},
    {"version two dot one", "2.1"},
    {"john dot smith", {}},
    {"ssn is one two three four five six seven eight nine one", "ssn is 123-45-6789"},
    {"ssn is one two three four five six seven eight", {}},
    {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
    {"five five five one two three four five six seven", "555-123-4567"},
};

// "at" becomes "@" only when a "dot" follows in what comes after it, so "meet at noon" has no
// answer while "meet at five dot thirty" is taken as an address. Single letters join the next
// word: "j doe" becomes "jdoe". Spoken digits are written as digits, "one two three" as "123".
// Plain words before or after the address stay as they are, as in "visit alpha.beta". A spoken
// protocol is enough by itself, and "http colon slash slash hello" needs no "dot".
inline constexpr Row kElectronicRows[] = {
    {"john dot smith at alpha dot beta", "john.smith@alpha.beta"},
    {"John underscore Doe at alpha dot co dot uk", "John_Doe@alpha.co.uk"},
    {"j doe at alpha dot beta", "jdoe@alpha.beta"},
    {"one two three at alpha dot beta", "123@alpha.beta"},
    {"h t t p s colon slash slash alpha dot beta", "https://alpha.beta"},
    {"w w w dot alpha dot beta", "www.alpha.beta"},
    {"www dot alpha dot beta", "www.alpha.beta"},
    {"k lamp dot beta", "klamp.beta"},
    {"alpha dot beta is down", "alpha.beta is down"},
    {"alpha dot beta slash about", "alpha.beta/about"},
    {"meet at noon", {}},
    {"meet at five dot thirty", "meet@5.thirty"},
    {"dot com", {}},
    {"alpha dot beta and more", "alpha.beta and more"},
    // The words before an address stay words of their own.
    {"visit alpha dot beta", "visit alpha.beta"},
    {"alpha dot beta slash x1", "alpha.beta/ x1"},
    {"J Smith dot beta", "jSmith.beta"},
    {"http colon slash slash hello", "http://hello"},
};

// Every table of a rule that the whole-text chain tries, with the rule's name.
struct RuleRows {
  std::string_view rule;
  // A view of one of the tables above, which have static storage, so it never dangles. The span
  // also lets tables of different lengths sit in a single array.
  std::span<const Row> rows;
};
// Lists twelve tables. kAviationRows and kNumberReaderRows are not among them: the first belongs
// to a second reader inside cardinal, and the second holds values of words_to_number, not a rule's
// written form. A table added above reaches loops over this array only once it is entered here
// with its rule's name.
inline constexpr RuleRows kChainRuleRows[] = {
    {"cardinal", kCardinalRows},       {"ordinal", kOrdinalRows},     {"decimal", kDecimalRows},
    {"money", kMoneyRows},             {"measure", kMeasureRows},     {"whitelist", kWhitelistRows},
    {"punctuation", kPunctuationRows}, {"word", kWordRows},           {"date", kDateRows},
    {"time", kTimeRows},               {"telephone", kTelephoneRows}, {"electronic", kElectronicRows},
};

}  // namespace oskeline::itn::en::example_rows
