// French spoken punctuation marks and the marks they stand for.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

namespace oskeline::itn::fr::punctuation {

// (spoken words, mark), in a fixed order.
extern const Lazy<PairList> PUNCTUATION;

// The written form when the whole text is one of the French spoken
// punctuation marks, else nothing.
RuleResult parse(std::string_view text);

}  // namespace oskeline::itn::fr::punctuation
