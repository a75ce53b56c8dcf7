/*
 * Settles on one model folder, brings it up to date if anything is missing, then loads three
 * models and a tokenizer from it into one record. The cache check and the sample fetch build their
 * paths with the same helper and the same speaker list, so a speaker added to the constants is
 * both checked and fetched. Network work happens only on the incomplete branch. Loading from disk
 * follows on either branch, and the record is returned only after every load has succeeded.
 */
#include "libs/sondrel/tts/neutts/neutts_models.h"

#include <set>
#include <string>
#include <utility>

#include "core/durable_write.h"
#include "core/file_system.h"
#include "libs/sondrel/hub/asset_downloader.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

// The relative result, such as "samples/paul.json", serves as the cache-check name, the path below
// the model folder and the path in the repository's address.
std::string neuTtsSamplePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// Presence is enough for these; the model folders must also be complete.
std::set<std::string> neuTtsPresenceOnlyFiles() {
  std::set<std::string> files{std::string(ModelNames::NeuTts::tokenizerFile)};
  for (std::string_view speaker : NeuTtsConstants::speakers) files.insert(neuTtsSamplePath(speaker));
  return files;
}

std::shared_ptr<korvello::MLModel> neuTtsLoadModel(const fs::path& folder, std::string_view name,
                                                   korvello::MLComputeUnits units) {
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return korvello::MLModel::load(folder / std::string(name), configuration);
}

}  // namespace

const AppLogger& NeuTtsModels::logger() {
  static const AppLogger instance("NeuTtsModels");
  return instance;
}

korvello::Task<NeuTtsModels> NeuTtsModels::load(std::optional<fs::path> directory, ProgressHandler progressHandler) {
  const fs::path base = directory ? *directory : ttsModelsDirectory();
  const fs::path repoDir = base / folderName(Repo::neuTts);
  // One absent speaker file is enough to fail this test, and the repository download then runs as
  // well, even with all model folders complete.
  const bool complete = ModelHub::missingOrIncompleteFiles(repoDir, ModelNames::NeuTts::requiredModels()).empty() &&
                        ModelHub::missingFiles(repoDir, neuTtsPresenceOnlyFiles()).empty();
  if (complete) {
    logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  } else {
    logger().info("Downloading NeuTTS-2E assets from ModelHub\u2026");
    korvello::Task<void> transfer =
        ModelHub::downloadThroughNetwork(Repo::neuTts, base, std::nullopt, std::move(progressHandler));
    // Awaited before any sample is requested, so a refused or failed download throws here and no
    // speaker file is fetched.
    co_await std::move(transfer);
    // The repository's download leaves out the speaker files.
    korvello::Task<void> samples = ensureSpeakerSamples(repoDir);
    co_await std::move(samples);
  }
  NeuTtsModels models;
  models.prefill = neuTtsLoadModel(repoDir, ModelNames::NeuTts::prefillFile, prefillComputeUnits);
  models.decode = neuTtsLoadModel(repoDir, ModelNames::NeuTts::decodeFile, decodeComputeUnits);
  models.codec = neuTtsLoadModel(repoDir, ModelNames::NeuTts::codecFile, codecComputeUnits);
  models.tokenizer =
      std::make_shared<const NeuTtsBpeTokenizer>(repoDir / std::string(ModelNames::NeuTts::tokenizerFile));
  models.repoDir = repoDir;
  co_return models;
}

korvello::Task<void> NeuTtsModels::ensureSpeakerSamples(fs::path modelFolder) {
  // The repository download brings no samples, so this directory may not exist yet.
  korvello::createDirectories((modelFolder / "samples").string());
  for (std::string_view speaker : NeuTtsConstants::speakers) {
    const std::string relative = neuTtsSamplePath(speaker);
    const fs::path destination = modelFolder / relative;
    // Skipping present files lets a retry resume at the first absent speaker.
    if (korvello::pathExists(destination.string())) continue;
    const std::string url = ModelRegistry::resolveModel(remotePath(Repo::neuTts), relative);
    // Logs the fetch, refuses offline and turns any status outside 2xx into
    // "Unexpected response (status <code>) while downloading <description>".
    korvello::Task<std::string> fetching = AssetDownloader::fetchData(url, "neutts " + relative, logger());
    // The whole body is in memory before the destination is touched. A failed fetch therefore
    // leaves no file behind, which matters because the cache check accepts a speaker file by its
    // presence alone.
    const std::string bytes = co_await std::move(fetching);
    korvello::writeDataAtomically(bytes, destination.string());
  }
}

}  // namespace sondrel
