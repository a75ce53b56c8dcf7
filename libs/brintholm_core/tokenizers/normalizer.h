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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"

namespace brintholm {

// A regular expression (from a file, so time-limited) with a replacement
// template, or a plain text replaced wherever the same bytes stand.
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
  // The empty text stays empty.
  std::string normalize(const std::string& text) const override;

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
  // The same bytes as `normalize`, every step over the whole text with no
  // shortcut for ASCII.
  std::string normalizeWholly(std::string_view text) const;

  bool shouldCleanText() const { return shouldCleanText_; }
  bool shouldHandleChineseChars() const { return shouldHandleChineseChars_; }
  bool shouldStripAccents() const { return shouldStripAccents_; }
  bool shouldLowercase() const { return shouldLowercase_; }

private:
  bool shouldCleanText_;
  bool shouldHandleChineseChars_;
  bool shouldStripAccents_;
  bool shouldLowercase_;
  // Appends the result of a run without a kept ASCII byte.
  void appendRun(std::string_view run, std::string& out) const;
  // What each ASCII byte becomes on its own, or kWholePath when it is
  // dropped (and so must stay with the text around it).
  static constexpr std::int16_t kWholePath = -1;
  std::int16_t asciiMap_[128] = {};
};

// The rewrites of a trained character map ("precompiled_charsmap": Base64
// of a little-endian 32-bit size, a double-array trie of that many bytes
// over UTF-8 keys, then the NUL-terminated replacements the trie's values
// point at), applied as the reference applies them: a grapheme cluster
// shorter than six bytes that begins with a key is replaced whole by the
// shortest such key's replacement; any other cluster code point by code
// point, each replaced when it begins with a key. Without a map, a fixed
// clean-up and NFKC. A map that does not parse is refused.
class PrecompiledNormalizer : public Normalizer {
public:
  explicit PrecompiledNormalizer(const Config& config);
  std::string normalize(const std::string& text) const override;

private:
  // The replacement of the shortest key that begins `text`.
  std::optional<std::string_view> replacement(std::string_view text) const;

  std::vector<std::uint32_t> trie_;
  std::string replacements_;
};

// Removes every combining mark (Mn, Mc, Me) as the text has them, as the
// reference's StripAccents does (its BERT normalizer drops Mn alone): a
// precomposed letter keeps its accent unless a decomposing normalizer came
// first.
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

// Every code point lower-cased on its own (no final-sigma rule: "Σ" is
// always "σ"), as the reference's normalizers lower-case.
std::string lowercasedByCodePoint(std::string_view text);
// A CJK ideograph of the blocks that BERT sets apart with spaces.
bool isChineseCodePoint(char32_t c);
// The text without its nonspacing marks (general category Mn).
std::string withoutNonspacingMarks(std::string_view text);
// The text without its combining marks (Mn, Mc and Me).
std::string withoutCombiningMarks(std::string_view text);

// Every occurrence of `target` replaced, left to right without overlaps,
// byte for byte (no canonical equivalence). An empty target changes nothing.
std::string replacingExactly(std::string_view text, std::string_view target, std::string_view replacement);

struct NormalizerFactory {
  // Nothing without an object or a string "type"; refuses an unknown type
  // ("Unsupported Normalizer type: <type>").
  static std::unique_ptr<Normalizer> fromConfig(const Config& config);
};

}  // namespace brintholm
