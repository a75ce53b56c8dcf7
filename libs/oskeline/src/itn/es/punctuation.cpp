#include "libs/oskeline/src/itn/es/punctuation.h"

namespace oskeline::itn::es::punctuation {

namespace {

PairList buildSpanishPunctuation(const void*) {
  return {{"signo de interrogación", "?"}, {"signo de exclamación", "!"}, {"dos puntos", ":"},
          {"punto y coma", ";"},           {"punto", "."},                {"coma", ","},
          {"guión", "-"}};
}

}  // namespace

const Lazy<PairList> PUNCTUATION(buildSpanishPunctuation);

}  // namespace oskeline::itn::es::punctuation
