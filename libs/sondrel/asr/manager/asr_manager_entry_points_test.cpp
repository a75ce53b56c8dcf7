// The manager's recognition entry points over the Parakeet stand-ins: the
// sample-count limits, the single-window padding, progress sessions, the
// road choice for files and its temporary files, buffers, and the life cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/manager/asr_manager.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/testing/parakeet_coded_audio.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

// Runs the manager's recognition operations on audio that carries its own answer: entryCoded
// writes a code for one token at one encoder frame, and entryIds reads back which tokens were
// heard. The entry helpers turn the asynchronous calls into blocking ones and give each call a new
// decoder state, so no test depends on an earlier recognition. The fixture gives each test its own
// folder, whose scratch part receives the temporary sample files of the managers it makes and
// shows whether one stayed behind. The model set is loaded on first use and then shared by the
// managers of one test.
AsrModels entryStandInSet() {
  const fs::path folder = fs::path(KORVELLO_PARAKEET_MODELS) / folderName(repo(AsrModelVersion::v3));
  AsrModels models;
  models.version = AsrModelVersion::v3;
  models.preprocessor = korvello::MLModel::load(folder / AsrModelFiles::preprocessor(AsrModelVersion::v3));
  models.encoder = korvello::MLModel::load(
      folder / *AsrModelFiles::encoder(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  models.decoder = korvello::MLModel::load(folder / AsrModelFiles::decoder(AsrModelVersion::v3));
  models.joint = korvello::MLModel::load(folder / AsrModelFiles::joint(AsrModelVersion::v3));
  models.vocabulary = std::make_shared<const TokenVocabulary>(AsrModels::loadVocabulary(folder, AsrModelVersion::v3));
  return models;
}


// ASRConfig is rebuilt by position from the default, so each argument has to stay in the
// constructor's order; only streamingEnabled differs.
ASRConfig entryConfig(bool streamingEnabled) {
  const ASRConfig& base = ASRConfig::defaultConfig();
  return ASRConfig(base.sampleRate(), base.tdtConfig(), base.encoderHiddenSize(), base.parallelChunkConcurrency(),
                   streamingEnabled, base.streamingThreshold(), base.melChunkContext(), base.dualDecodeArbitration(),
                   base.seamGapRepair(), base.seamGapRepairMinGapSeconds());
}

std::vector<float> entryCoded(std::int64_t count, std::int64_t frame, std::int64_t token) {
  std::vector<float> samples;
  testing::ParakeetFrameCode code;
  code.token = token;
  code.durationIndex = 1;
  code.probability = 0.9f;
  code.once = true;
  code.topKIds = {token, 0, 0, 0};
  code.topKLogits = {4, 0, 0, 0};
  testing::writeParakeetFrameCode(samples, frame, code);
  // The code is written first and the rest filled with silence. The count must reach past the
  // code, because resize would otherwise cut it off.
  samples.resize(static_cast<std::size_t>(count), 0.0f);
  return samples;
}

ASRResult entryTranscribe(const std::shared_ptr<AsrManager>& manager, std::vector<float> samples) {
  // The samples are captured by copy and the state lives in the coroutine's frame, so both outlast
  // the awaited recognition. Two layers suit the v3 set.
  return blockingWait([manager, samples]() -> Task<ASRResult> {
    TdtDecoderState state = TdtDecoderState::make(2);
    co_return co_await manager->transcribe(samples, state);
  });
}

ASRResult entryTranscribeFile(const std::shared_ptr<AsrManager>& manager, const fs::path& file, bool diskBacked) {
  return blockingWait([manager, file, diskBacked]() -> Task<ASRResult> {
    TdtDecoderState state = TdtDecoderState::make(2);
    if (diskBacked) co_return co_await manager->transcribeDiskBacked(file, state);
    co_return co_await manager->transcribe(file, state);
  });
}

std::vector<std::int64_t> entryIds(const ASRResult& result) {
  std::vector<std::int64_t> ids;
  // A result without timings gives an empty list, which then fails the comparison with the
  // expected ids.
  for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{})) ids.push_back(timing.tokenId);
  return ids;
}

class EntryPoints : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart.
    root_ = fs::temp_directory_path() / ("korvello-entry-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // is_empty throws for a missing folder, so scratch has to exist before scratchEmpty is called.
    fs::create_directories(root_ / "scratch");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<AsrManager> manager(bool streamingEnabled = true) {
    return AsrManager::make(entryConfig(streamingEnabled), entryModels(), AudioSourceFactory(root_ / "scratch"));
  }
  const AsrModels& entryModels() {
    // Copies of the set share the loaded models, so several managers in one test cost one load.
    if (!models_) models_ = entryStandInSet();
    return *models_;
  }
  bool scratchEmpty() const { return fs::is_empty(root_ / "scratch"); }

  fs::path root_;
  std::optional<AsrModels> models_;
};

