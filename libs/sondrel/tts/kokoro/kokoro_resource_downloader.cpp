/*
 * Makes sure the files a Kokoro store needs are on disk and returns where they are, downloading
 * only what is absent. Each function looks in the cache first, so complete sets work without the
 * network. Failures follow two patterns: models, voice packs, shared G2P assets and pinyin
 * dictionaries throw, while the English lexicon, jieba tables and g2pW assets log the failure and
 * return nullopt so that the caller can go on without them. Single files are fetched whole and
 * written atomically, because their mere existence later counts as a cache hit.
 */
#include "libs/sondrel/tts/kokoro/kokoro_resource_downloader.h"

#include <array>
#include <exception>
#include <memory>
#include <vector>

#include "core/durable_write.h"
#include "core/error.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_cache_migration.h"

namespace sondrel::KokoroAneResourceDownloader {

namespace {

namespace fs = std::filesystem;

bool kokoroFileExists(const fs::path& path) { return korvello::pathExists(path.string()); }

// The result is a reference to the set held by ModelNames, not a copy. A value that matches no
// case gets the English set.
const ModelNames::FileSet& kokoroRequiredFiles(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return ModelNames::KokoroAne::requiredModels();
    case KokoroAneVariant::mandarin: return ModelNames::KokoroAne::requiredModelsZh();
    case KokoroAneVariant::japanese: return ModelNames::KokoroAne::requiredModelsJa();
  }
  return ModelNames::KokoroAne::requiredModels();
}

// The variant here is a text selector passed on to the hub, not a KokoroAneVariant: ensureModels
// passes none and ensureG2PAssets passes "g2p-only".
korvello::Task<void> kokoroDownloadSet(Repo repo, fs::path models, std::optional<std::string> variant,
                                       ProgressHandler progressHandler) {
  // Through the hub's network seam, which tests replace.
  const std::shared_ptr<ModelHubNetwork> hub = ModelHub::network();
  // The local shared_ptr keeps the network object alive until the await below ends, even if it is
  // replaced in the meantime.
  korvello::Task<void> downloading = hub->download(repo, std::move(models), std::move(variant), {},
                                                   DownloadConfig::defaultConfig(), std::move(progressHandler));
  co_await std::move(downloading);
}

// GETs one file of the Kokoro repository and writes it atomically; returns its byte count.
korvello::Task<std::size_t> kokoroFetchFile(std::string remotePath, std::string description, fs::path destination) {
  // The repository is fixed, so remotePath has to carry the folder inside it, as in
  // g2pRemoteSubdir + "/" + file name.
  const std::string url =
      ModelRegistry::resolveModel(KokoroAneConstants::g2pRemoteRepo, remotePath);
  korvello::Task<std::string> fetching = AssetDownloader::fetchData(url, description, logger());
  const std::string bytes = co_await std::move(fetching);
  // Nothing is written until the whole body has arrived. A partly written file would pass the
  // callers' existence check and be taken as cached on every later run.
  korvello::writeDataAtomically(bytes, destination.string());
  co_return bytes.size();
}

// Whole kilobytes, rounded down, for log lines: 2047 bytes give "1" and 1023 give "0".
std::string kokoroKilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

// Pairs the name a file has in the cache with its name in the repository, as the two may differ.
// Both are views, so they must point at text that outlives the table, such as the constants used
// below.
struct KokoroAssetName {
  std::string_view local;
  std::string_view remote;
};

}  // namespace

// One instance for the whole process, built on first use and shared with the helpers above.
const AppLogger& logger() {
  static const AppLogger instance("KokoroAneResourceDownloader");
  return instance;
}

