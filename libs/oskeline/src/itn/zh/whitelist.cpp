/*
 * Replaces fixed terms one after another, each on the result of the last. Longer terms go first
 * because one may contain another: replacing 核糖核酸 first would turn 脱氧核糖核酸 into 脱氧RNA instead of
 * DNA.
 */
#include "libs/oskeline/src/itn/zh/whitelist.h"
#include "libs/oskeline/src/text_routines.h"

#include "libs/oskeline/src/itn/ideographic_text.h"

#include <algorithm>

namespace oskeline::itn::zh::whitelist {

const std::array<std::pair<std::string_view, std::string_view>, 20>& application_order() {
  // Initialization of a local static is thread-safe, so concurrent first callers share one sorted
  // table.
  static const std::array<std::pair<std::string_view, std::string_view>, 20> order = [] {
    auto sorted = WHITELIST;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return sorted;
  }();
  return order;
}

std::string process(std::string_view text) {
  std::string out(text);
  for (const auto& [term, written] : application_order()) out = text_routines::replace_all(out, term, written);
  return out;
}

}  // namespace oskeline::itn::zh::whitelist
