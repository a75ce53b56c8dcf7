// The Cohere model set: the compiled encoder, the cache-external decoder in
// one of two variants and the id-to-text vocabulary, loaded from folders the
// caller chooses; and the turning of generated ids back into text.
//
//   auto models = co_await CohereModels::loadModels(encoderDir, decoderDir, vocabDir,
//                                                   CohereDecoderVariant::v2, MLComputeUnits::all);
//   std::string text = CohereModels::detokenize(ids, models.vocabulary);
//
// The loader runs on the caller's task and logs under "CoherePipeline".
// A loaded set is immutable: copies share the models.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// v2 takes the static self-attention mask of all 108 positions, v1 the
// growing one; written by their case names in messages.
enum class CohereDecoderVariant { v2, v1 };

std::string_view variantName(CohereDecoderVariant variant);
std::string_view compiledFileName(CohereDecoderVariant variant);
bool usesStaticSelfMask(CohereDecoderVariant variant);

struct CohereLoadedModels {
  std::shared_ptr<const korvello::MLModel> encoder;
  std::shared_ptr<const korvello::MLModel> decoder;
  std::shared_ptr<const std::map<std::int64_t, std::string>> vocabulary;
  CohereDecoderVariant decoderVariant = CohereDecoderVariant::v2;
};

// The one logger of the Cohere code ("CoherePipeline").
const AppLogger& cohereLogger();

namespace CohereModels {

// Throws CohereAsrError::modelNotFound "Decoder not found at <path>
// (variant: <name>)." and decodingFailed "Decoder at <path> is not
// cache-external (missing k_cache_0).", the runtime's load errors and the
// vocabulary's.
korvello::Task<CohereLoadedModels> loadModels(std::filesystem::path encoderDir, std::filesystem::path decoderDir,
                                              std::filesystem::path vocabDir, CohereDecoderVariant variant,
                                              korvello::MLComputeUnits computeUnits);
// "vocab.json" of the folder: read and JSON errors pass through; anything but
// an object of strings throws modelNotFound "Invalid vocab.json format".
std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& directory);
// Ids 0 … 4, unknown or empty pieces and "<|…" pieces give nothing; byte
// pieces are gathered and decoded as UTF-8 (U+FFFD for invalid bytes); "▁"
// becomes a space; spaces and tabs are trimmed.
std::string detokenize(const std::vector<std::int64_t>& ids, const std::map<std::int64_t, std::string>& vocabulary);
// The byte of a "<0xHH>" piece.
std::optional<std::uint8_t> byteValue(std::string_view piece);

}  // namespace CohereModels

}  // namespace sondrel
