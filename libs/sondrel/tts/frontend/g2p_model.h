// `G2PModel`: English grapheme-to-phoneme conversion of one word no lexicon
// knows, by a small encoder-decoder network with greedy decoding. The
// English phonemizers' fallback. It reads "g2p_vocab.json",
// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" from
// `TtsCacheDirectory::ensure()` / "Models" / "kokoro" and never downloads them.
//
//   auto phonemes = co_await G2PModel::shared().phonemize("zyxt");  // e.g. {"z", "ɪ", "k", "s", "t"}
//
// A load failure is thrown; only with `setAbsentWhenUnavailable(true)` does
// a word whose models cannot load get no result (with a warning) instead.
// Production never sets it.
//
// Thread rule: an actor; loading and inference run one call at a time on its
// executor. `shared()` is made once, thread-safely.
#pragma once

#include <cstdint>
#include <map>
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

// Process-wide: both grapheme-to-phoneme models answer a word with no result
// when their files cannot be loaded. Off unless set.
void setAbsentWhenUnavailable(bool absent);
bool absentWhenUnavailable();

class G2PModel : public korvello::Actor {
public:
  class G2PModelError : public korvello::Error {
  public:
    enum class Case : int { vocabLoadFailed = 0, modelLoadFailed = 1, encoderPredictionFailed = 2,
                            decoderPredictionFailed = 3 };
    static G2PModelError vocabLoadFailed(const std::string& text);
    static G2PModelError modelLoadFailed(const std::string& text);
    static G2PModelError encoderPredictionFailed();
    static G2PModelError decoderPredictionFailed();
    Case errorCase() const { return case_; }

  private:
    G2PModelError(Case errorCase, std::string description);
    Case case_;
  };

  // Grapheme (one NFC character) to id.
  using GraphemeMap = std::map<std::string, std::int64_t, std::less<>>;

  static G2PModel& shared();

  G2PModel() = default;

  korvello::Task<void> ensureLoaded();
  korvello::Task<std::optional<std::vector<std::string>>> phonemize(std::string word);

  // Actor state, for tests and the starting-values probe: call on the executor.
  const AppLogger& logger() const { return logger_; }
  std::int64_t bosTokenId() const { return bosTokenId_; }
  std::int64_t eosTokenId() const { return eosTokenId_; }
  std::int64_t unkTokenId() const { return unkTokenId_; }
  const std::optional<GraphemeMap>& graphemeToId() const { return graphemeToId_; }
  const std::optional<std::map<std::int64_t, std::string>>& idToPhoneme() const { return idToPhoneme_; }
  const std::shared_ptr<korvello::MLModel>& encoder() const { return encoder_; }
  const std::shared_ptr<korvello::MLModel>& decoder() const { return decoder_; }

private:
  void loadOnExecutor();
  std::optional<std::vector<std::string>> phonemizeOnExecutor(const std::string& word);

  AppLogger logger_{"com.sondrel.tts", "G2PModel"};
  std::optional<GraphemeMap> graphemeToId_;
  std::optional<std::map<std::int64_t, std::string>> idToPhoneme_;
  std::int64_t bosTokenId_ = 1;
  std::int64_t eosTokenId_ = 2;
  std::int64_t unkTokenId_ = 3;
  std::shared_ptr<korvello::MLModel> encoder_;
  std::shared_ptr<korvello::MLModel> decoder_;
};

// The model inputs, built on their own so they can be checked.
// bos, each character's id (unk when unknown), eos.
std::vector<std::int32_t> g2pEncoderInputIds(std::string_view word, const G2PModel::GraphemeMap& graphemeToId,
                                             std::int64_t bos, std::int64_t eos, std::int64_t unk);
// 2, 3, ..., T + 1.
std::vector<std::int32_t> g2pDecoderPositionIds(std::size_t length);
// [T, T] row-major: -10000 where the column is after the row, else 0.
std::vector<float> g2pCausalMask(std::size_t length);
// The index of the largest value of row `row` of a [1, rows, V] float array:
// the first of equals, never NaN, 0 for V = 0; none when the array is not
// rank 3 with one batch and more than `row` rows, or not of floats.
std::optional<std::int64_t> g2pGreedyPick(const korvello::MLMultiArray& logits, std::int64_t row);

}  // namespace sondrel
