// Where the decoder's threads meet, run under the sanitizers too: the
// key-value cache copy (strided, on the shared pool) against numpy's
// strided assignment over exact-size storages, the refused layouts, and two
// first language detections at once on one decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <memory>

#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "libs/lomarind/decoding/text_decoder.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/forwarding_whisper_tokenizer.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"
#include "platform/mlmodel/ml_model.h"

namespace lomarind {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::testing::blockingWait;

// The values written by pattern stay below 30000, while this sentinel is 48879, so an element that
// still holds it cannot be mistaken for a copied one.
constexpr std::uint16_t kCacheSentinel = 0xBEEF;

// One exact-size float16 storage and a strided view of it: a write past the
// storage is a heap overflow the address sanitizer reports.
struct CacheStorage {
  // The size counts elements, not bytes, and is given apart from the shape. With strides wider
  // than the shape the storage holds padding that the view skips, and a copy must leave that
  // padding alone.
  CacheStorage(std::int64_t size, std::vector<std::int64_t> shape, std::vector<std::int64_t> strides)
      : elements(std::make_unique<std::uint16_t[]>(static_cast<std::size_t>(size))), count(size) {
    std::fill_n(elements.get(), size, kCacheSentinel);
    // The view works on the memory of elements, so the tests write through the view and read the
    // result straight from elements. Members are destroyed in reverse order, which releases this
    // reference to the view before the storage it points into.
    view = MLMultiArray::wrap(elements.get(), std::move(shape), MLMultiArrayDataType::float16, std::move(strides));
  }
  // Fills by storage offset, padding included, so each source element has a predictable value.
  // With (7, 3) element 2 holds 17, with (11, 5) it holds 27, so keys and values that were swapped
  // would show up.
  void pattern(std::int64_t multiplier, std::int64_t offset) {
    for (std::int64_t o = 0; o < count; ++o)
      elements[o] = static_cast<std::uint16_t>((o * multiplier + offset) % 30000);
  }
  // Looks at the whole storage, not just the elements the view can reach, so a stray write into
  // padding counts as well.
  bool untouched() const {
    return std::all_of(elements.get(), elements.get() + count, [](std::uint16_t e) { return e == kCacheSentinel; });
  }
  std::unique_ptr<std::uint16_t[]> elements;
  std::int64_t count;
  std::shared_ptr<MLMultiArray> view;
};

const korvello::Json& threadOracles() {
  // A function-local static is parsed on the first call only, and the returned reference stays
  // valid for the later ones.
  static const korvello::Json oracles =
      korvello::parseJson(korvello::readFileContents(KORVELLO_LOMARIND_DECODING_ORACLES));
  return oracles;
}

// The written list holds pairs of storage offset and float16 bits. Every offset it does not name
// must still hold the sentinel, so the check covers missing writes and surplus ones alike.
void expectStorage(const CacheStorage& storage, const korvello::Json& written, const std::string& what) {
  std::vector<std::uint16_t> expected(static_cast<std::size_t>(storage.count), kCacheSentinel);
  for (const auto& entry : written) expected[entry.at(0).get<std::size_t>()] = entry.at(1).get<std::uint16_t>();
  for (std::int64_t o = 0; o < storage.count; ++o) {
    // The assertion returns from this helper only. After a mismatch in the keys the caller still
    // goes on to check the values.
    ASSERT_EQ(storage.elements[o], expected[static_cast<std::size_t>(o)]) << what << " at element " << o;
  }
}

TEST(KeyValueCacheTest, StridedCopiesMatchNumpyAndLeaveEverythingElse) {
  for (const korvello::Json& c : threadOracles().at("cache")) {
    const std::int64_t e = c.at("embedDim"), l = c.at("maxLength"), n = c.at("positions");
    const std::string name = "E " + std::to_string(e) + ", n " + std::to_string(n) + ", at " +
                             std::to_string(c.at("insertAtIndex").get<std::int64_t>());
    // The two caches take their own storage sizes and strides from the case, so a copy that used
    // the key layout for the values would land on wrong offsets.
    CacheStorage keys(c.at("keyStorage"), {1, e, 1, l}, c.at("keyStrides"));
    CacheStorage values(c.at("valueStorage"), {1, e, 1, l}, c.at("valueStrides"));
    // Both slices share one layout, which updateKVCache requires: the refusal test below rejects a
    // value slice whose strides differ.
    CacheStorage keySlice(c.at("sliceStorage"), {1, e, 1, n}, c.at("sliceStrides"));
    CacheStorage valueSlice(c.at("sliceStorage"), {1, e, 1, n}, c.at("sliceStrides"));
    // These multipliers and offsets must agree with the ones behind the recorded values in
    // keyWritten and valueWritten. Changing them here alone breaks every case.
    keySlice.pattern(7, 3);
    valueSlice.pattern(11, 5);
    TextDecoding::updateKVCache(*keys.view, *keySlice.view, *values.view, *valueSlice.view, c.at("insertAtIndex"));
    expectStorage(keys, c.at("keyWritten"), name + ", keys");
    expectStorage(values, c.at("valueWritten"), name + ", values");
  }
}

// Checks the result without the oracle file: each row has one expected element, and all others
// must keep the sentinel.
TEST(KeyValueCacheTest, AWideCacheIsCopiedInBlocksOnThePool) {
  // Enough embedding rows for several blocks; padding after every row.
  const std::int64_t e = 20000, l = 8, pitch = 11;
  CacheStorage keys(e * pitch, {1, e, 1, l}, {e * pitch, pitch, pitch, 1});
  CacheStorage values(e * pitch, {1, e, 1, l}, {e * pitch, pitch, pitch, 1});
  // A slice of one position with rows packed tightly: element a of the storage is the value for
  // row a.
  CacheStorage keySlice(e, {1, e, 1, 1}, {e, 1, 1, 1});
  CacheStorage valueSlice(e, {1, e, 1, 1}, {e, 1, 1, 1});
  // The keys run from 1 to 20000 without wrapping, so no two rows share a key and a block copied
  // to the wrong rows is noticed. The values wrap at 30000: row 10000 gets 2 again, like row 0.
  keySlice.pattern(1, 1);
  valueSlice.pattern(3, 2);
  TextDecoding::updateKVCache(*keys.view, *keySlice.view, *values.view, *valueSlice.view, 5);
  for (std::int64_t a = 0; a < e; ++a) {
    for (std::int64_t p = 0; p < pitch; ++p) {
      const std::uint16_t key = keys.elements[a * pitch + p], value = values.elements[a * pitch + p];
      // Position 5 of row a lies at offset a * 11 + 5, which is 27 for row 2. This is the only
      // element of the row that may change.
      if (p == 5) {
        ASSERT_EQ(key, keySlice.elements[a]) << a;
        ASSERT_EQ(value, valueSlice.elements[a]) << a;
      } else {
        ASSERT_EQ(key, kCacheSentinel) << a << ", " << p;
        ASSERT_EQ(value, kCacheSentinel) << a << ", " << p;
      }
    }
  }
}

// Index 0 must fill row 1, so row 0 stays as it was. The row stride of 7 over 5 columns leaves two
// padding elements after each row.
TEST(KeyValueCacheTest, AlignmentWeightsGoIntoTheRowAfterTheStep) {
  const std::int64_t l = 6, w = 5;
  CacheStorage weights(l * (w + 2), {l, w}, {w + 2, 1});
  CacheStorage slice(2 * w, {1, w}, {2 * w, 2});  // every other element
  // The storage holds 100 to 109, and the column stride of 2 makes the view read 100, 102, 104,
  // 106 and 108. A copy that ignored the stride would write 101 into column 1.
  slice.pattern(1, 100);
  TextDecoding::updateAlignmentWeights(*weights.view, *slice.view, 0);
  for (std::int64_t o = 0; o < weights.count; ++o) {
    // Turns a storage offset back into a row and a column. Offset 9 is row 1, column 2, and
    // expects slice element 4, which is 104. Columns 5 and 6 are padding.
    const std::int64_t row = o / (w + 2), column = o % (w + 2);
    const std::uint16_t expected = row == 1 && column < w ? slice.elements[2 * column] : kCacheSentinel;
    EXPECT_EQ(weights.elements[o], expected) << "row " << row << ", column " << column;
  }
}

TEST(KeyValueCacheTest, LayoutsTheCopyCannotFollowAreRefusedBeforeAnyWrite) {
  struct LayoutCase {
    const char* name;
    // The shape serves both slices, but only the value slice takes its strides from the case. The
    // key slice is laid out contiguously, so a case can make the two layouts differ.
    std::vector<std::int64_t> keySliceShape, valueSliceStrides;
    std::int64_t insertAt;
    MLMultiArrayDataType type;
  };
  // In "past the end", two positions inserted at 9 would need a length of 11 where the cache has
  // 10. In "value slice laid out apart", the key rows are 1 element apart and the value rows 2.
  const LayoutCase cases[] = {
      {"three dimensions", {1, 4, 1}, {4, 1, 1}, 0, MLMultiArrayDataType::float16},
      {"value slice laid out apart", {1, 4, 1, 1}, {8, 2, 1, 1}, 0, MLMultiArrayDataType::float16},
      {"past the end", {1, 4, 1, 2}, {8, 2, 2, 1}, 9, MLMultiArrayDataType::float16},
      {"before the start", {1, 4, 1, 1}, {4, 1, 1, 1}, -1, MLMultiArrayDataType::float16},
      {"narrower than the cache", {1, 3, 1, 1}, {3, 1, 1, 1}, 0, MLMultiArrayDataType::float16},
      {"not float16", {1, 4, 1, 1}, {4, 1, 1, 1}, 0, MLMultiArrayDataType::float32},
  };
  for (const LayoutCase& c : cases) {
    CacheStorage keys(40, {1, 4, 1, 10}, {40, 10, 10, 1});
    CacheStorage values(40, {1, 4, 1, 10}, {40, 10, 10, 1});
    std::int64_t sliceSize = 1;
    for (std::int64_t d : c.keySliceShape) sliceSize *= d;
    CacheStorage keySlice(sliceSize, c.keySliceShape, MLMultiArray::contiguousStrides(c.keySliceShape));
    // With 64 elements the storage is larger than any of the listed strides can reach, so it is
    // the layout itself that has to be refused.
    CacheStorage valueSlice(64, c.keySliceShape, c.valueSliceStrides);
    keySlice.pattern(1, 1);
    valueSlice.pattern(1, 1);
    // The float32 view lies over the same storage: 2 rows of 10 elements at 4 bytes are 80 bytes,
    // exactly the 40 float16 elements. The untouched check on keys therefore covers this case too.
    auto typedKeys = c.type == MLMultiArrayDataType::float16
                         ? keys.view
                         : MLMultiArray::wrap(keys.elements.get(), {1, 2, 1, 10}, c.type, {20, 10, 10, 1});
    try {
      TextDecoding::updateKVCache(*typedKeys, *keySlice.view, *values.view, *valueSlice.view, c.insertAt);
      ADD_FAILURE() << c.name << ": copied";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.errorCode(), WhisperError::Code::decodingFailed) << c.name;
      EXPECT_THAT(error.message(), ::testing::StartsWith("Invalid key-value cache layout")) << c.name;
    }
    // Both caches are checked because the order matters: a copy that wrote the keys before it
    // validated the value slice would throw correctly and still leave a half-updated cache.
    EXPECT_TRUE(keys.untouched()) << c.name;
    EXPECT_TRUE(values.untouched()) << c.name;
  }
  CacheStorage weights(12, {3, 4}, {4, 1});
  CacheStorage slice(4, {1, 4}, {4, 1});
  EXPECT_THROW(TextDecoding::updateAlignmentWeights(*weights.view, *slice.view, 2), WhisperError);  // row 3 of 3
  EXPECT_TRUE(weights.untouched());
}

