// The text decoder on a scripted "TextDecoder" model: one table of decoding
// scripts, the progress callback and early stop, the failures, and language
// detection.
#include "libs/lomarind/decoding/text_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/scratch_files.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"
#include "libs/lomarind/testing/forwarding_whisper_tokenizer.h"
#include "libs/lomarind/testing/scripted_text_decoder_model.h"
#include "libs/lomarind/testing/scripted_text_decoding.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace lomarind {
namespace {

using korvello::MLComputeUnits;
using korvello::Uuid;
using korvello::testing::blockingWait;
using testing::DecoderScript;
using ::testing::ElementsAreArray;
using testing::ScriptedStep;

// Whisper's ids, as the tokenizer folder has them.
constexpr std::int64_t kSot = 50258;
constexpr std::int64_t kEot = 50257;
// Timestamp tokens start here, directly after kNoTimestamps. The scripts write them as offsets, so
// kTb + 50 is the fiftieth id after this one.
constexpr std::int64_t kTb = 50364;
constexpr std::int64_t kNoTimestamps = 50363;
constexpr std::int64_t kNoSpeech = 50362;
constexpr std::int64_t kEnglish = 50259;
constexpr std::int64_t kGerman = 50261;
constexpr std::int64_t kSpanish = 50262;
constexpr std::int64_t kTranscribe = 50359;
constexpr std::int64_t kTextA = 72;
constexpr std::int64_t kTextB = 101;
constexpr std::int64_t kNotALanguage = 300;  // the text token "<|fr|>"

// The scripts: after position p the model favours script[p].
enum ScriptedWindow : std::int64_t {
  // The value is both the argument of scriptSelector and an index into the vector that
  // decoderScripts() returns, so the two orders must stay equal. scriptLongRun is 3 and selects
  // the fourth script there.
  scriptNormalEnd,
  scriptEarlyEnd,
  scriptUnlikelyFirstToken,
  scriptLongRun,
  scriptTimestampFirst,
  scriptNoSpeech,
  scriptWeakText,
  scriptGerman,
  scriptNotALanguage,
};

std::vector<DecoderScript> decoderScripts() {
  // The second member is the height of the favoured logit. At 30 the token takes practically the
  // whole softmax over 51865 entries, with a log-probability of about -5e-9. At 8 it gets only
  // about -2.9, which the "first token too unlikely" row relies on.
  const ScriptedStep a{kTextA, 30}, eot{kEot, 30};
  // One step for each of the 224 cache positions, without an end-of-text token, so this script
  // cannot end a window by itself. The local name hides the enumerator of the same name inside
  // this function.
  DecoderScript scriptLongRun(224, a);
  return {
      {a, a, {kTextB, 30}, {kTb + 50, 30}, eot},
      {a, eot},
      {a, {kTextA, 8}},
      scriptLongRun,
      {{kTb + 3, 30}, a, {kTb + 20, 30}, eot},
      {{kNoSpeech, 30}, a, eot},
      {a, a, a, {kTextA, 12}, {kTextB, 10}, eot},
      {{kGerman, 30}},
      {{kNotALanguage, 30}},
  };
}

// Hands out 1, 2, 3, … as identities and remembers the last.
class CountingWindowIds final : public korvello::UuidSource {
public:
  // The counter goes into the last byte only, so identities stay distinct for 255 calls and then
  // repeat. The lock keeps the counter and last_ in step when attempts ask at the same time.
  Uuid next() override {
    std::lock_guard lock(mutex_);
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(++issued_);
    last_ = Uuid(bytes);
    return last_;
  }
  // Before the first next() this gives a default-constructed Uuid, which belongs to no attempt.
  Uuid last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

private:
  mutable std::mutex mutex_;
  int issued_ = 0;  // guarded by mutex_
  Uuid last_;       // guarded by mutex_
};

// An encoder output that carries no array, used to reach the "Input must be MLMultiArray" failure.
struct NotAnArrayEncoderOutput final : AudioEncoderOutputType {};

// The tokenizer and the models are built once for the suite and shared through the static
// pointers. Each test gets its own fixture object, and with it its own identity source, so the
// identities restart at 1 in every test.
class TextDecoderTest : public ::testing::Test {
protected:
  // The scratch directory has to come first, because the tokenizer folder and the three model
  // folders are written beneath it. Each model folder has to be written before the loop below
  // loads it.
  static void SetUpTestSuite() {
    scratch_ =
        new korvello::PrivateScratchDirectory(korvello::PrivateScratchDirectory::create("lomarind-decoder-test"));
    const std::filesystem::path root(scratch_->path());
    const auto folder = testing::writeWhisperTokenizerFolder(root / "tokenizer");
    tokenizer_ = new std::shared_ptr<const WhisperTokenizer>(testing::loadWhisperTokenizer(folder));
    const auto scripts = decoderScripts();
    testing::writeScriptedTextDecoderModel(root / "TextDecoder.mlmodelc", scripts);
    testing::writeScriptedTextDecoderModel(root / "NoCacheUpdates.mlmodelc", scripts, {.cacheUpdates = false});
    testing::writeScriptedTextDecoderModel(root / "NoLogits.mlmodelc", scripts, {.logits = false});
    // Loaded once and shared: a model is immutable and serves any number of decoders.
    models_ = new std::map<std::string, std::shared_ptr<korvello::MLModel>>;
    // Each name is both the folder's stem and the key that decoder() looks up, so a new model
    // variant needs its folder written above and its name added here.
    for (const char* name : {"TextDecoder", "NoCacheUpdates", "NoLogits"}) {
      (*models_)[name] = korvello::MLModel::load(root / (std::string(name) + ".mlmodelc"));
    }
  }
  // Releases in the reverse order of creation, so the suite's references to the models and
  // tokenizer are gone before the directory they were read from.
  static void TearDownTestSuite() {
    delete models_;
    delete tokenizer_;
    delete scratch_;
  }

