// What the last whisper_full call of a context did, for benchmarks and tests.
#pragma once

#include <cstdint>

struct whisper_context;

namespace korvello::whisper {

struct WhisperRunStats {
  int windows = 0;           // 30 s windows encoded
  int attempts = 0;          // temperature attempts over all windows
  int64_t decoderRows = 0;   // tokens run through the decoder, prompts included
};

WhisperRunStats lastRunStats(const whisper_context* ctx);

}  // namespace korvello::whisper
