#include "libs/oskeline/src/itn/en/cardinal.h"

namespace oskeline::itn::en::cardinal {

namespace {

NumberTable buildOnes(const void*) {
  return makeTable<std::int64_t>({{"zero", 0}, {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},
                                  {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9},
                                  {"ten", 10}, {"eleven", 11}, {"twelve", 12}, {"thirteen", 13},
                                  {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
                                  {"eighteen", 18}, {"nineteen", 19}});
}

NumberTable buildTens(const void*) {
  return makeTable<std::int64_t>({{"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50},
                                  {"sixty", 60}, {"seventy", 70}, {"eighty", 80}, {"ninety", 90}});
}

constexpr __int128 power10(int exponent) {
  __int128 value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

WideNumberTable buildScales(const void*) {
  return makeTable<__int128>({{"hundred", power10(2)}, {"thousand", power10(3)}, {"million", power10(6)},
                              {"billion", power10(9)}, {"trillion", power10(12)},
                              {"quadrillion", power10(15)}, {"quintillion", power10(18)},
                              {"sextillion", power10(21)}, {"lakh", power10(5)}, {"crore", power10(7)}});
}

}  // namespace

const Lazy<NumberTable> ONES(buildOnes);
const Lazy<NumberTable> TENS(buildTens);
const Lazy<WideNumberTable> SCALES(buildScales);

}  // namespace oskeline::itn::en::cardinal
