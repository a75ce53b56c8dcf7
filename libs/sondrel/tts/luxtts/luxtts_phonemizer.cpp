// English text to IPA over the LuxTTS lexicon tables: chunks cut at
// punctuation, phrases matched greedily, word classes tracked left to right
// and positional variants chosen right to left from the sound that follows.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/luxtts/luxtts_english_normalizer.h"
#include "libs/sondrel/tts/luxtts/luxtts_g2p.h"

namespace sondrel {

namespace {

// Turns English text into IPA using the tables of a `LuxTtsG2p`, which are only read. `phonemize`
// normalizes the text, cuts it into tokens, groups these into items and collects items into chunks
// that end at punctuation. Each chunk becomes units (phrases, words, compounds, literals); a
// forward pass settles homograph classes and pauses, then a backward pass picks each unit's form,
// because that form depends on the first sound of the unit to its right. Words without a lexicon
// row get a plural ending, are split at case changes, or are spelled by letter names.
constexpr std::string_view luxTtsPrimary = "\u02c8";
constexpr std::string_view luxTtsSecondary = "\u02cc";
constexpr std::string_view luxTtsLinkR = "\u0279";
constexpr std::string_view luxTtsLinkFlap = "\u027e";

struct LuxTtsCharacterSets {
  std::unordered_set<std::string> punctuation;
  std::unordered_set<std::string> vowels;
  std::unordered_set<std::string> sibilants;
  std::unordered_set<std::string> voiceless;
  std::unordered_set<std::string> quotes;
  // A subset of `punctuation`: the marks that `phonemize` follows with a space.
  std::unordered_set<std::string> blankAfter;
  // Negatives whose verb does not appear by cutting "n't": "won't" would leave "wo", "can't" would
  // leave "ca". `luxTtsContractionHead` looks here before it cuts.
  std::unordered_map<std::string, std::string> contractions;
};

std::unordered_set<std::string> luxTtsCharacterSet(std::string_view characters) {
  std::unordered_set<std::string> set;
  for (std::string_view character : tts_text::characters(characters)) set.emplace(character);
  return set;
}

// Built on the first call. The language runs the initialization of a local static once even when
// several threads arrive together, and the sets are const afterwards, so readers need no lock.
const LuxTtsCharacterSets& luxTtsSets() {
  static const LuxTtsCharacterSets sets{
      luxTtsCharacterSet(",.!?;:"),
      luxTtsCharacterSet("aeiou\u00e6\u0251\u0250\u0254\u0259\u025b\u025c\u026a\u028a\u028c\u0289\u0252\u025a\u1d7b"),
      luxTtsCharacterSet("sz\u0283\u0292"),
      luxTtsCharacterSet("ptkf\u03b8s\u0283"),
      luxTtsCharacterSet("\"'()[]\u00ab\u00bb"),
      luxTtsCharacterSet(",;:"),
      {{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}},
  };
  return sets;
}

// An absent character, as after the last unit of a chunk, is not a vowel, so no linking form is
// chosen there.
bool luxTtsIsVowel(const std::optional<std::string>& character) {
  return character && luxTtsSets().vowels.contains(*character);
}

bool luxTtsIsStress(std::string_view character) { return character == luxTtsPrimary || character == luxTtsSecondary; }

std::string luxTtsLower(std::string_view text) { return korvello::text::lowercasedUtf8(text); }

// Case by the full mappings: a character is upper case when lower-casing
// changes it and upper-casing does not, and the other way round.
bool luxTtsIsUpperCharacter(std::string_view character) {
  return korvello::text::uppercasedUtf8(character) == character && korvello::text::lowercasedUtf8(character) != character;
}

bool luxTtsIsLowerCharacter(std::string_view character) {
  return korvello::text::lowercasedUtf8(character) == character && korvello::text::uppercasedUtf8(character) != character;
}

// Only the first scalar decides, so a letter followed by combining marks still counts as a letter.
bool luxTtsIsLetterCharacter(std::string_view character) {
  return korvello::text::isAlphabetic(tts_text::firstScalar(character));
}

// The result is a view into `text` and must not outlive it; empty text gives an empty view.
std::string_view luxTtsLastCharacter(std::string_view text) {
  const std::vector<std::string_view> characters = tts_text::characters(text);
  return characters.empty() ? std::string_view() : characters.back();
}

std::string luxTtsWithoutLastCharacter(std::string_view text) {
  return std::string(text.substr(0, text.size() - luxTtsLastCharacter(text).size()));
}

std::optional<std::string> luxTtsFirstNonStressCharacter(std::string_view pronunciation) {
  for (std::string_view character : tts_text::characters(pronunciation)) {
    if (!luxTtsIsStress(character)) return std::string(character);
  }
  return std::nullopt;
}

// At least two characters, all letters, and unchanged by upper-casing.
bool luxTtsIsCapitalLetters(std::string_view word) {
  const std::vector<std::string_view> characters = tts_text::characters(word);
  return characters.size() >= 2 && korvello::text::uppercasedUtf8(word) == word &&
         std::ranges::all_of(characters, luxTtsIsLetterCharacter);
}

std::string luxTtsApostrophes(std::string_view word) {
  std::string text = luxTtsLower(word);
  // The curly apostrophe takes three bytes in UTF-8, hence the 3. Tables and suffix checks use the
  // plain one.
  for (std::size_t at = 0; (at = text.find("\u2019", at)) != std::string::npos;) text.replace(at, 3, "'");
  return text;
}

// Drops every stress mark and puts `mark` right before the first vowel, or at the front when there
// is none. With the primary mark, "ˈbi" is stripped to "bi", the vowel is at byte 1, and the
// result is "bˈi".
std::string luxTtsRestress(std::string_view pronunciation, std::string_view mark) {
  std::string stripped;
  std::optional<std::size_t> vowelAt;
  for (std::string_view character : tts_text::characters(pronunciation)) {
    if (luxTtsIsStress(character)) continue;
    if (!vowelAt && luxTtsSets().vowels.contains(std::string(character))) vowelAt = stripped.size();
    stripped += character;
  }
  stripped.insert(vowelAt.value_or(0), mark);
  return stripped;
}

// Picks the English "-s" sound from the last character: "kæt" gives "kæts", "dɔɡ" gives "dɔɡz",
// "bʌs" gives "bʌsɪz". Empty input stays empty.
std::string luxTtsAppendPluralSuffix(const std::string& pronunciation) {
  if (pronunciation.empty()) return pronunciation;
  const std::string last(luxTtsLastCharacter(pronunciation));
  // Has to come before the voiceless test, because "s" and "ʃ" are in both sets and need the extra
  // vowel.
  if (luxTtsSets().sibilants.contains(last)) return pronunciation + "\u026az";
  if (luxTtsSets().voiceless.contains(last)) return pronunciation + "s";
  return pronunciation + "z";
}

std::string luxTtsLetterName(const LuxTtsG2p& g2p, std::string_view letter) {
  const auto found = g2p.letters.find(luxTtsLower(letter));
  return found == g2p.letters.end() ? std::string() : found->second;
}

// Joins the letter names without spaces, with primary stress on the last and secondary on the
// others, so "XML" is stressed on "L". Characters that are not letters are skipped, so a run of
// digits gives an empty string, which `phonemize` leaves out.
std::string luxTtsSpellLetters(const LuxTtsG2p& g2p, std::string_view word) {
  std::vector<std::string_view> letters;
  // `letters` holds views into this string, so it needs a name that lives as long as they do.
  const std::string lower = luxTtsLower(word);
  for (std::string_view character : tts_text::characters(lower)) {
    if (luxTtsIsLetterCharacter(character)) letters.push_back(character);
  }
  std::string spelled;
  for (std::size_t index = 0; index < letters.size(); ++index) {
    spelled += luxTtsRestress(luxTtsLetterName(g2p, letters[index]),
                              index + 1 == letters.size() ? luxTtsPrimary : luxTtsSecondary);
  }
  return spelled;
}

// A single capital before lower case begins a word ("Parser"); a longer run
// of capitals gives its last one to the word that follows ("XMLParser" is
// "XML" and "Parser"). Caseless characters end a piece and are dropped.
std::vector<std::string> luxTtsSplitCaseRuns(std::string_view word) {
  const std::vector<std::string_view> characters = tts_text::characters(word);
  const std::size_t count = characters.size();
  auto lowerOrApostrophe = [&](std::size_t index) {
    return characters[index] == "'" || luxTtsIsLowerCharacter(characters[index]);
  };
  auto join = [&](std::size_t from, std::size_t to) {
    std::string piece;
    for (std::size_t index = from; index < to; ++index) piece += characters[index];
    return piece;
  };
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < count) {
    if (luxTtsIsUpperCharacter(characters[at])) {
      std::size_t end = at;
      while (end < count && luxTtsIsUpperCharacter(characters[end])) ++end;
      if (end < count && lowerOrApostrophe(end)) {
        std::size_t start = at;
        // For "XMLParser" the capitals run from 0 to 4, so "XML" is pushed and the next piece
        // starts at 3 with the "P". A single capital skips this and stays with its lower-case
        // tail.
        if (end - at >= 2) {
          pieces.push_back(join(at, end - 1));
          start = end - 1;
        }
        while (end < count && lowerOrApostrophe(end)) ++end;
        pieces.push_back(join(start, end));
      } else {
        pieces.push_back(join(at, end));
      }
      at = end;
    } else if (lowerOrApostrophe(at)) {
      std::size_t end = at;
      while (end < count && lowerOrApostrophe(end)) ++end;
      pieces.push_back(join(at, end));
      at = end;
    } else {
      ++at;
    }
  }
  return pieces;
}

// Tries, in order, a known stem plus an "-s" sound, letter names for an all-capital word, and
// pieces split at case changes; a word with no such split is spelled. The recursion ends because a
// piece is a single case run and does not split into two again.
std::string luxTtsOutOfLexicon(const LuxTtsG2p& g2p, std::string_view word) {
  const std::string w = luxTtsApostrophes(word);
  for (std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
    if (w.ends_with(ending)) {
      // Both endings are cut whole: "dog's" and "dogs'" each look up "dog". When the stem has no
      // row, the search goes on with the next rule.
      if (const auto row = g2p.lookupRow(std::string_view(w).substr(0, w.size() - ending.size()))) {
        return luxTtsAppendPluralSuffix(row->mid);
      }
    }
  }
  if (w.ends_with("s")) {
    if (const auto row = g2p.lookupRow(std::string_view(w).substr(0, w.size() - 1))) {
      return luxTtsAppendPluralSuffix(row->mid);
    }
  }
  if (tts_text::characters(word).size() >= 2 && korvello::text::uppercasedUtf8(word) == word &&
      word.find('\'') == std::string_view::npos) {
    return luxTtsSpellLetters(g2p, word);
  }
  const std::vector<std::string> pieces = luxTtsSplitCaseRuns(word);
  // Fewer than two pieces means there is no case change to split at; without this return the
  // recursion below could repeat on the same word.
  if (pieces.size() < 2) return luxTtsSpellLetters(g2p, word);
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += ' ';
    // A lone letter is said by name and not looked up as a word. "iPhone" splits into "i" and
    // "Phone", so the first piece becomes the stressed name of the letter.
    if (tts_text::characters(piece).size() == 1 && luxTtsIsLetterCharacter(piece)) {
      joined += luxTtsRestress(luxTtsLetterName(g2p, piece), luxTtsPrimary);
    } else if (const auto row = g2p.lookupRow(piece)) {
      joined += row->mid;
    } else {
      joined += luxTtsOutOfLexicon(g2p, piece);
    }
  }
  return joined;
}

