/*
 * Checks the batch inference code at two levels. Most tests swap the library's functions for fakes
 * that read a scripted answer from one global record and write down the parameters they receive,
 * so a test sets the script, runs a transcription and compares both sides. The last test runs the
 * real library on a tiny model and wraps its abort callback to cancel from a second thread at a
 * known moment. Both levels rely on globals, because the library table holds plain function
 * pointers that cannot carry state.
 */
#include "transcription/whisper/whisper_batch_inference_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/concurrency/testing/event.h"
#include "platform/process/running_processes.h"
#include "transcription/whisper/whisper_cancellation_token.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello {
namespace {

// A stand-in for whisper.cpp's recognition functions: records what it is
// given and answers from a script. One test at a time uses it.
struct FakeRecognition {
  whisper_context_params contextParams{};
  std::string loadedPath;
  bool loadFails = false;
  whisper_full_params fullParams{};
  std::optional<std::string> prompt;  // copied while the call runs
  std::string language;
  int status = 0;
  // When set, fakeFull calls the abort callback once, as the real library would during a run, and
  // keeps the answer in pollAnswer.
  bool pollDuringRun = false;
  bool pollAnswer = false;
  struct Token {
    whisper_token id;
    const char* text;
    std::int64_t t0, t1, tDtw;
  };
  struct Segment {
    std::int64_t t0, t1;
    const char* text;
    std::vector<Token> tokens = {};
  };
  std::vector<Segment> segments;
  int frees = 0;
};
FakeRecognition fake;
// Only the address of this integer is used, as a non-null context; the fakes never look behind the
// pointer.
int fakeContextStorage;

whisper_context* fakeInit(const char* path, whisper_context_params params) {
  fake.loadedPath = path;
  fake.contextParams = params;
  return fake.loadFails ? nullptr : reinterpret_cast<whisper_context*>(&fakeContextStorage);
}
void fakeFree(whisper_context*) { ++fake.frees; }
// Prompt and language are copied into strings here because the pointers in the parameters need
// only live as long as the call. The saved fullParams must therefore not have its string pointers
// read later.
int fakeFull(whisper_context*, whisper_full_params params, const float*, int) {
  fake.fullParams = params;
  // A null prompt becomes nullopt and an empty one an empty string, so tests can tell "no prompt"
  // from "blank prompt".
  fake.prompt = params.initial_prompt ? std::optional<std::string>(params.initial_prompt) : std::nullopt;
  fake.language = params.language ? params.language : "";
  if (fake.pollDuringRun) fake.pollAnswer = params.abort_callback(params.abort_callback_user_data);
  return fake.status;
}
int fakeCount(whisper_context*) { return static_cast<int>(fake.segments.size()); }
std::int64_t fakeT0(whisper_context*, int i) { return fake.segments[i].t0; }
std::int64_t fakeT1(whisper_context*, int i) { return fake.segments[i].t1; }
const char* fakeText(whisper_context*, int i) { return fake.segments[i].text; }
// Token ids from the end-of-text id upward are special tokens in whisper.cpp, so a test makes a
// timestamp token with kFakeEot + 5 and gives spoken tokens small ids.
constexpr whisper_token kFakeEot = 100;
int fakeTokenCount(whisper_context*, int i) { return static_cast<int>(fake.segments[i].tokens.size()); }
const char* fakeTokenText(whisper_context*, int i, int j) { return fake.segments[i].tokens[j].text; }
whisper_token_data fakeTokenData(whisper_context*, int i, int j) {
  const FakeRecognition::Token& t = fake.segments[i].tokens[j];
  // The values are positional and must follow the field order of whisper_token_data: the id comes
  // first, and the start, end and DTW times come just before the last field.
  return {t.id, 0, 1, 0, 0, 0, t.t0, t.t1, t.tDtw, 0};
}
whisper_token fakeEot(whisper_context*) { return kFakeEot; }

// Replaces the functions that load, run, read back and free. Entries not assigned here keep the
// defaults of WhisperLibrary, which are the real functions, as the tiny-model test relies on.
WhisperLibrary fakeLibrary() {
  WhisperLibrary library;
  library.initFromFile = &fakeInit;
  library.free = &fakeFree;
  library.full = &fakeFull;
  library.fullSegmentCount = &fakeCount;
  library.segmentT0 = &fakeT0;
  library.segmentT1 = &fakeT1;
  library.segmentText = &fakeText;
  library.tokenCount = &fakeTokenCount;
  library.tokenText = &fakeTokenText;
  library.tokenData = &fakeTokenData;
  library.eotToken = &fakeEot;
  return library;
}

class NativeInferenceOverFakeLibrary : public ::testing::Test {
protected:
  // The record is global, so without this reset a script or a captured value would leak from one
  // test into the next.
  void SetUp() override { fake = FakeRecognition(); }
  std::vector<BatchTranscriptSegment> run(const RecordLanguage& language, std::optional<std::string> prompt,
                                          std::shared_ptr<WhisperCancellationToken> token = nullptr) {
    // The 1600 zero samples are 0.1 s at 16 kHz, and the fake ignores them. The flags are, in
    // order, noContext, tokenTimestamps and timestamps on, and carryInitialPrompt off.
    return api.transcribe(WhisperBatchContextHandle{reinterpret_cast<whisper_context*>(&fakeContextStorage)},
                          std::vector<float>(1600, 0.0f), language, prompt, true, true, true, false, token);
  }
  // Declared before api so that it is built first and destroyed last.
  WhisperLibrary library = fakeLibrary();
  NativeWhisperBatchInferenceAPI api{library};
};

TEST_F(NativeInferenceOverFakeLibrary, ContextIsLoadedFromThePlainPathAndReleased) {
  // A path with a space and a percent sign is handed over as it stands.
  auto handle = api.makeContext(FileURL::file("/models/my model%20.bin"));
  EXPECT_EQ(fake.loadedPath, "/models/my model%20.bin");
  EXPECT_TRUE(fake.contextParams.use_gpu);
  EXPECT_TRUE(fake.contextParams.flash_attn);
  EXPECT_TRUE(fake.contextParams.dtw_token_timestamps);
  // The file name "my model%20.bin" names no model size, and the large v3 turbo heads are what
  // such a name falls back to.
  EXPECT_EQ(fake.contextParams.dtw_aheads_preset, WHISPER_AHEADS_LARGE_V3_TURBO);
  EXPECT_EQ(fake.contextParams.dtw_n_top, whisper_context_default_params().dtw_n_top);
  // The alignment heads follow the model size the file is named for.
  const std::pair<const char*, whisper_alignment_heads_preset> names[] = {
      {"/m/ggml-tiny.bin", WHISPER_AHEADS_TINY},           {"/m/ggml-base.en-q5_0.bin", WHISPER_AHEADS_BASE_EN},
      {"/m/ggml-small.bin", WHISPER_AHEADS_SMALL},         {"/m/ggml-medium.en.bin", WHISPER_AHEADS_MEDIUM_EN},
      {"/m/ggml-large-v2.bin", WHISPER_AHEADS_LARGE_V2},   {"/m/ggml-large-v3.bin", WHISPER_AHEADS_LARGE_V3},
      {"/m/ggml-large-v3-turbo-q8_0.bin", WHISPER_AHEADS_LARGE_V3_TURBO},
      {"/base/whispercpp-large-v3-turbo-f16", WHISPER_AHEADS_LARGE_V3_TURBO},
  };
  // The last name in the table lies in a directory called "base" and still gets the turbo heads:
  // the directory does not count.
  for (const auto& [name, preset] : names) {
    api.releaseContext(api.makeContext(FileURL::file(name)));
    EXPECT_EQ(fake.contextParams.dtw_aheads_preset, preset) << name;
  }
  // The loop above released eight contexts; counting restarts so that the one release below gives
  // exactly 1.
  fake.frees = 0;
  api.releaseContext(handle);
  EXPECT_EQ(fake.frees, 1);

  // fakeInit now returns null without setting errno, so makeContext reports a load failure that is
  // not marked as want of memory.
  fake.loadFails = true;
  try {
    api.makeContext(FileURL::file("/models/broken.bin"));
    FAIL();
  } catch (const NativeWhisperBatchInferenceError& error) {
    EXPECT_EQ(error, NativeWhisperBatchInferenceError::modelInitializationFailed(FileURL::file("/models/broken.bin")));
  }
}

TEST_F(NativeInferenceOverFakeLibrary, ParametersFollowTheFixedDecodingSettings) {
  run(RecordLanguage::locale(AppLanguage::en), std::string("  the previous words \n"));
  const whisper_full_params& p = fake.fullParams;
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.n_threads, std::clamp(activeProcessorCount(), 2, 8));
  EXPECT_GE(p.n_threads, 2);
  EXPECT_LE(p.n_threads, 8);
  EXPECT_EQ(p.offset_ms, 0);
  EXPECT_EQ(p.duration_ms, 0);
  EXPECT_FALSE(p.translate);
  EXPECT_TRUE(p.no_context);
  // The timestamps argument is passed as true and arrives inverted in the library's no_timestamps.
  EXPECT_FALSE(p.no_timestamps);
  EXPECT_FALSE(p.single_segment || p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_TRUE(p.token_timestamps);
  EXPECT_EQ(fake.prompt, "the previous words");
  EXPECT_FALSE(p.carry_initial_prompt);
  // The prompt travels as text in initial_prompt, so the token form of the prompt stays empty.
  EXPECT_EQ(p.prompt_tokens, nullptr);
  EXPECT_EQ(p.prompt_n_tokens, 0);
  EXPECT_EQ(fake.language, "en");
  // In whisper.cpp this flag ends the run once the language is known. Detection followed by
  // transcription is asked for with the language "auto" instead, so the flag must stay off.
  EXPECT_FALSE(p.detect_language);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_TRUE(p.suppress_nst);
  EXPECT_NE(p.abort_callback, nullptr);
  EXPECT_FALSE(p.vad);
  // Everything else stays at the library's defaults.
  EXPECT_EQ(p.greedy.best_of, defaults.greedy.best_of);
  EXPECT_EQ(p.temperature, defaults.temperature);
  EXPECT_EQ(p.temperature_inc, defaults.temperature_inc);
  EXPECT_EQ(p.entropy_thold, defaults.entropy_thold);
  EXPECT_EQ(p.logprob_thold, defaults.logprob_thold);
  EXPECT_EQ(p.no_speech_thold, defaults.no_speech_thold);
  EXPECT_EQ(p.n_max_text_ctx, defaults.n_max_text_ctx);
}

TEST_F(NativeInferenceOverFakeLibrary, PromptAndLanguageTable) {
  struct Case {
    RecordLanguage language;
    std::optional<std::string> prompt;
    std::string expectedLanguage;
    std::optional<std::string> expectedPrompt;
  };
  // The blank prompts must arrive as no prompt at all. The Russian one is wrapped in a no-break
  // space and an em space, which shows that trimming covers Unicode white space, while the double
  // space inside the last prompt must survive.
  const Case cases[] = {
      {RecordLanguage::detect(), std::nullopt, "auto", std::nullopt},
      {RecordLanguage::autoLanguage(), std::string(" \n\t "), "ru", std::nullopt},
      {RecordLanguage::locale(AppLanguage::ptBR), std::string(""), "pt", std::nullopt},
      {RecordLanguage::locale(AppLanguage::ru), std::string("\u00a0ещё раз\u2003\n"), "ru", std::string("ещё раз")},
      {RecordLanguage::locale(AppLanguage::en), std::string("inner  spaces stay"), "en",
       std::string("inner  spaces stay")},
  };
  for (const Case& c : cases) {
    // A leftover value makes sure that an expected nullopt was written by this run and is not
    // simply the initial state.
    fake.prompt = std::string("stale");
    run(c.language, c.prompt);
    EXPECT_EQ(fake.language, c.expectedLanguage) << c.language.rawValue();
    EXPECT_EQ(fake.prompt, c.expectedPrompt) << c.language.rawValue();
  }
}

TEST_F(NativeInferenceOverFakeLibrary, SegmentsAreReadBackTrimmedWithEndsNotBeforeStarts) {
  // Three of the six segments survive: null, blank and empty texts are dropped. The second runs
  // from 150 to 120, so its end of 1.2 s is raised to 1.5 s, and the lone 0xff byte becomes
  // U+FFFD.
  fake.segments = {
      {0, 150, "  first \n"}, {150, 120, "backwards"}, {200, 300, nullptr}, {300, 400, " \n "},
      {400, 500, ""},         {500, 650, "bad \xff byte"},
  };
  auto segments = run(RecordLanguage::locale(AppLanguage::en), std::nullopt);
  std::vector<BatchTranscriptSegment> expected = {
      {0.0, 1.5, "first"}, {1.5, 1.5, "backwards"}, {5.0, 6.5, "bad \ufffd byte"}};
  EXPECT_EQ(segments, expected);
}

TEST_F(NativeInferenceOverFakeLibrary, TimedTokensAreGroupedIntoWords) {
  fake.segments = {
      {0, 300, " Hello, New York.", {{1, " Hel", 10, 30, 10}, {2, "lo", 30, 50, 30}, {3, ",", 50, 55, 50},
                                     {kFakeEot + 5, "[_TT_]", 0, 0, -1}, {4, " New", 60, 90, 60},
                                     {5, " York", 95, 140, 95}, {6, ".", 140, 150, 140}, {7, " \"", 150, 160, 150}}},
      // One untimed token leaves the whole segment without words.
      {300, 400, " Untimed", {{8, " Un", 300, 350, 300}, {9, "timed", 0, 0, -1}}},
      {400, 500, "\xc3", {{10, " \xc3", 410, 420, 410}, {11, "\xa9t\xc3", 420, 480, 420}}},
  };
  auto segments = run(RecordLanguage::locale(AppLanguage::en), std::nullopt);
  ASSERT_EQ(segments.size(), 3u);
  // Tokens " Hel", "lo" and "," join into one word from 10 to 55 hundredths, and the special token
  // after them adds nothing. The closing quote joins " York." although its token starts with a
  // space, which stretches that word's end to 1.6 s.
  const std::vector<BatchTranscriptWord> words = {{" Hello,", 0.1, 0.55}, {" New", 0.6, 0.9}, {" York. \"", 0.95, 1.6}};
  EXPECT_EQ(segments[0].words, words);
  EXPECT_TRUE(segments[1].words.empty());
  // A character split between tokens joins its word; a broken one is replaced.
  ASSERT_EQ(segments[2].words.size(), 1u);
  // The bytes C3 and A9 sit in different tokens and form one character only if tokens are joined
  // before invalid UTF-8 is replaced. The final C3 has no second byte and becomes U+FFFD.
  EXPECT_EQ(segments[2].words[0].text, " \xc3\xa9t\ufffd");
}

TEST_F(NativeInferenceOverFakeLibrary, FailureIsCancelledOnlyWhenTheTokenWasSet) {
  fake.status = -6;
  auto token = std::make_shared<WhisperCancellationToken>();
  try {
    run(RecordLanguage::detect(), std::nullopt, token);
    FAIL();
  } catch (const NativeWhisperBatchInferenceError& error) {
    // The token exists but is not set, so the status is reported as it came. The second run fails
    // with the same status and differs only in the token.
    EXPECT_EQ(error, NativeWhisperBatchInferenceError::inferenceFailed(-6));
  }
  token->cancel();
  fake.pollDuringRun = true;
  try {
    run(RecordLanguage::detect(), std::nullopt, token);
    FAIL();
  } catch (const NativeWhisperBatchInferenceError& error) {
    EXPECT_EQ(error, NativeWhisperBatchInferenceError::inferenceCancelled());
  }
  EXPECT_TRUE(fake.pollAnswer);
  // Without a token the poll lets recognition go on.
  fake.status = 0;
  run(RecordLanguage::detect(), std::nullopt, nullptr);
  // The run before left pollAnswer true and pollDuringRun is still set, so false here must come
  // from a fresh poll with null data.
  EXPECT_FALSE(fake.pollAnswer);
}

// The real library with the tiny random-weight model: a token set from
// another thread while whisper_full runs stops it at its next poll.
struct PollWatch {
  // The counters are atomic because whisper.cpp calls the abort callback on its worker threads
  // while the test thread reads them.
  std::atomic<int> polls{0};
  std::atomic<int> pollsAfterCancel{0};
  std::atomic<bool> blockFirstPoll{false};
  testing::Event firstPoll;
  testing::Event cancelled;
  // The callback that transcribe installed, kept so that the watched poll returns the real answer
  // and not one of its own.
  ggml_abort_callback inner = nullptr;
};
PollWatch* watch = nullptr;

bool watchedPoll(void* data) {
  // The increment returns the old value, so just one caller sees 0 and blocks. Holding it there
  // until the token is set makes the cancellation land inside the run and not before or after it.
  if (watch->polls++ == 0 && watch->blockFirstPoll) {
    watch->firstPoll.set();
    watch->cancelled.wait();
  }
  bool answer = watch->inner(data);
  // Counted after the inner callback has answered. The held first poll counts too, since it
  // resumes only once the event is set.
  if (watch->cancelled.isSet()) ++watch->pollsAfterCancel;
  return answer;
}

// Takes the place of whisper_full in the library table, slips the watching callback between
// library and token, and then calls the real function. The callback's user data is left alone, so
// the token still reaches the inner callback.
int watchedFull(whisper_context* ctx, whisper_full_params params, const float* samples, int n) {
  watch->inner = params.abort_callback;
  params.abort_callback = &watchedPoll;
  return whisper_full(ctx, params, samples, n);
}

TEST(NativeInferenceOnTinyModel, TokenSetDuringRecognitionCancelsBeforeTheRemainingWindows) {
  WhisperLibrary library;
  library.full = &watchedFull;
  NativeWhisperBatchInferenceAPI api(library);
  auto handle = api.makeContext(FileURL::file(KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin"));
  // 45 s of quiet noise: two recognition windows.
  std::vector<float> samples(16000 * 45);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01f * static_cast<float>((i * 7919) % 200 - 100) / 100.0f;

  auto token = std::make_shared<WhisperCancellationToken>();
  PollWatch cancelledRun;
  cancelledRun.blockFirstPoll = true;
  watch = &cancelledRun;
  std::thread canceller([&] {
    cancelledRun.firstPoll.wait();
    // The token must be set before the event: the event frees the waiting poll, which then has to
    // read the token as cancelled.
    token->cancel();
    cancelledRun.cancelled.set();
  });
  try {
    api.transcribe(handle, samples, RecordLanguage::locale(AppLanguage::en), std::nullopt, true, false, true, false,
                   token);
    ADD_FAILURE() << "recognition was not stopped";
  } catch (const NativeWhisperBatchInferenceError& error) {
    EXPECT_EQ(error, NativeWhisperBatchInferenceError::inferenceCancelled());
  }
  // The thread uses the token and cancelledRun by reference, so it has to end before they go out
  // of scope.
  canceller.join();
  watch = nullptr;
  api.releaseContext(handle);
  // It stopped at the poll that saw the token, inside the first window:
  // nothing of the rest ran.
  EXPECT_EQ(cancelledRun.pollsAfterCancel.load(), 1);
  EXPECT_EQ(cancelledRun.polls.load(), 1);
}

}  // namespace
}  // namespace korvello
