/*
 * Implements the tensor and prompt handling that decoders share: it sizes and fills fresh inputs,
 * turns decoding options into a token prompt, and copies each step's output slices into the
 * caches. Inputs are created first, then given their prompt; the two static copy functions run
 * afterwards, taking the position to write from the caller, since nothing here keeps state between
 * calls. Checks come before writes, so a refused call leaves the target arrays as they were. The
 * copies work on raw float16 bits through each array's strides, which is why type, shape and
 * offset checks come ahead of the pointer arithmetic.
 */
#include "libs/lomarind/decoding/text_decoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/concurrency/concurrent_perform.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/decoding/whisper_error.h"

namespace lomarind {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Previous text kept in a prompt, and the most a forced prefix may add.
constexpr std::size_t kMaxPreviousTextTokens = 111;
constexpr std::int64_t kMaxPrefixTokens = 112;
// Counted against the whole prompt built so far, previous text included, so a long history shrinks
// the room for a prefix.
constexpr std::int64_t kPrefixContextLimit = 222;

// Element copies per block of the cache copy: below this a block costs more
// to hand to another thread than to copy here.
constexpr std::int64_t kCopiesPerCacheBlock = 2048;

// Callers rely on this not returning: the code after a failed check would otherwise index arrays
// whose layout was just rejected.
[[noreturn]] void refuseCacheLayout(const std::string& why) {
  throw WhisperError::decodingFailed("Invalid key-value cache layout: " + why);
}

// Σ index × stride over the given dimensions, or nothing when it overflows.
std::optional<std::int64_t> checkedOffset(std::initializer_list<std::pair<std::int64_t, std::int64_t>> terms) {
  std::int64_t total = 0;
  for (const auto& [index, stride] : terms) {
    std::int64_t term = 0;
    // Both builtins return true on overflow, and the short-circuit skips the addition when the
    // product has already failed.
    if (__builtin_mul_overflow(index, stride, &term) || __builtin_add_overflow(total, term, &total)) {
      return std::nullopt;
    }
  }
  return total;
}

// Comparing before subtracting matters because the sizes are unsigned: 2 tokens with a count of 3
// would wrap around, but give 0 here and keep both. With 5 tokens and a count of 3, copying starts
// at index 2.
std::vector<std::int64_t> lastTokens(const std::vector<std::int64_t>& tokens, std::size_t count) {
  const std::size_t from = tokens.size() > count ? tokens.size() - count : 0;
  return {tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end()};
}

// Drops ids at or above `specialTokenBegin`, keeping order and duplicates. The result may be
// empty.
std::vector<std::int64_t> textTokensOnly(const std::vector<std::int64_t>& tokens, std::int64_t specialTokenBegin) {
  std::vector<std::int64_t> text;
  std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(text),
               [specialTokenBegin](std::int64_t id) { return id < specialTokenBegin; });
  return text;
}

// The id of a token the tokenizer really has. Tokenizers with an unknown
// token answer every unknown text with that token's id (end of text, for
// Whisper), which would put an end of text into the prompt; only an id whose
// text is the one asked for counts.
std::optional<std::int64_t> knownTokenId(const WhisperTokenizer& tokenizer, const std::string& text) {
  const std::optional<std::int64_t> id = tokenizer.convertTokenToId(text);
  if (!id || tokenizer.convertIdToToken(*id) != text) return std::nullopt;
  return id;
}

// Absent or too short arrays yield NaN, so a debug dump can print partial inputs instead of
// failing on them.
float elementForDump(const MultiArrayRef& array, std::int64_t index) {
  if (!array || index >= array->count()) return std::numeric_limits<float>::quiet_NaN();
  return array->floatValue(index);
}

}  // namespace