// Reduces a word to the form the word-class tables are asked about: "don't" gives "do", "she'll"
// gives "will", "it's" gives "is". Any other word comes back lower-cased with plain apostrophes.
std::optional<std::string> luxTtsContractionHead(std::string_view word) {
  const std::string w = luxTtsApostrophes(word);
  // A lower-case "i" is not taken for the pronoun and gives no head, so `luxTtsCountWord` changes
  // no class for it and only counts down.
  if (w == "i" && word != "I") return std::nullopt;
  if (const auto found = luxTtsSets().contractions.find(w); found != luxTtsSets().contractions.end()) {
    return found->second;
  }
  if (w.ends_with("n't")) return w.substr(0, w.size() - 3);
  if (w.ends_with("'ll")) return "will";
  if (w.ends_with("'ve")) return "have";
  if (w.ends_with("'s")) return "is";
  return w;
}

// How many more words each expectation set by an earlier word still holds; zero means it does not
// apply. `luxTtsCountWord` sets and lowers them, and `luxTtsHomographKey` reads them.
struct LuxTtsCounters {
  int verb = 0;
  int verbs = 0;
  int noun = 0;
  int past = 0;
};

// The order of the tests is the priority when several counters are running: a verb reading wins
// over past, and past over noun. Without a key the word uses its ordinary lexicon row.
std::optional<std::string> luxTtsHomographKey(std::string_view word, const LuxTtsCounters& counters) {
  if (counters.verb > 0) return "verb";
  // This expectation only fits a word ending in "s"; for other words the remaining counters
  // decide.
  if (counters.verbs > 0 && luxTtsLower(word).ends_with("s")) return "verb";
  if (counters.past > 0) return "past";
  if (counters.noun > 0) return "noun";
  return std::nullopt;
}

