/*
 * Holds the table that turns Hindi and English abbreviations into romanised Hindi words.
 */
#include "libs/oskeline/src/tn/hi/whitelist.h"

namespace oskeline::tn::hi::whitelist {

namespace {

// Forms with and without the point are separate keys. Some exist only with it: "No." becomes
// "sankhya", but a bare "No" has no entry here, so this table leaves the English word alone.
TextTable buildHindiWrittenWhitelist(const void*) {
  return makeTextTable({
    {"Dr.", "daaktor"}, {"Dr", "daaktor"}, {"Mr.", "shri"}, {"Mr", "shri"}, {"Mrs.", "shreemati"},
    {"Mrs", "shreemati"}, {"Ms.", "sushri"}, {"Ms", "sushri"}, {"Shri", "shri"}, {"Smt.", "shreemati"},
    {"Prof.", "pradhyaapak"}, {"St.", "sant"}, {"Jr.", "kanishth"}, {"Sr.", "varishth"}, {"etc.", "ityaadi"},
    {"vs.", "banam"}, {"vs", "banam"}, {"No.", "sankhya"}, {"Km", "kilometre"}, {"Rs.", "rupaye"},
    {"Rs", "rupaye"}, {"\u00D7", "guna"},
    // Abbreviations written in Devanagari.
    {"\u0921\u0949.", "daaktor"}, {"\u092A\u094D\u0930\u094B.", "pradhyaapak"},
    {"\u0930\u0941.", "rupaye"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildHindiWrittenWhitelist);

}  // namespace oskeline::tn::hi::whitelist
