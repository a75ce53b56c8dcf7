// What the decoding of one audio window hands from step to step: the pieces
// long audio is cut into (`AudioChunk`), the decoder's input tensors that live
// across a window's tokens (`DecodingInputs`), the caches a window ends with
// (`DecodingCache`), the verdict whether it is decoded again
// (`DecodingFallback`) and its result (`DecodingResult`).
//
//   inputs->reset(Constants::maxTokenContext);  // position 0 open, the rest masked
//   if (auto fallback = DecodingFallback::make(options, false, noSpeech, ratio, avg)) ...
//
// Thread rule: `DecodingInputs` carries no lock; its one owner changes it in
// place. Its tensors are shared references, so a change through one holder
// is seen by all. The other records are plain values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/transcription_timings.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind {

using MultiArrayRef = std::shared_ptr<korvello::MLMultiArray>;

struct AudioChunk {
  std::int64_t seekOffsetIndex = 0;  // of the chunk's first sample in the whole audio
  std::vector<float> audioSamples;

  friend bool operator==(const AudioChunk&, const AudioChunk&) = default;
};

// A token context that the masks cannot hold, refused before anything is written.
class DecodingInputsError : public korvello::Error {
public:
  enum class Code { invalidTokenContext = 0 };
  explicit DecodingInputsError(std::string message)
      : korvello::Error("DecodingInputsError", static_cast<int>(Code::invalidTokenContext), std::move(message)) {}
};

// The decoder inputs as the decoding loop sees them.
class DecodingInputsType {
public:
  virtual ~DecodingInputsType() = default;
  virtual const std::vector<std::int64_t>& initialPrompt() const = 0;
  virtual void setInitialPrompt(std::vector<std::int64_t> value) = 0;
  virtual const MultiArrayRef& inputIds() const = 0;
  virtual void setInputIds(MultiArrayRef value) = 0;
  virtual const MultiArrayRef& cacheLength() const = 0;
  virtual void setCacheLength(MultiArrayRef value) = 0;
  virtual void reset(std::int64_t maxTokenContext) = 0;
};

class DecodingInputs : public DecodingInputsType {
public:
  DecodingInputs(std::vector<std::int64_t> initialPrompt, MultiArrayRef inputIds, MultiArrayRef cacheLength,
                 MultiArrayRef keyCache, MultiArrayRef valueCache, MultiArrayRef alignmentWeights,
                 MultiArrayRef kvCacheUpdateMask, MultiArrayRef decoderKeyPaddingMask);

  const std::vector<std::int64_t>& initialPrompt() const override { return initialPrompt_; }
  void setInitialPrompt(std::vector<std::int64_t> value) override { initialPrompt_ = std::move(value); }
  const MultiArrayRef& inputIds() const override { return inputIds_; }
  void setInputIds(MultiArrayRef value) override { inputIds_ = std::move(value); }
  const MultiArrayRef& cacheLength() const override { return cacheLength_; }
  void setCacheLength(MultiArrayRef value) override { cacheLength_ = std::move(value); }
  const MultiArrayRef& keyCache() const { return keyCache_; }
  void setKeyCache(MultiArrayRef value) { keyCache_ = std::move(value); }
  const MultiArrayRef& valueCache() const { return valueCache_; }
  void setValueCache(MultiArrayRef value) { valueCache_ = std::move(value); }
  const MultiArrayRef& alignmentWeights() const { return alignmentWeights_; }
  void setAlignmentWeights(MultiArrayRef value) { alignmentWeights_ = std::move(value); }
  const MultiArrayRef& kvCacheUpdateMask() const { return kvCacheUpdateMask_; }
  void setKvCacheUpdateMask(MultiArrayRef value) { kvCacheUpdateMask_ = std::move(value); }
  const MultiArrayRef& decoderKeyPaddingMask() const { return decoderKeyPaddingMask_; }
  void setDecoderKeyPaddingMask(MultiArrayRef value) { decoderKeyPaddingMask_ = std::move(value); }

  // Back to the start of a window: no cached position, position 0 open and
  // written next, positions 1 to maxTokenContext - 1 masked; later elements
  // untouched. A context below 1, or longer than either mask (or a cache
  // length without an element), throws DecodingInputsError and writes nothing.
  void reset(std::int64_t maxTokenContext) override;

private:
  std::vector<std::int64_t> initialPrompt_;
  MultiArrayRef inputIds_;
  MultiArrayRef cacheLength_;
  MultiArrayRef keyCache_;
  MultiArrayRef valueCache_;
  MultiArrayRef alignmentWeights_;
  MultiArrayRef kvCacheUpdateMask_;
  MultiArrayRef decoderKeyPaddingMask_;
};

struct DecodingCache {
  MultiArrayRef keyCache;
  MultiArrayRef valueCache;
  MultiArrayRef alignmentWeights;

  friend bool operator==(const DecodingCache&, const DecodingCache&) = default;
};

struct DecodingFallback {
  bool needsFallback = false;
  std::string fallbackReason;

  // The first rule that fires: the caller's first-token finding, then
  // silence (which needs no fallback), the compression ratio and the average
  // log-probability; nothing when none fires. Comparisons are strict, so a
  // value at its threshold or NaN never fires.
  static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                              float noSpeechProb, float compressionRatio, float avgLogProb);

  friend bool operator==(const DecodingFallback&, const DecodingFallback&) = default;
};

struct DecodingResult {
  std::string language;
  std::map<std::string, float> languageProbs;
  std::vector<std::int64_t> tokens;
  std::vector<std::map<std::int64_t, float>> tokenLogProbs;
  std::string text;
  float avgLogProb = 0;
  float noSpeechProb = 0;
  float temperature = 0;
  float compressionRatio = 0;
  std::optional<DecodingCache> cache;
  std::optional<TranscriptionTimings> timings;
  std::optional<DecodingFallback> fallback;

  // Everything empty, zero or absent.
  static DecodingResult emptyResults() { return {}; }

  friend bool operator==(const DecodingResult&, const DecodingResult&) = default;
};

}  // namespace lomarind