// Where a unit stands in its chunk and what follows it.
struct LuxTtsPlace {
  bool atEnd = false;
  bool atStart = false;
  // First character, stress marks aside, of the unit to the right; empty for the last unit of a
  // chunk or when that unit produced no sound.
  std::optional<std::string> next;
  // True when a pause word that takes a break, or an item after a quote mark, stands to the right.
  bool breakAfter = false;
};

// The unstressed form, linked to a following vowel when the row's vowel form
// shows how ("ɹ" added, or the last sound flapped).
std::string luxTtsLinkedUnstressed(const LuxTtsG2p::Row& row, const LuxTtsPlace& place) {
  // `row.unstr` must be set, as it is dereferenced unchecked; both callers test it first.
  const std::string& unstressed = *row.unstr;
  if (!row.vowel || !luxTtsIsVowel(place.next)) return unstressed;
  const std::string_view last = luxTtsLastCharacter(row.mid);
  if (last.empty()) return unstressed;
  // With mid "ðɛə", vowel form "ðɛəɹ" and unstressed "ðə", both end in "ə" and the result is
  // "ðəɹ". If the last sounds differ, the unstressed form is returned without a link.
  if (*row.vowel == row.mid + std::string(luxTtsLinkR) && unstressed.ends_with(last)) {
    return unstressed + std::string(luxTtsLinkR);
  }
  // With mid "ɪt", vowel form "ɪɾ" and unstressed "ət", the final "t" is replaced and the result
  // is "əɾ".
  if (*row.vowel == luxTtsWithoutLastCharacter(row.mid) + std::string(luxTtsLinkFlap) && unstressed.ends_with(last)) {
    return luxTtsWithoutLastCharacter(unstressed) + std::string(luxTtsLinkFlap);
  }
  return unstressed;
}

