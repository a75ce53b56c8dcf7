/*
 * Builds the model-set errors: each factory composes the full sentence for the reader and passes
 * the bare argument on as the payload, so that a caller can branch on case and payload without
 * taking the text apart.
 */
#include "libs/sondrel/asr/models/asr_models_error.h"

namespace sondrel {

AsrModelsError::AsrModelsError(Case c, std::string description, std::string payload)
    : Error("AsrModelsError", static_cast<int>(c), std::move(description)), case_(c), payload_(std::move(payload)) {}

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const std::filesystem::path& location) {
  AsrModelsError error(Case::modelNotFound, "ASR model '" + name + "' not found at: " + location.string(), name);
  // The private constructor has no parameter for the location, so it is filled in here; the other
  // factories leave it an empty path.
  error.location_ = location;
  return error;
}

AsrModelsError AsrModelsError::downloadFailed(const std::string& text) {
  return AsrModelsError(Case::downloadFailed, "Failed to download ASR models: " + text, text);
}

AsrModelsError AsrModelsError::loadingFailed(const std::string& text) {
  return AsrModelsError(Case::loadingFailed, "Failed to load ASR models: " + text, text);
}

AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& text) {
  return AsrModelsError(Case::modelCompilationFailed,
                        "Failed to compile ASR models: " + text + ". Try deleting the models and re-downloading.", text);
}

}  // namespace sondrel
