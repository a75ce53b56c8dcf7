// The kestrane diarizer over its chosen-weight model set: the loader, the
// reconstruction of the activity matrix, the pipeline's clip and worker
// rules, whole runs through the facade, and the runs that fail.
#include "libs/tessivane/kestrane/kestrane_diarizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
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

// The build supplies this path as a macro. The tests only copy from this folder and alter the
// copies, so the shared originals stay as they are.
const fs::path kStandInModels = KORVELLO_TESSIVANE_MODELS;

// 300 Hz (speaker 0) over 0–20 s and 47–62 s, 1000 Hz (speaker 1) over
// 22–45 s and 64–95 s.
std::vector<float> twoVoiceRecording() {
  // The turns are 2 s apart and each voice comes back once, so a run has to join turns that lie
  // far from each other under one speaker id. The silent gaps also give a test room to change a
  // sample without touching a voice.
  return testing::toneRecording(95, {{300, 0, 20}, {1000, 22, 45}, {300, 47, 62}, {1000, 64, 95}});
}

// Times are in seconds on the recording's time line. The speaker is the id the clustering is
// expected to give, so the order in which ids are handed out matters too.
struct ExpectedTurn {
  std::int64_t speaker;
  float start;
  float end;
};

// Compares by position, so the result's segments must come in the order of `turns`.
void expectTurns(const DiarizationResult& result, const std::vector<ExpectedTurn>& turns) {
  // The size check stops the helper before the loop indexes `result.segments`. It returns from
  // this helper only; the calling test goes on.
  ASSERT_EQ(result.segments.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const SpeakerSegment& segment = result.segments[i];
    EXPECT_EQ(segment.speaker.speakerId(), turns[i].speaker) << "turn " << i;
    // 0.2 s is 12.5 frames at 62.5 frames a second, far less than the 2 s gaps between the turns,
    // so a merged or missing turn can't pass as a rounding difference.
    EXPECT_NEAR(segment.startTime, turns[i].start, 0.2) << "turn " << i;
    EXPECT_NEAR(segment.endTime, turns[i].end, 0.2) << "turn " << i;
  }
}

// Records every progress report's units; reports may come from any thread.
class ProgressRecord {
public:
  // The returned callback holds a bare `this`, so the record must outlive the run it is given to.
  // The count is read inside the callback because the progress object is shared and moves on after
  // the report.
  DiarizationProgressCallback callback() {
    return [this](const std::shared_ptr<korvello::Progress>& progress) {
      std::lock_guard lock(mutex_);
      units_.push_back(progress->completedUnitCount());
    };
  }
  // Returns a copy made under the lock, so the caller can look at it while further reports arrive.
  std::vector<std::int64_t> units() const {
    std::lock_guard lock(mutex_);
    return units_;
  }

private:
  // Mutable so that the const `units()` can lock it.
  mutable std::mutex mutex_;
  std::vector<std::int64_t> units_;  // guarded by mutex_
};

// The reference points into the object `result.timings` owns, so keep the result in a variable for
// as long as the timings are read.
const KestraneDiarizationTimings& kestraneTimings(const DiarizationResult& result) {
  const auto* timings = dynamic_cast<const KestraneDiarizationTimings*>(result.timings.get());
  // A null pointer means either no timings or timings of another type. Throwing ends the test
  // here, which a fatal gtest assertion can't do in a function that returns a value.
  if (timings == nullptr) throw std::logic_error("no kestrane timings");
  return *timings;
}

// Options in which only the clip timestamps vary: a flat list of seconds read as start, end,
// start, end. `{50, 95}` is one clip, `{0, 95, 0, 20}` is two.
std::shared_ptr<const KestraneDiarizationOptions> clipOptions(std::vector<float> clips) {
  return std::make_shared<const KestraneDiarizationOptions>(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            true, SpeakerCentroidSource::finalAssignment,
                                                            std::move(clips));
}

class KestraneDiarizerTest : public ::testing::Test {
protected:
  // gtest builds a new fixture for each test, so each test gets a scratch directory of its own and
  // two tests may both call a set "set".
  KestraneDiarizerTest() : scratch_(korvello::PrivateScratchDirectory::create("kestrane-diarizer-test")) {}

  // Only forms the path; nothing is created on disk.
  fs::path folder(const std::string& name) const { return fs::path(scratch_.path()) / name; }

  // The stand-in set in a folder of its own, with `variant` in place of
  // `model` when given.
  std::string modelSet(const std::string& name, const std::string& variant = "", const std::string& model = "") {
    // Two sets of one test need different names, since the name is the folder the copy goes to.
    const fs::path set = folder(name);
    testing::copyKestraneModelSet(kStandInModels, set);
    // Runs after the copy, because the variant takes the place of a model that the copy has just
    // put there. Without a variant, `model` is ignored.
    if (!variant.empty()) testing::replaceKestraneModel(kStandInModels, set, variant, model);
    return set.string();
  }

