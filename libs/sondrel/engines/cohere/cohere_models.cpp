/*
 * Loads the models and the vocabulary as one set, and turns token ids into text. The variant
 * passed to `loadModels` selects the decoder file and is stored in the result, so that the
 * attention mask chosen later through `usesStaticSelfMask` fits the loaded decoder. Model loading
 * runs on blocking threads, while the vocabulary is read directly in the coroutine. `detokenize`
 * needs only the ids and the map, and relies on `byteValue` to tell byte pieces from ordinary
 * text.
 */
#include "libs/sondrel/engines/cohere/cohere_models.h"

#include "core/concurrency/run_blocking.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/text.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"
#include "libs/sondrel/engines/cohere/cohere_asr_config.h"
#include "libs/sondrel/streaming/tokenizer.h"

namespace sondrel {

namespace fs = std::filesystem;

std::string_view variantName(CohereDecoderVariant variant) { return variant == CohereDecoderVariant::v2 ? "v2" : "v1"; }

// Here, as in the two other variant functions, whatever is not v2 is treated as v1; a new enum
// case needs its own branch in all three.
std::string_view compiledFileName(CohereDecoderVariant variant) {
  return variant == CohereDecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                             : "cohere_decoder_cache_external.mlmodelc";
}

bool usesStaticSelfMask(CohereDecoderVariant variant) { return variant == CohereDecoderVariant::v2; }

const AppLogger& cohereLogger() {
  // Built on first use, which C++ makes thread-safe, and shared by all callers.
  static const AppLogger logger("CoherePipeline");
  return logger;
}

namespace CohereModels {

korvello::Task<CohereLoadedModels> loadModels(fs::path encoderDir, fs::path decoderDir, fs::path vocabDir,
                                              CohereDecoderVariant variant, korvello::MLComputeUnits computeUnits) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  const fs::path encoderURL = encoderDir / "cohere_encoder.mlmodelc";
  const fs::path decoderURL = decoderDir / compiledFileName(variant);
  // Checked before the encoder is loaded, so a wrong folder or variant fails without that work.
  if (!korvello::pathExists(decoderURL.string())) {
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderURL.string() + " (variant: " +
                                        std::string(variantName(variant)) + ").");
  }
  cohereLogger().info("Loading encoder from " + encoderURL.string());
  CohereLoadedModels models;
  // The lambda captures by reference, which holds because the path and the configuration live in
  // this coroutine's frame until the await ends.
  models.encoder = co_await korvello::runBlocking([&] { return korvello::MLModel::load(encoderURL, configuration); });
  cohereLogger().info("Loading decoder from " + decoderURL.string());
  models.decoder = co_await korvello::runBlocking([&] { return korvello::MLModel::load(decoderURL, configuration); });
  // The decode loop passes the cache in as arrays, so a decoder without this input cannot be
  // driven by it.
  if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0")) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderURL.string() +
                                         " is not cache-external (missing k_cache_0).");
  }
  models.vocabulary = std::make_shared<const std::map<std::int64_t, std::string>>(loadVocabulary(vocabDir));
  models.decoderVariant = variant;
  co_return models;
}

std::map<std::int64_t, std::string> loadVocabulary(const fs::path& directory) {
  const korvello::Json root = korvello::readJsonFile((directory / "vocab.json").string());
  bool strings = root.is_object();
  if (strings) {
    // Every value is checked before any is taken, so one non-string rejects the whole file. An
    // empty object passes and gives an empty vocabulary.
    for (const auto& [key, value] : root.items()) strings = strings && value.is_string();
  }
  if (!strings) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  std::map<std::int64_t, std::string> vocabulary;
  for (const auto& [key, value] : root.items()) {
    // Keys that do not yield an id are skipped without an error.
    if (const auto id = vocabularyKeyId(key)) vocabulary[*id] = value.get<std::string>();
  }
  cohereLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
  return vocabulary;
}

std::optional<std::uint8_t> byteValue(std::string_view piece) {
  // Exactly six characters with a lowercase x; the two digits may be in either case. "<0xE2>"
  // gives 14 × 16 + 2 = 226.
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  int value = 0;
  for (char c : piece.substr(3, 2)) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<std::uint8_t>(value);
}

std::string detokenize(const std::vector<std::int64_t>& ids, const std::map<std::int64_t, std::string>& vocabulary) {
  std::string text;
  // Bytes wait here because one character may span several pieces: "<0xC3>" then "<0xA9>" form
  // "é", while each alone would be invalid UTF-8.
  std::string pending;
  const auto flush = [&] {
    text += korvello::text::replacingInvalidUtf8(pending);
    pending.clear();
  };
  for (std::int64_t id : ids) {
    if (id < 5 || vocabulary.empty()) continue;
    const auto found = vocabulary.find(id);
    // Skipped ids do not flush, so bytes on either side of one still join into a character.
    if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
    if (const auto byte = byteValue(found->second)) {
      pending.push_back(static_cast<char>(*byte));
      continue;
    }
    // The gathered bytes come before this piece and must be written first to keep the order.
    flush();
    text += found->second;
  }
  // Writes bytes left over when the ids end in byte pieces.
  flush();
  return wordPieceText(std::move(text));
}

}  // namespace CohereModels

}  // namespace sondrel
