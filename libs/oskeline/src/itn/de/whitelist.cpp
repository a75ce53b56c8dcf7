#include "libs/oskeline/src/itn/de/whitelist.h"

namespace oskeline::itn::de::whitelist {

namespace {

PairList buildGermanSpokenWhitelist(const void*) {
  return {{"zum beispiel", "z.B."}, {"das heißt", "d.h."}, {"das heisst", "d.h."},
          {"und so weiter", "usw."}, {"beziehungsweise", "bzw."}, {"doktor", "Dr."},
          {"professor", "Prof."}, {"mister", "Mr."}, {"miss", "Ms."},
          {"misses", "Mrs."}, {"nummer", "Nr."}};
}

}  // namespace

const Lazy<PairList> WHITELIST(buildGermanSpokenWhitelist);

}  // namespace oskeline::itn::de::whitelist
