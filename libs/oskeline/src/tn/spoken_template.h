// Filling the spoken templates of the rules: each "{}" of the pattern is
// replaced, from the left, by the next of the given texts; nothing else is
// added or removed. Pure; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace oskeline::tn {

inline std::string fill_spoken_template(std::string_view pattern, std::initializer_list<std::string_view> fills) {
  std::string out;
  const std::string_view* next = fills.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (next != fills.end() && pattern.substr(i, 2) == "{}") {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace oskeline::tn
