// `KokoroAneResourceDownloader`: puts every file the Kokoro synthesizer needs
// into the models folder, fetching what is missing from the model hub: each
// variant's model set (after the cache migration), voice packs on demand,
// the shared English grapheme-to-phoneme set and lexicon, and the Mandarin
// front end's assets.
//
//   std::filesystem::path folder = co_await KokoroAneResourceDownloader::ensureModels(
//       KokoroAneVariant::english, std::nullopt, progress);   // <models>/kokoro-82m-coreml/ANE
//   auto pack = co_await KokoroAneResourceDownloader::ensureVoicePack("af_bella", folder, KokoroAneVariant::english);
//
// A single file counts as present when anything stands at its path and is
// written atomically; a model set is fetched again while any of its files is
// missing or incomplete. Offline, present files are still returned and every
// fetch is refused (or, for the optional assets, answered with none) without
// a request.
//
// Thread rule: stateless; the operations run on the caller's task and may run
// concurrently (the last write of one file wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel::KokoroAneResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";

// Category "KokoroAneResourceDownloader", the default subsystem; made once.
const AppLogger& logger();

// The given folder, else TtsCacheDirectory::ensure() / "Models".
std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory);

// The variant folder; throws the migration's or the download's error.
korvello::Task<std::filesystem::path> ensureModels(KokoroAneVariant variant,
                                                   std::optional<std::filesystem::path> directory,
                                                   ProgressHandler progressHandler);

// Letters, numbers and "_" of the name, + ".bin" ("voices/" first for
// Mandarin and Japanese). Throws `downloadFailed` "Invalid voice name: ..."
// when nothing is left, `networkDisabled` offline, the status error.
korvello::Task<std::filesystem::path> ensureVoicePack(std::string voice, std::filesystem::path repoDirectory,
                                                      KokoroAneVariant variant);

korvello::Task<void> ensureG2PAssets(std::optional<std::filesystem::path> directory, ProgressHandler progressHandler);

// The "kokoro" folder holding "us_lexicon_cache.json"; none (with a warning) when unavailable.
korvello::Task<std::optional<std::filesystem::path>> ensureEnglishLexicon(
    std::optional<std::filesystem::path> directory);

// repoDirectory / "g2p" with both pinyin dictionaries; throws.
korvello::Task<std::filesystem::path> ensureMandarinG2P(std::filesystem::path repoDirectory,
                                                        ProgressHandler progressHandler);
// repoDirectory / "g2p" with the three jieba tables, or none.
korvello::Task<std::optional<std::filesystem::path>> ensureMandarinJiebaHmm(std::filesystem::path repoDirectory);
// repoDirectory / "g2pw" with both text files and the model bundle, or none.
korvello::Task<std::optional<std::filesystem::path>> ensureMandarinG2pw(std::filesystem::path repoDirectory);

}  // namespace sondrel::KokoroAneResourceDownloader
