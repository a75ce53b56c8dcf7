/*
 * Finds the model bundle or a single voice file in the local cache and downloads it when it is not
 * there. Both paths work alike: they work out the target folder, return early on a cache hit,
 * otherwise await the hub transfer, keep any exception, and then sort it into a cancellation or
 * `downloadFailed`. Loading a voice chains the voice download and the parsing of the file it
 * yields.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_resource_downloader.h"

#include "core/concurrency/cancellation.h"

#include <exception>

#include "core/file_system.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"

namespace sondrel::Supertonic3ResourceDownloader {

namespace {

namespace fs = std::filesystem;

const AppLogger& supertonic3DownloaderLogger() {
  static const AppLogger instance("Supertonic3ResourceDownloader");
  return instance;
}

// Without a directory the root is the shared models directory; the repository's folder name is
// appended in either case.
fs::path supertonic3RepoFolder(const std::optional<fs::path>& directory) {
  const fs::path root = directory ? *directory : ttsModelsDirectory();
  return root / folderName(Repo::supertonic3);
}

bool supertonic3Exists(const fs::path& path) { return korvello::pathExists(path.string()); }

}  // namespace

korvello::Task<fs::path> ensureModels(std::optional<fs::path> directory, std::optional<std::string> veVariant,
                                      ProgressHandler progressHandler) {
  const fs::path root = directory ? *directory : ttsModelsDirectory();
  // The root is already resolved here, so the helper only appends the folder name. The transfer
  // below is given the root, while this folder is what callers get back.
  const fs::path repo = supertonic3RepoFolder(root);
  // A bundle cut short by an interrupted download exists but cannot load:
  // completeness, not existence, decides.
  const auto required = ModelNames::Supertonic3::requiredFiles(veVariant);
  // An empty list means that every file this variant needs is complete, so no transfer starts.
  if (ModelHub::missingOrIncompleteFiles(repo, required).empty()) {
    supertonic3DownloaderLogger().info("Supertonic-3 assets found in cache at " + repo.string());
    co_return repo;
  }
  supertonic3DownloaderLogger().info("Downloading Supertonic-3 assets from ModelHub\u2026");
  std::exception_ptr failure;
  try {
    korvello::Task<void> transfer =
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler);
    co_await std::move(transfer);
  } catch (...) {
    // Kept as a pointer, so that the code after the handler can both ask the hub whether it is a
    // cancellation and put its text in the error.
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled transfer is the task's cancellation, not a failed download.
    if (ModelHub::isCancellationError(failure)) throw korvello::CancellationError();
    throw Supertonic3Error::downloadFailed(korvello::describe(failure));
  }
  co_return repo;
}

korvello::Task<fs::path> downloadVoiceStyle(Supertonic3Voice voice, std::optional<fs::path> directory,
                                            ProgressHandler progressHandler) {
  const fs::path repo = supertonic3RepoFolder(directory);
  const std::string relative = fileName(voice);
  const fs::path file = repo / relative;
  const std::string raw(rawValue(voice));
  // The hub renames only complete files into place, so existing is enough.
  if (supertonic3Exists(file)) {
    supertonic3DownloaderLogger().info("Supertonic-3 voice " + raw + " found in cache");
    co_return file;
  }
  supertonic3DownloaderLogger().info("Downloading Supertonic-3 voice " + raw + " from ModelHub\u2026");
  // The predicate passed below is true for every path except this voice's file, which is how the
  // other styles in the folder are left out.
  std::exception_ptr failure;
  try {
    // Built apart from the co_await: GCC 12 destroys temporaries of a
    // co_await expression twice.
    korvello::Task<void> transfer =
        ModelHub::download(Repo::supertonic3, std::string("voice_styles"), repo, DownloadConfig::defaultConfig(), progressHandler,
                           [relative](std::string_view path) { return path != relative; });
    co_await std::move(transfer);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled transfer is the task's cancellation, not a failed download.
    if (ModelHub::isCancellationError(failure)) throw korvello::CancellationError();
    throw Supertonic3Error::downloadFailed("voice " + raw + ": " + korvello::describe(failure));
  }
  // A transfer may end without an error and still leave no such file, for instance when no listed
  // path matched, so this is checked before the path is handed out.
  if (!supertonic3Exists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
  co_return file;
}

korvello::Task<Supertonic3VoiceStyle> loadVoiceStyle(Supertonic3Voice voice, std::optional<fs::path> directory,
                                                     ProgressHandler progressHandler) {
  korvello::Task<fs::path> download = downloadVoiceStyle(voice, std::move(directory), std::move(progressHandler));
  // A failed or missing download throws from this await, so the parser is only given a path that
  // was found to exist.
  const fs::path file = co_await std::move(download);
  co_return Supertonic3VoiceStyle::load(file.string());
}

}  // namespace sondrel::Supertonic3ResourceDownloader
