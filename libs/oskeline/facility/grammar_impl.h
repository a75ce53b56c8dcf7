// The grammar's insides, for the C++17 units that work on the transducer
// library directly (the reader, the composition, test support).
#pragma once

#include "libs/oskeline/facility/flat_grammar.h"
#include "libs/oskeline/facility/grammar.h"

#include <fst/vector-fst.h>

namespace oskeline::fst {

struct Grammar::Impl {
  ::fst::StdVectorFst machine;
  std::uint64_t storedProperties = 0;
  // The same transitions for the direct composition.
  FlatGrammar flat;
};

// Errors of the transducer library are values, never an exit: call before
// the first use of the library.
void keepTransducerErrorsNonFatal();

}  // namespace oskeline::fst