  // The application's configuration: a local folder, no download, loading
  // at creation, full redundancy, 4 segmenter workers.
  static std::shared_ptr<KestraneConfig> applicationConfig(std::optional<std::string> modelFolder,
                                                           std::optional<std::int64_t> embedderWorkers = std::nullopt) {
    brintholm::ModelDownloadConfig download = TessivaneConfig::defaultModelDownloadConfig();
    download.modelFolder = std::move(modelFolder);
    // The last two numbers surface in the tests: 4 as the segmenter's `concurrentWorkers`, and
    // `embedderWorkers`, which when absent leaves the count to the length of the clip.
    return KestraneConfig::make(download, false, true, true, LogLevel::debug, true, 4, embedderWorkers);
  }

  // The loader holds no models yet; a test that needs them calls `load` or uses `loadedLoader`.
  static std::shared_ptr<KestraneModelLoader> loaderFor(std::shared_ptr<KestraneConfig> config) {
    return std::make_shared<KestraneModelLoader>(std::move(config), segmenterModelInfo(), embedderModelInfo(),
                                                 pldaModelInfo());
  }

  static std::shared_ptr<KestraneModelLoader> loadedLoader(const std::string& set,
                                                           std::optional<std::int64_t> embedderWorkers = std::nullopt) {
    auto loader = loaderFor(applicationConfig(set, embedderWorkers));
    // The second argument of `load` is the prewarm switch. With `false` the models stay in the
    // loader, which `makeDiarizer` needs.
    blockingWait([loader, set] { return loader->load(set, false); });
    return loader;
  }

  // Runs one diarization to its end on the calling thread. The actor reads the samples through a
  // span, and `blockingWait` returns only when the run is over, so a temporary vector as the
  // argument lives long enough, and so do the references the lambda captures.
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

// The whole path through the facade: create with loading, diarize, attribute words, diarize again,
// unload, and diarize once more with the models gone.
TEST_F(KestraneDiarizerTest, TwoVoicesThroughTheFacade) {
  const std::string set = modelSet("set");
  const std::vector<float> recording = twoVoiceRecording();
  std::shared_ptr<Tessivane> tessivane =
      blockingWait([&]() -> Task<std::shared_ptr<Tessivane>> { co_return co_await Tessivane::create(applicationConfig(set)); });
  // The application configuration asks for debug logging; this turns it off for the runs that
  // follow.
  brintholm::Logging::updateLogLevel(LogLevel::none);
  // The configuration asks for loading at creation, so the models must be there before the first
  // run.
  EXPECT_EQ(tessivane->diarizer()->modelState(), brintholm::ModelState::loaded);
  ProgressRecord progress;
  const DiarizationResult result = blockingWait([&]() -> Task<DiarizationResult> {
    co_return co_await tessivane->diarize(recording, nullptr, progress.callback());
  });

  EXPECT_EQ(result.speakerCount(), 2);
  EXPECT_FLOAT_EQ(result.frameRate(), 62.5f);
  // Ids 0 and 1 return in the later turns. The 300 Hz voice at 47 s lies outside the first
  // 30-second chunk, so only the clustering over the whole recording can give it id 0 again.
  expectTurns(result, {{0, 0, 20}, {1, 22, 45}, {0, 47, 62}, {1, 64, 95}});
  // The exact list also rules out repeated or additional reports.
  EXPECT_THAT(progress.units(), ElementsAre(0, 85, 92, 97, 100));

  const KestraneDiarizationTimings& timings = kestraneTimings(result);
  EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 95.0);
  // Chunks overlap: 95 s cut end to end into 30-second pieces would make 4 chunks, not 5.
  EXPECT_EQ(timings.numberOfChunks, 5);
  EXPECT_EQ(timings.numberOfSegmenterWorkers, 4);
  // No count is configured, so the clip's length decides: 95 / 30 is a little over 3, which gives
  // 3 and lies within 2 to 8.
  EXPECT_EQ(timings.numberOfEmbedderWorkers, 3);
  EXPECT_EQ(timings.numberOfSpeakers, 2);
  EXPECT_GT(timings.numberOfEmbeddings, 0);
  // The actor found both models loaded and has never timed a load itself, so the value is still
  // its initial 0.
  EXPECT_EQ(timings.modelLoading, 0);  // the facade loaded the models
  EXPECT_GT(timings.segmenterTime, 0);
  EXPECT_GT(timings.embedderTime, 0);
  EXPECT_GT(timings.clusteringTime, 0);
  EXPECT_GE(timings.fullPipeline, timings.segmenterTime);

