// Finds a tokenizer's added tokens in a text and cuts the text into
// sections: the text between tokens, and each token's content on its own.
// At the leftmost position where a token starts, the longest token there
// wins (a longer token beats a shorter one that is its prefix; of equal
// contents the first given); the search then goes on after it. A token may
// take the white space before it (lstrip) or after it (rstrip) into its
// match; that white space belongs to no section. A single-word token counts
// only where no letter or digit touches it on either side; a match it
// refuses is passed over whole, and the search goes on after it.
//
// The contents are held in a trie of their bytes and every position of the
// text is tried by one walk down it, after a table lookup of its first byte:
// files carry thousands of added tokens (6,415 in Gemma 3's), which as one
// regular expression would be tried alternative by alternative everywhere.
//
// Immutable after construction; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/brintholm_core/tokenizers/byte_trie.h"

namespace brintholm {

struct AddedTokenPattern {
  std::string content;
  bool lstrip = false;
  bool rstrip = false;
  bool singleWord = false;
};

struct AddedTokenSection {
  std::string text;
  std::optional<std::size_t> token;  // the index of the token found; nothing for text between tokens
};

class AddedTokenMatcher {
public:
  // Tokens in the order they are tried: of two equal contents the earlier
  // one's flags count. A token with empty content never matches.
  explicit AddedTokenMatcher(std::vector<AddedTokenPattern> tokens);

  // The non-empty gaps and the content of every token found; the whole text
  // when none is found.
  std::vector<AddedTokenSection> sections(std::string_view text) const;

private:
  struct Found {
    std::size_t token;
    std::size_t end;  // byte after the content
  };
  // The longest token whose content starts at `at`, if any.
  bool longestAt(std::string_view text, std::size_t at, Found& found) const;

  std::vector<AddedTokenPattern> tokens_;
  ByteTrie contents_;  // each content to its token's index
  std::array<bool, 256> firstBytes_{};
};

}  // namespace brintholm