  // An empty model name leaves the decoder without a model, and a name missing from models_ throws
  // std::out_of_range. All decoders of one test draw from the same windowIds_, so last() names the
  // newest attempt whichever decoder made it.
  std::shared_ptr<TextDecoder> decoder(const std::string& model = "TextDecoder", bool multilingual = false) {
    auto made = std::make_shared<TextDecoder>(windowIds_);
    if (!model.empty()) made->setModel(models_->at(model));
    made->setTokenizer(*tokenizer_);
    made->setIsModelMultilingual(multilingual);
    return made;
  }

  // An absent prompt keeps the one that prefilling chose. A present but empty vector does replace
  // it, which is how the "empty prompt" failure row is made. The replacement comes after
  // prefilling, because it has to override the prefilled prompt.
  static std::shared_ptr<DecodingInputsType> inputsFor(TextDecoder& decoder, const DecodingOptions& options,
                                                       const std::optional<std::vector<std::int64_t>>& prompt = {}) {
    auto inputs =
        blockingWait([&]() { return decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({}), options); });
    if (prompt) inputs->setInitialPrompt(*prompt);
    return inputs;
  }

  // The script is selected through the encoder output, so one loaded model can play every script.
  // The sampler is new for each call because an attempt's sampler must not be shared with another
  // running attempt.
  static DecodingResult decode(TextDecoder& decoder, std::int64_t script, const DecodingOptions& options,
                               std::shared_ptr<DecodingInputsType> inputs, TranscriptionCallback callback = {}) {
    auto sampler = std::make_shared<GreedyTokenSampler>(options.temperature, kEot, options);
    auto encoded = std::make_shared<MultiArrayStageValue>(testing::scriptSelector(script));
    return blockingWait([&]() { return decoder.decodeText(encoded, inputs, sampler, options, callback); });
  }

  // Whether the decoder still holds a flag for its last attempt.
  bool lastFlagLeft(TextDecoder& decoder) const {
    const Uuid id = windowIds_->last();
    // The question is answered by removing: a returned value means the attempt left its flag
    // behind. Asking also takes the flag out, so a test should ask once per attempt.
    return blockingWait([&]() { return decoder.earlyStopActor()->remove(id); }).has_value();
  }

  static korvello::PrivateScratchDirectory* scratch_;
  static std::shared_ptr<const WhisperTokenizer>* tokenizer_;
  static std::map<std::string, std::shared_ptr<korvello::MLModel>>* models_;
  std::shared_ptr<CountingWindowIds> windowIds_ = std::make_shared<CountingWindowIds>();
};

