// The NeuTTS tokenizer on the committed fixture (its README derives every
// id), variants of the file's structure, and the merge queue against the
// plain search-after-every-merge loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <random>

#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/thread_processor_time.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/neutts/neutts_bpe_tokenizer.h"

namespace sondrel {
namespace {

using NeuTtsIds = std::vector<std::int32_t>;

// Parses the file anew on each call, so every variant edits its own copy and one test's changes
// can't reach another.
korvello::Json neuTtsFixtureJson() {
  return korvello::parseJson(korvello::readFileContents(KORVELLO_NEUTTS_TOKENIZER));
}

// Both helpers write into one scratch directory, and the counter gives each call a new name
// (tokenizer1.json, tokenizer2.json). A test can therefore build several tokenizers without one
// file overwriting another.
class NeuTtsBpeTokenizerTest : public ::testing::Test {
protected:
  // The fixture with `edit` applied, written to a file of its own.
  std::filesystem::path variant(const std::function<void(korvello::Json&)>& edit) {
    korvello::Json json = neuTtsFixtureJson();
    edit(json);
    return write(json.dump());
  }
  std::filesystem::path write(const std::string& text) {
    const auto path = std::filesystem::path(scratch_.path()) / ("tokenizer" + std::to_string(++files_) + ".json");
    korvello::writeFileContents(path.string(), text);
    return path;
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("neutts-tokenizer");
  int files_ = 0;
};

TEST_F(NeuTtsBpeTokenizerTest, FixtureEncodesAsItsReadmeDerives) {
  const NeuTtsBpeTokenizer tokenizer(KORVELLO_NEUTTS_TOKENIZER);
  // Single bytes have their byte value as id in these rows, for example 't' is 116 and '<' is 60,
  // while merged symbols have ids above 255. A row thus shows which merges took place: "the" gives
  // 116 for a lone 't' and 257 for "he".
  const std::vector<std::pair<std::string, NeuTtsIds>> rows{
      {"hello world", {261, 266}},
      {" the", {258}},
      {"the", {116, 257}},  // "t he" has no merge
      {"aaa", {267, 97}},   // equal ranks: the left pair merges
      {"and", {273}},
      {" and", {271, 110, 100}},  // "Ġ a" ranks first, so "a n" never forms
      {"sing", {115, 269}},
      {"xqa", {97}},  // "xq" is merged but not in the vocabulary
      {"it's", {105, 116, 39, 115}},
      {"<|HAPPY|>", {60, 124, 72, 65, 80, 80, 89, 124, 62}},  // special text is plain text
      {"a\nb", {97, 10, 98}},
      {"\xff", {239, 191, 189}},  // invalid UTF-8 reads as U+FFFD
      {"", {}},
  };
  for (const auto& [text, ids] : rows) EXPECT_EQ(tokenizer.encode(text), ids) << text;

  EXPECT_EQ(tokenizer.tokenId("<|SPEECH_GENERATION_END|>"), 303);
  EXPECT_EQ(tokenizer.tokenId("<|SURPRISED|>"), 309);
  EXPECT_EQ(tokenizer.tokenId("<|speech_0|>"), 1024);
  EXPECT_EQ(tokenizer.tokenId("Ġworld"), 266);
  EXPECT_EQ(tokenizer.tokenId("xq"), std::nullopt);
  // Bytes without a character of their own get code points from 256 up, in byte order. The blank
  // is the 33rd of them, so 256 + 32 = 0x120, and the 68th gets 256 + 67 = 0x143. An ordinary
  // letter such as 65 stays itself.
  EXPECT_EQ(tokenizer.byteChars()[32], "\u0120");
  EXPECT_EQ(tokenizer.byteChars()[173], "\u0143");  // the last of the 68 remapped bytes
  EXPECT_EQ(tokenizer.byteChars()[65], "A");
  EXPECT_EQ(tokenizer.splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);
}

// A merge may be written as one string "a b" or as a two-element array. Both forms must give the
// same rank map, whose key is the two symbols joined by one blank.
TEST_F(NeuTtsBpeTokenizerTest, MergeFormsAndRepeatedKeys) {
  const NeuTtsBpeTokenizer strings(KORVELLO_NEUTTS_TOKENIZER);
  const NeuTtsBpeTokenizer pairs(variant([](korvello::Json& json) {
    korvello::Json merges = korvello::Json::array();
    for (const auto& merge : json["model"]["merges"]) {
      const std::string text = merge.get<std::string>();
      // The first blank is the separator, since a blank inside a symbol is written "Ġ": "Ġwor ld"
      // becomes "Ġwor" and "ld".
      const auto blank = text.find(' ');
      merges.push_back({text.substr(0, blank), text.substr(blank + 1)});
    }
    json["model"]["merges"] = merges;
  }));
  EXPECT_EQ(pairs.mergeRank(), strings.mergeRank());
  EXPECT_EQ(pairs.mergeRank().at("Ġwor ld"), 10);

  // Elements of other shapes keep their rank number; a key met again takes
  // the later rank.
  const NeuTtsBpeTokenizer mixed(variant([](korvello::Json& json) {
    // The rank is the position in the array, counted from 0: "a b" stands at 0 and again at 5, and
    // ["c", "d"] at 4. The number and the arrays of one and three elements use up ranks 1 to 3 but
    // add no key.
    json["model"]["merges"] = korvello::Json::parse(R"(["a b", 7, ["c"], ["c", "d", "e"], ["c", "d"], "a b"])");
  }));
  EXPECT_EQ(mixed.mergeRank(), (std::unordered_map<std::string, std::int32_t>{{"a b", 5}, {"c d", 4}}));
}

TEST_F(NeuTtsBpeTokenizerTest, IdsCountOnlyWhenIntegralAndWithin32Bits) {
  const NeuTtsBpeTokenizer tokenizer(variant([](korvello::Json& json) {
    // 7.0 has no fraction and reads as 7, while 1.5 is dropped. The range is tested at its edge:
    // -2147483648 is the smallest 32-bit value and stays, one less is dropped, and so is
    // 3000000000. A string or a boolean is no number.
    json["model"]["vocab"] = korvello::Json::parse(
        R"({"a": 7.0, "b": 1.5, "c": 3000000000, "d": -2147483648, "e": "5", "f": true, "g": -2147483649})");
    // An added token needs a string as content and an integral id, so only "<x>" and "a" remain.
    // The "a" also stands in the vocabulary with another id, which lets the checks below tell the
    // two tables apart.
    json["added_tokens"] = korvello::Json::parse(
        R"([{"content": "<x>", "id": 12}, {"content": "<y>", "id": 2.5}, {"content": 3, "id": 4}, "z",
            {"content": "a", "id": 99}])");
  }));
  EXPECT_EQ(tokenizer.vocab(), (std::unordered_map<std::string, std::int32_t>{{"a", 7}, {"d", -2147483648}}));
  EXPECT_EQ(tokenizer.addedTokens(), (std::unordered_map<std::string, std::int32_t>{{"<x>", 12}, {"a", 99}}));
  EXPECT_EQ(tokenizer.tokenId("a"), 99);  // added tokens first
  EXPECT_EQ(tokenizer.encode("a"), NeuTtsIds{7});  // encoding never consults them
}

TEST_F(NeuTtsBpeTokenizerTest, SplitPatternSources) {
  const auto split = [](const std::string& pattern) {
    return korvello::Json{{"type", "Split"}, {"pattern", {{"Regex", pattern}}}, {"behavior", "Isolated"}};
  };
  const std::string defaultPattern(NeuTtsBpeTokenizer::defaultSplitPattern);
  // In a Sequence the first Split with a Regex wins: ByteLevel is passed over, and "[a-z]+" is
  // taken before "x". A pattern given as String, or a pre-tokenizer that isn't an object, leaves
  // the default in force without an error.
  const std::vector<std::pair<korvello::Json, std::string>> rows{
      {nullptr, defaultPattern},  // no "pre_tokenizer" at all
      {split("\\S+"), "\\S+"},
      {{{"type", "Sequence"}, {"pretokenizers", {{{"type", "ByteLevel"}}, split("[a-z]+"), split("x")}}}, "[a-z]+"},
      {{{"type", "Sequence"}, {"pretokenizers", {{{"type", "ByteLevel"}}}}}, defaultPattern},
      {{{"type", "Split"}, {"pattern", {{"String", " "}}}}, defaultPattern},
      {"Split", defaultPattern},
  };
  for (const auto& [pre, pattern] : rows) {
    const NeuTtsBpeTokenizer tokenizer(variant([&pre](korvello::Json& json) {
      // A null row removes the key altogether; storing null would test a different file.
      if (pre.is_null()) {
        json.erase("pre_tokenizer");
      } else {
        json["pre_tokenizer"] = pre;
      }
    }));
    EXPECT_EQ(tokenizer.splitPattern(), pattern) << pre.dump();
  }
  const NeuTtsBpeTokenizer words(variant([&split](korvello::Json& json) { json["pre_tokenizer"] = split("\\S+"); }));
  // With "\S+" the second word starts without its blank, so "Ġworld" (266) can't form and the word
  // ends as 'w' (119) and two merged symbols.
  EXPECT_EQ(words.encode("hello  world"), (NeuTtsIds{261, 119, 263, 265}));  // blanks are no piece

  // The group is never closed. The error must come from the constructor, before any text is
  // encoded.
  EXPECT_THROW(NeuTtsBpeTokenizer(variant([&split](korvello::Json& json) { json["pre_tokenizer"] = split("(a"); })),
               std::invalid_argument);
}

TEST_F(NeuTtsBpeTokenizerTest, MalformedFilesFailWithTheirDetail) {
  // A value of the wrong type counts as missing: an array for vocab and an object for merges give
  // the same detail as an absent key.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"[1, 2]", "root is not an object"},
      {R"({"merges": []})", "missing model.vocab"},
      {R"({"model": {"vocab": [], "merges": []}})", "missing model.vocab"},
      {R"({"model": {"vocab": {"a": 0}}})", "missing model.merges"},
      {R"({"model": {"vocab": {"a": 0}, "merges": {}}})", "missing model.merges"},
  };
  for (const auto& [text, detail] : rows) {
    try {
      NeuTtsBpeTokenizer tokenizer(write(text));
      // Reached only when the constructor accepts the text. An exception of another type isn't
      // caught below and fails the test as well.
      ADD_FAILURE() << text;
    } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
      EXPECT_EQ(error.detail(), detail);
      EXPECT_STREQ(error.what(), ("Malformed tokenizer.json: " + detail).c_str());
    }
  }
  // Text that is not JSON at all fails in the parser, so its error is JsonError and not
  // TokenizerError.
  EXPECT_THROW(NeuTtsBpeTokenizer(write("{\"model\":")), korvello::JsonError);
  EXPECT_THROW(NeuTtsBpeTokenizer(std::filesystem::path(scratch_.path()) / "none.json"), korvello::Error);
}