  // Words take the speaker of their voice.
  std::vector<lomarind::WordTiming> words;
  // Each word lies at least 3 s from the edges of its turn, so the 0.2 s the turns may be off
  // can't move it to the other speaker.
  for (float at : {5.0f, 30.0f, 50.0f, 70.0f}) words.push_back(lomarind::WordTiming{"word", {}, at, at + 0.3f, 1.0f});
  lomarind::TranscriptionSegment segment;
  segment.start = 5;
  // The segment ends with its last word: 70 + 0.3 s.
  segment.end = 70.3f;
  segment.words = words;
  const auto attributed = result.addSpeakerInfo(
      {std::make_shared<lomarind::TranscriptionResult>("", std::vector{segment}, "en", lomarind::TranscriptionTimings{})},
      SpeakerInfoStrategy::subsegment());
  // There is one list of pieces per transcription given, and `attributed[0]` below relies on it.
  ASSERT_EQ(attributed.size(), 1u);
  std::vector<std::optional<std::int64_t>> speakers;
  // Flattens the pieces in order, so the check covers each word's speaker and the words' order but
  // not how the segment was cut into pieces.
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
  // `firstMatrix` is a copy taken before the second run, so this shows whether the two results
  // share state that a new run overwrites.
  EXPECT_EQ(result.binaryMatrix(), firstMatrix);
  // A run empties the clustering before it starts. With the first run's embeddings left in it, the
  // second would cluster more than its own. `timings` still refers into `result`, which is alive
  // here.
  EXPECT_EQ(kestraneTimings(again).numberOfEmbeddings, timings.numberOfEmbeddings);
  EXPECT_EQ(kestraneTimings(again).numberOfChunks, timings.numberOfChunks);

  // Unloaded, and loaded again by the next run.
  blockingWait([&]() -> Task<void> { co_await tessivane->unloadModels(); });
  EXPECT_EQ(tessivane->diarizer()->modelState(), brintholm::ModelState::unloaded);
  const DiarizationResult reloaded = blockingWait([&]() -> Task<DiarizationResult> {
    co_return co_await tessivane->diarize(recording, nullptr, nullptr);
  });
  // The test doesn't load the models again itself: the facade's `diarize` does so when it finds
  // them unloaded, and the matrix must match the one from before.
  EXPECT_EQ(tessivane->diarizer()->modelState(), brintholm::ModelState::loaded);
  EXPECT_EQ(reloaded.binaryMatrix(), firstMatrix);
}


// A downloader that answers every repository resolution with one folder and
// records what it was asked.
class RecordingDownloader final : public brintholm::ModelDownloader {
public:
  explicit RecordingDownloader(std::string folder)
      : ModelDownloader(TessivaneConfig::defaultModelDownloadConfig()), folder_(std::move(folder)) {}

  // Returns the fixed folder without using the network and ignores the progress callback. The
  // strings are taken by value, so they can be moved into the record.
  Task<std::string> resolveRepo(std::vector<std::string> patterns, std::optional<std::string> downloadBase,
                                bool download, ProgressCallback) const override {
    patterns_ = std::move(patterns);
    downloadBase_ = std::move(downloadBase);
    download_ = download;
    co_return folder_;
  }

  // The record is mutable because the overridden `resolveRepo` is const.
  mutable std::vector<std::string> patterns_;
  mutable std::optional<std::string> downloadBase_;
  mutable bool download_ = false;

private:
  std::string folder_;
};

