#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"

#include <gtest/gtest.h>

#include <random>

#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using testing::configFromJson;
using Words = std::vector<std::string>;

const std::string kPreTokenizerSpace = "\u0120";  // the byte-level space

Words preTokenized(const std::string& json, const std::string& input, bool firstSection = true) {
  auto pre = PreTokenizerFactory::fromConfig(configFromJson(json));
  if (!pre) return {"<none>"};
  PreTokenizerOptions options;
  if (firstSection) options.insert(PreTokenizerOption::firstSection);
  return (*pre)(input, options);
}

TEST(PreTokenizers, EveryTypeCutsAsConfigured) {
  struct Case {
    const char* config;
    std::string input;
    Words expected;
    bool firstSection = true;
  };
  const char* metaspace = R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true})";
  const char* metaspaceFirst =
      R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true, "prepend_scheme": "first"})";
  const Case cases[] = {
      {R"({"type": "ByteLevel"})", "Hello world's", {"Hello", kPreTokenizerSpace + "world", "'s"}},
      {R"({"type": "ByteLevel"})", "a  b", {"a", kPreTokenizerSpace, kPreTokenizerSpace + "b"}},
      {R"({"type": "ByteLevel"})", "", {}},
      {R"({"type": "ByteLevel", "use_regex": false})", "", {""}},
      {R"({"type": "ByteLevel", "use_regex": false})", "a b\n", {"a" + kPreTokenizerSpace + "b\u010A"}},
      // One space in front of the text, not of every piece, and none when it has one.
      {R"({"type": "ByteLevel", "add_prefix_space": true})", "a,b", {kPreTokenizerSpace + "a", ",", "b"}},
      {R"({"type": "ByteLevel", "add_prefix_space": true})", " a", {kPreTokenizerSpace + "a"}},
      // U+0085 is white space, as in the reference's patterns.
      {R"({"type": "ByteLevel"})", "a \u0085b", {"a", kPreTokenizerSpace, "\u00C2\u0127", "b"}},
      {R"({"type": "ByteLevel"})", "\u00E9", {"\u00C3\u00A9"}},
      {metaspace, "Hey friend", {"\u2581Hey", "\u2581friend"}},
      {metaspaceFirst, "Hey friend", {"\u2581Hey", "\u2581friend"}},
      {metaspaceFirst, "Hey friend", {"Hey", "\u2581friend"}, false},
      {metaspace, "\u2581Hey", {"\u2581Hey"}},
      {metaspace, "", {"\u2581"}},
      {metaspaceFirst, "", {}, false},
      {R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true, "prepend_scheme": "First"})",
       "Hey", {"\u2581Hey"}, false},
      {R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true, "prepend_scheme": "never"})",
       "Hey you", {"Hey", "\u2581you"}},
      // Without a prepend scheme or "add_prefix_space" the scheme is `always`.
      {R"({"type": "Metaspace"})", "a b  c", {" a", " b", " ", " c"}},
      {R"({"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always"})", "Hey", {"\u2581Hey"}, false},
      {R"({"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": false})", "a b",
       {"\u2581a\u2581b"}},
      // After a split at white space only the word that starts the text is first.
      {R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
          {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first"}]})",
       "Hey you", {"\u2581Hey", "you"}},
      {R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
          {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first"}]})",
       " Hey", {"Hey"}},
      {R"({"type": "Split", "pattern": {"String": "-"}})", "a-b--c", {"a", "-", "b", "-", "-", "c"}},
      {R"({"type": "Split", "pattern": {"String": "-"}, "invert": true})", "a-b--c", {"a", "b", "c"}},
      {R"({"type": "Split", "pattern": {"Regex": "-+"}, "invert": true})", "a-b--c", {"a", "-", "b", "--", "c"}},
      {R"({"type": "Split", "pattern": {"Regex": "x*"}})", "axxb\u00E9", {"a", "xx", "b", "\u00E9"}},
      // Empty matches fall between code points, and plain texts match byte for byte.
      {R"({"type": "Split", "pattern": {"Regex": "x*"}})", "e\u0301e\u0301", {"e", "\u0301", "e", "\u0301"}},
      {R"({"type": "Split", "pattern": {"String": "\u00E9"}})", "cafe\u0301s", {"cafe\u0301s"}},
      {R"({"type": "Split", "pattern": {"String": "\u00E9"}})", "caf\u00E9s", {"caf", "\u00E9", "s"}},
      {R"({"type": "Split", "pattern": {"Regex": "(a"}})", "a(a", {"a(a"}},
      {R"({"type": "Split"})", "a-b", {"a-b"}},
      {R"({"type": "Digits"})", "abc123", {"abc", "123"}},
      {R"({"type": "Digits", "individual_digits": true})", "abc123", {"abc", "1", "2", "3"}},
      {R"({"type": "Whitespace"})", " \ta \t b\t ", {"a", "b"}},
      {R"({"type": "Whitespace"})", "Hi, you!? a_b x1\u00B3", {"Hi", ",", "you", "!?", "a_b", "x1", "\u00B3"}},
      {R"({"type": "WhitespaceSplit"})", "a b", {"a", "b"}},
      {R"({"type": "WhitespaceSplit"})", "Hi,\u0085you\u000B!", {"Hi,", "you", "!"}},
      {R"({"type": "Punctuation"})", "Hi, you!?", {"Hi", ",", " you", "!", "?"}},
      {R"({"type": "Digits"})", "ab12\u00B3\u0663x", {"ab", "12\u00B3\u0663", "x"}},
      {R"({"type": "BertPreTokenizer"})", "Hi, you!?", {"Hi", ",", "you", "!", "?"}},
      {R"({"type": "Sequence", "pretokenizers": [{"type": "Whitespace"}, {"no": "type"}, {"type": "Digits"}]})",
       "ab12 c3", {"ab", "12", "c", "3"}},
      {R"({"type": "Sequence", "pretokenizers": []})", "a b", {"a b"}},
      {R"({"type": []})", "a b", {"<none>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preTokenized(c.config, c.input, c.firstSection), c.expected) << c.config << " on " << c.input;
  }
}

// A Sequence hands its words from member to member through buffers of its
// own; one nested in another must not write into those its parent reads.
TEST(PreTokenizers, NestedSequencesCutAsTheFlatSequence) {
  const char* flat = R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
      {"type": "Digits", "individual_digits": true}, {"type": "Punctuation"},
      {"type": "ByteLevel", "use_regex": false}]})";
  const char* nested = R"({"type": "Sequence", "pretokenizers": [
      {"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
          {"type": "Sequence", "pretokenizers": [{"type": "Digits", "individual_digits": true}]}]},
      {"type": "Sequence", "pretokenizers": [{"type": "Punctuation"}, {"type": "ByteLevel", "use_regex": false}]}]})";
  EXPECT_EQ(preTokenized(flat, "ab12 c,d  é!3"), (Words{"ab", "1", "2", "c", ",", "d", "Ã©", "!", "3"}));
  for (const std::string input : {"ab12 c,d  é!3", "", " x", "9.9 y,,z 1 2 3 4 5 6 7 8 9 10 11 12 13 14"}) {
    EXPECT_EQ(preTokenized(nested, input), preTokenized(flat, input)) << input;
  }
}

