#include "libs/sondrel/asr/tdt/script_filters.h"

#include <initializer_list>
#include <utility>

#include "core/text/text.h"

namespace sondrel {
namespace {

using Range = std::pair<char32_t, char32_t>;

bool containsOutside(std::string_view text, std::initializer_list<Range> ranges) {
  for (char32_t c : korvello::text::toUtf32(text)) {
    bool inside = false;
    for (const auto& [low, high] : ranges) inside = inside || (c >= low && c <= high);
    if (!inside) return true;
  }
  return false;
}

}  // namespace

bool containsNonLatinCharacter(std::string_view text) {
  return containsOutside(text, {{0x20, 0x7F}, {0xA0, 0xFF}, {0x100, 0x17F}, {0x180, 0x24F}, {0x300, 0x36F},
                                {0x1E00, 0x1EFF}});
}

bool containsNonCyrillicCharacter(std::string_view text) {
  return containsOutside(text, {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}});
}

bool containsNonGreekCharacter(std::string_view text) {
  return containsOutside(text, {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}});
}

}  // namespace sondrel