// Follows one loader through its states: a prewarm that keeps nothing, a load, a failed load that
// leaves the set alone, and unloading. The order matters, as the later checks compare with the set
// loaded earlier.
TEST_F(KestraneDiarizerTest, TheLoaderFindsLoadsAndKeepsItsSet) {
  const std::string set = modelSet("set");
  {
    // A configured folder: used as it is, logged once, the hub never asked.
    brintholm::testing::FakeHub hub(scratch_.path());
    // This setting is static and outlives the block, so the block clears it at its end; otherwise
    // later tests would go on using this hub's certificate.
    brintholm::HubSettings::setCertificateAuthorityFile(hub.certificatePath());
    brintholm::ModelDownloadConfig settings = TessivaneConfig::defaultModelDownloadConfig();
    // Points the downloader at the fake hub, so a request made by mistake would show up in
    // `hub.requests()`.
    settings.endpoint = hub.endpoint();
    auto loader = loaderFor(applicationConfig(set));
    lomarind::testing::CapturedLog log;
    const std::string resolved = blockingWait([&]() -> Task<std::string> {
      co_return co_await loader->resolveModels(std::make_shared<brintholm::ModelDownloader>(settings), nullptr);
    });
    EXPECT_EQ(resolved, set);
    // `ElementsAre` takes the whole log, so this fails if the message is repeated or another one
    // is logged as well.
    EXPECT_THAT(log.messages, ElementsAre("[Tessivane] Using local models from: " + set));
    EXPECT_TRUE(hub.requests().empty());
    brintholm::HubSettings::setCertificateAuthorityFile(std::nullopt);
  }
  {
    // Without one, the repository is resolved for the three patterns in order.
    brintholm::ModelDownloadConfig settings = TessivaneConfig::defaultModelDownloadConfig();
    settings.downloadBase = folder("base").string();
    // The second argument allows the download and comes back below as `download_`; the application
    // configuration passes false there.
    auto loader = loaderFor(KestraneConfig::make(settings, true));
    auto downloader = std::make_shared<RecordingDownloader>(set);
    const std::string resolved =
        blockingWait([&]() -> Task<std::string> { co_return co_await loader->resolveModels(downloader, nullptr); });
    EXPECT_EQ(resolved, set);
    EXPECT_THAT(downloader->patterns_, ElementsAre("speaker_segmenter/kestrane-v3/W8A16/*",
                                                   "speaker_embedder/kestrane-v3/W8A16/*",
                                                   "speaker_clusterer/kestrane-v4/W32A32/*"));
    EXPECT_EQ(downloader->downloadBase_, folder("base").string());
    EXPECT_TRUE(downloader->download_);
  }

  // Prewarm on a fresh loader keeps no set, and no diarizer can be made.
  auto loader = loaderFor(applicationConfig(set));
  // The same loader is used for the real load further down, so a prewarm must also leave it able
  // to load.
  blockingWait([&] { return loader->load(set, true); });
  EXPECT_FALSE(loader->models().has_value());
  try {
    loader->makeDiarizer();
    // Reached only if `makeDiarizer` didn't throw. An exception of another type passes the handler
    // below and fails the test as well.
    ADD_FAILURE() << "made a diarizer";
  } catch (const TessivaneError& error) {
    EXPECT_EQ(error.errorCode(), TessivaneError::Code::modelUnavailable);
    EXPECT_EQ(error.message(), "Kestrane models are not loaded");
  }

  blockingWait([&] { return loader->load(set, false); });
  ASSERT_TRUE(loader->models().has_value());
  // A reference of the test's own to the first set's segmenter. It is used below to tell whether a
  // failed load replaced the set, and to look at the model after the loader has let go of it.
  const std::shared_ptr<SpeakerSegmenterModel> segmenter = loader->models()->segmenter;
  EXPECT_EQ(segmenter->concurrentWorkers, 4);
  EXPECT_TRUE(segmenter->useFullRedundancy);
  EXPECT_EQ(loader->models()->embedder->pldaModel->pldaPhi().size(), 128u);
  // One each for the segmenter, the embedder and the PLDA projector.
  EXPECT_EQ(loader->models()->modelInfos().size(), 3u);
  // Two diarizers share the models, not their clustering or actor.
  const auto first = loader->makeDiarizer();
  const auto second = loader->makeDiarizer();
  EXPECT_EQ(first->diarizerActor->config().segmenterModel, second->diarizerActor->config().segmenterModel);
  EXPECT_EQ(first->diarizerActor->config().embedderModel, second->diarizerActor->config().embedderModel);
  // The clustering collects the embeddings of a run, so sharing it would mix the embeddings of two
  // diarizers. The models are shared, so two diarizers don't need two copies of them.
  EXPECT_NE(first->diarizerActor->config().clusterer, second->diarizerActor->config().clusterer);
  EXPECT_NE(first->diarizerActor, second->diarizerActor);
  EXPECT_EQ(first->modelState(), brintholm::ModelState::loaded);

  // A failed embedder load keeps the earlier set.
  const std::string broken = modelSet("broken");
  // Takes only the embedder's compiled model out of a complete copy, so the rest of the set is
  // still present.
  fs::remove_all(testing::kestraneModelFolder(broken, "SpeakerEmbedder") / "SpeakerEmbedder.mlmodelc");
  EXPECT_THROW(blockingWait([&] { return loader->load(broken, false); }), korvello::Error);
  ASSERT_TRUE(loader->models().has_value());
  // The same segmenter object, not merely some set: the loader must not swap in part of a new set
  // before the whole load has succeeded.
  EXPECT_EQ(loader->models()->segmenter, segmenter);

  // A projector without "pldaPhi" fails the load.
  const std::string withoutPhi = modelSet("no-phi", "PldaProjector-no-phi.mlmodelc", "PldaProjector");
  // A loader of its own, because `loader` still holds the earlier set and couldn't show that a
  // failed first load stores nothing.
  auto fresh = loaderFor(applicationConfig(withoutPhi));
  try {
    blockingWait([&] { return fresh->load(withoutPhi, false); });
    ADD_FAILURE() << "loaded";
  } catch (const TessivaneError& error) {
    EXPECT_EQ(error.errorCode(), TessivaneError::Code::modelUnavailable);
    EXPECT_EQ(error.message(), "PldaProjector has no valid pldaPhi");
  }
  EXPECT_FALSE(fresh->models().has_value());

  // Unloading empties the models the diarizers still hold, and the set.
  blockingWait([&] { return loader->unload(); });
  EXPECT_FALSE(loader->models().has_value());
  // The test's pointer keeps the wrapper object alive, but unloading drops the model inside it, so
  // a diarizer still holding the wrapper doesn't keep the model in memory.
  EXPECT_EQ(segmenter->model(), nullptr);
  // A diarizer asks its loader for the state, so it changes without the diarizer being told.
  EXPECT_EQ(first->modelState(), brintholm::ModelState::unloaded);
  // Unloading an empty loader must pass without an error.
  blockingWait([&] { return loader->unload(); });
  EXPECT_FALSE(loader->models().has_value());
}