// The byte-level pieces are cut as ICU's search cuts them with the pattern
// itself: letters, numbers and white space of every kind, contractions and
// what only looks like one, runs of spaces before a word or at the end, and
// malformed UTF-8.
TEST(PreTokenizers, ByteLevelPiecesAreThoseOfThePatternSearch) {
  const SearchPattern pattern(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)",
                              SearchPattern::Origin::fixed);
  const auto byteLevel = PreTokenizerFactory::fromConfig(configFromJson(R"({"type": "ByteLevel"})"));
  const std::vector<std::string> alphabet = {
      "a", "Z", "\u00E9", "\u00DF", "\u4E2D", "\u01C5", "\u02B0", "1", "\u0663", "\u216B", "\u00BD", " ", "  ",
      "\t", "\n", "\r\n", "\v", "\u0085", "\u00A0", "\u2028", "\u3000", "\u200B", "\u001F", "'", "'s", "'re",
      "'ll", "'ve", "'m", "'d", "'t", "'x", "'r", "!", "?!", ",", "-", "\u0301", "\U0001F600", "\xC3", "\xFF"};
  std::mt19937 random(53);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  const auto& table = byteToCharacter();
  for (int i = 0; i < 4000; ++i) {
    std::string input;
    for (int k = length(random); k > 0; --k) input += alphabet[letter(random)];
    Words expected;
    for (const std::string& piece : matchedPieces(input, pattern)) {
      std::string mapped;
      for (unsigned char byte : piece) mapped += table[byte];
      expected.push_back(mapped);
    }
    ASSERT_EQ((*byteLevel)(input, {}), expected) << ::testing::PrintToString(input);
  }
}

