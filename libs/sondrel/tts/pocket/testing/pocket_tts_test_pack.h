// Test support: lays out a Pocket language folder as the downloader leaves
// it: the models of one placement (ONNX files with the pack's names,
// shapes and element types, metadata "file" naming each folder's stem;
// their outputs are zeros, for load and key-discovery tests), a
// "coremldata.bin" marker in every bundle, and "constants_bin" with the BOS
// embedding 0…31, a text table, the fixture tokenizer, an optional
// bos-before-voice vector, snapshot voices and "mimi_init_state".
//
//   writePocketTestPack(pocketTtsLanguageFolder(root, PocketTtsLanguage::english), {});
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/sondrel/hub/pocket_tts_precision.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel::testing {

struct PocketTestVoice {
  std::string name = "alba";
  std::int64_t seqLen = 2;
  std::int64_t offset = 2;
};

struct PocketTestPack {
  PocketTtsLanguage language = PocketTtsLanguage::english;
  PocketTtsPrecision precision = PocketTtsPrecision::fp16;
  PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
  bool mimiAudioOutput = true;          // false: a decoder without its [1, 1, 1920] output
  std::int64_t tableRows = 3;           // row r holds r + 1
  std::optional<std::size_t> bosEmbBytes = std::nullopt;  // the file cut to this size
  bool bosBeforeVoice = true;
  std::vector<PocketTestVoice> voices = {PocketTestVoice{}};
};

void writePocketTestPack(const std::filesystem::path& languageFolder, const PocketTestPack& pack);

// A Mimi decoder bundle, with or without its audio output.
void writePocketMimiDecoder(const std::filesystem::path& bundle, bool audioOutput);

// A Mimi encoder bundle whose conditioning is all ones, [1, 125, 1024].
void writePocketOnesEncoder(const std::filesystem::path& bundle);

// The little-endian floats as file bytes.
std::string pocketFloatBytes(const std::vector<float>& values);

// A safetensors snapshot voice of `layers` layers.
std::string pocketSnapshotVoiceBytes(std::int64_t layers, std::int64_t seqLen, std::int64_t offset);

}  // namespace sondrel::testing