std::string luxTtsNextForm(const LuxTtsG2p::Row& row, const LuxTtsPlace& place) {
  if (row.rvar && place.next == luxTtsLinkR) return *row.rvar;
  if (row.vowel && luxTtsIsVowel(place.next)) return *row.vowel;
  return row.mid;
}

// Runs from the most specific source to the most general: spelling for capitals, the homograph
// form, then the lexicon row. Within the row the place decides: chunk end first, then a following
// pause, the sound that follows, the chunk start and finally the plain middle form.
std::string luxTtsWordPronunciation(const LuxTtsG2p& g2p, std::string_view word,
                                    const std::optional<std::string>& homographKey, const LuxTtsPlace& place,
                                    bool& stressedSince, bool resetsStress) {
  const std::string lower = luxTtsLower(word);
  // Comes before the lookup, so that an all-capital word is not read as the lower-case word with
  // the same letters unless `allcapsWords` lists it.
  if (luxTtsIsCapitalLetters(word) && !g2p.allcapsWords.contains(lower)) return luxTtsSpellLetters(g2p, word);
  if (homographKey) {
    if (const auto entry = g2p.homographs.find(lower); entry != g2p.homographs.end()) {
      if (const auto form = entry->second.find(*homographKey); form != entry->second.end()) return form->second;
    }
  }
  const auto row = g2p.lookupRow(word);
  if (!row) return luxTtsOutOfLexicon(g2p, word);
  if (place.atEnd) return row->final.value_or(row->mid);
  // The unstressed form is left for a word that has one, with no primary stress found to its right
  // in the chunk and no pause after it.
  if (!row->unstr || stressedSince || place.breakAfter) {
    if (place.breakAfter) return row->pause.value_or(row->mid);
    if (row->rvar && place.next == luxTtsLinkR) return *row->rvar;
    if (row->vowel && luxTtsIsVowel(place.next)) return *row->vowel;
    if (place.atStart && row->start) return *row->start;
    return row->mid;
  }
  if (resetsStress) stressedSince = false;
  return luxTtsLinkedUnstressed(*row, place);
}

