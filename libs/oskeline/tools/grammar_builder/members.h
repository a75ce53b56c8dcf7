// The sixteen grammar members as the builder describes them: each member's
// file name, its sketch, and the number its start state takes in the
// member file. C++17, naming no type of the transducer library: the
// descriptions are made by code that calls the rules, and compiled by the
// builder's program.
#pragma once

#include "libs/oskeline/tools/grammar_builder/sketch.h"

#include <string>
#include <vector>

namespace oskeline::grammar_builder {

struct Member {
  std::string name;
  Sketch sketch;
  State startNumber = 0;
};

// The classify, verbalize and post-process grammars of the seven
// languages, in the order of the members table.
std::vector<Member> describeMembers();

}  // namespace oskeline::grammar_builder
