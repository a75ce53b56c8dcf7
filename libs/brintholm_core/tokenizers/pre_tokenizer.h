// Pre-tokenizers: cut one normalized section of text into the words the
// model then tokenizes one by one, built from the "pre_tokenizer" object of
// "tokenizer.json" by its "type", cutting as the reference library that
// writes these files does: by code points, with its split behaviors
// ("Removed", "Isolated", "MergedWithPrevious", "MergedWithNext",
// "Contiguous") and its character classes. The byte-level one also maps
// every byte of a word to its one-character text (see bpe_tokenizer.h).
//
//   auto pre = PreTokenizerFactory::fromConfig(data.child("pre_tokenizer"));
//   auto words = (*pre)("Hello world's", {PreTokenizerOption::firstSection});
//
// An unknown type and a malformed member are refused with
// BrintholmCoreError::invalidConfiguration carrying the message. Members are
// immutable; any thread may call one at once. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"

namespace brintholm {

enum class PreTokenizerOption { firstSection };
using PreTokenizerOptions = std::set<PreTokenizerOption>;
// The options of a section that is or is not the text's first, made once:
// every section of every text asks for one.
const PreTokenizerOptions& sectionOptions(bool first);

// ASCII punctuation and symbols, and Unicode punctuation (P*).
bool isPunctuationCodePoint(char32_t c);

// What becomes of the matches when a text is cut at them.
enum class SplitBehavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

// The pieces of `text` cut at `matches` (byte ranges, in order, without
// overlaps); with `invert` the matches and the text between them swap
// roles. Empty pieces are left out.
std::vector<std::string> splitWithBehavior(std::string_view text, const std::vector<TextRange>& matches,
                                           SplitBehavior behavior, bool invert);

// Words written one after another into one reused text, each a range of
// it: cutting a section then costs no string per word, and a caller that
// keeps one of these keeps its memory from section to section.
class PreTokenizedWords {
public:
  // Keeps the memory, unless a long text made it large.
  void clear() {
    if (text_.capacity() > kKeptBytes || ends_.capacity() > kKeptBytes / sizeof(std::size_t)) {
      text_ = std::string();
      ends_ = std::vector<std::size_t>();
    }
    text_.clear();
    ends_.clear();
  }
  bool empty() const { return ends_.empty(); }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  void add(std::string_view word) {
    text_.append(word);
    ends_.push_back(text_.size());
  }
  // A word written straight onto the end of `text()`, then closed.
  std::string& text() { return text_; }
  void closeWord() { ends_.push_back(text_.size()); }
  std::vector<std::string> strings() const;

private:
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  std::string text_;
  std::vector<std::size_t> ends_;
};

class PreTokenizer {
public:
  virtual ~PreTokenizer() = default;
  // Appends the words of `text` to `words`; `text` must not lie in `words`.
  virtual void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const = 0;
  std::vector<std::string> preTokenize(const std::string& text, const PreTokenizerOptions& options) const;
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
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;
};

class PreTokenizerSequence : public PreTokenizer {
public:
  explicit PreTokenizerSequence(const Config& config);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

private:
  std::vector<std::unique_ptr<PreTokenizer>> preTokenizers_;
};

// "WhitespaceSplit": runs of non-white-space. "Whitespace": runs of word
// characters (letters, marks, decimal digits, connectors) and runs of other
// non-white-space.
class WhitespacePreTokenizer : public PreTokenizer {
public:
  explicit WhitespacePreTokenizer(bool splitOnly = true);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

private:
  bool splitOnly_;
};

// Spaces become the replacement ("▁"), the prefix goes in front as the
// prepend scheme says (only on the section's first word under `first`), and
// with "split" (the default) every replacement starts a new word.
class MetaspacePreTokenizer : public PreTokenizer {
public:
  enum class PrependScheme { first, never, always };

  explicit MetaspacePreTokenizer(const Config& config);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

  PrependScheme prependScheme() const { return prependScheme_; }
  // "prepend_scheme" ("first", "never", anything else `always`); without
  // one, "add_prefix_space" false gives `never` and otherwise `always`.
  static PrependScheme prependSchemeOf(const Config& config);

private:
  bool addPrefixSpace_;  // read and kept; the prepend scheme decides
  std::string replacement_;
  std::string stringReplacement_;
  PrependScheme prependScheme_;
  bool split_;
};

class ByteLevelPreTokenizer : public PreTokenizer {
public:
  explicit ByteLevelPreTokenizer(const Config& config);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

private:
  bool addPrefixSpace_;
  bool trimOffsets_;  // read and kept; it takes no part in cutting
  bool useRegex_;
};

// Each punctuation mark on its own ("behavior" may merge or drop them).
class PunctuationPreTokenizer : public PreTokenizer {
public:
  explicit PunctuationPreTokenizer(const Config& config);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

private:
  SplitBehavior behavior_;
};

// Runs of numbers (any numeric code point) apart from the rest, or each one
// on its own.
class DigitsPreTokenizer : public PreTokenizer {
public:
  explicit DigitsPreTokenizer(const Config& config);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

private:
  bool individualDigits_;
};

// Cut at the matches of a "String" or "Regex" pattern as "behavior" says.
// Without a behavior: a regular expression's matches and a plain text's
// occurrences are pieces of their own, and `invert` drops the occurrences.
class SplitPreTokenizer : public PreTokenizer {
public:
  explicit SplitPreTokenizer(const Config& config);
  void cut(std::string_view text, const PreTokenizerOptions& options, PreTokenizedWords& words) const override;

private:
  std::optional<std::string> plain_;                // a "String" pattern
  std::shared_ptr<const SearchPattern> regex_;      // a "Regex" pattern that compiles
  bool regexGiven_ = false;                         // a "Regex" pattern, compiled or not
  // A pattern matched without ICU: which one; 0 for none.
  std::uint8_t ownSplit_ = 0;
  bool invert_;
  std::optional<SplitBehavior> behavior_;
};

struct PreTokenizerFactory {
  // Nothing without an object or a string "type"; refuses an unknown type
  // ("Unsupported PreTokenizer type: <type>").
  static std::unique_ptr<PreTokenizer> fromConfig(const Config& config);
};

}  // namespace brintholm