TEST_F(EntryPoints, SampleCountsAndTheSingleWindow) {
  auto recognizer = manager();
  // The lower limit is 0.3 s, and 0.3 × 16000 = 4800 samples: one fewer is rejected.
  EXPECT_THROW(entryTranscribe(recognizer, std::vector<float>(4799, 0.0f)), ASRError);
  EXPECT_NO_THROW(entryTranscribe(recognizer, std::vector<float>(4800, 0.0f)));
  // 16000 samples decode 13 frames: a token on frame 12 is heard.
  const ASRResult second = entryTranscribe(recognizer, entryCoded(16000, 12, 42));
  EXPECT_EQ(entryIds(second), std::vector<std::int64_t>{42});
  // Duration follows the 16000 samples given, not the 16640 the window was rounded up to.
  EXPECT_DOUBLE_EQ(second.duration, 1.0);
  // 239500 samples are not rounded up past the window: 188 frames.
  EXPECT_EQ(entryIds(entryTranscribe(recognizer, entryCoded(239500, 187, 44))), std::vector<std::int64_t>{44});
}

TEST_F(EntryPoints, ProgressSessions) {
  auto recognizer = manager();
  auto stream = blockingWait([recognizer]() -> Task<std::shared_ptr<ProgressStream>> {
    co_return co_await recognizer->transcriptionProgressStream();
  });
  // Exactly one full window opens and ends no session. If it did, the stream taken above would
  // close before the longer run publishes its values.
  entryTranscribe(recognizer, std::vector<float>(240000, 0.0f));
  entryTranscribe(recognizer, std::vector<float>(240001, 0.0f));
  std::vector<double> values = blockingWait([stream]() -> Task<std::vector<double>> {
    std::vector<double> seen;
    while (auto value = co_await stream->next()) seen.push_back(*value);
    co_return seen;
  });
  // The middle value is the progress after 186 frames of 1280 samples, which is 238080 of 240001.
  // The loop above ends because the finished session closes the stream.
  EXPECT_EQ(values, (std::vector<double>{0.0, 238080.0 / 240001.0, 1.0}));

  // A failing long recognition ends the stream with its error; the next starts at 0.
  auto empty = AsrManager::make(entryConfig(true), std::nullopt, AudioSourceFactory(root_ / "scratch"));
  auto failing = blockingWait([empty]() -> Task<std::shared_ptr<ProgressStream>> {
    co_return co_await empty->transcriptionProgressStream();
  });
  // Without models the recognition fails in its availability check, after the session was ensured,
  // so the error reaches the stream as well as the caller.
  EXPECT_THROW(entryTranscribe(empty, std::vector<float>(240001, 0.0f)), ASRError);
  EXPECT_THROW(blockingWait([failing]() -> Task<void> {
                 while (co_await failing->next()) {
                 }
               }),
               ASRError);
  EXPECT_EQ(blockingWait([empty]() -> Task<std::optional<double>> {
              auto fresh = co_await empty->transcriptionProgressStream();
              co_return co_await fresh->next();
            }),
            0.0);
}

