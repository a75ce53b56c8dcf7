/*
 * Builds decoders from JSON configs through the factory and compares the results with tables of
 * expected values. A helper parses the config, supplies one added token and decodes, so a row
 * needs just a config, its tokens and the pieces they should give. The first test covers the
 * decoding rules, among them split characters, broken byte runs and chained decoders. The second
 * covers configs that must be refused and pins the exact message. A failed expectation does not
 * stop the rows after it.
 */
#include "libs/brintholm_core/tokenizers/decoder.h"

#include <gtest/gtest.h>

#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using testing::configFromJson;
using Texts = std::vector<std::string>;

// The character that stands for the space byte 0x20 in the byte-level table, so G + "world"
// decodes to " world".
const std::string G = "\u0120";

Texts decoded(const std::string& json, const Texts& tokens) {
  // The factory hands this set to a top-level ByteLevel decoder alone; for the other types
  // "<|endoftext|>" is an ordinary token.
  auto decoder = DecoderFactory::fromConfig(configFromJson(json), std::unordered_set<std::string>{"<|endoftext|>"});
  // Turns the factory's null into a value a row can expect, as the row with a null type does.
  if (!decoder) return {"<none>"};
  return (*decoder)(tokens);
}

TEST(Decoders, EveryTypeDecodesAsConfigured) {
  struct Case {
    const char* config;
    Texts tokens;
    Texts expected;
  };
  const char* byteLevel = R"({"type": "ByteLevel"})";
  const char* wordPiece = R"({"type": "WordPiece", "prefix": "##"})";
  // Same prefix as above, so the pair of rows with "." shows what cleanup alone changes: " ."
  // against ".".
  const char* wordPieceClean = R"({"type": "WordPiece", "prefix": "##", "cleanup": true})";
  const Case cases[] = {
      {byteLevel, {"Hello", G + "world", "<|endoftext|>"}, {"Hello world", "<|endoftext|>"}},
      {byteLevel, {}, {}},
      {byteLevel, {"<|endoftext|>", "<|endoftext|>"}, {"<|endoftext|>", "<|endoftext|>"}},
      {byteLevel, {"<|endoftext|>", "a", "b", "<|endoftext|>"}, {"<|endoftext|>", "ab", "<|endoftext|>"}},
      {byteLevel, {"\u00C3", "\u00A9"}, {"\u00E9"}},               // one character over two tokens
      {byteLevel, {"\u00A9", "a"}, {"\uFFFDa"}},                    // a lone continuation byte
      // A token with a character outside the byte table is its own UTF-8.
      {byteLevel, {"a\u4E00b"}, {"a\u4E00b"}},
      {byteLevel, {"\u00C3\u4E00"}, {"\u00C3\u4E00"}},
      {byteLevel, {"\u00C3", "a\u4E00b"}, {"\uFFFDa\u4E00b"}},     // cut short before it
      {byteLevel, {"<|endoftext|>", "\u00A9"}, {"<|endoftext|>", "\uFFFD"}},
      // Inside a sequence no token is an added one: all form one run.
      {R"({"type": "Sequence", "decoders": [{"type": "ByteLevel"}]})", {"<|endoftext|>", "\u00A9"},
       {"<|endoftext|>\uFFFD"}},
      {wordPiece, {}, {}},
      {wordPiece, {"un", "##aff", "##able", "."}, {"un", "aff", "able", " ."}},
      {wordPieceClean, {"un", "##aff", "##able", "."}, {"un", "aff", "able", "."}},
      {wordPieceClean, {"I", "do", "not"}, {"I", " do", " not"}},
      {wordPieceClean, {"a do not b ,"}, {"a don't b,"}},
      {R"({"type": "WordPiece", "prefix": ""})", {"a", "b"}, {"a", "b"}},
      {R"({"type": "ByteFallback"})", {"<0x41>"}, {"A"}},
      {R"({"type": "ByteFallback"})", {"<0xE2>", "<0x96>", "<0x81>", "a"}, {"\u2581", "a"}},
      {R"({"type": "ByteFallback"})", {"x", "<0xC3>"}, {"x", "\uFFFD"}},
      // A run that is no UTF-8: one replacement per byte.
      {R"({"type": "ByteFallback"})", {"<0xE2>", "<0x96>", "a"}, {"\uFFFD", "\uFFFD", "a"}},
      {R"({"type": "ByteFallback"})", {"<0x4G>", "<0x-1>", "<0x+F>", "<0x41"}, {"<0x4G>", "<0x-1>", "\u000F", "<0x41"}},
      {R"({"type": "Fuse"})", {"a", "b", "c"}, {"abc"}},
      {R"({"type": "Fuse"})", {}, {""}},
      {R"({"type": "Strip", "content": " ", "start": 1, "stop": 0})", {" hello", "  two", "hello"},
       {"hello", " two", "hello"}},
      // What goes is the content, code point by code point.
      {R"({"type": "Strip", "content": "x", "start": 2, "stop": 1})", {"  a  ", "xxxa x", "x\u0301a"},
       {"  a  ", "xa ", "\u0301a"}},
      {R"({"type": "Strip", "content": " ", "start": 1, "stop": 0})", {" \u0301a"}, {"\u0301a"}},
      {R"({"type": "Strip", "content": " ", "start": -1, "stop": 0})", {" a"}, {" a"}},
      {R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true})", {"\u2581Hey", "\u2581friend"},
       {"Hey", " friend"}},
      // The prepend scheme alone, as current files have it: the first token
      // loses every replacement, unless nothing was ever put in front.
      {R"({"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always"})",
       {"\u2581\u2581Hey", "\u2581friend"}, {"Hey", " friend"}},
      {R"({"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "never"})", {"\u2581Hey", "\u2581friend"},
       {" Hey", " friend"}},
      {R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": false})", {"\u2581Hey"}, {" Hey"}},
      {R"({"type": "Metaspace"})", {"\u2581Hey", "a_b"}, {"\u2581Hey", "a b"}},
      {R"({"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "})", {"\u2581a\u2581b"}, {" a b"}},
      {R"({"type": "Replace", "pattern": {"Regex": "(.)\\1"}, "content": "<$1>"})", {"aab", "xyy"}, {"<a>b", "x<y>"}},
      {R"({"type": "Replace"})", {"a"}, {"a"}},
      {R"({"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
                                           {"type": "ByteFallback"}, {"type": "Fuse"},
                                           {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})",
       {"\u2581Hi", "<0xC3>", "<0xA9>"}, {"Hi\u00E9"}},
      {R"({"type": "Sequence", "decoders": []})", {"a"}, {"a"}},
      {R"({"type": null})", {"a"}, {"<none>"}},
  };
  // Prints the config, as a row has no name to be found by.
  for (const Case& c : cases) EXPECT_EQ(decoded(c.config, c.tokens), c.expected) << c.config;
}

