/*
 * Turns English text into one phoneme string. The text is trimmed, its apostrophes are unified,
 * and it is cut into tokens; punctuation is attached to the preceding chunk, and words go through
 * the lexicons, then spelling or hyphen splitting, and last the word model. A word that yields no
 * value is left out of the result, while an exception from the model ends the whole call.
 */
#include "libs/sondrel/tts/kokoro/kokoro_english_phonemizer.h"

#include <array>
#include <exception>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/unicode_forms.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {

namespace {

// Entries are lower case with an ASCII apostrophe, so callers must bring a word into that form
// before the lookup.
const TtsTextSet& kokoroLeadingApostropheWords() {
  static const TtsTextSet words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
  return words;
}

std::string kokoroNormalizeApostrophes(std::string text) {
  // U+2019, U+2018, U+02BC.
  static constexpr std::array<std::string_view, 3> variants{"\xE2\x80\x99", "\xE2\x80\x98", "\xCA\xBC"};
  for (std::string_view variant : variants) {
    // Each variant is two or three bytes and shrinks to one, so the search resumes right behind
    // the inserted apostrophe.
    for (std::size_t at = text.find(variant); at != std::string::npos; at = text.find(variant, at + 1)) {
      text.replace(at, variant.size(), "'");
    }
  }
  return text;
}

bool kokoroIsLetterCharacter(std::string_view character) {
  return korvello::text::isAlphabetic(tts_text::firstScalar(character));
}

// The whole run of letters after the apostrophe must match: "'Twas" is looked up as "'twas", while
// a longer run that merely starts with a listed word fails.
bool kokoroIsLeadingApostropheWord(const std::vector<std::string_view>& characters, std::size_t apostrophe) {
  if (apostrophe + 1 >= characters.size() || !kokoroIsLetterCharacter(characters[apostrophe + 1])) return false;
  std::string run;
  for (std::size_t i = apostrophe + 1; i < characters.size() && kokoroIsLetterCharacter(characters[i]); ++i) {
    run += characters[i];
  }
  return kokoroLeadingApostropheWords().contains(tts_text::textKey("'" + korvello::text::lowercasedUtf8(run)));
}

std::string kokoroJoined(const std::vector<std::string>& tokens, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) joined += separator;
    joined += tokens[i];
  }
  return joined;
}

}  // namespace

// Keeps letters, marks, decimal digits and the apostrophe, so "Well-Known" becomes "wellknown".
// Normalization comes last because dropping a scalar can bring a base letter and a mark together.
std::string lexiconKey(std::string_view word) {
  std::u32string kept;
  for (char32_t scalar : korvello::text::toUtf32(korvello::text::lowercasedUtf8(word))) {
    const std::string_view category = korvello::text::generalCategory(scalar);
    if (category.starts_with('L') || category.starts_with('M') || category == "Nd" || scalar == U'\'') {
      kept.push_back(scalar);
    }
  }
  return tts_text::textKey(korvello::text::fromUtf32(kept));
}

KokoroAneWordModel sharedG2PWordModel() {
  // The word is taken by value, so it lives in the coroutine frame across the suspension.
  return [](std::string word) -> korvello::Task<std::optional<std::vector<std::string>>> {
    co_return co_await G2PModel::shared().phonemize(std::move(word));
  };
}

const AppLogger& KokoroAneEnglishPhonemizer::logger() {
  static const AppLogger instance("KokoroAneEnglishPhonemizer");
  return instance;
}

// An apostrophe stays inside a word only between word text and a letter or number, or at the start
// of a listed word. "don't 'stop'" gives "don't", "'", "stop" and "'".
std::vector<std::string> KokoroAneEnglishPhonemizer::tokenize(std::string_view text) {
  const std::vector<std::string_view> characters = tts_text::characters(text);
  std::vector<std::string> tokens;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    // A moved-from string has no guaranteed content, so it is cleared before the next word.
    current.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    if (tts_text::isWhitespaceCharacter(character)) {
      flush();
    } else if (character == "'") {
      const bool nextIsLetterOrNumber =
          i + 1 < characters.size() && tts_text::isLetterOrNumberCharacter(characters[i + 1]);
      if (!current.empty() && nextIsLetterOrNumber) {
        current += character;
      } else if (!current.empty()) {
        flush();
        tokens.emplace_back("'");
      } else if (kokoroIsLeadingApostropheWord(characters, i)) {
        current += character;
      } else {
        tokens.emplace_back("'");
      }
    } else if (character == "-" || tts_text::isLetterOrNumberCharacter(character)) {
      // Hyphens are collected like letters, so "well-known" stays one token for the lexicons to
      // try whole.
      current += character;
    } else {
      flush();
      tokens.emplace_back(character);
    }
  }
  flush();
  return tokens;
}

korvello::Task<std::string> KokoroAneEnglishPhonemizer::phonemize(std::string text) const {
  const std::string trimmed(korvello::trimmingWhitespaceAndNewlines(text));
  if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
  std::vector<std::string> chunks;
  // The tokens own their text, so the normalized temporary may end before the loop body runs.
  for (const std::string& token : tokenize(kokoroNormalizeApostrophes(trimmed))) {
    if (token.empty()) continue;
    if (tts_text::characters(token).size() == 1 && !tts_text::isLetterOrNumberCharacter(token)) {
      if (!allowedPunctuation.contains(tts_text::textKey(token))) continue;
      if (chunks.empty()) {
        chunks.push_back(token);
      } else {
        // Attached without a space, so a comma follows the word's phonemes directly; only at the
        // very start does punctuation form its own chunk.
        chunks.back() += token;
      }
      continue;
    }
    std::optional<std::string> phonemes = co_await phonemizeWord(token);
    if (phonemes) chunks.push_back(std::move(*phonemes));
  }
  std::string result = kokoroJoined(chunks, " ");
  if (result.empty()) {
    throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
  }
  co_return result;
}