// A directory from the caller is used as it stands, without modelsSubdirectory appended; only the
// default path gets that.
fs::path modelsDirectory(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

// Returns the variant's own folder inside the models directory. The order is migration, cache
// check, then download.
korvello::Task<fs::path> ensureModels(KokoroAneVariant variant, std::optional<fs::path> directory,
                                      ProgressHandler progressHandler) {
  const fs::path models = modelsDirectory(directory);
  const Repo variantRepo = repo(variant);
  const fs::path folder = models / folderName(variantRepo);
  const ModelNames::FileSet& required = kokoroRequiredFiles(variant);
  // Awaited before the cache check, so that the check judges the folder as the migration left it.
  // The progress handler is not moved here because the download below still needs it.
  korvello::Task<void> migrating = KokoroAneModelCacheMigrationCoordinator::shared().migrateIfNeeded(
      variantRepo, models, folder, progressHandler);
  co_await std::move(migrating);
  // A bundle folder left half-written by an interrupted download exists too:
  // only a complete set counts as found.
  if (ModelHub::missingOrIncompleteFiles(folder, required).empty()) {
    logger().info("Kokoro " + std::string(rawValue(variant)) + " models found in cache at " + folder.string());
    co_return folder;
  }
  logger().info("Downloading Kokoro " + std::string(rawValue(variant)) + " models from ModelHub...");
  // The hub receives the parent directory, while the caller gets the variant's folder below it.
  co_await kokoroDownloadSet(variantRepo, models, std::nullopt, std::move(progressHandler));
  co_return folder;
}

// Returns the local path of one voice file, downloading it on a miss. The name becomes part of
// both a path and a URL, so only letters, numbers and underscores are kept: "zf-001.bin" becomes
// "zf001bin" and is looked up as zf001bin.bin.
korvello::Task<fs::path> ensureVoicePack(std::string voice, fs::path repoDirectory, KokoroAneVariant variant) {
  std::string cleaned;
  for (std::string_view character : tts_text::characters(voice)) {
    // Works on whole characters, not bytes, so a letter that takes several bytes in UTF-8 is kept
    // or dropped as one.
    if (character == "_" || tts_text::isLetterOrNumberCharacter(character)) cleaned += character;
  }
  // Reached for an empty name or one such as "--". Without it the file would be called just
  // ".bin".
  if (cleaned.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
  // The same relative name serves the local and the remote path, so for variants with a voices
  // folder both contain "voices/".
  const std::string fileName = (useVoicesSubdir(variant) ? "voices/" : "") + cleaned + ".bin";
  const fs::path local = repoDirectory / fileName;
  // Tested ahead of offline mode, so a voice that is already cached still works offline.
  if (kokoroFileExists(local)) co_return local;
  // Offline sends nothing, like every other hub request.
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("ensureVoicePack(" + fileName + ")");
  // The voices folder may not exist yet, and the write below needs its parent directory.
  fs::create_directories(local.parent_path());
  logger().info("Downloading voice pack '" + cleaned + "' (" + std::string(rawValue(variant)) + ") from ModelHub...");
  // Variants that live in a subfolder of the repository get it as a prefix: sub path "x" and
  // "voices/a.bin" give "x/voices/a.bin". Without a sub path the file name is used alone.
  const std::optional<std::string_view> sub = subPath(repo(variant));
  const std::string remote = sub ? std::string(*sub) + "/" + fileName : fileName;
  const std::string url = ModelRegistry::resolveModel(remotePath(repo(variant)), remote);
  korvello::Task<std::string> fetching = AssetDownloader::fetchData(url, cleaned + " voice pack", logger());
  const std::string bytes = co_await std::move(fetching);
  korvello::writeDataAtomically(bytes, local.string());
  logger().info("Downloaded voice pack '" + cleaned + "' (" + kokoroKilobytes(bytes.size()) + " KB)");
  co_return local;
}

// These assets belong to Repo::kokoro whatever the variant, so their folder differs from
// ensureModels' when the variant's repository has a different folder name.
korvello::Task<void> ensureG2PAssets(std::optional<fs::path> directory, ProgressHandler progressHandler) {
  const fs::path models = modelsDirectory(directory);
  const fs::path folder = models / folderName(Repo::kokoro);
  // Checks for incomplete files as well as missing ones, so an interrupted download is run again.
  if (ModelHub::missingOrIncompleteFiles(folder, ModelNames::G2P::requiredModels()).empty()) co_return;
  logger().info("Downloading shared kokoro G2P assets from ModelHub...");
  co_await kokoroDownloadSet(Repo::kokoro, models, std::string("g2p-only"), std::move(progressHandler));
}

// Returns the folder that holds the lexicon, not the file itself. Errors inside the try end as a
// warning and nullopt, which tells the caller to do without the lexicon.
korvello::Task<std::optional<fs::path>> ensureEnglishLexicon(std::optional<fs::path> directory) {
  // Carries the exception out of the handler, so that the warning can describe it after the try
  // block.
  std::exception_ptr failure;
  try {
    const fs::path folder = modelsDirectory(directory) / folderName(Repo::kokoro);
    fs::create_directories(folder);
    const fs::path lexicon = folder / "us_lexicon_cache.json";
    // A cached lexicon returns here, before a download is set up.
    if (kokoroFileExists(lexicon)) co_return folder;
    AssetDownloader::Descriptor descriptor{"us_lexicon_cache.json",
                                           ModelRegistry::resolveModel(KokoroAneConstants::g2pRemoteRepo,
                                                                       "us_lexicon_cache.json"),
                                           lexicon, true, AssetDownloader::TransferMode::data()};
    korvello::Task<fs::path> ensuring = AssetDownloader::ensure(std::move(descriptor), logger());
    co_await std::move(ensuring);
    co_return folder;
  } catch (...) {
    failure = std::current_exception();
  }
  logger().warning("English lexicon cache unavailable (" + korvello::describe(failure) + ") — " +
                   "falling back to BART G2P only");
  co_return std::nullopt;
}

// Both pinyin files are required, so a failed download or offline mode with a file absent throws
// to the caller. The progress handler is accepted but not called.
korvello::Task<fs::path> ensureMandarinG2P(fs::path repoDirectory, ProgressHandler /*progressHandler*/) {
  const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
  if (!kokoroFileExists(folder)) fs::create_directories(folder);
  static constexpr std::array<KokoroAssetName, 2> pinyin{
      KokoroAssetName{KokoroAneConstants::g2pPinyinPhrasesFile, KokoroAneConstants::g2pPinyinPhrasesRemoteFile},
      KokoroAssetName{KokoroAneConstants::g2pPinyinSingleFile, KokoroAneConstants::g2pPinyinSingleRemoteFile}};
  for (const KokoroAssetName& asset : pinyin) {
    const fs::path local = folder / asset.local;
    // Files are checked one by one: if the phrases file is cached and the single-character one is
    // not, only the latter is fetched.
    if (kokoroFileExists(local)) continue;
    if (ModelHub::offlineMode()) {
      throw DownloadError::networkDisabled("ensureMandarinG2P(" + std::string(asset.remote) + ")");
    }
    logger().info("Downloading Mandarin G2P asset '" + std::string(asset.remote) + "' from " +
                  "Quenmoor/kokoro-82m-coreml/ANE-zh/assets/...");
    const std::size_t bytes =
        co_await kokoroFetchFile(std::string(KokoroAneConstants::g2pRemoteSubdir) + "/" + std::string(asset.remote),
                                 "Mandarin G2P asset " + std::string(asset.remote), local);
    logger().info("Cached " + std::string(asset.local) + " (" + kokoroKilobytes(bytes) + " KB)");
  }
  co_return folder;
}

// All or nothing: the folder is returned only when the start, transition and emission tables are
// all present. If the third download fails the result is nullopt, but the first two files stay,
// and the next call fetches only the third.
korvello::Task<std::optional<fs::path>> ensureMandarinJiebaHmm(fs::path repoDirectory) {
  const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
  try {
    // Failing to create the folder counts as the tables being unavailable, not as an error for the
    // caller.
    if (!kokoroFileExists(folder)) fs::create_directories(folder);
  } catch (...) {
    logger().warning("Could not create jieba HMM cache dir: " + korvello::describe(std::current_exception()));
    co_return std::nullopt;
  }
  static constexpr std::array<KokoroAssetName, 3> tables{
      KokoroAssetName{KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmStartRemoteFile},
      KokoroAssetName{KokoroAneConstants::jiebaHmmTransFile, KokoroAneConstants::jiebaHmmTransRemoteFile},
      KokoroAssetName{KokoroAneConstants::jiebaHmmEmitFile, KokoroAneConstants::jiebaHmmEmitRemoteFile}};
  for (const KokoroAssetName& asset : tables) {
    const fs::path local = folder / asset.local;
    if (kokoroFileExists(local)) continue;
    const std::string remote(asset.remote);
    std::exception_ptr failure;
    try {
      // Thrown inside the try on purpose of sharing its handler: offline mode and a failed
      // download end in the same warning and nullopt.
      if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("ensureMandarinJiebaHmm(" + remote + ")");
      logger().info("Downloading jieba HMM asset '" + remote + "' from " +
                    "Quenmoor/kokoro-82m-coreml/ANE-zh/assets/...");
      korvello::Task<std::size_t> fetching = kokoroFetchFile(
          std::string(KokoroAneConstants::g2pRemoteSubdir) + "/" + remote, "jieba HMM asset " + remote, local);
      const std::size_t bytes = co_await std::move(fetching);
      logger().info("Cached " + std::string(asset.local) + " (" + kokoroKilobytes(bytes) + " KB)");
    } catch (...) {
      failure = std::current_exception();
    }
    // Stops at the first failure, since the remaining tables are of no use without this one.
    if (failure) {
      logger().warning("Jieba HMM asset '" + remote + "' unavailable (" + korvello::describe(failure) +
                       "); HMM segmentation disabled.");
      co_return std::nullopt;
    }
  }
  co_return folder;
}

// Fetches the two text files the polyphone model needs, then checks that the model bundle is
// there. A returned folder therefore holds all three items that the store's loadMandarinG2pw
// opens.
korvello::Task<std::optional<fs::path>> ensureMandarinG2pw(fs::path repoDirectory) {
  const fs::path folder = repoDirectory / KokoroAneConstants::g2pwSubdir;
  try {
    if (!kokoroFileExists(folder)) fs::create_directories(folder);
  } catch (...) {
    logger().info("g2pW assets unavailable (could not create cache dir: " +
                  korvello::describe(std::current_exception()) + ")");
    co_return std::nullopt;
  }
  static constexpr std::array<KokoroAssetName, 2> assets{
      KokoroAssetName{KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::g2pwVocabRemoteFile},
      KokoroAssetName{KokoroAneConstants::g2pwPolyphonicCharsFile, KokoroAneConstants::g2pwPolyphonicCharsRemoteFile}};
  for (const KokoroAssetName& asset : assets) {
    const fs::path local = folder / asset.local;
    if (kokoroFileExists(local)) continue;
    const std::string remote(asset.remote);
    std::exception_ptr failure;
    try {
      // Reached only for a file that is not cached, so offline mode alone does not disable g2pW.
      if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("ensureMandarinG2pw(" + remote + ")");
      korvello::Task<std::size_t> fetching = kokoroFetchFile(
          std::string(KokoroAneConstants::g2pwRemoteSubdir) + "/" + remote, "Mandarin g2pW asset " + remote, local);
      const std::size_t bytes = co_await std::move(fetching);
      logger().info("Cached " + std::string(asset.local) + " (" + kokoroKilobytes(bytes) + " KB)");
    } catch (...) {
      failure = std::current_exception();
    }
    // Logged as information, not as a warning, because the Mandarin pipeline works from its
    // dictionaries without this model.
    if (failure) {
      logger().info("g2pW asset '" + remote + "' unavailable (" + korvello::describe(failure) + ")" +
                    " — Mandarin G2P will run dict-only");
      co_return std::nullopt;
    }
  }
  const fs::path bundle = folder / KokoroAneConstants::g2pwModelBundle;
  // The bundle is not downloaded here and has to be in the folder already. If it is absent the
  // result is nullopt, even when both text files were just cached.
  if (!kokoroFileExists(bundle)) {
    logger().info("g2pW bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
    co_return std::nullopt;
  }
  co_return folder;
}

}  // namespace sondrel::KokoroAneResourceDownloader
