// `StyleTTS2ResourceDownloader`: puts the files the StyleTTS2 engine and the
// English front end need into the models folder, fetching from the model hub
// only what is missing: the grapheme-to-phoneme set, the English lexicon,
// the eight default models and each token bucket's two models.
//
//   co_await StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, nullptr);
//   std::filesystem::path kokoro = co_await StyleTTS2ResourceDownloader::ensureLexiconCache();
//
// Base folder: the caller's, else `ttsModelsDirectory()`; the lexicon always
// lives under `ttsModelsDirectory()`. A model set is fetched again while any
// of its files is missing or incomplete (a bundle cut short by an interrupted
// download exists too); the lexicon, written atomically, counts when present.
// Download failures become `StyleTTS2Error::downloadFailed`; offline every
// fetch is refused without a request. Concurrent calls do not share a
// download; a call after a finished one returns at once.
//
// Thread rule: stateless but for its logger, made once; the caller's task.
#pragma once

#include <filesystem>
#include <optional>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel::StyleTTS2ResourceDownloader {

// Category "StyleTTS2ResourceDownloader", the default subsystem.
const AppLogger& logger();

korvello::Task<void> ensureG2PAssets(std::optional<std::filesystem::path> directory, ProgressHandler progressHandler);
// ttsModelsDirectory() / "kokoro", holding "us_lexicon_cache.json".
korvello::Task<std::filesystem::path> ensureLexiconCache();
// base / "styletts2".
korvello::Task<std::filesystem::path> ensureDefaultModels(std::optional<std::filesystem::path> directory,
                                                          ProgressHandler progressHandler);
// Throws `noBucketAvailable` for a length other than 64, 128 or 256.
korvello::Task<void> ensureBucket(int t, std::filesystem::path folder);

}  // namespace sondrel::StyleTTS2ResourceDownloader