korvello::PrivateScratchDirectory* TextDecoderTest::scratch_ = nullptr;
std::shared_ptr<const WhisperTokenizer>* TextDecoderTest::tokenizer_ = nullptr;
std::map<std::string, std::shared_ptr<korvello::MLModel>>* TextDecoderTest::models_ = nullptr;

// Log-probability of one logit at `sharpness` while all the others are 0: ln(e^s / (e^s + V - 1)).
// With V = 51865, a sharpness of 12 gives about -0.277 and 10 gives about -1.210.
double logSoftmaxOfOneHot(double sharpness, double vocabulary) {
  return sharpness - std::log(std::exp(sharpness) + vocabulary - 1);
}

// What the caches, masks and alignment weights show after `updates` steps.
void expectCachePositions(const DecodingInputs& inputs, const DecodingResult& result, std::int64_t updates,
                          const std::vector<std::int64_t>& fed, const std::string& name) {
  // A fatal assertion in a helper leaves only the helper, so the calling test goes on with its
  // next check.
  ASSERT_TRUE(result.cache) << name;
  EXPECT_EQ(result.cache->keyCache, inputs.keyCache()) << name;  // the inputs' own arrays
  // The sequence length of the caches, and so the stride from one embedding row to the next in the
  // flat index.
  const std::int64_t l = 224;
  // The range includes p == updates, the position the next step would use: it is not yet written
  // but already open in both masks. After 4 updates, positions 0 to 3 hold data and position 4 is
  // still zero.
  for (std::int64_t p = 0; p <= std::min<std::int64_t>(updates, l - 1); ++p) {
    const bool written = p < updates;
    // Embedding row 5, position p: [0, 5, 0, p].
    EXPECT_EQ(inputs.keyCache()->floatValue(5 * l + p), written ? static_cast<float>(p + 1) : 0.0f)
        << name << " key at " << p;
    // The scripted model stores p + 1 as the key, so that even position 0 differs from an
    // untouched zero, and the fed token modulo 2048 as the value. The start token 50258 therefore
    // shows up as 1106.
    EXPECT_EQ(inputs.valueCache()->floatValue(5 * l + p),
              written ? static_cast<float>(fed[static_cast<std::size_t>(p)] % 2048) : 0.0f)
        << name << " value at " << p;
    EXPECT_EQ(inputs.decoderKeyPaddingMask()->floatValue(p), 0.0f) << name << " padding at " << p;
    EXPECT_EQ(inputs.kvCacheUpdateMask()->floatValue(p), p == updates ? 1.0f : 0.0f) << name << " update at " << p;
  }
  // The first position that is still closed keeps the large negative padding value. The bound
  // avoids reading past the mask when the last position is already open.
  if (updates + 1 < l) {
    EXPECT_EQ(inputs.decoderKeyPaddingMask()->floatValue(updates + 1), -10000.0f) << name;
  }
  // Without any update no prediction has supplied alignment weights, so the result's cache must
  // leave them out although its key and value arrays exist.
  if (updates == 0) {
    EXPECT_EQ(result.cache->alignmentWeights, nullptr) << name;
    return;
  }
  ASSERT_EQ(result.cache->alignmentWeights, inputs.alignmentWeights()) << name;
  // Step p writes row p + 1, and the scripted model puts its 1 in column p. With 1500 columns per
  // row, step 2 is found at 3 * 1500 + 2 = 4502.
  for (std::int64_t p = 0; p < updates; ++p) {
    EXPECT_EQ(inputs.alignmentWeights()->floatValue((p + 1) * 1500 + p), 1.0f) << name << " alignment row " << p + 1;
  }
  EXPECT_EQ(inputs.alignmentWeights()->floatValue(0), 0.0f) << name << " row 0 is never written";
}

