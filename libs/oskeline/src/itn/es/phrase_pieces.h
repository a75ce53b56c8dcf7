// Matching a spoken phrase made of pieces ("de " and a currency name, " de "
// and a month and " de ") without joining the pieces first: the Spanish rules
// try every unit, currency and month on each text they are given. Pure
// functions over views of the caller's text; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace oskeline::itn::es::phrase_pieces {

// The text before the pieces when it ends with them one after another, else
// nothing.
inline std::optional<std::string_view> before_ending(std::string_view text,
                                                     std::initializer_list<std::string_view> pieces) {
  for (auto piece = std::rbegin(pieces); piece != std::rend(pieces); ++piece) {
    if (!text.ends_with(*piece)) return std::nullopt;
    text.remove_suffix(piece->size());
  }
  return text;
}

// Where the first occurrence of `before`, `word` and `after` written together
// begins, or npos.
inline std::size_t find_framed(std::string_view text, std::string_view before, std::string_view word,
                               std::string_view after) {
  for (std::size_t found = text.find(word, before.size()); found != std::string_view::npos;
       found = text.find(word, found + 1)) {
    if (text.substr(found - before.size(), before.size()) == before &&
        text.substr(found + word.size()).starts_with(after)) {
      return found - before.size();
    }
  }
  return std::string_view::npos;
}

}  // namespace oskeline::itn::es::phrase_pieces
