// English text to StyleTTS2 phonemes and ids.
//
// `StyleTTS2Phonemizer` normalizes a text, splits it into words and
// punctuation and gives each word its phonemes: fixed letter-name words and
// known all-capital acronyms spelled from the single-letter entries, the
// lexicon (exact case, then the word's key case-sensitively, then lower
// case), and for the rest the word model (`G2PModel::shared()` unless the
// caller gives another). `StyleTTS2TextCleaner` maps a phoneme text to the
// ids of its 177 symbols.
//
//   StyleTTS2Phonemizer phonemizer(cache.word, cache.caseSensitive);
//   std::string ipa = co_await phonemizer.phonemize("Hello, world.");  // "həlˈoʊ , wˈɜːld ."
//   std::vector<std::int32_t> ids = StyleTTS2TextCleaner::encode(ipa, true);
//
// Thread rule: the phonemizer is an immutable, copyable value sharing its
// maps; each `phonemize` works on its own copy, so the value may go away
// while a call is suspended on the word model, which is awaited one word at
// a time. The cleaner's tables are built once, thread-safely.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"
#include "libs/sondrel/tts/kokoro/kokoro_english_phonemizer.h"

namespace sondrel {

namespace StyleTTS2TextCleaner {

inline constexpr std::string_view padSymbol = "$";
inline constexpr std::string_view punctuation =
    ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
inline constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view ipaLetters =
    "\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B"
    "\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
    "\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8\u0153\u0276\u0298"
    "\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
    "\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
    "\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";

// The pad, then the characters (grapheme clusters) of the punctuation,
// letters and IPA letters, in order.
const std::vector<std::string>& symbols();
// Each symbol (NFC) to its position.
const std::map<std::string, std::int32_t, std::less<>>& dictionary();
inline constexpr int vocabularySize = 177;

// The id of each character found in the table, compared in NFC; others
// vanish. With `prependPad`, id 0 first.
std::vector<std::int32_t> encode(std::string_view phonemes, bool prependPad);

}  // namespace StyleTTS2TextCleaner

// The phonemes of one word no lexicon knows; none when there is no answer.
using StyleTTS2WordModel = KokoroAneWordModel;

class StyleTTS2Phonemizer {
public:
  StyleTTS2Phonemizer(LexiconWordMap wordToPhonemes, LexiconWordMap caseSensitiveWordToPhonemes,
                      StyleTTS2WordModel wordModel = sharedG2PWordModel());

  // Blank text gives "". Throws `phonemizationFailed` when no token resolves.
  korvello::Task<std::string> phonemize(std::string text) const;
  // `phonemize`, then the cleaner's ids with the pad.
  korvello::Task<std::vector<std::int32_t>> encode(std::string text) const;

  // Words and one-character tokens of a normalized text.
  static std::vector<std::string> splitIntoWordTokens(std::string_view text);
  // "A", "O", "I", "Y" and "W" to their two-symbol diphthongs.
  static std::string expandDiphthongs(std::string_view phonemes);

  const AppLogger& logger() const { return logger_; }
  const LexiconWordMap& wordToPhonemes() const { return *wordToPhonemes_; }
  const LexiconWordMap& caseSensitiveWordToPhonemes() const { return *caseSensitiveWordToPhonemes_; }

private:
  static korvello::Task<std::string> phonemizeCopy(StyleTTS2Phonemizer self, std::string text);
  static korvello::Task<std::vector<std::int32_t>> encodeCopy(StyleTTS2Phonemizer self, std::string text);
  std::optional<std::string> spellLetters(std::string_view word) const;
  const std::vector<std::string>* lookupLexicon(std::string_view word) const;

  AppLogger logger_{"StyleTTS2Phonemizer"};
  std::shared_ptr<const LexiconWordMap> wordToPhonemes_;
  std::shared_ptr<const LexiconWordMap> caseSensitiveWordToPhonemes_;
  StyleTTS2WordModel wordModel_;
};

}  // namespace sondrel
