#include "libs/oskeline/src/tn/electronic_rules.h"

#include <algorithm>
#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::electronic_rules {

namespace {

constexpr std::string_view kElectronicLetters = "abcdefghijklmnopqrstuvwxyz";

bool isAddressLetter(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || b >= 0x80;
}

// A run of letters is spoken as a word when it can be: it has a vowel (or a
// letter beyond ASCII) and is not "www"; a top-level domain is a word only
// when it is a generic one ("com"), a country's code is spelled ("d e").
bool spokenAsWord(std::string_view run, bool topLevel) {
  const std::string lowered = text_routines::ascii_lower(run);
  if (topLevel) {
    for (const std::string_view generic : generic_top_level_domains()) {
      if (generic == lowered) return true;
    }
    return false;
  }
  if (lowered == "www") return false;
  return std::any_of(lowered.begin(), lowered.end(), [](char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || static_cast<unsigned char>(c) >= 0x80;
  });
}

void spellRun(std::string_view run, std::vector<std::string>& words) {
  for (const char c : run) {
    if (c >= 'A' && c <= 'Z') {
      words.emplace_back(kElectronicLetters.substr(static_cast<std::size_t>(c - 'A'), 1));
    } else if (c >= 'a' && c <= 'z') {
      words.emplace_back(kElectronicLetters.substr(static_cast<std::size_t>(c - 'a'), 1));
    }
  }
}

std::string_view symbolWord(char c, const ElectronicLanguage& language) {
  switch (c) {
    case ':': return language.colon;
    case '/': return language.slash;
    case '-': return language.hyphen;
    case '_': return language.underscore;
    case '~': return language.tilde;
    default: return {};
  }
}

}  // namespace

bool is_hashtag_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

RuleResult read_hashtag(std::string_view text, std::string_view word, std::string (*number_words)(std::int64_t),
                        const std::array<std::string_view, 10>& digits) {
  const std::string_view t = text_routines::trim(text);
  if (t.size() < 2 || t.front() != '#') return std::nullopt;
  std::size_t at = 1;
  while (at < t.size()) {
    const text_routines::CodePoint c = text_routines::decode_at(t, at);
    if (!is_hashtag_letter(c.value)) break;
    at += c.size;
  }
  if (at == 1) return std::nullopt;
  const std::string_view letters = t.substr(1, at - 1);
  const std::string_view run = t.substr(at);
  // More digits than a number is said with are no count.
  if (run.size() > 18 || (!run.empty() && !text_routines::all_ascii_digits(run))) return std::nullopt;
  std::string out = std::string(word) + " " + std::string(letters);
  if (run.empty()) return out;
  if (run.front() != '0') {
    const std::optional<std::int64_t> value = text_routines::parse_i64(run);
    if (!value) return std::nullopt;
    return out + " " + number_words(*value);
  }
  for (const char d : run) out += " " + std::string(digits[static_cast<std::size_t>(d - '0')]);
  return out;
}

std::span<const std::string_view> generic_top_level_domains() {
  static constexpr std::string_view kGeneric[] = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz"};
  return kGeneric;
}

std::string verbalize(std::string_view text, const ElectronicLanguage& language, bool domain) {
  std::string out;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isAddressLetter(c)) {
      std::size_t end = i;
      while (end < text.size() && isAddressLetter(text[end])) ++end;
      const std::string_view run = text.substr(i, end - i);
      // The last label of a host: after a full stop, before the end, a path or a port.
      const bool topLevel =
          domain && i > 0 && text[i - 1] == '.' && (end == text.size() || text[end] == '/' || text[end] == ':');
      if (spokenAsWord(run, topLevel)) {
        words.push_back(text_routines::ascii_lower(run));
      } else {
        spellRun(run, words);
      }
      i = end;
      continue;
    }
    if (c >= '0' && c <= '9') {
      words.emplace_back(language.digits[static_cast<std::size_t>(c - '0')]);
    } else if (c == '.') {
      out += text_routines::join_words(words);
      out += language.dot;
      words.clear();
    } else if (const std::string_view word = symbolWord(c, language); !word.empty()) {
      words.emplace_back(word);
    }
    ++i;
  }
  return out + text_routines::join_words(words);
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
    return fill_spoken_template(language.email,
                                {verbalize(at->first, language, false), verbalize(at->second, language, true)});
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
    return std::string(spoken) + " " + verbalize(rest, language, true);
  }
  if (lowered.starts_with("www.")) return verbalize(trimmed, language, true);
  return std::nullopt;
}

}  // namespace oskeline::tn::electronic_rules
