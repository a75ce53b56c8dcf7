#include "libs/oskeline/tools/grammar_builder/compile.h"

#include <fst/arcsort.h>
#include <fst/script/connect.h>
#include <fst/script/decode.h>
#include <fst/script/determinize.h>
#include <fst/script/encode.h>
#include <fst/script/encodemapper-class.h>
#include <fst/script/fst-class.h>
#include <fst/script/minimize.h>
#include <fst/script/rmepsilon.h>
#include <fst/statesort.h>
#include <fst/vector-fst.h>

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

// The heavy operations go through the transducer library's script layer,
// whose code for these arcs the library ships compiled and optimized: the
// same algorithms with the same options as the templates, without
// instantiating them here, which took most of this builder's compile time.
namespace script = ::fst::script;

// Epsilons removed as the template's defaults do it.
void removeEpsilons(script::MutableFstClass& machine) {
  const script::WeightClass none = script::WeightClass::Zero(machine.WeightType());
  script::RmEpsilon(&machine, script::RmEpsilonOptions(::fst::AUTO_QUEUE, true, none, ::fst::kNoStateId,
                                                       ::fst::kShortestDelta));
}

// Paths with the same labels and weights merge: the transducer, encoded as
// an acceptor of (input, output, weight) labels, is determinized and
// minimized, which keeps every path it had.
script::VectorFstClass mergedPaths(script::MutableFstClass& machine) {
  script::EncodeMapperClass encoder(machine.ArcType(), ::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  script::Encode(&machine, &encoder);
  script::VectorFstClass deterministic(machine.ArcType());
  const script::WeightClass none = script::WeightClass::Zero(machine.WeightType());
  script::Determinize(machine, &deterministic, script::DeterminizeOptions(::fst::kDelta, none));
  script::Minimize(&deterministic);
  script::Decode(&deterministic, encoder);
  script::Connect(&deterministic);
  return deterministic;
}

}  // namespace

::fst::StdVectorFst compiled(const Member& member) {
  if (!member.sketch.settled()) throw std::logic_error("a delayed write was never settled");
  script::VectorFstClass described(fromSketch(member.sketch));
  script::Connect(&described);
  removeEpsilons(described);
  script::VectorFstClass merged = mergedPaths(described);
  ::fst::StdVectorFst machine(*merged.GetFst<StdArc>());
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
