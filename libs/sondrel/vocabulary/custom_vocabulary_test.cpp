/*
 * Checks the vocabulary loaders by writing small files with exact bytes and comparing the
 * resulting terms, thresholds, log messages and errors. The fixture supplies the scratch folder
 * and the log capture. Most cases are tables of inputs with expected outputs, while the last test
 * builds a model folder on disk and runs the whole token path in two stages, first failing and
 * then succeeding.
 */
#include "libs/sondrel/vocabulary/custom_vocabulary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/testing/application_support_override.h"
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::blockingWait;
using VocabularyAliases = std::optional<std::vector<std::string>>;

// GoogleTest builds a new fixture for each test, so the folder, the captured log and the file
// counter start afresh.
class CustomVocabularyTest : public ::testing::Test {
protected:
  CustomVocabularyTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-custom-vocabulary")) {
    korvello::setStandardErrorLogging(false);
  }
  // Sets logging to on rather than restoring an earlier state.
  ~CustomVocabularyTest() override { korvello::setStandardErrorLogging(true); }

  // Binary mode keeps "\r\n" and byte-order marks exactly as given. The temporary stream closes at
  // the end of its statement, so the bytes are flushed before the path is returned. The counter
  // gives each call its own file.
  fs::path fileWith(std::string_view bytes) {
    const fs::path file = fs::path(scratch_.path()) / ("vocabulary-" + std::to_string(++count_));
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::vector<std::string> texts(const CustomVocabularyContext& context) {
    std::vector<std::string> result;
    for (const auto& term : context.terms) result.push_back(term.text);
    return result;
  }

  korvello::PrivateScratchDirectory scratch_;
  korvello::testing::CapturingLogSink log_;
  int count_ = 0;
};

TEST_F(CustomVocabularyTest, JsonDocumentsTakeDefaultsClampThresholdsAndRefuseWrongTypes) {
  // The raw string passes `\t` to the JSON parser as an escape, and the parser turns it into a
  // real tab. "extra" shows that unknown keys are accepted.
  const auto context = CustomVocabularyContext::load(fileWith(
      R"({"terms": [{"text": "Alpha", "minSimilarity": 1.7, "aliases": ["\t", "a"]},
                    {"text": "Beta", "minSimilarity": -0.2, "aliases": ["\t"], "tokenIds": [1, 2], "extra": 1},
                    {"text": "Gamma", "minSimilarity": null}]})"));
  ASSERT_EQ(context.terms.size(), 3u);
  EXPECT_EQ(context.terms[0].minSimilarity, 1.0f);
  EXPECT_EQ(context.terms[0].aliases, VocabularyAliases(std::vector<std::string>{"a"}));
  EXPECT_EQ(context.terms[0].textLowercased, "alpha");
  EXPECT_EQ(context.terms[1].minSimilarity, 0.0f);
  // The only alias was a tab, so the list becomes none rather than an empty list.
  EXPECT_EQ(context.terms[1].aliases, std::nullopt);
  EXPECT_EQ(context.terms[1].tokenIds, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(context.terms[2].minSimilarity, std::nullopt);
  EXPECT_EQ(context.alpha, 0.5f);
  EXPECT_EQ(context.minCtcScore, -12.0f);
  EXPECT_EQ(context.minSimilarity, 0.52f);
  EXPECT_EQ(context.minCombinedConfidence, 0.54f);
  EXPECT_EQ(context.minTermLength, 3);
  // JSON has no way to write NaN, so this case calls the constructor directly.
  EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, NAN).minSimilarity,
            0.0f);

  // The rows cover a wrong-typed or missing "text", wrong types for a number, a list and a list
  // element, a fraction where an integer is needed, a missing "terms", and a document cut off
  // midway.
  for (std::string_view refused :
       {R"({"terms": [{"text": 5}]})", R"({"terms": [{}]})", R"({"alpha": "high", "terms": []})",
        R"({"terms": [{"text": "a", "aliases": "b"}]})", R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",
        R"({"terms": [], "minTermLength": 2.5})", R"({"alpha": 1})", R"({"terms": )"}) {
    EXPECT_THROW(CustomVocabularyContext::load(fileWith(refused)), korvello::JsonError) << refused;
  }
}