// The split patterns of the llama3, qwen, gpt4o and deepseek families are
// cut without ICU: the pieces must be those of ICU's search with the pattern
// itself, over contractions in any case (the long s folds to an s), letters
// of every case class and marks, runs of numbers, ideographs and kana at the
// ends of their ranges, punctuation and symbols before words, white space
// with and without line breaks, and malformed UTF-8.
TEST(PreTokenizers, RecognizedSplitPatternsCutAsThePatternSearchCuts) {
  const std::vector<std::string> patterns = {
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
      R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
      R"(\p{N}{1,3})",
      "[\u4e00-\u9fa5\u3040-\u309f\u30a0-\u30ff]+",
      "[!\"#$%&'()*+,\\-./:;<=>?@\\[\\\\\\]^_`{|}~][A-Za-z]+|[^\r\n\\p{L}\\p{P}\\p{S}]?[\\p{L}\\p{M}]+| "
      "?[\\p{P}\\p{S}]+[\r\n]*|\\s*[\r\n]+|\\s+(?!\\S)|\\s+",
  };
  const std::vector<std::string> alphabet = {
      "a", "Z", "\u00E9", "\u00DF", "\u4E2D", "\u01C5", "\u02B0", "1", "23", "\u0663", "\u216B", "\u00BD", " ",
      "  ", "\t", "\n", "\r", "\r\n", "\v", "\u0085", "\u00A0", "\u2028", "\u3000", "\u200B", "\u001F", "'", "'s",
      "'S", "'\u017F", "'re", "'RE", "'rE", "'ll", "'Ll", "'ve", "'VE", "'m", "'M", "'d", "'D", "'t", "'T", "'x",
      "'r", "'l", "!", "?!", ",", "-", "\u0301", "\U0001F600", "\xC3", "\xFF", "/", "\r\n/", "Ab", "aB", "AB",
      "\u0915", "\u093F", "\u4E00", "\u9FA5", "\u9FA6", "\u3040", "\u309F", "\u30FF", "\u3100", "+", "$",
      "\u20AC", "~", "_", ".x", "\u00AB"};
  std::mt19937 random(59);
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  for (const std::string& source : patterns) {
    const SearchPattern pattern(source, SearchPattern::Origin::file);
    const auto split = PreTokenizerFactory::fromConfig(Config::fromJsonObject(
        korvello::Json{{"type", "Split"}, {"pattern", {{"Regex", source}}}, {"behavior", "Isolated"}}));
    for (int i = 0; i < 4000; ++i) {
      std::string input;
      for (int k = length(random); k > 0; --k) input += alphabet[letter(random)];
      // The pattern's own split, which shares no code with the pre-tokenizer's cut.
      const Words expected = brintholm::split(input, pattern, true);
      ASSERT_EQ((*split)(input, {}), expected) << source << " on " << ::testing::PrintToString(input);
    }
  }
}

TEST(PreTokenizers, SplitKeepsDropsOrMergesTheMatchesAsItsBehaviorSays) {
  struct Case {
    const char* behavior;
    bool invert;
    Words expected;
  };
  const Case cases[] = {
      {"Removed", false, {"a", "b", "c"}},
      {"Removed", true, {"-", "-", "-", "-"}},
      {"Isolated", false, {"a", "-", "b", "-", "-", "c", "-"}},
      {"Isolated", true, {"a", "-", "b", "-", "-", "c", "-"}},
      {"MergedWithPrevious", false, {"a-", "b-", "-", "c-"}},
      {"MergedWithPrevious", true, {"a", "-b", "-", "-c", "-"}},
      {"MergedWithNext", false, {"a", "-b", "-", "-c", "-"}},
      {"MergedWithNext", true, {"a-", "b-", "-", "c-"}},
      {"Contiguous", false, {"a", "-", "b", "--", "c", "-"}},
  };
  for (const Case& c : cases) {
    for (const char* pattern : {R"({"String": "-"})", R"({"Regex": "-"})"}) {
      const std::string config = std::string(R"({"type": "Split", "pattern": )") + pattern + R"(, "behavior": ")" +
                                 c.behavior + R"(", "invert": )" + (c.invert ? "true" : "false") + "}";
      EXPECT_EQ(preTokenized(config, "a-b--c-"), c.expected) << config;
      // Without a match the whole text is the one gap, which an inverted
      // split removes as the match.
      const Words whole = c.invert && std::string_view(c.behavior) == "Removed" ? Words{} : Words{"abc"};
      EXPECT_EQ(preTokenized(config, "abc"), whole) << config;
    }
  }
}

TEST(PreTokenizers, RefuseUnknownTypesAndSequencesWithoutMembers) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type": "bytelevel"})", "Unsupported PreTokenizer type: bytelevel"},
      {R"({"type": ""})", "Unsupported PreTokenizer type: "},
      {R"({"type": "Sequence"})", "No pretokenizers in Sequence"},
      {R"({"type": "Sequence", "pretokenizers": "Whitespace"})", "No pretokenizers in Sequence"},
  };
  for (const Case& c : cases) {
    try {
      PreTokenizerFactory::fromConfig(configFromJson(c.config));
      ADD_FAILURE() << "accepted " << c.config;
    } catch (const BrintholmCoreError& e) {
      EXPECT_EQ(e.localizedDescription(), c.message) << c.config;
    }
  }
}

}  // namespace
}  // namespace brintholm
