// Every tokenizer file of tools/tokenizer_reference and the model
// repositories' files that the test set-up fetches into .deps/models, held
// against the reference library that writes such files: a varied corpus
// (testdata/tokenizers/conformance/corpus.json) encoded with and without
// special tokens, and the reference's ids decoded keeping and skipping them,
// must give the reference's answers on every line. The only differences are
// those that a file's "tokenizer_config.json" asks for and the reference,
// which reads "tokenizer.json" alone, does not see (`askedFor` below); the
// reference is asked for whole texts, past any truncation a file sets.
// Files under a class of their own and the added tokens' flags are among
// the layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "core/scratch_files.h"
#include "core/text/text.h"
#include "libs/brintholm_core/tokenizers/normalizer.h"
#include "libs/brintholm_core/tokenizers/testing/reference_tokenizer.h"

namespace brintholm {
namespace {

using testing::ReferenceAnswer;
using testing::ReferenceFile;

struct AskedFor {
  // Put in front of the ids with special tokens: "add_bos_token" of a Llama
  // tokenizer class whose data has no template of its own.
  std::vector<std::int64_t> prefix;
  // Decodes clean up spaces: "clean_up_tokenization_spaces" true.
  bool cleanUp = false;
};

AskedFor askedFor(const std::string& name) {
  if (name == "deepseek_v3") return {.prefix = {0}, .cleanUp = false};  // "<｜begin▁of▁sentence｜>"
  // The fetched configurations say true or nothing, which means true, as
  // does no configuration at all (bart_large_cnn).
  for (const char* cleaning : {"llama3", "claude_class_layout", "bert_layout", "bert_base_uncased", "xlm_roberta_base",
                               "t5_small", "gpt2", "whisper_base", "paraphrase_multilingual_minilm",
                               "bart_large_cnn"}) {
    if (name == cleaning) return {.prefix = {}, .cleanUp = true};
  }
  return {};
}

std::string cleanedUp(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
      {" .", "."},     {" ?", "?"},     {" !", "!"},     {" ,", ","},       {" ' ", "'"},
      {" n't", "n't"}, {" 'm", "'m"},   {" 's", "'s"},   {" 've", "'ve"}, {" 're", "'re"},
  };
  for (const auto& [from, to] : kReplacements) text = replacingExactly(text, from, to);
  return text;
}

// The text with every code point outside printable ASCII written as \u{..},
// cut to a readable length.
std::string shown(const std::string& text) {
  std::string out;
  for (char32_t c : korvello::text::toUtf32(text)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::ostringstream code;
      code << "\\u{" << std::hex << static_cast<std::uint32_t>(c) << "}";
      out += code.str();
    }
    if (out.size() > 160) return out + "...";
  }
  return out;
}

std::string shown(const std::vector<std::int64_t>& ids) {
  std::ostringstream out;
  for (std::size_t i = 0; i < ids.size() && i < 40; ++i) out << (i ? " " : "") << ids[i];
  if (ids.size() > 40) out << " ... (" << ids.size() << " ids)";
  return out.str();
}

// Lines on which one kind of answer agrees, and the first few that do not.
struct Tally {
  explicit Tally(std::string what) : what(std::move(what)) {}

  std::string what;
  std::size_t agreeing = 0;
  std::vector<std::string> disagreements;

  template <class T>
  void add(const std::string& line, const T& ours, const T& reference) {
    if (ours == reference) {
      ++agreeing;
    } else if (disagreements.size() < 4) {
      disagreements.push_back("  " + shown(line) + "\n    ours:      " + shown(ours) +
                              "\n    reference: " + shown(reference));
    }
  }
};

// Lines for the layouts' added-token flags (single words, tokens found
// after NFKC), for bytes that a byte-level vocabulary may lack (control
// characters, the lead byte F1), for the longest runs of one letter, which
// a lattice search must carry without drifting, and for runs in which T5's
// pieces tie in exact sums ("-": as many "---" as fit and one "-", wherever
// it goes), on top of the corpus.
std::vector<std::string> conformanceLines() {
  std::vector<std::string> lines = testing::conformanceCorpus();
  for (const char* line : {"x<table>y <table> (<table>) <table>s 3<table> \u00E9<table> <table><table>",
                           "\uFB01x fix FIX \uFB01xed a\uFB01x <Mask\u00B2> <Mask2> <MASK2> x<Mask2>y",
                           "a <sep>b, <sep> c<sep> \t<sep> \u3000<sep>.", "\u65E5\u672C\u8A9E \u2713 \U0001F389 z",
                           "\x1D a\x1D" "b x\x04\x06\x13\x14\x16y \U00040000 z"}) {
    lines.emplace_back(line);
  }
  lines.push_back(std::string(3000, 'a'));
  std::string accented;
  for (int i = 0; i < 3000; ++i) accented += "\u00E9";
  lines.push_back(accented);
  lines.push_back(std::string(2500, '-'));
  std::string emoji;
  for (int i = 0; i < 2500; ++i) emoji += "\U0001F600";
  lines.push_back(emoji);
  return lines;
}

class ReferenceConformanceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceConformanceTest, AgreesWithTheReferenceOnEveryLine) {
  if (const std::optional<std::string> missing = testing::missingFileReason(GetParam())) FAIL() << *missing;
  if (!testing::referenceInstalled()) GTEST_SKIP() << testing::referenceMissingReason();
  const auto scratch = korvello::PrivateScratchDirectory::create("tokenizer-conformance");
  const std::vector<std::string> lines = conformanceLines();
  const ReferenceFile file = testing::referenceAnswers({GetParam()}, scratch.path(), lines).front();
  ASSERT_EQ(file.answers.size(), lines.size());
  const auto tokenizer = testing::loadTokenizer(file);
  const AskedFor asked = askedFor(file.name);

  Tally ids("ids with special tokens"), plainIds("ids without special tokens");
  Tally decoded("decode keeping special tokens"), decodedSkipping("decode skipping special tokens");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ReferenceAnswer& reference = file.answers[i];
    std::vector<std::int64_t> expectedIds = asked.prefix;
    expectedIds.insert(expectedIds.end(), reference.ids.begin(), reference.ids.end());
    ids.add(lines[i], tokenizer->encode(lines[i], true), expectedIds);
    plainIds.add(lines[i], tokenizer->encode(lines[i], false), reference.plainIds);
    decoded.add(lines[i], tokenizer->decode(reference.ids, false),
                asked.cleanUp ? cleanedUp(reference.decoded) : reference.decoded);
    decodedSkipping.add(lines[i], tokenizer->decode(reference.ids, true),
                        asked.cleanUp ? cleanedUp(reference.decodedSkipping) : reference.decodedSkipping);
  }
  for (const Tally* tally : {&ids, &plainIds, &decoded, &decodedSkipping}) {
    std::cout << file.name << ": " << tally->what << " agree on " << tally->agreeing << " of " << lines.size()
              << " lines\n";
    std::string details;
    for (const std::string& d : tally->disagreements) details += d + "\n";
    EXPECT_EQ(tally->agreeing, lines.size()) << file.name << ", " << tally->what << ", for example:\n" << details;
  }
}

// Every text of up to six letters over four families of Unigram pieces
// (tokenizer_reference's ties layout: scores written exactly, T5's, decimals
// no double holds, and a score whose text the reference reads a unit off),
// and long runs of each letter: wherever two segmentations tie in exact
// sums, ours must be the reference's.
TEST(UnigramTies, EveryShapeSegmentsAsTheReferenceSegmentsIt) {
  if (!testing::referenceInstalled()) GTEST_SKIP() << testing::referenceMissingReason();
  const auto scratch = korvello::PrivateScratchDirectory::create("tokenizer-ties");
  std::vector<std::string> lines = {""};
  for (std::size_t begin = 0, length = 1; length <= 6; ++length) {
    const std::size_t end = lines.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char letter : {'a', 'b', 'c', 'd'}) lines.push_back(lines[i] + letter);
    }
    begin = end;
  }
  lines.erase(lines.begin());
  for (const char letter : {'a', 'b', 'c', 'd'}) {
    for (std::size_t length = 7; length <= 40; ++length) lines.emplace_back(length, letter);
  }
  const ReferenceFile file = testing::referenceAnswers({"unigram_ties_layout"}, scratch.path(), lines).front();
  ASSERT_EQ(file.answers.size(), lines.size());
  const auto tokenizer = testing::loadTokenizer(file);
  Tally plainIds("ids without special tokens");
  for (std::size_t i = 0; i < lines.size(); ++i) plainIds.add(lines[i], tokenizer->encode(lines[i], false), file.answers[i].plainIds);
  std::string details;
  for (const std::string& d : plainIds.disagreements) details += d + "\n";
  EXPECT_EQ(plainIds.agreeing, lines.size()) << "for example:\n" << details;
}

INSTANTIATE_TEST_SUITE_P(TokenizerFiles, ReferenceConformanceTest,
                         ::testing::ValuesIn(testing::referenceFileNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace brintholm
