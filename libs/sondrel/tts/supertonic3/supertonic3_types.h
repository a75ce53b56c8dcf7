// The values every part of the Supertonic-3 engine shares: its constants, the
// model configuration of "tts.json", the vector-estimator options, the ten
// built-in voices, the voice-style file with its loader, and the engine's
// error. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace sondrel {

namespace Supertonic3Constants {
inline constexpr std::array<std::string_view, 32> availableLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
inline constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};
inline constexpr int textTFixed = 128;
inline constexpr int maxChunkLengthCJK = 57;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;

bool isAvailableLanguage(std::string_view code);  // exact, case-sensitive
bool isCjkLanguage(std::string_view code);
}  // namespace Supertonic3Constants

// The model configuration, "tts.json". Every key is required; others are ignored.
struct Supertonic3Config {
  struct AEConfig {
    std::int64_t sampleRate = 44100;     // "sample_rate"
    std::int64_t baseChunkSize = 512;    // "base_chunk_size"
    friend bool operator==(const AEConfig&, const AEConfig&) = default;
  };
  struct TTLConfig {
    std::int64_t chunkCompressFactor = 6;  // "chunk_compress_factor"
    std::int64_t latentDim = 24;           // "latent_dim"
    friend bool operator==(const TTLConfig&, const TTLConfig&) = default;
  };
  AEConfig ae;   // "ae"
  TTLConfig ttl; // "ttl"

  static Supertonic3Config defaults() { return {}; }
  // Decodes the JSON text; values must be JSON integers. Throws korvello::JsonError.
  static Supertonic3Config decode(std::string_view json);
  std::string encode() const;
  // Why the synthesis cannot run on these values (a value not positive, or
  // the latent frame size or channel count past 31 bits); none when it can.
  std::optional<std::string> unusableReason() const;

  friend bool operator==(const Supertonic3Config&, const Supertonic3Config&) = default;
};

enum class Supertonic3Quantization { int8, int6, int4 };
std::string_view rawValue(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw);

namespace supertonic3_estimator {
// Quantized, any latent length.
struct Dynamic {
  Supertonic3Quantization q;
  friend bool operator==(const Dynamic&, const Dynamic&) = default;
};
// Quantized, fixed lengths 128, 256 and 512.
struct AneBucketed {
  Supertonic3Quantization q;
  friend bool operator==(const AneBucketed&, const AneBucketed&) = default;
};
// Float16, any latent length.
struct Fp16Dynamic {
  friend bool operator==(const Fp16Dynamic&, const Fp16Dynamic&) = default;
};
}  // namespace supertonic3_estimator

using Supertonic3VectorEstimator = std::variant<supertonic3_estimator::Dynamic, supertonic3_estimator::AneBucketed,
                                                supertonic3_estimator::Fp16Dynamic>;
Supertonic3VectorEstimator defaultVectorEstimator();  // AneBucketed{int4}
// The hub variant: "dyn-" + q, "ane-" + q, none for the float16 estimator.
std::optional<std::string> variantString(const Supertonic3VectorEstimator& estimator);

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
inline constexpr std::array<Supertonic3Voice, 10> allSupertonic3Voices = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};
Supertonic3Voice defaultVoice();  // m1
std::string_view rawValue(Supertonic3Voice voice);  // "F1" … "M5"
// "voice_styles/" + raw value + ".json", relative to the repository folder.
std::string fileName(Supertonic3Voice voice);
std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view raw);  // exact
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name);     // upper-cased first

// The JSON form of a voice-style file.
struct Supertonic3VoiceStyleData {
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;  // "data", outermost extent first
    std::vector<std::int64_t> dims;                     // "dims"
    std::string type;                                   // "type": read, not used
    friend bool operator==(const Component&, const Component&) = default;
  };
  Component styleTtl;  // "style_ttl"
  Component styleDp;   // "style_dp"

  // Throws korvello::JsonError.
  static Supertonic3VoiceStyleData decode(std::string_view json);
  std::string encode() const;
  friend bool operator==(const Supertonic3VoiceStyleData&, const Supertonic3VoiceStyleData&) = default;
};

// A voice style as the synthesizer takes it: flat values with their shapes.
struct Supertonic3VoiceStyle {
  std::string name;
  std::vector<float> ttlValues;
  std::vector<std::int64_t> ttlDims;
  std::vector<float> dpValues;
  std::vector<std::int64_t> dpDims;

  // Reads, decodes and shape-checks a voice-style file; the value count is
  // left to the synthesizer. Throws Supertonic3Error.
  static Supertonic3VoiceStyle load(const std::string& path);
};

// Domain "Supertonic3Error", code the case's position.
class Supertonic3Error : public korvello::Error {
public:
  enum class Case {
    modelFileNotFound = 0,
    corruptedModel = 1,
    downloadFailed = 2,
    unsupportedLanguage = 3,
    voiceStyleLoadFailed = 4,
    voiceStyleShapeMismatch = 5,
    unicodeIndexerLoadFailed = 6,
    configLoadFailed = 7,
    textTooLong = 8,
    inferenceFailed = 9,
    invalidTensorShape = 10,
    notInitialized = 11,
    emptyText = 12,
  };

  static Supertonic3Error modelFileNotFound(std::string_view name);
  static Supertonic3Error corruptedModel(std::string_view name, std::string_view underlying);
  static Supertonic3Error downloadFailed(std::string_view text);
  static Supertonic3Error unsupportedLanguage(std::string_view code);
  static Supertonic3Error voiceStyleLoadFailed(std::string_view path, std::string_view underlying);
  static Supertonic3Error voiceStyleShapeMismatch(std::string_view component, const std::vector<std::int64_t>& expected,
                                                  const std::vector<std::int64_t>& got);
  static Supertonic3Error unicodeIndexerLoadFailed(std::string_view text);
  static Supertonic3Error configLoadFailed(std::string_view text);
  static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
  static Supertonic3Error inferenceFailed(std::string_view stage, std::string_view underlying);
  static Supertonic3Error invalidTensorShape(std::string_view stage, std::string_view expected, std::string_view got);
  static Supertonic3Error notInitialized();
  static Supertonic3Error emptyText();

  Case errorCase() const { return case_; }
  const std::string& errorDescription() const { return message(); }

private:
  Supertonic3Error(Case c, std::string message)
      : Error("Supertonic3Error", static_cast<int>(c), std::move(message)), case_(c) {}
  Case case_;
};

}  // namespace sondrel
