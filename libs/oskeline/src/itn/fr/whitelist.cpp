#include "libs/oskeline/src/itn/fr/whitelist.h"

namespace oskeline::itn::fr::whitelist {

namespace {

TextTable buildFrenchSpokenWhitelist(const void*) {
  return makeTextTable({
    {"docteur", "Dʳ"}, {"docteures", "Dʳᵉˢ"}, {"monsieur", "M."}, {"messieurs", "MM."}, {"madame", "Mᵐᵉ"},
    {"mesdames", "Mᵐᵉˢ"}, {"mademoiselle", "Mˡˡᵉ"}, {"mademoiselles", "Mˡˡᵉˢ"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildFrenchSpokenWhitelist);

}  // namespace oskeline::itn::fr::whitelist