TEST_F(CustomVocabularyTest, WrittenTermsAndDocumentsReadBackEqual) {
  CustomVocabularyConfig config;
  config.alpha = 0.25f;
  config.minTermLength = 4;
  // One term sets every field and the other only its text, so both the written and the omitted
  // keys are covered. The fractions are exact in binary, so comparing floats for equality is
  // sound.
  config.terms = {CustomVocabularyTerm("Kubernetes", 2.5f, std::vector<std::string>{"k8s"},
                                       std::vector<std::int64_t>{1}, std::vector<std::int64_t>{3, 4}, 0.75f),
                  CustomVocabularyTerm("Plain")};
  const korvello::Json written = config.toJson();
  EXPECT_FALSE(written["terms"][1].contains("weight"));
  EXPECT_FALSE(written.contains("minCtcScore"));
  // Goes through the dumped text and not just the Json value, so number formatting and parsing are
  // part of the check.
  const CustomVocabularyConfig read = CustomVocabularyConfig::fromJson(korvello::parseJson(written.dump()));
  // The defaulted comparison includes the lowercase copy, which is not written and so must have
  // been derived again.
  EXPECT_EQ(read.terms, config.terms);
  EXPECT_EQ(read.alpha, 0.25f);
  EXPECT_EQ(read.minTermLength, 4);
}

TEST_F(CustomVocabularyTest, SanitizingRebuildsWhiteSpaceOnlyAroundControlCharactersAndWarns) {
  struct Row {
    std::string input;
    std::string output;
    std::vector<std::string> warnings;
  };
  const std::string control = "contains control characters";
  const std::string diacritics = "contains diacritics - consider adding ASCII alias";
  const std::string numbers = "contains numbers";
  const std::string unusual = "contains unusual characters";
  // Warnings are compared as a list, so their order matters. U+0007 is a control character but not
  // white space: it stays, and counts as unusual too. The no-break space is neither Cc nor Cf, so
  // nothing triggers a rebuild and it survives.
  const std::vector<Row> rows{
      {"Kubernetes", "Kubernetes", {}},
      {"Hello\tWorld", "Hello World", {control}},
      {"\tKubernetes", "Kubernetes", {control}},
      {"a \t\n b", "a b", {control}},
      {"a  b\u0007", "a  b\u0007", {control, unusual}},
      {"\t", "", {control}},
      {"a\u00A0b", "a\u00A0b", {}},
      {"caf\u00E9", "caf\u00E9", {diacritics}},
      {"R2D2", "R2D2", {numbers, unusual}},
      {"!!!", "!!!", {unusual}},
      {"O'Neil-Smith", "O'Neil-Smith", {}},
  };
  for (const Row& row : rows) {
    const auto [output, warnings] = sanitizeTerm(row.input);
    EXPECT_EQ(output, row.output) << row.input;
    EXPECT_EQ(warnings, row.warnings) << row.input;
  }
}

TEST_F(CustomVocabularyTest, JsonReaderLogsWarningsAndDropsEmptyTerms) {
  // `\\t` in this ordinary literal reaches the parser as the escape `\t` and becomes a tab.
  const auto context =
      CustomVocabularyContext::load(fileWith("{\"terms\": [{\"text\": \"Hello\\tWorld\"}, {\"text\": \"\\t\"}, "
                                             "{\"text\": \"R2D2\"}]}"));
  EXPECT_EQ(texts(context), (std::vector<std::string>{"Hello World", "R2D2"}));
  // The message quotes the term as the document had it, before cleaning. The sink records it at
  // error level although the loader calls `warning`.
  EXPECT_TRUE(log_.contains("Term 'Hello\tWorld': contains control characters", korvello::LogLevel::error));
  EXPECT_TRUE(log_.contains("Term '\t' is empty after sanitization, skipping"));
  EXPECT_TRUE(log_.contains("Term 'R2D2': contains numbers, contains unusual characters"));
}

