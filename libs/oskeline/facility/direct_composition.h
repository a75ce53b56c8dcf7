// A text's byte acceptor composed with a grammar of byte labels, trimmed and
// freed of empty-label transitions, built straight from the grammar's flat
// arrays. It builds the machine the transducer library builds for the same
// pair (lazy composition under the sequence filter expanded from the start
// pair, trimming, epsilon removal): the same states in the same numbering,
// the same transitions in the same order, the same float weights, so that
// the engine's search and its ties come out alike. C++17.
#pragma once

#include "libs/oskeline/facility/composition.h"
#include "libs/oskeline/facility/flat_grammar.h"

#include <optional>
#include <string_view>

namespace oskeline::fst {

// The grammar must be `direct` and the text free of zero bytes (which the
// acceptor would turn into empty-label transitions). Absent when the
// grammar has no path for the text.
std::optional<ComposedMachine> composeDirectly(const FlatGrammar& grammar, std::string_view text);

}  // namespace oskeline::fst
