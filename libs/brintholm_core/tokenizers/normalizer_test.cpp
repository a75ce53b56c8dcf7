#include "libs/brintholm_core/tokenizers/normalizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using testing::configFromJson;

std::string normalized(const std::string& json, const std::string& input) {
  auto normalizer = NormalizerFactory::fromConfig(configFromJson(json));
  if (!normalizer) return "<none>";
  return (*normalizer)(input);
}

TEST(Normalizers, EveryTypeRewritesAsConfigured) {
  struct Case {
    const char* config;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"type": "Bert"})", "H\u00E9llo\tWorld", "hello world"},
      {R"({"type": "BertNormalizer", "lowercase": false})", "H\u00E9llo\tWorld", "H\u00E9llo World"},
      {R"({"type": "Bert", "lowercase": false, "strip_accents": true})", "H\u00E9llo", "Hello"},
      {R"({"type": "Bert"})", "\u4F60\u597D", " \u4F60  \u597D "},
      {R"({"type": "Bert", "handle_chinese_chars": false, "clean_text": false})", "a\r\n\u4F60", "a\r\n\u4F60"},
      // Code point by code point: CR and LF are two spaces, the control goes.
      {R"({"type": "Bert", "lowercase": false})", "a\r\nb\u0007", "a  b"},
      // Format, control and private-use code points go, other white space is
      // a space, unassigned code points stay.
      {R"({"type": "Bert"})", "\uFEFFWord\u200Bend\u0085x\uE000\u00A0y\u2028\u0378", "wordendx y \u0378"},
      {R"({"type": "Bert"})", "\u1E09", "c"},
      {R"({"type": "Bert"})", "\u0915\u093C \u05D1\u05B0", "\u0915 \u05D1"},  // every nonspacing mark goes
      {R"({"type": "Bert"})", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},  // no final sigma
      {R"({"type": "Precompiled"})", "a\u200Bb", "a b"},
      {R"({"type": "Precompiled", "precompiled_charsmap": ""})", "\u2460", "1"},
      {R"({"type": "Precompiled"})", "a\uFF5E\uFF5Eb", "a\uFF5Eb"},
      {R"({"type": "Precompiled"})", "x\uFF5E", "x"},
      {R"({"type": "Precompiled"})", "a\u0001\tb\uFB01", "a bfi"},
      {R"({"type": "StripAccents"})", "e\u0301", "e"},
      // Spacing (Mc) and enclosing (Me) marks go too; the BERT normalizer keeps them.
      {R"({"type": "StripAccents"})", "\u0915\u093E x\u0903 A\u20DD \u0E01\u0E31", "\u0915 x A \u0E01"},
      {R"({"type": "Bert", "lowercase": false, "strip_accents": true})", "\u0915\u093E A\u20DD \u0E01\u0E31",
       "\u0915\u093E A\u20DD \u0E01"},
      // Only the marks the text has: a precomposed letter keeps its accent.
      {R"({"type": "StripAccents"})", "Cr\u00E8me \u1EC7 e\u0323\u0302", "Cr\u00E8me \u1EC7 e"},
      {R"({"type": "Strip"})", " \na b \t", "a b"},
      {R"({"type": "Strip", "strip_right": false})", " \na b \t", "a b \t"},
      {R"({"type": "Strip", "stripLeft": "f"})", " \u3000a\u3000", " \u3000a"},
      {R"({"type": "Prepend", "prepend": "\u2581"})", "", ""},
      {R"({"type": "Prepend", "prepend": "\u2581"})", "a", "\u2581a"},
      {R"({"type": "Prepend"})", "ab", "ab"},
      {R"({"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"})", "a b c", "a\u2581b\u2581c"},
      // Byte for byte: the decomposed spelling is another text.
      {R"({"type": "Replace", "pattern": {"String": "\u00E9"}, "content": "E"})", "cafe\u0301! caf\u00E9",
       "cafe\u0301! cafE"},
      {R"({"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"})", "a \u0301", "a\u2581\u0301"},
      {R"j({"type": "Replace", "pattern": {"Regex": "(\\d+)-(\\d+)"}, "content": "$2\\$$1"})j", "1-22 3-4",
       "22$1 4$3"},
      {R"({"type": "Replace", "pattern": {"Regex": "x"}})", "x", "x"},  // no content: no pattern
      {R"({"type": "Replace", "pattern": {"Other": "x"}, "content": "y"})", "x", "x"},
      {R"({"type": "Lowercase"})", "\u0130ST\u00C9 \u039F\u03A3", "i\u0307st\u00E9 \u03BF\u03C3"},
      {R"({"type": "NFD"})", "\u00E9", "e\u0301"},
      {R"({"type": "NFC"})", "e\u0301", "\u00E9"},
      {R"({"type": "NFKD"})", "\uFB01\u00E9", "fie\u0301"},
      {R"({"type": "NFKC"})", "\uFB01e\u0301", "fi\u00E9"},
      // ASCII stays as it is; one code point past it, in a later block of
      // eight bytes or in the tail, still sends the text through.
      {R"({"type": "NFC"})", "abcdefgh ij", "abcdefgh ij"},
      {R"({"type": "NFC"})", "abcdefge\u0301", "abcdefg\u00E9"},
      {R"({"type": "NFD"})", "abcdefgh\u00E9ijklmnop", "abcdefghe\u0301ijklmnop"},
      {R"({"type": "NFKD"})", "abcdefghijklmnopq\uFB01", "abcdefghijklmnopqfi"},
      {R"({"type": "NFKC"})", "0123456789abcdef\uFB01", "0123456789abcdeffi"},
      {R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"no": "type"}, {"type": "Lowercase"}]})",
       "\u00C9", "e\u0301"},
      {R"({"type": "Sequence", "normalizers": []})", "Ab", "Ab"},
      {R"({"type": 3})", "Ab", "<none>"},
      {R"({"kind": "Lowercase"})", "Ab", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized(c.config, c.input), c.expected) << c.config;
}

