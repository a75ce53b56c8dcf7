#include "libs/oskeline/src/itn/en/cardinal.h"

namespace oskeline::itn::en::cardinal {

namespace {

NumberTable buildEnglishOnes(const void*) {
  return makeTable<std::int64_t>({{"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},
                                  {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9},
                                  {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13},
                                  {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
                                  {"eighteen", 18}, {"nineteen", 19}});
}

NumberTable buildEnglishTens(const void*) {
  return makeTable<std::int64_t>({{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50},
                                  {"sixty", 60}, {"seventy", 70}, {"eighty", 80}, {"ninety", 90}});
}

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
