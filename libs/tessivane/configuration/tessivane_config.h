// How the diarization facade is set up: `TessivaneConfig` (where models come
// from, logging, whether to download and load at creation, or a ready back
// end) and `KestraneConfig`, its form for the kestrane-style diarizer (chunk
// overlap and worker counts). Both are shared as `std::shared_ptr` and made
// only through their own `make…` functions: `KestraneConfig::make…` hide the
// base's, so a kestrane configuration always carries its own fields.
//
//   auto config = KestraneConfig::makeWithDownloadSettings(std::nullopt, "brintholminc/tessivane-coreml",
//       std::nullopt, folder, false, false, endpoint, "main", true, true, LogLevel::info, true, 4, std::nullopt,
//       nullptr);
//
// Thread rule: not locked; read-only once a facade has been created from it
// (the facade, the loader and the diarizer all read the same object).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_downloader.h"

namespace tessivane {

class Diarizer;

class TessivaneConfig {
protected:
  // Only the `make…` functions of this class and its subclasses construct.
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

public:
  using LogLevel = brintholm::Logging::LogLevel;

  // Repository "brintholminc/tessivane-coreml", revision "main", endpoint the
  // hub's base-URL setting, no base, token or folder, no background session.
  static brintholm::ModelDownloadConfig defaultModelDownloadConfig();

  // An absent `modelDownloadConfig` gets the default.
  static std::shared_ptr<TessivaneConfig> make(std::optional<brintholm::ModelDownloadConfig> modelDownloadConfig = {},
                                               bool download = false, bool verbose = false,
                                               LogLevel logLevel = LogLevel::info, bool load = false,
                                               std::shared_ptr<Diarizer> diarizer = nullptr);

  TessivaneConfig(ConstructionKey, brintholm::ModelDownloadConfig modelDownloadConfig, bool download, bool verbose,
                  LogLevel logLevel, bool load, std::shared_ptr<Diarizer> diarizer);
  virtual ~TessivaneConfig() = default;
  TessivaneConfig(const TessivaneConfig&) = delete;
  TessivaneConfig& operator=(const TessivaneConfig&) = delete;

  std::shared_ptr<Diarizer> diarizer;  // a ready back end, used unchanged when present
  brintholm::ModelDownloadConfig modelDownloadConfig;
  bool verbose = false;  // when false the library logs nothing
  LogLevel logLevel = LogLevel::info;
  bool download = false;  // download the models while the facade is created
  bool load = false;      // load them while the facade is created
};

class KestraneConfig final : public TessivaneConfig {
public:
  static constexpr const char* kDefaultModelRepo = "brintholminc/tessivane-coreml";

  // An absent `modelDownloadConfig` gets the default.
  static std::shared_ptr<KestraneConfig> make(std::optional<brintholm::ModelDownloadConfig> modelDownloadConfig = {},
                                              bool download = false, bool load = false, bool verbose = false,
                                              LogLevel logLevel = LogLevel::info, bool fullRedundancy = true,
                                              std::int64_t concurrentSegmenterWorkers = 1,
                                              std::optional<std::int64_t> concurrentEmbedderWorkers = std::nullopt,
                                              std::shared_ptr<Diarizer> diarizer = nullptr);
  // Builds its download configuration from the separate settings, whatever
  // they are.
  static std::shared_ptr<KestraneConfig> makeWithDownloadSettings(
      std::optional<std::string> downloadBase, std::string modelRepo, std::optional<std::string> modelToken,
      std::optional<std::string> modelFolder, bool download, bool useBackgroundDownloadSession,
      std::string modelEndpoint, std::string downloadRevision, bool load, bool verbose, LogLevel logLevel,
      bool fullRedundancy, std::int64_t concurrentSegmenterWorkers,
      std::optional<std::int64_t> concurrentEmbedderWorkers, std::shared_ptr<Diarizer> diarizer);

  KestraneConfig(ConstructionKey, brintholm::ModelDownloadConfig modelDownloadConfig, bool download, bool load,
                 bool verbose, LogLevel logLevel, bool fullRedundancy, std::int64_t concurrentSegmenterWorkers,
                 std::optional<std::int64_t> concurrentEmbedderWorkers, std::shared_ptr<Diarizer> diarizer);

  bool fullRedundancy = true;  // overlapping chunks; the segmenter's `useFullRedundancy`
  std::int64_t concurrentSegmenterWorkers = 1;  // the segmenter's `concurrentWorkers`
  // Absent: the pipeline chooses per clip.
  std::optional<std::int64_t> concurrentEmbedderWorkers;
};

}  // namespace tessivane
