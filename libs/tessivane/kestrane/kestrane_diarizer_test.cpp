// The kestrane diarizer over its chosen-weight model set: the loader, the
// reconstruction of the activity matrix, the pipeline's clip and worker
// rules, whole runs through the facade, and the runs that fail.
#include "libs/tessivane/kestrane/kestrane_diarizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/tessivane/facade/tessivane.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/kestrane/diarization_reconstruction.h"
#include "libs/tessivane/testing/kestrane_model_sets.h"
#include "libs/tessivane/testing/segmenter_stand_ins.h"
#include "libs/tessivane/testing/tone_recordings.h"

namespace tessivane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using korvello::Task;
using korvello::testing::blockingWait;
using LogLevel = brintholm::Logging::LogLevel;

const fs::path kStandInModels = KORVELLO_TESSIVANE_MODELS;

// 300 Hz (speaker 0) over 0–20 s and 47–62 s, 1000 Hz (speaker 1) over
// 22–45 s and 64–95 s.
std::vector<float> twoVoiceRecording() {
  return testing::toneRecording(95, {{300, 0, 20}, {1000, 22, 45}, {300, 47, 62}, {1000, 64, 95}});
}

struct ExpectedTurn {
  std::int64_t speaker;
  float start;
  float end;
};

void expectTurns(const DiarizationResult& result, const std::vector<ExpectedTurn>& turns) {
  ASSERT_EQ(result.segments.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const SpeakerSegment& segment = result.segments[i];
    EXPECT_EQ(segment.speaker.speakerId(), turns[i].speaker) << "turn " << i;
    EXPECT_NEAR(segment.startTime, turns[i].start, 0.2) << "turn " << i;
    EXPECT_NEAR(segment.endTime, turns[i].end, 0.2) << "turn " << i;
  }
}

// Records every progress report's units; reports may come from any thread.
class ProgressRecord {
public:
  DiarizationProgressCallback callback() {
    return [this](const std::shared_ptr<korvello::Progress>& progress) {
      std::lock_guard lock(mutex_);
      units_.push_back(progress->completedUnitCount());
    };
  }
  std::vector<std::int64_t> units() const {
    std::lock_guard lock(mutex_);
    return units_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> units_;  // guarded by mutex_
};

const KestraneDiarizationTimings& kestraneTimings(const DiarizationResult& result) {
  const auto* timings = dynamic_cast<const KestraneDiarizationTimings*>(result.timings.get());
  if (timings == nullptr) throw std::logic_error("no kestrane timings");
  return *timings;
}

std::shared_ptr<const KestraneDiarizationOptions> clipOptions(std::vector<float> clips) {
  return std::make_shared<const KestraneDiarizationOptions>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            true, SpeakerCentroidSource::finalAssignment,
                                                            std::move(clips));
}

class KestraneDiarizerTest : public ::testing::Test {
protected:
  KestraneDiarizerTest() : scratch_(korvello::PrivateScratchDirectory::create("kestrane-diarizer-test")) {}

  fs::path folder(const std::string& name) const { return fs::path(scratch_.path()) / name; }

  // The stand-in set in a folder of its own, with `variant` in place of
  // `model` when given.
  std::string modelSet(const std::string& name, const std::string& variant = "", const std::string& model = "") {
    const fs::path set = folder(name);
    testing::copyKestraneModelSet(kStandInModels, set);
    if (!variant.empty()) testing::replaceKestraneModel(kStandInModels, set, variant, model);
    return set.string();
  }

  // The application's configuration: a local folder, no download, loading
  // at creation, full redundancy, 4 segmenter workers.
  static std::shared_ptr<KestraneConfig> applicationConfig(std::optional<std::string> modelFolder,
                                                           std::optional<std::int64_t> embedderWorkers = std::nullopt) {
    brintholm::ModelDownloadConfig download = TessivaneConfig::defaultModelDownloadConfig();
    download.modelFolder = std::move(modelFolder);
    return KestraneConfig::make(download, false, true, true, LogLevel::debug, true, 4, embedderWorkers);
  }

  static std::shared_ptr<KestraneModelLoader> loaderFor(std::shared_ptr<KestraneConfig> config) {
    return std::make_shared<KestraneModelLoader>(std::move(config), segmenterModelInfo(), embedderModelInfo(),
                                                 pldaModelInfo());
  }

  static std::shared_ptr<KestraneModelLoader> loadedLoader(const std::string& set,
                                                           std::optional<std::int64_t> embedderWorkers = std::nullopt) {
    auto loader = loaderFor(applicationConfig(set, embedderWorkers));
    blockingWait([loader, set] { return loader->load(set, false); });
    return loader;
  }

