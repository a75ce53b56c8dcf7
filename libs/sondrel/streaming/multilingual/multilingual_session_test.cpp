// The multilingual recognizer's session over the stand-in pool: audio fed in
// pieces and finished, the edge rows of chunking and finishing, read-outs,
// reset and cleanup, and the closing punctuation.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/multilingual/multilingual_terminal_punctuation.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "libs/sondrel/testing/multilingual_streaming_test_models.h"

namespace sondrel {
namespace {

using SessionManager = StreamingNemotronMultilingualAsrManager;
using korvello::testing::blockingWait;

// 17920 samples, which is 1.12 s at 16 kHz. It has to equal the chunk length of the composed test
// models, or the encoder call counts below no longer hold.
constexpr std::int64_t kSessionChunk = 112 * 160;

std::vector<float> sessionNoise(std::mt19937& random, std::int64_t count) {
  std::uniform_real_distribution<float> sample(-0.1F, 0.1F);
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (auto& s : samples) s = sample(random);
  return samples;
}

// Already 16 kHz mono float, the form the session buffers, so the tests can count on sample
// numbers and values staying as given.
korvello::AudioPCMBuffer sessionBuffer(const std::vector<float>& samples) {
  auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(16000, 1),
                                                 static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return std::move(*buffer);
}

// False both when nothing is thrown and when the ASRError is of another case. Exceptions of other
// types pass through and fail the test.
bool throwsNotInitialized(const std::function<void()>& call) {
  try {
    call();
  } catch (const ASRError& error) {
    return error.errorCase() == ASRError::Case::notInitialized;
  }
  return false;
}

class MultilingualSessionTest : public ::testing::Test {
protected:
  // The seed is printed as it is drawn, so a failing run with random audio or piece sizes can be
  // repeated.
  MultilingualSessionTest() : random_(seed()) {
    // mkdtemp writes the unique name over the X characters in place, hence the mutable string.
    // Each test gets its own folder, removed again in the destructor.
    std::string pattern = (std::filesystem::temp_directory_path() / "multilingual-session-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    testing::composeMultilingualFolder(dir_ / "argmax", {{"encoder"}, {"decoder_joint_argmax"}});
  }
  ~MultilingualSessionTest() override { std::filesystem::remove_all(dir_); }

  static unsigned seed() {
    const auto value = std::random_device{}();
    std::printf("seed %u\n", value);
    return value;
  }
  std::shared_ptr<SessionManager> loaded() {
    auto manager = SessionManager::make();
    blockingWait([&] { return manager->loadModels(dir_ / "argmax"); });
    // Installed after loading, so only encoder calls from the session itself are counted. The
    // count rises before the scripted failure is thrown, which means failed attempts count as
    // well.
    blockingWait([&] {
      return manager->TEST_setModelCallObserver(
          [this](const std::string& role, const korvello::MLFeatureProvider&) -> korvello::Task<void> {
            if (role == "encoder") ++encoderCalls_;
            if (failEncoder_ && role == "encoder") throw ASRError::processingFailed("scripted encoder failure");
            co_return;
          });
    });
    return manager;
  }
  // Expected texts come from the manager's own tokenizer, so tests state token ids and not
  // vocabulary. It needs a loaded manager, since cleanup drops the tokenizer.
  std::string decodedText(const std::shared_ptr<SessionManager>& manager, const std::vector<std::int64_t>& ids) {
    return blockingWait([&] { return manager->TEST_fields(); }).tokenizer->decode(ids).text;
  }

  std::mt19937 random_;
  std::filesystem::path dir_;
  int encoderCalls_ = 0;  // touched only on the manager's executor while a test waits
  // Read at each encoder call, so a test can switch the failure on and off between operations on
  // the same manager.
  bool failEncoder_ = false;
};

// The "auto" script: the first chunk gives <de> 1 2 at frame 0 and 3 at
// frame 3, the second 4 5 at its frame 1, and the third, whose frames
// repeat the second's after 5, only blanks; 14 frames a chunk.
TEST_F(MultilingualSessionTest, PiecesFedAndFinishedGiveTheWholeUtterance) {
  auto manager = loaded();
  std::vector<std::string> partials;
  blockingWait([&] { return manager->setPartialCallback([&partials](const std::string& text) { partials.push_back(text); }); });
  // Two and a half chunks in random pieces.
  const auto audio = sessionNoise(random_, kSessionChunk * 5 / 2);
  std::size_t fed = 0;
  std::uniform_int_distribution<std::size_t> pieceSize(1, kSessionChunk);
  while (fed < audio.size()) {
    const std::size_t take = std::min(pieceSize(random_), audio.size() - fed);
    std::vector<float> piece(audio.begin() + static_cast<std::ptrdiff_t>(fed),
                             audio.begin() + static_cast<std::ptrdiff_t>(fed + take));
    EXPECT_EQ(blockingWait([&] { return manager->process(std::move(piece)); }), "");
    fed += take;
  }
  // However the pieces fall, only whole chunks run during process. The half chunk waits for
  // finish, which makes the third call.
  EXPECT_EQ(encoderCalls_, 2);
  EXPECT_EQ(blockingWait([&] { return manager->getPartialTranscript(); }), decodedText(manager, {22, 1, 2, 3, 4, 5}));

  const auto [text, timings] = blockingWait([&] { return manager->finishWithTokenTimings(); });
  EXPECT_EQ(encoderCalls_, 3);
  EXPECT_EQ(text, decodedText(manager, {22, 1, 2, 3, 4, 5}));
  std::vector<std::pair<std::int64_t, double>> starts;
  for (const auto& timing : timings) starts.emplace_back(timing.tokenId, timing.startTime);
  // The language tag 22 gets no timing, so there are five entries for six tokens. A frame lasts
  // 1.12 s / 14 = 0.08 s, and the second chunk starts at frame 14, so its frame 1 is 15 overall,
  // or 1.2 s.
  EXPECT_EQ(starts, (std::vector<std::pair<std::int64_t, double>>{
                        {1, 0.0}, {2, 0.0}, {3, 3 * 0.08}, {4, 15 * 0.08}, {5, 15 * 0.08}}));
  // One callback per chunk that emitted.
  ASSERT_EQ(partials.size(), 2U);
  for (const auto& partial : partials) EXPECT_EQ(partial.find('<'), std::string::npos) << partial;
  // The padded third chunk gives only blanks, so the last partial already equals the final text.
  EXPECT_EQ(partials.back(), text);
  // Six tokens because the tag counts here, unlike in the timings.
  EXPECT_EQ(blockingWait([&] { return manager->lastDecodeStats(); }), (SessionManager::DecodeStats{6, "de", 3}));
  // finish moved the timings into its own record and cleared the running list.
  EXPECT_TRUE(blockingWait([&] { return manager->getTokenTimings(); }).empty());
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_TRUE(fields.audioBuffer.empty());
  EXPECT_EQ(fields.audioBufferOffset, 0);
  EXPECT_EQ(fields.lastToken, 5);  // the decoder state carries on

  // A second finish decodes nothing new, and reset keeps what it reported.
  EXPECT_EQ(blockingWait([&] { return manager->finish(); }), decodedText(manager, {}));
  EXPECT_EQ(encoderCalls_, 3);
  // The token count falls to 0, but the language and the chunk total carry over, since finish
  // clears neither.
  EXPECT_EQ(blockingWait([&] { return manager->lastDecodeStats(); }), (SessionManager::DecodeStats{0, "de", 3}));
  blockingWait([&] { return manager->reset(); });
  EXPECT_EQ(blockingWait([&] { return manager->lastDecodeStats(); }), (SessionManager::DecodeStats{0, "de", 3}));
  const auto afterReset = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(afterReset.processedChunks, 0);
  EXPECT_EQ(afterReset.absoluteFrameBase, 0);
  // reset puts the decoder back to its starting token, where finish had left it at 5.
  EXPECT_EQ(afterReset.lastToken, 24);
  EXPECT_FALSE(afterReset.firstDetectedLanguage);
}

// How many chunks each way of feeding and finishing runs.
TEST_F(MultilingualSessionTest, ChunkingAndFinishingRunEveryPendingSampleOnce) {
  struct SessionRow {
    const char* name;
    std::int64_t appended;   // through appendAudio, not processed
    std::int64_t processed;  // through process(samples:)
    bool processEmpty;       // a process([]) after appending
    int chunksBeforeFinish;
    int chunksAfterFinish;
  };
  // In the last row 26880 samples run as one full chunk and one of 8960 samples plus 8960 zeros.
  // In the first, 17919 samples are one short of a chunk, so nothing runs until finish adds a
  // single zero.
  const std::vector<SessionRow> rows = {
      {"less than a chunk is only buffered", 0, kSessionChunk - 1, false, 0, 1},
      {"appended chunks run on an empty process", 3 * kSessionChunk, 0, true, 3, 3},
      {"finish with nothing pending", 0, 2 * kSessionChunk, false, 2, 2},
      {"finish with one sample", 0, 1, false, 0, 1},
      {"finish with one and a half appended chunks runs both", kSessionChunk * 3 / 2, 0, false, 0, 2},
  };
  for (const auto& row : rows) {
    // The counter belongs to the fixture and would otherwise carry over from the row before.
    encoderCalls_ = 0;
    auto manager = loaded();
    if (row.appended > 0) blockingWait([&] { return manager->appendAudio(sessionBuffer(sessionNoise(random_, row.appended))); });
    // An empty process adds no samples but still runs what appendAudio left behind, here three
    // chunks.
    if (row.processEmpty) blockingWait([&] { return manager->process(std::vector<float>{}); });
    if (row.processed > 0) {
      EXPECT_EQ(blockingWait([&] { return manager->process(sessionNoise(random_, row.processed)); }), "") << row.name;
    }
    EXPECT_EQ(encoderCalls_, row.chunksBeforeFinish) << row.name;
    blockingWait([&] { return manager->finish(); });
    EXPECT_EQ(encoderCalls_, row.chunksAfterFinish) << row.name;
    const auto fields = blockingWait([&] { return manager->TEST_fields(); });
    EXPECT_EQ(fields.lastFinishProcessedChunks, row.chunksAfterFinish) << row.name;
    // Holds for both ways out of finish: after decoding a remainder both are 0, and with nothing
    // pending the consumed samples stay in the buffer, as in 35840 and 35840 for two chunks.
    EXPECT_EQ(static_cast<std::int64_t>(fields.audioBuffer.size()), fields.audioBufferOffset) << row.name;
  }
}

TEST_F(MultilingualSessionTest, SeventeenChunksInOneBufferAreDropped) {
  auto manager = loaded();
  // After 16 chunks the offset equals the limit of 286720 and nothing is dropped. The 17th takes
  // it to 304640, all consumed samples go, and the 5 left over move to the front.
  blockingWait([&] { return manager->process(sessionNoise(random_, 17 * kSessionChunk + 5)); });
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(encoderCalls_, 17);
  EXPECT_EQ(fields.audioBufferOffset, 0);
  EXPECT_EQ(fields.audioBuffer.size(), 5U);
}

TEST_F(MultilingualSessionTest, AFailedFinishKeepsTheAudioAndTheLastFinish) {
  auto manager = loaded();
  blockingWait([&] { return manager->process(sessionNoise(random_, kSessionChunk)); });
  blockingWait([&] { return manager->finish(); });
  // The first finish had nothing pending, so its consumed chunk is still in the buffer and these
  // 10 samples follow it at offset 17920.
  blockingWait([&] { return manager->appendAudio(sessionBuffer(sessionNoise(random_, 10))); });
  failEncoder_ = true;
  EXPECT_THROW(blockingWait([&] { return manager->finish(); }), ASRError);
  auto fields = blockingWait([&] { return manager->TEST_fields(); });
  // 17930 samples were padded with 17910 zeros to 35840 before the encoder threw.
  EXPECT_EQ(fields.audioBuffer.size(), static_cast<std::size_t>(2 * kSessionChunk));  // the zeros stay
  EXPECT_EQ(fields.audioBufferOffset, kSessionChunk);
  // Still the figures of the first finish: the tag and tokens 1, 2 and 3, from one chunk.
  EXPECT_EQ(fields.lastFinishTokenCount, 4);
  EXPECT_EQ(fields.lastFinishProcessedChunks, 1);
  // The chunk stays pending and runs once the encoder answers.
  failEncoder_ = false;
  // The remainder is now exactly one chunk, so no more zeros are added. That this call gets
  // through at all also shows that the failed finish gave up the gate.
  EXPECT_EQ(blockingWait([&] { return manager->finish(); }), decodedText(manager, {4, 5}));
  fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(fields.lastFinishProcessedChunks, 2);
}

TEST_F(MultilingualSessionTest, WithoutModelsOnlyBufferingAndReadOutsWork) {
  auto unloaded = SessionManager::make();
  EXPECT_EQ(blockingWait([&] { return unloaded->getPartialTranscript(); }), "");
  auto cleaned = loaded();
  blockingWait([&] { return cleaned->cleanup(); });
  // A manager that never loaded and one that was cleaned up must behave alike.
  for (const auto& manager : {unloaded, cleaned}) {
    EXPECT_TRUE(throwsNotInitialized([&] { blockingWait([&] { return manager->process(std::vector<float>(10)); }); }));
    EXPECT_TRUE(throwsNotInitialized([&] { blockingWait([&] { return manager->process(sessionBuffer({0.5F})); }); }));
    EXPECT_TRUE(throwsNotInitialized([&] { blockingWait([&] { return manager->finish(); }); }));
    EXPECT_TRUE(throwsNotInitialized([&] { blockingWait([&] { return manager->finishWithTokenTimings(); }); }));
    blockingWait([&] { return manager->appendAudio(sessionBuffer({0.25F, 0.5F})); });
    // Exactly the two appended samples: the refused process calls before must not have left any of
    // theirs behind.
    EXPECT_EQ(blockingWait([&] { return manager->TEST_fields(); }).audioBuffer, (std::vector<float>{0.25F, 0.5F}));
  }
}

TEST_F(MultilingualSessionTest, CleanupKeepsTheFusedModelsUntilTheNextLoad) {
  auto manager = loaded();
  blockingWait([&] { return manager->process(sessionNoise(random_, kSessionChunk)); });
  blockingWait([&] { return manager->cleanup(); });
  auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_FALSE(fields.encoder);
  EXPECT_FALSE(fields.tokenizer);
  EXPECT_FALSE(fields.hState);
  EXPECT_FALSE(fields.melExtractor);
  // The argmax model and its options outlive cleanup, while the encoder, the tokenizer and the
  // decoder state are gone.
  EXPECT_TRUE(fields.decoderJointArgmax);
  EXPECT_TRUE(fields.decoderJointArgmaxPredictionOptions);
  EXPECT_TRUE(fields.accumulatedTokenIds.empty());

  testing::composeMultilingualFolder(dir_ / "legacy", {{"encoder"}, {"decoder"}, {"joint"}});
  blockingWait([&] { return manager->loadModels(dir_ / "legacy"); });
  fields = blockingWait([&] { return manager->TEST_fields(); });
  // The second folder has no argmax model, so loading must drop the one left from the first. The
  // decoding below then goes through the separate decoder and joint.
  EXPECT_FALSE(fields.decoderJointArgmax);
  blockingWait([&] { return manager->process(sessionNoise(random_, kSessionChunk)); });
  EXPECT_EQ(blockingWait([&] { return manager->finish(); }), decodedText(manager, {22, 1, 2, 3}));
}

TEST_F(MultilingualSessionTest, ResetSeedsTheForcedPrefixBeforeAnySpeech) {
  testing::composeMultilingualFolder(dir_ / "legacy", {{"encoder"}, {"decoder"}, {"joint"}});
  auto manager = SessionManager::make();
  blockingWait([&] { return manager->loadModels(dir_ / "legacy"); });
  blockingWait([&] { return manager->setLanguage("en"); });
  blockingWait([&] { return manager->setForcedPrefix(true); });
  blockingWait([&] { return manager->process(sessionNoise(random_, kSessionChunk)); });
  // Speech has moved the decoder off the prefix token, so the 23 seen after reset can only come
  // from seeding anew.
  EXPECT_NE(blockingWait([&] { return manager->TEST_fields(); }).lastToken, 23);
  blockingWait([&] { return manager->reset(); });
  const auto fields = blockingWait([&] { return manager->TEST_fields(); });
  EXPECT_EQ(fields.lastToken, 23);
  // reset clears the detected language first, so the value here was put back by the seeding.
  EXPECT_EQ(fields.firstDetectedLanguage, "en");
  EXPECT_EQ(fields.hState->floatValue(0), 1.0F);
  // The prefix shapes the decoder state only. It must not show up as a token of the transcript.
  EXPECT_TRUE(fields.accumulatedTokenIds.empty());
}

TEST_F(MultilingualSessionTest, FinishPunctuatesWhenAsked) {
  auto manager = loaded();
  blockingWait([&] { return manager->setAppendTerminalPunctuation(true); });
  blockingWait([&] { return manager->process(sessionNoise(random_, kSessionChunk)); });
  const std::string plain = decodedText(manager, {22, 1, 2, 3});
  // The language is not set by the test: "de" comes from the tag 22 that the first chunk emits.
  EXPECT_EQ(blockingWait([&] { return manager->finish(); }), applyTerminalPunctuation(plain, "de"));
}

TEST(MultilingualTerminalPunctuationTest, CapitalizesAndClosesInTheLanguagesScript) {
  struct PunctuationRow {
    std::string text;
    std::optional<std::string> language;
    std::string expected;
  };
  // The rows pin these rules: outer white space is trimmed, but a text of nothing else comes back
  // untouched. A region suffix such as "ja-JP" still picks the ideographic full stop, while
  // upper-case "ZH" does not. Closing marks already there, the ellipsis and full-width ones
  // included, are not doubled. Capitalizing may lengthen the text, as the sharp s becomes SS, and
  // keeps a combining accent on its letter.
  const std::vector<PunctuationRow> rows = {
      {"hello world", "en", "Hello world."},
      {"  hello\n", std::nullopt, "Hello."},
      {"\u00DFa", "de", "SSa."},
      {"konnichiwa", "ja-JP", "Konnichiwa\u3002"},
      {"nihao", "zh", "Nihao\u3002"},
      {"nihao", "ZH", "Nihao."},
      {"what?", "en", "What?"},
      {"done\u2026", "en", "Done\u2026"},
      {"\u4F60\u597D\uFF01", "zh", "\u4F60\u597D\uFF01"},
      {"e\u0301t\u00E9", "fr", "E\u0301t\u00E9."},
      {" \t\n\u3000", "en", " \t\n\u3000"},
      {"", "en", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(applyTerminalPunctuation(row.text, row.language), row.expected) << row.text;
}

}  // namespace
}  // namespace sondrel