std::shared_ptr<DecodingInputsType> TextDecoding::prepareDecoderInputs(std::vector<std::int64_t> prompt) {
  const std::optional<std::int64_t> embedDim = kvCacheEmbedDim();
  if (!embedDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
  const std::optional<std::int64_t> maxSequenceLength = kvCacheMaxSequenceLength();
  if (!maxSequenceLength)
    throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
  const std::optional<std::int64_t> encoderOutputDim = windowSize();
  if (!encoderOutputDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
  const std::int64_t e = *embedDim;
  const std::int64_t l = *maxSequenceLength;
  const std::int64_t w = *encoderOutputDim;

  // One float16 zero fills both caches and the alignment weights, so the element type matches what
  // the copy functions demand.
  const auto zeroHalf = brintholm::Float16::fromFloat(0);
  auto inputIds = brintholm::makeMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0});
  auto cacheLength = brintholm::makeMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0});
  auto keyCache = brintholm::makeMultiArray({1, e, 1, l}, MLMultiArrayDataType::float16, zeroHalf);
  auto valueCache = brintholm::makeMultiArray({1, e, 1, l}, MLMultiArrayDataType::float16, zeroHalf);
  auto alignmentWeights = brintholm::makeMultiArray({l, w}, MLMultiArrayDataType::float16, zeroHalf);
  auto updateMask = brintholm::makeMultiArray({1, l}, MLMultiArrayDataType::int32, std::int32_t{0});
  auto paddingMask =
      brintholm::makeMultiArray({1, l}, MLMultiArrayDataType::float16, brintholm::Float16::fromFloat(-10000));
  // A model declaring length 0 has no position 0 to open. Otherwise the two masks use opposite
  // values for the same thing: 1 marks the position in the update mask, 0 opens it in the padding
  // mask.
  if (l > 0) {
    updateMask->setFloatValue(0, 1);
    paddingMask->setFloatValue(0, 0);
  }
  return std::make_shared<DecodingInputs>(std::move(prompt), std::move(inputIds), std::move(cacheLength),
                                          std::move(keyCache), std::move(valueCache), std::move(alignmentWeights),
                                          std::move(updateMask), std::move(paddingMask));
}

korvello::Task<std::shared_ptr<DecodingInputsType>> TextDecoding::prefillDecoderInputs(
    std::shared_ptr<DecodingInputsType> decoderInputs, std::optional<DecodingOptions> options) {
  const std::shared_ptr<const WhisperTokenizer> words = tokenizer();
  if (!words) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  // A null `decoderInputs` also casts to null, so it ends in the same error as an object of
  // another type.
  auto* inputs = dynamic_cast<DecodingInputs*>(decoderInputs.get());
  if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");
  // Refused before anything is written, like the cast.
  if (!inputs->kvCacheUpdateMask() || inputs->kvCacheUpdateMask()->count() < 1 || !inputs->decoderKeyPaddingMask() ||
      inputs->decoderKeyPaddingMask()->count() < 1) {
    throw WhisperError::prepareDecoderInputsFailed("Decoder inputs have no masks to open position 0 in");
  }
  const SpecialTokens& special = words->specialTokens();

  std::vector<std::int64_t> prompt{special.startOfTranscriptToken};
  if (options) {
    if (isModelMultilingual()) {
      const std::string language = options->language.value_or(std::string(Constants::defaultLanguageCode));
      // The language code is wrapped into its token text, so "de" looks up "<|de|>". A code the
      // tokenizer lacks falls back to the English token rather than failing, and an unknown task
      // token falls back to transcribe.
      prompt.push_back(knownTokenId(*words, "<|" + language + "|>").value_or(special.englishToken));
      const char* task = options->task == DecodingTask::translate ? "<|translate|>" : "<|transcribe|>";
      prompt.push_back(knownTokenId(*words, task).value_or(special.transcribeToken));
    }
    prompt.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
    if (options->promptTokens) {
      // The cut to the last 111 happens before the filter, so special tokens use up places. With
      // 120 tokens whose last 111 include 5 special ones, 106 text tokens remain; earlier text is
      // not pulled in to fill the gap.
      std::vector<std::int64_t> previous =
          textTokensOnly(lastTokens(*options->promptTokens, kMaxPreviousTextTokens), special.specialTokenBegin);
      // When only special tokens were left, the start-of-previous marker is omitted too, so it
      // never stands without text after it.
      if (!previous.empty()) {
        previous.insert(previous.begin(), special.startOfPreviousToken);
        prompt.insert(prompt.begin(), previous.begin(), previous.end());
      }
    }
    if (options->prefixTokens) {
      // Must follow the insertion of previous text, because the prompt's length sets the room. A
      // multilingual prompt with full history has 1 + 111 + 4 = 116 tokens, leaving 222 − 116 =
      // 106; without history it has 4, and the cap of 112 applies. The lower bound of 0 keeps the
      // later conversion to an unsigned count from wrapping.
      const auto room = std::min(
          kMaxPrefixTokens, std::max<std::int64_t>(0, kPrefixContextLimit - static_cast<std::int64_t>(prompt.size())));
      const std::vector<std::int64_t> prefix =
          textTokensOnly(lastTokens(*options->prefixTokens, static_cast<std::size_t>(room)), special.specialTokenBegin);
      prompt.insert(prompt.end(), prefix.begin(), prefix.end());
    }
  }

  inputs->setInitialPrompt(std::move(prompt));
  inputs->kvCacheUpdateMask()->setFloatValue(0, 1);
  inputs->decoderKeyPaddingMask()->setFloatValue(0, 0);
  // Hands back the same object that was passed in, changed in place, not a copy.
  co_return decoderInputs;
}

