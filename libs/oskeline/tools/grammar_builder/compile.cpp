#include "libs/oskeline/tools/grammar_builder/compile.h"

#include <fst/arcsort.h>
#include <fst/connect.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>
#include <fst/statesort.h>

#include <stdexcept>
#include <utility>

namespace oskeline::grammar_builder {

namespace {

using ::fst::StdArc;
using Weight = StdArc::Weight;

::fst::StdVectorFst fromSketch(const Sketch& sketch) {
  ::fst::StdVectorFst machine;
  for (State s = 0; s < sketch.stateCount(); ++s) machine.AddState();
  machine.SetStart(sketch.start());
  for (const auto& [state, weight] : sketch.finals()) machine.SetFinal(state, Weight(weight));
  for (const SketchArc& arc : sketch.arcs()) {
    machine.AddArc(arc.from, StdArc(arc.in, arc.out, Weight(arc.weight), arc.to));
  }
  return machine;
}

// Paths with the same labels and weights merge: the transducer, encoded as
// an acceptor of (input, output, weight) labels, is determinized and
// minimized, which keeps every path it had.
void mergePaths(::fst::StdVectorFst& machine) {
  ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  ::fst::Encode(&machine, &encoder);
  ::fst::StdVectorFst deterministic;
  ::fst::Determinize(machine, &deterministic);
  ::fst::Minimize(&deterministic);
  ::fst::Decode(&deterministic, encoder);
  machine = std::move(deterministic);
  ::fst::Connect(&machine);
}

}  // namespace

::fst::StdVectorFst compiled(const Member& member) {
  if (!member.sketch.settled()) throw std::logic_error("a delayed write was never settled");
  ::fst::StdVectorFst machine = fromSketch(member.sketch);
  ::fst::Connect(&machine);
  ::fst::RmEpsilon(&machine);
  mergePaths(machine);
  const State count = machine.NumStates();
  if (count <= member.startNumber) throw std::logic_error("grammar too small for its start state");
  std::vector<State> order(static_cast<std::size_t>(count));
  const State start = machine.Start();
  for (State s = 0; s < count; ++s) order[static_cast<std::size_t>(s)] = s;
  std::swap(order[static_cast<std::size_t>(start)], order[static_cast<std::size_t>(member.startNumber)]);
  ::fst::StateSort(&machine, order);
  ::fst::ArcSort(&machine, ::fst::ILabelCompare<StdArc>());
  if (machine.Start() != member.startNumber) throw std::logic_error("start state not placed");
  return machine;
}

}  // namespace oskeline::grammar_builder
