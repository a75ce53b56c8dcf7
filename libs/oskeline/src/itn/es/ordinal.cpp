#include "libs/oskeline/src/itn/es/ordinal.h"

namespace oskeline::itn::es::ordinal {

namespace {

WordList buildSpanishOrdinalPassthrough(const void*) {
  return {"primero", "primera", "primer", "segundo", "segunda", "tercero", "tercera",
          "tercer",  "cuarto",  "cuarta", "quinto",  "quinta",  "sexto",   "sexta",
          "séptimo", "séptima", "octavo", "octava",  "noveno",  "novena"};
}

OrdinalTable buildSpanishOrdinals(const void*) {
  return makeTable<OrdinalWord>({
      {"décimo", {10, 'm'}},          {"décima", {10, 'f'}},          {"undécimo", {11, 'm'}},
      {"undécima", {11, 'f'}},        {"decimoprimero", {11, 'm'}},   {"decimoprimera", {11, 'f'}},
      {"decimoprimer", {11, 'r'}},    {"duodécimo", {12, 'm'}},       {"duodécima", {12, 'f'}},
      {"decimotercero", {13, 'm'}},   {"decimotercera", {13, 'f'}},   {"decimocuarto", {14, 'm'}},
      {"decimoquinto", {15, 'm'}},    {"decimosexto", {16, 'm'}},     {"decimoséptimo", {17, 'm'}},
      {"decimoctavo", {18, 'm'}},     {"decimonoveno", {19, 'm'}},    {"vigésimo", {20, 'm'}},
      {"vigésima", {20, 'f'}},        {"vigesimosegundo", {22, 'm'}}, {"vigesimosegunda", {22, 'f'}},
      {"vigesimoctavo", {28, 'm'}},   {"trigésimo", {30, 'm'}},       {"trigésima", {30, 'f'}},
      {"cuadragésimo", {40, 'm'}},    {"quincuagésimo", {50, 'm'}},   {"sexagésimo", {60, 'm'}},
      {"septuagésimo", {70, 'm'}},    {"octogésimo", {80, 'm'}},      {"nonagésimo", {90, 'm'}},
      {"centésimo", {100, 'm'}},      {"centésima", {100, 'f'}},
  });
}

OrdinalTable buildSpanishOrdinalUnits(const void*) {
  return makeTable<OrdinalWord>({
      {"primero", {1, 'm'}}, {"primera", {1, 'f'}}, {"primer", {1, 'r'}},    {"segundo", {2, 'm'}},
      {"segunda", {2, 'f'}}, {"tercero", {3, 'm'}}, {"tercera", {3, 'f'}},   {"tercer", {3, 'r'}},
      {"cuarto", {4, 'm'}},  {"cuarta", {4, 'f'}},  {"quinto", {5, 'm'}},    {"quinta", {5, 'f'}},
      {"sexto", {6, 'm'}},   {"sexta", {6, 'f'}},   {"séptimo", {7, 'm'}},   {"séptima", {7, 'f'}},
      {"octavo", {8, 'm'}},  {"octava", {8, 'f'}},  {"noveno", {9, 'm'}},    {"novena", {9, 'f'}},
      {"undécimo", {11, 'm'}}, {"undécima", {11, 'f'}},
  });
}

}  // namespace

const Lazy<WordList> PASSTHROUGH(buildSpanishOrdinalPassthrough);
const Lazy<OrdinalTable> ORDINALS(buildSpanishOrdinals);
const Lazy<OrdinalTable> ORDINAL_UNITS(buildSpanishOrdinalUnits);

}  // namespace oskeline::itn::es::ordinal
