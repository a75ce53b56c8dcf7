// A described member compiled into the transducer the member file holds.
// C++17: includes the transducer library.
#pragma once

#include "libs/oskeline/tools/grammar_builder/members.h"

#include <fst/vector-fst.h>

namespace oskeline::grammar_builder {

// Without empty transitions, with equal paths merged and dead states
// removed, every state's arcs sorted by input label, and the start state
// numbered as the member's role wants it.
::fst::StdVectorFst compiled(const Member& member);

}  // namespace oskeline::grammar_builder