// Tries sources from most to least specific, and the order decides which pronunciation wins. The
// custom lexicon comes first, with the written form before the reduced key.
korvello::Task<std::optional<std::string>> KokoroAneEnglishPhonemizer::phonemizeWord(std::string word) const {
  const std::string key = lexiconKey(word);
  const std::string written = tts_text::textKey(word);
  if (!customLexicon.empty()) {
    if (auto found = customLexicon.find(written); found != customLexicon.end()) co_return found->second;
    if (auto found = customLexicon.find(key); found != customLexicon.end()) co_return found->second;
  }
  // The match is on the written case, so "US" is spelled out while "us" goes on to the ordinary
  // lookup.
  if (letterNameOverrideWords().contains(written)) {
    if (std::optional<std::string> spelled = spellWithLetterNames(written)) co_return spelled;
    logger().warning("Letter-name override '" + word + "' unspellable (missing per-letter lexicon entries); " +
                     "falling back to the bundled pronunciation");
  }
  const std::string lowered = tts_text::textKey(korvello::text::lowercasedUtf8(word));
  const std::vector<std::string>* entry = nullptr;
  // Case-sensitive entries win over lower-case ones. For "Well-Known" the lookups use
  // "Well-Known", "wellknown", "well-known" and "wellknown" again. The first entry found ends the
  // search, even an empty one, which then falls through to the steps below.
  for (const auto& [lexicon, lookup] : {std::pair{&caseSensitiveWordToPhonemes, &written},
                                        std::pair{&caseSensitiveWordToPhonemes, &key},
                                        std::pair{&wordToPhonemes, &lowered}, std::pair{&wordToPhonemes, &key}}) {
    if (auto found = lexicon->find(*lookup); found != lexicon->end()) {
      entry = &found->second;
      break;
    }
  }
  if (entry != nullptr && !entry->empty()) co_return kokoroJoined(*entry, "");
  // Comes after the lexicons, so an acronym with its own entry is read as a word rather than
  // letter by letter.
  if (isAllCapsAcronym(word)) {
    if (std::optional<std::string> spelled = spellWithLetterNames(written)) co_return spelled;
  }
  if (word.find('-') != std::string::npos) {
    if (std::optional<std::string> pieces = co_await phonemizeHyphenated(word)) co_return pieces;
  }
  // The model receives the reduced key, in lower case and without hyphens.
  co_return co_await askWordModel(key);
}

korvello::Task<std::optional<std::string>> KokoroAneEnglishPhonemizer::phonemizeHyphenated(std::string word) const {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= word.size();) {
    // `find` gives npos after the last hyphen; clamping it to the size makes `start` size + 1,
    // which ends the loop. Empty pieces are dropped, so "a--b" gives "a" and "b".
    const std::size_t end = std::min(word.find('-', start), word.size());
    if (end > start) pieces.push_back(word.substr(start, end - start));
    start = end + 1;
  }
  // A word such as "-b" has one piece and is left to the model. The pieces hold no hyphen, so the
  // recursion through `phonemizeWord` goes one level deep.
  if (pieces.size() < 2) co_return std::nullopt;
  std::vector<std::string> results;
  for (std::string& piece : pieces) {
    std::optional<std::string> phonemes = co_await phonemizeWord(std::move(piece));
    // One unresolved piece gives up the split, and the caller then asks the model for the whole
    // word.
    if (!phonemes || phonemes->empty()) co_return std::nullopt;
    results.push_back(std::move(*phonemes));
  }
  co_return kokoroJoined(results, " ");
}

korvello::Task<std::optional<std::string>> KokoroAneEnglishPhonemizer::askWordModel(std::string key) const {
  // The key is empty for a token such as "--", which holds nothing that `lexiconKey` keeps.
  if (key.empty()) co_return std::nullopt;
  std::optional<std::vector<std::string>> answer;
  std::exception_ptr failure;
  try {
    answer = co_await wordModel(key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger().warning("G2P failed on word '" + key + "': " + korvello::describe(failure));
    // A failure is logged with the word and passed on, whereas an empty answer below only skips
    // the word.
    std::rethrow_exception(failure);
  }
  if (!answer || answer->empty()) {
    logger().warning("G2P returned nil for word '" + key + "' — skipping");
    co_return std::nullopt;
  }
  co_return kokoroJoined(*answer, "");
}

// All or nothing: "AI" needs case-sensitive entries for both "A" and "I", and their phonemes are
// joined by a space. One missing letter returns no value, so the caller can fall back.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellWithLetterNames(std::string_view word) const {
  std::vector<std::string> letters;
  for (std::string_view character : tts_text::characters(word)) {
    const auto found = caseSensitiveWordToPhonemes.find(tts_text::textKey(character));
    if (found == caseSensitiveWordToPhonemes.end() || found->second.empty()) return std::nullopt;
    letters.push_back(kokoroJoined(found->second, ""));
  }
  if (letters.empty()) return std::nullopt;
  return kokoroJoined(letters, " ");
}

}  // namespace sondrel