TEST_F(TextDecoderTest, DecodesTheScriptsTableRowByRow) {
  const double vocabulary = 51865;
  // These are the two uncertain steps of scriptWeakText. Forced prompt tokens count as 0 and the
  // end token as nearly 0, so seven tokens average (a + b) / 7, about -0.212.
  const double a = logSoftmaxOfOneHot(12, vocabulary), b = logSoftmaxOfOneHot(10, vocabulary);
  std::vector<std::int64_t> longTokens{kSot, kTb};
  // The two prompt tokens and 221 text tokens reach the limit of 223. The closing end-of-text
  // token then makes 224.
  longTokens.insert(longTokens.end(), 221, kTextA);
  longTokens.push_back(kEot);
  const std::vector<std::int64_t> multilingualPrompt{kSot, kEnglish, kTranscribe, kNoTimestamps};

  struct DecodeRow {
    const char* name;
    std::int64_t script;
    bool multilingual;
    std::function<void(DecodingOptions&)> options;
    std::optional<std::vector<std::int64_t>> prompt;
    std::vector<std::int64_t> tokens;
    double avgLogProb;
    // Loops count predictions and updates count cache writes. A step that ends the window leaves
    // before writing, so the normal end has 5 loops and 4 updates. When `sampleLength` ends the
    // loop instead, the two are equal, as in 1 and 1.
    std::int64_t loops;
    std::int64_t updates;
    // Absent means no verdict at all. That differs from the silence row, where a verdict is
    // present and its flag is false.
    std::optional<DecodingFallback> fallback;
    // Needs exactly one entry: the loop below takes the expected language from the first key, and
    // an empty map would have none to read.
    std::map<std::string, float> languageProbs;
  };
  const auto plain = [](DecodingOptions&) {};
  const auto multilingualText = [](DecodingOptions& o) { o.withoutTimestamps = true; };
  // The prompt of a plain row is {kSot, kTb}, so the script's first step falls on a forced
  // position. Its text token is dropped in "normal end", while the timestamp kTb + 3 of
  // scriptTimestampFirst takes the place of kTb.
  const DecodeRow rows[] = {
      {"normal end",
       scriptNormalEnd,
       false,
       plain,
       {},
       {kSot, kTb, kTextA, kTextB, kTb + 50, kEot},
       0,
       5,
       4,
       {},
       {{"en", 0}}},
      {"early end of text", scriptEarlyEnd, false, plain, {}, {kSot, kTb, kEot}, 0, 2, 1, {}, {{"en", 0}}},
      {"first token too unlikely",
       scriptUnlikelyFirstToken,
       false,
       plain,
       {},
       {kSot, kTb, kEot},
       0,
       2,
       1,
       DecodingFallback{true, "firstTokenLogProbThreshold"},
       {{"en", 0}}},
      {"223 tokens",
       scriptLongRun,
       false,
       plain,
       {},
       longTokens,
       0,
       223,
       222,
       DecodingFallback{true, "compressionRatioThreshold"},
       {{"en", 0}}},
      {"a predicted timestamp replaces the prompt's",
       scriptTimestampFirst,
       false,
       plain,
       {},
       {kSot, kTb + 3, kTextA, kTb + 20, kEot},
       0,
       4,
       3,
       {},
       {{"en", 0}}},
      {"sampleLength 0",
       scriptNormalEnd,
       false,
       [](DecodingOptions& o) { o.sampleLength = 0; },
       {},
       {kSot, kTb, kEot},
       0,
       1,
       1,
       {},
       {{"en", 0}}},
      {"sampleLength 0 after one prompt token",
       scriptNormalEnd,
       false,
       [](DecodingOptions& o) { o.sampleLength = 0; },
       std::vector<std::int64_t>{kSot},
       {kSot, kEot},
       0,
       0,
       0,
       {},
       {{"en", 0}}},
      {"prompt, text and end all count",
       scriptWeakText,
       true,
       multilingualText,
       {},
       {kSot, kEnglish, kTranscribe, kNoTimestamps, kTextA, kTextB, kEot},
       (a + b) / 7,
       6,
       5,
       {},
       {{"en", 0}}},
      {"the language option wins",
       scriptWeakText,
       true,
       [](DecodingOptions& o) {
         o.withoutTimestamps = true;
         // The option changes two things the row expects: prefilling puts kGerman at prompt
         // position 1, and the result reports "de".
         o.language = "de";
       },
       {},
       {kSot, kGerman, kTranscribe, kNoTimestamps, kTextA, kTextB, kEot},
       (a + b) / 7,
       6,
       5,
       {},
       {{"de", 0}}},
      {"the prompt's language token",
       scriptWeakText,
       true,
       multilingualText,
       std::vector<std::int64_t>{kSot, kSpanish, kTranscribe, kNoTimestamps},
       {kSot, kSpanish, kTranscribe, kNoTimestamps, kTextA, kTextB, kEot},
       (a + b) / 7,
       6,
       5,
       {},
       {{"es", 0}}},
      {"no speech after the start of transcript",
       scriptNoSpeech,
       false,
       plain,
       {},
       {kSot, kTb, kTextA, kEot},
       0,
       3,
       2,
       DecodingFallback{false, "silence"},
       {{"en", 0}}},
  };
  EXPECT_EQ(multilingualPrompt.size(), 4u);
  // Each row has its own decoder and inputs. The cache checks expect zeros beyond the written
  // positions, so arrays left from an earlier row would fail them.
  for (const DecodeRow& row : rows) {
    auto textDecoder = decoder("TextDecoder", row.multilingual);
    DecodingOptions options;
    row.options(options);
    auto inputs = inputsFor(*textDecoder, options, row.prompt);
    const DecodingResult result = decode(*textDecoder, row.script, options, inputs);
    EXPECT_THAT(result.tokens, ElementsAreArray(row.tokens)) << row.name;
    EXPECT_NEAR(result.avgLogProb, row.avgLogProb, 1e-5) << row.name;
    EXPECT_EQ(result.fallback, row.fallback) << row.name;
    EXPECT_EQ(result.languageProbs, row.languageProbs) << row.name;
    EXPECT_EQ(result.language, row.languageProbs.begin()->first) << row.name;
    EXPECT_EQ(result.tokenLogProbs.size(), result.tokens.size()) << row.name;
    EXPECT_EQ(result.text, (*tokenizer_)->decode(row.tokens)) << row.name;
    EXPECT_EQ(result.temperature, 0.0f) << row.name;
    // The probability is read at the prediction after the start token. Only scriptNoSpeech favours
    // kNoSpeech there. Elsewhere that logit competes with one of 30 and gets about 1e-13, or no
    // prediction is made at all.
    if (row.script == scriptNoSpeech) {
      EXPECT_GT(result.noSpeechProb, 0.6f) << row.name;
    } else {
      EXPECT_LT(result.noSpeechProb, 1e-6f) << row.name;
    }
    ASSERT_TRUE(result.timings) << row.name;
    EXPECT_EQ(result.timings->totalDecodingLoops, static_cast<double>(row.loops)) << row.name;
    EXPECT_EQ(result.timings->totalKVUpdateRuns, static_cast<double>(row.updates)) << row.name;
    // The largest double marks a time that was not recorded. The first token time is set only in
    // windows that write the caches at least once, and decoding leaves pipelineStart unset in all
    // rows.
    EXPECT_EQ(result.timings->firstTokenTime == std::numeric_limits<double>::max(), row.updates == 0) << row.name;
    EXPECT_EQ(result.timings->pipelineStart, std::numeric_limits<double>::max()) << row.name;
    const auto& typed = dynamic_cast<const DecodingInputs&>(*inputs);
    // The result's tokens can serve as the fed tokens because they begin at position 0 and already
    // contain a timestamp that replaced the prompt's.
    expectCachePositions(typed, result, row.updates, result.tokens, row.name);
    EXPECT_FALSE(lastFlagLeft(*textDecoder)) << row.name;
  }
}

