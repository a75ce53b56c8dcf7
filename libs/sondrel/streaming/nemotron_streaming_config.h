// The configuration of the English Nemotron streaming recognizer, read from
// the "metadata.json" shipped beside its models, and the metadata reading
// rules it shares with the multilingual one.
//
//   auto config = NemotronStreamingConfig::fromFile(folder / "metadata.json");
//   std::int64_t samples = config.chunkSamples();  // chunkMelFrames × 160
//
// A key that is missing or holds an unusable value keeps that reader's
// default; an integer is a JSON integer within 64 bits or an integral float
// (112.0), never a fraction or a boolean. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace sondrel {

struct NemotronStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 224;
  std::int64_t chunkMs = 2240;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 233;
  std::int64_t vocabSize = 1024;
  std::int64_t blankIdx = 1024;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

  // Samples per chunk at 160 samples per mel frame, whatever `sampleRate` says.
  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Throws korvello::FileError when the file cannot be read, JsonError for
  // no JSON, ASRError.processingFailed "Invalid metadata.json format" for a
  // top level that is not an object.
  static NemotronStreamingConfig fromFile(const std::filesystem::path& url);

  bool operator==(const NemotronStreamingConfig&) const = default;
};

// The value of a metadata integer: a JSON integer within 64 bits or an
// integral float in range; nothing for anything else.
std::optional<std::int64_t> metadataInteger(const korvello::Json& value);

// The top-level object of a metadata file; throws as `fromFile` with `formatMessage`.
korvello::Json nemotronMetadataObject(const std::filesystem::path& url, const std::string& formatMessage);
// The member `key` of an object; null when absent.
const korvello::Json* nemotronMember(const korvello::Json& object, const char* key);
// Sets `field` from `key` when that holds a metadata integer (a shape: an
// array of them); leaves it otherwise.
void readNemotronInteger(const korvello::Json& object, const char* key, std::int64_t& field);
void readNemotronShape(const korvello::Json& object, const char* key, std::vector<std::int64_t>& field);

// The thirteen fields both configurations share, each from its key.
template <typename Config>
void readNemotronCommonFields(const korvello::Json& object, Config& config) {
  readNemotronInteger(object, "sample_rate", config.sampleRate);
  readNemotronInteger(object, "mel_features", config.melFeatures);
  readNemotronInteger(object, "chunk_mel_frames", config.chunkMelFrames);
  readNemotronInteger(object, "chunk_ms", config.chunkMs);
  readNemotronInteger(object, "pre_encode_cache", config.preEncodeCache);
  readNemotronInteger(object, "total_mel_frames", config.totalMelFrames);
  readNemotronInteger(object, "vocab_size", config.vocabSize);
  readNemotronInteger(object, "blank_idx", config.blankIdx);
  readNemotronInteger(object, "encoder_dim", config.encoderDim);
  readNemotronInteger(object, "decoder_hidden", config.decoderHidden);
  readNemotronInteger(object, "decoder_layers", config.decoderLayers);
  readNemotronShape(object, "cache_channel_shape", config.cacheChannelShape);
  readNemotronShape(object, "cache_time_shape", config.cacheTimeShape);
}

}  // namespace sondrel
