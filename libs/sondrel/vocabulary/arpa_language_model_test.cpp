/*
 * Checks ARPALanguageModel by loading small ARPA texts and comparing the stored entries, the
 * scores and the logged warnings. Parsing cases go through the fixture's loadText, which writes
 * the text to a scratch file and loads it from there. A skipped line raises no error, so those
 * cases look for its warning in the capturing log sink. The refusal cases call load directly on
 * paths that are missing or are no regular files and expect ARPAError with its exact message.
 */
#include "libs/sondrel/vocabulary/arpa_language_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// The reader's bound on one line.
constexpr std::size_t kLineBound = std::size_t{1} << 20;

class ARPALanguageModelTest : public ::testing::Test {
protected:
  ARPALanguageModelTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-arpa")) {
    korvello::setStandardErrorLogging(false);
  }
  ~ARPALanguageModelTest() override { korvello::setStandardErrorLogging(true); }
  ARPALanguageModel loadText(std::string_view text) {
    const fs::path file = fs::path(scratch_.path()) / "model.arpa";
    // The temporary stream closes at the end of this statement, so the whole text is written
    // before load opens the file. Binary mode keeps "\r\n" as given, and a second call in one test
    // replaces the first text.
    std::ofstream(file, std::ios::binary) << text;
    return ARPALanguageModel::load(file);
  }
  korvello::PrivateScratchDirectory scratch_;
  korvello::testing::CapturingLogSink log_;
};

TEST_F(ARPALanguageModelTest, SectionsStoreNaturalLogEntriesAndSkipMalformedLines) {
  // Only "hello" and "new" may remain as unigrams: "-0.5 spaced\tx" has a space where the tab
  // after the number belongs, and "late" stands after "\end\", where reading has stopped. The "\r"
  // must not end up in the back-off of "hello", and the unreadable back-off "bad" costs "jersey"
  // its back-off but not its entry.
  const auto model = loadText(
      "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1.0\thello\t-0.5\r\n-2.0\tnew\n-0.5 spaced\tx\n"
      "\\2-grams:\n-0.3\tnew\tyork\n-0.4\tnew\tjersey\tbad\n\\3-grams:\n-0.1\ta\tb\tc\n\\end\\\n"
      "\\1-grams:\n-1.0\tlate\n");
  EXPECT_EQ(model.unigrams.size(), 2u);
  EXPECT_EQ(model.unigrams.at("hello"), (ARPALanguageModel::Entry{-1.0f * 2.3025851f, -0.5f * 2.3025851f}));
  EXPECT_NEAR(model.unigrams.at("hello").logProb, -2.3025851f, 1e-6);
  EXPECT_EQ(model.bigrams.at("new").at("york"), (ARPALanguageModel::Entry{-0.3f * 2.3025851f, 0.0f}));
  EXPECT_EQ(model.bigrams.at("new").at("jersey").backoff, 0.0f);
  // The outer map is keyed by the previous word, so "york" and "jersey" share the one key "new",
  // and the 3-gram adds none.
  EXPECT_EQ(model.bigrams.size(), 1u);
  EXPECT_TRUE(log_.contains("Skipping malformed ARPA line: -0.5 spaced\tx"));
}

TEST_F(ARPALanguageModelTest, ScoresUseBigramsThenBackOffToUnigrams) {
  const auto model = loadText("\\1-grams:\n-1.0\thello\t-0.5\n-2.0\tnew\t-0.25\n\\2-grams:\n-0.3\tnew\thello\n");
  const float ln10 = ARPALanguageModel::log10ToNat;
  EXPECT_EQ(model.score("hello", "new"), -0.3f * ln10);
  // No bigram leads from "hello" to "new", so the back-off of "hello" is added to the unigram of
  // "new": -0.5 and -2.0 in log10 give about -5.756 in natural log. The bigram hit above takes no
  // back-off, and "absent" below has none to add.
  EXPECT_EQ(model.score("new", "hello"), -0.5f * ln10 + -2.0f * ln10);
  EXPECT_EQ(model.score("unknown", "hello"), -0.5f * ln10 + -23.026f);
  EXPECT_EQ(model.score("unknown", "absent"), -23.026f);
  EXPECT_EQ(model.score("hello", std::nullopt), -1.0f * ln10);
  EXPECT_EQ(model.score("unknown", std::nullopt), -23.026f);
}

