#include "libs/oskeline/src/itn/en/ordinal.h"

namespace oskeline::itn::en::ordinal {

namespace {

NumberTable buildEnglishOrdinalOnes(const void*) {
  return makeTable<std::int64_t>({{"zeroth", 0}, {"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4},
                                  {"fifth", 5}, {"sixth", 6}, {"seventh", 7}, {"eighth", 8}, {"ninth", 9},
                                  {"tenth", 10}, {"eleventh", 11}, {"twelfth", 12}, {"thirteenth", 13},
                                  {"fourteenth", 14}, {"fifteenth", 15}, {"sixteenth", 16},
                                  {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}});
}

NumberTable buildEnglishOrdinalTens(const void*) {
  return makeTable<std::int64_t>({{"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40}, {"fiftieth", 50},
                                  {"sixtieth", 60}, {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}});
}

NumberTable buildEnglishOrdinalScales(const void*) {
  return makeTable<std::int64_t>(
      {{"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}});
}

}  // namespace

const Lazy<NumberTable> ORDINAL_ONES(buildEnglishOrdinalOnes);
const Lazy<NumberTable> ORDINAL_TENS(buildEnglishOrdinalTens);
const Lazy<NumberTable> ORDINAL_SCALES(buildEnglishOrdinalScales);

}  // namespace oskeline::itn::en::ordinal
