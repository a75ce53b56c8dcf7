// The non-model files of one Pocket language folder: the constants bundle
// (two embedding tables, the tokenizer and the optional voice-prefix
// embedding) and the shipped snapshot voices, safetensors files that hold a
// ready-made transformer key/value cache. Every file lies in the folder's
// "constants_bin".
//
//   PocketTtsConstantsBundle bundle = PocketTtsConstantsLoader::load(languageFolder);
//   PocketTtsVoiceData voice = PocketTtsConstantsLoader::loadVoice("alba", languageFolder);
//
// Thread rule: stateless; any thread. Failures throw `LoadError`, or the
// file's `FileError` when a present file cannot be read; nothing is logged
// on a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "libs/sondrel/tts/frontend/sentencepiece_tokenizer.h"

namespace sondrel {

struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;    // 32 values
  std::vector<float> textEmbedTable;  // rows of 1024, row r for token id r
  SentencePieceTokenizer tokenizer;
  std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values; cloned voices need it
};

struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    // Row-major [2, 1, cacheSeqLen, 16, 64]: keys, then values.
    std::vector<float> cache;
    std::int64_t offset = 0;
    friend bool operator==(const LayerCache&, const LayerCache&) = default;
  };
  std::vector<LayerCache> layers;  // layer 0, 1, 2, ...
  std::int64_t cacheSeqLen = 0;
  friend bool operator==(const PocketTtsVoiceCacheSnapshot&, const PocketTtsVoiceCacheSnapshot&) = default;
};

// A snapshot voice carries only the cache; a cloned one only the prompt.
struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;  // 1024 per prompt frame
  std::int64_t promptLength = 0;
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
  friend bool operator==(const PocketTtsVoiceData&, const PocketTtsVoiceData&) = default;
};

namespace PocketTtsConstantsLoader {

// `what()` is the case with its payload, e.g.
// invalidSize("bos_emb", expected: 32, actual: 31) or fileNotFound("tokenizer.model").
class LoadError : public korvello::Error {
public:
  enum class Case : int { fileNotFound = 0, invalidSize = 1, malformed = 2, tokenizerLoadFailed = 3 };

  static LoadError fileNotFound(std::string text) { return {Case::fileNotFound, std::move(text), 0, 0}; }
  static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
    return {Case::invalidSize, std::move(text), expected, actual};
  }
  static LoadError malformed(std::string text) { return {Case::malformed, std::move(text), 0, 0}; }
  static LoadError tokenizerLoadFailed(std::string text) {
    return {Case::tokenizerLoadFailed, std::move(text), 0, 0};
  }

  Case errorCase() const { return case_; }
  const std::string& text() const { return text_; }
  // Only `invalidSize` carries these.
  std::int64_t expected() const { return expected_; }
  std::int64_t actual() const { return actual_; }

private:
  LoadError(Case errorCase, std::string text, std::int64_t expected, std::int64_t actual);
  Case case_;
  std::string text_;
  std::int64_t expected_;
  std::int64_t actual_;
};

// `languageFolder`/constants_bin/{bos_emb.bin, text_embed_table.bin,
// tokenizer.model, bos_before_voice.bin (optional)}.
PocketTtsConstantsBundle load(const std::filesystem::path& languageFolder);

// `languageFolder`/constants_bin/<sanitized name>.safetensors.
PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& languageFolder);

// The whole grapheme clusters whose first scalar is a letter or a number,
// and every "_", in order: "alba-2" gives "alba2", "../x" gives "x".
std::string sanitizedVoiceName(std::string_view name);

// The snapshot in the bytes of a voice file; `name` starts every message.
PocketTtsVoiceCacheSnapshot parseVoiceCacheSnapshot(std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace PocketTtsConstantsLoader

}  // namespace sondrel
