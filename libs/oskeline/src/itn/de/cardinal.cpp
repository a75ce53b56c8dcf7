#include "libs/oskeline/src/itn/de/cardinal.h"

namespace oskeline::itn::de::cardinal {

namespace {

NumberTable buildGermanOnes(const void*) {
  return makeTable<std::int64_t>({{"null", 0}, {"eins", 1}, {"ein", 1}, {"eine", 1}, {"einer", 1}, {"zwei", 2},
                                  {"drei", 3}, {"vier", 4}, {"fünf", 5}, {"sechs", 6}, {"sieben", 7},
                                  {"acht", 8}, {"neun", 9}, {"zehn", 10}, {"elf", 11}, {"zwölf", 12},
                                  {"dreizehn", 13}, {"vierzehn", 14}, {"fünfzehn", 15}, {"sechzehn", 16},
                                  {"siebzehn", 17}, {"achtzehn", 18}, {"neunzehn", 19}});
}

NumberTable buildGermanTens(const void*) {
  return makeTable<std::int64_t>({{"zwanzig", 20}, {"dreißig", 30}, {"dreissig", 30}, {"vierzig", 40},
                                  {"fünfzig", 50}, {"sechzig", 60}, {"siebzig", 70}, {"achtzig", 80},
                                  {"neunzig", 90}});
}

WideNumberTable buildGermanScales(const void*) {
  return makeTable<__int128>({{"hundert", powerOfTen(2)}, {"tausend", powerOfTen(3)},
                              {"million", powerOfTen(6)}, {"millionen", powerOfTen(6)},
                              {"milliarde", powerOfTen(9)}, {"milliarden", powerOfTen(9)},
                              {"billion", powerOfTen(12)}, {"billionen", powerOfTen(12)},
                              {"billiarde", powerOfTen(15)}, {"billiarden", powerOfTen(15)},
                              {"trillion", powerOfTen(18)}, {"trillionen", powerOfTen(18)}});
}

WordList buildGermanPassthrough(const void*) {
  return {"null", "eins", "ein", "eine", "einer", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"};
}

}  // namespace

const Lazy<NumberTable> ONES(buildGermanOnes);
const Lazy<NumberTable> TENS(buildGermanTens);
const Lazy<WideNumberTable> SCALES(buildGermanScales);
const Lazy<WordList> PASSTHROUGH(buildGermanPassthrough);

}  // namespace oskeline::itn::de::cardinal
