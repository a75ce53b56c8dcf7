/*
 * Loads the US lexicon from a JSON file in the Kokoro directory into two word-to-phoneme maps, one
 * for "lower" and one for "caseSensitive", and hands them out. Words and tokens are turned into
 * `textKey` form, and tokens outside the caller's allowed set are dropped. Each member coroutine
 * first hops to the actor's executor, so the maps and the loaded flag are touched only there.
 * `ensureLoaded` must succeed before `lexicons` has anything to give.
 */
#include "libs/sondrel/tts/frontend/lexicon_asset_cache.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/concurrency/executor.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {
namespace {

constexpr const char* kLexiconFileName = "us_lexicon_cache.json";

// A decoding failure of the file's shape; its text is the failure's description.
LexiconWordMap decodedWordMap(const nlohmann::json& root, const char* key) {
  // These errors never reach the caller as they are: `ensureLoaded` catches them and puts their
  // text after "Failed to load lexicon cache: ".
  const auto found = root.find(key);
  if (found == root.end()) throw std::runtime_error(std::string("the key \"") + key + "\" is missing");
  if (!found->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
  LexiconWordMap map;
  for (const auto& [word, tokens] : found->items()) {
    if (!tokens.is_array()) {
      throw std::runtime_error(std::string("\"") + key + "\" holds a value that is not an array for \"" + word + "\"");
    }
    std::vector<std::string> list;
    for (const nlohmann::json& token : tokens) {
      if (!token.is_string()) {
        throw std::runtime_error(std::string("\"") + key + "\" holds a token that is not a string for \"" + word +
                                 "\"");
      }
      list.push_back(token.get<std::string>());
    }
    // Words that share a key collapse into one entry, and the later one wins.
    map[tts_text::textKey(word)] = std::move(list);
  }
  return map;
}

// `allowed` must already hold keys, because each token is looked up by its key.
LexiconWordMap filteredWordMap(LexiconWordMap map, const TtsTextSet& allowed) {
  for (auto& [word, tokens] : map) {
    std::erase_if(tokens, [&allowed](const std::string& token) { return !allowed.contains(tts_text::textKey(token)); });
  }
  return map;
}

}  // namespace

const AppLogger& LexiconAssetCache::logger() {
  static const AppLogger shared("LexiconAssetCache");
  return shared;
}

korvello::Task<void> LexiconAssetCache::ensureLoaded(std::filesystem::path kokoroDirectory, TtsTextSet allowedTokens) {
  co_await korvello::hopTo(executor());
  // Once loaded, a later call returns here and its `allowedTokens` are ignored. An empty
  // case-sensitive map does not count as loaded, so the file is read again.
  if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) co_return;
  const std::filesystem::path file = kokoroDirectory / kLexiconFileName;
  std::error_code statusError;
  // The link itself is checked, not its target, so a dangling link passes here and fails in the
  // read below. A status error counts as missing.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, statusError))) {
    throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
  }
  // Filled on the side, so the members change only once everything has succeeded.
  LexiconWordMap lower;
  LexiconWordMap caseSensitive;
  try {
    const nlohmann::json root = korvello::readJsonFile(file.string());
    if (!root.is_object()) throw std::runtime_error("the lexicon is not a JSON object");
    lower = decodedWordMap(root, "lower");
    caseSensitive = decodedWordMap(root, "caseSensitive");
  } catch (const std::exception& failure) {
    // An unreadable file also discards an earlier load, whereas a missing one throws above and
    // leaves the state alone.
    wordToPhonemes_.clear();
    caseSensitiveWordToPhonemes_.clear();
    isLoaded_ = false;
    throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
  }
  TtsTextSet allowed;
  for (const std::string& token : allowedTokens) allowed.insert(tts_text::textKey(token));
  lower = filteredWordMap(std::move(lower), allowed);
  caseSensitive = filteredWordMap(std::move(caseSensitive), allowed);
  if (lower.empty()) throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
  // Nothing suspends between these assignments, so no other call on the executor sees one map
  // without the other.
  wordToPhonemes_ = std::move(lower);
  caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
  isLoaded_ = true;
  logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

korvello::Task<LexiconAssetCache::Lexicons> LexiconAssetCache::lexicons() {
  co_await korvello::hopTo(executor());
  co_return Lexicons{wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

korvello::Task<bool> LexiconAssetCache::isLoaded() {
  co_await korvello::hopTo(executor());
  co_return isLoaded_;
}

}  // namespace sondrel
