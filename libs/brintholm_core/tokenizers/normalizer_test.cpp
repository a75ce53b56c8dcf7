#include "libs/brintholm_core/tokenizers/normalizer.h"

#include <gtest/gtest.h>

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
      {R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"no": "type"}, {"type": "Lowercase"}]})",
       "\u00C9", "e\u0301"},
      {R"({"type": "Sequence", "normalizers": []})", "Ab", "Ab"},
      {R"({"type": 3})", "Ab", "<none>"},
      {R"({"kind": "Lowercase"})", "Ab", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized(c.config, c.input), c.expected) << c.config;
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
      // A character map would change the text in ways the fixed rule does not.
      {R"({"type": "Precompiled", "precompiled_charsmap": "ALQCAACEAAAAAACAAQA="})",
       "Unsupported Normalizer type: Precompiled"},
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
