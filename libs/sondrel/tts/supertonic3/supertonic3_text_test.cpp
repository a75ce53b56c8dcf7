/*
 * Checks the Supertonic-3 value types and text functions without running a model. The type tests
 * cover error texts, voice and estimator names, config decoding and voice style files, which a
 * fixture writes to a temporary directory. The text tests use inputs that sit exactly on a limit
 * or one past it, so a changed comparison or joiner length shows up. The probes at the end report
 * constants and default settings under fixed names.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "core/testing/starting_values.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_text.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

namespace sondrel {
namespace {

using Strings = std::vector<std::string>;

// Returns the error's description so that a test can compare the whole text or its beginning. An
// exception of another type is not caught and fails the test, and the fixed text at the end marks
// a call that didn't throw.
template <typename F>
std::string supertonic3MessageOf(F&& f) {
  try {
    f();
  } catch (const Supertonic3Error& error) {
    return error.errorDescription();
  }
  return "(no error)";
}

// Gives each test its own directory, so files of the same name in different tests can't collide,
// and removes it with its contents afterwards.
class Supertonic3Files : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "supertonic3-XXXXXX";
    // mkdtemp replaces the six X characters in the buffer it is given, which is why the pattern is
    // a mutable string and is read again for dir_ only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = std::filesystem::path(dir_) / name;
    // Creates the folders on the way, so a name such as "voice_styles/F2.json" can be passed
    // directly.
    std::filesystem::create_directories(path.parent_path());
    korvello::writeFileContents(path.string(), bytes);
    return path.string();
  }
  std::string dir_;
};

// A component JSON whose values count up from `first`, with the given dims
// and a data nesting of `outer` × `middle` × `inner`.
std::string supertonic3Component(const std::string& dims, int outer, int middle, int inner, float first = 0) {
  // The dims are pasted in as text and not derived from the nesting, which lets a test declare one
  // shape and supply another.
  korvello::Json data = korvello::Json::array();
  float value = first;
  for (int a = 0; a < outer; ++a) {
    korvello::Json rows = korvello::Json::array();
    for (int b = 0; b < middle; ++b) {
      korvello::Json row = korvello::Json::array();
      // The count runs on across rows, so flattening in the right order gives an unbroken
      // sequence: 1 × 2 × 3 from 0 gives 0 to 5.
      for (int c = 0; c < inner; ++c) row.push_back(value++);
      rows.push_back(row);
    }
    data.push_back(rows);
  }
  return R"({"data":)" + korvello::dumpCompact(data) + R"(,"dims":)" + dims + R"(,"type":"float32"})";
}

// Both arguments are pasted in as raw JSON, so a test can also pass a malformed component.
std::string supertonic3Style(const std::string& ttl, const std::string& dp) {
  return R"({"style_ttl":)" + ttl + R"(,"style_dp":)" + dp + "}";
}

// Builds one error of each listed kind and compares the full text, including how the expected and
// actual dims are printed.
TEST(Supertonic3Types, ErrorsCarryTheirTextsAndPositions) {
  const std::vector<std::pair<Supertonic3Error, std::string>> cases = {
      {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
      {Supertonic3Error::corruptedModel("a", "b"), "Supertonic3 model appears corrupted: a (b)"},
      {Supertonic3Error::downloadFailed("x"), "Supertonic3 download failed: x"},
      {Supertonic3Error::unsupportedLanguage("EN"),
       "Supertonic3 unsupported language 'EN'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
       "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
      {Supertonic3Error::voiceStyleLoadFailed("/p", "u"), "Supertonic3 voice style load failed at /p: u"},
      {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {50, 256}),
       "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
      {Supertonic3Error::unicodeIndexerLoadFailed("t"), "Supertonic3 unicode_indexer.json load failed: t"},
      {Supertonic3Error::configLoadFailed("t"), "Supertonic3 tts.json load failed: t"},
      {Supertonic3Error::textTooLong(80, 70), "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
      {Supertonic3Error::inferenceFailed("vocoder", "u"), "Supertonic3 vocoder inference failed: u"},
      {Supertonic3Error::invalidTensorShape("tensor", "[1]", "len=2"),
       "Supertonic3 tensor tensor shape mismatch: expected [1], got len=2"},
      {Supertonic3Error::notInitialized(),
       "Supertonic3 manager has not been initialized. Call initialize() first."},
      {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.errorDescription(), cases[i].second);
    // The code has to equal the position in the list above, so the order of the cases is part of
    // the test. A new case in the middle shifts the codes expected of those after it.
    EXPECT_EQ(cases[i].first.code(), static_cast<int>(i));
    EXPECT_EQ(cases[i].first.domain(), "Supertonic3Error");
  }
}

// Lookup by name accepts "f5" as well as "M3", while lookup by raw value refuses the lower-case
// form. Both return nullopt for what they don't know.
TEST(Supertonic3Types, VoicesAndEstimators) {
  EXPECT_EQ(supertonic3VoiceFromName("f5"), Supertonic3Voice::f5);
  EXPECT_EQ(supertonic3VoiceFromRawValue("f5"), std::nullopt);
  EXPECT_EQ(supertonic3VoiceFromName("M3"), Supertonic3Voice::m3);
  EXPECT_EQ(supertonic3VoiceFromRawValue("M3"), Supertonic3Voice::m3);
  EXPECT_EQ(supertonic3VoiceFromName("x"), std::nullopt);
  EXPECT_EQ(fileName(Supertonic3Voice::f2), "voice_styles/F2.json");
  EXPECT_EQ(defaultVoice(), Supertonic3Voice::m1);

  using namespace supertonic3_estimator;
  // Two estimators are equal only if both the kind and the quantization agree; the next lines
  // change one of them at a time.
  const Supertonic3VectorEstimator aneInt8 = AneBucketed{Supertonic3Quantization::int8};
  EXPECT_EQ(aneInt8, Supertonic3VectorEstimator(AneBucketed{Supertonic3Quantization::int8}));
  EXPECT_NE(aneInt8, Supertonic3VectorEstimator(AneBucketed{Supertonic3Quantization::int4}));
  EXPECT_NE(aneInt8, Supertonic3VectorEstimator(Dynamic{Supertonic3Quantization::int8}));
  EXPECT_EQ(Supertonic3VectorEstimator(Fp16Dynamic{}), Supertonic3VectorEstimator(Fp16Dynamic{}));
  EXPECT_NE(Supertonic3VectorEstimator(Fp16Dynamic{}), Supertonic3VectorEstimator(Dynamic{Supertonic3Quantization::int8}));
  EXPECT_EQ(defaultVectorEstimator(), Supertonic3VectorEstimator(AneBucketed{Supertonic3Quantization::int4}));

  EXPECT_EQ(variantString(Dynamic{Supertonic3Quantization::int6}), "dyn-int6");
  EXPECT_EQ(variantString(defaultVectorEstimator()), "ane-int4");
  // The fp16 estimator carries no quantization and has no variant string, so callers must handle
  // nullopt.
  EXPECT_EQ(variantString(Fp16Dynamic{}), std::nullopt);
  EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Supertonic3Quantization::int6);
  EXPECT_EQ(supertonic3QuantizationFromRawValue("INT6"), std::nullopt);
}

// Decoding and usability are separate steps: decode refuses a wrong structure or type, while
// unusableReason judges numbers that decoded well.
TEST(Supertonic3Types, ConfigDecodesStrictIntegersAndRefusesUnusableValues) {
  // The extra keys "x" and "y" must be ignored, and the values differ from the defaults so that a
  // field falling back to its default would be noticed.
  const auto config = Supertonic3Config::decode(
      R"({"ae":{"sample_rate":22050,"base_chunk_size":256,"x":1},"ttl":{"chunk_compress_factor":4,"latent_dim":12},"y":[]})");
  EXPECT_EQ(config.ae.sampleRate, 22050);
  EXPECT_EQ(config.ae.baseChunkSize, 256);
  EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
  EXPECT_EQ(config.ttl.latentDim, 12);
  EXPECT_EQ(Supertonic3Config::decode(config.encode()), config);
  EXPECT_EQ(Supertonic3Config::defaults(), (Supertonic3Config{{44100, 512}, {6, 24}}));

  // In order: a missing "ttl" object, an integer written as 44100.0, a number given as a string,
  // and a root that is not an object.
  for (const char* undecodable : {
           R"({"ae":{"sample_rate":44100,"base_chunk_size":512}})",
           R"({"ae":{"sample_rate":44100.0,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
           R"({"ae":{"sample_rate":"44100","base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
           "[1]",
       }) {
    EXPECT_THROW(Supertonic3Config::decode(undecodable), korvello::JsonError) << undecodable;
  }

  EXPECT_EQ(Supertonic3Config::defaults().unusableReason(), std::nullopt);
  EXPECT_NE((Supertonic3Config{{44100, 0}, {6, 24}}).unusableReason(), std::nullopt);
  EXPECT_NE((Supertonic3Config{{44100, 512}, {6, -1}}).unusableReason(), std::nullopt);
  // Each factor fits, their product does not.
  EXPECT_NE((Supertonic3Config{{44100, 1 << 20}, {1 << 11, 24}}).unusableReason(), std::nullopt);
  // The same limit for the second pair: 2^16 × 2^15 = 2^31, one more than a 32-bit signed integer
  // holds.
  EXPECT_NE((Supertonic3Config{{44100, 512}, {1 << 16, 1 << 15}}).unusableReason(), std::nullopt);
  // One step below the limit: 2^20 × 2047 = 2146435072 still fits, so the config is usable.
  EXPECT_EQ((Supertonic3Config{{44100, 1 << 20}, {(1 << 11) - 1, 24}}).unusableReason(), std::nullopt);
}

// The two components start at 0 and at 100, so values read from the wrong one would show.
TEST_F(Supertonic3Files, VoiceStyleLoadsFlatValuesInOrder) {
  const auto path = write("voice_styles/F2.json", supertonic3Style(supertonic3Component("[1,50,256]", 1, 2, 3),
                                                                    supertonic3Component("[1,8,16]", 1, 1, 2, 100)));
  const auto style = Supertonic3VoiceStyle::load(path);
  // The name comes from the file name without its folder and extension.
  EXPECT_EQ(style.name, "F2");
  // Too few values for the dims still load: the synthesizer checks the count.
  EXPECT_EQ(style.ttlValues, (std::vector<float>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
  EXPECT_EQ(style.dpValues, (std::vector<float>{100, 101}));
  EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));

  // Checks the decoded form below the loaded style: encoding it and decoding again must give an
  // equal value.
  const auto data = Supertonic3VoiceStyleData::decode(korvello::readFileContents(path));
  EXPECT_EQ(Supertonic3VoiceStyleData::decode(data.encode()), data);
}

// Each file differs from an acceptable one in a single point, so the message can be tied to that
// point: a missing leading dimension, a wrong last dimension, wrong nesting, and no file at all.
TEST_F(Supertonic3Files, VoiceStyleRefusals) {
  const std::string dp = supertonic3Component("[1,8,16]", 1, 1, 1);
  const std::string ttl = supertonic3Component("[1,50,256]", 1, 1, 1);
  const auto flat = write("flat.json", supertonic3Style(supertonic3Component("[50,256]", 1, 1, 1), dp));
  EXPECT_EQ(supertonic3MessageOf([&] { Supertonic3VoiceStyle::load(flat); }),
            "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
  const auto shortDp = write("dp.json", supertonic3Style(ttl, supertonic3Component("[1,8,15]", 1, 1, 1)));
  EXPECT_EQ(supertonic3MessageOf([&] { Supertonic3VoiceStyle::load(shortDp); }),
            "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 15]");
  // Data nested two deep instead of three.
  const auto shallow =
      write("shallow.json", supertonic3Style(R"({"data":[[1,2]],"dims":[1,50,256],"type":"float32"})", dp));
  // Only the beginning is compared, because the rest is the decoder's own wording. The "decode: "
  // part separates this failure from one while reading the file.
  EXPECT_TRUE(supertonic3MessageOf([&] { Supertonic3VoiceStyle::load(shallow); })
                  .starts_with("Supertonic3 voice style load failed at " + shallow + ": decode: "));
  const auto missing = dir_ + "/voice_styles/M9.json";
  EXPECT_TRUE(supertonic3MessageOf([&] { Supertonic3VoiceStyle::load(missing); })
                  .starts_with("Supertonic3 voice style load failed at " + missing + ": "));
}

// Goes from single cuts to packing at the limit. Most expected chunks follow from adding the piece
// lengths and the joiner.
TEST(Supertonic3Text, SplittingAndPacking) {
  EXPECT_EQ(splitSentences("Dr. Smith arrived. He sat."), (Strings{"Dr. Smith arrived. ", "He sat."}));
  // The text has 26 characters, below the limit of 70, so it stays one chunk although
  // splitSentences finds two sentences in it.
  EXPECT_EQ(chunkText("Dr. Smith arrived. He sat.", 70), (Strings{"Dr. Smith arrived. He sat."}));
  EXPECT_EQ(splitSentences("A Ph.D. holder, e.g. me. Yes."), (Strings{"A Ph.D. holder, e.g. me. ", "Yes."}));
  // "Taco." and "co." end like the abbreviation "Co." except for the capital, so both must still
  // end a sentence.
  EXPECT_EQ(splitSentences("Eat a Taco. Now."), (Strings{"Eat a Taco. ", "Now."}));
  EXPECT_EQ(splitSentences("Eat a taco co. Now."), (Strings{"Eat a taco co. ", "Now."}));
  // A line holding only a blank separates paragraphs, and three line breaks in a row count as one
  // separator, so no empty chunk appears.
  EXPECT_EQ(chunkText("One.\n \nTwo.\n\n\nThree.", 70), (Strings{"One.", "Two.", "Three."}));
  EXPECT_EQ(chunkText("", 70), Strings{});
  EXPECT_EQ(chunkText(" \n\t ", 70), Strings{});

  const std::string word9 = "abcdefgh ";  // 9 characters with its blank
  std::string seventy;
  for (int i = 0; i < 7; ++i) seventy += word9;
  seventy += "abcdefg";  // 7 × 9 + 7 = 70
  ASSERT_EQ(korvello::text::graphemeCount(seventy), 70u);
  EXPECT_EQ(chunkText(seventy, 70), Strings{seventy});
  // One more letter makes 71 characters with no sentence or comma to cut at, so it comes down to
  // words. Seven words take 7 × 8 + 6 = 62 characters; the eighth would make 62 + 8 + 1 = 71 and
  // moves to the second chunk.
  const auto packed = chunkText(seventy + "h", 70);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[1], "abcdefgh");

  // The length includes the full stop, so sentence(30) is 29 letters and the mark.
  const auto sentence = [](int length) { return std::string(static_cast<std::size_t>(length - 1), 'a') + "."; };
  // 30 + 1 + 39 = 70 fills the first chunk exactly.
  EXPECT_EQ(chunkText(sentence(30) + " " + sentence(39) + " " + sentence(20), 70),
            (Strings{sentence(30) + " " + sentence(39), sentence(20)}));
  // 30 + 1 + 40 = 71 is one too many, so the second sentence starts a new chunk, where 40 + 1 + 20
  // = 61 leaves room for the third.
  EXPECT_EQ(chunkText(sentence(30) + " " + sentence(40) + " " + sentence(20), 70),
            (Strings{sentence(30), sentence(40) + " " + sentence(20)}));
  // Clauses are joined with a comma and a blank, so the joiner counts two: 34 + 2 + 34 = 70 fits,
  // and the last clause goes alone.
  const std::string a(34, 'a'), b(34, 'b'), c(10, 'c');
  EXPECT_EQ(chunkText(a + ", " + b + ", " + c, 70), (Strings{a + ", " + b, c}));

  // A character is a grapheme cluster: "é" as e + U+0301 counts once.
  const std::string accented = "e\u0301";
  std::string five;
  for (int i = 0; i < 5; ++i) five += accented;
  // 5 + 1 + 5 = 11 clusters meet the limit of 11. Counted in scalars the text would be 21 long and
  // would be split.
  EXPECT_EQ(chunkText(five + " " + five, 11), Strings{five + " " + five});
  // A word longer than the limit stays whole; a limit below 1 counts as 1.
  EXPECT_EQ(chunkText("abc de", 0), (Strings{"abc", "de"}));
}

// Each case aims at one or two steps of the cleaning and is compared with its tags. The empty
// input shows that no full stop is added when nothing is left to say.
TEST(Supertonic3Text, PreprocessNormalizesAndTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello", "<en>Hello.</en>"},
      {"Why?", "<en>Why?</en>"},
      {"\u2018Hi\u2019", "<en>'Hi'</en>"},
      {"a @ b", "<en>a at b.</en>"},
      {"x_y", "<en>x y.</en>"},
      {"e.g., x", "<en>for example, x.</en>"},
      {"Hi \U0001F600", "<en>Hi.</en>"},
      {"", "<en></en>"},
      {"Wait\u2026", "<en>Wait...</en>"},
      {"a ,b", "<en>a,b.</en>"},
      {"\"\"x\"\"", "<en>\"x\"</en>"},
      {"a\u2011b \u201Cq\u201D", "<en>a\u2010b \"q\"</en>"},
      {"tab\t\n  end", "<en>tab end.</en>"},
      {"[x]|y/z#w\u2192v", "<en>x y z w v.</en>"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(preprocess(input, "en"), expected) << input;
}

TEST(Supertonic3Text, EncodeLooksUpScalarsAndCutsAt128) {
  // Ids are the scalar value + 1000 below U+0370; nothing beyond.
  std::vector<std::int64_t> table(0x370);
  // The offset of 1000 keeps real ids apart from the padding 0 and from the -1 of a scalar outside
  // the table.
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<std::int64_t>(v) + 1000;
  const Supertonic3UnicodeProcessor processor(std::make_shared<const std::vector<std::int64_t>>(table));

  // The three texts cover a decomposed accent, scalars outside the table, and a text longer than
  // the row.
  const auto encoding = processor.encode({"caf\u00E9", "\uAC00", std::string(200, 'a')}, {"en", "na", "ko"});
  ASSERT_EQ(encoding.ids.size(), 3u);
  const auto& cafe = encoding.ids[0];
  // "<en>" takes positions 0-3; then c, a, f, e, U+0301.
  EXPECT_EQ(std::vector<std::int64_t>(cafe.begin() + 4, cafe.begin() + 9),
            (std::vector<std::int64_t>{1000 + 'c', 1000 + 'a', 1000 + 'f', 1000 + 'e', 1000 + 0x301}));
  // 4 + 5 + 1 + 5 = 15, so the last character of the closing tag is at position 14 and padding
  // starts at 15. The mask has to change at the same place.
  const int cafeLength = 4 + 5 + 1 + 5;  // tags, scalars, full stop
  EXPECT_EQ(cafe[cafeLength - 1], 1000 + '>');
  EXPECT_EQ(cafe[cafeLength], 0);
  EXPECT_EQ(encoding.mask[0][cafeLength - 1], 1.0f);
  EXPECT_EQ(encoding.mask[0][cafeLength], 0.0f);
  // A Hangul syllable decomposes into jamo, which lie beyond the table.
  EXPECT_EQ(encoding.ids[1][4], -1);
  // U+AC00 decomposes into U+1100 and U+1161, which take the two positions after the opening tag.
  EXPECT_EQ(encoding.ids[1][5], -1);
  EXPECT_EQ(encoding.ids[2].size(), 128u);
  // The opening tag takes 4 positions and 124 letters fill the rest, so the row ends inside the
  // text and the closing tag is cut off.
  EXPECT_EQ(encoding.ids[2][127], 1000 + 'a');
  EXPECT_EQ(std::count(encoding.mask[2].begin(), encoding.mask[2].end(), 1.0f), 128);

  // Language codes are case-sensitive, and one bad code refuses the whole call although the first
  // pair is valid.
  EXPECT_EQ(supertonic3MessageOf([&] { processor.encode({"x", "y"}, {"en", "EN"}); }),
            Supertonic3Error::unsupportedLanguage("EN").errorDescription());
}

// The largest 64-bit signed value is accepted, and the refused list contains the number one above
// it. The others are an object, a fraction, a string and a truncated array.
TEST(Supertonic3Text, IndexerMustBeAnArrayOf64BitIntegers) {
  EXPECT_EQ(*Supertonic3UnicodeProcessor::parseIndexer("[-1, 5, 9223372036854775807]"),
            (std::vector<std::int64_t>{-1, 5, INT64_MAX}));
  for (const char* bad : {"{}", "[1.5]", "[\"1\"]", "[9223372036854775808]", "[1,"}) {
    EXPECT_TRUE(supertonic3MessageOf([&] { Supertonic3UnicodeProcessor::parseIndexer(bad); })
                    .starts_with("Supertonic3 unicode_indexer.json load failed: "))
        << bad;
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "Supertonic3Constants", answers) {
  namespace C = Supertonic3Constants;
  // Brace initialization widens the constant and would not compile if its type could lose values
  // on the way to 64 bits.
  answers.value("baseChunkSize", std::int64_t{C::baseChunkSize});
  answers.value("chunkCompressFactor", std::int64_t{C::chunkCompressFactor});
  answers.value("defaultSilenceDuration", C::defaultSilenceDuration);
  answers.value("defaultTotalSteps", std::int64_t{C::defaultTotalSteps});
  answers.value("dpStyleTokens", std::int64_t{C::dpStyleTokens});
  answers.value("textEmbDim", std::int64_t{C::textEmbDim});
  answers.value("textTFixed", std::int64_t{C::textTFixed});
  answers.value("ttlStyleDim", std::int64_t{C::ttlStyleDim});
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "Supertonic3Config", answers) {
  const Supertonic3Config defaults = Supertonic3Config::defaults();
  // Reports the comparison together with a text made from the fields, "ae 44100 512, ttl 6 24" for
  // the expected defaults, so a differing field can be read off.
  answers.object("defaults", defaults == Supertonic3Config{{44100, 512}, {6, 24}},
                 fmt::format("ae {} {}, ttl {} {}", defaults.ae.sampleRate, defaults.ae.baseChunkSize,
                             defaults.ttl.chunkCompressFactor, defaults.ttl.latentDim));
}

}  // namespace
}  // namespace sondrel
