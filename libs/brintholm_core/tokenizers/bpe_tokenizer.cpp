#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/string_splitting.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

std::string canonicalKey(const std::string& member) {
  return text::isNormalizedNFC(member) ? member : text::normalizedNFC(member);
}

// 0xFF never occurs in UTF-8, so no two member pairs share a key.
std::string pairKey(const std::string& a, const std::string& b) {
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key += a;
  key += '\xFF';
  key += b;
  return key;
}

const SearchPattern& byteFallbackPattern() {
  static const SearchPattern pattern(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)",
                                     SearchPattern::Origin::fixed);
  return pattern;
}

struct ByteTables {
  std::array<std::string, 256> byteToCharacter;
  std::unordered_map<std::string, std::uint8_t> characterToByte;
  std::array<std::int16_t, 0x144> byteOfCodePoint{};
};

const ByteTables& byteTables() {
  // A function-local static: built once, safely, whichever thread comes first.
  static const ByteTables tables = [] {
    ByteTables t;
    t.byteOfCodePoint.fill(-1);
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      const char32_t c = printable ? static_cast<char32_t>(b) : next++;
      t.byteToCharacter[static_cast<std::size_t>(b)] = text::fromUtf32(std::u32string(1, c));
      t.characterToByte.emplace(t.byteToCharacter[static_cast<std::size_t>(b)], static_cast<std::uint8_t>(b));
      t.byteOfCodePoint[c] = static_cast<std::int16_t>(b);
    }
    return t;
  }();
  return tables;
}

}  // namespace

const std::array<std::string, 256>& byteToCharacter() { return byteTables().byteToCharacter; }
const std::unordered_map<std::string, std::uint8_t>& characterToByte() { return byteTables().characterToByte; }

std::optional<std::uint8_t> byteOfCharacter(char32_t c) {
  const auto& table = byteTables().byteOfCodePoint;
  if (c >= table.size() || table[c] < 0) return std::nullopt;
  return static_cast<std::uint8_t>(table[c]);
}

bool operator==(const BytePair& x, const BytePair& y) {
  return text::canonicallyEquivalent(x.a, y.a) && text::canonicallyEquivalent(x.b, y.b);
}

std::size_t BytePairHash::operator()(const BytePair& pair) const {
  const std::hash<std::string> h;
  return h(canonicalKey(pair.a)) * 31 + h(canonicalKey(pair.b));
}

std::optional<std::string> addedTokenString(const Config& value) {
  if (auto s = value.asString()) return s;
  return value.child("content").asString();
}

std::optional<std::string> unknownTokenString(const Config& tokenizerConfig) {
  const Config unk = tokenizerConfig.child("unkToken");
  if (auto content = unk.child("content").asString()) return content;
  return unk.asString();
}

struct BPETokenizer::Part {
  std::string text;
  std::string key;  // canonical form, compared with the merge members
};

BPETokenizer::BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                           const AddedTokenTable& addedTokens) {
  const Config model = tokenizerData.child("model");
  const auto merges = mergeList(model.child("merges"));
  if (!merges) throw BrintholmCoreError::invalidConfiguration("BPETokenizer requires merges");
  const auto vocab = model.child("vocab").asDictionary();
  if (!vocab) throw TokenizerError::missingVocab();

  for (std::size_t i = 0; i < merges->size(); ++i) {
    const auto& entry = (*merges)[i];
    // An entry of fewer than two members keeps its place in the ranking but names no merge.
    if (entry.size() < 2) continue;
    bpeRanks_[pairKey(canonicalKey(entry[0]), canonicalKey(entry[1]))] = static_cast<std::int64_t>(i);
  }

  for (const auto& [key, value] : *vocab) {
    if (value.kind() != Config::Kind::integer) continue;
    tokensToIds_[key.string()] = *value.asInteger();
  }
  for (const auto& [content, id] : addedTokens) tokensToIds_[content] = id;
  for (const auto& [token, id] : tokensToIds_) {
    // Several texts on one id: keep the least, so the choice does not depend on hashing.
    auto [it, inserted] = idsToTokens_.emplace(id, token);
    if (!inserted && token < it->second) it->second = token;
  }

  auto idOf = [&](const std::optional<std::string>& token) -> std::optional<std::int64_t> {
    if (!token) return std::nullopt;
    auto it = tokensToIds_.find(*token);
    if (it == tokensToIds_.end()) return std::nullopt;
    return it->second;
  };
  unknownToken_ = unknownTokenString(tokenizerConfig);
  unknownTokenId_ = idOf(unknownToken_);
  eosToken_ = addedTokenString(tokenizerConfig.child("eosToken"));
  eosTokenId_ = idOf(eosToken_);
  bosToken_ = addedTokenString(tokenizerConfig.child("bosToken"));
  bosTokenId_ = idOf(bosToken_);
  fuseUnknownTokens_ = tokenizerConfig.child("fuseUnk").asBool().value_or(false);
}

