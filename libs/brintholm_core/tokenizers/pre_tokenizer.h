// Pre-tokenizers: cut one normalized section of text into the words the
// model then tokenizes one by one, built from the "pre_tokenizer" object of
// "tokenizer.json" by its "type". The byte-level one also maps every byte of
// a word to its one-character text (see bpe_tokenizer.h).
//
//   auto pre = PreTokenizerFactory::fromConfig(data.child("pre_tokenizer"));
//   auto words = (*pre)("Hello world's", {PreTokenizerOption::firstSection});
//
// An unknown type and a malformed member are refused with
// BrintholmCoreError::invalidConfiguration carrying the message. Members are
// immutable; any thread may call one at once. Texts are UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"

namespace brintholm {

enum class PreTokenizerOption { firstSection };
using PreTokenizerOptions = std::set<PreTokenizerOption>;

class PreTokenizer {
public:
  virtual ~PreTokenizer() = default;
  virtual std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const = 0;
  // Every text in turn, the words concatenated.
  std::vector<std::string> preTokenize(const std::vector<std::string>& texts,
                                       const PreTokenizerOptions& options) const;
  std::vector<std::string> operator()(const std::vector<std::string>& texts,
                                      const PreTokenizerOptions& options = {}) const {
    return preTokenize(texts, options);
  }
  std::vector<std::string> operator()(const std::string& text, const PreTokenizerOptions& options = {}) const {
    return preTokenize(text, options);
  }
};

// Words and single punctuation marks; white space is dropped.
class BertPreTokenizer : public PreTokenizer {
public:
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;
};

class PreTokenizerSequence : public PreTokenizer {
public:
  explicit PreTokenizerSequence(const Config& config);
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;

private:
  std::vector<std::unique_ptr<PreTokenizer>> preTokenizers_;
};

// Runs of non-white-space.
class WhitespacePreTokenizer : public PreTokenizer {
public:
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;
};

class MetaspacePreTokenizer : public PreTokenizer {
public:
  enum class PrependScheme { first, never, always };

  explicit MetaspacePreTokenizer(const Config& config);
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;

  PrependScheme prependScheme() const { return prependScheme_; }

private:
  bool addPrefixSpace_;
  std::string replacement_;
  std::string stringReplacement_;
  PrependScheme prependScheme_;
  // The replacement searched as a pattern; nothing when it does not compile.
  std::shared_ptr<const SearchPattern> replacementPattern_;
};

class ByteLevelPreTokenizer : public PreTokenizer {
public:
  explicit ByteLevelPreTokenizer(const Config& config);
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;

private:
  bool addPrefixSpace_;
  bool trimOffsets_;  // read and kept; it takes no part in cutting
  bool useRegex_;
};

// Alternating runs of punctuation and of everything else.
class PunctuationPreTokenizer : public PreTokenizer {
public:
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;
};

class DigitsPreTokenizer : public PreTokenizer {
public:
  explicit DigitsPreTokenizer(const Config& config);
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;

private:
  bool individualDigits_;
};

class SplitPreTokenizer : public PreTokenizer {
public:
  explicit SplitPreTokenizer(const Config& config);
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const override;

private:
  std::optional<std::string> plain_;                // a "String" pattern
  std::shared_ptr<const SearchPattern> regex_;      // a "Regex" pattern that compiles
  bool regexGiven_ = false;                         // a "Regex" pattern, compiled or not
  bool invert_;
};

struct PreTokenizerFactory {
  // Nothing without an object or a string "type"; refuses an unknown type
  // ("Unsupported PreTokenizer type: <type>").
  static std::unique_ptr<PreTokenizer> fromConfig(const Config& config);
};

}  // namespace brintholm
