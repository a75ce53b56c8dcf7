/*
 * Checks the value types around recognition: results and word timings through JSON, the grouping
 * of tokens into words, the error descriptions and codes, and the limits the configuration puts on
 * its inputs. The JSON tests start from fullAsrResult, which fills each optional field, and then
 * erase or replace single keys in a copy so that one fault at a time is seen. The remaining tests
 * are tables of input and expected output, where the printed name or value tells which row failed.
 * No test needs a model, a file on disk or another test to have run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/json.h"
#include "libs/sondrel/asr/manager/asr_config.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/asr_result.h"

namespace sondrel {
namespace {

// The numbers are chosen to expose rounding in the JSON text: 10.000000000000002 is the next
// double after 10 and 0.30000000000000004 the next after 0.3, so printing too few digits would
// change them. The applied terms are present but empty, which must stay distinct from an absent
// list.
ASRResult fullAsrResult() {
  ASRPerformanceMetrics metrics;
  metrics.preprocessorTime = 0.1;
  metrics.encoderTime = 0.30000000000000004;
  metrics.decoderTime = 1e-9;
  metrics.totalProcessingTime = 0.7;
  metrics.rtfx = 21.3f;
  metrics.peakMemoryMB = 100.1f;
  metrics.gpuUtilization = 0.3f;
  return ASRResult{"hello world",
                   0.87654321f,
                   10.000000000000002,
                   0.1,
                   std::vector<TokenTiming>{{"\u2581hel", 17, 0.0, 0.16, 0.9f}, {"lo", 18, 0.16, 0.32, 0.123456789f}},
                   metrics,
                   std::vector<std::string>{"Korvello"},
                   std::vector<std::string>{}};
}

TEST(ASRResultJson, FullResultSurvivesBitForBitAndRtfxIsNeverWritten) {
  const ASRResult result = fullAsrResult();
  const korvello::Json json = toJson(result);
  // The top-level factor is derived from duration and processing time by rtfx(), so storing it
  // could contradict them. The metrics hold their own rtfx as a plain field, which this check does
  // not touch.
  EXPECT_FALSE(json.contains("rtfx"));
  const ASRResult back = asrResultFromJson(korvello::parseJson(json.dump()));
  EXPECT_EQ(back, result);
  EXPECT_EQ(back.tokenTimings->at(1).confidence, 0.123456789f);
  EXPECT_EQ(back.duration, 10.000000000000002);
}

TEST(ASRResultJson, OptionalsWriteNoKeyAndReadAsAbsentWhenMissingOrNull) {
  const ASRResult bare{"text", 0.5f, 2.0, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  korvello::Json json = toJson(bare);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The expected keys are in alphabetical order, not in the order of the fields, so the comparison
  // also relies on the order in which the JSON object is iterated.
  EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "duration", "processingTime", "text"}));
  EXPECT_EQ(asrResultFromJson(json), bare);

  // An explicit null must read like a missing key, and a key the reader does not know must be
  // ignored: the result still equals the bare one.
  for (const char* key : {"tokenTimings", "performanceMetrics", "ctcDetectedTerms", "ctcAppliedTerms"}) json[key] = nullptr;
  json["unknown"] = 3;
  EXPECT_EQ(asrResultFromJson(json), bare);
}

TEST(ASRResultJson, MissingOrMistypedKeysFailNamingThem) {
  const korvello::Json full = toJson(fullAsrResult());
  for (const char* key : {"text", "confidence", "duration", "processingTime"}) {
    // A fresh copy for each key keeps the others intact, so the key named in the message can only
    // be the one erased here.
    korvello::Json missing = full;
    missing.erase(key);
    try {
      asrResultFromJson(missing);
      // Reached only when the reader accepted the incomplete object; without it a missing
      // exception would pass unnoticed.
      ADD_FAILURE() << key;
    } catch (const korvello::JsonError& error) {
      EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
    }
  }
  // Besides wrong scalar types, the rows reach into nested values: a token timing with only its
  // text, a number in a list of strings, and a metrics object that is present but empty. An
  // optional key may be absent, but once present it must be complete.
  const std::vector<std::pair<std::string, korvello::Json>> wrong = {
      {"text", 3},
      {"duration", "long"},
      {"tokenTimings", "none"},
      {"tokenTimings", korvello::Json::array({{{"token", "a"}}})},
      {"ctcDetectedTerms", korvello::Json::array({1})},
      {"performanceMetrics", korvello::Json::object()},
  };
  for (const auto& [key, value] : wrong) {
    korvello::Json changed = full;
    changed[key] = value;
    EXPECT_THROW(asrResultFromJson(changed), korvello::JsonError) << key << " = " << value.dump();
  }
  korvello::Json wordJson = toJson(WordTiming{"word", 0.5, 0.75});
  EXPECT_EQ(wordTimingFromJson(wordJson), (WordTiming{"word", 0.5, 0.75}));
  wordJson.erase("endTime");
  EXPECT_THROW(wordTimingFromJson(wordJson), korvello::JsonError);
}

TEST(ASRResult, RealTimeFactorAndRescoring) {
  ASRResult result{"a", 1, 10.0, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // 10 s of audio in 0.5 s gives 20. A zero processing time gives infinity, and zero over zero
  // gives NaN, which equals nothing and therefore needs isnan.
  EXPECT_EQ(result.rtfx(), 20.0f);
  result.processingTime = 0;
  EXPECT_EQ(result.rtfx(), std::numeric_limits<float>::infinity());
  result.duration = 0;
  EXPECT_TRUE(std::isnan(result.rtfx()));

  const ASRResult original = fullAsrResult();
  const ASRResult rescored = original.withRescoring("hello Korvello", std::nullopt, std::vector<std::string>{"Korvello"});
  EXPECT_EQ(rescored.text, "hello Korvello");
  EXPECT_EQ(rescored.ctcDetectedTerms, std::nullopt);  // an absent list replaces a present one
  EXPECT_EQ(rescored.ctcAppliedTerms, std::vector<std::string>{"Korvello"});
  // Putting the three rescored fields back must restore the original, which shows that
  // withRescoring left the other fields alone.
  ASRResult unchanged = rescored;
  unchanged.text = original.text;
  unchanged.ctcDetectedTerms = original.ctcDetectedTerms;
  unchanged.ctcAppliedTerms = original.ctcAppliedTerms;
  EXPECT_EQ(unchanged, original);
}

TEST(BuildWordTimings, GroupsTokensIntoTrimmedWords) {
  struct WordCase {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
  };
  // Id 0 and confidence 1 are fillers; the cases differ only in text and times.
  const auto t = [](std::string text, double start, double end) { return TokenTiming{std::move(text), 0, start, end, 1}; };
  // Skipped tokens add neither text nor time: in "blanks inside a word" the blank ends at 5 and
  // the pad at 9, yet the word ends at 3 with "lo". A bare mark gives no start either, so "ab"
  // begins at 2 and not at 0.
  const std::vector<WordCase> cases = {
      {"empty", {}, {}},
      {"only skipped", {t("<blank>", 0, 1), t("<pad>", 1, 2), t("", 2, 3)}, {}},
      {"two words", {t("\u2581hel", 0.0, 0.2), t("lo", 0.2, 0.3), t("\u2581world", 0.5, 0.8)},
       {{"hello", 0.0, 0.3}, {"world", 0.5, 0.8}}},
      {"unmarked first token", {t("lo", 0, 1), t("\u2581x", 1, 2)}, {{"lo", 0, 1}, {"x", 1, 2}}},
      {"blanks inside a word", {t("\u2581hel", 0, 1), t("<blank>", 1, 5), t("lo", 2, 3), t("<pad>", 3, 9)},
       {{"hello", 0, 3}}},
      {"space opens a word", {t("\u2581a", 0, 1), t(" world", 1, 2)}, {{"a", 0, 1}, {"world", 1, 2}}},
      {"only spaces after trimming", {t("\u2581\u3000\t", 0, 1), t("\u2581b", 1, 2)}, {{"b", 1, 2}}},
      {"second mark stays", {t("\u2581\u2581x", 0, 1)}, {{"\u2581x", 0, 1}}},
      {"bare mark replaced by the next token", {t("\u2581", 0, 1), t("ab", 2, 3)}, {{"ab", 2, 3}}},
      {"unknown is a word", {t("<unk>", 0, 1)}, {{"<unk>", 0, 1}}},
      // The first grapheme, not the first byte or scalar, is dropped.
      {"combining mark after a space", {t(" \u0301x", 0, 1)}, {{"x", 0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRError, DescriptionsDomainAndCodes) {
  const auto underlying = std::make_exception_ptr(std::runtime_error("disk gone"));
  // The order of the rows matters: the loop below expects row i to have code i and enumerator
  // value i, so a new case belongs at the position of its enumerator.
  const std::vector<std::pair<ASRError, std::string>> cases = {
      {ASRError::processingFailed("step"), "ASR processing failed: step"},
      {ASRError::unsupportedPlatform("needs more"), "needs more"},
      {ASRError::streamingConversionFailed(underlying), "Streaming audio conversion failed: disk gone"},
      {ASRError::fileAccessFailed("/tmp/a b.wav", underlying), "Failed to access audio file at /tmp/a b.wav: disk gone"},
      {ASRError::encoderInstantiationFailed("no program"), "Encoder ANE program failed to instantiate: no program"},
      {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
      {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
      {ASRError::modelLoadFailed(), "Failed to load Parakeet models."},
      {ASRError::modelCompilationFailed(), "Model compilation failed after recovery attempts."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ASRError& error = cases[i].first;
    EXPECT_EQ(error.what(), cases[i].second);
    EXPECT_EQ(error.domain(), "ASRError");
    EXPECT_EQ(error.code(), static_cast<int>(i));
    EXPECT_EQ(static_cast<std::size_t>(error.errorCase()), i);
  }
  // Exception pointers are equal when they refer to the same exception object, so this shows that
  // the cause is kept and not rebuilt from its text.
  EXPECT_EQ(cases[3].first.underlying(), underlying);
  EXPECT_EQ(cases[3].first.file(), "/tmp/a b.wav");
  EXPECT_EQ(cases[2].first.underlying(), underlying);
  // The hub's description of something that is no standard exception.
  EXPECT_EQ(std::string(ASRError::streamingConversionFailed(std::make_exception_ptr(7)).what()),
            "Streaming audio conversion failed: " + errorDescription(std::make_exception_ptr(7)));
}

TEST(ASRConfig, DefaultsAndClamps) {
  const ASRConfig& standard = ASRConfig::defaultConfig();
  EXPECT_EQ(standard.sampleRate(), 16000);
  EXPECT_EQ(standard.tdtConfig(), TdtConfig::defaultConfig());
  EXPECT_EQ(standard.encoderHiddenSize(), 1024);
  EXPECT_EQ(standard.parallelChunkConcurrency(), 4);
  EXPECT_TRUE(standard.streamingEnabled());
  EXPECT_EQ(standard.streamingThreshold(), 480000);
  EXPECT_TRUE(standard.melChunkContext());
  EXPECT_FALSE(standard.dualDecodeArbitration());
  EXPECT_TRUE(standard.seamGapRepair());
  EXPECT_EQ(standard.seamGapRepairMinGapSeconds(), 1.5);

  const auto with = [](std::int64_t concurrency, double gap) {
    return ASRConfig(16000, TdtConfig{}, 1024, concurrency, true, 480000, true, false, true, gap);
  };
  // Concurrency is held at 1 or more: 0 and -3 both become 1, while 4 passes unchanged.
  for (auto [given, held] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-3, 1}, {1, 1}, {4, 4}}) {
    EXPECT_EQ(with(given, 1.5).parallelChunkConcurrency(), held) << given;
  }
  // The gap is held at 0.5 s or more. NaN has its own row because every ordering comparison with
  // it is false, so a plain "less than" test would let it through.
  for (auto [given, held] : std::vector<std::pair<double, double>>{{0.2, 0.5}, {NAN, 0.5}, {2.0, 2.0}, {0.5, 0.5}}) {
    EXPECT_EQ(with(4, given).seamGapRepairMinGapSeconds(), held) << given;
  }
}

}  // namespace
}  // namespace sondrel