void TextDecoding::updateKVCache(MLMultiArray& keyTensor, const MLMultiArray& keySlice, MLMultiArray& valueTensor,
                                 const MLMultiArray& valueSlice, std::int64_t insertAtIndex) {
  // Type and rank are checked for all four arrays first, since the code below reads dimension 3
  // and treats elements as 16-bit values. The casts give the braced list one common pointer type.
  for (const MLMultiArray* array : {static_cast<const MLMultiArray*>(&keyTensor), &keySlice,
                                    static_cast<const MLMultiArray*>(&valueTensor), &valueSlice}) {
    if (array->dataType() != MLMultiArrayDataType::float16) refuseCacheLayout("elements must be float16");
    if (array->shape().size() < 4) refuseCacheLayout("arrays need four dimensions");
  }
  // Equal shape and strides let the copy loop compute one source offset and use it for both
  // slices.
  if (valueSlice.shape() != keySlice.shape() || valueSlice.strides() != keySlice.strides()) {
    refuseCacheLayout("the value slice is laid out unlike the key slice");
  }
  const std::int64_t embedDim = keyTensor.shape()[1];
  const std::int64_t positions = keySlice.shape()[3];
  // The key cache's row count drives the copy. Wider slices or a wider value cache are accepted,
  // and their extra rows are left alone.
  if (keySlice.shape()[1] < embedDim || valueTensor.shape()[1] < embedDim) {
    refuseCacheLayout(fmt::format("{} embedding rows do not fit slices of {} and a value cache of {}", embedDim,
                                  keySlice.shape()[1], valueTensor.shape()[1]));
  }
  // Subtracting `positions` from the capacity avoids adding it to an unchecked index. It also
  // refuses slices longer than the cache, as the limit is then negative. With capacity 448 and one
  // new position, the last accepted index is 447.
  if (insertAtIndex < 0 || insertAtIndex > keyTensor.shape()[3] - positions ||
      insertAtIndex > valueTensor.shape()[3] - positions) {
    refuseCacheLayout(fmt::format("positions {} to {} lie outside caches of {} and {}", insertAtIndex,
                                  insertAtIndex + positions - 1, keyTensor.shape()[3], valueTensor.shape()[3]));
  }
  // Nothing to copy is not an error. Returning here also protects the division by `positions`
  // further down.
  if (embedDim == 0 || positions == 0) return;
  for (const MLMultiArray* array : {static_cast<const MLMultiArray*>(&keyTensor), &keySlice,
                                    static_cast<const MLMultiArray*>(&valueTensor), &valueSlice}) {
    // Rows and positions are non-zero by now, but another dimension may still be 0, leaving no
    // element to point at.
    if (array->count() == 0) refuseCacheLayout("an array holds no elements");
  }

  const auto& keyStrides = keyTensor.strides();
  const auto& valueStrides = valueTensor.strides();
  const auto& sliceStrides = keySlice.strides();
  const std::int64_t lastPosition = insertAtIndex + positions - 1;
  // Checks the offset of the last row and last position in each layout, the largest indices the
  // loop uses. The slices share one check because their strides are equal.
  if (!checkedOffset({{embedDim - 1, keyStrides[1]}, {lastPosition, keyStrides[3]}}) ||
      !checkedOffset({{embedDim - 1, valueStrides[1]}, {lastPosition, valueStrides[3]}}) ||
      !checkedOffset({{embedDim - 1, sliceStrides[1]}, {positions - 1, sliceStrides[3]}})) {
    refuseCacheLayout("element offsets overflow");
  }

  // Elements move as raw 16-bit patterns, so no value is converted or rounded.
  auto* keys = static_cast<std::uint16_t*>(keyTensor.dataPointer());
  auto* values = static_cast<std::uint16_t*>(valueTensor.dataPointer());
  const auto* keySource = static_cast<const std::uint16_t*>(keySlice.dataPointer());
  const auto* valueSource = static_cast<const std::uint16_t*>(valueSlice.dataPointer());
  const std::int64_t rowsPerCheapBlock = std::max<std::int64_t>(1, kCopiesPerCacheBlock / positions);
  const std::int64_t wantedBlocks = std::max<std::int64_t>(1, embedDim / rowsPerCheapBlock);
  // With 10240 rows and one position, a cheap block is 2048 rows, so 5 blocks are wanted; 3 pool
  // threads cap that at 4, giving 2560 rows each.
  const std::int64_t blocks = std::min<std::int64_t>(
      {wantedBlocks, embedDim, static_cast<std::int64_t>(korvello::globalExecutor().threadCount()) + 1});
  // Rounds up so the blocks cover every row. With 5 rows in 4 blocks it gives 2 rows each: the
  // third block is clipped to one row, and the last starts at 6, past the end, and does nothing.
  const std::int64_t rowsPerBlock = (embedDim + blocks - 1) / blocks;
  // Each block writes only its own embedding rows, so blocks need no lock.
  korvello::concurrentPerform(blocks, [&](std::int64_t block) {
    const std::int64_t end = std::min(embedDim, (block + 1) * rowsPerBlock);
    for (std::int64_t a = block * rowsPerBlock; a < end; ++a) {
      for (std::int64_t i = 0; i < positions; ++i) {
        const std::int64_t source = a * sliceStrides[1] + i * sliceStrides[3];
        keys[a * keyStrides[1] + (insertAtIndex + i) * keyStrides[3]] = keySource[source];
        values[a * valueStrides[1] + (insertAtIndex + i) * valueStrides[3]] = valueSource[source];
      }
    }
  });
}

