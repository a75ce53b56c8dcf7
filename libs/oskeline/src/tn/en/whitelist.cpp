/*
 * Supplies the table of English abbreviations and fixed forms with their spoken words, through a
 * Lazy object that is given the builder function.
 */
#include "libs/oskeline/src/tn/en/whitelist.h"

namespace oskeline::tn::en::whitelist {

namespace {

TextTable buildEnglishWrittenWhitelist(const void*) {
  // Keys are complete written forms in their exact case. Spellings with and without the full stop
  // are separate entries, so "Dr" needs its own beside "Dr.", and "tv" does not cover "TV".
  return makeTextTable({
    {"Dr.", "doctor"}, {"Dr", "doctor"}, {"Mrs.", "misses"}, {"Mrs", "misses"}, {"Mr.", "mister"},
    {"Mr", "mister"}, {"Ms.", "miss"}, {"Ms", "miss"}, {"St.", "saint"}, {"St", "saint"},
    {"Prof.", "professor"}, {"Jr.", "junior"}, {"Sr.", "senior"}, {"Gen.", "general"}, {"Gov.", "governor"}, {"Sen.", "senator"}, {"\u00D7", "by"},
    {"Rep.", "representative"},
    {"Sgt.", "sergeant"}, {"Capt.", "captain"}, {"Lt.", "lieutenant"}, {"Rev.", "reverend"},
    {"e.g.", "for example"}, {"i.e.", "that is"}, {"etc.", "et cetera"}, {"vs.", "versus"}, {"vs", "versus"},
    {"ft.", "feet"}, {"in.", "inches"}, {"oz.", "ounces"}, {"lb.", "pounds"}, {"lbs.", "pounds"},
    {"Ave.", "avenue"}, {"Blvd.", "boulevard"}, {"Dept.", "department"}, {"Inc.", "incorporated"},
    {"Corp.", "corporation"}, {"Ltd.", "limited"}, {"Co.", "company"}, {"No.", "number"},
    {"approx.", "approximately"}, {"tv", "TV"}, {"ssn", "SSN"}, {"401(k)", "four oh one k"},
    {"Mt.", "mount"}, {"Mt", "mount"}, {"Mtn.", "mountain"},
    // Round the clock, not a fraction.
    {"24/7", "twenty four seven"},
  });
}

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it, the
// name would be private to this source file.
const Lazy<TextTable> WHITELIST(buildEnglishWrittenWhitelist);

}  // namespace oskeline::tn::en::whitelist