TEST_F(EntryPoints, FileRoadsAndTemporaryFiles) {
  // A scratch base that is a plain file: every disk-backed source fails.
  const fs::path blocked = root_ / "blocked";
  testing::writeFloat32Wav(blocked, 16000, {0.0f});
  auto blockedManager = [&, this](bool streaming) {
    return AsrManager::make(entryConfig(streaming), entryModels(), AudioSourceFactory(blocked));
  };
  // With the blocked scratch base, success proves the in-memory road and AudioSourceError the
  // disk-backed one. The threshold is 480000 converted samples: 1323000 frames at 44100 Hz give
  // exactly that and stay in memory, one frame more rounds up to 480001.
  const struct {
    int rate;
    std::int64_t frames;
    bool inMemory;
  } rows[] = {{16000, 480000, true}, {16000, 480001, false}, {44100, 1323000, true}, {44100, 1323001, false}};
  for (const auto& row : rows) {
    const fs::path wav = root_ / ("long-" + std::to_string(row.frames) + ".wav");
    testing::writePcm16Wav(wav, row.rate, 1, row.frames, [](std::int64_t, int) { return 0.0f; });
    if (row.inMemory) {
      EXPECT_NO_THROW(entryTranscribeFile(blockedManager(true), wav, false)) << row.frames;
    } else {
      EXPECT_THROW(entryTranscribeFile(blockedManager(true), wav, false), AudioSourceError) << row.frames;
      EXPECT_NO_THROW(entryTranscribeFile(blockedManager(false), wav, false)) << row.frames;  // streaming off
    }
    fs::remove(wav);
  }

  // Disk-backed on 5 s: one chunk, no progress session, no file left.
  auto recognizer = manager();
  const fs::path five = root_ / "five.wav";
  testing::writeFloat32Wav(five, 16000, entryCoded(80000, 20, 46));
  // 80000 samples are below one window, so the disk-backed road must leave the session alone.
  // Getting the same stream pointer before and after shows that it was not ended and replaced.
  auto before = blockingWait([recognizer]() -> Task<std::shared_ptr<ProgressStream>> {
    co_return co_await recognizer->transcriptionProgressStream();
  });
  const ASRResult result = entryTranscribeFile(recognizer, five, true);
  EXPECT_EQ(entryIds(result), std::vector<std::int64_t>{46});
  auto after = blockingWait([recognizer]() -> Task<std::shared_ptr<ProgressStream>> {
    co_return co_await recognizer->transcriptionProgressStream();
  });
  EXPECT_EQ(before, after);
  EXPECT_TRUE(scratchEmpty());

  const fs::path brief = root_ / "brief.wav";
  testing::writeFloat32Wav(brief, 16000, std::vector<float>(3000, 0.0f));
  // 3000 samples are known to be too few only after conversion, so the sample file exists by then
  // and must be removed on this path too.
  EXPECT_THROW(entryTranscribeFile(recognizer, brief, true), ASRError);
  EXPECT_TRUE(scratchEmpty());

  auto cancelled = korvello::spawn([recognizer, five]() -> Task<ASRResult> {
    TdtDecoderState state = TdtDecoderState::make(2);
    co_return co_await recognizer->transcribeDiskBacked(five, state);
  });
  // The cancellation may arrive before, during or after the work, so both a result and a
  // CancellationError are accepted; either way no sample file may stay.
  cancelled.cancel();
  try {
    blockingWait([cancelled]() -> Task<ASRResult> { co_return co_await cancelled.value(); });
  } catch (const korvello::CancellationError&) {
  }
  EXPECT_TRUE(scratchEmpty());
}

TEST_F(EntryPoints, BuffersFilesAndLifeCycle) {
  auto recognizer = manager();
  const fs::path stereo = root_ / "stereo.wav";
  testing::writeToneWav(stereo, 44100, 2, 3 * 44100, 440.0);
  const ASRResult fromFile = entryTranscribeFile(recognizer, stereo, false);
  EXPECT_DOUBLE_EQ(fromFile.duration, 3.0);
  const ASRResult fromSamples = entryTranscribe(recognizer, recognizer->audioConverter().resampleAudioFile(stereo));
  EXPECT_EQ(fromFile.text, fromSamples.text);
  EXPECT_EQ(fromFile.tokenTimings, fromSamples.tokenTimings);

  // A 16 kHz mono float buffer is used as it is.
  const std::vector<float> coded = entryCoded(32000, 10, 48);
  auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1), 32000);
  ASSERT_TRUE(buffer);
  std::copy(coded.begin(), coded.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(32000);
  const ASRResult fromBuffer = blockingWait([recognizer, &buffer]() -> Task<ASRResult> {
    TdtDecoderState state = TdtDecoderState::make(2);
    co_return co_await recognizer->transcribe(*buffer, state);
  });
  EXPECT_EQ(fromBuffer.tokenTimings, entryTranscribe(recognizer, coded).tokenTimings);
  EXPECT_EQ(entryIds(fromBuffer), std::vector<std::int64_t>{48});

  auto clearing = blockingWait([recognizer]() -> Task<korvello::TaskHandle<void>> { co_return co_await recognizer->cleanup(); });
  blockingWait([clearing]() -> Task<void> { co_await clearing.value(); });
  // The case of the error matters here, not just its type: 32000 samples are long enough, so only
  // the missing set may be named.
  try {
    entryTranscribe(recognizer, coded);
    ADD_FAILURE() << "recognized without models";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.code(), static_cast<int>(ASRError::Case::notInitialized));
  }
  const AsrModels models = entryModels();
  // The same manager works again after cleanup once a set is installed.
  blockingWait([recognizer, models]() -> Task<void> { co_await recognizer->loadModels(models); });
  EXPECT_EQ(entryIds(entryTranscribe(recognizer, coded)), std::vector<std::int64_t>{48});

  // The progress relay does not keep its manager alive.
  ChunkProgressHandler relay = recognizer->progressRelay();
  std::weak_ptr<AsrManager> watched = recognizer;
  // The construction tasks are finished first, so that none of them is still at work when the last
  // reference is given up.
  for (auto handle : recognizer->TEST_constructionTasks()) {
    blockingWait([handle]() -> Task<void> { co_await handle.value(); });
  }
  recognizer.reset();
  // A pool task that has just handed over its result may still be letting
  // go of its frame (and its hold on the manager); the relay never does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watched.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watched.expired());
  // The weak pointer has expired, so the relay has to return without reporting anything and
  // without failing.
  blockingWait([relay]() -> Task<void> { co_await relay(0.5); });
}

}  // namespace
}  // namespace sondrel
