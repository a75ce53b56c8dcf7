#include "libs/oskeline/src/itn/en/electronic.h"

#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::itn::en::electronic {

namespace {

constexpr std::pair<std::string_view, std::string_view> kAddressSymbols[] = {
    {"dot", "."}, {"dash", "-"}, {"hyphen", "-"}, {"slash", "/"}, {"colon", ":"}};
constexpr std::string_view kStopWords[] = {
    "or",  "an",  "is",  "in",  "on",   "at",   "to",   "of",   "by",    "as",    "it",    "be",    "do",
    "and", "the", "for", "but", "not",  "are",  "was",  "has",  "had",   "did",   "may",   "can",   "with",
    "from", "this", "that", "were", "been", "have", "does", "will", "would", "could", "might", "shall", "should"};
constexpr std::pair<std::string_view, std::string_view> kProtocols[] = {
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
};
constexpr std::string_view kWebPrefixes[] = {"w w w dot ", "w w w. ", "w w w . "};

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool allAsciiLetters(std::string_view word) { return std::all_of(word.begin(), word.end(), asciiLetter); }

std::size_t characterCount(std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < word.size(); at += text_routines::decode_at(word, at).size) ++count;
  return count;
}

std::optional<std::string_view> addressSymbol(std::string_view lowered) {
  for (const auto& [word, symbol] : kAddressSymbols) {
    if (word == lowered) return symbol;
  }
  return std::nullopt;
}

std::optional<char> addressDigit(std::string_view lowered) {
  if (lowered == "o") return std::nullopt;
  return cardinal::digit_word_to_char(lowered);
}

bool stopWord(std::string_view typed, std::string_view lowered) {
  return characterCount(typed) >= 2 &&
         std::find(std::begin(kStopWords), std::end(kStopWords), lowered) != std::end(kStopWords);
}

// A spoken domain, path or address tail; words it cannot read end it and
// are copied after one space. So does a word right after a word once a
// symbol was read: "alpha dot beta today" ends at "today", while "my site
// dot com" is one name.
std::string parse_domain(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  std::string out;
  const auto copyRest = [&](std::size_t from) {
    if (!out.empty()) out += ' ';
    out += text_routines::join_words(std::span(words).subspan(from));
  };
  bool symbolRead = false;
  bool wordLast = false;  // the last thing appended was a word of letters
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string lw = text_routines::unicode_lower(w);
    if (stopWord(w, lw)) {
      copyRest(i);
      return out;
    }
    if (const auto symbol = addressSymbol(lw)) {
      out += *symbol;
      symbolRead = true;
      wordLast = false;
    } else if (w.size() == 1 && (asciiLetter(w[0]) || (w[0] >= '0' && w[0] <= '9'))) {
      // A letter glued to the word after it ("k lamp" gives "klamp").
      if (asciiLetter(w[0]) && i + 1 < words.size() && words[i + 1].size() >= 2 && allAsciiLetters(words[i + 1]) &&
          !addressSymbol(text_routines::ascii_lower(words[i + 1]))) {
        out += text_routines::ascii_lower(w);
        out += words[++i];
        wordLast = true;
      } else {
        out += w;
        wordLast = false;
      }
    } else if (const auto digit = addressDigit(lw)) {
      out += *digit;
      wordLast = false;
    } else if (w.size() >= 2 && allAsciiLetters(w)) {
      if (symbolRead && wordLast) {
        copyRest(i);
        return out;
      }
      out += w;
      wordLast = true;
    } else {
      copyRest(i);
      return out;
    }
  }
  return out;
}

bool digitWord(std::string_view typed, std::string_view lowered) {
  return cardinal::digit_word_to_char(lowered).has_value() || (typed.size() == 1 && typed[0] >= '0' && typed[0] <= '9');
}

bool userSymbol(std::string_view lowered) {
  return lowered == "dot" || lowered == "dash" || lowered == "hyphen" || lowered == "underscore";
}

