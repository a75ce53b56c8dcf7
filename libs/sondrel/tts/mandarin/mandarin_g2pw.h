// Polyphone disambiguation with the g2pW model: a per-character BERT
// tokenizer read from "vocab.txt", the catalogue of polyphonic characters and
// their candidate readings read from "POLYPHONIC_CHARS.txt", and the model
// actor that runs "g2pw.mlmodelc" once per polyphone and picks the candidate
// with the highest logit.
//
//   auto model = std::make_shared<MandarinG2pwModel>(loaded, MandarinBertTokenizer::load(vocab),
//                                                    MandarinPolyphoneCatalog::load(chars), 512);
//   std::map<std::int64_t, std::string> picks = co_await model->disambiguate(characters, {3});
//
// Thread rule: the tokenizer and the catalogue are immutable values; the
// model is an actor whose predictions never overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/error.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct MandarinBertTokenizer {
  class LoadError : public korvello::Error {
  public:
    enum class Case : int { missingSpecialToken = 0, emptyVocab = 1 };
    // "BERT vocab is missing required special token '<token>'"
    static LoadError missingSpecialToken(std::string token);
    // "BERT vocab at <path> is empty"; the line splitting never yields it.
    static LoadError emptyVocab(const std::filesystem::path& location);
    Case errorCase() const { return case_; }

  private:
    LoadError(Case errorCase, std::string description);
    Case case_;
  };

  struct Encoded {
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> attentionMask;
    std::vector<std::int32_t> tokenTypeIds;
    std::vector<std::int64_t> tokenPositionForChar;
    bool operator==(const Encoded&) const = default;
  };

  using Vocab = std::map<std::string, std::int32_t, std::less<>>;
  static constexpr std::int64_t defaultMaxLength = 512;

  // Keys are stored in NFC. Throws `missingSpecialToken` for the first of
  // "[CLS]", "[SEP]", "[PAD]", "[UNK]" the map lacks.
  explicit MandarinBertTokenizer(Vocab vocab);
  // Line i of the file is id i; invalid UTF-8 throws core's FileError
  // ("decode UTF-8", EILSEQ).
  static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

  // The first maxLength - 2 characters between [CLS] and [SEP], padded to
  // maxLength (at least 2).
  Encoded encode(const std::vector<std::string>& chars, std::int64_t maxLength) const;

  Vocab vocab;
  std::int32_t clsId = 0;
  std::int32_t sepId = 0;
  std::int32_t padId = 0;
  std::int32_t unkId = 0;
};

struct MandarinPolyphoneCatalog {
  class LoadError : public korvello::Error {
  public:
    // "POLYPHONIC_CHARS.txt parse error: <detail>"
    static LoadError malformed(std::string detail);

  private:
    explicit LoadError(std::string description);
  };

  // Lines split at CR or LF; "#" and blank lines skipped; each line is a
  // character, a run of blanks or tabs, and its reading (the rest of the line).
  explicit MandarinPolyphoneCatalog(std::string_view text);
  // Invalid UTF-8 throws core's FileError ("decode UTF-8", EILSEQ).
  static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

  const std::vector<std::int64_t>* candidates(std::string_view character) const;
  std::optional<std::string> bopomofo(std::int64_t label) const;
  std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;
  // A last ˊ ˇ ˋ ˙ becomes 2, 3, 4, 5; any other non-empty reading gains 1.
  static std::string toneDigitForm(std::string_view reading);

  std::vector<std::string> chars;   // first-appearance order (NFC)
  std::vector<std::string> labels;  // sorted by scalar values
  std::map<std::string, std::vector<std::int64_t>, std::less<>> candidatesByChar;
  std::map<std::string, std::int64_t, std::less<>> charIndex;
};

// An int32 input array of the shape, filled with the values; throws
// `MandarinG2pwModel::InferenceError::shapeMismatch` when their counts differ.
std::shared_ptr<korvello::MLMultiArray> makeG2pwInput(const std::vector<std::int64_t>& shape,
                                                      const std::vector<std::int32_t>& values);

// Actor: members run on its executor. The compute units it was loaded with
// are recorded only.
class MandarinG2pwModel : public korvello::Actor {
public:
  class InferenceError : public korvello::Error {
  public:
    enum class Case : int { missingOutput = 0, shapeMismatch = 1 };
    static InferenceError missingOutput(std::string name);    // "g2pW model output '<name>' is missing"
    static InferenceError shapeMismatch(std::string detail);  // "g2pW shape mismatch: <detail>"
    Case errorCase() const { return case_; }

  private:
    InferenceError(Case errorCase, std::string description);
    Case case_;
  };

  MandarinG2pwModel(std::shared_ptr<korvello::MLModel> model, MandarinBertTokenizer tokenizer,
                    MandarinPolyphoneCatalog catalog, std::int64_t maxLength);

  // Position to reading (label text); targets cut off by the length limit or
  // without candidates get none. A failed prediction ends the call, and a
  // cancelled task ends it before the next prediction (CancellationError).
  korvello::Task<std::map<std::int64_t, std::string>> disambiguate(std::vector<std::string> chars,
                                                                   std::vector<std::int64_t> targets);

  const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
  const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
  std::int64_t maxLength() const { return maxLength_; }

private:
  std::shared_ptr<korvello::MLModel> model_;
  MandarinBertTokenizer tokenizer_;
  MandarinPolyphoneCatalog catalog_;
  std::int64_t maxLength_;
};

}  // namespace sondrel