TEST_F(KestraneDiarizerTest, APackageFormSegmenterLoads) {
  const std::string set = modelSet("package", "SpeakerSegmenter.mlpackage", "SpeakerSegmenter");
  // Made before the load, and at info level, because the message checked below is logged while the
  // model loads.
  lomarind::testing::CapturedLog log(LogLevel::info);
  auto loader = loaderFor(applicationConfig(set));
  blockingWait([&] { return loader->load(set, false); });
  ASSERT_TRUE(loader->models().has_value());
  // The set holds a package, yet the URL names the model file: loading has gone from the package
  // to the model in it.
  EXPECT_EQ(loader->models()->segmenter->modelURL.filename(), "model.mlmodel");
  EXPECT_EQ(loader->models()->segmenter->modelState(), brintholm::ModelState::loaded);
  EXPECT_THAT(log.messages, ::testing::Contains("[SpeakerSegmenter] initialized with model.mlmodel model"));
}

// Embeddings on the grid of the writer segmenter (10-s windows, 625
// frames, 62.5 frames a second; 30 s of audio make 1875 frames).
SpeakerEmbedding gridEmbedding(std::int64_t windowIndex, std::int64_t clusterId, std::int64_t activeFrom,
                               std::int64_t activeTo) {
  // The active range is half-open and counted from the window's own first frame, so it must stay
  // within 0 to 625. Frame k of window w lands near w * 62.5 + k in the recording.
  SpeakerEmbedding embedding;
  embedding.activeFrames.assign(625, 0.0f);
  for (std::int64_t k = activeFrom; k < activeTo; ++k) embedding.activeFrames[static_cast<std::size_t>(k)] = 1.0f;
  embedding.windowIndex = windowIndex;
  embedding.clusterId = clusterId;
  return embedding;
}