// Where the user part of an e-mail address begins among the words before
// " at ": its pieces are joined by symbol words, spelled letters or digits;
// a word right before another word, or a stop word, is the sentence's
// ("send it to john dot smith" begins at "john").
std::size_t userPartStart(const std::vector<std::string_view>& words) {
  std::size_t start = words.size();
  while (start > 0) {
    const std::string_view p = words[start - 1];
    const std::string lp = text_routines::unicode_lower(p);
    if (stopWord(p, lp)) break;
    if (start < words.size()) {
      const std::string_view x = words[start];
      const std::string lx = text_routines::unicode_lower(x);
      const bool pTight = characterCount(p) == 1 || digitWord(p, lp);
      const bool joined = userSymbol(lp) || userSymbol(lx) || pTight || digitWord(x, lx);
      if (!joined) break;
    }
    --start;
  }
  return start;
}

// Where a bare domain begins: at the word before its first symbol word,
// with the spelled letters before that word ("visit k lamp dot beta"
// begins at "k").
std::size_t domainStart(const std::vector<std::string_view>& words) {
  std::size_t symbol = 0;
  while (symbol < words.size() && !addressSymbol(text_routines::unicode_lower(words[symbol]))) ++symbol;
  if (symbol == 0 || symbol == words.size()) return 0;
  std::size_t start = symbol - 1;
  while (start > 0 && words[start - 1].size() == 1 && asciiLetter(words[start - 1][0])) --start;
  return start;
}

// The words before " at ": digits, the symbol words, and words as typed,
// a word after a copied word with a "." standing apart.
std::string userPart(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  bool first = true;
  for (const std::string_view w : text_routines::split_white_space(text)) {
    const std::string lw = text_routines::unicode_lower(w);
    std::optional<std::string_view> symbol;
    if (lw == "dot" && !first) symbol = ".";
    if (lw == "dash" || lw == "hyphen") symbol = "-";
    if (lw == "underscore") symbol = "_";
    first = false;
    if (symbol) {
      out += *symbol;
      pendingSpace = false;
      continue;
    }
    if (pendingSpace) out += ' ';
    if (const auto digit = cardinal::digit_word_to_char(lw)) {
      out += *digit;
      pendingSpace = false;
    } else if (lw == "dot") {
      out += w;
      out += ' ';
      pendingSpace = false;
    } else {
      out += w;
      pendingSpace = characterCount(w) >= 2 && w.find('.') != std::string_view::npos;
    }
  }
  return out;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view typed = text_routines::trim(text);
  // Positions found in the lowered text cut the typed text.
  const text_routines::LoweredText lowered = text_routines::lower_keeping_origins(typed);
  const std::string_view s = lowered.text;
  const auto typedFrom = [&](std::size_t position) -> std::optional<std::string_view> {
    const auto offset = lowered.typed_offset(position);
    if (!offset) return std::nullopt;
    return typed.substr(*offset);
  };
  if (const std::size_t at = s.find(" at ");
      at != std::string_view::npos && s.find(" dot ", at + 4) != std::string_view::npos) {
    const auto start = lowered.typed_offset(at);
    const auto domain = typedFrom(at + 4);
    if (start && domain) {
      // The words before the address stay words of their own.
      const std::vector<std::string_view> before = text_routines::split_white_space(typed.substr(0, *start));
      const std::size_t user = userPartStart(before);
      if (user < before.size()) {
        std::string leading = text_routines::join_words(std::span(before).first(user));
        if (!leading.empty()) leading += ' ';
        return leading + userPart(text_routines::join_words(std::span(before).subspan(user))) + "@" +
               parse_domain(*domain);
      }
    }
  }
  for (const auto& [prefix, written] : kProtocols) {
    if (!s.starts_with(prefix)) continue;
    if (const auto rest = typedFrom(prefix.size())) return std::string(written) + parse_domain(*rest);
  }
  for (const std::string_view prefix : kWebPrefixes) {
    if (!s.starts_with(prefix)) continue;
    if (const auto rest = typedFrom(prefix.size())) return "www." + parse_domain(*rest);
  }
  if (s.find(" dot ") != std::string_view::npos) {
    const std::vector<std::string_view> words = text_routines::split_white_space(typed);
    const std::size_t start = domainStart(words);
    std::string domain = parse_domain(text_routines::join_words(std::span(words).subspan(start)));
    if (domain.find('.') == std::string::npos) return std::nullopt;
    std::string leading = text_routines::join_words(std::span(words).first(start));
    return leading.empty() ? domain : leading + " " + domain;
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::en::electronic
