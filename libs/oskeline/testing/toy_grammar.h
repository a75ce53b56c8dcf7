// Toy grammars for tests, written in the member format: state and arc lists,
// or string pairs, turned into transducer bytes and gzip members. C++17.
#pragma once

#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace oskeline::testing {

struct ToyArc {
  int ilabel = 0;
  int olabel = 0;
  float weight = 0;
  int next = 0;
};

struct ToyState {
  float final = std::numeric_limits<float>::infinity();  // not final
  std::vector<ToyArc> arcs;
};

struct ToyGrammar {
  long long start = 0;  // -1: no start state
  std::vector<ToyState> states;
  bool inputSymbols = false;  // store a small input symbol table
};

// The decoded binary transducer, arcs in the order given.
std::string transducerBytes(const ToyGrammar& grammar);
std::string memberBytes(const ToyGrammar& grammar, const std::string& name = "toy.fst");
// Gzips decoded bytes as a member (for damaged transducer data).
std::string gzipped(const std::string& contents, const std::string& name = "toy.fst");

// State 0 starts a path per pair (input bytes to output bytes, the weight on
// its first arc) ending in one final state; arcs sorted by input label.
ToyGrammar stringPairs(const std::vector<std::tuple<std::string, std::string, float>>& pairs);

}  // namespace oskeline::testing
