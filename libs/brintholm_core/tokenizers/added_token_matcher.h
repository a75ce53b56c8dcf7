// Finds a tokenizer's added tokens in a text and cuts the text into
// sections: the text between tokens, and each token's content on its own.
// A token may take the white space before it (lstrip) or after it (rstrip)
// into its match; that white space belongs to no section. At a position the
// tokens are tried in the given order (longest first, as the assembly sorts
// them), so a longer token wins over a shorter one that is its prefix.
//
// The search is one regular expression without capture groups: with one
// group per token the engine copies every group's state at each of its
// hundreds of alternatives, and the section's content is worked out from the
// match instead. The expression runs under the time limit of file patterns.
//
// Immutable after construction; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/brintholm_core/tokenizers/string_splitting.h"

namespace brintholm {

struct AddedTokenPattern {
  std::string content;
  bool lstrip = false;
  bool rstrip = false;
};

class AddedTokenMatcher {
public:
  // Tokens in the order they are tried. Throws std::invalid_argument when
  // there are none or the expression does not compile.
  explicit AddedTokenMatcher(std::vector<AddedTokenPattern> tokens);

  // The non-empty gaps and the content of every token found; the whole text
  // when none is found.
  std::vector<std::string> sections(std::string_view text) const;

private:
  // The content of the first token whose own alternative matches all of `match`.
  std::string_view contentOf(std::string_view match) const;

  std::vector<AddedTokenPattern> tokens_;
  std::unordered_multimap<std::string, std::size_t> byContent_;
  std::unique_ptr<SearchPattern> pattern_;
};

}  // namespace brintholm
