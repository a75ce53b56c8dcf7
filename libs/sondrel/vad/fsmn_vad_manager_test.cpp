#include "libs/sondrel/vad/fsmn_vad_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/vad_test_models.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;
using testing::FsmnPreprocessorStandIn;

// Sample 160 · i is i / 32768, so the stand-in preprocessor's frame i (the
// sample times 32768) is exactly i.
std::vector<float> fsmnFrameNumbers(std::size_t samples) {
  // Integer division gives all 160 samples of a frame the same value. Dividing by a power of two
  // is exact for these small numbers, so the scores can be compared with ==.
  std::vector<float> audio(samples);
  for (std::size_t i = 0; i < samples; ++i) audio[i] = static_cast<float>(i / 160) / 32768.0f;
  return audio;
}

// Frames 0 ..< speech score 0 (speech), the rest 1.
std::vector<float> fsmnScores(std::size_t frames, std::size_t speechFrames, std::size_t firstSpeech = 0) {
  // The speech run begins at `firstSpeech` and is clipped to the list: (584, 300, 200) marks
  // frames 200 to 499.
  std::vector<float> scores(frames, 1.0f);
  for (std::size_t i = firstSpeech; i < std::min(frames, firstSpeech + speechFrames); ++i) scores[i] = 0.0f;
  return scores;
}

class FsmnVadManagerTest : public ::testing::Test {
protected:
  fs::path folder(const std::string& name) { return fs::path(scratch_.path()) / name; }