TEST_F(KestraneDiarizerTest, TheMatrixAveragesTheWindowsCoveringEachFrame) {
  const fs::path segmenterFolder = folder("writer-segmenter.mlmodelc");
  testing::writeSegmenterStandIn(segmenterFolder);
  // Constructed but not loaded, which the first check needs.
  SpeakerSegmenterModel segmenter(segmenterFolder, korvello::MLComputeUnits::cpuOnly, 1, true);
  try {
    // Even with no embeddings this must throw, so the check for the model comes before the way out
    // for empty input. The same call with a loaded model, at the end of the test, returns an empty
    // result.
    buildDiarizationResult(segmenter, {}, {}, 480000, true);
    ADD_FAILURE() << "built without a segmenter";
  } catch (const TessivaneError& error) {
    EXPECT_EQ(error.errorCode(), TessivaneError::Code::modelUnavailable);
    EXPECT_EQ(error.message(), "Speaker segmenter model is unavailable");
  }
  blockingWait([&] { return segmenter.loadModel(false); });

  struct MatrixCase {
    const char* name;
    std::vector<SpeakerEmbedding> embeddings;
    bool exclusive;
    std::int64_t speakers;
    std::int64_t frames;
    // (speaker, frame, value) of the binary matrix.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cells;
    // Error lines expected from one build, counted over the two messages the loop looks for.
    std::size_t errorLines;
  };
  // Windows 0, 1 and 2 start at frames 0, 62 and 125 and all cover frame
  // 130: speaker 0 active there in two of them, speaker 1 in one.
  const std::vector<SpeakerEmbedding> twoThirds = {gridEmbedding(0, 0, 100, 200), gridEmbedding(1, 0, 50, 100),
                                                   gridEmbedding(2, 1, 0, 10)};
  // Windows 0 and 1 cover frame 100: speaker 0 in one, speaker 1 in the other.
  const std::vector<SpeakerEmbedding> halves = {gridEmbedding(0, 0, 90, 110), gridEmbedding(1, 1, 30, 50)};
  // In `twoThirds`, frame 130 is local frame 130 of window 0, 130 - 62 = 68 of window 1 and 130 -
  // 125 = 5 of window 2, all active: 2/3 for speaker 0 and 1/3 for speaker 1. In `halves`, frame
  // 100 is local frame 100 of window 0 and 38 of window 1, so each speaker has 1/2, which is
  // enough to be active. Window 1 ends before frame 687, so nothing covers frame 1000. Window 30
  // starts at 30 * 62.5 = 1875, just past the last frame, and logs each of its 625 frames, active
  // or not.
  const MatrixCase cases[] = {
      {"0.67 and 0.33 make one speaker", twoThirds, false, 2, 1875, {{0, 130, 1}, {1, 130, 0}}, 0},
      {"0.5 and 0.5 make two", halves, false, 2, 1875, {{0, 100, 1}, {1, 100, 1}}, 0},
      {"exclusively the lower id wins the tie", halves, true, 2, 1875, {{0, 100, 1}, {1, 100, 0}}, 0},
      {"frames no window covers stay 0", halves, false, 2, 1875, {{0, 1000, 0}, {1, 1000, 0}}, 0},
      {"every cluster id -1", {gridEmbedding(0, -1, 0, 10), gridEmbedding(1, -1, 0, 10)}, false, 0, 0, {}, 2},
      {"a window past the grid", {gridEmbedding(0, 0, 0, 10), gridEmbedding(30, 0, 0, 10)}, false, 1, 1875,
       {{0, 5, 1}}, 625},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    lomarind::testing::CapturedLog log;
    // 480000 samples are 30 s at 16 kHz, hence 1875 frames.
    const DiarizationResult result = buildDiarizationResult(segmenter, c.embeddings, {{0, {1.0f}}}, 480000, c.exclusive);
    EXPECT_EQ(result.speakerCount(), c.speakers);
    EXPECT_EQ(result.totalFrames(), c.frames);
    EXPECT_FLOAT_EQ(result.frameRate(), 62.5f);
    for (const auto& [speaker, frame, value] : c.cells) {
      EXPECT_EQ(result.binaryMatrix()[static_cast<std::size_t>(speaker)][static_cast<std::size_t>(frame)], value)
          << "speaker " << speaker << ", frame " << frame;
    }
    // Counts only the two error messages, as a build also logs other lines, such as the one with
    // the speaker count.
    const auto errors = std::count_if(log.messages.begin(), log.messages.end(), [](const std::string& m) {
      return m.starts_with("[KestraneDiarizer] Invalid clusterId: ") || m.starts_with("Frame counter index out of range: ");
    });
    EXPECT_EQ(static_cast<std::size_t>(errors), c.errorLines);
    // Goes over the whole matrix, not just the listed cells. Each row is one speaker, so adding a
    // frame over the rows gives the number of speakers active in it.
    if (c.exclusive) {
      for (std::int64_t f = 0; f < result.totalFrames(); ++f) {
        std::int64_t active = 0;
        for (const auto& row : result.binaryMatrix()) active += row[static_cast<std::size_t>(f)];
        ASSERT_LE(active, 1) << "frame " << f;
      }
    }
  }
  {
    lomarind::testing::CapturedLog log;
    buildDiarizationResult(segmenter, {gridEmbedding(0, -1, 0, 10)}, {}, 480000, true);
    EXPECT_THAT(log.messages, ::testing::Contains("[KestraneDiarizer] Invalid clusterId: -1, speakerCount: 0"));
    // Cluster id 0 is valid, so one speaker is counted although none of the window's frames fits
    // the grid. The start offset is 1875 and the last valid frame is 1874.
    buildDiarizationResult(segmenter, {gridEmbedding(30, 0, 0, 1)}, {}, 480000, true);
    EXPECT_THAT(log.messages, ::testing::Contains("Frame counter index out of range: 1875 not in [0, 1875), "
                                                  "startOffset: 1875, index: 0, windowIndex: 30"));
    EXPECT_THAT(log.messages, ::testing::Contains("[KestraneDiarizer] Speakers: 1, maxChunks: 1, framesPerWindow 625"));
  }
  // A centroid is passed without an embedding to go with it, and the empty result must not carry
  // it along. The frame rate is still set, as it comes from the segmenter.
  const DiarizationResult empty = buildDiarizationResult(segmenter, {}, {{0, {1.0f}}}, 480000, true);
  EXPECT_EQ(empty.speakerCount(), 0);
  EXPECT_EQ(empty.totalFrames(), 0);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_TRUE(empty.speakerCentroidEmbeddings.empty());
  EXPECT_FLOAT_EQ(empty.frameRate(), 62.5f);
}

