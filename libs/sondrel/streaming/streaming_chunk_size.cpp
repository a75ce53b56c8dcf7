/*
 * Answers questions about chunk presets from constant data. For the first preset type, each
 * accessor reads one column of a table whose row is picked by the enumerator's position. The
 * second type carries its number as the enumerator's value, from which the folder name and the
 * lookup by number are derived.
 */
#include "libs/sondrel/streaming/streaming_chunk_size.h"

#include <array>
#include <cstddef>

namespace sondrel {

namespace {

struct ChunkSizeRow {
  // The rows fill these fields by position, and six share one type, so a swapped pair would still
  // compile.
  std::int64_t chunkSamples;
  std::int64_t melFrames;
  std::int64_t durationMs;
  std::int64_t validOutputLen;
  std::int64_t shiftSamples;
  std::int64_t preCacheSize;
  std::string_view modelSubdirectory;
};

// Rows must follow the order of StreamingChunkSize, whose value is the unchecked index. In the
// second row, 10080 samples at 16 kHz are 630 ms and the shift of 5120 is 320 ms, so successive
// steps share 4960 samples.
constexpr std::array<ChunkSizeRow, 3> kChunkSizeRows = {{
    {2560, 17, 160, 2, 1280, 16, "160ms"},
    {10080, 64, 630, 4, 5120, 9, "320ms"},
    {20480, 129, 1280, 16, 20480, 16, "1280ms"},
}};

const ChunkSizeRow& chunkSizeRow(StreamingChunkSize size) {
  return kChunkSizeRows[static_cast<std::size_t>(size)];
}

}  // namespace

std::int64_t chunkSamples(StreamingChunkSize size) { return chunkSizeRow(size).chunkSamples; }
std::int64_t melFrames(StreamingChunkSize size) { return chunkSizeRow(size).melFrames; }
std::int64_t durationMs(StreamingChunkSize size) { return chunkSizeRow(size).durationMs; }
std::int64_t validOutputLen(StreamingChunkSize size) { return chunkSizeRow(size).validOutputLen; }
std::int64_t shiftSamples(StreamingChunkSize size) { return chunkSizeRow(size).shiftSamples; }
std::int64_t preCacheSize(StreamingChunkSize size) { return chunkSizeRow(size).preCacheSize; }
std::string_view modelSubdirectory(StreamingChunkSize size) { return chunkSizeRow(size).modelSubdirectory; }

int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }

const std::array<NemotronChunkSize, 3>& allNemotronChunkSizes() {
  static constexpr std::array<NemotronChunkSize, 3> sizes = {NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                             NemotronChunkSize::ms560};
  return sizes;
}

Repo repo(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
  }
  // Reached only by a value that is none of the three enumerators.
  return Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int value) {
  // Searching instead of casting means a number such as 1000 gives an empty result, not an invalid
  // enumerator.
  for (auto size : allNemotronChunkSizes()) {
    if (rawValue(size) == value) return size;
  }
  return std::nullopt;
}

}  // namespace sondrel
