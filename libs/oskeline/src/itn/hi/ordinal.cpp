#include "libs/oskeline/src/itn/hi/ordinal.h"

#include "libs/oskeline/src/itn/hi/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

namespace oskeline::itn::hi::ordinal {

namespace {

// The most words an ordinal looks back over.
constexpr std::size_t kHindiOrdinalLookBack = 10;

}  // namespace

std::string process(std::string_view text) {
  const std::vector<std::string_view> list = cardinal::split_words(text);
  if (list.empty()) return std::string(text);
  const cardinal::Words words(list);
  std::vector<std::string> pieces;
  // Words before this one were used by an earlier ordinal, which may have
  // merged several into one piece: the look-back never reaches them.
  std::size_t first_free = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    bool written = false;
    for (const std::string_view suffix : ORDINAL_SUFFIXES) {
      if (written || word.size() <= suffix.size() || !word.ends_with(suffix)) continue;
      const std::string_view stem = word.substr(0, word.size() - suffix.size());
      const std::size_t lowest = std::max(first_free, i >= kHindiOrdinalLookBack ? i - kHindiOrdinalLookBack : 0);
      for (std::size_t b = lowest; b <= i && !written; ++b) {
        bool all_number_ish = true;
        for (std::size_t k = b; k < i && all_number_ish; ++k) all_number_ish = cardinal::is_number_ish(words[k]);
        if (!all_number_ish) continue;
        std::vector<std::string_view> reading(words.begin() + static_cast<std::ptrdiff_t>(b),
                                              words.begin() + static_cast<std::ptrdiff_t>(i));
        reading.push_back(stem);
        const auto value = cardinal::words_to_number(reading);
        if (!value) continue;
        pieces.resize(pieces.size() - (i - b));
        pieces.push_back(cardinal::to_devanagari(*value) + std::string(suffix));
        first_free = i + 1;
        written = true;
      }
      // Only the first suffix the word ends with counts.
      break;
    }
    if (!written) pieces.emplace_back(word);
  }
  return text_routines::join_words(pieces);
}

}  // namespace oskeline::itn::hi::ordinal
