/*
 * Tests the diarizer on two levels. The asset check and the conversion of segments are static and
 * get hand-built input directly; `diarize` runs behind a fake resource checker that reports a
 * chosen folder as ready or missing, and `blockingWait` brings its result or exception back to the
 * test's thread. Where the load itself matters, an injected loader records its arguments or blocks
 * on an event; otherwise the library's own load reads model folders from disk. The library's
 * offline switch is process-wide and `diarize` turns it on, so what one test leaves behind can
 * reach the next.
 */
#include "transcription/whisper/sondrel_speaker_diarizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/durable_file_system.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/mono_wav_file_writer.h"
#include "platform/mlmodel/ml_model_error.h"
#include "platform/bundle/bundle.h"
#include "model_resources/model_resource_catalog.h"
#include "model_resources/model_resource_configuration.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "transcription/whisper/sondrel_speaker_diarizer_error.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using testing::blockingWait;

const std::string kResource(SondrelSpeakerDiarizer::modelResourceID);

// A type of its own, so that catching it shows the loader's exception came through `diarize`
// unchanged and was not raised by the library or by the asset check.
class LoadFailed : public std::runtime_error {
public:
  LoadFailed() : std::runtime_error("load failed") {}
};

// Shared set-up: builds model folders below a scratch directory and wraps them in a checker that
// reports them as installed. GoogleTest makes a new fixture for each test, so the folder counter
// starts at zero again each time.
class SondrelSpeakerDiarizerTest : public ::testing::Test {
protected:
  // A model set folder named as installed, holding the listed entries.
  FileURL makeSet(const std::vector<std::pair<std::string, bool>>& entries) {
    // The counter gives every set its own parent ("set1", "set2"), so two sets in one test do not
    // mix although both folders are called "speaker-diarization", the name the library looks for.
    const fs::path root = fs::path(scratch_.path()) / ("set" + std::to_string(++sets_)) / "speaker-diarization";
    fs::create_directories(root);
    for (const auto& [name, isDirectory] : entries) {
      if (isDirectory) {
        fs::create_directories(root / name);
      } else {
        // An output stream does not create folders: without this step "plda/plda.npz" would
        // silently not be written and would count as absent.
        fs::create_directories((root / name).parent_path());
        // The content is a filler. The asset check looks at existence and kind alone, so such a
        // set passes it but is no use for a real load.
        std::ofstream(root / name) << "{}";
      }
    }
    return FileURL::directory(root.string());
  }

  std::shared_ptr<testing::FakeModelResourceChecker> checkerReadyAt(const FileURL& root) {
    auto checker = std::make_shared<testing::FakeModelResourceChecker>();
    checker->setReadiness(kResource, ModelResourceReadiness::ready({kResource, root, {}}));
    return checker;
  }

  // Derived from the diarizer's own table, so an asset added there is also part of the complete
  // set here.
  static std::vector<std::pair<std::string, bool>> completeSet() {
    std::vector<std::pair<std::string, bool>> entries;
    for (const auto& asset : SondrelSpeakerDiarizer::requiredAssets) entries.emplace_back(asset.name, asset.isDirectory);
    return entries;
  }

  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("diarizer-test");
  int sets_ = 0;
};

TEST_F(SondrelSpeakerDiarizerTest, AssetsMissingOrOfTheWrongKindAreNamedInTableOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> entries;
    std::vector<std::string> missing;
  };
  // Each case lists the entries to create (true for a directory) and the names expected in the
  // error. In "one absent, one a file", Embedding.mlmodelc exists but is a file and plda/plda.npz
  // does not exist; both are reported, in the order of the diarizer's table.
  const std::vector<Case> cases = {
      {"complete", completeSet(), {}},
      {"parameters as a directory",
       {{"Segmentation.mlmodelc", true}, {"Embedding.mlmodelc", true}, {"plda/plda.npz", true},
        {"plda/xvec_transform.npz", false}},
       {"plda/plda.npz"}},
      {"one absent, one a file",
       {{"Segmentation.mlmodelc", true}, {"Embedding.mlmodelc", false}, {"plda/xvec_transform.npz", false}},
       {"Embedding.mlmodelc", "plda/plda.npz"}},
      {"a directory and a file each in the other's place",
       {{"Segmentation.mlmodelc", false}, {"Embedding.mlmodelc", true}, {"plda/plda.npz", false},
        {"plda/xvec_transform.npz", true}},
       {"Segmentation.mlmodelc", "plda/xvec_transform.npz"}},
      {"empty", {}, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "plda/plda.npz", "plda/xvec_transform.npz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileURL root = makeSet(c.entries);
    // An empty list of missing names marks the case in which the check must pass, since the error
    // is thrown just when at least one name was collected.
    if (c.missing.empty()) {
      EXPECT_NO_THROW(SondrelSpeakerDiarizer::verifyModelAssets(root));
      continue;
    }
    try {
      SondrelSpeakerDiarizer::verifyModelAssets(root);
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const SondrelSpeakerDiarizerError& error) {
      // Equality covers the names with their order, and the directory, but not the message; the
      // text is checked once, after the loop.
      EXPECT_EQ(error, SondrelSpeakerDiarizerError::missingModelAssets(c.missing, root));
    }
  }
  // These names are not in the diarizer's table: the message is built from whatever names it is
  // given.
  EXPECT_STREQ(SondrelSpeakerDiarizerError::missingModelAssets({"FBank.mlmodelc", "plda-parameters.json"},
                                                               FileURL::directory("/m/set"))
                   .what(),
               "Missing diarization model assets: FBank.mlmodelc, plda-parameters.json. Directory: /m/set");
}

