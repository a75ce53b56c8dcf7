// The Riririz engine's fixed numbers, its two model sizes, its error type and
// the phoneme symbol table its encoder reads.
//
//   const int channels = RiririzConstants::interChannels(RiririzVariant::nano);   // 128
//   std::optional<std::int32_t> id = riririzSymbolId(U'ə');                          // 83
//
// Constant data and plain error values; the symbol tables are built once,
// thread-safely, on first use. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "libs/sondrel/hub/repo.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

enum class RiririzVariant { micro, nano };

// In declaration order.
const std::array<RiririzVariant, 2>& allRiririzVariants();
// "micro", "nano": also the variant's sub-folder.
std::string_view rawValue(RiririzVariant variant);
std::optional<RiririzVariant> riririzVariantFromRawValue(std::string_view raw);
Repo repo(RiririzVariant variant);

namespace RiririzConstants {
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = 2048;
inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;
inline constexpr int encoderTokens = 512;
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr double edgeFadeMs = 5.0;
constexpr int interChannels(RiririzVariant variant) { return variant == RiririzVariant::micro ? 192 : 128; }
// The encoder reads at most this many symbols: (2 × 255 + 1) tokens fit its 512 positions.
inline constexpr int maxKnownScalarsPerChunk = (encoderTokens - 1) / 2;
}  // namespace RiririzConstants

class RiririzError : public korvello::Error {
public:
  enum class Case : int {
    downloadFailed = 0,
    modelFileNotFound = 1,
    corruptedModel = 2,
    phonemizationFailed = 3,
    inputProcessingFailed = 4,
    durationOverflow = 5,
    predictionFailed = 6,
    notInitialized = 7,
  };

  static RiririzError downloadFailed(std::string_view text);
  static RiririzError modelFileNotFound(std::string_view name);
  static RiririzError corruptedModel(std::string_view name, std::string_view detail);
  static RiririzError phonemizationFailed(std::string_view text);
  static RiririzError inputProcessingFailed(std::string_view text);
  static RiririzError durationOverflow(std::int64_t frames, std::int64_t bucket);
  static RiririzError predictionFailed(std::string_view text);
  static RiririzError notInitialized();

  Case errorCase() const { return case_; }
  const std::string& errorDescription() const { return message(); }
  // The text or file name of the case; empty for the others.
  const std::string& text() const { return text_; }
  // `durationOverflow`'s frames and bucket; 0 for the others.
  std::int64_t frames() const { return frames_; }
  std::int64_t bucket() const { return bucket_; }

private:
  RiririzError(Case errorCase, std::string text, std::string message, std::int64_t frames = 0,
               std::int64_t bucket = 0)
      : Error("RiririzError", static_cast<int>(errorCase), std::move(message)),
        case_(errorCase),
        text_(std::move(text)),
        frames_(frames),
        bucket_(bucket) {}
  Case case_;
  std::string text_;
  std::int64_t frames_;
  std::int64_t bucket_;
};

// The 178 positions of the symbol table, one scalar each: "_", the 16
// punctuation scalars, the 52 letters and the 109 IPA scalars.
const std::vector<char32_t>& riririzSymbolPositions();
// A scalar's id: its last position in the table; none for other scalars.
std::optional<std::int32_t> riririzSymbolId(char32_t scalar);
// The 177 distinct symbols, each as a one-scalar UTF-8 string.
const std::vector<std::string>& riririzSymbols();

// Samples of silence before a chunk, chosen by the last character of the one before it.
int riririzPauseSamples(std::string_view previousChunk);

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other value.
std::string_view riririzComputeUnitsName(korvello::MLComputeUnits units);

}  // namespace sondrel
