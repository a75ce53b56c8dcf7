// The powerset classes of the library's speaker-segmentation models: the
// local speakers (0 to 2) active in each class. Class 0 is silence, 1 to 3
// one speaker, 4 to 6 two speakers, 7 all three. Immutable; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace sondrel {

inline const std::vector<std::vector<std::int64_t>>& powersetClasses() {
  static const std::vector<std::vector<std::int64_t>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  return table;
}

}  // namespace sondrel
