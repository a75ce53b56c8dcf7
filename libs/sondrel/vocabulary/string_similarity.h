// Text comparison for vocabulary matching: the normal form that keeps only
// the characters that matter (letters, marks, numbers, "'" and "-", single
// spaces) and a similarity in 0...1 from the grapheme edit distance after
// lowercasing.
//
//   normalizedForMatching("Hello,  World!");              // "hello world"
//   normalizedSimilarity("cat", "cut");                   // 1 - 1/3
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace sondrel {

// 1 - distance / longer length, in single precision; 1 when both are empty.
float normalizedSimilarity(std::string_view a, std::string_view b);
std::string normalizedForMatching(std::string_view text);

}  // namespace sondrel