TEST_F(TextDecoderTest, AFalseAnswerStopsTheWindowOnlyAfterThePrompt) {
  auto textDecoder = decoder();
  const DecodingOptions options;

  // Refused on the prefill step (the only step that reports the bare prompt).
  std::mutex mutex;
  std::vector<TranscriptionProgress> reports;
  korvello::testing::Event allReported;
  // Reports arrive on detached tasks, possibly at the same time, out of order or after decodeText
  // has returned. Hence the mutex, the event to wait for and the sort before the checks.
  const auto onPrefill = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
    std::lock_guard lock(mutex);
    reports.push_back(progress);
    // The script runs 5 loops and writes the caches in 4 of them, and each of those 4 steps
    // reports once, with 2, 3, 4 and 5 tokens.
    if (reports.size() == 4) allReported.set();
    return progress.tokens.size() != 2;
  };
  const DecodingResult whole = decode(*textDecoder, scriptNormalEnd, options, inputsFor(*textDecoder, options), onPrefill);
  EXPECT_THAT(whole.tokens, ElementsAreArray({kSot, kTb, kTextA, kTextB, kTb + 50, kEot}));
  ASSERT_TRUE(allReported.wait());
  {
    std::lock_guard lock(mutex);
    // The token counts differ between reports, so sorting by them restores the order of the steps.
    std::sort(reports.begin(), reports.end(),
              [](const auto& x, const auto& y) { return x.tokens.size() < y.tokens.size(); });
    EXPECT_THAT(reports.front().tokens, ElementsAreArray({kSot, kTb}));
    EXPECT_EQ(reports.back().text, (*tokenizer_)->decode({kSot, kTb, kTextA, kTextB, kTb + 50}));
    EXPECT_EQ(reports.back().avgLogprob, 0.0f);
    EXPECT_TRUE(reports.back().compressionRatio.has_value());
    EXPECT_EQ(reports.back().windowId, 0);
    EXPECT_FALSE(reports.back().temperature.has_value());
  }
  EXPECT_FALSE(lastFlagLeft(*textDecoder));

  // Refused once the window has ten tokens: it stops a few steps later.
  std::atomic<bool> refused{false};
  const auto later = [&](const TranscriptionProgress& progress) -> std::optional<bool> {
    // Below ten tokens the exchange is not evaluated, so `refused` stays false. After that the
    // exchange lets just one report answer false, and the others return no answer, which does not
    // stop the window.
    if (progress.tokens.size() < 10 || refused.exchange(true)) return std::nullopt;
    return false;
  };
  const DecodingResult stopped = decode(*textDecoder, scriptLongRun, options, inputsFor(*textDecoder, options), later);
  EXPECT_TRUE(refused.load());
  // The refusing report had at least ten tokens and the end token is added on stopping, which
  // gives 11. The exact length depends on when the detached task runs, so only a range below the
  // full 224 can be checked.
  EXPECT_GE(stopped.tokens.size(), 11u);
  EXPECT_LT(stopped.tokens.size(), 224u);
  EXPECT_EQ(stopped.tokens.back(), kEot);
  EXPECT_FALSE(lastFlagLeft(*textDecoder));
}

