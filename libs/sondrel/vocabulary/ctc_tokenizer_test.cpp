/*
 * Tests reading tokenizer.json, the merging of symbols into ids, and `CtcTokenizer` on top of
 * both. File tests write small JSON documents into scratch folders, while encoding tests use
 * either one shared fixture tokenizer or tiny vocabularies built in place, where a single rule
 * decides the result. The last tests cover what `CtcTokenizer` adds: the two forms of a text,
 * wrapped errors and the default folder.
 */
#include "libs/sondrel/vocabulary/ctc_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/sondrel/testing/application_support_override.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::testing::blockingWait;
using BpeIds = std::vector<std::int64_t>;

// Has to name a folder, not a file: the loader looks for tokenizer.json inside it, and the
// default-folder test copies that file out.
const fs::path kTokenizerFixture = KORVELLO_CTC_TOKENIZER_FIXTURE;

// Loaded on the first call and shared by later ones, which works because the tokenizer does not
// change after loading. Should the load throw, the static stays uninitialised and the next call
// tries again.
std::shared_ptr<const CtcTokenizer> fixtureTokenizer() {
  static const auto tokenizer = blockingWait([] { return CtcTokenizer::load(kTokenizerFixture); });
  return tokenizer;
}

class BpeTokenizerFileTest : public ::testing::Test {
protected:
  BpeTokenizerFileTest() : scratch_(korvello::PrivateScratchDirectory::create("sondrel-bpe")) {}
  // Each call makes a new folder, "1", "2" and so on, so one test can load many files without one
  // replacing another.
  fs::path folderWith(std::string_view json) {
    const fs::path folder = fs::path(scratch_.path()) / std::to_string(++count_);
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // folder is returned.
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << json;
    return folder;
  }
  korvello::PrivateScratchDirectory scratch_;
  int count_ = 0;
};

TEST_F(BpeTokenizerFileTest, EachRefusedFileGivesItsErrorAndDescription) {
  const fs::path empty = fs::path(scratch_.path()) / "none";
  fs::create_directories(empty);
  try {
    BpeTokenizer::load(empty);
    FAIL();
  } catch (const BpeTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), BpeTokenizer::Error::Case::fileNotFound);
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (empty / "tokenizer.json").string());
  }
  // Cut-off JSON gives the parser's error, not a `BpeTokenizer::Error`.
  EXPECT_THROW(BpeTokenizer::load(folderWith("{\"model\": ")), korvello::JsonError);

  // The rows follow the order of the checks: root, model, type, vocab, merges. "Unigram" without a
  // vocab is refused for its type, so the type is checked first. A field of the wrong shape counts
  // as missing, as with the id "1" given as text or a merge given as an array.
  const std::vector<std::pair<std::string, std::string>> rows{
      {R"([1, 2])", "Invalid JSON: Root is not a dictionary"},
      {R"({})", "Missing required field: model"},
      {R"({"model": []})", "Missing required field: model"},
      {R"({"model": {"vocab": {}}})", "Missing required field: model.type"},
      {R"({"model": {"type": "Unigram"}})", "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
      {R"({"model": {"type": "bpe"}})", "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {R"({"model": {"type": "BPE", "merges": []}})", "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})", "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", "Missing required field: model.merges"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
       "Missing required field: model.merges"},
  };
  for (const auto& [json, description] : rows) {
    try {
      BpeTokenizer::load(folderWith(json));
      ADD_FAILURE() << json;
    } catch (const BpeTokenizer::Error& error) {
      EXPECT_EQ(std::string(error.what()), description) << json;
    }
  }
}

TEST_F(BpeTokenizerFileTest, MergeStringsSplitAtTheFirstSpaceAfterLeadingSpaces) {
  // "ab" and the empty string have no space to split at, and "x " and "   " leave no second part,
  // so all four are dropped. " a b" gives (a, b), and "c d e" gives (c, "d e"). Of the added
  // tokens, the second "q" replaces the first, and the entries without an id or not an object are
  // skipped.
  const auto tokenizer = BpeTokenizer::load(folderWith(
      R"({"model": {"type": "BPE", "vocab": {"a": 1},
          "merges": ["ab", "", " a b", "c d e", "x ", "   "]},
          "added_tokens": [{"content": "q", "id": 3}, {"content": "q", "id": 4}, {"content": "r"}, 7]})"));
  const std::vector<std::pair<std::string, std::string>> expected{{"a", "b"}, {"c", "d e"}};
  EXPECT_EQ(tokenizer->merges(), expected);
  EXPECT_EQ(tokenizer->addedTokens(), (std::map<std::string, std::int64_t, std::less<>>{{"q", 4}}));
}

