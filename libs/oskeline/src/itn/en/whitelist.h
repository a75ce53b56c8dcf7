// English fixed spoken phrases and their written forms.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::en::whitelist {

// (spoken phrase, written form), tried in this order.
extern const Lazy<PairList> REPLACEMENTS;

// The text with every fixed spoken phrase of the whitelist written, each
// where it first stands as whole words (a capital first letter stays
// capital: "Doctor Smith" gives "Dr. Smith"), or nothing when the text
// holds none; four phrases are written only as the whole text ("r t x").
RuleResult parse(std::string_view text);

// True when the text, lower-cased and trimmed, is exactly one of the
// spoken phrases: the sentence form writes only such a span, so that the
// words around a phrase stay free for the other rules.
bool is_phrase(std::string_view text);

}  // namespace oskeline::itn::en::whitelist
