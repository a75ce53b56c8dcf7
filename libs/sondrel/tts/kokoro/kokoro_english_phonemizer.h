// `KokoroAneEnglishPhonemizer`: normalized English text to the phoneme text
// the Kokoro vocabulary encodes. Words come from the caller's custom
// lexicon, letter names, the English lexicon, compounds split at hyphens
// and, last, the grapheme-to-phoneme model.
//
//   KokoroAneEnglishPhonemizer phonemizer{words, caseSensitive, custom, punctuation};
//   std::string phonemes = co_await phonemizer.phonemize("Hello, world.");  // "həlˈoʊ, wˈɜːld."
//
// Thread rule: an immutable value used from any task; it must outlive its
// `phonemize` call. The only suspension is the word model, awaited one word
// after another.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"

namespace sondrel {

// A word's key in the lexicons: fully lower-cased (root locale), keeping only
// letters and marks (L, M), decimal digits (Nd) and "'", in NFC.
// "Don't" → "don't", "U.S." → "us", "well-known" → "wellknown".
std::string lexiconKey(std::string_view word);

// The phonemes of one word no lexicon knows; none when the model has no answer.
using KokoroAneWordModel = std::function<korvello::Task<std::optional<std::vector<std::string>>>(std::string)>;
// `G2PModel::shared().phonemize`.
KokoroAneWordModel sharedG2PWordModel();

// Word (NFC) to its finished phoneme text.
using KokoroAneCustomLexicon = std::map<std::string, std::string, std::less<>>;

struct KokoroAneEnglishPhonemizer {
  LexiconWordMap wordToPhonemes;
  LexiconWordMap caseSensitiveWordToPhonemes;
  KokoroAneCustomLexicon customLexicon;
  // One-character punctuation tokens that pass into the phoneme text (NFC).
  TtsTextSet allowedPunctuation;
  KokoroAneWordModel wordModel = sharedG2PWordModel();

  // Category "KokoroAneEnglishPhonemizer", the default subsystem; made once.
  static const AppLogger& logger();

  // Throws `inputProcessingFailed` for a blank text or one that yields no
  // phonemes, and the word model's error after a warning.
  korvello::Task<std::string> phonemize(std::string text) const;

  // Word and punctuation tokens, apostrophes already plain "'".
  static std::vector<std::string> tokenize(std::string_view text);

private:
  korvello::Task<std::optional<std::string>> phonemizeWord(std::string word) const;
  korvello::Task<std::optional<std::string>> phonemizeHyphenated(std::string word) const;
  korvello::Task<std::optional<std::string>> askWordModel(std::string key) const;
  std::optional<std::string> spellWithLetterNames(std::string_view word) const;
};

}  // namespace sondrel
