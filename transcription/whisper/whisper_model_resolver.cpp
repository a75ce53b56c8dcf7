/*
 * Maps a whisper.cpp model choice to a resource id, asks the shared checker for that resource's
 * location and hands on its root URL, letting the checker's exceptions pass through.
 */
#include "transcription/whisper/whisper_model_resolver.h"

#include <string>

#include "model_resources/model_resource_checking.h"

namespace korvello {

std::string_view whisperModelResourceID(WhisperModel model) {
  switch (model) {
    case WhisperModel::largeV3TurboQ5_0: return "whispercpp-large-v3-turbo-q5_0";
    case WhisperModel::largeV3TurboQ8_0: return "whispercpp-large-v3-turbo-q8_0";
    case WhisperModel::largeV3TurboF16: return "whispercpp-large-v3-turbo-f16";
    case WhisperModel::keshmaraLargeV3Turbo: return "whispercpp-keshmara-turbo-f16";
  }
  // Reached only by a value that no case names; the id is then empty.
  return {};
}

Task<FileURL> WhisperModelResolver::resolve(WhisperModel model) {
  ModelResourceLocation location =
      co_await modelResourceChecker_->readyResourceLocation(std::string(whisperModelResourceID(model)));
  co_return location.rootURL;
}

}  // namespace korvello