TEST_F(TextDecoderTest, FailuresKeepTheirTextAndLeaveNoFlagBehind) {
  auto loaded = decoder();
  auto noTokenizer = decoder();
  noTokenizer->setTokenizer(nullptr);
  auto noModel = decoder("");
  auto noLogits = decoder("NoLogits");
  auto noCacheUpdates = decoder("NoCacheUpdates");

  struct FailureRow {
    const char* name;
    std::shared_ptr<TextDecoder> decoder;
    std::function<void(DecodingOptions&)> options;
    std::function<std::shared_ptr<DecodingInputsType>(const DecodingOptions&)> inputs;
    std::shared_ptr<const AudioEncoderOutputType> encoded;
    WhisperError::Code code;
    std::string message;  // a prefix for our own texts
  };
  // Inputs come from the fully loaded decoder, so rows whose own decoder lacks a tokenizer or a
  // model fail inside decodeText and not while the inputs are prepared.
  const auto usual = [&](const DecodingOptions& options) { return inputsFor(*loaded, options); };
  const auto selector = std::make_shared<MultiArrayStageValue>(testing::scriptSelector(scriptNormalEnd));
  const auto plain = [](DecodingOptions&) {};
  using Code = WhisperError::Code;
  const FailureRow rows[] = {
      {"no tokenizer", noTokenizer, plain, usual, selector, Code::tokenizerUnavailable, "Tokenizer is unavailable"},
      {"empty prompt", loaded, plain,
       [&](const DecodingOptions& o) { return inputsFor(*loaded, o, std::vector<std::int64_t>{}); }, selector,
       Code::prepareDecoderInputsFailed, "Initial prompt must not be empty"},
      {"foreign inputs", loaded, plain, [](const DecodingOptions&) { return std::make_shared<testing::ForeignDecodingInputs>(); },
       selector, Code::prepareDecoderInputsFailed, "DecodingInputsType must be DecodingInputs"},
      {"encoder output of another kind", loaded, plain, usual, std::make_shared<NotAnArrayEncoderOutput>(),
       Code::prepareDecoderInputsFailed, "Input must be MLMultiArray"},
      {"no model", noModel, plain, usual, selector, Code::decodingLogitsFailed, "Unable to decode logits"},
      {"no logits", noLogits, plain, usual, selector, Code::decodingLogitsFailed, "Unable to decode logits"},
      {"no cache updates", noCacheUpdates, plain, usual, selector, Code::decodingFailed, "Invalid model output"},
      {"maxInitialTimestamp not finite", loaded,
       [](DecodingOptions& o) { o.maxInitialTimestamp = std::numeric_limits<float>::quiet_NaN(); }, usual, selector,
       Code::decodingFailed, "Invalid maxInitialTimestamp"},
      {"a loop bound below zero", loaded, [](DecodingOptions& o) { o.sampleLength = -5; }, usual, selector,
       Code::decodingFailed, "Invalid sampleLength -5"},
      {"a loop bound that overflows", loaded,
       [](DecodingOptions& o) { o.sampleLength = std::numeric_limits<std::int64_t>::max(); }, usual, selector,
       Code::decodingFailed, "Invalid sampleLength"},
  };
  for (const FailureRow& row : rows) {
    DecodingOptions options;
    row.options(options);
    auto inputs = row.inputs(options);
    auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, kEot, options);
    try {
      blockingWait([&]() { return row.decoder->decodeText(row.encoded, inputs, sampler, options, {}); });
      ADD_FAILURE() << row.name << ": decoded";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.errorCode(), row.code) << row.name;
      // Only the start is compared, so a message may go on with details such as the refused value.
      EXPECT_THAT(error.message(), ::testing::StartsWith(row.message)) << row.name;
    }
    EXPECT_FALSE(lastFlagLeft(*row.decoder)) << row.name;
  }

  struct OtherInput final : TextDecoderInputType {};
  EXPECT_THROW(
      {
        try {
          blockingWait([&]() { return loaded->predictLogits(std::make_shared<OtherInput>()); });
        } catch (const WhisperError& error) {
          EXPECT_EQ(error, WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType"));
          // Thrown again so that EXPECT_THROW sees it. The inner handler compares the full error,
          // and the outer macro fails the test if nothing was thrown.
          throw;
        }
      },
      WhisperError);
}