TEST_F(NeuTtsBpeTokenizerTest, SplitTimeoutCountsAsNoMatchAndIsLoggedOnce) {
  const NeuTtsBpeTokenizer runaway(variant([](korvello::Json& json) {
    json["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(a+)+$"}}}};
  }));
  testing::LogCapture log;
  // The final 'b' keeps "$" from matching, and the nested repeats can divide 40 letters in 2^39
  // ways, so a backtracking search runs into its time limit.
  const std::string text = std::string(40, 'a') + "b";
  EXPECT_EQ(runaway.encode(text), NeuTtsIds{});
  // The second run times out too; a tokenizer that logged every timeout would leave two lines
  // here.
  EXPECT_EQ(runaway.encode(text), NeuTtsIds{});
  const auto lines = log.lines("NeuTtsBpeTokenizer");
  ASSERT_EQ(lines.size(), 1u);
  // A search anchored at position 0 makes this a prefix test, so the rest of the line may vary.
  EXPECT_EQ(lines[0].rfind("ERROR Split pattern ran out of time", 0), 0u) << lines[0];
  // A timeout leaves the tokenizer usable: the same pattern matches "aaa" at once and gives the
  // ids the fixture gives.
  EXPECT_EQ(runaway.encode("aaa"), (NeuTtsIds{267, 97}));
}

