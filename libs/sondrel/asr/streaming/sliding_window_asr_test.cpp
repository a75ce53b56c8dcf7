/*
 * Exercises live recognition over sliding windows at three levels: the configuration and its
 * errors, one recognizer, and a session that shares a model set between sources. Most recognizer
 * tests swap the speech engine for a scripted one that answers, fails or blocks according to the
 * first sample of a window, so the fixture's order matters: start() makes the script, the test
 * fills it in, feed() pushes numbered samples, and finish() flushes the tail and returns the text.
 * Feeding does not wait for recognition, so checks come after finish() or while a window is held.
 * Boosting tests add a CTC rescorer, and one test runs the real engine on coded audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/models/asr_models.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_config.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_manager.h"
#include "libs/sondrel/asr/streaming/sliding_window_asr_session.h"
#include "libs/sondrel/testing/fake_streaming_asr_manager.h"
#include "libs/sondrel/testing/streaming_manager_override.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/log_capture.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/testing/fake_hub_server.h"
#include "libs/sondrel/testing/ctc_keyword_test_models.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"
#include "libs/sondrel/testing/parakeet_coded_audio.h"
#include "libs/sondrel/testing/scripted_asr_manager.h"

namespace sondrel {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;
using testing::ScriptedAsrAnswer;
using testing::ScriptedAsrManager;

// Turns a throw into its text so that a wrong message and a missing throw fail the same string
// comparison: with no throw the result is "no error". An exception not derived from std::exception
// passes through to the caller.
std::string slidingErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The presets differ in threshold and hypothesis length but share one window size: 240000 samples
// are 15.0 s at 16 kHz, exactly the maximum that validate() accepts.
TEST(SlidingWindowAsrConfigTest, PresetsCustomAndDecoderSettings) {
  // Takes the addresses of the presets, so both accessors have to return references to lasting
  // objects and not temporaries.
  for (const auto* config : {&SlidingWindowAsrConfig::defaultConfig(), &SlidingWindowAsrConfig::streaming()}) {
    EXPECT_EQ(config->windowSamples(), 240000);
    EXPECT_NO_THROW(config->validate());
  }
  EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().confirmationThreshold, 0.85);
  EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().hypothesisChunkSeconds, 2.0);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.8);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming().hypothesisChunkSeconds, 1.0);
  // The three chunk lengths fix the rule of half the chunk, capped at one second: 1.5 gives 0.75,
  // while 4 would give 2.0 and is cut to 1.0. A NaN chunk has to end at the cap as well, which
  // depends on how the minimum is compared, so take care when rewriting that expression.
  EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.7).hypothesisChunkSeconds, 0.75);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(4, 0.7).hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(std::nan(""), 0.7).hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(4, 0.7).confirmationThreshold, 0.7);

  const ASRConfig standard = SlidingWindowAsrConfig::defaultConfig().asrConfig();
  EXPECT_EQ(standard, ASRConfig::defaultConfig());
  TdtConfig settings;
  settings.blankId = 1024;
  // applying() is called on a preset and chained, so its result has to carry the earlier change
  // along: the blank id set in the first call must survive the second, which sets the language.
  // Passing an empty optional below clears the language instead of leaving it as it was.
  const auto tuned = SlidingWindowAsrConfig::defaultConfig().applying(settings).applying(Language::german);
  EXPECT_EQ(tuned.asrConfig().tdtConfig().blankId, 1024);
  EXPECT_EQ(tuned.asrConfig().sampleRate(), 16000);
  EXPECT_EQ(tuned.language, Language::german);
  EXPECT_EQ(tuned.applying(std::optional<Language>{}).language, std::nullopt);

  SlidingWindowTranscriptionUpdate update;
  EXPECT_TRUE(update.tokens().empty());
  // tokens() is derived from the timings and keeps their order, so filling tokenTimings alone is
  // enough to change its result.
  update.tokenTimings = {TokenTiming{"▁a", 1, 0, 0.08, 1}, TokenTiming{"b", 2, 0.08, 0.16, 1}};
  EXPECT_EQ(update.tokens(), (std::vector<std::string>{"▁a", "b"}));
}

// Each row breaks one rule and compares the whole message, including how the numbers are printed.
// The rows also fix which check speaks first: an infinite chunk is reported as not finite,
// although it would also exceed the maximum length.
TEST(SlidingWindowAsrConfigTest, ValidationRefusesEachBadGeometryWithItsText) {
  auto with = [](double left, double chunk, double right) {
    SlidingWindowAsrConfig config;
    config.leftContextSeconds = left;
    config.chunkSeconds = chunk;
    config.rightContextSeconds = right;
    return config;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Sample counts are seconds times 16000. In the first row 2 + 12 + 2 = 16 s gives 256000, above
  // 240000; 0.07 s gives 1120, below one frame of 1280. The 1e300 row is finite and so gets past
  // the first check, but its sample count does not fit in 64 bits: it has to saturate at
  // 9223372036854775807, since converting such a double directly to an integer is undefined in
  // C++.
  const std::vector<std::pair<SlidingWindowAsrConfig, std::string>> rows = {
      {with(2, 12, 2),
       "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
       "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
      {with(2, 0, 2),
       "Invalid configuration: chunkSeconds = 0.0s (0 samples) is shorter than one encoder frame (1280 samples at "
       "16 kHz)"},
      {with(2, 0.07, 2),
       "Invalid configuration: chunkSeconds = 0.07s (1120 samples) is shorter than one encoder frame (1280 samples "
       "at 16 kHz)"},
      {with(nan, 11, 2), "Invalid configuration: leftContextSeconds = nans is not a finite, non-negative duration"},
      {with(2, 11, -1), "Invalid configuration: rightContextSeconds = -1.0s is not a finite, non-negative duration"},
      {with(2, inf, 2), "Invalid configuration: chunkSeconds = infs is not a finite, non-negative duration"},
      {with(2, 1e300, 2),
       "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 1e+300s "
       "(9223372036854775807 samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
  };
  for (const auto& [config, text] : rows) {
    EXPECT_EQ(slidingErrorText([&] { config.validate(); }), text);
  }
  // The lower edge is inclusive: 0.08 s is 1280 samples, exactly one encoder frame, and zero
  // context on both sides is allowed.
  EXPECT_NO_THROW(with(0, 0.08, 0).validate());
}

// The position of a row is also its expected error code, so the rows must stay in code order; a
// new error belongs at the index equal to its code. The three errors that wrap another one append
// that error's own text after theirs.
TEST(SlidingWindowAsrConfigTest, ErrorTextsDomainAndCodes) {
  const auto underlying = std::make_exception_ptr(ASRError::processingFailed("boom"));
  const std::vector<std::pair<SlidingWindowAsrError, std::string>> rows = {
      {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), "A stream already exists for source: system"},
      {SlidingWindowAsrError::audioBufferProcessingFailed(underlying),
       "Audio buffer processing failed: ASR processing failed: boom"},
      {SlidingWindowAsrError::audioConversionFailed(underlying), "Audio conversion failed: ASR processing failed: boom"},
      {SlidingWindowAsrError::modelProcessingFailed(underlying), "Model processing failed: ASR processing failed: boom"},
      {SlidingWindowAsrError::invalidConfiguration("x"), "Invalid configuration: x"},
      {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded"},
      {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_STREQ(rows[i].first.what(), rows[i].second.c_str());
    EXPECT_EQ(rows[i].first.domain(), "SlidingWindowAsrError");
    EXPECT_EQ(rows[i].first.code(), static_cast<int>(i));
  }
}

// The v3 stand-in set, loaded once.
const AsrModels& slidingStandInModels() {
  // The static is initialized at the first call and reused by the later ones in the process.
  // Offline mode is switched on before the load so that the set is read from the local folder, and
  // this function does not switch it back.
  static const AsrModels models = [] {
    ModelHub::setOfflineMode(true);
    const auto folder = std::filesystem::path(KORVELLO_PARAKEET_MODELS) / folderName(Repo::parakeetV3);
    return blockingWait([folder]() -> Task<AsrModels> {
      Task<AsrModels> loading = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
      co_return co_await std::move(loading);
    });
  }();
  return models;
}

// Runs a task to its end on the calling thread and hands back its value. Callers must name T,
// because a lambda does not let the compiler deduce it through std::function. The wait also keeps
// the lambda and what it captured by reference alive for as long as the coroutine runs.
template <class T>
T slidingGet(const std::function<Task<T>()>& fn) {
  return blockingWait(fn);
}

// Takes samples interleaved by frame and spreads them over one array per channel: with two
// channels, frame 1 of channel 1 comes from samples[3]. The frame count is an integer division, so
// values that do not fill a last frame are left out.
korvello::AudioPCMBuffer slidingBuffer(const std::vector<float>& samples, double rate = 16000, std::uint32_t channels = 1) {
  const auto frames = static_cast<std::uint32_t>(samples.size() / channels);
  auto buffer = korvello::AudioPCMBuffer::create(korvello::AudioFormat::float32NonInterleaved(rate, channels), frames);
  buffer->setFrameLength(frames);
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[c][i] = samples[i * channels + c];
  }
  return std::move(*buffer);
}

// Gives each test a recognizer whose engine is scripted_. Windows are looked up in the script by
// their first sample, so answers, failures and holds have to be in place before the samples that
// complete the window are fed.
class SlidingWindowRecognizerTest : public ::testing::Test {
protected:
  // Each call replaces scripted_, so a test that starts a second recognizer scripts that one from
  // then on, and anything to be read from the first script must be read before. With startNow
  // false the models are loaded but no source is running, which leaves startStreaming() to the
  // test.
  std::shared_ptr<SlidingWindowAsrManager> start(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
                                                 bool startNow = true) {
    scripted_ = std::make_shared<ScriptedAsrManager>(config.asrConfig());
    auto recognizer = SlidingWindowAsrManager::make(config);
    // The loader gets its own shared copy, not the fixture's member, so a recognizer keeps its
    // script even after a later start() has replaced scripted_.
    auto scripted = scripted_;
    blockingWait([&]() -> Task<void> {
      // Named before it is awaited: g++ 12 destroys some temporaries of a
      // co_await expression twice.
      Task<void> loading = recognizer->loadModels(slidingStandInModels(), [scripted](ASRConfig) { return scripted; });
      co_await std::move(loading);
      if (startNow) co_await recognizer->startStreaming(AudioSource::microphone);
    });
    return recognizer;
  }

  // Samples [from, from + count) of the numbered stream, in 1600-sample buffers.
  static void feed(SlidingWindowAsrManager& recognizer, std::int64_t from, std::int64_t count) {
    for (std::int64_t at = from; at < from + count; at += 1600) {
      recognizer.streamAudio(slidingBuffer(testing::slidingStreamSamples(at, std::min<std::int64_t>(1600, from + count - at))));
    }
  }

  // Blocks until the remaining audio has been recognized and gives the final text. An error from
  // finish() comes out of here as an exception, which the failure tests rely on.
  static std::string finish(const std::shared_ptr<SlidingWindowAsrManager>& recognizer) {
    return blockingWait([&]() -> Task<std::string> { co_return co_await recognizer->finish(); });
  }

  // First samples of the windows in the order the engine was called; -1 marks a call that carried
  // no window start.
  std::vector<std::int64_t> starts() const {
    std::vector<std::int64_t> result;
    for (const auto& call : scripted_->calls()) result.push_back(call.windowStart.value_or(-1));
    return result;
  }

  std::shared_ptr<ScriptedAsrManager> scripted_;
};

// Follows the window arithmetic of the default geometry: 2 s left, 11 s chunk, 2 s right, or
// 32000, 176000 and 32000 samples. Chunk n begins at n * 176000 and its window 32000 earlier,
// though not before 0, which gives 0, 144000, 320000 and 496000.
TEST_F(SlidingWindowRecognizerTest, FullWindowsWaitForTheirRightContextAndKeepOnlyTheNextLeftContext) {
  auto recognizer = start();
  // Both holds are set before any audio arrives; set later, they could miss windows that had
  // already run. While a window is held the buffer stands still, so its size and start can be read
  // without a race.
  auto first = scripted_->holdAt(0);
  auto third = scripted_->holdAt(320000);
  // 208000 is the smallest amount that releases the first window: 176000 samples of chunk plus
  // 32000 of right context. There is no left context at the start of a stream, so the rest of the
  // 240000 samples is zero padding.
  feed(*recognizer, 0, 208000);
  ASSERT_TRUE(first->started.wait());
  // Held at the first window: exactly 208000 samples had arrived.
  EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_bufferedSampleCount(); }), 208000);
  const auto firstCall = scripted_->calls().at(0);
  EXPECT_EQ(firstCall.sampleCount, 240000);
  EXPECT_EQ(firstCall.nonZeroSamples, 208000);
  // 208000 / 1280 = 162.5 frames, rounded up to 163, and 163 * 1280 = 208640.
  EXPECT_EQ(firstCall.request.validLength, 208640);  // whole frames
  EXPECT_FALSE(firstCall.request.isLastChunk);
  EXPECT_EQ(firstCall.request.recordFromFrame, std::nullopt);
  first->release();
  feed(*recognizer, 208000, 560000 - 208000);
  ASSERT_TRUE(third->started.wait());
  // Trimming is already done for the third window: its chunk begins at 352000, and what lies
  // before 352000 - 32000 = 320000 has been dropped.
  EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_bufferStartIndex(); }), 320000);
  third->release();
  EXPECT_EQ(finish(recognizer), "");
  EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 144000, 320000, 496000}));  // the last one is the tail
  // After the flush the whole stream counts as processed, so the buffer keeps just the 2 s before
  // its end, as it would for a following chunk.
  EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_bufferStartIndex(); }), 560000 - 32000);
  EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_bufferedSampleCount(); }), 32000);
}

// 5.03 s never completes a chunk with its right context, so the flush alone produces the window.
// 80480 / 1280 = 62.875 frames round up to 63, which gives a valid length of 80640.
TEST_F(SlidingWindowRecognizerTest, FlushOfAShortStreamIsOneLastWindow) {
  auto recognizer = start();
    feed(*recognizer, 0, 80480);  // 5.03 s
    finish(recognizer);
    const auto calls = scripted_->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].windowStart, 0);
    EXPECT_EQ(calls[0].nonZeroSamples, 80480);
    EXPECT_EQ(calls[0].request.validLength, 80640);  // padded to whole frames
    EXPECT_TRUE(calls[0].request.isLastChunk);
  EXPECT_EQ(calls[0].request.recordFromFrame, std::nullopt);  // nothing accumulated yet
}

// 550000 samples stop 10000 short of the 560000 that the third window needs, so the flush has to
// recognize both the third chunk and the rest. This checks that a flush of several windows marks
// just the final one as last.
TEST_F(SlidingWindowRecognizerTest, FlushRecognizesTheTailAndFlagsOnlyTheLastWindow) {
  auto recognizer = start();
  scripted_->answerAt(0, {{2, 4}, {10, 100}, {0.9F, 0.9F}});
  scripted_->answerAt(144000, {{6, 8}, {100, 150}, {0.9F, 0.9F}});
  scripted_->answerAt(320000, {{10}, {150}, {0.9F}});  // global frame 400
  feed(*recognizer, 0, 550000);
  finish(recognizer);
  const auto calls = scripted_->calls();
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 144000, 320000, 496000}));
  // A chunk finished by the flush ends at its own border, 528000, although 22000 further samples
  // are buffered; those are left to the last window.
  EXPECT_EQ(calls[2].nonZeroSamples, 528000 - 320000);
  EXPECT_FALSE(calls[2].request.isLastChunk);
  EXPECT_EQ(calls[2].request.recordFromFrame, std::nullopt);
  EXPECT_EQ(calls[3].nonZeroSamples, 550000 - 496000);
  EXPECT_TRUE(calls[3].request.isLastChunk);
  // The last window overlaps audio that was already recognized, so it is told from which frame to
  // record. The latest token is at global frame 400, the window begins at 496000 / 1280 = 387 in
  // integer division, and 5 frames of margin are taken off: 400 - 387 - 5 = 8.
  EXPECT_EQ(calls[3].request.recordFromFrame, 400 - 496000 / 1280 - 5);
  EXPECT_EQ(calls[3].request.startFrame, 0);
  // Engine frames are relative to the window and are stored with the window's first frame added,
  // rounded down. For the second window 144000 / 1280 gives 112, so 100 and 150 become 212 and
  // 262; for the third it gives 250, so 150 becomes 400.
  EXPECT_EQ(slidingGet<std::vector<std::int64_t>>([&] { return recognizer->TEST_accumulatedTokenTimestamps(); }),
            (std::vector<std::int64_t>{10, 100, 212, 262, 400}));
}

// Four rules share one run: audio sent before the start is kept, other formats are converted, the
// decoder state is carried from window to window, and tokens repeated in the overlap are stored
// once.
TEST_F(SlidingWindowRecognizerTest, InputBeforeStartOtherFormatsDecoderStateAndTrimming) {
  auto recognizer = start(SlidingWindowAsrConfig::defaultConfig(), false);
  // Waiting in the input stream before the start.
  feed(*recognizer, 0, 208000);
  // A second window in another format: 44.1 kHz stereo is converted.
  std::vector<float> stereo(2 * 44100, 0.25F);
  // One second of stereo at 44.1 kHz turns into about 16000 samples at 16 kHz. The check below
  // allows a difference of 64 because a resampler need not return exactly that many.
  recognizer->streamAudio(slidingBuffer(stereo, 44100, 2));
  scripted_->setLastTokenAfterEachWindow(77);
  // The first window gives three tokens with two frames; the flush window
  // repeats its last two tokens at the same global frames.
  scripted_->answerAt(0, {{2, 4, 6}, {150, 160}, {0.9F, 0.9F, 0.9F}});
  // The second window starts at frame 112, so 160 - 112 = 48 is the same moment as frame 160 in
  // the first one. Tokens 4 and 6 come back and are dropped as repeats, and 8 is added. Token 6 is
  // recognized as a repeat even though the first window gave it no frame.
  scripted_->answerOthers({{4, 6, 8}, {160 - 112, 50, 60}, {0.9F, 0.9F, 0.9F}});
  blockingWait([&]() -> Task<void> { co_await recognizer->startStreaming(AudioSource::system); });
  finish(recognizer);
  const auto calls = scripted_->calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].windowStart, 0);
  EXPECT_EQ(calls[1].windowStart, 144000);
  // The converted second of 44.1 kHz stereo follows sample 208000.
  EXPECT_NEAR(static_cast<double>(calls[1].nonZeroSamples), 208000 + 16000 - 144000, 64);
  // The state of the first window was written back for the second.
  EXPECT_EQ(calls[1].lastToken, 77);
  EXPECT_EQ(calls[1].hiddenState, calls[0].hiddenState);
  EXPECT_EQ(slidingGet<std::vector<std::int64_t>>([&] { return recognizer->TEST_accumulatedTokens(); }),
            (std::vector<std::int64_t>{2, 4, 6, 8}));
  // A missing frame becomes -1.
  const auto frames = slidingGet<std::vector<std::int64_t>>([&] { return recognizer->TEST_accumulatedTokenTimestamps(); });
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(frames[2], -1);
  EXPECT_EQ(slidingGet<AudioSource>([&] { return recognizer->source(); }), AudioSource::system);
}

// Windows of the numbered stream, each with one token.
struct SlidingTranscriptRow {
  std::int64_t start;
  std::int64_t token;
  float confidence;
};

// Whatever mix of confident, unsure and silent windows arrives, no text may be lost or reordered
// on its way between the two transcripts. Each round draws 3 to 8 windows of one second with no
// context, so each window covers its own 16000 samples.
TEST_F(SlidingWindowRecognizerTest, TranscriptKeepsEveryWindowText) {
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  // The seed differs from run to run and is printed for that reason: to repeat a failing run, put
  // the printed value in place of the random one.
  std::printf("transcript property seed: %u\n", seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 4; ++round) {
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::custom(1.0, 0.85);
    config.leftContextSeconds = 0;
    config.rightContextSeconds = 0;
    config.minContextForConfirmation = 0;
    auto recognizer = start(config);
    std::vector<std::string> texts;
    const int windows = 3 + static_cast<int>(random() % 6);
    for (int w = 0; w < windows; ++w) {
      const bool empty = random() % 4 == 0;
      const float confidence = random() % 2 == 0 ? 0.95F : 0.5F;
      // A token number is used once per round, so a missing, doubled or swapped window shows up in
      // the joined text. The frame w * 12 + 1 grows with the window, which keeps the tokens in
      // time order: the second window starts at frame 12 and its token lands at 25.
      const std::int64_t token = 2 * (w + 1);
      if (empty) {
        scripted_->answerAt(w * 16000, {{}, {}, {}});
      } else {
        scripted_->answerAt(w * 16000, {{token}, {w * 12 + 1}, {confidence}});
        texts.push_back("w" + std::to_string(token));
      }
    }
    feed(*recognizer, 0, windows * 16000);
    finish(recognizer);
    std::string all;
    // A silent window adds neither text nor a separator, so the expected string holds single
    // spaces. The comparison below joins the two transcripts the same way and leaves out the space
    // when one of them is empty.
    for (const auto& text : texts) all += (all.empty() ? "" : " ") + text;
    const std::string confirmed = slidingGet<std::string>([&] { return recognizer->confirmedTranscript(); });
    const std::string volatileText = slidingGet<std::string>([&] { return recognizer->volatileTranscript(); });
    EXPECT_EQ(confirmed.empty() ? volatileText : volatileText.empty() ? confirmed : confirmed + " " + volatileText, all);
  }
}

// A window is confirmed when enough audio has been received and its confidence reaches the
// threshold. With 2.5 s of required context and one-second windows, the first two come too early
// at 1.0 and 2.0 s, the third passes at 3.0 s with 0.95, and the fourth fails on 0.5 against 0.85.
TEST_F(SlidingWindowRecognizerTest, ConfirmationRowsAndTheirLogs) {
  SlidingWindowAsrConfig config = SlidingWindowAsrConfig::custom(1.0, 0.85);
  config.leftContextSeconds = 0;
  config.rightContextSeconds = 0;
  config.minContextForConfirmation = 2.5;
  testing::LogCapture log;
  auto recognizer = start(config);
  // The stream is taken before any audio is fed, because updates published while nobody holds a
  // stream are dropped.
  auto updates = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
  scripted_->answerAt(0, {{2}, {1}, {0.95F}});          // 1 s received: too early
  scripted_->answerAt(16000, {{}, {}, {}});              // empty text, unconfirmed
  scripted_->answerAt(32000, {{4}, {1}, {0.95F}});       // confirmed: promotes "w2"
  scripted_->answerAt(48000, {{6}, {1}, {0.5F}});        // low confidence: appended
  feed(*recognizer, 0, 64000);
  finish(recognizer);
  std::vector<std::pair<std::string, bool>> seen;
  blockingWait([&]() -> Task<void> {
    // Reads the expected number of updates and then stops. In these tests it is cancel() that ends
    // an update stream, so reading on after finish() alone could wait for an update that does not
    // come.
    for (int i = 0; i < 4; ++i) {
      auto update = co_await updates.next();
      if (!update) break;
      seen.emplace_back(update->text, update->isConfirmed);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"w2", false}, {"", false}, {"w4", true}, {"w6", false}}));
  // Confirming a window promotes the older volatile text, not its own: "w4" is published as
  // confirmed, yet the confirmed transcript is "w2" and "w4" becomes the new volatile text. The
  // unconfirmed "w6" is then appended to it.
  EXPECT_EQ(slidingGet<std::string>([&] { return recognizer->confirmedTranscript(); }), "w2");
  EXPECT_EQ(slidingGet<std::string>([&] { return recognizer->volatileTranscript(); }), "w4 w6");
  std::vector<std::string> transcriptLines;
  for (const auto& line : log.lines("SlidingWindowASR")) {
    if (line.find("VOLATILE") != std::string::npos || line.find("CONFIRMED") != std::string::npos) {
      transcriptLines.push_back(line);
    }
  }
  // The quoted text is that of the window and not of the whole volatile transcript: the second
  // line shows '' although "w2" is still held and is promoted by the third. An empty window is
  // logged with a confidence of 0.1.
  EXPECT_EQ(transcriptLines,
            (std::vector<std::string>{
                "DEBUG VOLATILE (0.95): insufficient context (1.0s) - updated volatile 'w2'",
                "DEBUG VOLATILE (0.1): insufficient context (2.0s) - updated volatile ''",
                "DEBUG CONFIRMED (0.95, 3.0s context): promoted to confirmed; new volatile 'w4'",
                "DEBUG VOLATILE (0.5): low confidence - updated volatile 'w6'"}));
}


// One-second windows without context or a minimum amount of audio, so every 16000 samples fed make
// one window and confidence alone decides on confirmation.
SlidingWindowAsrConfig slidingOneSecondWindows() {
  SlidingWindowAsrConfig config = SlidingWindowAsrConfig::custom(1.0, 0.85);
  config.leftContextSeconds = 0;
  config.rightContextSeconds = 0;
  config.minContextForConfirmation = 0;
  return config;
}

// A failed window costs its own text and nothing else as long as some other window succeeds; the
// count and the warning tell that a part is missing. When all windows fail, finish() throws
// instead of returning an empty text that would look like silence.
TEST_F(SlidingWindowRecognizerTest, FailingWindowsAreCountedRecoveredAndReported) {
  {
    testing::LogCapture log;
    auto recognizer = start(slidingOneSecondWindows());
    auto updates = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>(
        [&] { return recognizer->transcriptionUpdates(); });
    scripted_->answerAt(0, {{2}, {1}, {0.95F}});
    scripted_->failAt(16000, std::make_exception_ptr(ASRError::processingFailed("bad window")));
    scripted_->answerAt(32000, {{4}, {1}, {0.95F}});
    feed(*recognizer, 0, 48000);
    EXPECT_EQ(finish(recognizer), "w2 w4");
    // Needed before the loop below, which reads until the stream ends.
    blockingWait([&]() -> Task<void> { co_await recognizer->cancel(); });  // ends the update stream
    std::vector<std::string> published;
    blockingWait([&]() -> Task<void> {
      while (auto update = co_await updates.next()) published.push_back(update->text);
    });
    EXPECT_EQ(published, (std::vector<std::string>{"w2", "w4"}));  // nothing for the failed window
    const auto calls = scripted_->calls();
    ASSERT_EQ(calls.size(), 3U);
    // Recovery made a fresh state for the window after the failure.
    EXPECT_EQ(calls[1].hiddenState, calls[0].hiddenState);
    EXPECT_NE(calls[2].hiddenState, calls[1].hiddenState);
    EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_failedWindowCount(); }), 1);
    const auto lines = log.lines("SlidingWindowASR");
    auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("ERROR Model processing error (window failure #1): Model processing failed: ASR processing failed: "
                    "bad window"));
    EXPECT_TRUE(has("WARN Attempting error recovery for: Model processing failed: ASR processing failed: bad window"));
    EXPECT_TRUE(has("INFO Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(has("INFO Successfully reset decoder state during error recovery"));
    EXPECT_TRUE(has("WARN 1 window(s) failed during streaming; transcript may be missing segments"));
  }
  testing::LogCapture log;
  auto recognizer = start(slidingOneSecondWindows());
  scripted_->failAt(0, std::make_exception_ptr(ASRError::processingFailed("first")));
  scripted_->failAt(16000, std::make_exception_ptr(ASRError::processingFailed("second")));
  feed(*recognizer, 0, 32000);
  // With several failures the error thrown is the last one, so "second" is expected and "first" is
  // found just in the log.
  EXPECT_EQ(slidingErrorText([&] { finish(recognizer); }), "Model processing failed: ASR processing failed: second");
  const auto lines = log.lines("SlidingWindowASR");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR All 2 window(s) failed to process; throwing last error instead of returning an empty "
                      "transcript"),
            lines.end());
}

// A buffer that cannot be converted is reported and skipped, and the stream goes on: the good
// second that follows is still recognized as a window starting at sample 0.
TEST_F(SlidingWindowRecognizerTest, RecoveryActsPerErrorCase) {
  auto recognizer = start(slidingOneSecondWindows());
  // A buffer the converter refuses (a format it cannot read) is skipped.
  // Three channels of 16-bit integers: the down-mix reads only floats.
  auto refused = korvello::AudioPCMBuffer::create(
      korvello::AudioFormat{korvello::AudioCommonFormat::int16, 16000, 3, false}, 16);
  refused->setFrameLength(16);
  testing::LogCapture log;
  recognizer->streamAudio(std::move(*refused));
  scripted_->answerAt(0, {{2}, {1}, {0.95F}});
  feed(*recognizer, 0, 16000);
  EXPECT_EQ(finish(recognizer), "w2");
  std::vector<std::string> recovery;
  for (const auto& line : log.lines("SlidingWindowASR")) {
    // The first letters are left off so that both spellings match, "error" and "Error", "recovery"
    // and "Recovering".
    if (line.find("rror") != std::string::npos || line.find("ecover") != std::string::npos) recovery.push_back(line);
  }
  ASSERT_GE(recovery.size(), 3U);
  // Compares beginnings only, since the end of the message is the converter's own error text.
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  EXPECT_EQ(recovery[0].rfind("ERROR Audio buffer processing error: Audio buffer processing failed: ", 0), 0U);
  EXPECT_EQ(recovery[1].rfind("WARN Attempting error recovery for: Audio buffer processing failed: ", 0), 0U);
  EXPECT_EQ(recovery[2], "INFO Recovering from audio buffer error");
}

// A result that comes back after reset() or cancel() belongs to a stream that no longer exists. It
// must not reach the tokens, the transcripts, the chunk count or the failure count.
TEST_F(SlidingWindowRecognizerTest, AWindowHeldAcrossResetOrCancelLeavesNoTrace) {
  {
    auto recognizer = start(slidingOneSecondWindows());
    auto held = scripted_->holdAt(0);
    scripted_->answerAt(0, {{2}, {1}, {0.95F}});
    scripted_->answerAt(16000, {{4}, {1}, {0.95F}});
    feed(*recognizer, 0, 16000);
    // Waits until the engine is inside the window. Without this the reset could run before the
    // window begins, and the late result under test would not occur.
    ASSERT_TRUE(held->started.wait());
    blockingWait([&]() -> Task<void> { co_await recognizer->reset(); });
    held->release();
    // After the reset the next window starts at the first new sample, which
    // the numbered stream marks as 16000.
    feed(*recognizer, 16000, 16000);
    EXPECT_EQ(finish(recognizer), "w4");
    EXPECT_EQ(slidingGet<std::vector<std::int64_t>>([&] { return recognizer->TEST_accumulatedTokens(); }),
              (std::vector<std::int64_t>{4}));
    EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_processedChunks(); }), 1);
    // The index counts from zero again after the reset: one second of new audio gives 16000, where
    // a kept position would give 32000.
    EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_bufferStartIndex(); }), 16000);
    EXPECT_EQ(slidingGet<std::string>([&] { return recognizer->confirmedTranscript(); }) +
                  slidingGet<std::string>([&] { return recognizer->volatileTranscript(); }),
              "w4");
  }
  testing::LogCapture log;
  auto recognizer = start(slidingOneSecondWindows());
  auto held = scripted_->holdAt(0);
  feed(*recognizer, 0, 16000);
  ASSERT_TRUE(held->started.wait());
  blockingWait([&]() -> Task<void> { co_await recognizer->cancel(); });
  // The hold is not released before this call, so finish() has to return without the held window's
  // answer. It gives an empty text and no error, because a cancelled window is not counted as a
  // failed one.
  EXPECT_EQ(finish(recognizer), "");
  EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_failedWindowCount(); }), 0);
  EXPECT_EQ(slidingGet<std::int64_t>([&] { return recognizer->TEST_processedChunks(); }), 0);
  for (const auto& line : log.lines("SlidingWindowASR")) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// Asking for a second stream ends the first and moves the updates to the new one. The end of the
// replaced stream is handled separately, and it must not clear the continuation that has taken its
// place.
TEST_F(SlidingWindowRecognizerTest, OnlyTheNewestUpdateStreamIsFed) {
  auto recognizer = start(slidingOneSecondWindows());
  auto older = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
  auto newer = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
  scripted_->answerOthers({{2}, {1}, {0.95F}});
  feed(*recognizer, 0, 16000);
  finish(recognizer);
  // The replaced stream ended with nothing in it.
  EXPECT_FALSE(blockingWait([&]() -> Task<bool> { co_return (co_await older.next()).has_value(); }));
  // Its late end did not silence the newer one.
  auto first = blockingWait([&]() -> Task<std::optional<SlidingWindowTranscriptionUpdate>> { co_return co_await newer.next(); });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, "w2");
  EXPECT_EQ(first->tokenIds, (std::vector<std::int64_t>{2}));
  ASSERT_EQ(first->tokenTimings.size(), 1U);
  EXPECT_EQ(first->tokenTimings[0].tokenId, 2);
}

// Dropping the stream object has to clear the stored continuation, otherwise the recognizer would
// go on holding one that nobody reads.
TEST_F(SlidingWindowRecognizerTest, ACancelledConsumerClearsItsContinuation) {
  auto recognizer = start(slidingOneSecondWindows());
  auto snapshot = [&] {
    return blockingWait([&]() -> Task<SlidingWindowAsrManager::StartingSnapshot> {
      co_return co_await recognizer->TEST_startingSnapshot();
    });
  };
  {
    auto updates = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
    EXPECT_TRUE(snapshot().updateContinuation);
  }  // dropping the stream ends it as cancelled
  // The clearing runs as a task of its own on the recognizer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (snapshot().updateContinuation && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(snapshot().updateContinuation);
  // Later windows are dropped until a new stream is read, which is fed.
  scripted_->answerOthers({{2}, {1}, {0.95F}});
  feed(*recognizer, 0, 16000);
  // The first window may still be in progress when this stream is made, so the test cannot know
  // which window arrives first. It therefore asks for one update and does not check its text.
  auto later = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
  feed(*recognizer, 16000, 16000);
  finish(recognizer);
  auto update = blockingWait([&]() -> Task<std::optional<SlidingWindowTranscriptionUpdate>> { co_return co_await later.next(); });
  ASSERT_TRUE(update.has_value());
}

// A refused start has to change nothing. Loading accepts any geometry, and it is startStreaming()
// that checks it, so the bad configurations are loaded first and refused afterwards.
TEST_F(SlidingWindowRecognizerTest, StartRefusesEachBadStartWithItsText) {
  // With load false the recognizer is only made. That isolates the missing-models error, for which
  // the configuration has to be a valid one.
  auto refusal = [this](SlidingWindowAsrConfig config, bool load) {
    auto recognizer = load ? start(config, false) : SlidingWindowAsrManager::make(config);
    return slidingErrorText([&] {
      blockingWait([&]() -> Task<void> { co_await recognizer->startStreaming(AudioSource::system); });
    });
  };
  SlidingWindowAsrConfig wide = SlidingWindowAsrConfig::defaultConfig();
  wide.chunkSeconds = 12;
  EXPECT_EQ(refusal(wide, true).rfind("Invalid configuration: leftContextSeconds + chunkSeconds", 0), 0U);
  SlidingWindowAsrConfig zero = SlidingWindowAsrConfig::defaultConfig();
  zero.chunkSeconds = 0;
  EXPECT_EQ(refusal(zero, true).rfind("Invalid configuration: chunkSeconds = 0.0s", 0), 0U);
  SlidingWindowAsrConfig nanLeft = SlidingWindowAsrConfig::defaultConfig();
  nanLeft.leftContextSeconds = std::nan("");
  EXPECT_EQ(refusal(nanLeft, true), "Invalid configuration: leftContextSeconds = nans is not a finite, non-negative duration");
  SlidingWindowAsrConfig negativeRight = SlidingWindowAsrConfig::defaultConfig();
  negativeRight.rightContextSeconds = -1;
  EXPECT_EQ(refusal(negativeRight, true),
            "Invalid configuration: rightContextSeconds = -1.0s is not a finite, non-negative duration");
  EXPECT_EQ(refusal(SlidingWindowAsrConfig::defaultConfig(), false), ASRError::notInitialized().what());

  auto running = start();
  // The message names the source that is already running, microphone, and not the system source
  // asked for; the running source also stays as it was.
  EXPECT_EQ(slidingErrorText([&] {
              blockingWait([&]() -> Task<void> { co_await running->startStreaming(AudioSource::system); });
            }),
            "A stream already exists for source: microphone");
  EXPECT_EQ(slidingGet<AudioSource>([&] { return running->source(); }), AudioSource::microphone);

  // After cleanup() the loaded models are gone, so a start is refused with the same error as on a
  // recognizer that had none.
  auto cleaned = start(SlidingWindowAsrConfig::defaultConfig(), false);
  blockingWait([&]() -> Task<void> { co_await cleaned->cleanup(); });
  EXPECT_EQ(slidingErrorText([&] {
              blockingWait([&]() -> Task<void> { co_await cleaned->startStreaming(AudioSource::system); });
            }),
            ASRError::notInitialized().what());
}

// Stands in for the boosting step and records what the recognizer passes to it. It leaves "w6"
// unchanged by returning no value and replaces other texts with a numbered one, so the expected
// transcript shows which call produced it.
class SlidingRecordingRescorer final : public SlidingWindowRescorer {
public:
  struct Call {
    std::string text;
    std::vector<TokenTiming> timings;
    std::size_t samples = 0;
  };
  Task<std::optional<SlidingWindowRescoring>> rescore(std::string text, std::vector<TokenTiming> tokenTimings,
                                                      std::vector<float> audioSamples) override {
    calls.push_back({text, tokenTimings, audioSamples.size()});
    if (text == "w6") co_return std::nullopt;
    SlidingWindowRescoring output;
    // The call has been recorded by now, so the numbering starts at 1 and the first result is
    // "Boosted1".
    output.text = "Boosted" + std::to_string(calls.size());
    // Covers three shapes of replacement: one applied, one proposed but not applied, and one
    // marked as applied without a word. The recognizer has to cope with the missing word.
    output.replacements = {{std::string("Boosted"), true}, {std::string("Maybe"), false}, {std::nullopt, true}};
    co_return output;
  }
  std::vector<Call> calls;  // on the recognizer's executor
};

// Two of the three windows reach the rescorer. "w2" comes back changed, "w4" stays below the
// threshold and is passed over, and "w6" is offered but keeps its text.
TEST_F(SlidingWindowRecognizerTest, ConfirmedWindowsAreRescored) {
  SlidingWindowAsrConfig config = slidingOneSecondWindows();
  auto recognizer = start(config);
  auto rescorer = std::make_shared<SlidingRecordingRescorer>();
  blockingWait([&]() -> Task<void> {
    Task<void> installing = recognizer->TEST_setVocabularyRescorer(rescorer);
    co_await std::move(installing);
  });
  auto updates = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
  scripted_->answerAt(0, {{2}, {1}, {0.95F}});
  scripted_->answerAt(16000, {{4}, {2}, {0.5F}});   // not confirmed: not rescored
  scripted_->answerAt(32000, {{6}, {3}, {0.95F}});  // rescorer keeps the text
  feed(*recognizer, 0, 48000);
  // With boosting the final text is both transcripts.
  EXPECT_EQ(finish(recognizer), "Boosted1 w4 w6");
  ASSERT_EQ(rescorer->calls.size(), 2U);
  EXPECT_EQ(rescorer->calls[0].text, "w2");
  EXPECT_EQ(rescorer->calls[1].text, "w6");
  // The engine gets windows padded to whole frames, here 13 * 1280 = 16640 samples, while the
  // rescorer gets the 16000 real ones.
  EXPECT_EQ(rescorer->calls[1].samples, 16000U);  // unpadded
  ASSERT_EQ(rescorer->calls[1].timings.size(), 1U);
  const double relativeStart = rescorer->calls[1].timings[0].startTime;
  std::vector<std::string> texts;
  std::vector<double> starts;
  blockingWait([&]() -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      auto update = co_await updates.next();
      if (!update) break;
      texts.push_back(update->text);
      starts.push_back(update->tokenTimings.at(0).startTime);
    }
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"Boosted1", "w4", "w6"}));
  // The rescorer saw window-relative times; the published ones stay global.
  EXPECT_NEAR(starts[2] - relativeStart, 2.0, 1e-9);
}

// Boosting over the CTC stand-ins: the tokenizer is read from the support
// folder's cache, which each test points at a scratch folder.
class SlidingWindowBoostingTest : public SlidingWindowRecognizerTest {
protected:
  SlidingWindowBoostingTest()
      : scratch_(korvello::PrivateScratchDirectory::create("sondrel-sliding-boost")),
        support_(std::filesystem::path(scratch_.path())) {}

  static std::filesystem::path ctcFolder() {
    return testing::ctcKeywordModelFolder(KORVELLO_CTC_KEYWORD_MODELS, CtcModelVariant::ctc110m);
  }
  static const CtcModels& ctcModels() {
    static const CtcModels models =
        blockingWait([] { return CtcModels::loadDirect(ctcFolder(), CtcModelVariant::ctc110m); });
    return models;
  }
  // Copies the tokenizer to where boosting looks for it. The path depends on the support folder
  // override, so this has to run while the fixture exists. Call it once per test: copy_file
  // without options throws when the target is already there.
  static void installTokenizer() {
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ctcFolder() / "tokenizer.json", folder / "tokenizer.json");
  }
  // Builds terms with their token ids already filled in. The tokenizer comes straight from the
  // model folder and not from the cache, so a vocabulary can be made in a test that has not called
  // installTokenizer().
  static CustomVocabularyContext vocabulary(std::vector<std::string> texts) {
    static const auto tokenizer = blockingWait([] { return CtcTokenizer::load(ctcFolder()); });
    CustomVocabularyContext result;
    for (auto& text : texts) {
      auto ids = tokenizer->encode(text);
      result.terms.emplace_back(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
    }
    return result;
  }
  static void configure(SlidingWindowAsrManager& recognizer, CustomVocabularyContext terms) {
    blockingWait([&]() -> Task<void> {
      Task<void> configuring = recognizer.configureVocabularyBoosting(std::move(terms), ctcModels());
      co_await std::move(configuring);
    });
  }

  // The order of these two matters: support_ is built from the path of scratch_, so scratch_ must
  // be declared first. Members are destroyed in reverse, so the override ends before the folder it
  // points at.
  korvello::PrivateScratchDirectory scratch_;
  testing::ApplicationSupportOverride support_;
};

// Runs the real boosting session on its own, without a recognizer: two misheard words, "cooper
// netties", have to become the single term that the audio encodes.
TEST_F(SlidingWindowBoostingTest, TheSessionRescorerCarriesTheTextAndTheReplacements) {
  installTokenizer();
  VocabularyBoostingSession session =
      blockingWait([&] { return VocabularyBoostingSession::create(vocabulary({"Kubernetes"}), ctcModels()); });
  auto rescorer = makeBoostingRescorer(std::move(session));
  // "Kubernetes" coded from inside the third word, one token of 0.5 s each.
  const std::string text = "we run cooper netties today";
  std::vector<TokenTiming> timings;
  double at = 0.5;
  for (const char* word : {"we", "run", "cooper", "netties", "today"}) {
    timings.push_back({std::string("\u2581") + word, 0, at, at + 0.5, 1.0F});
    at += 0.5;
  }
  std::map<std::int64_t, std::int64_t> frames;
  // Places the term in time: 1.55 s is sample 24800, and 24800 / 1277 = 19.4 is rounded up to
  // frame 20. That lies inside the third word, which runs from 1.5 to 2.0 s. The following token
  // ids take one frame each.
  const auto first = static_cast<std::int64_t>(std::ceil(1.55 * 16000 / 1277.0));
  const auto ids = *vocabulary({"Kubernetes"}).terms[0].ctcTokenIds;
  for (std::size_t k = 0; k < ids.size(); ++k) frames[first + static_cast<std::int64_t>(k)] = ids[k];
  const auto audio = testing::ctcCodedAudio(240000, frames);

  const auto output = blockingWait([&] { return rescorer->rescore(text, timings, audio); });
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->text, "we run Kubernetes today");
  ASSERT_FALSE(output->replacements.empty());
  bool applied = false;
  // Looks for one applied replacement with the right word, so other entries in the list do not
  // make the test fail.
  for (const auto& replacement : output->replacements) {
    applied = applied || (replacement.shouldReplace && replacement.replacementWord == std::optional<std::string>("Kubernetes"));
  }
  EXPECT_TRUE(applied);
  // A text the session keeps is no rescoring.
  EXPECT_EQ(blockingWait([&] { return rescorer->rescore("we run today", timings, testing::ctcCodedAudio(240000, {})); }),
            std::nullopt);
}

// Boosting reads its tokenizer while it is being configured, so a missing file shows up there as
// an exception and no success line is logged. The same recognizer can be configured after that
// failure, and again with another vocabulary.
TEST_F(SlidingWindowBoostingTest, ConfiguringLogsTheSizeRescoresConfirmedWindowsAndFailsWithoutATokenizer) {
  auto recognizer = start(slidingOneSecondWindows());
  // The engine's own start lines may land at any time: only boosting's count.
  const auto boostingLines = [](const testing::LogCapture& capture) {
    std::vector<std::string> lines;
    for (auto& line : capture.lines("SlidingWindowASR")) {
      if (line.find("Vocabulary boosting") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  {
    testing::LogCapture log;
    EXPECT_THROW(configure(*recognizer, vocabulary({"Kubernetes"})), CtcTokenizer::Error);
    EXPECT_TRUE(boostingLines(log).empty());
  }
  installTokenizer();
  std::vector<std::string> eleven{"Kubernetes"};
  // Adds ten fillers, 'a' to 'j', to the one real term. The two calls below use the first 10 and
  // then all 11 terms, the two sides of the border at which a vocabulary counts as large.
  for (char c = 'a'; c < 'k'; ++c) eleven.push_back(std::string("filler") + c);
  testing::LogCapture log;
  configure(*recognizer, vocabulary(std::vector<std::string>(eleven.begin(), eleven.begin() + 10)));
  configure(*recognizer, vocabulary(eleven));
  EXPECT_EQ(boostingLines(log), (std::vector<std::string>{"INFO Vocabulary boosting configured with 10 terms (isLargeVocab: false)",
                                             "INFO Vocabulary boosting configured with 11 terms (isLargeVocab: true)"}));
  // A confirmed window now goes through the CTC encoder; the text stays.
  scripted_->answerAt(0, {{2}, {1}, {0.95F}});
  // The text alone cannot show that the encoder ran, because "w2" is expected with or without
  // boosting. The number of model predictions is therefore compared before and after.
  const std::int64_t before = korvello::MLModel::TEST_predictionCount();
  feed(*recognizer, 0, 16000);
  EXPECT_EQ(finish(recognizer), "w2");
  EXPECT_GT(korvello::MLModel::TEST_predictionCount(), before);
}

// Uses the real engine on audio whose frames encode known tokens, so text, token ids and frames
// can be compared exactly. It covers what scripted answers cannot: that the overlaps of real
// windows are merged with no token lost or doubled.
TEST_F(SlidingWindowRecognizerTest, CodedAudioEndToEndOnTheRealManager) {
  const auto stream = testing::makeParakeetCodedStream(7, 150, 8192);
  ASSERT_LE(stream.samples.size(), 40U * 16000U);
  std::vector<float> samples = stream.samples;
  // Fills up with silence to 40 s. The check above makes sure that nothing is cut off, and 640000
  // samples divide evenly into 400 buffers of 1600, so the feeding loop does not read past the
  // end.
  samples.resize(40 * 16000, 0.0F);
  std::string coded;
  for (auto token : stream.tokens) coded += (coded.empty() ? "w" : " w") + std::to_string(token);
  for (const bool confirmAll : {false, true}) {
    SCOPED_TRACE(confirmAll);
    // Whole frames everywhere, so that each window reads the frame codes:
    // 24 + 128 + 24 frames.
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
    // 1.92 s is 30720 samples or 24 frames, and 10.24 s is 163840 samples or 128 frames. The 176
    // frames together last 14.08 s, within the 15 s limit. Lengths that are not whole frames would
    // shift later windows against the codes.
    config.leftContextSeconds = 1.92;
    config.chunkSeconds = 10.24;
    config.rightContextSeconds = 1.92;
    if (confirmAll) {
      // A threshold of 0 leaves the amount of audio as the deciding rule. Windows before 20 s stay
      // volatile and later ones are confirmed, so both transcripts take part in the join checked
      // at the end.
      config.confirmationThreshold = 0;
      config.minContextForConfirmation = 20;
    }
    auto recognizer = SlidingWindowAsrManager::make(config);
    blockingWait([&]() -> Task<void> {
      Task<void> loading = recognizer->loadModels(slidingStandInModels());
      co_await std::move(loading);
      co_await recognizer->startStreaming(AudioSource::microphone);
    });
    auto updates = slidingGet<korvello::AsyncStream<SlidingWindowTranscriptionUpdate>>([&] { return recognizer->transcriptionUpdates(); });
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
      recognizer->streamAudio(slidingBuffer(std::vector<float>(samples.begin() + at, samples.begin() + at + 1600)));
    }
    EXPECT_EQ(finish(recognizer), coded);
    std::vector<std::int64_t> published;
    blockingWait([&]() -> Task<void> {
      // Counts tokens and not updates, since one window can publish any number of them.
      while (published.size() < stream.tokens.size()) {
        auto update = co_await updates.next();
        if (!update) break;
        published.insert(published.end(), update->tokenIds.begin(), update->tokenIds.end());
      }
    });
    EXPECT_EQ(published, stream.tokens);
    EXPECT_EQ(slidingGet<std::vector<std::int64_t>>([&] { return recognizer->TEST_accumulatedTokenTimestamps(); }),
              stream.tokenFrames);
    if (confirmAll) {
      const std::string confirmed = slidingGet<std::string>([&] { return recognizer->confirmedTranscript(); });
      const std::string volatileText = slidingGet<std::string>([&] { return recognizer->volatileTranscript(); });
      EXPECT_FALSE(confirmed.empty());
      EXPECT_EQ(confirmed + " " + volatileText, coded);
    }
  }
}


// Also switches offline mode on, a side effect the session tests depend on: a session made with
// this folder then loads the local set.
std::filesystem::path slidingStandInFolder() {
  ModelHub::setOfflineMode(true);
  return std::filesystem::path(KORVELLO_PARAKEET_MODELS) / folderName(Repo::parakeetV3);
}

std::vector<std::string> slidingSessionLines(const testing::LogCapture& log) { return log.lines("SlidingWindowSession"); }

// The exact log lists are the proof here. The loading lines appear once for two sources, which
// shows the set is shared, and they come before the first stream is created.
TEST(SlidingWindowAsrSessionTest, StreamsShareOneModelLoadAndComeBackWhenAskedAgain) {
  testing::LogCapture log;
  auto session = SlidingWindowAsrSession::make(slidingStandInFolder());
  std::shared_ptr<SlidingWindowAsrManager> microphone, again, system;
  blockingWait([&]() -> Task<void> {
    // Tasks are named before they are awaited: g++ 12 destroys some
    // temporaries of a co_await expression twice.
    auto creatingMicrophone = session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    microphone = co_await std::move(creatingMicrophone);
    // A different configuration is passed on purpose: an existing recognizer is returned as it is,
    // with a warning, and is not reconfigured.
    auto creatingAgain = session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    again = co_await std::move(creatingAgain);
    auto creatingSystem = session->createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    system = co_await std::move(creatingSystem);
    co_await session->removeStream(AudioSource::system);
    // Removing a source that has no stream does nothing and logs nothing, which is why the list
    // below has a single removal line.
    co_await session->removeStream(AudioSource::system);
  });
  EXPECT_EQ(microphone, again);
  EXPECT_NE(microphone, system);
  EXPECT_EQ(again->config(), SlidingWindowAsrConfig::defaultConfig());  // the second configuration had no effect
  // The test's own pointer keeps the recognizer usable after the session has let go of it.
  EXPECT_EQ(slidingGet<AudioSource>([&] { return system->source(); }), AudioSource::system);
  EXPECT_EQ(slidingSessionLines(log),
            (std::vector<std::string>{"INFO Created new SlidingWindowAsrSession",
                                      "INFO Loading ASR models for session...", "INFO ASR models loaded successfully",
                                      "INFO Creating new stream for source: microphone",
                                      "WARN Stream already exists for source: microphone. Returning existing stream.",
                                      "INFO Creating new stream for source: system",
                                      "INFO Removed stream for source: system"}));
  log.clear();
  blockingWait([&]() -> Task<void> {
    co_await session->loadModels();
    co_await session->cleanup();
  });
  EXPECT_EQ(slidingSessionLines(log),
            (std::vector<std::string>{"INFO Models already loaded, skipping initialization",
                                      "INFO Cleaning up SlidingWindowAsrSession...",
                                      "INFO Cancelled stream for source: microphone",
                                      "INFO SlidingWindowAsrSession cleanup complete"}));
  const auto recognizerLines = log.lines("SlidingWindowASR");
  EXPECT_NE(std::find(recognizerLines.begin(), recognizerLines.end(), "INFO SlidingWindowAsrManager cancelled"),
            recognizerLines.end());
  EXPECT_TRUE(slidingGet<SlidingWindowAsrSession::Streams>([&] { return session->activeStreams(); }).empty());
  EXPECT_FALSE(slidingGet<bool>([&] { return session->TEST_hasModels(); }));
  log.clear();
  // Cleanup forgets the models but does not close the session: the next createStream() has to load
  // them again.
  blockingWait([&]() -> Task<void> {
    auto creating = session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    co_await std::move(creating);
  });
  const auto reload = slidingSessionLines(log);
  EXPECT_NE(std::find(reload.begin(), reload.end(), "INFO Loading ASR models for session..."), reload.end());
}

// The source alone is the key for engines. A second request for the same source with another
// variant returns the first engine, and no second one is made.
TEST(SlidingWindowAsrSessionTest, EnginesAreMadeOncePerSourceAndResetAtCleanup) {
  testing::FakeStreamingManagerFactory fakes;
  // Both kinds are replaced by fakes, although one is expected to be made. If the second request
  // did create an engine, it would be a fake too and show up in the count.
  testing::ScopedStreamingManagerMaker nemotron(StreamingManagerKind::nemotron, fakes.maker());
  testing::ScopedStreamingManagerMaker eou(StreamingManagerKind::endOfUtterance, fakes.maker());
  testing::LogCapture log;
  auto session = SlidingWindowAsrSession::make(slidingStandInFolder());
  std::shared_ptr<StreamingAsrManager> first, second;
  blockingWait([&]() -> Task<void> {
    first = co_await session->createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system);
    second = co_await session->createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system);
  });
  EXPECT_EQ(first, second);
  ASSERT_EQ(fakes.made().size(), 1U);
  EXPECT_EQ(fakes.made()[0]->calls(), (std::vector<std::string>{"loadModels"}));
  EXPECT_EQ(std::get<NemotronManagerArguments>(fakes.made()[0]->arguments()).requestedChunkSize,
            NemotronChunkSize::ms560);

  // A failed load stores nothing.
  fakes.failLoads(std::make_exception_ptr(ASRError::modelLoadFailed()));
  EXPECT_THROW(blockingWait([&]() -> Task<void> {
                 co_await session->createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
               }),
               ASRError);
  EXPECT_EQ(slidingGet<SlidingWindowAsrSession::Engines>([&] { return session->TEST_engines(); }).size(), 1U);

  // A throwing reset does not stop the cleanup.
  fakes.made()[0]->failReset(std::make_exception_ptr(ASRError::processingFailed("reset")));
  log.clear();
  blockingWait([&]() -> Task<void> {
    // There is no microphone engine to remove, and the log below confirms that this stays silent.
    co_await session->removeEngine(AudioSource::microphone);
    co_await session->cleanup();
  });
  EXPECT_EQ(fakes.made()[0]->calls(), (std::vector<std::string>{"loadModels", "reset"}));
  // The reset line is written even though the reset threw, since cleanup ignores that error and
  // carries on.
  EXPECT_EQ(slidingSessionLines(log),
            (std::vector<std::string>{"INFO Cleaning up SlidingWindowAsrSession...",
                                      "INFO Reset engine for source: system",
                                      "INFO SlidingWindowAsrSession cleanup complete"}));
  EXPECT_EQ(slidingGet<std::shared_ptr<StreamingAsrManager>>([&] { return session->getEngine(AudioSource::system); }), nullptr);
}

// The log names the variant by its readable name and not by the enumerator. No model loading lines
// are expected: creating an engine does not touch the session's shared recognizer models.
TEST(SlidingWindowAsrSessionTest, EngineCreationLogsTheVariantsName) {
  testing::FakeStreamingManagerFactory fakes;
  testing::ScopedStreamingManagerMaker nemotron(StreamingManagerKind::nemotron, fakes.maker());
  testing::LogCapture log;
  auto session = SlidingWindowAsrSession::make(slidingStandInFolder());
  blockingWait([&]() -> Task<void> {
    co_await session->createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone);
    co_await session->createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone);
    co_await session->removeEngine(AudioSource::microphone);
  });
  EXPECT_EQ(slidingSessionLines(log),
            (std::vector<std::string>{"INFO Created new SlidingWindowAsrSession",
                                      "INFO Creating Nemotron 0.6B (560ms) engine for source: microphone",
                                      "WARN Engine already exists for source: microphone. Returning existing engine.",
                                      "INFO Removed engine for source: microphone"}));
}

// An error while loading has to reach the caller of createStream() and leave neither models nor a
// half-made stream behind.
TEST(SlidingWindowAsrSessionTest, AFailedModelLoadLeavesTheSessionWithoutModels) {
  korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("sliding-session-no-models");
  const std::filesystem::path empty = std::filesystem::path(scratch.path()) / "models";
  std::filesystem::create_directories(empty);
  // The missing models are asked of a hub of the test's own, whose
  // repository is empty.
  testing::FakeHubServer hub(scratch.path());
  testing::HubTestEnvironment environment(hub);
  // An empty JSON list as the answer to the file listing, so there is nothing to download. It must
  // be set before the session asks for its models.
  hub.setTree(remotePath(Repo::parakeetV3), "", {"[]"});
  auto session = SlidingWindowAsrSession::make(empty / "parakeet-tdt-0.6b-v3");
  EXPECT_THROW(blockingWait([&]() -> Task<void> {
                 auto creating = session->createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
                 co_await std::move(creating);
               }),
               korvello::Error);
  EXPECT_FALSE(slidingGet<bool>([&] { return session->TEST_hasModels(); }));
  EXPECT_TRUE(slidingGet<SlidingWindowAsrSession::Streams>([&] { return session->activeStreams(); }).empty());
}

// Reports the state of a recognizer that has been made but not loaded or started. The values are
// read in one snapshot taken on the recognizer itself, and each is reduced to present or absent,
// zero or not, empty or not.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "SlidingWindowAsrManager", answers) {
  using korvello::testing::StartingState;
  auto recognizer = SlidingWindowAsrManager::make(SlidingWindowAsrConfig::defaultConfig());
  const auto state = blockingWait([&]() -> Task<SlidingWindowAsrManager::StartingSnapshot> {
    co_return co_await recognizer->TEST_startingSnapshot();
  });
  answers.text("logger.subsystem", recognizer->logger().subsystem());
  answers.text("logger.category", recognizer->logger().category());
  auto presence = [](bool present) { return present ? StartingState::present : StartingState::absent; };
  answers.state("asrManager", presence(state.asrManager));
  answers.state("decoderState", presence(state.decoderState));
  answers.state("lastWindowError", presence(state.lastWindowError));
  answers.state("recognizerTask", presence(state.recognizerTask));
  answers.state("startTime", presence(state.startTime));
  answers.state("updateContinuation", presence(state.updateContinuation));
  answers.state("bufferStartIndex", korvello::testing::zeroness(state.bufferStartIndex));
  answers.state("failedWindowCount", korvello::testing::zeroness(state.failedWindowCount));
  answers.state("lastProcessedFrame", korvello::testing::zeroness(state.lastProcessedFrame));
  answers.state("nextWindowCenterStart", korvello::testing::zeroness(state.nextWindowCenterStart));
  answers.state("processedChunks", korvello::testing::zeroness(state.processedChunks));
  answers.state("segmentIndex", korvello::testing::zeroness(state.segmentIndex));
  // The snapshot carries these lists as element counts, so zero is reported as an empty list and
  // not as the number zero.
  answers.state("accumulatedTokenTimestamps", state.accumulatedTokenTimestamps == 0 ? StartingState::emptyList
                                                                                     : StartingState::nonEmptyList);
  answers.state("accumulatedTokens", state.accumulatedTokens == 0 ? StartingState::emptyList : StartingState::nonEmptyList);
  answers.state("sampleBuffer", state.sampleBuffer == 0 ? StartingState::emptyList : StartingState::nonEmptyList);
}

// Reads a new session on which nothing has been requested, so no models folder is needed and both
// maps are expected to be as the constructor left them.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "SlidingWindowAsrSession", answers) {
  auto session = SlidingWindowAsrSession::make();
  answers.text("logger.subsystem", session->logger().subsystem());
  answers.text("logger.category", session->logger().category());
  answers.state("engines", korvello::testing::emptiness(blockingWait([&] { return session->TEST_engines(); })));
  answers.state("streams", korvello::testing::emptiness(blockingWait([&] { return session->activeStreams(); })));
}

}  // namespace
}  // namespace sondrel