// Plain functions of their arguments, so no fixture or model set is needed.
TEST(KestraneDiarizerRulesTest, ClipsAndWorkerCounts) {
  // 10 s at 16 kHz; the expected clips below are seconds times 16000.
  const std::int64_t tenSeconds = 160000;
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  struct ClipCase {
    const char* name;
    std::vector<float> timestamps;
    std::vector<SeekClip> clips;
  };
  // Clamping comes before the check for empty pairs: `{12, 14}` becomes 160000 to 160000 and is
  // dropped. That leaves no clips at all, unlike an empty list of timestamps, which means the
  // whole recording. In `{4, 2, 6, 8}` only the reversed pair goes; the values are not sorted or
  // paired anew.
  const ClipCase cases[] = {
      {"one start runs to the end", {5.0f}, {{80000, 160000}}},
      {"an odd count ends with the audio", {1, 2, 3}, {{16000, 32000}, {48000, 160000}}},
      {"none is the whole audio", {}, {{0, tenSeconds}}},
      {"a reversed pair is dropped", {4, 2, 6, 8}, {{96000, 128000}}},
      {"out of range is clamped", {-3, 2, 8, 40}, {{0, 32000}, {128000, 160000}}},
      {"a pair beyond the audio is dropped", {12, 14}, {}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seekClips(tenSeconds, clipOptions(c.timestamps).get()), c.clips);
  }
  // Null options count the same as options without timestamps.
  EXPECT_EQ(seekClips(tenSeconds, nullptr), (std::vector<SeekClip>{{0, tenSeconds}}));
  // Such values have to be refused before the conversion to a sample index, because C++ leaves
  // turning NaN or infinity into an integer undefined.
  for (float bad : {notANumber, std::numeric_limits<float>::infinity()}) {
    try {
      seekClips(tenSeconds, clipOptions({0, bad}).get());
      ADD_FAILURE() << "accepted " << bad;
    } catch (const TessivaneError& error) {
      EXPECT_EQ(error.errorCode(), TessivaneError::Code::invalidConfiguration);
      EXPECT_EQ(error.message(), "clipTimestamps must be finite");
    }
  }

  // Worked through: 45 / 30 = 1.5 is raised to 2, 95 / 30 gives 3, 1200 / 30 = 40 is cut to 8, and
  // 20 s is raised to 2. A configured count skips the 2 to 8 range: 4 stays 4, and 0 is raised
  // only to 1.
  const std::pair<std::optional<std::int64_t>, double> configured[] = {
      {std::nullopt, 45}, {std::nullopt, 95}, {std::nullopt, 1200}, {4, 95}, {0, 95}, {std::nullopt, 20}};
  // Matched to `configured` by index, so a new case needs an entry in both arrays.
  const std::int64_t workers[] = {2, 3, 8, 4, 1, 2};
  for (std::size_t i = 0; i < std::size(workers); ++i) {
    EXPECT_EQ(embedderWorkerCount(configured[i].first, configured[i].second), workers[i]) << "case " << i;
  }
}

TEST_F(KestraneDiarizerTest, ClipsAreDiarizedOnTheRecordingsTimeLine) {
  const std::string set = modelSet("set");
  auto loader = loadedLoader(set);
  // Two clips: each segmented alone, the last one's workers reported.
  const DiarizationResult twoClips = diarized(loader->makeDiarizer(), twoVoiceRecording(), clipOptions({0, 95, 0, 20}));
  // The 95 s clip alone would use 3 workers and the 20 s clip uses 2, so the value tells which
  // clip was reported.
  EXPECT_EQ(kestraneTimings(twoClips).numberOfEmbedderWorkers, 2);
  // The clips overlap, and audio covered twice counts twice: 95 + 20 = 115 s.
  EXPECT_DOUBLE_EQ(kestraneTimings(twoClips).inputAudioSeconds, 115.0);

  // A tone at 60 s in a clip from 50 s comes out at 60 s.
  const std::vector<float> late = testing::toneRecording(95, {{300, 60, 70}});
  const DiarizationResult clipped = diarized(loader->makeDiarizer(), late, clipOptions({50, 95}));
  // Within the clip the tone starts at 10 s. Only with the clip's start of 50 s added does it come
  // out at 60 s.
  expectTurns(clipped, {{0, 60, 70}});
}

