// `LSEENDMetadata`: the configuration an LS-EEND model bundle carries in its
// creator-defined metadata entry "config", as JSON whose keys are the field
// names in snake case (chunk_size, frame_duration_seconds, ...) or as they
// stand (chunkSize, ...).
//
//   const LSEENDMetadata metadata = LSEENDMetadata::decodeBundleConfig(text);
//   metadata.validate();
//
// A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace sondrel {

struct LSEENDMetadata {
  std::int64_t chunkSize = 0;         // output frames per chunk
  float frameDurationSeconds = 0;     // seconds per output frame
  std::int64_t maxSpeakers = 0;       // speaker slots
  std::int64_t sampleRate = 0;        // Hz
  std::int64_t maxNspks = 0;          // speaker dimension of the decoder state
  std::int64_t hopLength = 0;         // samples between mel frames
  std::int64_t winLength = 0;         // analysis window in samples
  std::int64_t nMels = 0;             // mel bands
  std::int64_t contextSize = 0;       // mel frames of left context
  std::int64_t subsampling = 0;       // mel frames per output frame
  std::int64_t convDelay = 0;         // output frames the encoder's convolution lags
  std::int64_t nUnits = 0;            // model width
  std::int64_t nHeads = 0;            // retention heads
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;    // time length of the convolution cache

  // Mel frames of one model input: (chunkSize − 1) × subsampling + 2 × contextSize + 1.
  std::int64_t melFrames() const;
  // The smallest power of two at least `winLength`; 0 for a length below 1.
  std::int64_t nFFT() const;
  std::int64_t headDim() const;

  // Every field required, under the field's name; throws korvello::JsonError
  // for a missing or mistyped one.
  static LSEENDMetadata fromJson(const korvello::Json& object);
  korvello::Json toJson() const;
  // The bundle's text: keys converted from snake case first; a key that
  // names a field twice (both spellings) is a JsonError, as is text that is
  // not a JSON object.
  static LSEENDMetadata decodeBundleConfig(std::string_view text);
  // A key with inner underscores in camel case ("enc_n_layers" →
  // "encNLayers"); leading and trailing underscores stay.
  static std::string convertFromSnakeCase(std::string_view key);

  // Throws LSEENDError::initializationFailed "Invalid LS-EEND config:
  // <field> = <value>" for a count below 1 (contextSize and convDelay below
  // 0), a zero headDim, a frame duration not finite and positive, or a model
  // array of more than 2^31 elements.
  void validate() const;

  friend bool operator==(const LSEENDMetadata&, const LSEENDMetadata&) = default;
};

}  // namespace sondrel