// Favours German after the start of transcript; shares nothing but its description.
class GermanComputation final : public korvello::MLModelComputation {
public:
  // Ignores its inputs and makes a new logits array on every call, so two predictions running at
  // once have no buffer in common.
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> predict(
      const std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>&) const override {
    auto logits = MLMultiArray::make({1, 1, 51865}, MLMultiArrayDataType::float16);
    logits->setFloatValue(50261, 30.0f);
    return {{"logits", logits}};
  }
};

korvello::MLFeatureDescription exactFeature(const std::string& name, std::vector<std::int64_t> shape,
                                            MLMultiArrayDataType type) {
  korvello::MLMultiArrayShapeConstraint constraint;
  constraint.type = korvello::MLMultiArrayShapeConstraintType::range;
  // A range from d to d admits one size only, so every dimension of the feature is fixed.
  for (std::int64_t d : shape) constraint.sizeRangeForDimension.emplace_back(d, d);
  return {name, korvello::MLFeatureType::multiArray, korvello::MLMultiArrayConstraint{shape, type, constraint}};
}

// Declares the features with sizes the test must match: the encoder output of {1, 2, 1, 1500}
// declared here is the shape detectOnce passes in. The caches have 4 embedding rows and 224
// positions.
std::shared_ptr<korvello::MLModel> germanModel() {
  korvello::MLModelDescription description;
  const auto input = [&](const std::string& name, std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    description.inputDescriptionsByName[name] = exactFeature(name, std::move(shape), type);
  };
  input("input_ids", {1}, MLMultiArrayDataType::int32);
  input("cache_length", {1}, MLMultiArrayDataType::int32);
  input("key_cache", {1, 4, 1, 224}, MLMultiArrayDataType::float16);
  input("value_cache", {1, 4, 1, 224}, MLMultiArrayDataType::float16);
  input("kv_cache_update_mask", {1, 224}, MLMultiArrayDataType::int32);
  input("encoder_output_embeds", {1, 2, 1, 1500}, MLMultiArrayDataType::float16);
  input("decoder_key_padding_mask", {1, 224}, MLMultiArrayDataType::float16);
  description.outputDescriptionsByName["logits"] = exactFeature("logits", {1, 1, 51865}, MLMultiArrayDataType::float16);
  return korvello::MLModel::computed(description, std::make_shared<GermanComputation>());
}

