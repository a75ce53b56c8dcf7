// The Kokoro shared types: voice-pack files and rows, the vocabulary file
// and its encoding, the errors' texts and the stages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {
namespace {

// GoogleTest builds a new fixture object for each test, so each one creates its own scratch
// directory member, and a file written by one test does not reach another through this member.
class KokoroTypesFiles : public ::testing::Test {
protected:
  // Returning the path lets a test nest the write inside the load call it is checking. The bytes
  // travel with their length, so the zero-filled packs below keep their NUL characters.
  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path path = std::filesystem::path(scratch_.path()) / name;
    korvello::writeFileContents(path.string(), bytes);
    return path;
  }
  std::filesystem::path folder() const { return std::filesystem::path(scratch_.path()); }

private:
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("kokoro-types");
};

// Only `KokoroAneError` is turned into text. An exception of another type leaves this function and
// fails the test, and an action that throws nothing yields "no error", which then differs from the
// expected message in the comparison.
std::string kokoroTypesFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const KokoroAneError& error) {
    return error.message();
  }
  return "no error";
}

TEST_F(KokoroTypesFiles, VoicePackSizesAndRows) {
  // Ten bytes leave a remainder of 2 when divided by 4, so the size is refused before elements are
  // counted.
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVoicePack::load(write("odd.bin", std::string(10, '\0'))); }),
            "KokoroAne voice pack is invalid: file size 10 is not a multiple of sizeof(Float)=4");
  // 522236 bytes divide evenly into 130559 floats, so this file passes the multiple-of-4 check and
  // is refused by the element count, one short.
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVoicePack::load(write("short.bin", std::string(522240 - 4, '\0'))); }),
            "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
  // Zero is a multiple of 4, so an empty file is also reported by the element count and not by the
  // size check.
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVoicePack::load(write("empty.bin", "")); }),
            "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 0");
  const std::filesystem::path missing = folder() / "absent.bin";
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVoicePack::load(missing); }),
            "KokoroAne voice pack not found at " + missing.string() + ".");

  // Each value names its row and column, so a wrong row or half shows.
  std::vector<float> values(130560);
  // The largest value is 130559, far below 2^24, so every index is exact as a float and the rows
  // can be compared with plain equality.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  std::string bytes(values.size() * 4, '\0');
  // The copy keeps the host's byte order. It gives the little-endian layout that the loader
  // expects only on a little-endian host.
  std::memcpy(bytes.data(), values.data(), bytes.size());
  const KokoroAneVoicePack pack = KokoroAneVoicePack::load(write("pack.bin", bytes));
  struct RowCase {
    long long n;
    int row;
  };
  // Both clamps are covered: 0 would give row -1 and becomes row 0, while 600 would give row 599
  // and becomes row 509. The counts 1 and 510 reach the first and last rows without clamping.
  for (const RowCase& rowCase : {RowCase{0, 0}, RowCase{1, 0}, RowCase{2, 1}, RowCase{510, 509}, RowCase{600, 509}}) {
    // The binding goes by member order in `Styles`, prosody first and timbre second, although the
    // timbre comes first in a stored row.
    const auto [styleS, styleTimbre] = pack.slice(rowCase.n);
    ASSERT_EQ(styleS.size(), 128u);
    ASSERT_EQ(styleTimbre.size(), 128u);
    // For n = 2 the row is 1, so the timbre must run from 256 to 383 and the prosody style from
    // 384 to 511. Checking both ends of each half exposes a shifted or swapped split.
    EXPECT_EQ(styleTimbre.front(), static_cast<float>(rowCase.row * 256)) << rowCase.n;
    EXPECT_EQ(styleTimbre.back(), static_cast<float>(rowCase.row * 256 + 127)) << rowCase.n;
    EXPECT_EQ(styleS.front(), static_cast<float>(rowCase.row * 256 + 128)) << rowCase.n;
    EXPECT_EQ(styleS.back(), static_cast<float>(rowCase.row * 256 + 255)) << rowCase.n;
  }
  // One row of 256 values is too little. The constructor itself enforces the size, so a pack built
  // without a file is checked as well.
  EXPECT_THROW(KokoroAneVoicePack(std::vector<float>(256)), KokoroAneError);
}