  static DiarizationResult diarized(const std::shared_ptr<Diarizer>& diarizer, const std::vector<float>& samples,
                                    std::shared_ptr<const DiarizationOptions> options = nullptr,
                                    DiarizationProgressCallback progress = nullptr) {
    return blockingWait([&]() -> Task<DiarizationResult> {
      Task<DiarizationResult> running = diarizer->diarize(samples, options, progress);
      co_return co_await std::move(running);
    });
  }

  korvello::PrivateScratchDirectory scratch_;
};

TEST_F(KestraneDiarizerTest, TwoVoicesThroughTheFacade) {
  const std::string set = modelSet("set");
  const std::vector<float> recording = twoVoiceRecording();
  std::shared_ptr<Tessivane> tessivane =
      blockingWait([&]() -> Task<std::shared_ptr<Tessivane>> { co_return co_await Tessivane::create(applicationConfig(set)); });
  brintholm::Logging::updateLogLevel(LogLevel::none);
  EXPECT_EQ(tessivane->diarizer()->modelState(), brintholm::ModelState::loaded);
  ProgressRecord progress;
  const DiarizationResult result = blockingWait([&]() -> Task<DiarizationResult> {
    co_return co_await tessivane->diarize(recording, nullptr, progress.callback());
  });

  EXPECT_EQ(result.speakerCount(), 2);
  EXPECT_FLOAT_EQ(result.frameRate(), 62.5f);
  expectTurns(result, {{0, 0, 20}, {1, 22, 45}, {0, 47, 62}, {1, 64, 95}});
  EXPECT_THAT(progress.units(), ElementsAre(0, 85, 92, 97, 100));

  const KestraneDiarizationTimings& timings = kestraneTimings(result);
  EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 95.0);
  EXPECT_EQ(timings.numberOfChunks, 5);
  EXPECT_EQ(timings.numberOfSegmenterWorkers, 4);
  EXPECT_EQ(timings.numberOfEmbedderWorkers, 3);
  EXPECT_EQ(timings.numberOfSpeakers, 2);
  EXPECT_GT(timings.numberOfEmbeddings, 0);
  EXPECT_EQ(timings.modelLoading, 0);  // the facade loaded the models
  EXPECT_GT(timings.segmenterTime, 0);
  EXPECT_GT(timings.embedderTime, 0);
  EXPECT_GT(timings.clusteringTime, 0);
  EXPECT_GE(timings.fullPipeline, timings.segmenterTime);

  // Words take the speaker of their voice.
  std::vector<lomarind::WordTiming> words;
  for (float at : {5.0f, 30.0f, 50.0f, 70.0f}) words.push_back(lomarind::WordTiming{"word", {}, at, at + 0.3f, 1.0f});
  lomarind::TranscriptionSegment segment;
  segment.start = 5;
  segment.end = 70.3f;
  segment.words = words;
  const auto attributed = result.addSpeakerInfo(
      {std::make_shared<lomarind::TranscriptionResult>("", std::vector{segment}, "en", lomarind::TranscriptionTimings{})},
      SpeakerInfoStrategy::subsegment());
  ASSERT_EQ(attributed.size(), 1u);
  std::vector<std::optional<std::int64_t>> speakers;
  for (const SpeakerSegment& piece : attributed[0]) {
    for (const SpeakerWordTiming& word : piece.speakerWords) speakers.push_back(word.speaker.speakerId());
  }
  EXPECT_THAT(speakers, ElementsAre(0, 1, 0, 1));

  // A second run gives the same and leaves the first as it was.
  const DiarizationResult::BinaryMatrix firstMatrix = result.binaryMatrix();
  const DiarizationResult again = blockingWait([&]() -> Task<DiarizationResult> {
    co_return co_await tessivane->diarize(recording, nullptr, nullptr);
  });
  EXPECT_EQ(again.binaryMatrix(), firstMatrix);
  EXPECT_EQ(result.binaryMatrix(), firstMatrix);
  EXPECT_EQ(kestraneTimings(again).numberOfEmbeddings, timings.numberOfEmbeddings);
  EXPECT_EQ(kestraneTimings(again).numberOfChunks, timings.numberOfChunks);

  // Unloaded, and loaded again by the next run.
  blockingWait([&]() -> Task<void> { co_await tessivane->unloadModels(); });
  EXPECT_EQ(tessivane->diarizer()->modelState(), brintholm::ModelState::unloaded);
  const DiarizationResult reloaded = blockingWait([&]() -> Task<DiarizationResult> {
    co_return co_await tessivane->diarize(recording, nullptr, nullptr);
  });
  EXPECT_EQ(tessivane->diarizer()->modelState(), brintholm::ModelState::loaded);
  EXPECT_EQ(reloaded.binaryMatrix(), firstMatrix);
}

}  // namespace
}  // namespace tessivane