TEST(BpeTokenizerEncoding, FixtureEncodingsMatchItsDerivation) {
  const auto tokenizer = fixtureTokenizer();
  const BpeTokenizer& bpe = tokenizer->bpeTokenizer();
  struct Row {
    std::string text;
    BpeIds withBoundary;
    BpeIds without;
  };
  // In "aa" with the boundary, the mark joins the first "a" as 28 and leaves the second as 2;
  // without it, both merge into 39. Full-width letters encode like "hello". A no-break space
  // becomes the mark, id 1, while a tab is unknown and becomes 0.
  const std::vector<Row> rows{
      {"Hello World", {33, 38}, {32, 38}},
      {"hello", {33}, {32}},
      {"aa", {28, 2}, {39}},
      {"aaa", {28, 39}, {39, 2}},
      {"", {1}, {}},
      {"\uFF28\uFF25\uFF2C\uFF2C\uFF2F", {33}, {32}},
      {"a\u00A0b", {28, 1, 3}, {2, 1, 3}},
      {"a\tb", {28, 0, 3}, {2, 0, 3}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(bpe.encodeNormalized(row.text, true), row.withBoundary) << row.text;
    EXPECT_EQ(bpe.encodeNormalized(row.text, false), row.without) << row.text;
    // With the second argument off, `encode` must agree with `encodeNormalized`.
    EXPECT_EQ(bpe.encode(row.text, false, true), row.withBoundary) << row.text;
  }
}

TEST(BpeTokenizerEncoding, MergeRulesAndFallbacks) {
  using Vocab = std::map<std::string, std::int64_t, std::less<>>;
  using Merges = std::vector<std::pair<std::string, std::string>>;
  // Without merges each character is its own symbol; the lowest rank wins.
  const BpeTokenizer ranked(Vocab{{"a", 1}, {"b", 2}, {"c", 3}, {"ab", 4}, {"bc", 5}}, Merges{{"b", "c"}, {"a", "b"}},
                            {});
  // (b, c) has rank 0, so "abc" becomes "a" and "bc", ids 1 and 5. Merging from left to right
  // would have given "ab" and "c", ids 4 and 3.
  EXPECT_EQ(ranked.encodeNormalized("abc", false), (BpeIds{1, 5}));
  const BpeTokenizer plain(Vocab{{"a", 1}, {"b", 2}}, {}, {});
  EXPECT_EQ(plain.encodeNormalized("ab", false), (BpeIds{1, 2}));
  // A repeated merge keeps its first rank: (a, b) ranks before (b, c) here.
  const BpeTokenizer repeated(Vocab{{"ab", 4}, {"bc", 5}, {"c", 3}, {"a", 1}},
                              Merges{{"a", "b"}, {"b", "c"}, {"a", "b"}}, {});
  // If the repeat at the end replaced the first rank, (b, c) would merge first and the result
  // would be {1, 5}.
  EXPECT_EQ(repeated.encodeNormalized("abc", false), (BpeIds{4, 3}));
  // Added pieces win over the vocabulary; unknown pieces fall to "<unk>",
  // the added one first, then the vocabulary's, then 0.
  const BpeTokenizer added(Vocab{{"a", 1}, {"<unk>", 9}}, {}, Vocab{{"a", 7}, {"<unk>", 8}});
  // "a" takes the added id 7 over the vocabulary's 1, and the unknown "z" takes the added "<unk>"
  // 8 over 9.
  EXPECT_EQ(added.encodeNormalized("az", false), (BpeIds{7, 8}));
  const BpeTokenizer vocabUnknown(Vocab{{"a", 1}, {"<unk>", 9}}, {}, {});
  EXPECT_EQ(vocabUnknown.encodeNormalized("az", false), (BpeIds{1, 9}));
  EXPECT_EQ(plain.encodeNormalized("az", false), (BpeIds{1, 0}));
  // A decomposed letter is composed; a letter with a mark that has no
  // composed form stays one symbol.
  const BpeTokenizer accented(Vocab{{"\u00E9", 6}, {"q\u0301", 7}}, {}, {});
  // The input has a capital E while the vocabulary has only the small letter, so lowercasing is
  // covered here too.
  EXPECT_EQ(accented.encodeNormalized("E\u0301q\u0301", false), (BpeIds{6, 7}));
}

TEST(CtcTokenizer, VariantsGiveTheBoundaryFormFirstOnlyWhenTheFormsDiffer) {
  const auto tokenizer = fixtureTokenizer();
  EXPECT_EQ(tokenizer->encodeVariants("aa"), (std::vector<BpeIds>{{28, 2}, {39}}));
  EXPECT_EQ(tokenizer->encode(""), (BpeIds{1}));
  EXPECT_EQ(tokenizer->encodeWithoutBoundary(""), BpeIds{});
  // "▁" followed by the text's own leading mark gives the same ids.
  const BpeTokenizer same({{"\u2581", 1}}, {}, {});
  const CtcTokenizer marks(std::make_shared<const BpeTokenizer>(same));
  // Each of the two spaces becomes a mark with id 1 and the boundary adds a third, so the forms
  // differ in length and both are returned.
  EXPECT_EQ(marks.encodeVariants("  "), (std::vector<BpeIds>{{1, 1, 1}, {1, 1}}));
  // With an empty vocabulary each symbol falls back to 0: the mark and "x" with the boundary, "x"
  // alone without it.
  EXPECT_EQ(CtcTokenizer(std::make_shared<const BpeTokenizer>(BpeTokenizer({}, {}, {}))).encodeVariants("x"),
            (std::vector<BpeIds>{{0, 0}, {0}}));
}

TEST_F(BpeTokenizerFileTest, CtcLoadingNamesTheFolderAndWrapsTheBpeError) {
  const fs::path empty = fs::path(scratch_.path()) / "none";
  fs::create_directories(empty);
  try {
    blockingWait([&] { return CtcTokenizer::load(empty); });
    FAIL();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
    // This message ends with the folder, whereas the `BpeTokenizer` error for the same situation
    // ends with the path of the file.
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + empty.string());
  }
  const fs::path unigram = folderWith(R"({"model": {"type": "Unigram"}})");
  try {
    blockingWait([&] { return CtcTokenizer::load(unigram); });
    FAIL();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::initializationFailed);
    EXPECT_STREQ(error.what(),
                 "Failed to initialize ModelHub tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is "
                 "supported.");
  }
  EXPECT_STREQ(CtcTokenizer::Error::missingFile("vocab.json", "/m").what(), "Missing required file 'vocab.json' in /m");
}

TEST_F(BpeTokenizerFileTest, DefaultLoadReadsTheSmallVariantsFolderOfTheSupportFolder) {
  const fs::path support = fs::path(scratch_.path()) / "support";
  const fs::path folder = support / "Sondrel" / "Models" / "parakeet-ctc-110m-coreml";
  fs::create_directories(folder);
  fs::copy_file(kTokenizerFixture / "tokenizer.json", folder / "tokenizer.json");
  {
    // The block ends this override before the one below is set up, so the two do not overlap.
    const testing::ApplicationSupportOverride override(support);
    EXPECT_EQ(CtcTokenizer::defaultModelDirectory(), folder);
    const auto tokenizer = blockingWait([] { return CtcTokenizer::load(); });
    EXPECT_EQ(tokenizer->encode("hello"), (BpeIds{33}));
  }
  // Stands for a system without a support directory; the error must come out of `load()`
  // unwrapped.
  const testing::ApplicationSupportOverride none(std::nullopt);
  try {
    blockingWait([] { return CtcTokenizer::load(); });
    FAIL();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::applicationSupportNotFound);
    EXPECT_STREQ(error.what(), "Application Support directory not found");
  }
}

}  // namespace
}  // namespace sondrel
