// `LexiconAssetCache`: the English pronunciation lexicon
// ("us_lexicon_cache.json" of the Kokoro folder), loaded once and filtered to
// the phoneme tokens the calling synthesizer's vocabulary knows.
//
//   co_await cache->ensureLoaded(kokoroFolder, vocabularyTokens);  // throws TTSError
//   auto [words, caseSensitive] = co_await cache->lexicons();
//
// Later loads return at once while the case-sensitive map is not empty (an
// empty one makes every call read the file again), so the allowed tokens of
// the first successful load stay in force. A read or decode failure empties
// the cache again.
//
// Thread rule: an actor; its members hop onto its executor, where the file
// is read. Each synthesizer manager owns its own cache.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"

namespace sondrel {

// Word (NFC) to its phoneme tokens.
using LexiconWordMap = std::map<std::string, std::vector<std::string>, std::less<>>;

class LexiconAssetCache : public korvello::Actor {
public:
  struct Lexicons {
    LexiconWordMap word;
    LexiconWordMap caseSensitive;
  };

  // Category "LexiconAssetCache", the default subsystem; made once.
  static const AppLogger& logger();

  LexiconAssetCache() = default;

  korvello::Task<void> ensureLoaded(std::filesystem::path kokoroDirectory, TtsTextSet allowedTokens);
  korvello::Task<Lexicons> lexicons();
  korvello::Task<bool> isLoaded();

private:
  // Actor state.
  LexiconWordMap wordToPhonemes_;
  LexiconWordMap caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace sondrel