// ASCII is rewritten byte by byte and the rest through every step; the two
// must give the whole path's bytes wherever the runs meet: a mark right after
// an ASCII letter still loses the letter's accent, and an ASCII control that
// cleaning drops lets the marks around it be reordered as one sequence.
TEST(Normalizers, BertAsciiShortcutGivesTheWholePathsBytes) {
  const char* configs[] = {
      R"({"type": "Bert"})",
      R"({"type": "Bert", "lowercase": false})",
      R"({"type": "Bert", "lowercase": false, "strip_accents": true})",
      R"({"type": "Bert", "clean_text": false})",
      R"({"type": "Bert", "handle_chinese_chars": false, "strip_accents": false})",
      R"({"type": "Bert", "clean_text": false, "handle_chinese_chars": false, "lowercase": false})",
  };
  const std::string texts[] = {
      "",
      "Plain ASCII, Words and 42 digits.",
      "Caf\u00E9 na\u00EFve \u00C5ngstr\u00F6m",
      "Cafe\u0301 X\u0316\u0301y \u0301lead e\u0323\u0302",
      "\u4F60\u597Dabc\u4E16 x\U00020000y",
      std::string("tab\there\nline\rcr\x0B\x0C\x7F end\0nul", 33),
      "x\x01y\u00E9\x1F\u200Bz\uFEFFW\u00A0V\u3000U",
      "a\U0001D16D\x01\U0001D165b c\u0301\x02\u0316",
      "\u0130STANBUL \u039F\u03A3 \u1E09 \uAC00\u1100",
      "half \xC3 and \xE2\x82 malformed \xFF!",
  };
  std::string together;
  for (const std::string& text : texts) together += text;
  for (const char* json : configs) {
    auto normalizer = NormalizerFactory::fromConfig(configFromJson(json));
    const auto* bert = dynamic_cast<const BertNormalizer*>(normalizer.get());
    ASSERT_NE(bert, nullptr) << json;
    for (const std::string& text : texts) EXPECT_EQ(bert->normalize(text), bert->normalizeWholly(text)) << json << text;
    EXPECT_EQ(bert->normalize(together), bert->normalizeWholly(together)) << json;
  }
  // The reference's answers where the runs meet.
  const struct {
    const char* config;
    std::string input;
    std::string expected;
  } answers[] = {
      {R"({"type": "Bert"})", "Cafe\u0301 X\u0316\u0301y", "cafe xy"},
      {R"({"type": "Bert", "lowercase": false, "strip_accents": true})", "a\U0001D16D\x01\U0001D165b",
       "a\U0001D165\U0001D16Db"},
      {R"({"type": "Bert"})", "A\x01\u0301B\t\u4F60C", "ab  \u4F60 c"},
  };
  for (const auto& a : answers) EXPECT_EQ(normalized(a.config, a.input), a.expected) << a.config << a.input;
}

