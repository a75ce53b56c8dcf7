// Normalizers: the rewrite of a section of input text before it is cut into
// words (case, Unicode forms, fixed clean-ups, a prefix, replacements), built
// from the "normalizer" object of "tokenizer.json" by its "type". Also
// `StringReplacePattern`, the replacement rule that the Replace normalizer
// and the Replace decoder share.
//
//   auto normalizer = NormalizerFactory::fromConfig(data.child("normalizer"));
//   if (normalizer) text = (*normalizer)(text);
//
// An unknown type and a malformed member are refused with
// BrintholmCoreError::invalidConfiguration carrying the message. Members are
// immutable; any thread may call one at once. Texts are UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"

namespace brintholm {

// A regular expression (from a file, so time-limited) with a replacement
// template, or a plain text replaced wherever a canonically equivalent run
// stands.
class StringReplacePattern {
public:
  struct Regexp {
    std::shared_ptr<const SearchPattern> pattern;
    std::string replacement;
  };
  struct String {
    std::string pattern;
    std::string replacement;
  };

  explicit StringReplacePattern(std::variant<Regexp, String> value) : value_(std::move(value)) {}
  // From a member's object: "content" and a "pattern" with "String" or
  // "Regex". Refuses a Regex that does not compile.
  static std::optional<StringReplacePattern> from(const Config& config);

  std::string replace(const std::string& text) const;
  const std::variant<Regexp, String>& value() const { return value_; }

private:
  std::variant<Regexp, String> value_;
};

class Normalizer {
public:
  virtual ~Normalizer() = default;
  virtual std::string normalize(const std::string& text) const = 0;
  std::string operator()(const std::string& text) const { return normalize(text); }
};

class NormalizerSequence : public Normalizer {
public:
  explicit NormalizerSequence(const Config& config);
  std::string normalize(const std::string& text) const override;
  const std::vector<std::unique_ptr<Normalizer>>& normalizers() const { return normalizers_; }

private:
  std::vector<std::unique_ptr<Normalizer>> normalizers_;
};

class PrependNormalizer : public Normalizer {
public:
  explicit PrependNormalizer(const Config& config);
  std::string normalize(const std::string& text) const override { return prepend_ + text; }

private:
  std::string prepend_;
};

class ReplaceNormalizer : public Normalizer {
public:
  explicit ReplaceNormalizer(const Config& config) : pattern_(StringReplacePattern::from(config)) {}
  std::string normalize(const std::string& text) const override;

private:
  std::optional<StringReplacePattern> pattern_;
};

class LowercaseNormalizer : public Normalizer {
public:
  std::string normalize(const std::string& text) const override;
};

class NFDNormalizer : public Normalizer {
public:
  std::string normalize(const std::string& text) const override;
};

class NFCNormalizer : public Normalizer {
public:
  std::string normalize(const std::string& text) const override;
};

class NFKDNormalizer : public Normalizer {
public:
  std::string normalize(const std::string& text) const override;
};

class NFKCNormalizer : public Normalizer {
public:
  std::string normalize(const std::string& text) const override;
};

class BertNormalizer : public Normalizer {
public:
  explicit BertNormalizer(const Config& config);
  std::string normalize(const std::string& text) const override;

  bool shouldCleanText() const { return shouldCleanText_; }
  bool shouldHandleChineseChars() const { return shouldHandleChineseChars_; }
  bool shouldStripAccents() const { return shouldStripAccents_; }
  bool shouldLowercase() const { return shouldLowercase_; }

private:
  bool shouldCleanText_;
  bool shouldHandleChineseChars_;
  bool shouldStripAccents_;
  bool shouldLowercase_;
};

// A fixed clean-up and NFKC. Only a configuration without a character map
// is accepted: the map's own rules are not applied, and ignoring them would
// give other tokens than the model was trained on.
class PrecompiledNormalizer : public Normalizer {
public:
  explicit PrecompiledNormalizer(const Config& config);
  std::string normalize(const std::string& text) const override;
};

// Removes accents: the canonical decomposition without its nonspacing marks.
class StripAccentsNormalizer : public Normalizer {
public:
  std::string normalize(const std::string& text) const override;
};

class StripNormalizer : public Normalizer {
public:
  explicit StripNormalizer(const Config& config);
  std::string normalize(const std::string& text) const override;

private:
  bool leftStrip_;
  bool rightStrip_;
};

struct NormalizerFactory {
  // Nothing without an object or a string "type"; refuses an unknown type
  // ("Unsupported Normalizer type: <type>").
  static std::unique_ptr<Normalizer> fromConfig(const Config& config);
};

}  // namespace brintholm
