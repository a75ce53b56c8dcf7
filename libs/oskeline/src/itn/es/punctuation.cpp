#include "libs/oskeline/src/itn/es/punctuation.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::es::punctuation {

namespace {

PairList buildSpanishPunctuation(const void*) {
  return {{"signo de interrogación", "?"}, {"signo de exclamación", "!"}, {"dos puntos", ":"},
          {"punto y coma", ";"},           {"punto", "."},                {"coma", ","},
          {"guión", "-"}};
}

}  // namespace

const Lazy<PairList> PUNCTUATION(buildSpanishPunctuation);

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  for (const auto& [spoken, mark] : PUNCTUATION.deref()) {
    if (text == spoken) return std::string(mark);
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::es::punctuation
