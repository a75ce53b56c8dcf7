#include "libs/oskeline/src/fst/embedded_members.h"

#include <cstdlib>

namespace oskeline::fst::embedded {

const EmbeddedMember& member(std::string_view name) {
  for (const auto& m : kMembers) {
    if (name == m.name) return m;
  }
  // The builder writes every member the table names; a missing one is a
  // build defect, not input.
  std::abort();
}

}  // namespace oskeline::fst::embedded
