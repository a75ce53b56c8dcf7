#include "libs/oskeline/src/tn/en/electronic.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/electronic_rules.h"
#include "libs/oskeline/src/tn/en/number_words.h"

namespace oskeline::tn::en::electronic {

// Built on the first call and kept; the language has a local static initialised once even when
// several threads arrive together.
const WordSet& PROTOCOL_UPPER() {
  static const WordSet words = {"http", "https", "www", "ftp"};
  return words;
}

const WordSet& GTLD() {
  static const WordSet words = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
  return words;
}

const WordSet& CCTLD() {
  static const WordSet words = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
  return words;
}

// The brands are spoken in capitals in marked addresses. Each one also stands in the compound word
// list, without which a compound could not be cut at it; a new brand needs both entries.
const WordSet& BRAND() {
  static const WordSet words = {"dudero", "ziri", "zod", "duv", "ruzizoz"};
  return words;
}

const WordSet& EXT_UPPER() {
  static const WordSet words = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
  return words;
}

const WordSet& WORDS() {
  static const WordSet words = {"drive", "sim", "early",      "access",   "program", "duv", "developer", "ruzizoz",
                                "ziri",  "cv",  "enterprise", "services", "dudero",  "zod", "pro",       "help"};
  return words;
}

namespace {

bool isAddressLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAddressDigit(char c) { return c >= '0' && c <= '9'; }
bool allAddressLetters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isAddressLetter);
}

// An empty view means the character has no word, and the part reader then drops it silently.
std::string_view addressSymbolWord(char c) {
  switch (c) {
    case '&': return "ampersand";
    case '+': return "plus";
    case '-': return "dash";
    case '_': return "underscore";
    case '~': return "tilde";
    default: return {};
  }
}

// Steps by whole code points, so white space beyond ASCII is tested as well.
bool containsAddressWhiteSpace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const text_routines::CodePoint c = text_routines::decode_at(text, at);
    if (text_routines::is_white_space(c.value)) return true;
    at += c.size;
  }
  return false;
}

// Empty pieces are kept, so "a..b" gives three; the domain test relies on this to refuse empty
// labels. The pieces are views into the text.
std::vector<std::string_view> splitAddressAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::size_t longestCompoundWord() {
  static const std::size_t longest = [] {
    std::size_t size = 0;
    for (const std::string_view word : WORDS()) size = std::max(size, word.size());
    return size;
  }();
  return longest;
}

// The pieces of `word` from the left, each the longest member of `WORDS` that
// begins the rest; nothing when some rest begins with none. No prefix longer
// than the longest member is tried, so a long run costs linear time.
std::optional<std::vector<std::string_view>> splitCompound(std::string_view word) {
  std::vector<std::string_view> pieces;
  while (!word.empty()) {
    // The longest match is taken and never reconsidered: "prohelp" splits into "pro" and "help",
    // but "programs" takes "program" first, is left with "s" and gives nothing.
    std::size_t length = std::min(word.size(), longestCompoundWord());
    while (length > 0 && !WORDS().contains(word.substr(0, length))) --length;
    if (length == 0) return std::nullopt;
    pieces.push_back(word.substr(0, length));
    word.remove_prefix(length);
  }
  return pieces;
}

// "{} at {}" and the like: the literal with its two places filled.
std::string joinAddress(std::string_view first, std::string_view glue, std::string_view second) {
  std::string out(first);
  out += glue;
  out += second;
  return out;
}

}  // namespace

// The order of the tests matters: compounds come first, then fixed spellings, then brands and
// top-level domains. Words that no test catches come back in lower case.
std::string verbalize_word(std::string_view word, bool marked, bool tld) {
  const std::string w = text_routines::ascii_lower(word);
  if (marked && !tld) {
    // Two pieces at least are needed, so a single listed word goes on to the tests below. The
    // pieces are views into the lowered copy, which lives to the end of the function. "drivezod"
    // becomes "drive ZOD".
    if (const auto pieces = splitCompound(w); pieces && pieces->size() >= 2) {
      std::vector<std::string> spoken;
      for (const std::string_view piece : *pieces) {
        spoken.push_back(BRAND().contains(piece) ? text_routines::ascii_upper(piece) : std::string(piece));
      }
      return text_routines::join_words(spoken);
    }
  }
  if (w == "jpg") return "jpeg";
  if (PROTOCOL_UPPER().contains(w)) return text_routines::ascii_upper(w);
  if (marked && BRAND().contains(w)) return text_routines::ascii_upper(w);
  // Codes such as "in", "it" and "no" are ordinary words too, so they turn to capitals only in a
  // marked address or as the last label.
  if (CCTLD().contains(w)) return marked || tld ? text_routines::ascii_upper(w) : w;
  if (!tld) return w;
  if (GTLD().contains(w)) return w;
  // A top-level domain in neither list is put in capitals in a marked address and stays lower case
  // in a bare domain.
  if (marked) return text_routines::ascii_upper(w);
  return w;
}

