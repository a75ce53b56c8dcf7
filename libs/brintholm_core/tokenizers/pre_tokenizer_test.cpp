#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"

#include <gtest/gtest.h>

#include "libs/brintholm_core/brintholm_core_error.h"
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
      {R"({"type": "ByteLevel", "add_prefix_space": true})", "a,b", {kPreTokenizerSpace + "a", kPreTokenizerSpace + ",", kPreTokenizerSpace + "b"}},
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
      {R"({"type": "Metaspace"})", "a b  c", {"a", " b", " ", " c"}},
      {R"({"type": "Split", "pattern": {"String": "-"}})", "a-b--c", {"a", "-", "b", "-", "-", "c"}},
      {R"({"type": "Split", "pattern": {"String": "-"}, "invert": true})", "a-b--c", {"a", "b", "c"}},
      {R"({"type": "Split", "pattern": {"Regex": "-+"}, "invert": true})", "a-b--c", {"a", "-", "b", "--", "c"}},
      {R"({"type": "Split", "pattern": {"Regex": "x*"}})", "axxb\u00E9", {"a", "xx", "b", "\u00E9"}},
      {R"({"type": "Split", "pattern": {"Regex": "x*"}})", "e\u0301e\u0301", {"e\u0301", "e\u0301"}},
      {R"({"type": "Split", "pattern": {"String": "\u00E9"}})", "cafe\u0301s", {"caf", "e\u0301", "s"}},
      {R"({"type": "Split", "pattern": {"Regex": "(a"}})", "a(a", {"a(a"}},
      {R"({"type": "Split"})", "a-b", {"a-b"}},
      {R"({"type": "Digits"})", "abc123", {"abc", "123"}},
      {R"({"type": "Digits", "individual_digits": true})", "abc123", {"abc", "1", "2", "3"}},
      {R"({"type": "Whitespace"})", " \ta \t b\t ", {"a", "b"}},
      {R"({"type": "WhitespaceSplit"})", "a b", {"a", "b"}},
      {R"({"type": "Punctuation"})", "Hi, you!?", {"Hi", ",", " you", "!?"}},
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
