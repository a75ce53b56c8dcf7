#include "libs/oskeline/src/tn/hi/whitelist.h"

namespace oskeline::tn::hi::whitelist {

namespace {

TextTable buildHindiWrittenWhitelist(const void*) {
  return makeTextTable({
    {"Dr.", "daaktor"}, {"Dr", "daaktor"}, {"Mr.", "shri"}, {"Mr", "shri"}, {"Mrs.", "shreemati"},
    {"Mrs", "shreemati"}, {"Ms.", "sushri"}, {"Ms", "sushri"}, {"Shri", "shri"}, {"Smt.", "shreemati"},
    {"Prof.", "pradhyaapak"}, {"St.", "sant"}, {"Jr.", "kanishth"}, {"Sr.", "varishth"}, {"etc.", "ityaadi"},
    {"vs.", "banam"}, {"vs", "banam"}, {"No.", "sankhya"}, {"Km", "kilometre"}, {"Rs.", "rupaye"},
    {"Rs", "rupaye"},
  });
}

}  // namespace

const Lazy<TextTable> WHITELIST(buildHindiWrittenWhitelist);

}  // namespace oskeline::tn::hi::whitelist