// A "precompiled_charsmap" of the rewrites `rules`: its size, a double-array
// trie with a block of 256 units for each node (a node's unit holds its
// label, the offset to its block and whether a value unit sits at the
// block's label-0 slot) and the NUL-terminated replacements.
std::string characterMap(const std::vector<std::pair<std::string, std::string>>& rules) {
  struct Node {
    std::map<unsigned char, Node> children;
    std::optional<std::uint32_t> value;
  };
  Node root;
  std::string replacements;
  for (const auto& [key, replacement] : rules) {
    Node* node = &root;
    for (unsigned char c : key) node = &node->children[c];
    node->value = static_cast<std::uint32_t>(replacements.size());
    replacements += replacement + '\0';
  }
  std::vector<std::uint32_t> units(256);
  const auto place = [&](auto& self, const Node& node, std::size_t position, unsigned char label) -> void {
    const std::size_t block = units.size();
    units.resize(block + 256);
    units[position] = static_cast<std::uint32_t>((position ^ block) << 10) | (node.value ? 1u << 8 : 0u) | label;
    if (node.value) units[block] = *node.value | 1u << 31;
    for (const auto& [c, child] : node.children) self(self, child, block ^ c, c);
  };
  place(place, root, 0, 0);
  std::string bytes;
  const auto word = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift & 0xFF));
  };
  word(static_cast<std::uint32_t>(units.size() * 4));
  for (std::uint32_t unit : units) word(unit);
  return korvello::base64Encode(bytes + replacements);
}

// Answers that the reference gave for this map.
TEST(Normalizers, PrecompiledAppliesItsCharacterMapByGraphemeClusters) {
  const korvello::Json config = {
      {"type", "Precompiled"},
      {"precompiled_charsmap", characterMap({{"A", "a"}, {"\uFB01", "fi"}, {"\r", " "}, {"\n", " "},
                                             {"\uFF4C", "l"}, {"e", "E"}, {"e\u0301", "\u00E9"}, {"\u2460", "1"}})}};
  const auto normalizer = NormalizerFactory::fromConfig(Config::fromJsonObject(config));
  ASSERT_NE(normalizer, nullptr);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"xyz \u00C5", "xyz \u00C5"},  // without a key, as it is: no NFKC of its own
      {"A\uFB01x\u2460\u2460", "afix11"},
      {"a\r\nb", "a b"},  // one cluster, replaced whole by the key that begins it
      {"\uFF4C\u0301", "l"},  // the mark goes with its cluster
      {"ee\u0301e", "EEE"},  // the shortest key wins over "e" with U+0301
      // Clusters of six bytes or more go code point by code point.
      {"\uFF4C\u0301\u0301", "l\u0301\u0301"},
      {"Ae\u0301\u0301\u0301", "aE\u0301\u0301\u0301"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ((*normalizer)(input), expected) << input;
}

TEST(Normalizers, RefuseUnknownTypesAndMalformedMembers) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type": "bert"})", "Unsupported Normalizer type: bert"},
      {R"({"type": ""})", "Unsupported Normalizer type: "},
      {R"({"type": "Sequence"})", "No normalizers in Sequence"},
      {R"({"type": "Sequence", "normalizers": {}})", "No normalizers in Sequence"},
      {R"({"type": "Sequence", "normalizers": [{"type": "Nope"}]})", "Unsupported Normalizer type: Nope"},
      {R"({"type": "Replace", "pattern": {"Regex": "(a"}, "content": ""})", "Cannot build regexp from (a"},
      // A trie larger than the map, and a map that is no Base64.
      {R"({"type": "Precompiled", "precompiled_charsmap": "ALQCAACEAAAAAACAAQA="})",
       "Precompiled: precompiled_charsmap is malformed"},
      {R"({"type": "Precompiled", "precompiled_charsmap": "ALQ*"})", "Precompiled: precompiled_charsmap is no Base64"},
  };
  for (const Case& c : cases) {
    try {
      NormalizerFactory::fromConfig(configFromJson(c.config));
      ADD_FAILURE() << "accepted " << c.config;
    } catch (const BrintholmCoreError& e) {
      EXPECT_EQ(e.errorCode(), BrintholmCoreError::Code::invalidConfiguration);
      EXPECT_EQ(e.localizedDescription(), c.message) << c.config;
    }
  }
}

}  // namespace
}  // namespace brintholm
