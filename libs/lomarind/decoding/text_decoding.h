// `TextDecoding`: the text decoder stage as the window loop, model loading
// and language detection see it (`TextDecoder` is its one implementation;
// a recognition configuration may carry a replacement), with the handling
// of the decoder-side tensors every decoder shares: creating the decoder
// inputs at the sizes the loaded model declares, building a window's prompt
// from the decoding options, and writing each step's new keys, values and
// alignment weights into the caches.
//
//   auto inputs = decoder.prepareDecoderInputs({});               // ready for position 0
//   inputs = co_await decoder.prefillDecoderInputs(inputs, options);
//   DecodingResult result = co_await decoder.decodeText(encoded, inputs, sampler, options, callback);
//
// The decoder inputs (shapes with E = kvCacheEmbedDim, L =
// kvCacheMaxSequenceLength, W = windowSize): input ids [1] and cache length
// [1] (int32), key and value caches [1, E, 1, L] (float16, 0), alignment
// weights [L, W] (float16, 0), the update mask [1, L] (int32, 1 at 0) and
// the padding mask [1, L] (float16, 0 at 0, −10000 elsewhere). Row r + 1 of
// the alignment weights holds the weights of the step that fed position r.
//
// Failures throw WhisperError with the case and message each operation names.
//
// Thread rule: an implementation says where its members run; the shared
// operations here run on the caller's thread, the cache copy fanning out
// over the shared pool. Decoder inputs belong to one decoding attempt at a
// time. Ownership rule: stages and tensors are shared references.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/ml_multi_array_extensions.h"
#include "libs/lomarind/decoding/logits_filtering.h"
#include "libs/lomarind/decoding/token_sampling.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/decoding_records.h"
#include "libs/lomarind/models/stage_output_types.h"
#include "libs/lomarind/models/transcription_timings.h"
#include "libs/lomarind/models/whisper_tokenizer.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind {

// Receives a decoding step's progress on a task of its own; false (not
// absent, not true) asks the decoder to stop the window.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

// What a prediction takes and gives, as kinds: the multi-array forms below
// are the ones this library makes.
class TextDecoderInputType {
public:
  virtual ~TextDecoderInputType() = default;
};

class TextDecoderOutputType {
public:
  virtual ~TextDecoderOutputType() = default;
};

// The seven model inputs of one prediction.
struct TextDecoderMLMultiArrayInputType final : TextDecoderInputType {
  TextDecoderMLMultiArrayInputType(MultiArrayRef inputIds, MultiArrayRef cacheLength, MultiArrayRef keyCache,
                                   MultiArrayRef valueCache, MultiArrayRef kvCacheUpdateMask,
                                   MultiArrayRef encoderOutputEmbeds, MultiArrayRef decoderKeyPaddingMask)
      : inputIds(std::move(inputIds)),
        cacheLength(std::move(cacheLength)),
        keyCache(std::move(keyCache)),
        valueCache(std::move(valueCache)),
        kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
        encoderOutputEmbeds(std::move(encoderOutputEmbeds)),
        decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)) {}

  MultiArrayRef inputIds;
  MultiArrayRef cacheLength;
  MultiArrayRef keyCache;
  MultiArrayRef valueCache;
  MultiArrayRef kvCacheUpdateMask;
  MultiArrayRef encoderOutputEmbeds;
  MultiArrayRef decoderKeyPaddingMask;
};

// One prediction's result; both absent when no model was loaded.
struct TextDecoderMLMultiArrayOutputType final : TextDecoderOutputType {
  TextDecoderMLMultiArrayOutputType(MultiArrayRef logits, std::optional<DecodingCache> cache)
      : logits(std::move(logits)), cache(std::move(cache)) {}

  MultiArrayRef logits;
  std::optional<DecodingCache> cache;
};

class TextDecoding {
public:
  virtual ~TextDecoding() = default;

  virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const = 0;
  virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
  virtual bool isModelMultilingual() const = 0;
  virtual void setIsModelMultilingual(bool multilingual) = 0;
  virtual bool supportsWordTimestamps() const = 0;
  virtual std::optional<std::int64_t> logitsSize() const = 0;
  virtual std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const = 0;
  virtual void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) = 0;
  virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
  virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
  virtual std::optional<std::int64_t> windowSize() const = 0;
  virtual std::optional<std::int64_t> embedSize() const = 0;

  // Nothing when no model is loaded.
  virtual korvello::Task<std::shared_ptr<TextDecoderOutputType>> predictLogits(
      std::shared_ptr<const TextDecoderInputType> inputs) = 0;

  // New decoder inputs holding `prompt`, ready for position 0. A missing
  // size throws prepareDecoderInputsFailed: "Unable to determine
  // kvCacheEmbedDim", "… kvCacheMaxSequenceLength", "Unable to determine
  // encoderOutputDim" (checked in that order).
  virtual std::shared_ptr<DecodingInputsType> prepareDecoderInputs(std::vector<std::int64_t> prompt);

  // The window's prompt: [previous-text token, up to 111 previous text
  // tokens] when `promptTokens` leaves any text token; start of transcript;
  // language and task for a multilingual model; the no-timestamps or first
  // timestamp token; then up to min(112, 222 − length so far) text tokens
  // from the end of `prefixTokens`. Without options: start of transcript
  // only. Stores it and reopens position 0 of both masks; caches and the
  // other positions stay. Throws tokenizerUnavailable ("Tokenizer is
  // unavailable") or prepareDecoderInputsFailed ("Unable to cast
  // decoderInputs to DecodingInputs") before writing anything.
  virtual korvello::Task<std::shared_ptr<DecodingInputsType>> prefillDecoderInputs(
      std::shared_ptr<DecodingInputsType> decoderInputs, std::optional<DecodingOptions> options);

  // One decoding attempt of one window.
  virtual korvello::Task<DecodingResult> decodeText(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                                    std::shared_ptr<DecodingInputsType> decoderInputs,
                                                    std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                                    TranscriptionCallback callback) = 0;
  // One prediction after the start-of-transcript token, masked to the
  // language tokens.
  virtual korvello::Task<DecodingResult> detectLanguage(std::shared_ptr<const AudioEncoderOutputType> encoderOutput,
                                                        std::shared_ptr<DecodingInputsType> decoderInputs,
                                                        std::shared_ptr<TokenSampling> sampler, DecodingOptions options,
                                                        brintholm::Float16 temperature) = 0;

  // Copies the slices' n new positions (their dimension 3) into both caches
  // from position `insertAtIndex` on, for every embedding index a of the key
  // cache's dimension 1, following every array's strides. Work is cut into
  // blocks of embedding indices run on the shared pool. Refused before any
  // copy, with decodingFailed: arrays that are not float16 or have fewer
  // than four dimensions, a value slice laid out unlike the key slice, a
  // slice narrower than the caches, positions outside a cache, and element
  // offsets that overflow.
  static void updateKVCache(korvello::MLMultiArray& keyTensor, const korvello::MLMultiArray& keySlice,
                            korvello::MLMultiArray& valueTensor, const korvello::MLMultiArray& valueSlice,
                            std::int64_t insertAtIndex);
  // Copies the slice's first W values along its dimension 1 into row
  // `insertAtIndex` + 1 of the [L, W] weights. Refused like the cache copy:
  // not float16, fewer than two dimensions, a slice narrower than W, a row
  // outside the weights.
  static void updateAlignmentWeights(korvello::MLMultiArray& alignmentTensor,
                                     const korvello::MLMultiArray& alignmentSlice, std::int64_t insertAtIndex);

  // The decoder-input dump at debug level: the header, cache length and
  // input token, and the first four positions of each array.
  static void logDecoderInputs(const DecodingInputs& inputs);
};

}  // namespace lomarind
