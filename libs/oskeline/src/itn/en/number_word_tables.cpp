// The English number and ordinal words, in a file of their own: the grammar
// builder, which compiles as C++17, spells with them, while the rules that
// read them live in their modules' files.
#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/ordinal.h"

namespace oskeline::itn::en::cardinal {

namespace {

// Runs to nineteen because these numbers are single words in English; from twenty on, a tens word
// takes a ones word behind it. The unnamed argument is not used.
NumberTable buildEnglishOnes(const void*) {
  return makeTable<std::int64_t>({{"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},
                                  {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9},
                                  {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13},
                                  {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
                                  {"eighteen", 18}, {"nineteen", 19}});
}

// Has no "ten", which stands with the ones.
NumberTable buildEnglishTens(const void*) {
  return makeTable<std::int64_t>({{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50},
                                  {"sixty", 60}, {"seventy", 70}, {"eighty", 80}, {"ninety", 90}});
}

// Sextillion, 10^21, is beyond a signed 64-bit integer, which ends near 9.2 * 10^18, so this table
// holds 128-bit values. The rows are not in order of size: lakh, 10^5, and crore, 10^7, follow
// sextillion.
WideNumberTable buildEnglishScales(const void*) {
  return makeTable<__int128>({{"hundred", powerOfTen(2)}, {"thousand", powerOfTen(3)}, {"million", powerOfTen(6)},
                              {"billion", powerOfTen(9)}, {"trillion", powerOfTen(12)},
                              {"quadrillion", powerOfTen(15)}, {"quintillion", powerOfTen(18)},
                              {"sextillion", powerOfTen(21)}, {"lakh", powerOfTen(5)}, {"crore", powerOfTen(7)}});
}

}  // namespace

const Lazy<NumberTable> ONES(buildEnglishOnes);
const Lazy<NumberTable> TENS(buildEnglishTens);
const Lazy<WideNumberTable> SCALES(buildEnglishScales);

}  // namespace oskeline::itn::en::cardinal

namespace oskeline::itn::en::ordinal {

namespace {

// Forms such as "first", "fifth" and "twelfth" are not the cardinal plus "th", so the words are
// listed in full. None of them recurs in the other two ordinal tables, so the order of lookup does
// not matter.
NumberTable buildEnglishOrdinalOnes(const void*) {
  return makeTable<std::int64_t>({{"zeroth", 0}, {"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4},
                                  {"fifth", 5}, {"sixth", 6}, {"seventh", 7}, {"eighth", 8}, {"ninth", 9},
                                  {"tenth", 10}, {"eleventh", 11}, {"twelfth", 12}, {"thirteenth", 13},
                                  {"fourteenth", 14}, {"fifteenth", 15}, {"sixteenth", 16},
                                  {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}});
}

// Dropping "th" does not give the cardinal back here, so ordinal::parse adds these values instead:
// 100 + 20 for "one hundred twentieth".
NumberTable buildEnglishOrdinalTens(const void*) {
  return makeTable<std::int64_t>({{"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40}, {"fiftieth", 50},
                                  {"sixtieth", 60}, {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}});
}

// Each word is a cardinal scale word plus "th". ordinal::parse relies on this when it drops the
// last two letters; a new row needs the same form and its cardinal in SCALES.
NumberTable buildEnglishOrdinalScales(const void*) {
  return makeTable<std::int64_t>(
      {{"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}});
}

}  // namespace

// The extern declarations in ordinal.h give these const objects external linkage; without them
// they would be visible in this file only.
const Lazy<NumberTable> ORDINAL_ONES(buildEnglishOrdinalOnes);
const Lazy<NumberTable> ORDINAL_TENS(buildEnglishOrdinalTens);
const Lazy<NumberTable> ORDINAL_SCALES(buildEnglishOrdinalScales);

}  // namespace oskeline::itn::en::ordinal
