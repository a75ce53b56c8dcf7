// Small operations on standard types that the hub client, the recognition
// library and the tokenizers use: glob filtering, trimming a repeated
// trailing character, decimal rounding, resolving a path, batching, removing
// repeats in order, and cutting a text at its last natural boundary.
// Pure functions of their arguments (the path resolution also reads the home
// and working folders); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brintholm {

// The names that the shell pattern matches as a whole (fnmatch without
// flags: "*" crosses slashes and leading dots), in the list's order.
std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& glob);

// `text` without up to `upto` copies of `character` (one character) at its end.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);

// Rounded to `places` decimal places (ties away from zero), computed in
// single precision; negative places round to tens, hundreds, ...
float rounded(float value, int places);

// A leading "~" expanded to the home folder; a relative path appended to the
// working folder (not normalised: "." and ".." stay).
std::string resolveAbsolutePath(const std::string& path);

// Consecutive batches of `size` elements, the last one possibly shorter; a
// size below 1 gives no batches.
template <class T>
std::vector<std::vector<T>> batched(const std::vector<T>& elements, std::int64_t size) {
  std::vector<std::vector<T>> out;
  if (size < 1) return out;
  for (std::size_t start = 0; start < elements.size(); start += static_cast<std::size_t>(size)) {
    const std::size_t end = std::min(elements.size(), start + static_cast<std::size_t>(size));
    out.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                     elements.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// The elements without repeats, each kept where it first occurs.
template <class T>
std::vector<T> orderedSet(const std::vector<T>& elements) {
  std::unordered_set<T> seen;
  std::vector<T> out;
  for (const auto& element : elements) {
    if (seen.insert(element).second) out.push_back(element);
  }
  return out;
}

using TokenEncoder = std::function<std::vector<int>(std::string_view text)>;

// The longest prefix of `text` that ends at a natural boundary (the end of a
// complete sentence, else a clause separator followed by a blank, else the
// last space) and whose trimmed form `encode`s to at least `minTokenCount`
// tokens; nothing when no candidate is long enough. Sentences come from the
// Unicode sentence breaker in the process's locale. `encode` runs on the
// calling thread, once per candidate tried, longest first.
std::optional<std::string> lastNaturalBoundary(std::string_view text, std::int64_t minTokenCount,
                                               const TokenEncoder& encode);

}  // namespace brintholm
