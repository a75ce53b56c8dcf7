/*
 * Builds the configuration objects that a facade is created from. Each factory settles the
 * download settings first, taking the caller's, the default ones or a set put together from
 * separate arguments, and then passes them with a construction key to a constructor that only
 * stores what it gets. The kestrane constructor hands the common part to its base and keeps the
 * redundancy flag and worker counts itself. Nothing is downloaded, loaded or checked for range
 * here.
 */
#include "libs/tessivane/configuration/tessivane_config.h"

#include "libs/brintholm_core/hub_api.h"

namespace tessivane {

// Made anew on each call, so the endpoint is whatever the hub settings return at that moment. The
// values are positional: base, repository, token, folder, background session, endpoint, revision.
brintholm::ModelDownloadConfig TessivaneConfig::defaultModelDownloadConfig() {
  return brintholm::ModelDownloadConfig{std::nullopt,
                                        KestraneConfig::kDefaultModelRepo,
                                        std::nullopt,
                                        std::nullopt,
                                        false,
                                        brintholm::HubSettings::publicBaseURL(),
                                        "main"};
}

std::shared_ptr<TessivaneConfig> TessivaneConfig::make(std::optional<brintholm::ModelDownloadConfig> modelDownloadConfig,
                                                       bool download, bool verbose, LogLevel logLevel, bool load,
                                                       std::shared_ptr<Diarizer> diarizer) {
  // The constructor has to be public for make_shared to reach it. The key type is protected, which
  // keeps code outside the class family from naming one and so from constructing directly.
  return std::make_shared<TessivaneConfig>(ConstructionKey{},
                                           modelDownloadConfig ? std::move(*modelDownloadConfig)
                                                               : defaultModelDownloadConfig(),
                                           download, verbose, logLevel, load, std::move(diarizer));
}

// The parameters share the members' names: inside the initializers the plain name means the
// parameter, so each moved value comes from the argument. The list follows the order in which the
// members are declared.
TessivaneConfig::TessivaneConfig(ConstructionKey, brintholm::ModelDownloadConfig modelDownloadConfig, bool download,
                                 bool verbose, LogLevel logLevel, bool load, std::shared_ptr<Diarizer> diarizer)
    : diarizer(std::move(diarizer)),
      modelDownloadConfig(std::move(modelDownloadConfig)),
      verbose(verbose),
      logLevel(logLevel),
      download(download),
      load(load) {}

// Here load comes before verbose and logLevel, whereas the base's make takes it after them. Since
// load and verbose are both bool, exchanging the two compiles without complaint.
std::shared_ptr<KestraneConfig> KestraneConfig::make(std::optional<brintholm::ModelDownloadConfig> modelDownloadConfig,
                                                     bool download, bool load, bool verbose, LogLevel logLevel,
                                                     bool fullRedundancy, std::int64_t concurrentSegmenterWorkers,
                                                     std::optional<std::int64_t> concurrentEmbedderWorkers,
                                                     std::shared_ptr<Diarizer> diarizer) {
  // The argument is held by value, so its content can be moved out. Only an absent one gets the
  // default; a present one is taken whole, with no empty field filled in.
  return std::make_shared<KestraneConfig>(ConstructionKey{},
                                          modelDownloadConfig ? std::move(*modelDownloadConfig)
                                                              : defaultModelDownloadConfig(),
                                          download, load, verbose, logLevel, fullRedundancy,
                                          concurrentSegmenterWorkers, concurrentEmbedderWorkers, std::move(diarizer));
}

std::shared_ptr<KestraneConfig> KestraneConfig::makeWithDownloadSettings(
    std::optional<std::string> downloadBase, std::string modelRepo, std::optional<std::string> modelToken,
    std::optional<std::string> modelFolder, bool download, bool useBackgroundDownloadSession,
    std::string modelEndpoint, std::string downloadRevision, bool load, bool verbose, LogLevel logLevel,
    bool fullRedundancy, std::int64_t concurrentSegmenterWorkers, std::optional<std::int64_t> concurrentEmbedderWorkers,
    std::shared_ptr<Diarizer> diarizer) {
  // The download flag is left out because it says whether the facade downloads at creation, not
  // how; it goes to the constructor below.
  brintholm::ModelDownloadConfig settings{std::move(downloadBase), std::move(modelRepo),     std::move(modelToken),
                                          std::move(modelFolder),  useBackgroundDownloadSession,
                                          std::move(modelEndpoint), std::move(downloadRevision)};
  return std::make_shared<KestraneConfig>(ConstructionKey{}, std::move(settings), download, load, verbose, logLevel,
                                          fullRedundancy, concurrentSegmenterWorkers, concurrentEmbedderWorkers,
                                          std::move(diarizer));
}

// Reorders the flags for the base, which expects download, verbose, level, load. The embedder
// worker count stays optional, so an absent value remains distinct from any number.
KestraneConfig::KestraneConfig(ConstructionKey, brintholm::ModelDownloadConfig modelDownloadConfig, bool download,
                               bool load, bool verbose, LogLevel logLevel, bool fullRedundancy,
                               std::int64_t concurrentSegmenterWorkers,
                               std::optional<std::int64_t> concurrentEmbedderWorkers,
                               std::shared_ptr<Diarizer> diarizer)
    : TessivaneConfig(ConstructionKey{}, std::move(modelDownloadConfig), download, verbose, logLevel, load,
                      std::move(diarizer)),
      fullRedundancy(fullRedundancy),
      concurrentSegmenterWorkers(concurrentSegmenterWorkers),
      concurrentEmbedderWorkers(concurrentEmbedderWorkers) {}

}  // namespace tessivane