void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice,
                                          std::int64_t insertAtIndex) {
  for (const MLMultiArray* array : {static_cast<const MLMultiArray*>(&alignmentTensor), &alignmentSlice}) {
    if (array->dataType() != MLMultiArrayDataType::float16) refuseCacheLayout("alignment weights must be float16");
    if (array->shape().size() < 2) refuseCacheLayout("alignment weights need two dimensions");
  }
  const std::int64_t frames = alignmentTensor.shape()[1];
  // Weights go one row below the position that was fed: index 0 fills row 1, and row 0 is not
  // written here. The last accepted index is therefore the row count minus 2.
  const std::int64_t row = insertAtIndex + 1;
  if (alignmentSlice.shape()[1] < frames) {
    refuseCacheLayout(fmt::format("{} alignment frames do not fit a slice of {}", frames, alignmentSlice.shape()[1]));
  }
  if (insertAtIndex < 0 || row >= alignmentTensor.shape()[0]) {
    refuseCacheLayout(fmt::format("alignment row {} lies outside {} rows", row, alignmentTensor.shape()[0]));
  }
  if (frames == 0) return;
  if (alignmentSlice.count() == 0) refuseCacheLayout("an array holds no elements");
  const auto& tensorStrides = alignmentTensor.strides();
  const std::int64_t sliceStride = alignmentSlice.strides()[1];
  if (!checkedOffset({{row, tensorStrides[0]}, {frames - 1, tensorStrides[1]}}) ||
      !checkedOffset({{frames - 1, sliceStride}})) {
    refuseCacheLayout("element offsets overflow");
  }
  auto* target = static_cast<std::uint16_t*>(alignmentTensor.dataPointer());
  const auto* source = static_cast<const std::uint16_t*>(alignmentSlice.dataPointer());
  for (std::int64_t c = 0; c < frames; ++c)
    target[row * tensorStrides[0] + c * tensorStrides[1]] = source[c * sliceStride];
}

void TextDecoding::logDecoderInputs(const DecodingInputs& inputs) {
  // Leaves before any element is read or string formatted, so the dump costs little when debug
  // logging is off.
  if (!brintholm::Logging::sharedLoggingEnabled(brintholm::Logging::LogLevel::debug)) return;
  brintholm::Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
  brintholm::Logging::debug(fmt::format("Cache Length: {:2.0f} Input Token: {:4.0f}",
                                        elementForDump(inputs.cacheLength(), 0), elementForDump(inputs.inputIds(), 0)));
  brintholm::Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
  for (std::int64_t i = 0; i < 4; ++i) {
    brintholm::Logging::debug(fmt::format(
        "{:9.6f} | {:9.6f} | {:9.6f} | {:11.0f} | {:12.0f} | {}", elementForDump(inputs.keyCache(), i),
        elementForDump(inputs.valueCache(), i), elementForDump(inputs.alignmentWeights(), i * 1500),
        elementForDump(inputs.kvCacheUpdateMask(), i), elementForDump(inputs.decoderKeyPaddingMask(), i), i));
  }
}

}  // namespace lomarind
