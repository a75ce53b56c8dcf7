/*
 * Replaces a spoken French title by its written abbreviation when the trimmed, lower-cased text
 * equals a whole table key; longer phrases give nothing.
 */
#include "libs/oskeline/src/itn/fr/whitelist.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::fr::whitelist {

namespace {

// Keys must stay lower case: parse lowers its text before the lookup, so a capitalised key would
// not be found.
TextTable buildFrenchSpokenWhitelist(const void*) {
  return makeTextTable({
    {"docteur", "Dʳ"}, {"docteures", "Dʳᵉˢ"}, {"monsieur", "M."}, {"messieurs", "MM."}, {"madame", "Mᵐᵉ"},
    {"mesdames", "Mᵐᵉˢ"}, {"mademoiselle", "Mˡˡᵉ"}, {"mademoiselles", "Mˡˡᵉˢ"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildFrenchSpokenWhitelist);

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const TextTable& table = WHITELIST.deref();
  const auto found = table.find(text_routines::trim(lowered));
  if (found == table.end()) return std::nullopt;
  return std::string(found->second);
}

}  // namespace oskeline::itn::fr::whitelist
