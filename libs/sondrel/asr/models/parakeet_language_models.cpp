/*
 * Stateless helpers that the `ParakeetLanguageModels` template shares across configurations: one
 * path rule for a set's folder, a presence test, and the step from vocabulary file to
 * `TokenVocabulary`.
 */
#include "libs/sondrel/asr/models/parakeet_language_models.h"

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json_file.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"

namespace sondrel::ParakeetLanguageModelsSupport {

std::filesystem::path setFolder(const std::filesystem::path& folder, Repo repo) {
  // Swaps only the last component: `/models/x` becomes `/models/<folderName(repo)>`. With a
  // trailing slash, `/models/x/` has parent `/models/x`, so the result sits one level deeper.
  return folder.parent_path() / folderName(repo);
}

bool entryExists(const std::filesystem::path& path) { return korvello::pathExists(path.string()); }

TokenVocabulary readVocabulary(const std::filesystem::path& file, std::string_view fileName,
                               std::string_view displayName, const AppLogger& logger) {
  // Tested before the read so that an absent file is reported as a missing model, not as a read
  // error.
  if (!entryExists(file)) throw AsrModelsError::modelNotFound(std::string(fileName), file);
  const std::string bytes = korvello::readBoundedJsonText(file.string());
  auto parsed = parseTokenVocabulary(bytes);
  if (!parsed) throw AsrModelsError::loadingFailed(std::string(kParseFailure));
  logger.info("Loaded " + std::string(displayName) + " vocabulary with " + std::to_string(parsed->size()) +
              " tokens from " + file.string());
  // `*parsed` is not a plain local, so without the move it would be copied; the log reads the size
  // beforehand.
  return std::move(*parsed);
}

}  // namespace sondrel::ParakeetLanguageModelsSupport
