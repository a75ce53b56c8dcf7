/*
 * Reads "vocab.json" as size-bounded text and hands it to the shared token vocabulary parser. A
 * failed read leaves with its own error, while text the parser refuses becomes an ASRError.
 */
#include "libs/sondrel/engines/paraformer/paraformer_vocabulary.h"

#include "core/file_io.h"
#include "core/json_file.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"

namespace sondrel {

TokenVocabulary loadVocabulary(const std::filesystem::path& folder) {
  const std::string bytes = korvello::readBoundedJsonText((folder / "vocab.json").string());
  auto parsed = parseTokenVocabulary(bytes);
  if (!parsed) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
  return std::move(*parsed);
}

}  // namespace sondrel
