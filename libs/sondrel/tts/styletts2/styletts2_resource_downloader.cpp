/*
 * Makes sure that the model and lexicon files needed for speech synthesis are on disk, fetching
 * only when a check finds something missing. Repository downloads go through one helper, while the
 * lexicon is fetched as a single file; both report transfer failures as `downloadFailed` and let
 * cancellation through unchanged. The folder returned by `ensureDefaultModels` has the shape
 * `ensureBucket` needs, because the latter works back from it to the download root.
 */
#include "libs/sondrel/tts/styletts2/styletts2_resource_downloader.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/styletts2/styletts2_types.h"

namespace sondrel::StyleTTS2ResourceDownloader {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStyleTTS2LexiconFile = "us_lexicon_cache.json";
constexpr std::string_view kStyleTTS2LexiconRepo = "Quenmoor/kokoro-82m-coreml";

// Runs one repository download; a failure other than cancellation becomes
// `downloadFailed` with the prefix and the failure's text.
korvello::Task<void> styleTTS2Download(Repo repo, fs::path root, std::optional<std::string> variant,
                                       ProgressHandler progressHandler, std::string prefix) {
  korvello::Task<void> transfer = ModelHub::downloadThroughNetwork(
      repo, std::move(root), std::move(variant), std::move(progressHandler), [prefix](std::string text) {
        return std::make_exception_ptr(StyleTTS2Error::downloadFailed(prefix + text));
      });
  co_await std::move(transfer);
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("StyleTTS2ResourceDownloader");
  return instance;
}

korvello::Task<void> ensureG2PAssets(std::optional<fs::path> directory, ProgressHandler progressHandler) {
  const fs::path base = directory ? *directory : ttsModelsDirectory();
  // The check looks inside the repository's folder, but the download below is given `base`, since
  // the hub appends that folder name itself.
  if (ModelHub::missingOrIncompleteFiles(base / folderName(Repo::kokoro), ModelNames::G2P::requiredModels()).empty()) {
    co_return;
  }
  logger().info("Downloading kokoro G2P assets (g2p-only variant) from ModelHub\u2026");
  co_await styleTTS2Download(Repo::kokoro, base, std::string("g2p-only"), std::move(progressHandler),
                             "kokoro G2P assets: ");
}

// Takes no directory, so the file goes under the default models directory even if the other assets
// were placed elsewhere. It returns the containing folder, not the file.
korvello::Task<fs::path> ensureLexiconCache() {
  const fs::path folder = ttsModelsDirectory() / folderName(Repo::kokoro);
  // The folder must exist before the file is written. A failure here surfaces as a filesystem
  // error, not as `downloadFailed`.
  fs::create_directories(folder);
  const fs::path target = folder / kStyleTTS2LexiconFile;
  // Presence alone decides; an existing file ends the call before any address is resolved.
  if (korvello::pathExists(target.string())) co_return folder;
  const std::string prefix = std::string(kStyleTTS2LexiconFile) + ": ";
  std::string remote;
  try {
    remote = ModelRegistry::resolveModel(std::string(kStyleTTS2LexiconRepo), std::string(kStyleTTS2LexiconFile));
  } catch (const std::exception& error) {
    throw StyleTTS2Error::downloadFailed(prefix + error.what());
  }
  std::exception_ptr failure;
  try {
    AssetDownloader::Descriptor descriptor{std::string(kStyleTTS2LexiconFile), remote, target, true,
                                           AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)};
    korvello::Task<fs::path> ensuring = AssetDownloader::ensure(std::move(descriptor), logger());
    co_await std::move(ensuring);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation keeps its own type so that callers can tell it from a failed download; anything
    // else is wrapped, its text starting with the file name.
    if (ModelHub::isCancellationError(failure)) std::rethrow_exception(failure);
    throw StyleTTS2Error::downloadFailed(prefix + korvello::describe(failure));
  }
  co_return folder;
}

korvello::Task<fs::path> ensureDefaultModels(std::optional<fs::path> directory, ProgressHandler progressHandler) {
  const fs::path base = directory ? *directory : ttsModelsDirectory();
  const fs::path repo = base / folderName(Repo::styletts2);
  if (ModelHub::missingOrIncompleteFiles(repo, ModelNames::StyleTTS2::requiredModels()).empty()) {
    logger().info("StyleTTS2 default models found in cache at " + repo.string());
    co_return repo;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from ModelHub\u2026");
  // The empty prefix leaves the hub's failure text as it is.
  co_await styleTTS2Download(Repo::styletts2, base, std::nullopt, std::move(progressHandler), "");
  co_return repo;
}

// Precondition: `folder` ends in the repository's folder name, without a trailing separator,
// because `parent_path` of "x/" is only "x" and would use up one step of the climb below.
korvello::Task<void> ensureBucket(int t, fs::path folder) {
  const ModelNames::FileSet names = ModelNames::StyleTTS2::bucketModels(t);
  // An empty set means that there are no files for this `t`; without this test nothing would be
  // missing and the call would seem to succeed.
  if (names.empty()) throw StyleTTS2Error::noBucketAvailable(t);
  const std::vector<std::string> missing = ModelHub::missingOrIncompleteFiles(folder, names);
  if (missing.empty()) co_return;
  logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(t) + " (" + std::to_string(missing.size()) +
                " bundles)");
  // The hub writes below root / folderName: one component up per part of it.
  fs::path root = folder;
  // With a folder name of two parts, "a/b", the folder "/m/a/b" climbs twice to "/m". Empty parts,
  // which a trailing separator in the name produces, must not count as a level.
  for (const fs::path& part : fs::path(folderName(Repo::styletts2))) {
    if (!part.empty()) root = root.parent_path();
  }
  // For `t` = 256 the variant is "t256", which limits the request to that bucket; no progress is
  // reported.
  co_await styleTTS2Download(Repo::styletts2, root, "t" + std::to_string(t), nullptr,
                             "bucket T=" + std::to_string(t) + " \u2014 ");
}

}  // namespace sondrel::StyleTTS2ResourceDownloader