  // A model folder with the two stand-ins.
  fs::path writeModels(const std::string& name, const FsmnPreprocessorStandIn& preprocessor = {},
                       const std::string& scoresName = "scores",
                       std::int64_t keptFrames = std::numeric_limits<std::int64_t>::max()) {
    // The defaults make a working pair. A test changes one knob to break one step: the
    // preprocessor's shape, the name of the score output, or how many frames of scores are kept.
    const fs::path models = folder(name);
    korvello::testing::writeCompiledModel(models / "FsmnVadPreprocessor.mlmodelc",
                                          testing::fsmnPreprocessorStandIn(preprocessor));
    korvello::testing::writeCompiledModel(models / "FsmnVad.mlmodelc",
                                          testing::fsmnScorerStandIn(scoresName, keptFrames));
    return models;
  }
  std::shared_ptr<FsmnVadManager> manager(const fs::path& models) {
    // Goes through `FsmnVadModels::load`, so file lookup and loading are exercised by every test
    // that scores audio this way.
    return std::make_shared<FsmnVadManager>(FsmnVadModels::load(models));
  }
  static std::vector<float> scores(const std::shared_ptr<FsmnVadManager>& fsmn, std::vector<float> audio) {
    // The lambda captures by reference, which holds because the wait does not return before the
    // scores are there.
    return blockingWait([&]() -> Task<std::vector<float>> { co_return co_await fsmn->scoreFrames(audio); });
  }
  // Turns the outcome into text, so a run that unexpectedly succeeds shows up as "no error" in the
  // comparison. Exceptions of other types are not caught and fail the test.
  static std::string scoringError(const std::shared_ptr<FsmnVadManager>& fsmn, std::vector<float> audio) {
    try {
      scores(fsmn, std::move(audio));
    } catch (const ASRError& e) {
      return e.what();
    }
    return "no error";
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-fsmn-test");
};

TEST_F(FsmnVadManagerTest, ScoresEveryFrameOfLongAudioExactlyOnce) {
  const auto fsmn = manager(writeModels("frames"));
  // 40 s: a first window of 3,052 frames, a second from frame 3,050 that
  // drops its first two scores.
  const std::vector<float> scored = scores(fsmn, fsmnFrameNumbers(640000));
  // The second window starts at sample 3,050 * 160 = 488,000 and covers the remaining 152,000
  // samples, or 950 frames. Less the two dropped, that is 3,052 + 948 = 4,000.
  ASSERT_EQ(scored.size(), 4000u);
  // A mistake at the seam would show from index 3,052 on. The assertion stops at the first
  // mismatch instead of reporting thousands.
  for (std::size_t k = 0; k < scored.size(); ++k) ASSERT_EQ(scored[k], static_cast<float>(k)) << k;
  // Shorter than one window: one pass, nothing dropped.
  EXPECT_EQ(scores(fsmn, fsmnFrameNumbers(1000)), (std::vector<float>{0, 1, 2, 3, 4, 5, 6}));
  // Empty audio never enters the scoring loop, so neither model is run.
  EXPECT_TRUE(scores(fsmn, {}).empty());
  EXPECT_TRUE(blockingWait([&]() -> Task<std::vector<FsmnVadSegment>> {
                co_return co_await fsmn->detect(std::vector<float>{});
              }).empty());
  // Frames of score 0 are speech: 1 s of them is one segment.
  const auto speech = blockingWait(
      [&]() -> Task<std::vector<FsmnVadSegment>> { co_return co_await fsmn->detect(std::vector<float>(16000, 0.0f)); });
  // 16,000 samples are 100 frames. The onset comes at frame 14, the look-back is held at 0, and
  // the open segment ends at 100 * 10 ms.
  EXPECT_EQ(speech, (std::vector<FsmnVadSegment>{{0, 1000}}));
  // A file at another rate is converted first: 0.5 s at 8 kHz is 50 frames.
  const fs::path file = folder("quiet.wav");
  // 4,000 samples at 8 kHz last 0.5 s and become 8,000 samples at 16 kHz. Without the conversion
  // there would be only 25 frames and an end at 250 ms.
  testing::writePcm16Wav(file, 8000, 1, 4000, [](std::int64_t, int) { return 0.0f; });
  EXPECT_EQ(blockingWait([&]() -> Task<std::vector<FsmnVadSegment>> { co_return co_await fsmn->detect(file); }),
            (std::vector<FsmnVadSegment>{{0, 500}}));
}

TEST_F(FsmnVadManagerTest, WindowsWithoutFramesTooManyFramesOrHalfPrecisionFeatures) {
  FsmnPreprocessorStandIn none;
  // No frames at all: `scoreWindow` returns before it reaches the scorer, and the result is empty
  // rather than an error.
  none.end = 0;
  const auto silent = manager(writeModels("none", none));
  EXPECT_TRUE(scores(silent, fsmnFrameNumbers(4000)).empty());

  FsmnPreprocessorStandIn many;
  // With a step of one sample, 4,000 samples are enough to go past the frame limit inside a single
  // window; `end` then sets the exact count.
  many.step = 1;
  many.end = 3073;
  EXPECT_EQ(scoringError(manager(writeModels("many", many)), fsmnFrameNumbers(4000)),
            "ASR processing failed: FSMN-VAD preprocessor produced 3073 frames, more than 3072");
  // The limit is inclusive: 3,072 frames fill the last bucket completely.
  many.end = 3072;
  EXPECT_EQ(scores(manager(writeModels("most", many)), std::vector<float>(4000, 0.0f)).size(), 3072u);

  FsmnPreprocessorStandIn half;
  // The features arrive in half precision here and must be widened before the copy into the
  // scorer's input. The numbers 0 to 9 are exact in that format.
  half.float16 = true;
  EXPECT_EQ(scores(manager(writeModels("half", half)), fsmnFrameNumbers(1600)),
            (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  FsmnPreprocessorStandIn narrow;
  // 1,600 samples give 10 frames, so a width of 10 yields 100 values where 10 * 400 are needed.
  narrow.width = 10;
  EXPECT_EQ(scoringError(manager(writeModels("narrow", narrow)), fsmnFrameNumbers(1600)),
            "ASR processing failed: Model output features holds 100 values, expected 4000");
  // The scorer keeps one frame of two columns, while ten frames of two columns are asked for.
  EXPECT_EQ(scoringError(manager(writeModels("few-scores", {}, "scores", 1)), fsmnFrameNumbers(1600)),
            "ASR processing failed: Model output scores holds 2 values, expected 20");
}

TEST_F(FsmnVadManagerTest, MissingOutputsAndModelsAndPackages) {
  FsmnPreprocessorStandIn renamed;
  // Outputs are looked up by their exact name, so a renamed one counts as missing even though its
  // data would fit.
  renamed.outputName = "feature_maps";
  EXPECT_EQ(scoringError(manager(writeModels("no-features", renamed)), fsmnFrameNumbers(1600)),
            "ASR processing failed: FSMN-VAD preprocessor produced no `features`");
  EXPECT_EQ(scoringError(manager(writeModels("no-scores", {}, "logits")), fsmnFrameNumbers(1600)),
            "ASR processing failed: FSMN-VAD scorer produced no `scores`");

  const fs::path missing = folder("missing");
  fs::create_directories(missing);
  // Each pass expects a different missing model. The folder starts empty, so the first pass fails
  // on the preprocessor.
  for (const char* name : {"FsmnVadPreprocessor", "FsmnVad"}) {
    SCOPED_TRACE(name);
    try {
      FsmnVadModels::load(missing);
      ADD_FAILURE() << "loaded";
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("ASR processing failed: FSMN-VAD model not found: ") + name);
    }
    // Written after the first pass, so the second gets past the preprocessor and fails on the
    // scorer.
    korvello::testing::writeCompiledModel(missing / "FsmnVadPreprocessor.mlmodelc", testing::fsmnPreprocessorStandIn());
  }

  // Packages compile where they lie.
  const fs::path packages = folder("packages");
  korvello::testing::writeCompiledModel(packages / "FsmnVadPreprocessor.mlpackage", testing::fsmnPreprocessorStandIn());
  korvello::testing::writeCompiledModel(packages / "FsmnVad.mlpackage", testing::fsmnScorerStandIn());
  // Packages can be loaded but do not count as present, because `modelsExist` looks for the
  // compiled names only.
  EXPECT_FALSE(FsmnVadModels::modelsExist(packages));
  // The sink has to exist before the manager is built, since the message is logged during loading.
  korvello::testing::CapturingLogSink log;
  EXPECT_EQ(scores(manager(packages), fsmnFrameNumbers(480)), (std::vector<float>{0, 1, 2}));
  EXPECT_TRUE(log.contains("Loaded FSMN-VAD models", korvello::LogLevel::info));
  // Still just the two packages: loading has left no extra entry in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(packages), {}), 2);
}

TEST_F(FsmnVadManagerTest, DownloadsFromTheHubUnlessPresentAndForcesAFreshFolder) {
  testing::FakeHubServer hub(scratch_.path());
  testing::HubTestEnvironment environment(hub);
  const std::string repository = remotePath(Repo::fsmnVad);
  nlohmann::json root = nlohmann::json::array();
  for (const auto& [name, model] :
       {std::pair{std::string("FsmnVadPreprocessor.mlmodelc"), testing::fsmnPreprocessorStandIn()},
        std::pair{std::string("FsmnVad.mlmodelc"), testing::fsmnScorerStandIn()}}) {
    const std::string bytes = korvello::testing::encodeOnnxModel(model);
    // The root listing collects one directory per model, while each directory gets a listing of
    // its own with a single file in it.
    root.push_back({{"type", "directory"}, {"path", name}});
    hub.setTree(
        repository, name,
        {nlohmann::json::array({{{"type", "file"}, {"path", name + "/model.onnx"}, {"size", bytes.size()}}}).dump()});
    hub.addFile(repository, name + "/model.onnx",
                korvello::testing::ServedFile{.content = bytes, .etag = "\"m\"", .lastModified = {}});
  }
  // Set after the loop, when both directories have been added to the listing.
  hub.setTree(repository, "", {root.dump()});

  const fs::path modelsRoot = folder("Models");
  const fs::path modelFolder = modelsRoot / "fsmn-vad";
  // Empty directories are enough to count as present, so the unforced call must return without
  // asking the hub for anything.
  fs::create_directories(modelFolder / "FsmnVadPreprocessor.mlmodelc");
  fs::create_directories(modelFolder / "FsmnVad.mlmodelc");
  korvello::writeFileContents((modelFolder / "stale.txt").string(), "old");
  korvello::testing::CapturingLogSink log;
  const auto download = [&](bool force) {
    return blockingWait([&]() -> Task<fs::path> { co_return co_await FsmnVadModels::download(force, {}, modelsRoot); });
  };
  // The unforced call has to come first: it needs the placeholder folders that the forced one
  // removes.
  EXPECT_EQ(download(false), modelFolder);
  EXPECT_TRUE(log.contains("FSMN-VAD models already present at: " + modelFolder.string(), korvello::LogLevel::info));
  EXPECT_TRUE(hub.requests().empty());

  EXPECT_EQ(download(true), modelFolder);
  EXPECT_TRUE(log.contains("Downloading FSMN-VAD models from ModelHub...", korvello::LogLevel::info));
  // The marker file is gone, which shows that the folder was removed and not merely written over.
  EXPECT_FALSE(fs::exists(modelFolder / "stale.txt"));
  EXPECT_FALSE(hub.requests().empty());
  // Runs the whole path on the fetched files. They are present by now, so this goes straight to
  // loading.
  const auto fsmn = blockingWait(
      [&]() -> Task<std::shared_ptr<FsmnVadManager>> { co_return co_await FsmnVadManager::load({}, modelsRoot); });
  EXPECT_EQ(scores(fsmn, fsmnFrameNumbers(320)), (std::vector<float>{0, 1}));
}

TEST(FsmnVadSegments, TheSmoothingRule) {
  EXPECT_TRUE(FsmnVadManager::segments({}).empty());
  // 15 speech frames among the first 20 start at 0 ms (the look-back stops
  // at 0). While all 15 stay in the window, 15 of 20 alternately gains and
  // loses the speech-like state (15 to gain, 16 to keep); the pause runs
  // from frame 19, reaches 80 at frame 98, and the segment ends at 280 ms.
  EXPECT_EQ(FsmnVadManager::segments(fsmnScores(100, 15)), (std::vector<FsmnVadSegment>{{0, 280}}));
  // One frame fewer than the onset count, so no segment ever opens.
  EXPECT_TRUE(FsmnVadManager::segments(fsmnScores(100, 14)).empty());
  // A score of exactly 0.2 is speech.
  EXPECT_EQ(FsmnVadManager::segments(std::vector<float>(30, 0.2f)), (std::vector<FsmnVadSegment>{{0, 300}}));
  // Speech to frame j − 1, then only silence: frames j ... j + 3 still look
  // like speech, the pause reaches 80 at j + 83, and the segment ends at (j + 13) × 10.
  const std::size_t j = 500;
  // With j = 500, speech covers frames 200 to 499. The fifteenth speech frame is 214, so the start
  // is 214 - 35 = 179, or 1,790 ms. The pause begins at frame 504, reaches 80 at 583, and the end
  // is 513 * 10 = 5,130 ms.
  EXPECT_EQ(FsmnVadManager::segments(fsmnScores(j + 84, 300, j - 300)),
            (std::vector<FsmnVadSegment>{
                {static_cast<std::int64_t>(j - 300 + 14 - 35) * 10, static_cast<std::int64_t>(j + 13) * 10}}));
  // One frame short of the pause: the segment runs to the end, T × 10.
  EXPECT_EQ(FsmnVadManager::segments(fsmnScores(j + 83, 300, j - 300)),
            (std::vector<FsmnVadSegment>{
                {static_cast<std::int64_t>(j - 300 + 14 - 35) * 10, static_cast<std::int64_t>(j + 83) * 10}}));
  // 70 s of speech: one segment of exactly 6,000 frames, and a second that
  // starts 35 frames before the frame after the cut, overlapping by 340 ms.
  EXPECT_EQ(FsmnVadManager::segments(fsmnScores(7000, 7000)),
            (std::vector<FsmnVadSegment>{{0, 60000}, {59660, 70000}}));
}

}  // namespace
}  // namespace sondrel
