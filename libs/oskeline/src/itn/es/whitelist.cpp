#include "libs/oskeline/src/itn/es/whitelist.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::es::whitelist {

namespace {

// A phrase counts only as whole words: at an end of the text or next to a
// space, comma or full stop ("doctorado" holds no "doctor").
bool isSpanishPhraseBoundary(char c) { return c == ' ' || c == ',' || c == '.'; }

}  // namespace

RuleResult parse(std::string_view span) {
  // Tried in this order: "doctora" before "doctor", "señorita" before "señor".
  static const PairList WHITELIST = {
      {"estados unidos", "EE. UU."}, {"por ejemplo", "p.ej."}, {"etcétera", "etc."}, {"doctora", "Dra."},
      {"doctor", "Dr."},             {"señorita", "Srta."},    {"señora", "Sra."},   {"señor", "Sr."},
      {"ustedes", "Uds."},           {"usted", "Ud."},
  };
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  for (const auto& [spoken, written] : WHITELIST) {
    if (text == spoken) return std::string(written);
  }
  for (const auto& [spoken, written] : WHITELIST) {
    for (std::size_t found = text.find(spoken); found != std::string_view::npos; found = text.find(spoken, found + 1)) {
      const std::size_t end = found + spoken.size();
      if ((found > 0 && !isSpanishPhraseBoundary(text[found - 1])) ||
          (end < text.size() && !isSpanishPhraseBoundary(text[end]))) {
        continue;
      }
      // Only this one phrase is written; the rest stays as lowered.
      std::string out(text.substr(0, found));
      out += written;
      out += text.substr(end);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::es::whitelist
