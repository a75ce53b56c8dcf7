// Applies one grammar to one text: the text's byte acceptor composed with
// the grammar, then a single-pass cheapest-path search over the result.
// Re-entrant; the grammar is only read.
#pragma once

#include "libs/oskeline/facility/grammar.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskeline::fst::engine {

// Texts longer than this get no result: the composed machine grows with the
// text, and an unbounded one costs seconds and gigabytes.
inline constexpr std::size_t kMaxTextBytes = 4096;

// Test hook: what the search chose.
struct Trace {
  std::int32_t finalState = -1;  // in the composed machine
};

// The output of the cheapest path as UTF-8 (invalid sequences replaced), or
// nothing: no path, an empty output, an over-long text, or a facility error.
std::optional<std::string> apply_grammar(const Grammar& grammar, std::string_view text, Trace* trace = nullptr);

}  // namespace oskeline::fst::engine
