// Brings the Supertonic-3 models and assets into the speech-synthesis cache:
// the fixed models, the companions and one vector-estimator variant in one
// repository download, and each voice style on its own. Keeps no state but
// its logger.
//
//   auto repo = co_await Supertonic3ResourceDownloader::ensureModels(root, "ane-int4");
//   auto style = co_await Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, root);
//
// Thread rule: any task; each call runs on its caller's task, so cancelling
// that task cancels the transfers (a `CancellationError` then travels as is).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel::Supertonic3ResourceDownloader {

// 1800 s, 1 MiB, 120 s, 4 files: every transfer of the engine.
DownloadConfig downloadConfig();

// The repository folder "supertonic-3" under the root (`ttsModelsDirectory()`
// when none), downloaded when a required file of the variant is missing or
// incomplete. Hub failures become `downloadFailed`.
korvello::Task<std::filesystem::path> ensureModels(std::optional<std::filesystem::path> directory,
                                                   std::optional<std::string> veVariant,
                                                   ProgressHandler progressHandler = {});

// The voice's style file, fetched alone when it does not exist.
korvello::Task<std::filesystem::path> downloadVoiceStyle(Supertonic3Voice voice,
                                                         std::optional<std::filesystem::path> directory,
                                                         ProgressHandler progressHandler = {});
korvello::Task<Supertonic3VoiceStyle> loadVoiceStyle(Supertonic3Voice voice,
                                                     std::optional<std::filesystem::path> directory,
                                                     ProgressHandler progressHandler = {});

}  // namespace sondrel::Supertonic3ResourceDownloader
