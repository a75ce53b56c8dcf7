/*
 * Looks up a lower-cased, trimmed span as a whole in a fixed table of German mark names, so that
 * "Punkt" gives "."; a text that is no entry gives nothing.
 */
#include "libs/oskeline/src/itn/de/punctuation.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::de::punctuation {

namespace {

// Built on first use; threads that arrive together wait for the one build.
const PairList& germanPunctuation() {
  // The names stand in lower case because the span is lowered before the lookup; an entry with a
  // capital would never match.
  static const PairList PUNCTUATION = {
      {"fragezeichen", "?"}, {"ausrufezeichen", "!"}, {"doppelpunkt", ":"},
      {"semikolon", ";"},    {"punkt", "."},          {"komma", ","},
      {"bindestrich", "-"},  {"gedankenstrich", "\u2014"}, {"anführungszeichen", "\""},
  };
  return PUNCTUATION;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  if (const auto mark = counterpartOf(germanPunctuation(), text_routines::trim(lowered))) return std::string(*mark);
  return std::nullopt;
}

}  // namespace oskeline::itn::de::punctuation
