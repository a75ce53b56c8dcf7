// The configuration of the multilingual Nemotron streaming recognizer, read
// from its "metadata.json" under the English reader's rules, with the prompt
// of a language code.
//
//   auto config = NemotronMultilingualStreamingConfig::fromFile(folder / "metadata.json");
//   std::int64_t prompt = config.promptId("en_US");
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sondrel {

struct NemotronMultilingualStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 112;
  std::int64_t chunkMs = 1120;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 121;
  std::int64_t vocabSize = 13087;
  std::int64_t blankIdx = 13087;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
  std::int64_t numPrompts = 128;
  std::int64_t defaultPromptId = 101;
  std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
  std::set<std::int64_t> langTagTokenIds;

  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Throws as the English reader, with with "Invalid multilingual metadata.json format";
  // `chunkMs`, `totalMelFrames` and `blankIdx` default to chunkMelFrames × 10,
  // chunkMelFrames + 9 and the file's "vocab_size".
  static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& url);

  // The prompt of a language code: the code as it stands, with "_" as "-",
  // as a lower-UPPER pair, as its lower-cased first piece, else
  // `defaultPromptId` (also for an absent or empty code).
  std::int64_t promptId(const std::optional<std::string>& language) const;

  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace sondrel