// Takes a stored form of the phrase that fits the place, trying start, end, linking and middle
// forms in that order. `luxTtsPhraseAccepted` does not know the following sound, so an entry
// holding just a vowel form can be accepted and still not fit; the words are then read one by one.
std::string luxTtsPhrasePronunciation(const LuxTtsG2p& g2p, const LuxTtsG2p::PhraseEntry& entry,
                                      const std::vector<std::string_view>& words, const LuxTtsPlace& place) {
  const std::vector<std::string_view> first = tts_text::characters(words.front());
  const bool capital = !first.empty() && luxTtsIsUpperCharacter(first.front());
  if (place.atStart) {
    if (capital && entry.startcap) return *entry.startcap;
    if (entry.start) return *entry.start;
  }
  if (place.atEnd && entry.final) return *entry.final;
  if (place.next && !place.atEnd && !place.breakAfter) {
    if (place.next == luxTtsLinkR && entry.rvar) return *entry.rvar;
    if (luxTtsIsVowel(place.next) && entry.vowel) return *entry.vowel;
  }
  // At the end of a chunk the middle form is not used; without a final form the words are joined,
  // which lets the last one take its own final form.
  if (!place.atEnd) {
    if (capital && entry.midcap) return *entry.midcap;
    if (entry.mid) return *entry.mid;
  }
  std::string joined;
  for (std::size_t index = 0; index < words.size(); ++index) {
    if (index > 0) joined += ' ';
    const auto row = g2p.lookupRow(words[index]);
    if (!row) {
      joined += luxTtsOutOfLexicon(g2p, words[index]);
    } else {
      joined += place.atEnd && index + 1 == words.size() ? row->final.value_or(row->mid) : row->mid;
    }
  }
  return joined;
}

// `parts` must not be empty. A compound with its own lexicon row is read like a single word.
// Otherwise the parts are joined without spaces, all but the last in their middle form, and only
// the last one reacts to what follows.
std::string luxTtsCompoundPronunciation(const LuxTtsG2p& g2p, const std::vector<std::string>& parts,
                                        const std::optional<std::string>& homographKey, const LuxTtsPlace& place,
                                        bool stressedAny) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "-") + part;
  // `stressedAny` is a copy here, so the word rules cannot change the caller's stress state.
  if (g2p.lookupRow(joined)) return luxTtsWordPronunciation(g2p, joined, homographKey, place, stressedAny, false);

  std::string pronunciation;
  for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
    const auto row = g2p.lookupRow(parts[index]);
    pronunciation += row ? row->mid : luxTtsOutOfLexicon(g2p, parts[index]);
  }
  const std::string& last = parts.back();
  if (luxTtsIsCapitalLetters(last) && !g2p.allcapsWords.contains(luxTtsLower(last))) {
    return pronunciation + luxTtsSpellLetters(g2p, last);
  }
  const auto row = g2p.lookupRow(last);
  if (!row) return pronunciation + luxTtsOutOfLexicon(g2p, last);
  if (place.atEnd) return pronunciation + row->final.value_or(row->mid);
  if (row->unstr && !place.breakAfter && !stressedAny) return pronunciation + luxTtsLinkedUnstressed(*row, place);
  if (place.breakAfter) return pronunciation + row->pause.value_or(row->mid);
  return pronunciation + luxTtsNextForm(*row, place);
}

enum class LuxTtsItemKind { word, hyph, literal, punctuation };

// An item of a chunk, or a punctuation token between them; offsets count
// Unicode scalars of the normalized text.
struct LuxTtsItem {
  LuxTtsItemKind kind;
  std::string text;                // the word, the phonemes or the mark
  std::vector<std::string> parts;  // of a compound
  std::size_t start = 0;
  std::size_t end = 0;
};

// Offsets are half-open: a token ends where the next begins when no space lies between them. The
// compound and attached-mark tests depend on that.
struct LuxTtsRawToken {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
};

bool luxTtsIsAsciiLetter(char32_t scalar) {
  return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z');
}

bool luxTtsIsDigit(char32_t scalar) { return korvello::text::decimalDigitValue(scalar).has_value(); }

// A run of ASCII letters, apostrophes included after the first letter, is one token, and so is a
// run of digits. Any other character, a non-ASCII letter among them, is a token of its own.
// Whitespace only shows as a gap in the offsets.
std::vector<LuxTtsRawToken> luxTtsTokenize(std::string_view text) {
  // Decoding first makes the offsets count characters of text and not UTF-8 bytes.
  const std::u32string scalars = korvello::text::toUtf32(text);
  std::vector<LuxTtsRawToken> tokens;
  std::size_t at = 0;
  while (at < scalars.size()) {
    const char32_t scalar = scalars[at];
    if (korvello::text::isWhitespaceOrNewline(scalar)) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    if (luxTtsIsAsciiLetter(scalar)) {
      while (end < scalars.size() && (luxTtsIsAsciiLetter(scalars[end]) || scalars[end] == U'\'')) ++end;
    } else if (luxTtsIsDigit(scalar)) {
      while (end < scalars.size() && luxTtsIsDigit(scalars[end])) ++end;
    }
    tokens.push_back({korvello::text::fromUtf32(std::u32string_view(scalars).substr(at, end - at)), at, end});
    at = end;
  }
  return tokens;
}