// A part made of letters alone passes its `tld` flag on. A mixed part is read run by run without
// it: "web-2" gives "web dash two".
std::string verbalize_part(std::string_view text, bool marked, bool tld) {
  if (text.empty()) return {};
  if (allAddressLetters(text)) return verbalize_word(text, marked, tld);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (isAddressLetter(c)) {
      std::size_t end = at;
      while (end < text.size() && isAddressLetter(text[end])) ++end;
      words.push_back(verbalize_word(text.substr(at, end - at), marked, false));
      at = end;
      continue;
    }
    if (isAddressDigit(c)) {
      // The character is known to be an ASCII digit, so the word is taken without a test.
      words.emplace_back(*digit_word(static_cast<char32_t>(c)));
    } else if (const std::string_view symbol = addressSymbolWord(c); !symbol.empty()) {
      words.emplace_back(symbol);
    }
    ++at;
  }
  return text_routines::join_words(words);
}

std::string verbalize_path(std::string_view text, bool marked) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed by the same code as the others.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const char c = at < text.size() ? text[at] : '\0';
    if (at < text.size() && c != '.' && c != '/' && c != ':') continue;
    // Empty pieces add nothing, yet their separators are still spoken, so "//" is "slash slash".
    if (at > start) words.push_back(verbalize_part(text.substr(start, at - start), marked, false));
    if (at < text.size()) words.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
    start = at + 1;
  }
  // A file extension is the last word after a "dot": "index.html" ends as "index dot HTML".
  // Earlier matches in the path keep the case the word reader gave them.
  if (words.size() >= 2 && words[words.size() - 2] == "dot") {
    const std::string last = text_routines::ascii_lower(words.back());
    if (EXT_UPPER().contains(last)) words.back() = text_routines::ascii_upper(last);
  }
  return text_routines::join_words(words);
}

std::string verbalize_host(std::string_view text, bool marked) {
  const std::size_t slash = text.find('/');
  // When there is no slash the position is npos and the whole text is the host.
  const std::string_view host = text.substr(0, slash);
  const std::vector<std::string_view> labels = splitAddressAt(host, '.');
  std::vector<std::string> words;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Only the last label counts as the top-level domain, which lets the word reader put a country
    // code there in capitals.
    words.push_back(verbalize_part(labels[i], marked, i + 1 == labels.size()));
  }
  std::string hostWords;
  for (std::size_t i = 0; i < words.size(); ++i) hostWords += (i == 0 ? "" : " dot ") + words[i];
  if (slash == std::string_view::npos) return hostWords;
  return joinAddress(hostWords, " slash ", verbalize_path(text.substr(slash + 1), marked));
}

RuleResult verbalize_email(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  // Both sides must hold something and a second "@" is refused, as the domain would contain it.
  if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
  std::string localWords;
  bool first = true;
  for (const std::string_view piece : splitAddressAt(local, '.')) {
    localWords += (first ? "" : " dot ") + verbalize_part(piece, true, false);
    first = false;
  }
  return joinAddress(localWords, " at ", verbalize_host(domain, true));
}