TEST_F(KokoroTypesFiles, VocabularyMembersAndFailures) {
  // This is well-formed JSON, so the failure comes from the top-level check and not from the
  // parser.
  const std::filesystem::path list = write("list.json", "[1, 2]");
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVocab::load(list); }),
            "KokoroAne vocab.json at " + list.string() + " is malformed: expected top-level JSON object");
  const std::filesystem::path missing = folder() / "none.json";
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVocab::load(missing); }),
            "KokoroAne vocab.json not found at " + missing.string() + ".");
  // A parse error need not be a `KokoroAneError`, so the test asks only for the base type and does
  // not use the message helper.
  EXPECT_THROW(KokoroAneVocab::load(write("broken.json", "{\"a\": ")), korvello::Error);
  // 2147483648 is 2^31, one more than a signed 32-bit id can hold. The valid "a" does not rescue
  // the file: one such id fails the whole load.
  const std::filesystem::path wide = write("wide.json", R"({"a": 1, "b": 2147483648})");
  EXPECT_EQ(kokoroTypesFailure([&] { KokoroAneVocab::load(wide); }),
            "KokoroAne vocab.json at " + wide.string() + " is malformed: id of 'b' does not fit in 32 bits");

  // "e" + U+0301 is one character, found by the precomposed "é".
  const KokoroAneVocab vocab = KokoroAneVocab::load(write(
      "vocab.json",
      R"({"a": 1, "ab": 2, "c": "3", "d": 5.0, "f": 5.5, "g": true, "e\u0301": 7, "h": -2147483648, "ə": 9})"));
  // "ab" is dropped for having two characters, "c" for a string value, "f" for its fraction and
  // "g" for being a boolean. "d" stays because 5.0 is integral, and "h" is the lowest 32-bit
  // value, still in range.
  const KokoroAneVocab::Map expected{{"a", 1}, {"d", 5}, {"\xC3\xA9", 7}, {"h", -2147483648}, {"\xC9\x99", 9}};
  EXPECT_EQ(vocab.map(), expected);
  // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the "a" would become part of it. The unknown "?" gives no id and no placeholder.
  EXPECT_EQ(vocab.encode("\xC3\xA9" "a?\xC9\x99"), (std::vector<std::int32_t>{0, 7, 1, 9, 0}));
}

TEST(KokoroTypes, EncodingLengths) {
  const KokoroAneVocab vocab(KokoroAneVocab::Map{{"a", 3}});
  // Empty input is not an error; the start and end ids are still added.
  EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
  // 510 ids plus the two boundary ids make 512, which is exactly `maxInputTokens`.
  EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
  EXPECT_EQ(kokoroTypesFailure([&] { vocab.encode(std::string(511, 'a')); }),
            "KokoroAne phoneme sequence has 511 characters (max 510).");
  // Characters, not bytes: 510 two-byte "ə" are accepted.
  std::string schwas;
  for (int i = 0; i < 510; ++i) schwas += "\xC9\x99";
  // The string is 1020 bytes long, so a limit on bytes would throw here. This vocabulary knows
  // only "a", so just the boundary ids remain.
  EXPECT_EQ(vocab.encode(schwas), (std::vector<std::int32_t>{0, 0}));
}

TEST(KokoroTypes, ErrorDescriptionsAndCases) {
  using Error = KokoroAneError;
  struct KokoroErrorCase {
    Error error;
    Error::Case errorCase;
    std::string text;
  };
  // The errors come from the static factories because the constructor is private. The limit of 510
  // in the phoneme text is supplied by the factory, whereas the frame cap is passed in by the
  // caller.
  const std::vector<KokoroErrorCase> cases{
      {Error::modelNotLoaded("KokoroAlbert.mlmodelc"), Error::Case::modelNotLoaded,
       "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first."},
      {Error::downloadFailed("x"), Error::Case::downloadFailed, "KokoroAne download failed: x"},
      {Error::vocabMissing("/m/vocab.json"), Error::Case::vocabMissing,
       "KokoroAne vocab.json not found at /m/vocab.json."},
      {Error::vocabParseFailed("/m/vocab.json", "d"), Error::Case::vocabParseFailed,
       "KokoroAne vocab.json at /m/vocab.json is malformed: d"},
      {Error::voicePackMissing("/m/v.bin"), Error::Case::voicePackMissing, "KokoroAne voice pack not found at /m/v.bin."},
      {Error::invalidVoicePack("t"), Error::Case::invalidVoicePack, "KokoroAne voice pack is invalid: t"},
      {Error::phonemeSequenceTooLong(600), Error::Case::phonemeSequenceTooLong,
       "KokoroAne phoneme sequence has 600 characters (max 510)."},
      {Error::inputProcessingFailed("(empty input)"), Error::Case::inputProcessingFailed,
       "KokoroAne input processing failed: (empty input)"},
      {Error::acousticFramesExceedCap(2006, 2000), Error::Case::acousticFramesExceedCap,
       "KokoroAne PostAlbert produced T_a=2006 frames > MAX_FRAMES=2000. Chunk the input."},
      {Error::predictionFailed("tail", "boom"), Error::Case::predictionFailed, "KokoroAne stage 'tail' failed: boom"},
      {Error::unexpectedOutputShape("postAlbert", "[1, N]", "missing"), Error::Case::unexpectedOutputShape,
       "KokoroAne stage 'postAlbert' returned unexpected shape (expected [1, N], got missing)."},
      {Error::nonFiniteModelOutput("tail", "audio"), Error::Case::nonFiniteModelOutput,
       "KokoroAne stage 'tail' returned non-finite values in 'audio'. The model runtime mis-executed the model on "
       "this OS (see Sondrel issue #738)."},
      {Error::audioConversionFailed("w"), Error::Case::audioConversionFailed, "KokoroAne audio conversion failed: w"},
  };
  for (const KokoroErrorCase& errorCase : cases) {
    EXPECT_EQ(errorCase.error.message(), errorCase.text);
    // The expected text is streamed out to show which table entry failed, since the loop gives
    // every entry the same source line.
    EXPECT_EQ(errorCase.error.errorCase(), errorCase.errorCase) << errorCase.text;
    EXPECT_EQ(errorCase.error.domain(), "KokoroAneError");
  }
}