// Every whisper.cpp configuration of the shipped catalog installs each asset
// the diarizer checks: a model folder with its "model.onnx", each file itself.
TEST(SondrelSpeakerDiarizerCatalogTest, EveryWhisperConfigurationInstallsTheAssetsTheDiarizerNeeds) {
  const ModelResourceCatalog catalog = ModelResourceCatalog::loadBundled(Bundle::main(), *DurableFileSystem::production());
  for (WhisperModel model : {WhisperModel::largeV3TurboQ5_0, WhisperModel::largeV3TurboQ8_0,
                             WhisperModel::largeV3TurboF16, WhisperModel::keshmaraLargeV3Turbo}) {
    const std::string setID = ModelResourceConfiguration::whisperCppConfigurationSetID(model);
    SCOPED_TRACE(setID);
    const auto required = catalog.resourcesForConfigurationSetIDs({setID}, false).required;
    const auto set = std::find_if(required.begin(), required.end(), [](const ModelResourceDescriptor& d) {
      return d.id == SondrelSpeakerDiarizer::modelResourceID;
    });
    // An assertion that ends the test, because `set` is dereferenced right below and must not be
    // the end iterator.
    ASSERT_NE(set, required.end());
    // The folder name matters beyond the catalog: the diarizer hands the library the parent
    // folder, and the library finds the set by this name.
    EXPECT_EQ(set->finalRelativePath, "speaker-diarization");
    std::set<std::string> files;
    for (const auto& file : set->files) files.insert(file.relativePath);
    std::set<std::string> expected;
    for (const auto& asset : SondrelSpeakerDiarizer::requiredAssets) {
      // The catalog lists files, not folders, so a directory asset is stood for by the model
      // inside it: "Embedding.mlmodelc" becomes "Embedding.mlmodelc/model.onnx", while
      // "plda/plda.npz" stays as it is.
      expected.insert(std::string(asset.name) + (asset.isDirectory ? "/model.onnx" : ""));
    }
    // Exactly the assets: no file the diarizer does not read, none it reads missing.
    EXPECT_EQ(files, expected);
  }
}

// Of the nine segments added, four are dropped: one of zero length, one with a negative start, one
// with an infinite end and one with a NaN start. The five left and one brief stretch are merged by
// start time. Three of them start at 12.0: S1 goes before S2 although S2 was added first, and the
// two of S1 keep their order of adding, the end at 20.0 before the end at 13.0.
TEST_F(SondrelSpeakerDiarizerTest, SegmentsWithUnusableTimesAreDroppedAndTheRestSortedStably) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  sondrel::DiarizationResult result;
  // The vector is needed to construct a segment, but the conversion does not read it.
  auto add = [&](const char* speaker, float start, float end, float quality = 0.5f) {
    result.segments.emplace_back(speaker, std::vector<float>{1, 2}, start, end, quality);
  };
  add("S1", 3.0f, 3.0f);
  add("S1", -0.5f, 2.0f);
  add("S1", 1.0f, inf);
  add("S1", nan, 2.0f);
  add("S2", 12.0f, 14.0f, 0.25f);
  add("S1", 12.0f, 20.0f);
  add("S3", 0.1f, 9.0f);
  add("S1", 12.0f, 13.0f);  // same start and speaker as an earlier one: stays after it
  add("S1", 4.0f, 4.5f, 0.75f);
  // Stretches too short for a segment come out marked, in time order with the rest.
  result.briefSegments.emplace_back("S2", std::vector<float>{1, 2}, 9.25f, 9.75f, 0.5f);
  // Brief stretches pass the same test of their times, so this one is dropped too.
  result.briefSegments.emplace_back("S2", std::vector<float>{1, 2}, nan, 9.75f, 0.5f);

  // The start of S3 is written 0.1f because the conversion widens a float to double; a plain 0.1
  // is a slightly different double and would not compare equal. The other times are exact in both
  // types.
  const std::vector<DiarizedSpeakerSegment> expected = {
      {"S3", 0.1f, 9.0, 0.5f},
      {"S1", 4.0, 4.5, 0.75f},
      {"S2", 9.25, 9.75, 0.5f, true},
      {"S1", 12.0, 20.0, 0.5f},
      {"S1", 12.0, 13.0, 0.5f},
      {"S2", 12.0, 14.0, 0.25f},
  };
  EXPECT_EQ(SondrelSpeakerDiarizer::makeDiarizedSegments(result), expected);
  EXPECT_TRUE(SondrelSpeakerDiarizer::makeDiarizedSegments({}).empty());
}

