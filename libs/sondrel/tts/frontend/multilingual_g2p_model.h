// `MultilingualG2PModel`: the pronunciation of one word in one of nine
// languages by a byte-level encoder-decoder network: the input is the UTF-8
// bytes of a language prefix and the word, the output UTF-8 bytes of the
// pronunciation, one character per result entry. It reads
// "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc"
// from `TtsCacheDirectory::ensure()` / "Models" / "kokoro" and never downloads
// them.
//
//   auto phonemes = co_await MultilingualG2PModel::shared().phonemize("hola", MultilingualG2PLanguage::spanish);
//
// Load failures are thrown unless `setAbsentWhenUnavailable(true)` is set.
// Thread rule: an actor; `shared()` is made once, thread-safely.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

enum class MultilingualG2PLanguage {
  americanEnglish,
  britishEnglish,
  spanish,
  french,
  hindi,
  italian,
  japanese,
  brazilianPortuguese,
  mandarinChinese,
};

const std::array<MultilingualG2PLanguage, 9>& allMultilingualG2PLanguages();
std::string_view rawValue(MultilingualG2PLanguage language);  // "eng-us", "spa", ...
inline std::string_view charsiuCode(MultilingualG2PLanguage language) { return rawValue(language); }
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw);
// "<" + code + ">: ".
std::string prefix(MultilingualG2PLanguage language);
// By the first two characters of a Kokoro voice name ("jf_alpha" → japanese), case-sensitively.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

class MultilingualG2PError : public korvello::Error {
public:
  enum class Case : int { modelLoadFailed = 0, encoderPredictionFailed = 1, decoderPredictionFailed = 2 };
  static MultilingualG2PError modelLoadFailed(const std::string& text);
  static MultilingualG2PError encoderPredictionFailed();
  static MultilingualG2PError decoderPredictionFailed();
  Case errorCase() const { return case_; }

private:
  MultilingualG2PError(Case errorCase, std::string description);
  Case case_;
};

class MultilingualG2PModel : public korvello::Actor {
public:
  static constexpr std::int32_t padTokenId = 0;
  static constexpr std::int32_t eosTokenId = 1;
  static constexpr std::int32_t byteOffset = 3;
  static constexpr std::int64_t maxDecodeSteps = 128;

  static MultilingualG2PModel& shared();

  MultilingualG2PModel() = default;

  korvello::Task<void> ensureModelsAvailable();
  korvello::Task<std::optional<std::vector<std::string>>> phonemize(std::string word, MultilingualG2PLanguage language);

  // Actor state, for tests and the starting-values probe: call on the executor.
  const AppLogger& logger() const { return logger_; }
  const std::shared_ptr<korvello::MLModel>& encoder() const { return encoder_; }
  const std::shared_ptr<korvello::MLModel>& decoder() const { return decoder_; }

private:
  void loadOnExecutor();
  std::optional<std::vector<std::string>> phonemizeOnExecutor(const std::string& word,
                                                              MultilingualG2PLanguage language);

  AppLogger logger_{"com.sondrel.tts", "MultilingualG2PModel"};
  std::shared_ptr<korvello::MLModel> encoder_;
  std::shared_ptr<korvello::MLModel> decoder_;
};

// Each UTF-8 byte of prefix + word, plus 3.
std::vector<std::int32_t> multilingualG2PEncoderIds(std::string_view word, MultilingualG2PLanguage language);
// The pronunciation of generated ids: ids 3 to 258 as bytes, decoded as UTF-8
// and split into characters without blanks and tabs; none for no bytes or
// bytes that are not UTF-8.
std::optional<std::vector<std::string>> multilingualG2PCharacters(const std::vector<std::int32_t>& generated);

}  // namespace sondrel
