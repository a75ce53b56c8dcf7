/*
 * Turns English text into a space-separated phoneme string and, from that, into integer symbol
 * ids. The text is trimmed, normalized and cut into tokens, and each token then runs down a fixed
 * chain where the first step with an answer wins: punctuation, letter-name spelling, lexicon,
 * acronym spelling, word model, and last the raw token itself. The public calls copy the
 * phonemizer into a coroutine, while the lexicon maps behind the copies are shared and constant.
 * The symbol tables are function-local statics built on first use.
 */
#include "libs/sondrel/tts/styletts2/styletts2_phonemizer.h"

#include <exception>

#include "core/concurrency/cancellation.h"
#include "core/error.h"
#include "core/text/text_trimming.h"
#include "libs/sondrel/tts/frontend/text_normalizers.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"

namespace sondrel {

namespace {

struct StyleTTS2SymbolTables {
  std::vector<std::string> symbols;
  std::map<std::string, std::int32_t, std::less<>> dictionary;
};

// A symbol's position is its id: the pad gets 0, the 16 punctuation characters 1 to 16, "A" 17 and
// "a" 43. Reordering the groups or inserting a character therefore changes the id of everything
// after it.
const StyleTTS2SymbolTables& styleTTS2SymbolTables() {
  static const StyleTTS2SymbolTables tables = [] {
    StyleTTS2SymbolTables built;
    built.symbols.emplace_back(StyleTTS2TextCleaner::padSymbol);
    for (std::string_view group :
         {StyleTTS2TextCleaner::punctuation, StyleTTS2TextCleaner::letters, StyleTTS2TextCleaner::ipaLetters}) {
      for (std::string_view character : tts_text::characters(group)) built.symbols.emplace_back(character);
    }
    for (std::size_t i = 0; i < built.symbols.size(); ++i) {
      // If two symbols shared a key, this assignment would keep the later position.
      built.dictionary[tts_text::textKey(built.symbols[i])] = static_cast<std::int32_t>(i);
    }
    return built;
  }();
  return tables;
}

// Holds keys made by `textKey`, so a lookup must pass its character through the same function.
const TtsTextSet& styleTTS2PunctuationSet() {
  static const TtsTextSet set = [] {
    TtsTextSet built;
    for (std::string_view character : tts_text::characters(StyleTTS2TextCleaner::punctuation)) {
      built.insert(tts_text::textKey(character));
    }
    return built;
  }();
  return set;
}

std::string styleTTS2Joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

// True only when every character is in the set. An empty token, "-" and "(" give false, so the
// last two go on down the chain like words.
bool styleTTS2IsPunctuationToken(std::string_view token) {
  const std::vector<std::string_view> characters = tts_text::characters(token);
  if (characters.empty()) return false;
  for (std::string_view character : characters) {
    if (!styleTTS2PunctuationSet().contains(tts_text::textKey(character))) return false;
  }
  return true;
}

// The first `count` characters of the text as given.
std::string styleTTS2Prefix(std::string_view text, std::size_t count) {
  std::string prefix;
  const std::vector<std::string_view> characters = tts_text::characters(text);
  // Counting whole characters rather than bytes keeps a multi-byte character from being cut in
  // half.
  for (std::size_t i = 0; i < characters.size() && i < count; ++i) prefix += characters[i];
  return prefix;
}

}  // namespace

namespace StyleTTS2TextCleaner {

const std::vector<std::string>& symbols() { return styleTTS2SymbolTables().symbols; }

const std::map<std::string, std::int32_t, std::less<>>& dictionary() { return styleTTS2SymbolTables().dictionary; }

std::vector<std::int32_t> encode(std::string_view phonemes, bool prependPad) {
  std::vector<std::int32_t> ids;
  if (prependPad) ids.push_back(0);
  const auto& table = dictionary();
  for (std::string_view character : tts_text::characters(phonemes)) {
    // A character without an id is skipped silently, so the result can be shorter than the input.
    if (auto found = table.find(tts_text::textKey(character)); found != table.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace StyleTTS2TextCleaner

// The maps move into shared constant storage once, so the copy made for each call shares them
// instead of duplicating the lexicons.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(LexiconWordMap wordToPhonemes, LexiconWordMap caseSensitiveWordToPhonemes,
                                         StyleTTS2WordModel wordModel)
    : wordToPhonemes_(std::make_shared<const LexiconWordMap>(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes_(std::make_shared<const LexiconWordMap>(std::move(caseSensitiveWordToPhonemes))),
      wordModel_(std::move(wordModel)) {}

// Letters, digits, "'" and "-" build up a word; whitespace ends it and is dropped; any other
// character ends it and becomes a token of its own. "Don't stop?!" gives "Don't", "stop", "?" and
// "!".
std::vector<std::string> StyleTTS2Phonemizer::splitIntoWordTokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    current.clear();
  };
  for (std::string_view character : tts_text::characters(text)) {
    if (tts_text::isWhitespaceCharacter(character)) {
      flush();
    } else if (character == "'" || character == "-" || tts_text::isLetterOrNumberCharacter(character)) {
      current += character;
    } else {
      flush();
      tokens.emplace_back(character);
    }
  }
  flush();
  return tokens;
}

// Matches whole characters and only capitals, so "həlˈO" becomes "həlˈoʊ" while a lowercase "o"
// stays. It is applied to lexicon, spelled and word-model phonemes, but not to raw tokens, whose
// capitals are real letters.
std::string StyleTTS2Phonemizer::expandDiphthongs(std::string_view phonemes) {
  std::string expanded;
  for (std::string_view character : tts_text::characters(phonemes)) {
    if (character == "A") {
      expanded += "e\u026A";
    } else if (character == "O") {
      expanded += "o\u028A";
    } else if (character == "I") {
      expanded += "a\u026A";
    } else if (character == "Y") {
      expanded += "\u0254\u026A";
    } else if (character == "W") {
      expanded += "a\u028A";
    } else {
      expanded += character;
    }
  }
  return expanded;
}

// All or nothing: one character without a non-empty entry makes the whole word unspellable, so no
// partial spelling gets out. The letters are joined by spaces, so a three-letter word yields three
// separate groups.
std::optional<std::string> StyleTTS2Phonemizer::spellLetters(std::string_view word) const {
  const LexiconWordMap& letters = *caseSensitiveWordToPhonemes_;
  const std::vector<std::string_view> characters = tts_text::characters(word);
  if (letters.empty() || characters.empty()) return std::nullopt;
  std::vector<std::string> pieces;
  for (std::string_view character : characters) {
    const auto found = letters.find(tts_text::textKey(character));
    if (found == letters.end() || found->second.empty()) return std::nullopt;
    pieces.push_back(expandDiphthongs(styleTTS2Joined(found->second, "")));
  }
  return styleTTS2Joined(pieces, " ");
}

// The returned pointer refers into the shared maps and is valid only while some phonemizer copy
// holds them. The first match wins even if its phoneme list is empty; later tables are then not
// tried, and the caller has to test for emptiness.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(std::string_view word) const {
  const LexiconWordMap& caseSensitive = *caseSensitiveWordToPhonemes_;
  const LexiconWordMap& lower = *wordToPhonemes_;
  if (!caseSensitive.empty()) {
    if (auto found = caseSensitive.find(tts_text::textKey(word)); found != caseSensitive.end()) return &found->second;
  }
  const std::string key = lexiconKey(word);
  if (key.empty()) return nullptr;
  if (!caseSensitive.empty()) {
    if (auto found = caseSensitive.find(key); found != caseSensitive.end()) return &found->second;
  }
  if (!lower.empty()) {
    if (auto found = lower.find(key); found != lower.end()) return &found->second;
  }
  return nullptr;
}

// Not a coroutine itself: `*this` is copied into the parameter of `phonemizeCopy` during the call,
// so the coroutine never refers back to the caller's object.
korvello::Task<std::string> StyleTTS2Phonemizer::phonemize(std::string text) const {
  return phonemizeCopy(*this, std::move(text));
}

korvello::Task<std::string> StyleTTS2Phonemizer::phonemizeCopy(StyleTTS2Phonemizer self, std::string text) {
  const std::string trimmed(korvello::trimmingWhitespaceAndNewlines(text));
  if (trimmed.empty()) co_return std::string();
  const std::vector<std::string> tokens =
      splitIntoWordTokens(EnglishTextNormalizer::normalize(trimmed));
  std::vector<std::string> pieces;
  int lexiconHits = 0;
  int g2pFallbacks = 0;
  bool resolved = false;
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    if (styleTTS2IsPunctuationToken(token)) {
      pieces.push_back(token);
      // Punctuation counts as resolved, so a text of nothing but "..." returns normally instead of
      // throwing.
      resolved = true;
      continue;
    }
    if (letterNameOverrideWords().contains(tts_text::textKey(token))) {
      if (std::optional<std::string> spelled = self.spellLetters(token)) {
        pieces.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
      self.logger_.notice("Letter-name override '" + token + "' unspellable (missing per-letter lexicon " +
                          "entries); falling back to the bundled pronunciation");
    }
    // An empty entry counts as a miss here, and the token moves on to acronym spelling and the
    // word model.
    if (const std::vector<std::string>* entry = self.lookupLexicon(token); entry != nullptr && !entry->empty()) {
      pieces.push_back(expandDiphthongs(styleTTS2Joined(*entry, "")));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // Comes after the lexicon, so an acronym with its own entry keeps that pronunciation and is
    // not spelled out.
    if (isAllCapsAcronym(token)) {
      if (std::optional<std::string> spelled = self.spellLetters(token)) {
        pieces.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
    }
    std::optional<std::vector<std::string>> answer;
    std::exception_ptr failure;
    try {
      korvello::Task<std::optional<std::vector<std::string>>> asking = self.wordModel_(token);
      answer = co_await std::move(asking);
    } catch (const korvello::CancellationError&) {
      // Cancellation has to leave the loop; caught below, it would pass for one failed word and
      // the work would go on.
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self.logger_.warning("G2P failed for '" + token + "': " + korvello::describe(failure) + "; passing graphemes");
      // The written word stands in for its phonemes and `resolved` stays as it was. One unknown
      // word among known ones is tolerated, while a text made only of such words ends in the error
      // below.
      pieces.push_back(token);
    } else if (!answer || answer->empty()) {
      self.logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
      pieces.push_back(token);
    } else {
      pieces.push_back(expandDiphthongs(styleTTS2Joined(*answer, "")));
      ++g2pFallbacks;
      resolved = true;
    }
  }
  if (!self.wordToPhonemes_->empty()) {
    // Spelled words count as lexicon hits, and the token total includes punctuation, so the two
    // counters need not add up to it.
    self.logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                       std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
  }
  // Also reached when normalization leaves no tokens at all.
  if (!resolved) {
    throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                              styleTTS2Prefix(text, 40) + "')");
  }
  // Punctuation gets spaces around it too; the space is itself a symbol, with id 16, so these
  // separators survive encoding.
  co_return styleTTS2Joined(pieces, " ");
}

korvello::Task<std::vector<std::int32_t>> StyleTTS2Phonemizer::encode(std::string text) const {
  return encodeCopy(*this, std::move(text));
}

korvello::Task<std::vector<std::int32_t>> StyleTTS2Phonemizer::encodeCopy(StyleTTS2Phonemizer self, std::string text) {
  // `self` is moved on and must not be used after this line.
  korvello::Task<std::string> phonemizing = phonemizeCopy(std::move(self), std::move(text));
  const std::string phonemes = co_await std::move(phonemizing);
  // Blank text arrives here as an empty string and yields just the pad, {0}.
  co_return StyleTTS2TextCleaner::encode(phonemes, true);
}

}  // namespace sondrel
