// Eight embedder workers share one stream, one clustering, one counter and
// one progress reporter while the segmenter's four workers fill the stream.
// The thread sanitizer runs this file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/tessivane/kestrane/kestrane_diarizer.h"
#include "libs/tessivane/testing/kestrane_model_sets.h"
#include "libs/tessivane/testing/tone_recordings.h"

namespace tessivane {
namespace {

TEST(KestraneDiarizerThreadsTest, EightEmbedderWorkersDiarizeTogether) {
  const auto scratch = korvello::PrivateScratchDirectory::create("kestrane-threads-test");
  const std::string set = (std::filesystem::path(scratch.path()) / "set").string();
  testing::copyKestraneModelSet(KORVELLO_TESSIVANE_MODELS, set);
  brintholm::ModelDownloadConfig download = TessivaneConfig::defaultModelDownloadConfig();
  download.modelFolder = set;
  auto loader = std::make_shared<KestraneModelLoader>(
      KestraneConfig::make(download, false, true, false, brintholm::Logging::LogLevel::none, true, 4, 8),
      segmenterModelInfo(), embedderModelInfo(), pldaModelInfo());
  korvello::testing::blockingWait([loader, set] { return loader->load(set, false); });

  const std::vector<float> recording =
      testing::toneRecording(95, {{300, 0, 20}, {1000, 22, 45}, {300, 47, 62}, {1000, 64, 95}});
  // Shared with the callback, which the diarizer's tasks may still hold
  // after the run.
  struct ReportedUnits {
    std::mutex mutex;
    std::vector<std::int64_t> units;  // guarded by mutex
  };
  const auto reported = std::make_shared<ReportedUnits>();
  const DiarizationProgressCallback progress = [reported](const std::shared_ptr<korvello::Progress>& overall) {
    std::lock_guard lock(reported->mutex);
    reported->units.push_back(overall->completedUnitCount());
  };
  const std::shared_ptr<KestraneDiarizer> diarizer = loader->makeDiarizer();
  const DiarizationResult result = korvello::testing::blockingWait([&]() -> korvello::Task<DiarizationResult> {
    korvello::Task<DiarizationResult> running = diarizer->diarize(recording, nullptr, progress);
    co_return co_await std::move(running);
  }, std::chrono::minutes(10));  // the sanitizer slows the run down many times

  EXPECT_EQ(result.speakerCount(), 2);
  const auto* timings = dynamic_cast<const KestraneDiarizationTimings*>(result.timings.get());
  ASSERT_NE(timings, nullptr);
  EXPECT_EQ(timings->numberOfEmbedderWorkers, 8);
  EXPECT_EQ(timings->numberOfChunks, 5);
  std::lock_guard lock(reported->mutex);
  EXPECT_THAT(reported->units, ::testing::ElementsAre(0, 85, 92, 97, 100));
}

}  // namespace
}  // namespace tessivane