TEST_F(CustomVocabularyTest, TextFormatSplitsLinesTermsAndAliases) {
  // After the mark come a comment, blank lines, a term with a trailing comma, and an alias without
  // a term. U+2028 then ends the "term:" line, so "a:b:c" is a line of its own, and U+2029 ends
  // that one.
  const auto context = CustomVocabularyContext::loadFromSimpleFormat(fileWith(
      "\xEF\xBB\xBF# comment\r\n\r\n   \nKubernetes: k8s, kube,\r\n: alias\nterm:\u2028a:b:c\u2029Hello\tWorld\n"));
  EXPECT_EQ(texts(context), (std::vector<std::string>{"Kubernetes", "term", "a", "Hello World"}));
  EXPECT_EQ(context.terms[0].aliases, VocabularyAliases(std::vector<std::string>{"k8s", "kube"}));
  EXPECT_EQ(context.terms[0].weight, 10.0f);
  EXPECT_EQ(context.terms[1].aliases, std::nullopt);
  EXPECT_EQ(context.terms[2].aliases, VocabularyAliases(std::vector<std::string>{"b:c"}));
  EXPECT_EQ(context.minTermLength, 3);

  try {
    // 0xE9 opens a three-byte sequence in UTF-8, and the newline after it is not a continuation
    // byte.
    CustomVocabularyContext::loadFromSimpleFormat(fileWith("caf\xE9\n"));
    FAIL();
  } catch (const CustomVocabularyError& error) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the path that follows differs between runs.
    EXPECT_EQ(std::string(error.what()).rfind("Vocabulary file is not valid UTF-8: ", 0), 0u);
  }
}

TEST_F(CustomVocabularyTest, DetectionSkipsAByteOrderMarkAndWhiteSpaceBeforeTheBrace) {
  // The array row is valid JSON but does not open with a brace, so it becomes one text term. Its
  // brackets and quotes stay, since unusual characters only cause a warning.
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
      {" \r\n\t{\"terms\": [{\"text\": \"json\"}]}", {"json"}},
      {"\xEF\xBB\xBF{\"terms\": [{\"text\": \"marked\"}]}", {"marked"}},
      {"[\"x\"]", {"[\"x\"]"}},
      {"", {}},
      {"plain\n", {"plain"}},
  };
  for (const auto& [bytes, expected] : rows) {
    EXPECT_EQ(texts(CustomVocabularyContext::loadDetectingFormat(fileWith(bytes))), expected) << bytes;
  }
}

TEST_F(CustomVocabularyTest, CtcTokensComeFromTheVariantsTokenizerAndReplaceTokenIds) {
  const fs::path support = fs::path(scratch_.path()) / "support";
  const fs::path folder = support / "Sondrel" / "Models" / "parakeet-ctc-110m-coreml";
  for (const char* bundle : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}) {
    korvello::testing::OnnxModelSpec spec;
    spec.inputs = {{"x", korvello::testing::OnnxType::float32, {1}}};
    spec.outputs = {{"y", korvello::testing::OnnxType::float32, {1}}};
    // A single pass-through node is enough, as this test loads the models but makes no predictions
    // with them.
    spec.nodes = {{"Identity", {"x"}, {"y"}, {}}};
    korvello::testing::writeCompiledModel(folder / bundle, spec);
    std::ofstream(folder / bundle / "coremldata.bin") << "x";
  }
  // tokenizer.json is left out for now, so the first call gets past the models and fails at the
  // tokenizer.
  fs::copy_file(fs::path(KORVELLO_CTC_TOKENIZER_FIXTURE) / "vocab.json", folder / "vocab.json");
  // Has to be in place before the loader runs, so that the model folder is looked up under
  // `support`. It lasts until the test ends.
  const testing::ApplicationSupportOverride override(support);
  const fs::path vocabulary = fileWith(R"({"terms": [{"text": "Hello", "tokenIds": [5], "weight": 2},
                                                     {"text": "aa"}]})");
  try {
    blockingWait([&] { return CustomVocabularyContext::loadWithCtcTokens(vocabulary.string(), CtcModelVariant::ctc110m); });
    FAIL();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
  }

  // The missing file is the only thing that changes between the two calls.
  fs::copy_file(fs::path(KORVELLO_CTC_TOKENIZER_FIXTURE) / "tokenizer.json", folder / "tokenizer.json");
  const auto result = blockingWait(
      [&] { return CustomVocabularyContext::loadWithCtcTokens(vocabulary.string(), CtcModelVariant::ctc110m); });
  ASSERT_EQ(result.vocab.terms.size(), 2u);
  // These ids come from the fixture's tokenizer, so a different fixture would need new numbers.
  EXPECT_EQ(result.vocab.terms[0].ctcTokenIds, (std::vector<std::int64_t>{33}));
  // The file gave [5] for this term; the token path clears it.
  EXPECT_EQ(result.vocab.terms[0].tokenIds, std::nullopt);
  EXPECT_EQ(result.vocab.terms[0].weight, 2.0f);
  EXPECT_EQ(result.vocab.terms[1].ctcTokenIds, (std::vector<std::int64_t>{28, 2}));
  EXPECT_EQ(result.models.vocabulary->size(), 40u);
}

}  // namespace
}  // namespace sondrel