TEST_F(TextDecoderTest, ACancelledAttemptEndsWithCancellationAndRemovesItsFlag) {
  auto textDecoder = decoder();
  const DecodingOptions options;
  auto inputs = inputsFor(*textDecoder, options);
  korvello::testing::Event reported;
  const TranscriptionCallback callback = [&reported](const TranscriptionProgress&) -> std::optional<bool> {
    reported.set();
    return std::nullopt;
  };
  auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, kEot, options);
  auto encoded = std::make_shared<MultiArrayStageValue>(testing::scriptSelector(scriptLongRun));
  // The copies keep the decoder, inputs and sampler alive for the detached task independently of
  // this scope.
  auto handle = korvello::spawnDetached(korvello::TaskPriority::medium, [=]() -> korvello::Task<DecodingResult> {
    co_return co_await textDecoder->decodeText(encoded, inputs, sampler, options, callback);
  });
  // Waiting for the first report makes sure the cancellation meets a window that is already
  // decoding. The long script leaves many steps in which it can be noticed.
  ASSERT_TRUE(reported.wait());
  handle.cancel();
  EXPECT_THROW(blockingWait([&]() { return handle.value(); }), korvello::CancellationError);
  EXPECT_FALSE(lastFlagLeft(*textDecoder));
}

TEST_F(TextDecoderTest, LanguageDetectionPicksTheScriptedTokenAndKeepsItsFilterPerModel) {
  auto textDecoder = decoder("TextDecoder", true);
  // One set of inputs serves all detections here, since a detection writes only the first input id
  // and the cache length.
  auto inputs = inputsFor(*textDecoder, DecodingOptions());
  auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, kEot, DecodingOptions());
  const auto detect = [&](std::int64_t script) {
    auto encoded = std::make_shared<MultiArrayStageValue>(testing::scriptSelector(script));
    return blockingWait([&]() {
      return textDecoder->detectLanguage(encoded, inputs, sampler, DecodingOptions(),
                                         brintholm::Float16::fromFloat(0.7f));
    });
  };
  EXPECT_EQ(textDecoder->languageLogitsFilter(), nullptr);
  const DecodingResult first = detect(scriptGerman);
  EXPECT_EQ(first.language, "de");
  ASSERT_EQ(first.languageProbs.size(), 1u);
  // The map holds log-probabilities despite its name, so a certain detection is close to 0, not to
  // 1.
  EXPECT_NEAR(first.languageProbs.at("de"), 0.0f, 1e-6);
  EXPECT_TRUE(first.tokens.empty());
  EXPECT_TRUE(first.text.empty());
  // The 0.7 passed to detectLanguage does not appear in the result, which reports 0.
  EXPECT_EQ(first.temperature, 0.0f);
  EXPECT_FALSE(first.cache);
  EXPECT_FALSE(first.fallback);
  ASSERT_TRUE(first.timings);
  EXPECT_GT(first.timings->decodingPredictions, 0.0);
  EXPECT_EQ(first.timings->decodingLoop, 0.0);
  const auto& typed = dynamic_cast<const DecodingInputs&>(*inputs);
  EXPECT_EQ(typed.inputIds()->floatValue(0), static_cast<float>(kSot));
  EXPECT_EQ(typed.kvCacheUpdateMask()->floatValue(0), 1.0f);  // the masks stay ready for decoding

  // Holding this reference until the end matters for the last check: while the old filter is
  // alive, a new one cannot get the same address, so unequal pointers prove a rebuild.
  const auto filter = textDecoder->languageLogitsFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->logitsDim, 51865);
  EXPECT_EQ(detect(scriptGerman).language, "de");
  EXPECT_EQ(textDecoder->languageLogitsFilter(), filter);  // reused

  textDecoder->unloadModel();
  EXPECT_EQ(textDecoder->languageLogitsFilter(), nullptr);
  const auto url = std::filesystem::path(scratch_->path()) / "TextDecoder.mlmodelc";
  // This loads a separate model object from the same folder, so the filter must be built anew
  // although the logits size is the same. The model shared by the suite is untouched.
  blockingWait([&] { return textDecoder->loadModel(url, MLComputeUnits::cpuOnly, false); });
  EXPECT_EQ(detect(scriptGerman).language, "de");
  EXPECT_NE(textDecoder->languageLogitsFilter(), nullptr);
  EXPECT_NE(textDecoder->languageLogitsFilter(), filter);  // rebuilt for the new model
}

