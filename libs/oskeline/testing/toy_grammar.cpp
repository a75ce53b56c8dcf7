/*
 * Builds small OpenFst transducers for tests and serializes them to bytes, bare or as a gzip
 * member. stringPairs fills a ToyGrammar, transducerBytes writes it out, and memberBytes passes
 * those bytes to gzipped. Nothing is shared between calls.
 */
#include "libs/oskeline/testing/toy_grammar.h"

#include "libs/oskeline/facility/member_writer.h"

#include <fst/arcsort.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <sstream>

namespace oskeline::testing {

std::string transducerBytes(const ToyGrammar& grammar) {
  ::fst::StdVectorFst machine;
  // All states exist before the second loop, so an arc may lead to a higher-numbered one.
  for (std::size_t s = 0; s < grammar.states.size(); ++s) machine.AddState();
  for (std::size_t s = 0; s < grammar.states.size(); ++s) {
    const auto state = static_cast<::fst::StdArc::StateId>(s);
    // The default infinity is the tropical zero, which leaves a state non-final.
    machine.SetFinal(state, ::fst::TropicalWeight(grammar.states[s].final));
    for (const auto& arc : grammar.states[s].arcs) {
      machine.AddArc(state, ::fst::StdArc(arc.ilabel, arc.olabel, ::fst::TropicalWeight(arc.weight), arc.next));
    }
  }
  machine.SetStart(static_cast<::fst::StdArc::StateId>(grammar.start));
  if (grammar.inputSymbols) {
    ::fst::SymbolTable symbols("toy");
    symbols.AddSymbol("<eps>", 0);
    symbols.AddSymbol("a", 'a');
    machine.SetInputSymbols(&symbols);
  }
  std::ostringstream out;
  machine.Write(out, ::fst::FstWriteOptions("toy"));
  return out.str();
}

std::string gzipped(const std::string& contents, const std::string& name) {
  return fst::gzipMember(contents, name);
}

std::string memberBytes(const ToyGrammar& grammar, const std::string& name) {
  return gzipped(transducerBytes(grammar), name);
}

ToyGrammar stringPairs(const std::vector<std::tuple<std::string, std::string, float>>& pairs) {
  ToyGrammar grammar;
  grammar.states.emplace_back();  // 0: start
  grammar.states.emplace_back();  // 1: final
  grammar.states[1].final = 0;
  for (const auto& [in, out, weight] : pairs) {
    const std::size_t length = std::max(in.size(), out.size());
    int current = 0;
    for (std::size_t i = 0; i < length; ++i) {
      // The last position leads to the shared final state 1: "ab" to "x" gives a:x into a new
      // state, then b:0 into 1.
      int next = 1;
      if (i + 1 < length) {
        next = static_cast<int>(grammar.states.size());
        grammar.states.emplace_back();
      }
      ToyArc arc;
      // Without the cast a byte such as 0xC3 would become a negative label where char is signed.
      arc.ilabel = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
      arc.olabel = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
      arc.weight = i == 0 ? weight : 0;
      arc.next = next;
      // Indexed afresh because emplace_back above may have moved the states.
      grammar.states[static_cast<std::size_t>(current)].arcs.push_back(arc);
      current = next;
    }
    // A pair of empty strings has no arc to carry its weight, so the start state becomes final;
    // the lowest such weight wins.
    if (length == 0) grammar.states[0].final = std::min(grammar.states[0].final, weight);
  }
  for (auto& state : grammar.states) {
    std::stable_sort(state.arcs.begin(), state.arcs.end(),
                     [](const ToyArc& a, const ToyArc& b) { return a.ilabel < b.ilabel; });
  }
  return grammar;
}

}  // namespace oskeline::testing