// The merge loop as plainly described: after every merge, search the whole
// piece again for the pair of lowest rank, leftmost on a tie.
NeuTtsIds neuTtsNaiveEncode(const NeuTtsBpeTokenizer& tokenizer, const std::string& text) {
  NeuTtsIds ids;
  // Ranges are byte offsets into the text. The raw bytes are used as they stand, so this agrees
  // with encode only on valid UTF-8; encode first turns an invalid byte into U+FFFD.
  for (const auto& match : tokenizer.splitRegex().allMatches(text).matches) {
    std::vector<std::string> symbols;
    for (std::size_t i = match.range.begin; i < match.range.end; ++i) {
      // Without the cast, a byte from 128 up could be a negative char and index outside the table.
      symbols.push_back(tokenizer.byteChars()[static_cast<unsigned char>(text[i])]);
    }
    while (symbols.size() >= 2) {
      std::optional<std::pair<std::int32_t, std::size_t>> best;
      for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
        const auto rank = tokenizer.mergeRank().find(symbols[i] + " " + symbols[i + 1]);
        // The strict comparison keeps the leftmost pair on a tie: in "aaa" both pairs have the
        // same rank, the one at 0 stays, and the result is "aa" and "a".
        if (rank != tokenizer.mergeRank().end() && (!best || rank->second < best->first)) best = {{rank->second, i}};
      }
      if (!best) break;
      // The right symbol is appended before it is erased. Each round shortens the list by one, so
      // n symbols take at most n - 1 merges.
      symbols[best->second] += symbols[best->second + 1];
      symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best->second) + 1);
    }
    for (const auto& symbol : symbols) {
      // A symbol without an id is left out silently, as encode does with "xq".
      if (auto it = tokenizer.vocab().find(symbol); it != tokenizer.vocab().end()) ids.push_back(it->second);
    }
  }
  return ids;
}

