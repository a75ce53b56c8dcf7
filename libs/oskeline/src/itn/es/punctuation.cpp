/*
 * Answers a text that is the Spanish name of a punctuation mark with the mark itself, so "coma"
 * gives ",".
 */
#include "libs/oskeline/src/itn/es/punctuation.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::es::punctuation {

namespace {

// Names are written in lowercase because parse lowercases the text before looking it up.
PairList buildSpanishPunctuation(const void*) {
  return {{"signo de interrogación", "?"}, {"signo de exclamación", "!"}, {"dos puntos", ":"},
          {"punto y coma", ";"},           {"punto", "."},                {"coma", ","},
          {"guión", "-"}};
}

}  // namespace

const Lazy<PairList> PUNCTUATION(buildSpanishPunctuation);

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  if (const auto mark = counterpartOf(PUNCTUATION.deref(), text_routines::trim(lowered))) return std::string(*mark);
  return std::nullopt;
}

}  // namespace oskeline::itn::es::punctuation
