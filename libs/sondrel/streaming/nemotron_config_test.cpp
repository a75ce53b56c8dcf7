/*
 * Checks how the English and multilingual readers turn metadata JSON into configs, and how chunk
 * sizes, prompt ids and language tags are resolved. The tests write small files into a scratch
 * directory, read them back and compare the fields, mostly to pin down what happens when a key is
 * missing or has the wrong type. A malformed value falls back to its default, whereas a file that
 * is not a JSON object fails. The tokenizer tests reuse the same fixture to write their
 * vocabulary.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/nemotron_multilingual_streaming_config.h"
#include "libs/sondrel/streaming/nemotron_multilingual_tokenizer.h"
#include "libs/sondrel/streaming/nemotron_streaming_config.h"
#include "libs/sondrel/streaming/streaming_chunk_size.h"

namespace sondrel {
namespace {

class NemotronConfigTest : public ::testing::Test {
protected:
  std::filesystem::path write(const std::string& name, const std::string& contents) {
    const std::filesystem::path path = std::filesystem::path(scratch_.path()) / name;
    korvello::writeFileContents(path.string(), contents);
    return path;
  }

  // GoogleTest builds a new fixture for every test, so file names need to differ only within one
  // test, and only if both files are still needed.
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("nemotron-config");
};

TEST_F(NemotronConfigTest, ReadersFillDefaultsAndDeriveOnlyInTheMultilingualOne) {
  // A default-constructed English config differs from one read from an empty object: 224 mel
  // frames against 112. In both, the total is 9 more than the chunk, 233 and 121.
  const NemotronStreamingConfig builtIn;
  EXPECT_EQ(builtIn.chunkMelFrames, 224);
  EXPECT_EQ(builtIn.chunkMs, 2240);
  EXPECT_EQ(builtIn.totalMelFrames, 233);
  EXPECT_EQ(builtIn.chunkSamples(), 224 * 160);

  const auto empty = NemotronStreamingConfig::fromFile(write("empty.json", "{}"));
  EXPECT_EQ(empty.chunkMelFrames, 112);
  EXPECT_EQ(empty.chunkMs, 1120);
  EXPECT_EQ(empty.totalMelFrames, 121);
  EXPECT_EQ(empty.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 70, 1024}));
  // The multilingual reader has no such split: an empty object gives exactly the
  // default-constructed config.
  EXPECT_EQ(NemotronMultilingualStreamingConfig::fromFile(write("m-empty.json", "{}")),
            NemotronMultilingualStreamingConfig());

  // From 56 frames the multilingual reader derives 56 * 10 = 560 ms and 56 + 9 = 65 total frames.
  // The English one keeps its defaults of 1120 and 121 for the absent keys, although
  // chunkSamples() does follow the 56.
  const auto chunk56 = write("chunk56.json", R"({"chunk_mel_frames": 56})");
  const auto multi56 = NemotronMultilingualStreamingConfig::fromFile(chunk56);
  EXPECT_EQ(multi56.chunkMs, 560);
  EXPECT_EQ(multi56.totalMelFrames, 65);
  const auto english56 = NemotronStreamingConfig::fromFile(chunk56);
  EXPECT_EQ(english56.chunkMs, 1120);
  EXPECT_EQ(english56.totalMelFrames, 121);
  EXPECT_EQ(english56.chunkSamples(), 56 * 160);

  // Only the multilingual reader takes the blank index from the vocabulary size, and an explicit
  // blank_idx wins over that.
  const auto vocab = write("vocab.json", R"({"vocab_size": 4096})");
  EXPECT_EQ(NemotronMultilingualStreamingConfig::fromFile(vocab).blankIdx, 4096);
  EXPECT_EQ(NemotronStreamingConfig::fromFile(vocab).blankIdx, 1024);
  const auto withBlank = write("blank.json", R"({"vocab_size": 4096, "blank_idx": 7})");
  EXPECT_EQ(NemotronMultilingualStreamingConfig::fromFile(withBlank).blankIdx, 7);
  EXPECT_EQ(NemotronStreamingConfig::fromFile(withBlank).blankIdx, 7);
}

TEST_F(NemotronConfigTest, IntegerFieldsTakeOnlyIntegralNumbersWithin64Bits) {
  struct IntegerRow {
    const char* value;
    std::int64_t sampleRate;
  };
  // A result of 16000 marks a rejected value. A number written as 112.0 is integral and passes;
  // strings, fractions and booleans do not. The largest 64-bit value must come back exact, which a
  // detour through double would prevent, and one more is out of range. The smallest is accepted
  // even in floating-point form, since a double holds it exactly.
  const std::vector<IntegerRow> rows = {
      {"22050", 22050},     {"112.0", 112},   {"\"22050\"", 16000},           {"22050.5", 16000},
      {"true", 16000},      {"null", 16000},  {"[1]", 16000},                 {"-3", -3},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 16000},
      {"1e300", 16000},     {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& row : rows) {
    const auto path = write("rate.json", std::string(R"({"chunk_mel_frames": 50, "sample_rate": )") + row.value + "}");
    const auto config = NemotronStreamingConfig::fromFile(path);
    EXPECT_EQ(config.sampleRate, row.sampleRate) << row.value;
    // Stays at 50 * 160 = 8000 samples for every row, including those with a rate of 22050 or -3.
    EXPECT_EQ(config.chunkSamples(), 50 * 160) << "the factor does not follow the rate";
  }
  // One bad element discards the whole array: 2.0 counts as 2, but the string "2" brings back the
  // default time shape and not a shortened one.
  const auto shapes = write("shapes.json", R"({"cache_channel_shape": [1, 2.0, 3], "cache_time_shape": [1, "2"]})");
  const auto config = NemotronStreamingConfig::fromFile(shapes);
  EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(config.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
}

TEST_F(NemotronConfigTest, PromptsAndTagsAreReadWholeOrNotAtAll) {
  const auto mixed = NemotronMultilingualStreamingConfig::fromFile(
      write("mixed.json", R"({"prompt_dictionary": {"en": 3, "de": "4"}, "lang_tag_token_ids": [5, 5, 9]})"));
  // The string "4" rejects the entire dictionary, including the valid entry for en, and the
  // default remains. The tags are judged separately, and their duplicate 5 collapses in the set.
  EXPECT_EQ(mixed.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
  EXPECT_EQ(mixed.langTagTokenIds, (std::set<std::int64_t>{5, 9}));
  const auto good = NemotronMultilingualStreamingConfig::fromFile(
      write("good.json", R"({"prompt_dictionary": {"en": 3}, "lang_tag_token_ids": [5, "x"], "num_prompts": 4})"));
  // A valid dictionary replaces the default entry instead of being merged with it, so "auto" is
  // gone.
  EXPECT_EQ(good.promptDictionary, (std::map<std::string, std::int64_t>{{"en", 3}}));
  EXPECT_TRUE(good.langTagTokenIds.empty());
  EXPECT_EQ(good.numPrompts, 4);
}

TEST_F(NemotronConfigTest, FilesThatAreNoObjectFailWithTheirReadersText) {
  // Valid JSON of the wrong kind, so the parser accepts it and the reader itself raises the error,
  // with a text of its own in each of the two classes.
  const auto array = write("array.json", "[1, 2]");
  try {
    NemotronStreamingConfig::fromFile(array);
    ADD_FAILURE() << "an array was read";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
    EXPECT_EQ(error.payload(), "Invalid metadata.json format");
  }
  try {
    NemotronMultilingualStreamingConfig::fromFile(array);
    ADD_FAILURE() << "an array was read";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.payload(), "Invalid multilingual metadata.json format");
  }
  // Syntax errors and missing files surface as the library's own errors and are not turned into
  // ASRError.
  EXPECT_THROW(NemotronStreamingConfig::fromFile(write("broken.json", "{")), korvello::JsonError);
  EXPECT_THROW(NemotronStreamingConfig::fromFile(std::filesystem::path(scratch_.path()) / "absent.json"),
               korvello::Error);
}

TEST(NemotronChunkSizeTest, CasesRepositoriesAndFolders) {
  // The order is part of the check, from the longest chunk to the shortest.
  EXPECT_EQ(allNemotronChunkSizes(),
            (std::array{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560}));
  EXPECT_EQ(repo(NemotronChunkSize::ms2240), Repo::nemotronStreaming2240);
  EXPECT_EQ(repo(NemotronChunkSize::ms1120), Repo::nemotronStreaming1120);
  EXPECT_EQ(repo(NemotronChunkSize::ms560), Repo::nemotronStreaming560);
  EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
  EXPECT_EQ(subdirectory(NemotronChunkSize::ms2240), "nemotron_coreml_2240ms");
  EXPECT_EQ(nemotronChunkSizeFromRawValue(1120), NemotronChunkSize::ms1120);
  // An unlisted duration gives nothing; it is not rounded to the nearest size.
  EXPECT_EQ(nemotronChunkSizeFromRawValue(1000), std::nullopt);
}

TEST(NemotronPromptTest, LookupTriesTheCodeItsDashedFormThePairAndTheFirstPiece) {
  NemotronMultilingualStreamingConfig config;
  config.promptDictionary = {{"en-US", 5}, {"en", 3}, {"zh-Hant", 7}};
  config.defaultPromptId = 101;
  // Forms are tried from exact to general. "en_US" hits through its dashed form, "EN-us" once its
  // case is adjusted, and "en-GB" falls back to "en". Empty pieces are skipped, so "-en" finds
  // "en" while "---" has nothing left and takes the default. "zh_hant" misses because no form
  // tried equals "zh-Hant" and there is no plain "zh" entry.
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> rows = {
      {std::nullopt, 101}, {"", 101},      {"fr", 101},      {"en_US", 5},     {"EN-us", 5},   {"en-GB", 3},
      {"-en", 3},          {"zh-Hant", 7}, {"zh_hant", 101}, {"EN", 3},        {"en-", 3},     {"---", 101},
  };
  for (const auto& [code, id] : rows) EXPECT_EQ(config.promptId(code), id) << code.value_or("<nil>");
}

// Ids 1, 2, 5, 8 and 9 are tags, covering the odd cases: 5 has nothing between its brackets, 8 has
// no brackets and 9 has no piece. Id 42, used below, is not in the vocabulary.
class NemotronTokenizerTest : public NemotronConfigTest {
protected:
  NemotronMultilingualTokenizer make() {
    const auto path = write("vocab.json", R"({"1": "<de>", "2": "<en>", "3": "▁Hallo", "4": "▁Welt", "5": "<>",
        "6": "▁▁▁", "7": "x\n", "8": "de"})");
    // 9 is a tag without a piece.
    return NemotronMultilingualTokenizer(path, {1, 2, 5, 8, 9});
  }
};

TEST_F(NemotronTokenizerTest, DecodingDropsTagsAndNamesTheFirstLanguage) {
  const auto tokenizer = make();
  struct DecodeRow {
    std::vector<std::int64_t> ids;
    NemotronMultilingualDecoded decoded;
  };
  // The first tag with a piece names the language wherever it stands, so {3, 2, 1, 4} gives "en",
  // and {9, 1} passes over 9 to "de". The tag "<>" gives an empty language, which differs from
  // none at all. Runs of word marks shrink to one space, a trailing newline survives, and an
  // unknown id adds no text.
  const std::vector<DecodeRow> rows = {
      {{1, 3, 4}, {"Hallo Welt", "de"}},
      {{3, 2, 1, 4}, {"Hallo Welt", "en"}},
      {{5, 3}, {"Hallo", ""}},
      {{9, 1}, {"", "de"}},
      {{8}, {"", "de"}},
      {{3, 6, 4}, {"Hallo Welt", std::nullopt}},
      {{3, 7}, {"Hallox\n", std::nullopt}},
      {{3, 42}, {"Hallo", std::nullopt}},
      {{}, {"", std::nullopt}},
  };
  for (const auto& row : rows) EXPECT_EQ(tokenizer.decode(row.ids), row.decoded) << row.ids.size();
}

TEST_F(NemotronTokenizerTest, PiecesAndTagsOfLanguages) {
  const auto tokenizer = make();
  EXPECT_EQ(tokenizer.rawToken(3), "▁Hallo");
  EXPECT_EQ(tokenizer.rawToken(42), std::nullopt);
  // The answer is 1, although tag 8 also has the piece "de". The lookup is case-sensitive, as "DE"
  // finds nothing.
  EXPECT_EQ(tokenizer.langTagTokenId("de"), 1);
  EXPECT_EQ(tokenizer.langTagTokenId("DE"), std::nullopt);
  EXPECT_EQ(tokenizer.langTagTokenId("Hallo"), std::nullopt) << "only tag ids count";
  EXPECT_THROW(NemotronMultilingualTokenizer(std::filesystem::path(scratch_.path()) / "none.json", {}),
               korvello::Error);
}

}  // namespace
}  // namespace sondrel