char32_t luxTtsFirstScalarOf(const LuxTtsRawToken& token) { return tts_text::firstScalar(token.text); }

bool luxTtsStartsWithLetter(const LuxTtsRawToken& token) {
  return korvello::text::isAlphabetic(luxTtsFirstScalarOf(token));
}

std::vector<LuxTtsItem> luxTtsItems(const std::vector<LuxTtsRawToken>& tokens) {
  std::vector<LuxTtsItem> items;
  std::size_t at = 0;
  while (at < tokens.size()) {
    const LuxTtsRawToken& token = tokens[at];
    if (luxTtsStartsWithLetter(token)) {
      std::vector<std::string> parts{token.text};
      std::size_t last = at;
      // Both sides of the hyphen must touch it, so "well-known" is one compound while "well -
      // known" stays two words. The loop steps by two tokens and so takes "state-of-the-art"
      // whole.
      while (last + 2 < tokens.size() && tokens[last + 1].text == "-" && tokens[last + 1].start == tokens[last].end &&
             tokens[last + 2].start == tokens[last + 1].end && luxTtsStartsWithLetter(tokens[last + 2])) {
        parts.push_back(tokens[last + 2].text);
        last += 2;
      }
      if (parts.size() > 1) {
        items.push_back({LuxTtsItemKind::hyph, {}, std::move(parts), token.start, tokens[last].end});
        at = last + 1;
        continue;
      }
      items.push_back({LuxTtsItemKind::word, token.text, {}, token.start, token.end});
    } else if (luxTtsIsDigit(luxTtsFirstScalarOf(token))) {
      items.push_back({LuxTtsItemKind::word, token.text, {}, token.start, token.end});
    } else {
      items.push_back({LuxTtsItemKind::punctuation, token.text, {}, token.start, token.end});
    }
    ++at;
  }
  return items;
}

enum class LuxTtsUnitKind { phrase, word, hyph, literal };

struct LuxTtsUnit {
  LuxTtsUnitKind kind;
  // Set for phrase units only. It points into the `phrases` table, so the `LuxTtsG2p` must stay
  // alive and unchanged while the units are in use.
  const LuxTtsG2p::PhraseEntry* phrase = nullptr;
  std::size_t first = 0;
  std::size_t count = 1;
};

// A middle or linking form lets the phrase match anywhere; final and start forms count only at
// their own place. An entry marked `atEndOnly` can match through its start form only if it also
// reaches the end of the chunk.
bool luxTtsPhraseAccepted(const LuxTtsG2p::PhraseEntry& entry, bool atEnd, bool atStart) {
  const bool restricted = entry.atEndOnly && !atEnd;
  return entry.mid || entry.midcap || entry.vowel || entry.rvar || (atEnd && entry.final) ||
         (atStart && (entry.start || entry.startcap) && !restricted);
}

std::vector<LuxTtsUnit> luxTtsUnits(const LuxTtsG2p& g2p, const std::vector<LuxTtsItem>& items, bool isStart,
                                    const std::vector<bool>& quoteFlags) {
  const std::size_t count = items.size();
  std::vector<LuxTtsUnit> units;
  std::size_t at = 0;
  while (at < count) {
    if (items[at].kind == LuxTtsItemKind::hyph) {
      units.push_back({LuxTtsUnitKind::hyph, nullptr, at, 1});
      ++at;
      continue;
    }
    if (items[at].kind == LuxTtsItemKind::literal) {
      units.push_back({LuxTtsUnitKind::literal, nullptr, at, 1});
      ++at;
      continue;
    }
    // Tries the longest phrase first and shortens it down to two words, so a longer entry wins
    // over one that it begins with. With one item left the loop does not run and the item becomes
    // a word.
    const std::size_t longest = std::min(count - at, g2p.maxPhraseLength);
    bool matched = false;
    for (std::size_t length = longest; length >= 2 && !matched; --length) {
      std::string key;
      bool usable = true;
      for (std::size_t index = at; index < at + length && usable; ++index) {
        // A quote mark may stand before a phrase but not inside it, so the flag of the first item
        // is ignored.
        usable = items[index].kind == LuxTtsItemKind::word && (index == at || !quoteFlags[index]);
        key += (index == at ? "" : " ") + luxTtsLower(items[index].text);
      }
      if (!usable) continue;
      const auto found = g2p.phrases.find(key);
      if (found == g2p.phrases.end()) continue;
      if (luxTtsPhraseAccepted(found->second, at + length == count, isStart && at == 0)) {
        units.push_back({LuxTtsUnitKind::phrase, &found->second, at, length});
        at += length;
        matched = true;
      }
    }
    if (!matched) {
      units.push_back({LuxTtsUnitKind::word, nullptr, at, 1});
      ++at;
    }
  }
  return units;
}

