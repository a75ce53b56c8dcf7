// The chunk-size presets of the streaming recognizers: `StreamingChunkSize`
// of the end-of-utterance recognizer, with the sizes of one streaming step
// and the model subfolder exported for it, and `NemotronChunkSize` of the
// English Nemotron recognizer (its three cases and raw values). Constant
// data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/sondrel/hub/repo.h"

namespace sondrel {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

// Samples read per step; `durationMs` is their length at 16 kHz, so ms320
// reads 630 ms while advancing by 320 ms (`shiftSamples`).
std::int64_t chunkSamples(StreamingChunkSize size);
std::int64_t melFrames(StreamingChunkSize size);
std::int64_t durationMs(StreamingChunkSize size);
std::int64_t validOutputLen(StreamingChunkSize size);
std::int64_t shiftSamples(StreamingChunkSize size);
std::int64_t preCacheSize(StreamingChunkSize size);
std::string_view modelSubdirectory(StreamingChunkSize size);

enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

int rawValue(NemotronChunkSize size);
std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int value);
// ms2240, ms1120, ms560.
const std::array<NemotronChunkSize, 3>& allNemotronChunkSizes();
// The hub repository of the English model of that latency.
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_<raw value>ms".
std::string subdirectory(NemotronChunkSize size);

}  // namespace sondrel