// Looks only at the text before the first slash. It needs two or more labels, none empty, with a
// last one of two to four letters.
bool is_domain(std::string_view text) {
  const std::vector<std::string_view> labels = splitAddressAt(text.substr(0, text.find('/')), '.');
  if (labels.size() < 2) return false;
  if (std::any_of(labels.begin(), labels.end(), [](std::string_view label) { return label.empty(); })) {
    return false;
  }
  const std::string_view top = labels.back();
  if (top.size() < 2 || top.size() > 4 || !allAddressLetters(top)) return false;
  // Some label before the last must contain a letter, which keeps a number with a unit such as
  // "5.km" from passing as a domain.
  return std::any_of(labels.begin(), labels.end() - 1,
                     [](std::string_view label) { return std::any_of(label.begin(), label.end(), isAddressLetter); });
}

RuleResult parse(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kDigits = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
  // Hashtags are tried first because the test of the first character below would refuse the "#".
  if (RuleResult tag = electronic_rules::read_hashtag(text, "hashtag", number_to_words, kDigits)) return tag;
  const std::string_view t = text_routines::trim(text);
  if (t.empty()) return std::nullopt;
  // The text must begin with a letter or digit; it may end with a slash too, so punctuation left
  // from a sentence is not taken in.
  const bool firstFits = isAddressLetter(t.front()) || isAddressDigit(t.front());
  const bool lastFits = isAddressLetter(t.back()) || isAddressDigit(t.back()) || t.back() == '/';
  if (!firstFits || !lastFits) return std::nullopt;
  // Only the slash shape may hold white space; known before anything is copied.
  if (t.find('/') == std::string_view::npos && containsAddressWhiteSpace(t)) return std::nullopt;

  const std::string lowered = text_routines::ascii_lower(t);
  // "input / output": the one shape that may hold white space.
  if (t.find('/') != std::string_view::npos && t.find('.') == std::string_view::npos &&
      t.find('@') == std::string_view::npos && lowered != "and/or") {
    std::vector<std::string> pieces;
    bool allWords = true;
    // Each piece must be letters alone once trimmed: "Input / Output" gives "input slash output",
    // while "24/7" leaves the loop and is tried against the shapes below.
    for (const std::string_view piece : splitAddressAt(t, '/')) {
      const std::string_view trimmedPiece = text_routines::trim(piece);
      if (!allAddressLetters(trimmedPiece)) {
        allWords = false;
        break;
      }
      pieces.push_back(text_routines::ascii_lower(trimmedPiece));
    }
    if (allWords) {
      std::string spoken;
      for (std::size_t i = 0; i < pieces.size(); ++i) spoken += (i == 0 ? "" : " slash ") + pieces[i];
      return spoken;
    }
  }
  // A slash text that was not words alone may still hold white space; the shapes from here on
  // allow none.
  if (containsAddressWhiteSpace(t)) return std::nullopt;

  // Four groups of one to three digits are spelled digit by digit, so a group "127" is "one two
  // seven" and not a number.
  const std::vector<std::string_view> quad = splitAddressAt(t, '.');
  if (quad.size() == 4 && std::all_of(quad.begin(), quad.end(), [](std::string_view piece) {
        return !piece.empty() && piece.size() <= 3 && text_routines::all_ascii_digits(piece);
      })) {
    std::string spoken;
    for (std::size_t i = 0; i < quad.size(); ++i) spoken += (i == 0 ? "" : " dot ") + spell_digits(quad[i]);
    return spoken;
  }

  // An "@" settles the matter: if the e-mail reader refuses the text, no later shape is tried.
  if (t.find('@') != std::string_view::npos) return verbalize_email(t);

  struct AddressScheme {
    std::string_view word;
    std::string_view spoken;
  };
  constexpr AddressScheme kAddressSchemes[] = {{"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}};
  for (const AddressScheme& scheme : kAddressSchemes) {
    // The colon right after the word tells "http" from "https", so a match does not depend on the
    // order of the table. Lower-casing ASCII keeps positions, so the index fits the original text.
    if (lowered.starts_with(scheme.word) && t.size() > scheme.word.size() && t[scheme.word.size()] == ':') {
      return joinAddress(scheme.spoken, " ", verbalize_path(t.substr(scheme.word.size()), true));
    }
  }
  if (lowered.starts_with("www.")) return verbalize_path(t, true);
  // A bare domain is read unmarked, so brands and compounds in it stay plain lower-case words,
  // while a final "de" is still "DE".
  if (is_domain(t)) return verbalize_host(t, false);
  return std::nullopt;
}

}  // namespace oskeline::tn::en::electronic
