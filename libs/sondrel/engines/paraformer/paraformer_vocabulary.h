// `loadVocabulary`: the "vocab.json" of a Paraformer or SenseVoice folder,
// an array of pieces (tried first) or an object keyed by decimal ids.
#pragma once

#include <filesystem>

#include "libs/sondrel/runtime/token_vocabulary.h"

namespace sondrel {

// Throws the read error of a file that cannot be read, and ASRError
// processingFailed "Failed to parse vocab.json (expected array or dict)"
// for any other content.
TokenVocabulary loadVocabulary(const std::filesystem::path& folder);

}  // namespace sondrel