// Updates the counters after a word was classified, so a word never decides its own class. A word
// in none of the tables only counts down.
void luxTtsCountWord(const LuxTtsG2p& g2p, std::string_view word, LuxTtsCounters& counters) {
  const std::optional<std::string> head = luxTtsContractionHead(word);
  if (head) {
    if (g2p.pastf.contains(*head)) {
      // The countdown below runs in this same call, so 3 leaves 2 and the next two words see
      // "past". A value of 2 reaches just the next word.
      counters.past = 3;
      counters.verb = 0;
      counters.noun = 0;
    } else if (g2p.verbf.contains(*head)) {
      counters.verb = 2;
      counters.verbs = 0;
      counters.noun = 0;
    } else if (g2p.verbsf.contains(*head)) {
      counters = {0, 2, 0, 0};
    } else if (g2p.nounf.contains(*head)) {
      counters = {0, 0, 2, 0};
    }
  }
  // These words may stand between a trigger and its verb or noun, so they leave the counters as
  // they are.
  if (head && g2p.verbextend.contains(*head)) return;
  for (int* counter : {&counters.verb, &counters.verbs, &counters.noun, &counters.past}) {
    if (*counter > 0) --*counter;
  }
}

// `quoteFlags` runs parallel to `items` and must have the same length. No items give no output,
// since both passes then have nothing to visit.
std::vector<std::string> luxTtsPhonemizeChunk(const LuxTtsG2p& g2p, const std::vector<LuxTtsItem>& items,
                                              bool isStart, const std::vector<bool>& quoteFlags) {
  const std::vector<LuxTtsUnit> units = luxTtsUnits(g2p, items, isStart, quoteFlags);
  const std::size_t itemCount = items.size();

  std::vector<std::optional<std::string>> homographKeys(units.size());
  std::vector<bool> breaks(units.size(), false);
  LuxTtsCounters counters;
  int sincePause = 0;
  // The forward pass: word classes and pauses depend on the words before, so they are settled for
  // the whole chunk before any form is chosen.
  for (std::size_t index = 0; index < units.size(); ++index) {
    const LuxTtsUnit& unit = units[index];
    if (quoteFlags[unit.first]) sincePause = 0;
    if (unit.kind == LuxTtsUnitKind::word) {
      const std::string& word = items[unit.first].text;
      homographKeys[index] = luxTtsHomographKey(word, counters);
      // A pause word takes a break before it when at least two items came since the last pause and
      // it does not end the chunk. If "and" is such a word, "the man and a woman" breaks before
      // "and".
      if (g2p.pauseWords.contains(luxTtsLower(word)) && sincePause >= 2 && unit.first + 1 != itemCount) {
        breaks[index] = true;
        sincePause = 0;
      }
    }
    for (std::size_t item = unit.first; item < unit.first + unit.count; ++item) {
      if (items[item].kind == LuxTtsItemKind::word) luxTtsCountWord(g2p, items[item].text, counters);
      // The pause word itself is not counted, so two more items must pass before another break.
      // Phrases count once for each of their words.
      if (!breaks[index]) ++sincePause;
    }
  }

  std::vector<std::string> outputs(units.size());
  LuxTtsPlace place;
  bool stressedSince = false;
  bool stressedAny = false;
  // The backward pass: `place.next` and `place.breakAfter` still describe the unit to the right
  // when a unit is read. The loop condition lowers the index after comparing it, which lets the
  // unsigned index stop at zero.
  for (std::size_t index = units.size(); index-- > 0;) {
    const LuxTtsUnit& unit = units[index];
    place.atEnd = unit.first + unit.count == itemCount;
    place.atStart = isStart && unit.first == 0;
    const LuxTtsItem& first = items[unit.first];
    std::string result;
    switch (unit.kind) {
      case LuxTtsUnitKind::word:
        result = luxTtsWordPronunciation(g2p, first.text, homographKeys[index], place, stressedSince, true);
        break;
      case LuxTtsUnitKind::phrase: {
        std::vector<std::string_view> words;
        for (std::size_t item = unit.first; item < unit.first + unit.count; ++item) words.push_back(items[item].text);
        result = luxTtsPhrasePronunciation(g2p, *unit.phrase, words, place);
        break;
      }
      case LuxTtsUnitKind::hyph:
        result = luxTtsCompoundPronunciation(g2p, first.parts, homographKeys[index], place, stressedAny);
        stressedSince = stressedAny;
        break;
      case LuxTtsUnitKind::literal:
        result = first.text;
        break;
    }
    place.next = luxTtsFirstNonStressCharacter(result);
    // A break stored at this unit lies before it, which makes it a break after the unit to its
    // left, the next one visited.
    place.breakAfter = breaks[index] || quoteFlags[unit.first];
    if (result.find(luxTtsPrimary) != std::string::npos) stressedAny = stressedSince = true;
    outputs[index] = std::move(result);
  }
  return outputs;
}

}  // namespace

