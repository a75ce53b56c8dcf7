// The error of the Parakeet model-set loaders: domain "AsrModelsError",
// codes modelNotFound 0, downloadFailed 1, loadingFailed 2,
// modelCompilationFailed 3. Immutable value; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace sondrel {

class AsrModelsError : public korvello::Error {
public:
  enum class Case { modelNotFound = 0, downloadFailed = 1, loadingFailed = 2, modelCompilationFailed = 3 };

  // "ASR model '<name>' not found at: <path>".
  static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location);
  // "Failed to download ASR models: <text>".
  static AsrModelsError downloadFailed(const std::string& text);
  // "Failed to load ASR models: <text>".
  static AsrModelsError loadingFailed(const std::string& text);
  // "Failed to compile ASR models: <text>. Try deleting the models and re-downloading."
  static AsrModelsError modelCompilationFailed(const std::string& text);

  Case errorCase() const { return case_; }
  // The text payload, or the model name of modelNotFound.
  const std::string& payload() const { return payload_; }
  const std::filesystem::path& location() const { return location_; }

private:
  AsrModelsError(Case c, std::string description, std::string payload);

  Case case_;
  std::string payload_;
  std::filesystem::path location_;
};

}  // namespace sondrel