TEST(KokoroTypes, StagesVariantsAndResults) {
  // Every stage bundle is one of the repository's required models, in order.
  std::vector<std::string> bundles;
  // The comparison below is order-sensitive, so rearranging the stages fails the test even if the
  // set of bundles stays the same.
  for (KokoroAneStage stage : allKokoroAneStages()) bundles.emplace_back(bundleName(stage));
  EXPECT_EQ(bundles, (std::vector<std::string>{"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc",
                                               "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
                                               "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                                               "KokoroTail.mlmodelc"}));
  for (const std::string& bundle : bundles) EXPECT_TRUE(ModelNames::KokoroAne::requiredMLModels().contains(bundle));
  EXPECT_EQ(rawValue(KokoroAneStage::postAlbert), "postAlbert");
  EXPECT_EQ(repo(KokoroAneVariant::mandarin), Repo::kokoroAneZh);
  EXPECT_EQ(repo(KokoroAneVariant::japanese), Repo::kokoroAneJa);
  EXPECT_FALSE(useVoicesSubdir(KokoroAneVariant::english));
  EXPECT_TRUE(useVoicesSubdir(KokoroAneVariant::japanese));
  EXPECT_EQ(defaultVoice(KokoroAneVariant::mandarin), "zf_001");

  KokoroAneSynthesisResult result;
  // At the default rate of 24000 samples per second, 48000 samples last 2 seconds.
  result.samples.assign(48000, 0.0F);
  EXPECT_DOUBLE_EQ(result.durationSeconds(), 2.0);
  // The values fill the fields in declaration order. They add up to 28.5, and since none is zero,
  // a stage left out of the sum would change the total.
  const KokoroAneStageTimings timings{1, 2, 3, 4, 5, 6, 7.5};
  EXPECT_DOUBLE_EQ(timings.totalMs(), 28.5);
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "KokoroAneConstants", answers) {
  // The float is reported as it is, while the `int` constants below are widened to 64 bits first.
  answers.value("defaultSpeed", KokoroAneConstants::defaultSpeed);
  answers.value("maxInputTokens", static_cast<std::int64_t>(KokoroAneConstants::maxInputTokens));
  answers.value("sampleRate", static_cast<std::int64_t>(KokoroAneConstants::sampleRate));
  answers.value("voicePackCols", static_cast<std::int64_t>(KokoroAneConstants::voicePackCols));
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "KokoroAneStageTimings", answers) {
  // A const object with no initializer compiles here because every field has a default member
  // initializer; those zeros are what is probed.
  const KokoroAneStageTimings timings;
  answers.state("albert", korvello::testing::zeroness(timings.albert));
  answers.state("postAlbert", korvello::testing::zeroness(timings.postAlbert));
  answers.state("alignment", korvello::testing::zeroness(timings.alignment));
  answers.state("prosody", korvello::testing::zeroness(timings.prosody));
  answers.state("noise", korvello::testing::zeroness(timings.noise));
  answers.state("vocoder", korvello::testing::zeroness(timings.vocoder));
  answers.state("tail", korvello::testing::zeroness(timings.tail));
}

}  // namespace
}  // namespace sondrel