TEST_F(ARPALanguageModelTest, LongLinesCrossChunksAndABadByteSkipsOnlyItsLine) {
  std::string text = "\\1-grams:\n";
  const std::string longWord(70000, 'w');
  text += "-1.0\t" + longWord + "\n";
  // The lone byte E9 is not valid UTF-8, so that line is dropped and logged with U+FFFD in its
  // place. The last line has no newline and must still be stored.
  text += "-1.0\tcaf\xE9\n\\2-grams:\n-0.3\tnew\tyork";
  const auto model = loadText(text);
  EXPECT_EQ(model.unigrams.count(longWord), 1u);
  EXPECT_EQ(model.bigrams.at("new").count("york"), 1u);
  int warnings = 0;
  for (const auto& line : log_.lines()) {
    if (line.message.starts_with("Skipping malformed ARPA line: ")) {
      ++warnings;
      EXPECT_EQ(line.message, "Skipping malformed ARPA line: -1.0\tcaf\uFFFD");
    }
  }
  EXPECT_EQ(warnings, 1);
}

TEST_F(ARPALanguageModelTest, AnUnopenableFileIsTheOnlyError) {
  const fs::path missing = fs::path(scratch_.path()) / "missing.arpa";
  try {
    ARPALanguageModel::load(missing);
    FAIL();
  } catch (const ARPAError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + missing.string());
  }
  EXPECT_TRUE(loadText("").unigrams.empty());
}

TEST_F(ARPALanguageModelTest, ValuesThatAreNoFiniteNumberMakeTheirLineMalformed) {
  // A bad back-off becomes 0 and keeps the word, while a bad log-probability drops the line. -3e38
  // still fits a float, but times 2.3025851 it is about -6.9e38, past the float limit of about
  // 3.4e38, so it is malformed too.
  const auto model = loadText(
      "\\1-grams:\n-1.0\tgood\tnan\n-1.0\tbig\t1e999\n"
      "nan\tn\ninf\ti\n-inf\tm\n1e999\te\n-3e38\tover\n\\2-grams:\ninf\tgood\tbig\n");
  EXPECT_EQ(model.unigrams.size(), 2u);
  EXPECT_EQ(model.unigrams.at("good"), (ARPALanguageModel::Entry{-1.0f * 2.3025851f, 0.0f}));
  EXPECT_EQ(model.unigrams.at("big").backoff, 0.0f);
  EXPECT_TRUE(model.bigrams.empty());
  for (const char* line : {"nan\tn", "inf\ti", "-inf\tm", "1e999\te", "-3e38\tover", "inf\tgood\tbig"}) {
    EXPECT_TRUE(log_.contains(std::string("Skipping malformed ARPA line: ") + line)) << line;
  }
  EXPECT_EQ(model.score("i", std::nullopt), ARPALanguageModel::unkLogProb);
}

TEST_F(ARPALanguageModelTest, ALineOverTheBoundIsSkippedAndTheRestIsRead) {
  const std::string longWord(kLineBound + 1, 'w');
  // The second long line ends at the end of the file without a newline, so the bound has to hold
  // there as well and give its own warning.
  const auto model = loadText("\\1-grams:\n-1.0\t" + longWord + "\n-2.0\tafter\n-3.0\t" + longWord);
  EXPECT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.count("after"), 1u);
  int warnings = 0;
  for (const auto& line : log_.lines()) {
    if (!line.message.starts_with("Skipping malformed ARPA line: ")) continue;
    ++warnings;
    EXPECT_LT(line.message.size(), 300u) << "a cut line shows only its start";
    EXPECT_TRUE(line.message.starts_with("Skipping malformed ARPA line: -1.0\tww") ||
                line.message.starts_with("Skipping malformed ARPA line: -3.0\tww"));
  }
  EXPECT_EQ(warnings, 2);
}

TEST_F(ARPALanguageModelTest, ADirectoryOrAFifoIsRefusedWithoutWaiting) {
  const fs::path directory = fs::path(scratch_.path()) / "words.arpa";
  fs::create_directory(directory);
  const fs::path fifo = fs::path(scratch_.path()) / "pipe.arpa";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
  // an end, so a load that did not refuse them could hang this test instead of failing it.
  for (const fs::path& path : {directory, fifo, fs::path("/dev/zero")}) {
    try {
      ARPALanguageModel::load(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const ARPAError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
    }
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "ARPALanguageModel", answers) {
  const ARPALanguageModel model;
  answers.state("unigrams", model.unigrams.empty() ? korvello::testing::StartingState::emptyMap
                                                   : korvello::testing::StartingState::nonEmptyMap);
  answers.state("bigrams", model.bigrams.empty() ? korvello::testing::StartingState::emptyMap
                                                 : korvello::testing::StartingState::nonEmptyMap);
}

}  // namespace
}  // namespace sondrel