// Follows the order inside `diarize`: lookup, asset check, offline switch, load. A problem at one
// step must leave the later ones undone, which shows in the recorded loader calls and in the
// offline flag.
TEST_F(SondrelSpeakerDiarizerTest, ProblemsStopBeforeTheLoadAndTheLoadGetsTheSetsParentOffline) {
  korvello::setStandardErrorLogging(false);
  // An earlier test in the same process may have left offline mode on, and the check after the
  // incomplete set needs it to start off.
  sondrel::ModelHub::setOfflineMode(false);
  std::vector<fs::path> directories;
  std::vector<MLComputeUnits> units;
  auto recordingLoader = [&](FileURL directory, MLModelConfiguration configuration)
      -> Task<sondrel::OfflineDiarizerModels> {
    directories.push_back(fs::path(directory.fileSystemPath()));
    units.push_back(configuration.computeUnits);
    // Checked inside the loader, because offline mode has to be on before the load begins and not
    // merely by the time `diarize` ends.
    EXPECT_TRUE(sondrel::ModelHub::offlineMode());
    throw LoadFailed();
    // Never reached, but its presence makes the lambda a coroutine, so the exception is stored in
    // the task and thrown at the await instead of at the call.
    co_return sondrel::OfflineDiarizerModels{};
  };
  auto diarizeWith = [&](std::shared_ptr<ModelResourceChecking> checker) {
    auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checker, recordingLoader);
    return blockingWait([diarizer]() -> Task<std::vector<DiarizedSpeakerSegment>> {
      Task<std::vector<DiarizedSpeakerSegment>> running = diarizer->diarize(FileURL::file("/nowhere/recording.m4a"));
      co_return co_await std::move(running);
    });
  };

  auto notInstalled = std::make_shared<testing::FakeModelResourceChecker>();
  notInstalled->setReadiness(kResource, ModelResourceReadiness::missing(FileURL::directory("/models/speaker-diarization")));
  try {
    diarizeWith(notInstalled);
    ADD_FAILURE() << "no error";
  } catch (const ModelResourceProblem& problem) {
    EXPECT_EQ(problem, ModelResourceProblem::missingResource(kResource, "/models/speaker-diarization"));
  }

  // The checker calls this set ready, yet three of the four assets are absent, so the diarizer's
  // own check has to stop it.
  const FileURL incomplete = makeSet({{"Segmentation.mlmodelc", true}});
  EXPECT_THROW(diarizeWith(checkerReadyAt(incomplete)), SondrelSpeakerDiarizerError);
  EXPECT_TRUE(directories.empty());
  EXPECT_FALSE(sondrel::ModelHub::offlineMode());

  const FileURL complete = makeSet(completeSet());
  EXPECT_THROW(diarizeWith(checkerReadyAt(complete)), LoadFailed);
  ASSERT_EQ(directories.size(), 1u);
  // The loader must get the folder that holds the set, not the set itself. Both paths are
  // normalized first, so a different spelling of the same path does not fail the test.
  EXPECT_EQ(fs::path(directories[0]).lexically_normal(), fs::path(complete.fileSystemPath()).parent_path().lexically_normal());
  EXPECT_EQ(units[0], MLComputeUnits::all);
  EXPECT_TRUE(sondrel::ModelHub::offlineMode());
}

