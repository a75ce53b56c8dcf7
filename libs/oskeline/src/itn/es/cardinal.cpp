#include "libs/oskeline/src/itn/es/cardinal.h"

namespace oskeline::itn::es::cardinal {

namespace {

WordList buildSpanishCardinalPassthrough(const void*) {
  return {"cero", "uno", "una", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
}

WideNumberTable buildSpanishScales(const void*) {
  return makeTable<__int128>({{"mil", powerOfTen(3)}, {"millón", powerOfTen(6)}, {"millones", powerOfTen(6)},
                              {"millardo", powerOfTen(9)}, {"millardos", powerOfTen(9)},
                              {"billón", powerOfTen(12)}, {"billones", powerOfTen(12)},
                              {"trillón", powerOfTen(18)}, {"trillones", powerOfTen(18)},
                              {"cuatrillón", powerOfTen(24)}, {"cuatrillones", powerOfTen(24)}});
}

NumberTable buildSpanishOnes(const void*) {
  return makeTable<std::int64_t>({{"cero", 0}, {"uno", 1}, {"un", 1}, {"una", 1}, {"dos", 2}, {"tres", 3},
                                  {"cuatro", 4}, {"cinco", 5}, {"seis", 6}, {"siete", 7}, {"ocho", 8},
                                  {"nueve", 9}, {"diez", 10}, {"once", 11}, {"doce", 12}, {"trece", 13},
                                  {"catorce", 14}, {"quince", 15}, {"dieciséis", 16}, {"diecisiete", 17},
                                  {"dieciocho", 18}, {"diecinueve", 19}, {"veinte", 20}, {"veintiún", 21},
                                  {"veintiuno", 21}, {"veintiuna", 21}, {"veintidós", 22}, {"veintitrés", 23},
                                  {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiséis", 26},
                                  {"veintisiete", 27}, {"veintiocho", 28}, {"veintinueve", 29}});
}

NumberTable buildSpanishHundreds(const void*) {
  return makeTable<std::int64_t>({{"cien", 100}, {"ciento", 100}, {"doscientos", 200}, {"doscientas", 200},
                                  {"trescientos", 300}, {"trescientas", 300}, {"cuatrocientos", 400},
                                  {"cuatrocientas", 400}, {"quinientos", 500}, {"quinientas", 500},
                                  {"seiscientos", 600}, {"seiscientas", 600}, {"setecientos", 700},
                                  {"setecientas", 700}, {"ochocientos", 800}, {"ochocientas", 800},
                                  {"novecientos", 900}, {"novecientas", 900}});
}

}  // namespace

NumberTable build_tens(const void*) {
  return makeTable<std::int64_t>({{"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"sesenta", 60},
                                  {"setenta", 70}, {"ochenta", 80}, {"noventa", 90}});
}

const Lazy<WordList> PASSTHROUGH(buildSpanishCardinalPassthrough);
const Lazy<WideNumberTable> SCALES(buildSpanishScales);
const Lazy<NumberTable> ONES(buildSpanishOnes);
const Lazy<NumberTable> TENS(build_tens);
const Lazy<NumberTable> HUNDREDS(buildSpanishHundreds);

}  // namespace oskeline::itn::es::cardinal
