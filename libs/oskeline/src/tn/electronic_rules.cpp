#include "libs/oskeline/src/tn/electronic_rules.h"

#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::electronic_rules {

namespace {

constexpr std::string_view kElectronicLetters = "abcdefghijklmnopqrstuvwxyz";

}  // namespace

std::string spell_piece(std::string_view piece, const ElectronicLanguage& language) {
  std::vector<std::string_view> words;
  for (const char c : piece) {
    if (c >= 'A' && c <= 'Z') {
      words.push_back(kElectronicLetters.substr(static_cast<std::size_t>(c - 'A'), 1));
    } else if (c >= 'a' && c <= 'z') {
      words.push_back(kElectronicLetters.substr(static_cast<std::size_t>(c - 'a'), 1));
    } else if (c >= '0' && c <= '9') {
      words.push_back(language.digits[static_cast<std::size_t>(c - '0')]);
    } else if (c == ':') {
      words.push_back(language.colon);
    } else if (c == '/') {
      words.push_back(language.slash);
    } else if (c == '-') {
      words.push_back(language.hyphen);
    } else if (c == '_') {
      words.push_back(language.underscore);
    } else if (c == '~') {
      words.push_back(language.tilde);
    }
  }
  return text_routines::join_words(words);
}

std::string verbalize(std::string_view text, const ElectronicLanguage& language) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    out +=
        spell_piece(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), language);
    if (dot == std::string_view::npos) return out;
    out += language.dot;
    start = dot + 1;
  }
}

RuleResult read_electronic(std::string_view text, const ElectronicLanguage& language) {
  const std::string_view trimmed = text_routines::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Punctuation around an address is the sentence's (its final full stop,
  // a bracket, a comma): an address begins and ends with none.
  constexpr std::string_view kSentenceMarks = "!\"(),.:;?[]`{}";
  if (kSentenceMarks.find(trimmed.front()) != std::string_view::npos ||
      kSentenceMarks.find(trimmed.back()) != std::string_view::npos) {
    return std::nullopt;
  }
  // An address holds no white space and no character of the scripts
  // written without spaces: the words around one in a sentence are never
  // spelled as its letters (nor dropped as characters it cannot spell).
  for (std::size_t position = 0; position < trimmed.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(trimmed, position);
    if (text_routines::is_white_space(c.value) || text_routines::is_ideographic(c.value)) return std::nullopt;
    position += c.size;
  }
  if (const auto at = text_routines::split_at_first(trimmed, U'@')) {
    if (at->first.empty() || at->second.empty()) return std::nullopt;
    return fill_spoken_template(language.email, {verbalize(at->first, language), verbalize(at->second, language)});
  }
  const std::string lowered = text_routines::unicode_lower(trimmed);
  if (lowered.size() < 4) return std::nullopt;
  // Only two characters lower-case to text with an ASCII letter, and neither
  // gives a letter of these prefixes, so the prefix's bytes are typed ASCII.
  for (const auto& [prefix, spoken] : {std::pair{std::string_view("https://"), language.https},
                                       std::pair{std::string_view("http://"), language.http}}) {
    if (!lowered.starts_with(prefix)) continue;
    const std::string_view rest = trimmed.substr(prefix.size());
    if (rest.empty()) return std::string(spoken);
    return std::string(spoken) + " " + verbalize(rest, language);
  }
  if (lowered.starts_with("www.")) return verbalize(trimmed, language);
  return std::nullopt;
}

}  // namespace oskeline::tn::electronic_rules