std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergeList(const Config& merges) {
  const auto elements = merges.asArray();
  if (!elements) return std::nullopt;
  std::vector<std::vector<std::string>> entries;
  entries.reserve(elements->size());
  for (const Config& element : *elements) {
    if (auto s = element.asString()) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (;;) {
        const std::size_t space = s->find(' ', start);
        parts.push_back(s->substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
      }
      entries.push_back(std::move(parts));
    } else if (element.kind() == Config::Kind::array) {
      entries.push_back(element.stringArray().value_or(std::vector<std::string>{}));
    }
  }
  return entries;
}

std::unordered_set<BytePair, BytePairHash> BPETokenizer::adjacentPairs(const std::vector<std::string>& word) {
  std::unordered_set<BytePair, BytePairHash> pairs;
  for (std::size_t i = 0; i + 1 < word.size(); ++i) pairs.insert(BytePair{word[i], word[i + 1]});
  return pairs;
}

std::optional<std::int64_t> BPETokenizer::rank(const BytePair& pair) const {
  auto it = bpeRanks_.find(pairKey(canonicalKey(pair.a), canonicalKey(pair.b)));
  if (it == bpeRanks_.end()) return std::nullopt;
  return it->second;
}

std::vector<BPETokenizer::Part> BPETokenizer::mergedParts(const std::string& piece) const {
  const std::vector<std::size_t> bounds = text::graphemeBoundaries(piece);
  std::vector<Part> word;
  word.reserve(bounds.size());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    std::string character = piece.substr(bounds[i], bounds[i + 1] - bounds[i]);
    std::string key = canonicalKey(character);
    word.push_back(Part{std::move(character), std::move(key)});
  }
  if (word.size() <= 1) return word;

  std::vector<Part> merged;
  while (word.size() > 1) {
    std::optional<std::int64_t> best;
    std::size_t bestAt = 0;
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
      auto it = bpeRanks_.find(pairKey(word[i].key, word[i + 1].key));
      if (it != bpeRanks_.end() && (!best || it->second < *best)) {
        best = it->second;
        bestAt = i;
      }
    }
    if (!best) break;
    const std::string first = word[bestAt].key;
    const std::string second = word[bestAt + 1].key;
    merged.clear();
    for (std::size_t i = 0; i < word.size();) {
      if (word[i].key == first && i + 1 < word.size() && word[i + 1].key == second) {
        std::string joined = word[i].text + word[i + 1].text;
        std::string key = canonicalKey(joined);
        merged.push_back(Part{std::move(joined), std::move(key)});
        i += 2;
      } else {
        merged.push_back(std::move(word[i]));
        ++i;
      }
    }
    std::swap(word, merged);
  }
  return word;
}

std::string BPETokenizer::applyMerges(const std::string& piece) const {
  std::vector<Part> parts = mergedParts(piece);
  if (parts.size() <= 1) return piece;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i].text;
  }
  return out;
}

std::vector<std::string> BPETokenizer::tokenize(const std::string& text) const {
  const std::string merged = applyMerges(text);
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= merged.size()) {
    std::size_t space = merged.find(' ', start);
    if (space == std::string::npos) space = merged.size();
    if (space > start) {
      std::string part = merged.substr(start, space - start);
      auto it = tokensToIds_.find(part);
      if (it != tokensToIds_.end() && (!unknownTokenId_ || it->second != *unknownTokenId_)) {
        tokens.push_back(std::move(part));
      } else {
        for (std::string& byte : byteFallbackTokens(part)) tokens.push_back(std::move(byte));
      }
    }
    start = space + 1;
  }
  return tokens;
}

std::vector<std::string> BPETokenizer::byteFallbackTokens(const std::string& text) {
  std::vector<std::string> tokens;
  for (const std::string& run : matchedPieces(text, byteFallbackPattern())) {
    for (unsigned char byte : run) tokens.push_back(fmt::format("<0x{:02X}>", byte));
  }
  return tokens;
}

std::optional<std::int64_t> BPETokenizer::convertTokenToId(const std::string& token) const {
  auto it = tokensToIds_.find(token);
  if (it != tokensToIds_.end()) return it->second;
  return unknownTokenId_;
}

std::optional<std::string> BPETokenizer::convertIdToToken(std::int64_t id) const {
  auto it = idsToTokens_.find(id);
  if (it == idsToTokens_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brintholm
