#include "libs/sondrel/streaming/special_tags.h"

namespace sondrel {

std::string removeSpecialTags(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '<' && at + 1 < text.size() && text[at + 1] == '|') {
      // The first bar after the opening one must close the tag.
      const std::size_t bar = text.find('|', at + 2);
      if (bar != std::string_view::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
        at = bar + 2;
        continue;
      }
    }
    kept.push_back(text[at]);
    ++at;
  }
  return kept;
}

}  // namespace sondrel