// Strip without members lacks three of them but reports `content`, which shows the order of the
// checks.
TEST(Decoders, RefuseUnknownTypesAndMalformedMembersWithTheFirstFault) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type": "Bytelevel"})", "Unsupported Decoder type: Bytelevel"},
      {R"({"type": ""})", "Unsupported Decoder type: "},
      {R"({"type": "Sequence"})", "No decoders in Sequence"},
      {R"({"type": "WordPiece"})", "Missing `prefix` configuration for WordPieceDecoder."},
      {R"({"type": "WordPiece", "prefix": 3})", "Missing `prefix` configuration for WordPieceDecoder."},
      {R"({"type": "Strip"})", "Incorrect StripDecoder configuration: can't parse `content`."},
      {R"({"type": "Strip", "content": " ", "stop": 1})", "Incorrect StripDecoder configuration: can't parse `start`."},
      {R"({"type": "Strip", "content": " ", "start": 1.5, "stop": 1})",
       "Incorrect StripDecoder configuration: can't parse `start`."},
      {R"({"type": "Strip", "content": " ", "start": 1})", "Incorrect StripDecoder configuration: can't parse `stop`."},
      {R"({"type": "Replace", "pattern": {"Regex": "[a"}, "content": ""})", "Cannot build regexp from [a"},
  };
  for (const Case& c : cases) {
    try {
      // The result is dropped because construction alone must refuse the config, before any token
      // is decoded.
      DecoderFactory::fromConfig(configFromJson(c.config));
      // Reached when nothing was thrown; it records a failure and lets the loop go on with the
      // next row.
      ADD_FAILURE() << "accepted " << c.config;
    } catch (const BrintholmCoreError& e) {
      // Compares the whole message, since it tells which member or type was refused. An exception
      // of an unrelated type is not caught here and fails the test.
      EXPECT_EQ(e.localizedDescription(), c.message) << c.config;
    }
  }
}

}  // namespace
}  // namespace brintholm