TEST(LanguageFilterConcurrencyTest, TwoFirstDetectionsAtOnceBuildOneFilter) {
  const auto scratch = korvello::PrivateScratchDirectory::create("lomarind-detection-threads");
  const auto folder = testing::writeWhisperTokenizerFolder(std::filesystem::path(scratch.path()) / "tokenizer");
  // The wrapper counts how often the language tokens are read, which is how the test tells one
  // filter build from two.
  auto counting = std::make_shared<testing::ForwardingWhisperTokenizer>(testing::loadWhisperTokenizer(folder));
  auto decoder = std::make_shared<TextDecoder>();
  decoder->setModel(germanModel());
  decoder->setTokenizer(counting);
  decoder->setIsModelMultilingual(true);

  // The task holds the decoder by shared pointer but the latch by raw pointer. The latch must
  // therefore outlive the task, and the test ensures this by waiting for both results before it
  // leaves the scope.
  const auto detectOnce = [decoder](std::latch* start) {
    return korvello::spawnDetached(korvello::TaskPriority::medium, [decoder, start]() -> korvello::Task<std::string> {
      auto inputs = decoder->prepareDecoderInputs({});
      auto encoded =
          std::make_shared<MultiArrayStageValue>(MLMultiArray::make({1, 2, 1, 1500}, MLMultiArrayDataType::float16));
      auto sampler = std::make_shared<GreedyTokenSampler>(0.0f, 50257, DecodingOptions());
      // The wait blocks the thread until the other task arrives, so both tasks need a thread of
      // their own. The single detection later passes null, since nobody would arrive to release
      // it.
      if (start) start->arrive_and_wait();  // both threads ask at the same moment
      const DecodingResult result =
          co_await decoder->detectLanguage(encoded, inputs, sampler, DecodingOptions(), brintholm::Float16{});
      co_return result.language;
    });
  };
  std::latch start(2);
  auto first = detectOnce(&start);
  auto second = detectOnce(&start);
  EXPECT_EQ(blockingWait([&]() { return first.value(); }), "de");
  EXPECT_EQ(blockingWait([&]() { return second.value(); }), "de");
  // One read builds the filter; each detection reads the set once more.
  EXPECT_EQ(counting->languageTokenReads(), 3);
  // Kept so that the filter built after the reload can be compared with this one.
  const auto filter = decoder->languageLogitsFilter();
  ASSERT_NE(filter, nullptr);

  decoder->unloadModel();
  decoder->setModel(germanModel());
  EXPECT_EQ(blockingWait([&]() { return detectOnce(nullptr).value(); }), "de");
  // The 3 earlier reads, one for the new filter and one for the detection itself.
  EXPECT_EQ(counting->languageTokenReads(), 5);  // rebuilt after the unload
  EXPECT_NE(decoder->languageLogitsFilter(), filter);
}

}  // namespace
}  // namespace lomarind
