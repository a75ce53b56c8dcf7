#include "libs/brintholm_core/tokenizers/bert_tokenizer.h"

#include <algorithm>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII is its own NFD; most vocabulary keys and words are ASCII.
std::string decomposed(std::string_view s) { return isAscii(s) ? std::string(s) : text::normalizedNFD(s); }

std::vector<std::string_view> characters(std::string_view s) {
  const std::vector<std::size_t> bounds = text::graphemeBoundaries(s);
  std::vector<std::string_view> out;
  out.reserve(bounds.size());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(s.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

char32_t firstScalar(std::string_view character) {
  const std::u32string points = text::toUtf32(character);
  return points.empty() ? U'\0' : points.front();
}

bool isChineseCharacter(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool isPunctuationCharacter(std::string_view character) {
  const char32_t c = firstScalar(character);
  return text::isPunctuation(c) || (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// A space separator or a tab standing alone: a space that carries a
// combining mark is a character of its own and stays inside the word.
bool isSeparator(std::string_view character) {
  const std::u32string points = text::toUtf32(character);
  return points.size() == 1 && text::isHorizontalWhitespace(points[0]);
}

// Accents and other nonspacing marks removed, without regard to locale.
std::string diacriticFolded(const std::string& s) {
  std::u32string kept;
  for (char32_t c : text::toUtf32(text::normalizedNFD(s))) {
    if (text::generalCategory(c) != "Mn") kept.push_back(c);
  }
  return text::normalizedNFC(text::fromUtf32(kept));
}

}  // namespace

void CanonicalVocabulary::assign(const std::string& token, std::int64_t id) {
  entries_[decomposed(token)] = Entry{token, id};
}

std::optional<std::int64_t> CanonicalVocabulary::find(const std::string& token) const {
  return findDecomposed(decomposed(token));
}

std::optional<std::int64_t> CanonicalVocabulary::findDecomposed(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.id;
}

std::unordered_map<std::int64_t, std::string> CanonicalVocabulary::inverse() const {
  std::unordered_map<std::int64_t, std::string> out;
  for (const auto& [key, entry] : entries_) {
    auto [it, inserted] = out.emplace(entry.id, entry.spelling);
    if (!inserted && entry.spelling < it->second) it->second = entry.spelling;
  }
  return out;
}

const std::vector<std::string>& BasicTokenizer::neverSplit() {
  static const std::vector<std::string> texts = {"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};
  return texts;
}

std::vector<std::string> BasicTokenizer::tokenize(const std::string& input) const {
  const std::string folded = doLowerCase_ ? diacriticFolded(input) : input;
  std::vector<std::string> words(1);
  for (std::string_view character : characters(folded)) {
    if (isSeparator(character)) {
      words.emplace_back();
    } else {
      words.back() += character;
    }
  }
  std::vector<std::string> tokens;
  for (const std::string& word : words) {
    for (std::string& token : splitAtPunctuation(word)) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<std::string> BasicTokenizer::splitAtPunctuation(const std::string& word) const {
  const auto& never = neverSplit();
  if (std::find(never.begin(), never.end(), word) != never.end()) return {word};
  const std::string cased = doLowerCase_ ? text::lowercasedUtf8(word) : word;
  std::vector<std::string> tokens;
  std::string pending;
  for (std::string_view character : characters(cased)) {
    if (isPunctuationCharacter(character)) {
      if (!pending.empty()) tokens.push_back(std::move(pending));
      pending.clear();
      tokens.emplace_back(character);
    } else {
      pending += character;
    }
  }
  if (!pending.empty()) tokens.push_back(std::move(pending));
  return tokens;
}

std::vector<std::string> WordpieceTokenizer::tokenize(const std::string& word) const {
  const std::vector<std::string_view> chars = characters(word);
  if (chars.size() > kMaxInputCharsPerWord) return {unkToken_};
  if (chars.empty()) return {};
  // NFD character by character equals NFD of the whole: canonical reordering
  // never crosses a character boundary. So each candidate's key is a plain
  // concatenation.
  std::vector<std::string> keys;
  keys.reserve(chars.size());
  for (std::string_view c : chars) keys.push_back(decomposed(c));

  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start < chars.size()) {
    std::optional<std::size_t> found;
    std::string key = start > 0 ? "##" : "";
    for (std::size_t i = start; i < chars.size(); ++i) key += keys[i];
    for (std::size_t end = chars.size(); end > start; --end) {
      if (vocab_->findDecomposed(key)) {
        found = end;
        break;
      }
      key.resize(key.size() - keys[end - 1].size());
    }
    if (!found) return {unkToken_};
    std::string piece = start > 0 ? "##" : "";
    for (std::size_t i = start; i < *found; ++i) piece += chars[i];
    tokens.push_back(std::move(piece));
    start = *found;
  }
  return tokens;
}

BertTokenizer::BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                             const AddedTokenTable& addedTokens)
    : basicTokenizer_(tokenizerConfig.child("doLowerCase").asBool().value_or(true)), wordpieceTokenizer_(vocab_) {
  const auto vocab = tokenizerData.child("model").child("vocab").asDictionary();
  if (!vocab) throw TokenizerError::missingVocab();
  tokenizeChineseChars_ = tokenizerConfig.child("handleChineseChars").asBool().value_or(true);
  eosToken_ = tokenizerConfig.child("eosToken").asString();
  bosToken_ = tokenizerConfig.child("bosToken").asString();
  fuseUnknownTokens_ = tokenizerConfig.child("fuseUnk").asBool().value_or(false);

  // Canonically equivalent spellings share one entry; assigning them in the
  // order of their bytes keeps the outcome independent of hashing.
  std::vector<std::pair<std::string, std::int64_t>> entries;
  for (const auto& [key, value] : *vocab) {
    if (value.kind() == Config::Kind::integer) entries.emplace_back(key.string(), *value.asInteger());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [token, id] : entries) vocab_.assign(token, id);
  for (const Config& entry : tokenizerData.child("addedTokens").asArray().value_or(Config::Array{})) {
    const Config id = entry.child("id");
    const auto content = entry.child("content").asString();
    if (id.kind() == Config::Kind::integer && content) vocab_.assign(*content, *id.asInteger());
  }
  std::vector<std::pair<std::string, std::int64_t>> added(addedTokens.begin(), addedTokens.end());
  std::sort(added.begin(), added.end());
  for (const auto& [content, id] : added) vocab_.assign(content, id);

  idsToTokens_ = vocab_.inverse();
  if (bosToken_) bosTokenId_ = vocab_.find(*bosToken_);
  if (eosToken_) eosTokenId_ = vocab_.find(*eosToken_);
}

std::string BertTokenizer::padChineseCharacters(const std::string& input) {
  std::string out;
  out.reserve(input.size());
  for (std::string_view character : characters(input)) {
    if (isChineseCharacter(firstScalar(character))) {
      out += ' ';
      out += character;
      out += ' ';
    } else {
      out += character;
    }
  }
  return out;
}

std::vector<std::string> BertTokenizer::tokenize(const std::string& input) const {
  const std::string padded = tokenizeChineseChars_ ? padChineseCharacters(input) : input;
  std::vector<std::string> tokens;
  for (const std::string& word : basicTokenizer_.tokenize(padded)) {
    for (std::string& token : wordpieceTokenizer_.tokenize(word)) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::optional<std::int64_t> BertTokenizer::convertTokenToId(const std::string& token) const {
  if (auto id = vocab_.find(token)) return id;
  return unknownTokenId();
}

std::optional<std::string> BertTokenizer::convertIdToToken(std::int64_t id) const {
  auto it = idsToTokens_.find(id);
  if (it == idsToTokens_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brintholm
