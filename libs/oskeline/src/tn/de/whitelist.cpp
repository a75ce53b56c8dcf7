#include "libs/oskeline/src/tn/de/whitelist.h"

namespace oskeline::tn::de::whitelist {

namespace {

TextTable buildGermanWrittenWhitelist(const void*) {
  return makeTextTable({
    {"Dr.", "doktor"}, {"Dr", "doktor"}, {"Hr.", "herr"}, {"Hr", "herr"}, {"Fr.", "frau"}, {"Fr", "frau"},
    {"Prof.", "professor"}, {"Prof", "professor"}, {"St.", "sankt"}, {"St", "sankt"}, {"Jr.", "junior"},
    {"Sr.", "senior"}, {"z.B.", "zum beispiel"}, {"d.h.", "das heisst"}, {"usw.", "und so weiter"},
    {"etc.", "et cetera"}, {"bzw.", "beziehungsweise"}, {"evtl.", "eventuell"}, {"ca.", "circa"},
    {"Nr.", "nummer"}, {"Str.", "strasse"}, {"GmbH", "gesellschaft mit beschraenkter haftung"},
    {"AG", "aktiengesellschaft"}, {"Abt.", "abteilung"}, {"Tel.", "telefon"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildGermanWrittenWhitelist);

}  // namespace oskeline::tn::de::whitelist
