// Makes sure the Pocket files are in the speech-synthesis cache, fetching
// what is missing or incomplete from the hub repository
// "Quenmoor/pocket-tts-coreml": a language pack (with repairs of three small
// files of cached packs and removal of the other precision's flow model),
// the shared Mimi encoder, and one snapshot voice.
//
//   std::filesystem::path language = co_await PocketTtsResourceDownloader::ensureModels(
//       PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {});
//
// Thread rule: stateless; the caller's task. Two calls for one pack or voice
// are not coordinated; every file is written atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/pocket_tts_precision.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"

namespace sondrel::PocketTtsResourceDownloader {

// Without `directory` the base is `TtsCacheDirectory::ensure()`. Returns
// <base>/Models/pocket-tts/v2.1/<language>.
korvello::Task<std::filesystem::path> ensureModels(PocketTtsLanguage language,
                                                   std::optional<std::filesystem::path> directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   ProgressHandler progressHandler);

// <base>/Models/pocket-tts/mimi_encoderv2.mlmodelc.
korvello::Task<std::filesystem::path> ensureMimiEncoder(std::optional<std::filesystem::path> directory);

korvello::Task<PocketTtsVoiceData> ensureVoice(std::string name, PocketTtsLanguage language,
                                               std::filesystem::path languageRoot);

}  // namespace sondrel::PocketTtsResourceDownloader
