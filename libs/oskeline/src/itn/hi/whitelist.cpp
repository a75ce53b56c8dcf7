/*
 * Replaces words by their table form, one word at a time and without looking at the neighbours.
 */
#include "libs/oskeline/src/itn/hi/whitelist.h"

#include "libs/oskeline/src/itn/hi/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::hi::whitelist {

std::string process(std::string_view text) {
  const std::vector<std::string_view> words = cardinal::split_words(text);
  if (words.empty()) return std::string(text);
  std::vector<std::string_view> pieces;
  pieces.reserve(words.size());
  for (const std::string_view word : words) {
    std::string_view piece = word;
    for (const auto& [spoken, written] : WHITELIST) {
      // The whole word must be equal, so an inflected form or one with punctuation attached stays
      // as it is.
      if (word == spoken) {
        piece = written;
        break;
      }
    }
    pieces.push_back(piece);
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::whitelist
