// The configuration classes' initializers and the timing report's texts.
#include <gtest/gtest.h>

#include "libs/brintholm_core/hub_api.h"
#include "libs/tessivane/configuration/diarization_timings.h"
#include "libs/tessivane/configuration/tessivane_config.h"

namespace tessivane {
namespace {

using LogLevel = brintholm::Logging::LogLevel;

// The first half uses make with no download settings, so the defaults come in. The second uses
// makeWithDownloadSettings, which has no defaults. The last lines show that the base class's make
// yields a different dynamic type.
TEST(KestraneConfigTest, BothInitializers) {
  const auto defaulted = KestraneConfig::make(std::nullopt, true, true, true, LogLevel::debug, false, 4, 3, nullptr);
  const brintholm::ModelDownloadConfig& settings = defaulted->modelDownloadConfig;
  EXPECT_EQ(settings.downloadBase, std::nullopt);
  EXPECT_EQ(settings.modelRepo, "brintholminc/tessivane-coreml");
  EXPECT_EQ(settings.modelToken, std::nullopt);
  EXPECT_EQ(settings.modelFolder, std::nullopt);
  EXPECT_FALSE(settings.useBackgroundSession);
  // The default endpoint is read through this same call when the settings are built, so comparing
  // with the call rather than a literal keeps the check valid whatever base URL is set.
  EXPECT_EQ(settings.endpoint, brintholm::HubSettings::publicBaseURL());
  EXPECT_EQ(settings.revision, "main");
  EXPECT_TRUE(defaulted->download);
  EXPECT_TRUE(defaulted->load);
  EXPECT_TRUE(defaulted->verbose);
  EXPECT_EQ(defaulted->logLevel, LogLevel::debug);
  EXPECT_FALSE(defaulted->fullRedundancy);
  EXPECT_EQ(defaulted->concurrentSegmenterWorkers, 4);
  EXPECT_EQ(defaulted->concurrentEmbedderWorkers, 3);
  EXPECT_EQ(defaulted->diarizer, nullptr);

  // The second initializer builds its settings from its arguments, empty ones too.
  const auto separate = KestraneConfig::makeWithDownloadSettings(std::nullopt, "", std::nullopt, std::nullopt, false,
                                                                 false, "", "", true, true, LogLevel::info, true, 4,
                                                                 std::nullopt, nullptr);
  // The repository, endpoint and revision are plain strings, not optionals, so an empty one counts
  // as a given value and is stored as it is; the defaults checked above must not replace it.
  EXPECT_EQ(separate->modelDownloadConfig.modelRepo, "");
  EXPECT_EQ(separate->modelDownloadConfig.endpoint, "");
  EXPECT_EQ(separate->modelDownloadConfig.revision, "");
  const auto given = KestraneConfig::makeWithDownloadSettings("/base", "o/r", "token", "/models", true, true,
                                                              "https://hub.example", "v2", false, false,
                                                              LogLevel::error, true, 2, 5, nullptr);
  // The order here is base, repository, token, folder, background session, endpoint, revision. The
  // factory call above has one more flag after the folder, download, which belongs to the
  // configuration and not to these settings.
  const brintholm::ModelDownloadConfig expected{"/base", "o/r", "token", "/models", true, "https://hub.example", "v2"};
  EXPECT_EQ(given->modelDownloadConfig.downloadBase, expected.downloadBase);
  EXPECT_EQ(given->modelDownloadConfig.modelToken, expected.modelToken);
  EXPECT_EQ(given->modelDownloadConfig.modelFolder, expected.modelFolder);
  EXPECT_TRUE(given->modelDownloadConfig.useBackgroundSession);
  EXPECT_EQ(given->modelDownloadConfig.revision, "v2");
  EXPECT_EQ(given->logLevel, LogLevel::error);
  // The member is optional, so this fails both for another number and for an absent value.
  EXPECT_EQ(given->concurrentEmbedderWorkers, 5);

  // The base form makes a plain configuration, which no kestrane code takes for its own.
  const std::shared_ptr<TessivaneConfig> plain = TessivaneConfig::make();
  // Tessivane::create makes the same cast to decide whether it can build the kestrane back end, so
  // a plain configuration is of use there only with a ready diarizer.
  EXPECT_EQ(dynamic_cast<const KestraneConfig*>(plain.get()), nullptr);
  EXPECT_EQ(plain->modelDownloadConfig.modelRepo, "brintholminc/tessivane-coreml");
}

TEST(KestraneDiarizationTimingsTest, TextForms) {
  KestraneDiarizationTimings timings;
  timings.inputAudioSeconds = 90;
  timings.modelLoading = 1234.5678;
  // With no chunks both averages must read 0.00 rather than the result of a division by zero. The
  // length prints as 90.0, while 1234.5678 ms is rounded to 1234.57.
  EXPECT_EQ(timings.debugDescription(),
            "---- Diarization Timings ----\nAudio Length: \t\t\t 90.0 seconds\nModel Load Time: \t\t 1234.57 ms\n"
            "Total Time: \t\t\t 0.00 ms\nSegmenter:\n- Number of Chunks: \t\t 0\n- Total Time: \t\t\t 0.00 ms\n"
            "- Number of Workers: \t\t 0\n- Average Time per Chunk: \t 0.00 ms\nEmbedder:\n- Total Time: \t\t\t 0.00 ms\n"
            "- Number of Workers: \t\t 0\n- Average Time per Chunk: \t 0.00 ms\nClustering:\n"
            "- Number of Embeddings: \t 0\n- Number of Speakers: \t\t 0\n- Clustering Time: \t\t 0.00 ms");
  timings.inputAudioSeconds = 0.25;
  timings.numberOfChunks = 4;
  timings.numberOfEmbeddings = 9;
  timings.numberOfSpeakers = 2;
  timings.numberOfSegmenterWorkers = 3;
  timings.numberOfEmbedderWorkers = 5;
  timings.segmenterTime = 10;
  timings.embedderTime = 6;
  timings.clusteringTime = 1.005;
  timings.fullPipeline = 20;
  // Both sections label their average alike, so the search text runs on into the next heading to
  // tell them apart. The segmenter's 10 ms over 4 chunks give 2.50.
  EXPECT_NE(timings.debugDescription().find("- Average Time per Chunk: \t 2.50 ms\nEmbedder"), std::string::npos);
  // The embedder's 6 ms are also divided by the 4 chunks, giving 1.50, and not by the 9 embeddings
  // or the 5 workers.
  EXPECT_NE(timings.debugDescription().find("- Average Time per Chunk: \t 1.50 ms\nClustering"), std::string::npos);
  // The loading time is still the one set for the first report, as the same object is reused. The
  // clustering time 1.005 has no exact double; the nearest lies just below it, so it prints as
  // 1.00 and not 1.01.
  EXPECT_EQ(timings.description(),
            "DiarizationTimings({input_length: 0.25, num_chunks: 4, num_embeddings: 9, num_speakers: 2, "
            "num_segmenter_workers: 3, num_embedder_workers: 5, loading_time: 1234.57, segmenter_time: 10.00, "
            "embedding_time: 6.00, clustering_time: 1.00, total_time: 20.00})");
}

}  // namespace
}  // namespace tessivane
