#include "libs/oskeline/src/itn/fr/cardinal.h"

namespace oskeline::itn::fr::cardinal {

namespace {

NumberTable buildFrenchOnes(const void*) {
  return makeTable<std::int64_t>({{"zero", 0}, {"un", 1}, {"une", 1}, {"deux", 2}, {"trois", 3}, {"quatre", 4},
                                  {"cinq", 5}, {"six", 6}, {"sept", 7}, {"huit", 8}, {"neuf", 9}, {"dix", 10},
                                  {"onze", 11}, {"douze", 12}, {"treize", 13}, {"quatorze", 14}, {"quinze", 15},
                                  {"seize", 16}});
}

NumberTable buildFrenchTens(const void*) {
  return makeTable<std::int64_t>({{"trente", 30}, {"quarante", 40}, {"cinquante", 50}, {"soixante", 60},
                                  {"septante", 70}, {"huitante", 80}, {"octante", 80}, {"nonante", 90}});
}

WideNumberTable buildFrenchScales(const void*) {
  return makeTable<__int128>({{"cent", powerOfTen(2)}, {"cents", powerOfTen(2)}, {"mille", powerOfTen(3)},
                              {"million", powerOfTen(6)}, {"millions", powerOfTen(6)},
                              {"milliard", powerOfTen(9)}, {"milliards", powerOfTen(9)},
                              {"billion", powerOfTen(12)}, {"billions", powerOfTen(12)},
                              {"billiard", powerOfTen(15)}, {"billiards", powerOfTen(15)},
                              {"trillion", powerOfTen(18)}, {"trillions", powerOfTen(18)}});
}

}  // namespace

const Lazy<NumberTable> ONES(buildFrenchOnes);
const Lazy<NumberTable> TENS(buildFrenchTens);
const Lazy<WideNumberTable> SCALES(buildFrenchScales);

}  // namespace oskeline::itn::fr::cardinal
