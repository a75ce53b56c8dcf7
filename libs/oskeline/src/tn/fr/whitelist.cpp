/*
 * Holds the French abbreviations and signs that are replaced by fixed words, such as "Mme" by
 * "madame". The replacements are written without accents.
 */
#include "libs/oskeline/src/tn/fr/whitelist.h"

namespace oskeline::tn::fr::whitelist {

namespace {

TextTable buildFrenchWrittenWhitelist(const void*) {
  // Forms with and without the final dot need an entry each, as do capital and small letters: "Dr"
  // and "Dr.", "No" and "no". A new abbreviation should be added in each spelling that is meant to
  // match.
  return makeTextTable({
    {"\u00D7", "par"}, {"M.", "monsieur"}, {"M", "monsieur"}, {"Mme", "madame"}, {"Mme.", "madame"}, {"Mlle", "mademoiselle"},
    {"Mlle.", "mademoiselle"}, {"Dr", "docteur"}, {"Dr.", "docteur"}, {"Prof.", "professeur"}, {"St", "saint"},
    {"St.", "saint"}, {"Jr.", "junior"}, {"Sr.", "senior"}, {"c.-à-d.", "c'est-a-dire"},
    {"c-à-d", "c'est-a-dire"}, {"etc.", "et cetera"}, {"p.ex.", "par exemple"},
    {"p. ex.", "par exemple"}, {"Av.", "avenue"}, {"av.", "avenue"},
    // Before the era "av." is "avant", not the avenue.
    {"av. J.-C.", "avant Jesus-Christ"},
    {"Bd.", "boulevard"}, {"Cie", "compagnie"}, {"Ste", "societe"}, {"No", "numero"}, {"no", "numero"},
    {"n\u00B0", "numero"}, {"N\u00B0", "numero"},
    {"env.", "environ"}, {"p.", "page"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildFrenchWrittenWhitelist);

}  // namespace oskeline::tn::fr::whitelist