TEST_F(SondrelSpeakerDiarizerTest, AFailedLoadWithAHubNamedSendsItNothingAndKeepsTheSet) {
  korvello::setStandardErrorLogging(false);
  // Declared before the environment that refers to it, so it is destroyed after it.
  sondrel::testing::FakeHubServer hub(scratch_.path());
  sondrel::testing::HubTestEnvironment hubEnvironment(hub);  // REGISTRY_URL names it; offline mode off
  const fs::path set = fs::path(scratch_.path()) / "installed" / "speaker-diarization";
  // The recursive copy creates the last folder of its target but not the ones above it.
  fs::create_directories(set.parent_path());
  fs::copy(std::string(KORVELLO_OFFLINE_DIARIZER_MODELS) + "/speaker-diarization", set, fs::copy_options::recursive);
  // Damages the test's own copy, not the shared model set. The asset check still passes, since
  // Embedding.mlmodelc remains a directory, so the failure comes from the library's load; no
  // loader is injected here.
  std::ofstream(set / "Embedding.mlmodelc" / "model.onnx", std::ios::trunc) << "not a network";
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checkerReadyAt(FileURL::directory(set.string())));
  EXPECT_ANY_THROW(blockingWait([diarizer]() -> Task<std::vector<DiarizedSpeakerSegment>> {
    Task<std::vector<DiarizedSpeakerSegment>> running = diarizer->diarize(FileURL::file("/nowhere/recording.wav"));
    co_return co_await std::move(running);
  }));
  // A failed load must not turn into a download, even with a reachable hub configured. The checks
  // below show the other half: the damaged file keeps its text and the intact model next to it is
  // still there.
  EXPECT_EQ(hub.connectionCount(), 0);
  std::ifstream kept(set / "Embedding.mlmodelc" / "model.onnx");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a network");
  EXPECT_TRUE(fs::exists(set / "Segmentation.mlmodelc" / "model.onnx"));
}

TEST_F(SondrelSpeakerDiarizerTest, CancellingDuringTheModelLoadReturnsAtOnce) {
  korvello::setStandardErrorLogging(false);
  auto started = std::make_shared<testing::Event>();
  auto release = std::make_shared<testing::Event>();
  auto finished = std::make_shared<testing::Event>();
  // The events are captured as shared pointers because the load outlives the cancelled call: it
  // still uses them after the caller has its `CancellationError`.
  auto slowLoader = [started, release, finished](FileURL, MLModelConfiguration) -> Task<sondrel::OfflineDiarizerModels> {
    started->set();
    testing::Event* gate = release.get();
    co_await runBlocking([gate] { gate->wait(); });
    finished->set();
    co_return sondrel::OfflineDiarizerModels{};
  };
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checkerReadyAt(makeSet(completeSet())), slowLoader);
  // Spawned rather than waited for directly, so the test's thread stays free to cancel while the
  // load is blocked.
  TaskHandle<std::vector<DiarizedSpeakerSegment>> handle =
      spawn(TaskPriority::medium, [diarizer]() -> Task<std::vector<DiarizedSpeakerSegment>> {
        Task<std::vector<DiarizedSpeakerSegment>> running = diarizer->diarize(FileURL::file("/nowhere/recording.wav"));
        co_return co_await std::move(running);
      });
  // Cancelling before the loader has started could end the call at an earlier cancellation check,
  // and the wait for the load would go untested.
  ASSERT_TRUE(started->wait());
  handle.cancel();
  EXPECT_THROW(blockingWait([handle]() -> Task<std::vector<DiarizedSpeakerSegment>> { co_return co_await handle.value(); }),
               CancellationError);
  // The gate is still closed here, so the caller has returned while the load was pending. Opening
  // it then shows that the abandoned load runs to its end in the background.
  EXPECT_FALSE(finished->isSet());
  release->set();
  EXPECT_TRUE(finished->wait());
}

