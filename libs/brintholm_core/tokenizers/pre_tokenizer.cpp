#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"

#include <stdexcept>

#include "core/text/unicode_forms.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

const SearchPattern& fixedPattern(const char* source) {
  // One compiled pattern per fixed source text, built on first use.
  static const SearchPattern byteLevel(
      R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)", SearchPattern::Origin::fixed);
  static const SearchPattern bert(
      R"([^\s\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E])",
      SearchPattern::Origin::fixed);
  static const SearchPattern punctuation(
      R"([^\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+)",
      SearchPattern::Origin::fixed);
  static const SearchPattern whitespace(R"(\S+)", SearchPattern::Origin::fixed);
  static const SearchPattern digits(R"([^\d]+|\d+)", SearchPattern::Origin::fixed);
  static const SearchPattern singleDigits(R"([^\d]+|\d)", SearchPattern::Origin::fixed);
  const std::string_view name(source);
  if (name == "byteLevel") return byteLevel;
  if (name == "bert") return bert;
  if (name == "punctuation") return punctuation;
  if (name == "whitespace") return whitespace;
  if (name == "digits") return digits;
  return singleDigits;
}

std::shared_ptr<const SearchPattern> filePattern(const std::string& source) {
  try {
    return std::make_shared<const SearchPattern>(source, SearchPattern::Origin::file);
  } catch (const std::invalid_argument&) {
    // A search with a pattern that does not compile finds nothing.
    Logging::error("Pattern does not compile and will match nothing:", source);
    return nullptr;
  }
}

}  // namespace

std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts,
                                                   const PreTokenizerOptions& options) const {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    for (std::string& word : preTokenize(t, options)) out.push_back(std::move(word));
  }
  return out;
}

std::vector<std::string> BertPreTokenizer::preTokenize(const std::string& t, const PreTokenizerOptions&) const {
  return matchedPieces(t, fixedPattern("bert"));
}

PreTokenizerSequence::PreTokenizerSequence(const Config& config) {
  const auto elements = config.child("pretokenizers").asArray();
  if (!elements) throw BrintholmCoreError::invalidConfiguration("No pretokenizers in Sequence");
  for (const Config& element : *elements) {
    if (auto member = PreTokenizerFactory::fromConfig(element)) preTokenizers_.push_back(std::move(member));
  }
}

std::vector<std::string> PreTokenizerSequence::preTokenize(const std::string& t,
                                                           const PreTokenizerOptions& options) const {
  std::vector<std::string> words{t};
  for (const auto& member : preTokenizers_) words = (*member)(words, options);
  return words;
}

std::vector<std::string> WhitespacePreTokenizer::preTokenize(const std::string& t, const PreTokenizerOptions&) const {
  return matchedPieces(t, fixedPattern("whitespace"));
}

MetaspacePreTokenizer::MetaspacePreTokenizer(const Config& config)
    : addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(false)),
      replacement_(config.child("replacement").asString().value_or(" ")),
      stringReplacement_(config.child("strRep").asString().value_or(replacement_)),
      prependScheme_(PrependScheme::always),
      replacementPattern_(filePattern(replacement_)) {
  const auto scheme = config.child("prependScheme").asString();
  if (scheme == "first") {
    prependScheme_ = PrependScheme::first;
  } else if (scheme == "never") {
    prependScheme_ = PrependScheme::never;
  }
}

std::vector<std::string> MetaspacePreTokenizer::preTokenize(const std::string& t,
                                                            const PreTokenizerOptions& options) const {
  const std::string normalized = text::replacingOccurrencesCanonical(t, " ", stringReplacement_);
  std::string prefix;
  if (addPrefixSpace_ && !normalized.starts_with(replacement_)) {
    if (prependScheme_ == PrependScheme::always ||
        (prependScheme_ == PrependScheme::first && options.contains(PreTokenizerOption::firstSection))) {
      prefix = stringReplacement_;
    }
  }
  const std::string whole = prefix + normalized;
  if (!replacementPattern_) {
    if (whole.empty()) return {};
    return {whole};
  }
  return splitBeforeMatches(whole, *replacementPattern_);
}

ByteLevelPreTokenizer::ByteLevelPreTokenizer(const Config& config)
    : addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(false)),
      trimOffsets_(config.child("trimOffsets").asBool().value_or(true)),
      useRegex_(config.child("useRegex").asBool().value_or(true)) {}

std::vector<std::string> ByteLevelPreTokenizer::preTokenize(const std::string& t, const PreTokenizerOptions&) const {
  std::vector<std::string> pieces = useRegex_ ? matchedPieces(t, fixedPattern("byteLevel")) : std::vector{t};
  const auto& table = byteToCharacter();
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (std::string& piece : pieces) {
    if (addPrefixSpace_ && !piece.starts_with(' ')) piece.insert(piece.begin(), ' ');
    std::string mapped;
    mapped.reserve(piece.size() * 2);
    for (unsigned char byte : piece) mapped += table[byte];
    out.push_back(std::move(mapped));
  }
  return out;
}

std::vector<std::string> PunctuationPreTokenizer::preTokenize(const std::string& t,
                                                              const PreTokenizerOptions&) const {
  return matchedPieces(t, fixedPattern("punctuation"));
}

DigitsPreTokenizer::DigitsPreTokenizer(const Config& config)
    : individualDigits_(config.child("individualDigits").asBool().value_or(false)) {}

std::vector<std::string> DigitsPreTokenizer::preTokenize(const std::string& t, const PreTokenizerOptions&) const {
  return matchedPieces(t, fixedPattern(individualDigits_ ? "singleDigits" : "digits"));
}

SplitPreTokenizer::SplitPreTokenizer(const Config& config)
    : invert_(config.child("invert").asBool().value_or(false)) {
  const Config pattern = config.child("pattern");
  if (auto plain = pattern.child("String").asString()) {
    plain_ = std::move(plain);
  } else if (auto regex = pattern.child("Regex").asString()) {
    regexGiven_ = true;
    regex_ = filePattern(*regex);
  }
}

std::vector<std::string> SplitPreTokenizer::preTokenize(const std::string& t, const PreTokenizerOptions&) const {
  if (plain_) return splitPlainText(t, *plain_, !invert_);
  if (regex_) return split(t, *regex_, true);
  if (regexGiven_ && t.empty()) return {};
  return {t};
}

std::unique_ptr<PreTokenizer> PreTokenizerFactory::fromConfig(const Config& config) {
  const auto type = config.child("type").asString();
  if (!type) return nullptr;
  const std::string& t = *type;
  if (t == "Sequence") return std::make_unique<PreTokenizerSequence>(config);
  if (t == "ByteLevel") return std::make_unique<ByteLevelPreTokenizer>(config);
  if (t == "Punctuation") return std::make_unique<PunctuationPreTokenizer>();
  if (t == "Digits") return std::make_unique<DigitsPreTokenizer>(config);
  if (t == "Split") return std::make_unique<SplitPreTokenizer>(config);
  if (t == "Whitespace" || t == "WhitespaceSplit") return std::make_unique<WhitespacePreTokenizer>();
  if (t == "Metaspace") return std::make_unique<MetaspacePreTokenizer>(config);
  if (t == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  throw BrintholmCoreError::invalidConfiguration("Unsupported PreTokenizer type: " + t);
}

}  // namespace brintholm
