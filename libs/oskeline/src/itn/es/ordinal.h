// Spanish spoken ordinal numbers and their written form, with the ordinal
// words the Spanish spoken-to-written rules read.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <unordered_map>

namespace oskeline::itn::es::ordinal {

// An ordinal word's number and form: 'm' masculine, 'f' feminine, 'r' the
// shortened masculine ("primer", "tercer"), which the written ending follows.
struct OrdinalWord {
  std::int64_t number = 0;
  char form = 'm';
  bool operator==(const OrdinalWord& other) const { return number == other.number && form == other.form; }
};
using OrdinalTable = std::unordered_map<std::string_view, OrdinalWord>;

// The ordinal words of one to nine that stay words when they stand alone.
extern const Lazy<WordList> PASSTHROUGH;
extern const Lazy<OrdinalTable> ORDINALS;
extern const Lazy<OrdinalTable> ORDINAL_UNITS;

// The written form when the whole text is one of the Spanish spoken ordinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::es::ordinal
