// The facility's part of applying a grammar to a text: the text's byte
// acceptor composed with the grammar, trimmed and without empty-label
// transitions, handed back as plain data for the engine's own search.
// C++17, naming no type of the transducer library.
#pragma once

#include "libs/oskeline/facility/grammar.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace oskeline::fst {

struct ComposedArc {
  std::int32_t ilabel = 0;
  std::int32_t olabel = 0;
  float weight = 0;
  std::int32_t next = 0;
};

struct ComposedState {
  std::optional<float> final;
  // The state's transitions: arcs[firstArc] onwards, arcCount of them.
  std::uint32_t firstArc = 0;
  std::uint32_t arcCount = 0;
};

struct ComposedMachine {
  std::int32_t start = 0;
  std::vector<ComposedState> states;
  std::vector<ComposedArc> arcs;
};

// Absent when the grammar has no path for the text or the facility reports
// an error (unsorted transitions among them); the error is not passed on.
// Grammars of byte labels are composed directly (see flat_grammar.h), any
// other through the transducer library; both give the same machine.
std::optional<ComposedMachine> composeWithText(const Grammar& grammar, std::string_view text);

// Test hook: always through the transducer library.
std::optional<ComposedMachine> composeWithTextByLibrary(const Grammar& grammar, std::string_view text);

}  // namespace oskeline::fst