TEST_F(TextDecoderTest, AnUnsupportedCodeGivesEnglishButKeepsItsProbability) {
  auto textDecoder = decoder("TextDecoder", true);
  // Makes token 300, which scriptNotALanguage favours, read as "<|qq|>". It has the form of a
  // language token but its code is not a supported one.
  textDecoder->setTokenizer(std::make_shared<testing::ForwardingWhisperTokenizer>(
      *tokenizer_, std::set<std::string>{}, std::map<std::int64_t, std::string>{{kNotALanguage, "<|qq|>"}}));
  auto inputs = inputsFor(*textDecoder, DecodingOptions());
  auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, kEot, DecodingOptions());
  auto encoded = std::make_shared<MultiArrayStageValue>(testing::scriptSelector(scriptNotALanguage));
  // The capture has to exist before the detection runs, because the error line is written during
  // it.
  testing::CapturedLog log(brintholm::Logging::LogLevel::error);
  const DecodingResult result = blockingWait(
      [&]() { return textDecoder->detectLanguage(encoded, inputs, sampler, DecodingOptions(), brintholm::Float16{}); });
  EXPECT_EQ(result.language, "en");
  ASSERT_EQ(result.languageProbs.count("qq"), 1u);
  EXPECT_NEAR(result.languageProbs.at("qq"), 0.0f, 1e-6);
  EXPECT_THAT(log.messages, ::testing::Contains("Detected language qq is not supported, defaulting to en"));

  // Without a model, detection already fails when it asks for the logits size it needs for the
  // language filter. The error therefore differs from the decodingLogitsFailed that decodeText
  // gives in the same state.
  auto unloaded = decoder("", true);
  try {
    blockingWait(
        [&]() { return unloaded->detectLanguage(encoded, inputs, sampler, DecodingOptions(), brintholm::Float16{}); });
    ADD_FAILURE() << "detected without a model";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, WhisperError::modelsUnavailable("Failed to read logits size from model"));
  }
}

}  // namespace
}  // namespace lomarind
