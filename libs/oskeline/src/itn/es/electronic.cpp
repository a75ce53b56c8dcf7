#include "libs/oskeline/src/itn/es/electronic.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace oskeline::itn::es::electronic {

namespace {

// The array has room for the longest phrase, and `word_count` says how many entries are filled;
// `spoken` leaves out the empty rest, which would otherwise be compared with real words.
struct SpanishSpokenSymbol {
  std::array<std::string_view, 3> words;
  std::size_t word_count;
  std::string_view written;

  std::span<const std::string_view> spoken() const { return {words.data(), word_count}; }
};

// Symbols said in several words, tried before the words alone.
constexpr auto kSpanishPhraseSymbols = std::to_array<SpanishSpokenSymbol>({
    {{"dos", "puntos"}, 2, ":"},
    {{"doble", "ve"}, 2, "w"},
    {{"signo", "de", "interrogación"}, 3, "?"},
    {{"signo", "igual"}, 2, "="},
});

constexpr auto kSpanishWordSymbols = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"arroba", "@"}, {"punto", "."}, {"barra", "/"}, {"guion", "-"}, {"guión", "-"}});

// Matched against whole words only, so "te" alone becomes "t" while "teatro" is copied unchanged.
constexpr auto LETTER_NAMES = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"te", "t"},  {"pe", "p"},  {"ce", "c"},   {"de", "d"},   {"ge", "g"},   {"ka", "k"},
    {"cu", "q"},  {"ye", "y"},  {"ese", "s"},  {"efe", "f"},  {"ene", "n"},  {"eme", "m"},
    {"ele", "l"}, {"ere", "r"}, {"jota", "j"}, {"zeta", "z"}, {"hache", "h"}, {"equis", "x"},
});

// Counts substrings, not words: "puntos" also counts as a "punto".
std::size_t countSpanishOccurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t found = text.find(word); found != std::string_view::npos; found = text.find(word, found + 1)) {
    ++count;
  }
  return count;
}

// True when the words from `at` on begin with the phrase.
bool spanishPhraseAt(const std::vector<std::string_view>& words, std::size_t at, const SpanishSpokenSymbol& symbol) {
  const std::span<const std::string_view> spoken = symbol.spoken();
  // This bound keeps a phrase that is cut short by the end of the text from reading past the last
  // word.
  if (at + spoken.size() > words.size()) return false;
  for (std::size_t k = 0; k < spoken.size(); ++k) {
    if (words[at + k] != spoken[k]) return false;
  }
  return true;
}

std::optional<std::string_view> spanishSingleSymbol(std::string_view word) {
  for (const auto& [spoken, written] : kSpanishWordSymbols) {
    if (word == spoken) return written;
  }
  for (const auto& [spoken, written] : LETTER_NAMES) {
    if (word == spoken) return written;
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  // "dos puntos" counts twice: once as itself and once for its "punto".
  const std::size_t separators = countSpanishOccurrences(text, "punto") + countSpanishOccurrences(text, "barra") +
                                 countSpanishOccurrences(text, "dos puntos");
  // One "arroba" is enough, but without it two separators are needed, so "tres punto cinco", with
  // a count of 1, is not taken for an address.
  if (text.find("arroba") == std::string_view::npos && separators < 2) return std::nullopt;
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.size() < 3) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < words.size();) {
    const SpanishSpokenSymbol* phrase = nullptr;
    // Phrases go before single words because their parts have readings of their own: "dos puntos"
    // must give ":", and "dos" alone would give "2".
    for (const SpanishSpokenSymbol& symbol : kSpanishPhraseSymbols) {
      if (spanishPhraseAt(words, i, symbol)) {
        phrase = &symbol;
        break;
      }
    }
    if (phrase != nullptr) {
      out += phrase->written;
      i += phrase->word_count;
      continue;
    }
    const std::string_view word = words[i++];
    if (const std::optional<std::string_view> symbol = spanishSingleSymbol(word)) {
      out += *symbol;
    } else if (word.size() == 1) {
      // A lone letter is kept; any other lone character is dropped.
      if (word[0] >= 'a' && word[0] <= 'z') out += word;
    } else if (const std::optional<int> digit = cardinal::word_to_digit(word)) {
      // The digit is between 0 and 9, so adding it to '0' gives exactly one character.
      out += static_cast<char>('0' + *digit);
    } else {
      // Longer words such as names and domains land here. The length test above counts bytes, so a
      // lone "ñ", two bytes in UTF-8, is also kept here.
      out += word;
    }
  }
  if (out.empty() || out == text) return std::nullopt;
  return out;
}

}  // namespace oskeline::itn::es::electronic
