/*
 * Composes a text, seen as a chain of byte transitions, with a grammar and copies the result into
 * plain arrays. composeWithText picks the route: direct grammars and texts without zero bytes go
 * to composeDirectly, the rest to the library. The library route composes, trims and removes empty
 * transitions in that order, testing for errors after each step, and returns nothing once a step
 * fails or no path is left.
 */
#include "libs/oskeline/facility/composition.h"

#include "libs/oskeline/facility/direct_composition.h"
#include "libs/oskeline/facility/grammar_impl.h"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/matcher.h>
#include <fst/rmepsilon.h>

#include <cassert>
#include <limits>

namespace oskeline::fst {

namespace {

using ::fst::StdArc;
using Matcher = ::fst::SortedMatcher<::fst::StdFst>;
using Filter = ::fst::SequenceComposeFilter<Matcher>;

::fst::StdVectorFst acceptorOf(std::string_view text) {
  ::fst::StdVectorFst acceptor;
  auto state = acceptor.AddState();
  acceptor.SetStart(state);
  for (const char c : text) {
    // Going through unsigned char keeps labels in 0 to 255. Where char is signed, byte 0xC3 would
    // otherwise become -61 instead of 195.
    const auto label = static_cast<StdArc::Label>(static_cast<unsigned char>(c));
    const auto next = acceptor.AddState();
    acceptor.AddArc(state, StdArc(label, label, StdArc::Weight::One(), next));
    state = next;
  }
  // For an empty text the start state is also the final one, so the grammar must accept without
  // reading anything.
  acceptor.SetFinal(state, StdArc::Weight::One());
  assert(acceptor.Start() == 0 && "start state");
  return acceptor;
}

// Passing false only reads the property bits already known, so the test computes nothing.
bool failed(const ::fst::StdFst& machine) { return machine.Properties(::fst::kError, false) != 0; }

}  // namespace

std::optional<ComposedMachine> composeWithText(const Grammar& grammar, std::string_view text) {
  // Label 0 means an empty transition, so a zero byte would not be read as a byte on the direct
  // route.
  if (grammar.impl().flat.direct && text.find('\0') == std::string_view::npos) {
    return composeDirectly(grammar.impl().flat, text);
  }
  return composeWithTextByLibrary(grammar, text);
}

std::optional<ComposedMachine> composeWithTextByLibrary(const Grammar& grammar, std::string_view text) {
  keepTransducerErrorsNonFatal();
  const auto& shared = grammar.impl().machine;
  if (shared.Start() == ::fst::kNoStateId) return std::nullopt;
  const auto acceptor = acceptorOf(text);

  auto* left = new Matcher(acceptor, ::fst::MATCH_OUTPUT);
  auto* right = new Matcher(shared, ::fst::MATCH_INPUT);
  // Both sides must be sorted on their matching labels; the composition
  // itself would settle for one.
  if (left->Properties(0) & ::fst::kError || right->Properties(0) & ::fst::kError ||
      left->Type(true) != ::fst::MATCH_OUTPUT || right->Type(true) != ::fst::MATCH_INPUT) {
    // The options do not exist yet, so this early exit has to free both matchers itself.
    delete left;
    delete right;
    return std::nullopt;
  }
  // The options own the matchers from here on.
  ::fst::ComposeFstOptions<StdArc, Matcher, Filter> options(::fst::CacheOptions(), left, right);
  const ::fst::ComposeFst<StdArc> lazy(acceptor, shared, options);
  if (failed(lazy)) return std::nullopt;
  ::fst::StdVectorFst composed(lazy);
  // The lazy machine is expanded while being copied, so an error may show up only now; hence lazy
  // is tested a second time.
  if (failed(composed) || failed(lazy)) return std::nullopt;
  ::fst::Connect(&composed);
  if (failed(composed)) return std::nullopt;
  // Connect drops states that lie on no complete path, leaving no states when the grammar does not
  // match.
  if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  ::fst::RmEpsilon(&composed);
  if (failed(composed) || composed.Start() == ::fst::kNoStateId) return std::nullopt;

  ComposedMachine machine;
  machine.start = composed.Start();
  machine.states.resize(static_cast<std::size_t>(composed.NumStates()));
  for (StdArc::StateId s = 0; s < composed.NumStates(); ++s) {
    auto& state = machine.states[static_cast<std::size_t>(s)];
    const float final = composed.Final(s).Value();
    // Infinity marks a non-final state and leaves the optional empty, while a final weight of 0 is
    // stored as a present 0.
    if (final != std::numeric_limits<float>::infinity()) state.final = final;
    // Taken before the state's transitions are pushed: if the first two states have 2 and 3, their
    // firstArc values are 0 and 2.
    state.firstArc = static_cast<std::uint32_t>(machine.arcs.size());
    state.arcCount = static_cast<std::uint32_t>(composed.NumArcs(s));
    for (::fst::ArcIterator<::fst::StdVectorFst> it(composed, s); !it.Done(); it.Next()) {
      const auto& arc = it.Value();
      machine.arcs.push_back({arc.ilabel, arc.olabel, arc.weight.Value(), arc.nextstate});
    }
  }
  return machine;
}

}  // namespace oskeline::fst
