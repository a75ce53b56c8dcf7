/*
 * Tests how decoding options are built and how options, tasks and strategies travel through JSON.
 * The tests cover the derived defaults, the exact text written for default options, round trips
 * over all combinations of optional fields, and the documents that reading must refuse or
 * tolerate. Most JSON cases start from the written default options and change one thing, so a
 * failure points at that change.
 */
#include "libs/lomarind/models/decoding_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "libs/lomarind/models/decoding_options_json.h"

namespace lomarind {
namespace {

using korvello::Json;

// Goes through actual text and not just the in-memory object, so number formatting and parsing are
// part of what is tested.
Json roundTripJson(const DecodingOptions& options) { return korvello::parseJson(korvello::dumpCompact(toJson(options))); }

TEST(DecodingOptionsTest, InitializerDerivesThreeFields) {
  const DecodingOptions defaults;
  EXPECT_FALSE(defaults.detectLanguage);
  EXPECT_TRUE(defaults.suppressTokens.empty());
  EXPECT_EQ(defaults.concurrentWorkerCount, 16);
  EXPECT_EQ(defaults.sampleLength, 224);
  EXPECT_EQ(defaults.compressionRatioThreshold, 2.4f);

  DecodingOptionsArguments noPrefill;
  noPrefill.usePrefillPrompt = false;
  EXPECT_TRUE(DecodingOptions(noPrefill).detectLanguage);
  // An explicit false must win over the true that would be derived from the missing prefill
  // prompt.
  noPrefill.detectLanguage = false;
  EXPECT_FALSE(DecodingOptions(noPrefill).detectLanguage);

  DecodingOptionsArguments given;
  // Zero is a given value, not an absent one, so it must not turn into 16.
  given.concurrentWorkerCount = 0;
  given.suppressTokens = std::vector<int64_t>{1, 2};
  const DecodingOptions options(given);
  EXPECT_EQ(options.concurrentWorkerCount, 0);
  EXPECT_EQ(options.suppressTokens, (std::vector<int64_t>{1, 2}));
}

// Compares the whole text, so a changed default, key name, key order or float format fails here.
// The 21 keys are the 17 plain ones plus the four thresholds that have defaults.
TEST(DecodingOptionsTest, DefaultsWriteTwentyOneKeysInFieldOrder) {
  const std::string text = korvello::dumpCompact(toJson(DecodingOptions{}));
  EXPECT_EQ(text,
            R"({"verbose":false,"task":{"transcribe":{}},"temperature":0.0,"temperatureIncrementOnFallback":0.2,)"
            R"("temperatureFallbackCount":5,"sampleLength":224,"topK":5,"usePrefillPrompt":true,)"
            R"("detectLanguage":false,"skipSpecialTokens":false,"withoutTimestamps":false,"wordTimestamps":false,)"
            R"("clipTimestamps":[],"windowClipTime":1.0,"suppressBlank":false,"suppressTokens":[],)"
            R"("compressionRatioThreshold":2.4,"logProbThreshold":-1.0,"firstTokenLogProbThreshold":-1.5,)"
            R"("noSpeechThreshold":0.6,"concurrentWorkerCount":16})");
  EXPECT_EQ(korvello::parseJson(text).size(), 21u);
}

// Each of the 10 optional fields has one bit of the mask, giving 1024 combinations. The plain
// fields set here differ from their defaults, so a reader that skipped one of them would be
// noticed.
TEST(DecodingOptionsTest, EveryCombinationOfOptionalFieldsRoundTrips) {
  for (unsigned mask = 0; mask < (1u << 10); ++mask) {
    DecodingOptions o;
    o.verbose = true;
    o.task = DecodingTask::translate;
    o.temperature = 0.3f;
    o.temperatureFallbackCount = -1;
    o.clipTimestamps = {0.5f, 12.34f, 20};
    o.suppressTokens = {50257, 1};
    auto on = [&](int bit) { return (mask >> bit) & 1u; };
    // Both branches assign, because the four thresholds start with values and a cleared bit has to
    // remove them.
    o.language = on(0) ? std::optional<std::string>("ja") : std::nullopt;
    o.maxInitialTimestamp = on(1) ? std::optional(1.1f) : std::nullopt;
    o.maxWindowSeek = on(2) ? std::optional<int64_t>(3000) : std::nullopt;
    o.promptTokens = on(3) ? std::optional(std::vector<int64_t>{50361, 400}) : std::nullopt;
    // Present but empty, which must come back as an empty list and not as absent.
    o.prefixTokens = on(4) ? std::optional(std::vector<int64_t>{}) : std::nullopt;
    o.compressionRatioThreshold = on(5) ? std::optional(2.2f) : std::nullopt;
    o.logProbThreshold = on(6) ? std::optional(-0.7f) : std::nullopt;
    o.firstTokenLogProbThreshold = on(7) ? std::optional(-1.25f) : std::nullopt;
    o.noSpeechThreshold = on(8) ? std::optional(0.45f) : std::nullopt;
    o.chunkingStrategy = on(9) ? std::optional(ChunkingStrategy::vad) : std::nullopt;
    const Json json = roundTripJson(o);
    // One key per set bit on top of the 17 plain ones: mask 5 sets bits 0 and 2, language and
    // maxWindowSeek, and gives 19 keys.
    ASSERT_EQ(json.size(), 17u + static_cast<size_t>(__builtin_popcount(mask))) << mask;
    ASSERT_EQ(decodingOptionsFromJson(json), o) << mask;
  }
}

TEST(DecodingOptionsTest, ReadingNeedsEveryPlainKeyAndDerivesNothing) {
  const Json full = roundTripJson(DecodingOptions{});
  // Removes one key at a time from a fresh copy, so each key is tested with all the others in
  // place.
  for (const auto& [key, value] : full.items()) {
    // Only the optional keys that default options write need listing; the other six never appear
    // in this document.
    const bool optional = key == "compressionRatioThreshold" || key == "logProbThreshold" ||
                          key == "firstTokenLogProbThreshold" || key == "noSpeechThreshold";
    Json without = full;
    without.erase(key);
    if (optional) {
      EXPECT_NO_THROW(decodingOptionsFromJson(without)) << key;
      continue;
    }
    EXPECT_THROW(decodingOptionsFromJson(without), korvello::JsonError) << key;
    // Null does not stand in for a plain value: the key is back, yet reading must still fail.
    without[key] = nullptr;
    EXPECT_THROW(decodingOptionsFromJson(without), korvello::JsonError) << key;
  }
  Json wrongType = full;
  wrongType["topK"] = "5";
  EXPECT_THROW(decodingOptionsFromJson(wrongType), korvello::JsonError);

  // Stored values are taken as they stand, even where the initializer would derive.
  Json noPrefill = full;
  noPrefill["usePrefillPrompt"] = false;
  noPrefill["concurrentWorkerCount"] = 0;
  const DecodingOptions read = decodingOptionsFromJson(noPrefill);
  // The initializer would derive true from usePrefillPrompt false; the stored false has to
  // survive.
  EXPECT_FALSE(read.detectLanguage);
  EXPECT_EQ(read.concurrentWorkerCount, 0);
}

// Keys match by exact case, so "Verbose" neither replaces "verbose" nor causes an error despite
// its string value.
TEST(DecodingOptionsTest, OtherKeysAreIgnoredAndNullOptionalsAreAbsent) {
  Json json = roundTripJson(DecodingOptions{});
  json["Verbose"] = "not the same key";
  json["somethingElse"] = {1, 2};
  json["noSpeechThreshold"] = nullptr;
  json["language"] = nullptr;
  const DecodingOptions read = decodingOptionsFromJson(json);
  EXPECT_EQ(read.noSpeechThreshold, std::nullopt);
  EXPECT_EQ(read.language, std::nullopt);
  // The null must clear the threshold, not bring back its default of 0.6; language is absent by
  // default, so it needs no change here.
  DecodingOptions expected;
  expected.noSpeechThreshold.reset();
  EXPECT_EQ(read, expected);
}

// Only known task names are counted: an extra "other" beside "translate" is accepted, while both
// names, none, or only an unknown one give the same message.
TEST(DecodingTaskTest, JsonFormHasExactlyOneMember) {
  EXPECT_EQ(korvello::dumpCompact(toJson(DecodingTask::translate)), R"({"translate":{}})");
  EXPECT_EQ(decodingTaskFromJson(korvello::parseJson(R"({"transcribe":{}})")), DecodingTask::transcribe);
  EXPECT_EQ(decodingTaskFromJson(korvello::parseJson(R"({"translate":{},"other":1})")), DecodingTask::translate);
  for (const char* document : {R"({"transcribe":{},"translate":{}})", R"({})", R"({"other":{}})"}) {
    try {
      decodingTaskFromJson(korvello::parseJson(document));
      ADD_FAILURE() << document;
    } catch (const korvello::JsonError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << document;
    }
  }
  // The key is right but its value is not an object; the next line passes a bare string where an
  // object is needed.
  EXPECT_THROW(decodingTaskFromJson(korvello::parseJson(R"({"translate":1})")), korvello::JsonError);
  EXPECT_THROW(decodingTaskFromJson(korvello::parseJson(R"("translate")")), korvello::JsonError);
  EXPECT_EQ(description(DecodingTask::transcribe), "transcribe");
}

// Covers both reading errors, an unknown text and a value that is not a string. The plain lookup
// reports an unknown text as nullopt; only the JSON reader turns that into an exception.
TEST(ChunkingStrategyTest, JsonFormIsTheRawText) {
  EXPECT_EQ(korvello::dumpCompact(toJson(ChunkingStrategy::vad)), R"("vad")");
  EXPECT_EQ(chunkingStrategyFromJson(korvello::parseJson(R"("vad")")), ChunkingStrategy::vad);
  EXPECT_EQ(chunkingStrategyFromJson(korvello::parseJson(R"("none")")), ChunkingStrategy::none);
  EXPECT_THROW(chunkingStrategyFromJson(korvello::parseJson(R"("VAD")")), korvello::JsonError);
  EXPECT_THROW(chunkingStrategyFromJson(korvello::parseJson("1")), korvello::JsonError);
  EXPECT_EQ(chunkingStrategy("other"), std::nullopt);
}

}  // namespace
}  // namespace lomarind
