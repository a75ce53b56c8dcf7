// Long texts cut into pieces the grammars take one at a time: the composed
// machine of a text grows with it, so a text above the engine's limit is cut
// at its sentence ends, and a sentence still above it at its last white
// space (or character) below the limit.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace oskeline::fst {

// A piece of a text and the white space after it, both views of the text;
// the pieces and their white space, in order, are the whole text.
struct TextPiece {
  std::string_view text;
  std::string_view after;
};

// The text as one piece when it holds at most `limit` bytes; else its
// sentences, each of at most `limit` bytes.
std::vector<TextPiece> long_text_pieces(std::string_view text, std::size_t limit);

}  // namespace oskeline::fst