// Walks the items once: words collect in `pending`, and a punctuation mark turns them into a chunk
// and writes itself behind it. Symbols in neither character set leave no trace and do not end the
// chunk.
std::string LuxTtsG2p::phonemize(std::string_view text) const {
  const LuxTtsCharacterSets& sets = luxTtsSets();
  const std::vector<LuxTtsItem> elements =
      luxTtsItems(luxTtsTokenize(tts_text::validUtf8(LuxTtsEnglishNormalizer::normalize(text))));

  std::vector<LuxTtsItem> pending;
  std::vector<bool> quoteFlags;
  // Set by a quote mark or bracket and used up by the next word or compound, which then carries
  // the flag.
  bool quote = false;
  std::string output;
  // Turns the collected items into one chunk, with empty pieces skipped so that they leave no
  // extra space, and clears all chunk state. The items and their flags are cleared together
  // because they must stay the same length.
  auto flush = [&] {
    std::string chunk;
    for (const std::string& piece : luxTtsPhonemizeChunk(*this, pending, true, quoteFlags)) {
      if (piece.empty()) continue;
      if (!chunk.empty()) chunk += ' ';
      chunk += piece;
    }
    output += chunk;
    pending.clear();
    quoteFlags.clear();
    quote = false;
  };
  // Adds ready phonemes as an item, so the chunk goes on across the mark and the word before it
  // can still link to the first sound.
  auto appendLiteral = [&](std::string_view phonemes, const LuxTtsItem& at) {
    pending.push_back({LuxTtsItemKind::literal, std::string(phonemes), {}, at.start, at.end});
    quoteFlags.push_back(false);
  };

  for (std::size_t index = 0; index < elements.size(); ++index) {
    const LuxTtsItem& element = elements[index];
    if (element.kind != LuxTtsItemKind::punctuation) {
      pending.push_back(element);
      quoteFlags.push_back(quote);
      quote = false;
      continue;
    }
    // Em and en dashes are treated as a semicolon, so they end the chunk and write ";" with a
    // space.
    const std::string mark = element.text == "\u2014" || element.text == "\u2013" ? ";" : element.text;
    if (sets.punctuation.contains(mark) || mark == "\u2026") {
      // The mark touches the elements on both sides, as the period in "example.com" does. The
      // index tests come first and keep the neighbour accesses inside the list.
      const bool attached = index > 0 && index + 1 < elements.size() && elements[index - 1].end == element.start &&
                            elements[index + 1].start == element.end;
      if (attached && mark == ".") {
        appendLiteral("d\u02c8\u0251\u02d0t", element);
      } else if (attached && mark == "!") {
        appendLiteral("\u02c8\u025bkskl\u0259m\u02cce\u026a\u0283\u0259n", element);
      } else if (attached && mark == ",") {
        // Digits or letters on both sides: a separator, not a pause.
      } else if (attached && mark == "?") {
        flush();
      } else {
        flush();
        if (mark != "\u2026") output += mark;
        if (sets.blankAfter.contains(mark)) output += ' ';
      }
    } else if (sets.quotes.contains(mark)) {
      // A quote mark before the first item of a chunk changes nothing, since there is no earlier
      // word to pause after.
      if (!pending.empty()) quote = true;
    }
  }
  // Text need not end in punctuation, so the last items are written here.
  flush();

  // Each pass removes one space of a pair, so a run of any length shrinks to one space and the
  // loop ends.
  for (std::size_t at; (at = output.find("  ")) != std::string::npos;) output.erase(at, 1);
  return std::string(tts_text::trimmingSpacesAndTabs(output));
}

}  // namespace sondrel
