// What the Kokoro synthesizer's parts share: its constants, language
// variants, error, stages and their timings, the synthesis result, the
// voice-pack reader and the phoneme vocabulary.
//
//   KokoroAneVocab vocab = KokoroAneVocab::load(folder / "vocab.json");
//   std::vector<std::int32_t> ids = vocab.encode(phonemes);   // 0, ids..., 0
//   auto [styleS, styleTimbre] = KokoroAneVoicePack::load(folder / "af_heart.bin").slice(characterCount);
//
// Thread rule: immutable values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "libs/sondrel/hub/repo.h"

namespace sondrel {

namespace KokoroAneConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int maxInputTokens = 512;
inline constexpr int maxPhonemeLength = 510;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pRemoteRepo = "Quenmoor/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
// 510 rows of 256 floats.
inline constexpr int voicePackElementCount = voicePackRows * voicePackCols;
}  // namespace KokoroAneConstants

enum class KokoroAneVariant { english, mandarin, japanese };

const std::array<KokoroAneVariant, 3>& allKokoroAneVariants();
std::string_view rawValue(KokoroAneVariant variant);  // "english", "mandarin", "japanese"
Repo repo(KokoroAneVariant variant);
// Whether the variant's voice packs lie in the model set's "voices/" folder.
bool useVoicesSubdir(KokoroAneVariant variant);
std::string_view defaultVoice(KokoroAneVariant variant);

class KokoroAneError : public korvello::Error {
public:
  enum class Case : int {
    modelNotLoaded = 0,
    downloadFailed = 1,
    vocabMissing = 2,
    vocabParseFailed = 3,
    voicePackMissing = 4,
    invalidVoicePack = 5,
    phonemeSequenceTooLong = 6,
    inputProcessingFailed = 7,
    acousticFramesExceedCap = 8,
    predictionFailed = 9,
    unexpectedOutputShape = 10,
    nonFiniteModelOutput = 11,
    audioConversionFailed = 12,
  };

  static KokoroAneError modelNotLoaded(std::string name);
  static KokoroAneError downloadFailed(std::string text);
  static KokoroAneError vocabMissing(const std::filesystem::path& location);
  static KokoroAneError vocabParseFailed(const std::filesystem::path& location, std::string detail);
  static KokoroAneError voicePackMissing(const std::filesystem::path& location);
  static KokoroAneError invalidVoicePack(std::string text);
  static KokoroAneError phonemeSequenceTooLong(long long characters);
  static KokoroAneError inputProcessingFailed(std::string text);
  static KokoroAneError acousticFramesExceedCap(long long frames, long long cap);
  // `underlying` is the failed prediction's own description.
  static KokoroAneError predictionFailed(std::string stage, std::string underlying);
  static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
  static KokoroAneError nonFiniteModelOutput(std::string stage, std::string featureName);
  static KokoroAneError audioConversionFailed(std::string text);

  Case errorCase() const { return case_; }

private:
  KokoroAneError(Case errorCase, std::string description);
  Case case_;
};

// In execution and loading order.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

const std::array<KokoroAneStage, 7>& allKokoroAneStages();
std::string_view rawValue(KokoroAneStage stage);    // "albert", "postAlbert", ...
std::string_view bundleName(KokoroAneStage stage);  // "KokoroAlbert.mlmodelc", ...

// Milliseconds of each stage's prediction.
struct KokoroAneStageTimings {
  double albert = 0;
  double postAlbert = 0;
  double alignment = 0;
  double prosody = 0;
  double noise = 0;
  double vocoder = 0;
  double tail = 0;

  double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
  bool operator==(const KokoroAneStageTimings&) const = default;
};

struct KokoroAneSynthesisResult {
  std::vector<float> samples;  // as the tail returned them
  int sampleRate = KokoroAneConstants::sampleRate;
  int encoderTokens = 0;
  int acousticFrames = 0;
  std::vector<std::int32_t> inputIds;
  std::vector<std::int32_t> predictedDurations;
  KokoroAneStageTimings timings;

  double durationSeconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
  }
};

// Style vectors of one voice: 510 rows of 256 floats, row-major; columns 0
// to 127 the timbre, 128 to 255 the prosody style.
class KokoroAneVoicePack {
public:
  // Throws `invalidVoicePack` unless the storage holds 130560 values.
  explicit KokoroAneVoicePack(std::vector<float> storage);

  // A headerless little-endian float32 file of 522240 bytes.
  static KokoroAneVoicePack load(const std::filesystem::path& location);

  struct Styles {
    std::vector<float> styleS;       // prosody, 128 values
    std::vector<float> styleTimbre;  // timbre, 128 values
  };
  // Row n - 1 clamped to 0...509, n being the phoneme text's character count.
  Styles slice(long long characterCount) const;

  const std::vector<float>& storage() const { return storage_; }

private:
  std::vector<float> storage_;
};

class KokoroAneVocab {
public:
  // Character (grapheme cluster, NFC) to token id.
  using Map = std::map<std::string, std::int32_t, std::less<>>;

  KokoroAneVocab() = default;
  explicit KokoroAneVocab(Map map) : map_(std::move(map)) {}

  // Members whose name is one character and whose value is an integral
  // number are kept; the others are skipped. Throws `vocabMissing`, the read
  // or parse error, `vocabParseFailed` for a top level that is not an
  // object or an id outside 32 bits.
  static KokoroAneVocab load(const std::filesystem::path& location);

  // 0, the ids of the characters the map knows, 0. Throws
  // `phonemeSequenceTooLong` above 510 characters.
  std::vector<std::int32_t> encode(std::string_view phonemes) const;

  const Map& map() const { return map_; }

private:
  Map map_;
};

}  // namespace sondrel