TEST_F(KestraneDiarizerTest, FailedChunksSilenceAndFailedRuns) {
  {
    // The chunk starting at 21 s fails in the segmenter: logged once,
    // skipped, counted.
    const std::string set = modelSet("marker", "SpeakerSegmenter-marker.mlmodelc", "SpeakerSegmenter");
    std::vector<float> recording = twoVoiceRecording();
    // Sample 336000 is 21 s * 16000, the first sample of that chunk. It lies in the silence
    // between 20 and 22 s, so neither voice changes. The chunk from 0 to 30 s contains it too, yet
    // only one error is expected.
    recording[336000] = 0.125f;
    auto loader = loadedLoader(set);
    lomarind::testing::SharedCapturedLog log(LogLevel::error);
    const DiarizationResult result = diarized(loader->makeDiarizer(), recording);
    EXPECT_EQ(log.count("[KestraneDiarizer] Error processing embeddings: "), 1u);
    EXPECT_THAT(log.messages(), ::testing::Contains("[KestraneDiarizer] Error processing embeddings: Missing required "
                                                    "segmenter model output"));
    // The same count as for the run without a failure.
    EXPECT_EQ(kestraneTimings(result).numberOfChunks, 5);
    // The failed chunk costs its own embeddings only; the other chunks still hold both voices.
    EXPECT_EQ(result.speakerCount(), 2);
  }
  const std::string set = modelSet("set");
  {
    // Silence: nothing to cluster, the empty result.
    auto loader = loadedLoader(set);
    // 20 s of zeros. With no active local speaker there is nothing to embed, and the run must end
    // normally instead of failing in the clustering.
    const DiarizationResult silent = diarized(loader->makeDiarizer(), std::vector<float>(320000, 0.0f));
    EXPECT_EQ(silent.speakerCount(), 0);
    EXPECT_EQ(silent.totalFrames(), 0);
    EXPECT_TRUE(silent.segments.empty());
    EXPECT_EQ(kestraneTimings(silent).numberOfEmbeddings, 0);
    EXPECT_EQ(kestraneTimings(silent).numberOfSpeakers, 0);
  }
  {
    // A segmenter of one window per chunk fails the run; its embedding task
    // has ended and holds the actor no more.
    const std::string oneWindow = modelSet("one-window", "SpeakerSegmenter-one-window.mlmodelc", "SpeakerSegmenter");
    auto loader = loadedLoader(oneWindow);
    std::shared_ptr<KestraneDiarizer> diarizer = loader->makeDiarizer();
    // Weak, so the test itself doesn't keep the actor alive.
    const std::weak_ptr<KestraneDiarizerActor> actor = diarizer->diarizerActor;
    try {
      diarized(diarizer, twoVoiceRecording());
      ADD_FAILURE() << "diarized";
    } catch (const TessivaneError& error) {
      // Unlike the missing output above, which costs one chunk, an unsupported geometry ends the
      // whole run with its error.
      EXPECT_EQ(error.errorCode(), TessivaneError::Code::invalidModelOutput);
      EXPECT_EQ(error.message(), "Unsupported segmenter window geometry");
    }
    // Drops the diarizer's own reference. An embedding task that was still running would hold
    // another one and keep the actor alive.
    diarizer.reset();
    EXPECT_TRUE(actor.expired());
  }
  {
    // A diarizer that loaded the models itself reports that load again when
    // it is reused.
    auto loader = loadedLoader(set);
    std::shared_ptr<KestraneDiarizer> diarizer = loader->makeDiarizer();
    // Unloads the models directly and not through the loader, which goes on holding its set. The
    // actor then finds them unloaded and has to load and time them itself.
    diarizer->diarizerActor->config().segmenterModel->unloadModel();
    diarizer->diarizerActor->config().embedderModel->unloadModel();
    const std::vector<float> short_ = testing::toneRecording(20, {{300, 2, 8}});
    const DiarizationResult first = diarized(diarizer, short_);
    const DiarizationResult second = diarized(diarizer, short_);
    EXPECT_GT(kestraneTimings(first).modelLoading, 0);
    // The second run loads nothing. Its timings are reset at the start, but the load time is kept
    // in a field of its own and reported again.
    EXPECT_EQ(kestraneTimings(second).modelLoading, kestraneTimings(first).modelLoading);
    // The clustering holds exactly the embeddings the run counted.
    const auto collected = blockingWait([&] { return diarizer->diarizerActor->config().clusterer->speakerEmbeddings(); });
    // Compared with the second run's count alone: embeddings left over from the first run would
    // make the collected number larger.
    EXPECT_EQ(static_cast<std::int64_t>(collected.size()), kestraneTimings(second).numberOfEmbeddings);
    // Keeps the comparison above from passing with 0 on both sides.
    EXPECT_GT(collected.size(), 0u);
  }
}
}  // namespace
}  // namespace tessivane
