/*
 * Brings a Pocket language pack, the Mimi encoder or a voice onto disk, with the files themselves
 * as the record of what is present. Each entry point looks at the local files first and downloads
 * when something is lacking. `ensureModels` takes one of two routes: a complete pack is trimmed
 * and topped up with small files, an incomplete one goes through `ModelHub::download`. Small files
 * are fetched whole into memory and then written in one step, so later calls can rely on a plain
 * existence test. Failed repairs are logged, while a cancellation still ends the call.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_resource_downloader.h"

#include <exception>
#include <functional>

#include "core/durable_write.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/pocket/pocket_tts_resource_layout.h"

namespace sondrel::PocketTtsResourceDownloader {

namespace {

namespace PocketNames = ModelNames::PocketTTS;
constexpr std::string_view kPocketRepository = "Quenmoor/pocket-tts-coreml";

const AppLogger& pocketDownloaderLogger() {
  static const AppLogger shared("PocketTtsResourceDownloader");
  return shared;
}

std::filesystem::path pocketBaseFolder(const std::optional<std::filesystem::path>& directory) {
  return directory ? *directory : TtsCacheDirectory::ensure();
}

// Decides whether `ensureModels` also looks after the files for voice cloning: the speaker
// projection inside a cached pack and the shared `encoder_recover_pinv.bin`.
bool pocketIs24Layer(PocketTtsLanguage language) { return transformerLayers(language) == 24; }

std::string pocketErrorText(const std::exception_ptr& error) { return korvello::describe(error); }

// A cancellation ends the whole call; every other failure is the caller's to log.
void rethrowIfCancelled(const std::exception_ptr& error) {
  if (ModelHub::isCancellationError(error)) std::rethrow_exception(error);
}

// Takes a path relative to the repository root and returns the file's whole content as bytes. The
// strings are taken by value because the coroutine may outlive the caller's temporaries.
korvello::Task<std::string> pocketFetch(std::string path, std::string description) {
  std::string url = ModelRegistry::resolveModel(kPocketRepository, path);
  korvello::Task<std::string> fetching =
      AssetDownloader::fetchData(std::move(url), std::move(description), pocketDownloaderLogger());
  co_return co_await std::move(fetching);
}

// Deletes the flow step model of the precision that was not asked for: a call with int8 removes
// the fp16 file, and a call with fp16 removes the int8 one. Callers that alternate between
// precisions on one folder therefore lose the other file each time. A failed delete is only
// logged, as the requested model does not depend on it.
void removeUnusedVariants(const std::filesystem::path& languageFolder, PocketTtsPrecision precision) {
  const std::string name(precision == PocketTtsPrecision::int8 ? PocketNames::flowlmStepFile(PocketTtsPrecision::fp16)
                                                               : PocketNames::flowlmStepFile(PocketTtsPrecision::int8));
  const std::filesystem::path variant = languageFolder / name;
  if (!korvello::pathExists(variant.string())) return;
  try {
    korvello::removeTree(variant.string());
    pocketDownloaderLogger().info("Removed unused PocketTTS variant on disk: " + name);
  } catch (const std::exception& error) {
    pocketDownloaderLogger().warning("Failed to remove unused PocketTTS variant " + name + ": " + error.what());
  }
}

// Lets every failure out, unlike the two helpers below; `ensureModels` catches it and decides what
// ends the call.
korvello::Task<void> backfillBosBeforeVoice(PocketTtsLanguage language, std::filesystem::path languageFolder) {
  const std::filesystem::path constants = languageFolder / PocketNames::constantsBinDir;
  const std::filesystem::path file = constants / "bos_before_voice.bin";
  // Only existence counts here, not size or content, so a file already in place is never
  // refreshed.
  if (std::filesystem::exists(file)) co_return;
  std::filesystem::create_directories(constants);
  const std::string raw(rawValue(language));
  pocketDownloaderLogger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack...");
  korvello::Task<std::string> fetching =
      pocketFetch(repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin", "bos_before_voice.bin (" + raw + ")");
  const std::string bytes = co_await std::move(fetching);
  // Reached only once the whole body has arrived. A failed fetch leaves no file behind, and the
  // next call tries again.
  korvello::writeDataAtomically(bytes, file.string());
  pocketDownloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes.size()) + " bytes)");
}

// Treats the file as optional: an ordinary failure, including one from creating the folder or
// writing, ends in a debug line and a normal return. Only a cancellation reaches the caller.
korvello::Task<void> backfillSpeakerProjection(PocketTtsLanguage language, std::filesystem::path languageFolder) {
  const std::filesystem::path constants = languageFolder / PocketNames::constantsBinDir;
  const std::filesystem::path file = constants / PocketNames::speakerProjWeightFile;
  if (std::filesystem::exists(file)) co_return;
  const std::string raw(rawValue(language));
  std::exception_ptr failure;
  // Kept outside the try block because `bytes` is gone by the time the success line is logged.
  std::size_t byteCount = 0;
  try {
    std::filesystem::create_directories(constants);
    korvello::Task<std::string> fetching = pocketFetch(
        repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin", "speaker_proj_weight.bin (" + raw + ")");
    const std::string bytes = co_await std::move(fetching);
    korvello::writeDataAtomically(bytes, file.string());
    byteCount = bytes.size();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Must come before the logging, or a cancelled call would look like a missing file and
    // `ensureModels` would carry on.
    rethrowIfCancelled(failure);
    pocketDownloaderLogger().debug("No speaker_proj_weight.bin for " + raw + " (" + pocketErrorText(failure) +
                                   "); voice cloning there is unaffected or unsupported.");
    co_return;
  }
  pocketDownloaderLogger().info("Backfilled speaker_proj_weight.bin for " + raw + " (" + std::to_string(byteCount) +
                                " bytes)");
}

// Stores the file in the repository folder rather than a language folder, so one fetch serves
// every 24-layer language under the same base. Ordinary failures become a warning, and the absent
// file makes the next call try again.
korvello::Task<void> ensureEncoderRecoverPinv(std::filesystem::path repositoryFolder) {
  const std::filesystem::path file = repositoryFolder / PocketNames::encoderRecoverPinvFile;
  if (std::filesystem::exists(file)) co_return;
  std::exception_ptr failure;
  try {
    std::filesystem::create_directories(repositoryFolder);
    pocketDownloaderLogger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    korvello::Task<std::string> fetching = pocketFetch("encoder_recover_pinv.bin", "encoder_recover_pinv.bin");
    const std::string bytes = co_await std::move(fetching);
    korvello::writeDataAtomically(bytes, file.string());
    pocketDownloaderLogger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes.size()) + " bytes)");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    rethrowIfCancelled(failure);
    pocketDownloaderLogger().warning("Failed to fetch encoder_recover_pinv.bin: " + pocketErrorText(failure) +
                                     ". Non-English live voice cloning will not re-project correctly until it is "
                                     "available; other paths are unaffected.");
  }
}

}  // namespace

korvello::Task<std::filesystem::path> ensureModels(PocketTtsLanguage language,
                                                   std::optional<std::filesystem::path> directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   ProgressHandler progressHandler) {
  const std::filesystem::path base = pocketBaseFolder(directory);
  const std::filesystem::path repository = pocketTtsRepositoryFolder(base);
  const std::filesystem::path languageFolder = pocketTtsLanguageFolder(base, language);
  const std::string subdirectory = repoSubdirectory(language);
  const std::string raw(rawValue(language));
  const std::string precisionName(caseName(precision));
  // The required set depends on both precision and placement, so a folder that is complete for one
  // combination can be incomplete for another and take the download route.
  const ModelNames::FileSet required = PocketNames::requiredModels(precision, placement);

  // An empty list of incomplete names means the pack can be used as it stands. From here on only a
  // cancellation is meant to stop the call; failed repairs leave the cached pack in use, for
  // instance without a network.
  if (pocketTtsPackIncompleteNames(languageFolder, required).empty()) {
    pocketDownloaderLogger().info("PocketTTS " + raw + " (" + precisionName + ") models found in cache");
    removeUnusedVariants(languageFolder, precision);
    std::exception_ptr failure;
    try {
      korvello::Task<void> backfilling = backfillBosBeforeVoice(language, languageFolder);
      co_await std::move(backfilling);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      rethrowIfCancelled(failure);
      pocketDownloaderLogger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " +
                                       pocketErrorText(failure) +
                                       ". Cloned-voice v1 prefill will fail until this file is available; shipped "
                                       "snapshot voices are unaffected.");
    }
    // The steps run one after the other, and neither throws on an ordinary failure, so a missing
    // projection does not keep the second file from being fetched.
    if (pocketIs24Layer(language)) {
      korvello::Task<void> projection = backfillSpeakerProjection(language, languageFolder);
      co_await std::move(projection);
      korvello::Task<void> reprojection = ensureEncoderRecoverPinv(repository);
      co_await std::move(reprojection);
    }
    co_return languageFolder;
  }

  pocketDownloaderLogger().info("Downloading PocketTTS " + raw + " (" + precisionName +
                                ") language pack from ModelHub (" + subdirectory + ")...");
  // Captures its own copy of the required set, so the predicate does not depend on this frame's
  // variables.
  std::function<bool(std::string_view)> skip = [required](std::string_view path) {
    return pocketTtsShouldSkipRemoteFile(path, required);
  };
  // Coroutine rule: named await.
  korvello::Task<void> downloading = ModelHub::download(Repo::pocketTts, subdirectory, repository,
                                                        DownloadConfig::defaultConfig(), std::move(progressHandler),
                                                        skip);
  co_await std::move(downloading);
  // Runs after the download has returned. If the download throws, the other precision's model is
  // still on disk.
  removeUnusedVariants(languageFolder, precision);
  // Tested after the download because the hub packs do not carry this file. The downloaded files
  // stay in place when this throws, so installing the state model by hand at the named path is
  // what remains to be done.
  if (placement == PocketTtsModelPlacement::aneState &&
      !std::filesystem::exists(languageFolder / PocketNames::pocketStateFile)) {
    throw PocketTTSError::modelNotFound(
        "pocket_state.mlmodelc: the .aneState placement requires it, and it is not published with the language "
        "packs; install it by hand at " +
        (languageFolder / PocketNames::pocketStateFile).string() + ".");
  }
  // This file is fetched from the repository root, not from `subdirectory`, so it needs its own
  // step after the pack download.
  if (pocketIs24Layer(language)) {
    korvello::Task<void> reprojection = ensureEncoderRecoverPinv(repository);
    co_await std::move(reprojection);
  }
  co_return languageFolder;
}

// Checks, downloads and checks again, and returns the path only when the model's files are
// complete. The encoder lies in the repository folder and is shared by all languages.
korvello::Task<std::filesystem::path> ensureMimiEncoder(std::optional<std::filesystem::path> directory) {
  const std::filesystem::path repository = pocketTtsRepositoryFolder(pocketBaseFolder(directory));
  const std::string name(PocketNames::mimiEncoderFile);
  const std::filesystem::path encoder = repository / name;
  if (ModelHub::missingOrIncompleteFiles(repository, {name}).empty()) {
    pocketDownloaderLogger().info("Mimi encoder found in cache");
    co_return encoder;
  }
  std::filesystem::create_directories(repository);
  pocketDownloaderLogger().info("Downloading Mimi encoder for voice cloning...");
  // The empty arguments mean that this download reports no progress and filters out no files.
  korvello::Task<void> downloading =
      ModelHub::download(Repo::pocketTts, name, repository, DownloadConfig::defaultConfig(), {}, {});
  co_await std::move(downloading);
  // A download can return without an error and still leave the model incomplete; this turns that
  // case into an exception instead of a path that fails at load time.
  if (!ModelHub::missingOrIncompleteFiles(repository, {name}).empty()) {
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
  }
  co_return encoder;
}

// Expects `languageRoot` to be a language folder such as `ensureModels` returns. Download and
// write failures go straight to the caller, since there is no voice to fall back on.
korvello::Task<PocketTtsVoiceData> ensureVoice(std::string name, PocketTtsLanguage language,
                                               std::filesystem::path languageRoot) {
  // The sanitized form builds both the local file name and the remote path, and a name with
  // nothing left is refused before disk or network is touched. The loader still receives the
  // original name.
  const std::string sanitized = PocketTtsConstantsLoader::sanitizedVoiceName(name);
  if (sanitized.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + name);
  const std::string fileName = sanitized + ".safetensors";
  const std::filesystem::path file = languageRoot / PocketNames::constantsBinDir / fileName;
  if (std::filesystem::exists(file)) co_return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
  const std::string raw(rawValue(language));
  std::string url = ModelRegistry::resolveModel(kPocketRepository, repoSubdirectory(language) + "/constants_bin/" + fileName);
  pocketDownloaderLogger().info("Downloading voice '" + sanitized + "' for " + raw + " from ModelHub (" + fileName +
                                ")...");
  korvello::Task<std::string> fetching =
      AssetDownloader::fetchData(std::move(url), sanitized + " voice prompt (" + raw + ")", pocketDownloaderLogger());
  const std::string bytes = co_await std::move(fetching);
  korvello::writeDataAtomically(bytes, file.string());
  // Integer division rounds down, so 2500 bytes are logged as 2 KB and anything under 1024 as 0
  // KB.
  pocketDownloaderLogger().info("Downloaded voice '" + sanitized + "' (" + std::to_string(bytes.size() / 1024) + " KB)");
  co_return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace sondrel::PocketTtsResourceDownloader