TEST_F(NeuTtsBpeTokenizerTest, MergeQueueMatchesThePlainLoopOnRandomTexts) {
  const NeuTtsBpeTokenizer tokenizer(KORVELLO_NEUTTS_TOKENIZER);
  const auto seed = std::random_device{}();
  // The seed differs on each run, so it is printed and also put in the failure trace; setting it
  // by hand repeats the same texts.
  std::cout << "merge property seed: " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The letters of the fixture's merges, blanks and one letter that merges
  // with nothing.
  const std::string alphabet = "adeghilnoqrtwx  z";
  // Both bounds are inclusive, hence the size minus one. The blank stands twice among the 17
  // characters and is drawn twice as often as a letter, which gives more word starts.
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += alphabet[letter(random)];
    ASSERT_EQ(tokenizer.encode(text), neuTtsNaiveEncode(tokenizer, text)) << "'" << text << "'";
  }
}

// The word is 100,000 bytes without a blank and needs 80,000 merges, four for each "hello".
// Searching the whole piece again after each merge would take billions of steps.
TEST_F(NeuTtsBpeTokenizerTest, ALongUnspacedWordEncodesInLinearTime) {
  const NeuTtsBpeTokenizer tokenizer(KORVELLO_NEUTTS_TOKENIZER);
  std::string word;
  for (int i = 0; i < 20000; ++i) word += "hello";
  // Processor time of this thread, not wall time, so a busy machine doesn't push the test over its
  // limit.
  const auto start = korvello::testing::threadProcessorTime();
  const NeuTtsIds ids = tokenizer.encode(word);
  const auto elapsed = korvello::testing::threadProcessorTime() - start;
  EXPECT_EQ(ids, NeuTtsIds(20000, 261));
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

}  // namespace
}  // namespace sondrel
