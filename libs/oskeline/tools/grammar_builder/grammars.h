// The grammar builder's view of one member: its name and its transducer,
// written by the builder in the binary format.
#pragma once

#include <fst/vector-fst.h>

#include <string>
#include <vector>

namespace oskeline::grammar_builder {

struct Member {
  std::string name;
  ::fst::StdVectorFst machine;
};

// The sixteen members, each connected, arc-sorted by input label and with
// its start state where the grammar's role puts it.
std::vector<Member> buildMembers();

}  // namespace oskeline::grammar_builder
