/*
 * Encodes ten thousand random texts and requires decoding to return each one byte for byte. A
 * seeded generator strings together fragments chosen to strain byte-level tokenizing: combining
 * marks, joined emoji, control characters, line breaks and added tokens. Before each round trip
 * the tokens are looked up one by one, so that a piece without an id of its own is reported by
 * name. The seed changes from run to run unless an environment variable fixes it, and failures
 * print it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/text/text.h"
#include "libs/brintholm_core/tokenizers/tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_test_support.h"

namespace brintholm {
namespace {

using testing::fixtureJson;

// Random texts from the kinds of characters a transcript can carry, with
// added tokens spliced in.
class TextMaker {
public:
  explicit TextMaker(std::uint64_t seed) : random_(seed) {}

  std::string make() {
    std::string out;
    // Zero fragments are possible, so the empty text is covered too.
    const int fragments = pick(0, 12);
    for (int f = 0; f < fragments; ++f) {
      switch (pick(0, 10)) {
        case 0: append(out, U"the "); appendRange(out, 0x61, 0x7A, pick(1, 6)); break;
        case 1: appendRange(out, 0x20, 0x7E, pick(1, 8)); break;                     // ASCII
        case 2: appendRange(out, 0xA0, 0xFF, pick(1, 4)); break;                     // Latin-1
        case 3: appendRange(out, 0x61, 0x7A, 1); appendRange(out, 0x300, 0x36F, pick(1, 3)); break;
        case 4: appendRange(out, 0x300, 0x36F, 1); break;                            // a lone mark
        case 5: appendRange(out, 0x4E00, 0x9FFF, pick(1, 4)); break;                 // CJK
        case 6: {                                                                     // emoji
          static const std::u32string kEmoji[] = {U"\U0001F600", U"\U0001F44D\U0001F3FD",
                                                  U"\U0001F468\u200D\U0001F469\u200D\U0001F467",
                                                  U"\U0001F469\U0001F3FF\u200D\U0001F4BB", U"\u2764\uFE0F"};
          // The bound is the last index of the array and has to follow its length, as in the other
          // two tables below.
          append(out, kEmoji[pick(0, 4)]);
          break;
        }
        // The first range includes U+0000, so texts can hold a zero byte and must be handled by
        // length. A count of 0 from the last pick adds nothing.
        case 7: appendRange(out, 0x00, 0x1F, 1); appendRange(out, 0x7F, 0x9F, pick(0, 1)); break;  // controls
        case 8: {
          static const std::u32string kBreaks[] = {U"\r\n", U"\r", U"\n", U"\uFEFF", U"\u2028", U" ", U"  ", U"\t"};
          append(out, kBreaks[pick(0, 7)]);
          break;
        }
        case 9: {
          static const char* kAdded[] = {"<|endoftext|>", "<|en|>", "<|transcribe|>", "<|0.00|>", "<|12.34|>",
                                         "<|notimestamps|>"};
          out += kAdded[pick(0, 5)];
          break;
        }
        default: append(out, U"'s "); break;
      }
    }
    return out;
  }

private:
  // Both ends are inclusive and low must not exceed high. The distribution's algorithm is left to
  // the standard library, so a seed repeats its texts only with the same library.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  void append(std::string& out, std::u32string_view points) { out += korvello::text::fromUtf32(points); }
  void appendRange(std::string& out, char32_t low, char32_t high, int count) {
    std::u32string points;
    for (int i = 0; i < count; ++i) {
      points.push_back(static_cast<char32_t>(pick(static_cast<int>(low), static_cast<int>(high))));
    }
    append(out, points);
  }

  std::mt19937_64 random_;
};

TEST(ByteLevelFixtureProperty, DecodeOfEncodeGivesEveryRandomTextBackByteForByte) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("KORVELLO_TOKENIZER_SEED")) seed = std::strtoull(fixed, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set KORVELLO_TOKENIZER_SEED to repeat)");

  korvello::Json config = fixtureJson("tokenizer_config.json");
  // Cleaning up spaces alters decoded text, which would break the exact comparison.
  config["clean_up_tokenization_spaces"] = false;
  auto tokenizer = makeTokenizer(Config::fromJsonObject(config),
                                 Config::fromJsonObject(fixtureJson("tokenizer.json")), /*strict=*/true);
  const auto unknownId = tokenizer->unknownTokenId();
  // The loop dereferences this id, so the test has to stop here if there is none.
  ASSERT_TRUE(unknownId);

  // One generator serves all the texts, so reaching text #i again means running from the start
  // with the same seed.
  TextMaker maker(seed);
  for (int i = 0; i < 10000; ++i) {
    const std::string text = maker.make();
    for (const std::string& token : tokenizer->tokenize(text)) {
      const auto id = tokenizer->convertTokenToId(token);
      // Only the unknown token itself may carry the unknown id.
      ASSERT_TRUE(id && (*id != *unknownId || token == "<|endoftext|>")) << "text #" << i << " token " << token;
    }
    const std::vector<std::int64_t> ids = tokenizer->encode(text);
    ASSERT_EQ(tokenizer->decode(ids), text) << "text #" << i;
  }
}

}  // namespace
}  // namespace brintholm
