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
  std::vector<ComposedArc> arcs;
};

struct ComposedMachine {
  std::int32_t start = 0;
  std::vector<ComposedState> states;
};

// Absent when the grammar has no path for the text or the facility reports
// an error (unsorted transitions among them); the error is not passed on.
std::optional<ComposedMachine> composeWithText(const Grammar& grammar, std::string_view text);

}  // namespace oskeline::fst