// An installed set whose speaker-embedding network has a graph the pooling
// rewrite cannot walk: diarizing fails with the model's error, which names
// the file and the node it expected and found (the engine then gives the
// transcript without speakers).
TEST_F(SondrelSpeakerDiarizerTest, AnEmbeddingOfAnotherShapeFailsNamingTheNodeItExpectedAndFound) {
  korvello::setStandardErrorLogging(false);
  const fs::path standIns(KORVELLO_DIARIZATION_STANDINS);
  const fs::path set = fs::path(scratch_.path()) / "published" / "speaker-diarization";
  fs::create_directories(set.parent_path());
  fs::copy(standIns / "speaker-diarization", set, fs::copy_options::recursive);
  const fs::path embedding = set / "Embedding.mlmodelc" / "model.onnx";
  // Swaps one network and leaves the rest of the set as copied, so the error can be pinned to this
  // file.
  fs::copy_file(standIns / "publisher-resnet34-two-layers" / "model.onnx", embedding,
                fs::copy_options::overwrite_existing);
  sondrel::testing::registerPublishedStandIns(set.parent_path());
  const std::string recording = scratch_.path() + "/silence.wav";
  {
    // One second of silence: 16000 frames at 16000 Hz. The recording is a real file, so a missing
    // one cannot be what makes `diarize` fail.
    auto writer = MonoWavFileWriter::create(recording, 16000);
    auto buffer = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(16000, 1), 16000);
    buffer->setFrameLength(16000);
    std::fill_n(buffer->floatChannelData()[0], 16000, 0.0f);
    writer->write(*buffer);
    writer->close();
  }
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checkerReadyAt(FileURL::directory(set.string())));
  try {
    blockingWait([diarizer, recording]() -> Task<std::vector<DiarizedSpeakerSegment>> {
      Task<std::vector<DiarizedSpeakerSegment>> running = diarizer->diarize(FileURL::file(recording));
      co_return co_await std::move(running);
    });
    ADD_FAILURE() << "the set loaded";
  } catch (const MLModelError& e) {
    EXPECT_THAT(e.message(), ::testing::HasSubstr(embedding.string()));
    EXPECT_THAT(e.message(), ::testing::HasSubstr("expected a Concat of mean and deviation feeding the linear layer, "
                                                  "found BatchNormalization"));
  }
  korvello::setStandardErrorLogging(true);
}

TEST_F(SondrelSpeakerDiarizerTest, DiarizesARecordingWithTheInstalledModelSet) {
  korvello::setStandardErrorLogging(false);
  // The hand-made set hears tones as speakers: 300 Hz, then 1000 Hz, then 300 Hz again.
  const std::string recording = scratch_.path() + "/tones.wav";
  {
    const int rate = 16000;
    auto writer = MonoWavFileWriter::create(recording, rate);
    auto buffer = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(rate, 1), 12 * rate);
    buffer->setFrameLength(12 * rate);
    float* samples = buffer->floatChannelData()[0];
    for (int i = 0; i < 12 * rate; ++i) {
      // The cast comes before the division; an integer division would hold `t` at whole seconds.
      // Sample 64000 gives t = 4, where the tone changes. Both tones complete whole cycles by then
      // (1200 and 4000), so the wave has no jump there, nor at 8 s.
      const double t = static_cast<double>(i) / rate;
      const double frequency = t < 4 ? 300 : t < 8 ? 1000 : 300;
      samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * frequency * t));
    }
    writer->write(*buffer);
    writer->close();
  }
  const FileURL root = FileURL::directory(std::string(KORVELLO_OFFLINE_DIARIZER_MODELS) + "/speaker-diarization");
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checkerReadyAt(root));
  const std::vector<DiarizedSpeakerSegment> segments =
      blockingWait([diarizer, recording]() -> Task<std::vector<DiarizedSpeakerSegment>> {
        Task<std::vector<DiarizedSpeakerSegment>> running = diarizer->diarize(FileURL::file(recording));
        co_return co_await std::move(running);
      });
  ASSERT_FALSE(segments.empty());
  EXPECT_TRUE(std::is_sorted(segments.begin(), segments.end(),
                             [](const auto& a, const auto& b) { return a.startTime < b.startTime; }));
  // The first segment that covers `t`, its end excluded. Segments may overlap, in which case the
  // one that starts earliest wins; an empty string means nobody speaks.
  auto speakerAt = [&](double t) -> std::string {
    for (const auto& segment : segments) {
      if (segment.startTime <= t && t < segment.endTime) return segment.speakerID;
    }
    return "";
  };
  // Probes the middle of each tone, away from the changes at 4 s and 8 s. The identifiers are the
  // library's choice, so they are compared with each other: the voice at 10 s must be recognized
  // as the one at 2 s.
  EXPECT_NE(speakerAt(2), "");
  EXPECT_NE(speakerAt(6), "");
  EXPECT_NE(speakerAt(2), speakerAt(6));
  EXPECT_EQ(speakerAt(2), speakerAt(10));
  for (const auto& segment : segments) {
    EXPECT_GE(segment.startTime, 0);
    EXPECT_LE(segment.endTime, 12.1);  // the library ends on its frame grid
  }
}

}  // namespace
}  // namespace korvello
