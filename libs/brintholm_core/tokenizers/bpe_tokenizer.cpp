#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <functional>
#include <new>

#include <sys/mman.h>

#include "core/text/text.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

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

const std::array<std::string, 256>& byteTokenTexts() {
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t b = 0; b < 256; ++b) out[b] = std::string("<0x") + kHex[b >> 4] + kHex[b & 15] + ">";
    return out;
  }();
  return texts;
}

std::uint64_t pairKey(std::uint32_t left, std::uint32_t right) {
  return (static_cast<std::uint64_t>(left) << 32) | right;
}

// The parts of a merge entry: a string's parts at every space (empty parts
// kept), an array's strings; nothing for another kind.
bool mergeEntry(const Config& element, std::vector<std::string>& parts) {
  parts.clear();
  if (element.kind() == Config::Kind::string) {
    const std::string s = *element.asString();
    std::size_t start = 0;
    for (;;) {
      const std::size_t space = s.find(' ', start);
      parts.push_back(s.substr(start, space == std::string::npos ? std::string::npos : space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
    return true;
  }
  if (const Config::Array* members = element.arrayIfAny()) {
    for (const Config& member : *members) {
      if (member.kind() == Config::Kind::string) parts.push_back(*member.asString());
    }
    return true;
  }
  return false;
}

std::atomic<std::uint64_t> nextGeneration{1};

}  // namespace

const std::array<std::string, 256>& byteToCharacter() { return byteTables().byteToCharacter; }
const std::unordered_map<std::string, std::uint8_t>& characterToByte() { return byteTables().characterToByte; }

std::optional<std::uint8_t> byteOfCharacter(char32_t c) {
  const auto& table = byteTables().byteOfCodePoint;
  if (c >= table.size() || table[c] < 0) return std::nullopt;
  return static_cast<std::uint8_t>(table[c]);
}

std::size_t BytePairHash::operator()(const BytePair& pair) const {
  const std::hash<std::string> h;
  return h(pair.a) * 31 + h(pair.b);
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

// The words a thread tokenized, per model, for the few models it used last:
// a thread that turns to a fifth model forgets the one it used longest ago.
// Per thread, so that a model shared by many threads needs no lock. A
// model's words sit in sets of two places, a word's set chosen by its hash;
// a word that comes again takes the place of the one its set used less
// lately. A word that is not there costs one hash and a look at its set's
// tags and, once it comes again, as a place keeps its buffers, few
// allocations: text whose words never come again pays little for the memory
// of those that do.
struct BPETokenizer::CachedWord {
  static constexpr std::size_t kLongestWord = 256;  // bytes; longer words are rarely repeated
  static constexpr std::size_t kModels = 4;

  // A word's tokens and their ids, each kept once asked for.
  struct Place {
    std::string word;
    std::vector<std::string> tokens;
    std::vector<std::int64_t> ids;
    bool hasTokens = false;
    bool hasIds = false;
  };
  struct Table {
    std::uint64_t generation = 0;  // none: 0
    std::uint64_t lastUse = 0;
    // Set s holds places 2s and 2s + 1, each made when first taken (its
    // index in `made` plus one; 0: not yet), so that a tokenizer whose words
    // come once makes none. `made` is reserved for every place, so made
    // places never move, and memory that no place uses is never touched.
    std::vector<std::uint32_t> places;
    std::vector<Place> made;
    std::vector<std::uint8_t> later;  // per set, the place used last
    // Per set, all that a word not there is told by, in eight bytes: 16 bits
    // of each place's word's hash (never 0; 0: empty), which stay in the
    // nearer caches where the places do not, and the words seen once, by
    // another 16 bits of their hash: a word takes a place only when it
    // comes again, so text whose words come once does not write them all out.
    struct alignas(8) Head {
      std::array<std::uint16_t, 2> tags;
      std::array<std::uint16_t, 2> seen;
    };
    std::vector<Head> heads;
  };
  std::array<Table, kModels> models;
  std::uint64_t uses = 0;

  // The table of a model that remembers `words` words: at least that many sets.
  Table& of(std::uint64_t generation, std::size_t words) {
    Table* chosen = &models[0];
    for (Table& table : models) {
      if (table.generation == generation) {
        chosen = &table;
        break;
      }
      if (table.lastUse < chosen->lastUse) chosen = &table;
    }
    if (chosen->generation != generation) {
      std::size_t sets = 1;
      while (sets < words) sets *= 2;
      chosen->places.assign(2 * sets, 0);
      chosen->made.clear();
      chosen->made.reserve(2 * sets);
      chosen->later.assign(sets, 0);
      chosen->heads.assign(sets, Table::Head{});
      chosen->generation = generation;
    }
    chosen->lastUse = ++uses;
    return *chosen;
  }
};

BPETokenizer::BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                           const AddedTokenTable& addedTokens, std::size_t rememberedWords)
    : rememberedWords_(rememberedWords), generation_(nextGeneration.fetch_add(1)) {
  const Config model = tokenizerData.child("model");
  const Config merges = model.child("merges");
  const Config::Array* mergeEntries = merges.arrayIfAny();
  if (!mergeEntries) throw BrintholmCoreError::invalidConfiguration("BPETokenizer requires merges");
  const Config vocabulary = model.child("vocab");
  const Config::Dictionary* vocab = vocabulary.dictionaryIfAny();
  if (!vocab) throw TokenizerError::missingVocab();

  // Merged texts are nearly always vocabulary entries too.
  symbols_.reserve(vocab->size() + addedTokens.size() + 16);
  symbolId_.reserve(vocab->size() + addedTokens.size() + 16);
  // The members of the first merges, which words meet most, take the
  // lowest symbols, whose pairs the small table answers.
  for (const Config& element : *mergeEntries) {
    if (symbols_.size() >= kHotSymbols) break;
    if (element.kind() == Config::Kind::string) {
      const std::string text = *element.asString();
      const std::size_t space = text.find(' ');
      if (space == std::string::npos) continue;
      const std::size_t next = text.find(' ', space + 1);
      internSymbol(std::string_view(text).substr(0, space));
      internSymbol(std::string_view(text).substr(space + 1, next == std::string::npos ? std::string::npos : next - space - 1));
    } else if (const Config::Array* members = element.arrayIfAny()) {
      std::size_t found = 0;
      for (const Config& member : *members) {
        if (member.kind() != Config::Kind::string) continue;
        internSymbol(*member.asString());
        if (++found == 2) break;
      }
    }
  }
  // Texts are interned in batches, their index slots fetched from memory
  // together rather than one cache miss after another.
  constexpr std::size_t kBatch = 64;
  struct Pending {
    std::string text;
    std::size_t hash = 0;
  };
  std::vector<Pending> texts(3 * kBatch);
  std::vector<std::int64_t> values(kBatch);
  std::size_t pending = 0;
  auto stage = [&](Pending& slot, std::string_view text) {
    slot.text.assign(text);
    slot.hash = SymbolTable::hashOf(slot.text);
    symbols_.prefetch(slot.hash, 0);
  };
  auto prefetchTexts = [&](std::size_t count) {
    for (int step = 1; step <= 2; ++step) {
      for (std::size_t i = 0; i < count; ++i) symbols_.prefetch(texts[i].hash, step);
    }
  };
  auto internVocabulary = [&] {
    for (std::size_t i = 0; i < pending; ++i) symbolId_[internSymbol(texts[i].text, texts[i].hash)] = values[i];
    pending = 0;
  };
  for (const auto& [key, value] : *vocab) {
    if (value.kind() != Config::Kind::integer) continue;
    stage(texts[pending], key.string());
    values[pending++] = *value.asInteger();
    if (pending == kBatch) internVocabulary();
  }
  internVocabulary();
  for (const auto& [content, id] : addedTokens) symbolId_[internSymbol(content)] = id;

  merges_.reserve(mergeEntries->size());
  std::vector<std::uint64_t> pairs(kBatch);
  std::vector<Symbol> merged(kBatch);
  auto internMerges = [&] {
    prefetchTexts(3 * pending);
    for (std::size_t i = 0; i < pending; ++i) {
      const Pending* members = &texts[3 * i];
      pairs[i] = pairKey(internSymbol(members[0].text, members[0].hash), internSymbol(members[1].text, members[1].hash));
      merged[i] = internSymbol(members[2].text, members[2].hash);
      merges_.prefetch(pairs[i]);
    }
    // In list order: the same pair listed again takes the later rank.
    for (std::size_t i = 0; i < pending; ++i) {
      merges_.insertOrAssign(pairs[i], Merge{static_cast<std::uint32_t>(values[i]), merged[i]});
    }
    pending = 0;
  };
  std::string parts[2];
  std::string joined;
  std::int64_t rank = 0;
  for (const Config& element : *mergeEntries) {
    std::string_view left;
    std::string_view right;
    std::string text;
    if (element.kind() == Config::Kind::string) {
      // The usual "a b": the members around the first space, the rest of a
      // longer entry ignored.
      text = *element.asString();
      const std::size_t space = text.find(' ');
      if (space == std::string::npos) {
        ++rank;  // one member keeps its place in the ranking but names no merge
        continue;
      }
      const std::size_t next = text.find(' ', space + 1);
      left = std::string_view(text).substr(0, space);
      right = std::string_view(text).substr(space + 1, next == std::string::npos ? std::string::npos : next - space - 1);
    } else if (const Config::Array* members = element.arrayIfAny()) {
      // The first two string members, others skipped.
      std::size_t found = 0;
      for (const Config& member : *members) {
        if (member.kind() != Config::Kind::string) continue;
        parts[found] = *member.asString();
        if (++found == 2) break;
      }
      if (found < 2) {
        ++rank;  // one member keeps its place in the ranking but names no merge
        continue;
      }
      left = parts[0];
      right = parts[1];
    } else {
      continue;  // no entry, so no rank either
    }
    joined.assign(left).append(right);
    stage(texts[3 * pending], left);
    stage(texts[3 * pending + 1], right);
    stage(texts[3 * pending + 2], joined);
    values[pending++] = rank;
    if (pending == kBatch) internMerges();
    ++rank;
  }
  internMerges();
  hotSymbols_ = static_cast<Symbol>(std::min<std::size_t>(symbols_.size(), kHotSymbols));
  hotIndex_.assign(static_cast<std::size_t>(hotSymbols_) * hotSymbols_, 0);
  std::vector<std::pair<std::uint64_t, Merge>> hot;
  std::size_t pairBits = 1024;
  while (pairBits < 8 * merges_.size()) pairBits *= 2;
  pairFilter_.assign(pairBits / 64, 0);
  pairFilterShift_ = 64 - std::countr_zero(pairBits / 64);
  merges_.forEach([&](std::uint64_t key, const Merge& merge) {
    const auto left = static_cast<Symbol>(key >> 32);
    const auto right = static_cast<Symbol>(key & 0xFFFFFFFFu);
    if (left < hotSymbols_ && right < hotSymbols_) hot.emplace_back(key, merge);
    const FilterBits bits = pairFilterBits(key);
    pairFilter_[bits.word] |= bits.mask;
  });

  // In rank order, so that the merges words make most share cache lines.
  std::sort(hot.begin(), hot.end(), [](const auto& x, const auto& y) { return x.second.rank < y.second.rank; });
  hotMerges_.assign(1, Merge{0, kNoSymbol});
  for (const auto& [key, merge] : hot) {
    hotIndex_[(key >> 32) * hotSymbols_ + (key & 0xFFFFFFFFu)] = static_cast<std::uint16_t>(hotMerges_.size());
    hotMerges_.push_back(merge);
  }

  const auto denseIds = static_cast<std::int64_t>(4 * symbolId_.size() + 256);
  std::int64_t largestId = -1;
  for (const std::int64_t id : symbolId_) {
    if (id >= 0 && id < denseIds) largestId = std::max(largestId, id);
  }
  tokenOfId_.assign(static_cast<std::size_t>(largestId + 1), kNoSymbol);
  for (Symbol s = 0; s < symbolId_.size(); ++s) {
    const std::int64_t id = symbolId_[s];
    if (id == kNoId) continue;
    Symbol* token = nullptr;
    if (id >= 0 && id <= largestId) {
      token = &tokenOfId_[static_cast<std::size_t>(id)];
    } else {
      token = &otherIdsToTokens_.try_emplace(id, kNoSymbol).first->second;
    }
    // Several texts on one id: keep the least, so the choice does not depend on hashing.
    if (*token == kNoSymbol || symbols_.text(s) < symbols_.text(*token)) *token = s;
  }
  smallCodePoints_.resize(kSmallCodePoints, kNoSymbol);
  for (char32_t c = 0; c < kSmallCodePoints; ++c) {
    smallCodePoints_[c] = symbols_.find(text::fromUtf32(std::u32string(1, c)));
  }
  if (model.child("byteFallback").asBool().value_or(false)) {
    byteSymbols_.resize(256, kNoSymbol);
    for (std::size_t b = 0; b < 256; ++b) {
      const Symbol s = symbolOf(byteTokenTexts()[b]);
      if (s != kNoSymbol && symbolId_[s] != kNoId) byteSymbols_[b] = s;
    }
  }
  wordMarker_ = symbolOf(text::fromUtf32(std::u32string(1, kWordMarker)));
  if (wordMarker_ != kNoSymbol && symbolId_[wordMarker_] != kNoId) {
    cutsBeforeMarkers_ = true;
    const std::string_view markerText = symbols_.text(wordMarker_);
    merges_.forEach([&](std::uint64_t key, const Merge&) {
      const std::string_view left = symbols_.text(static_cast<Symbol>(key >> 32));
      const std::string_view right = symbols_.text(static_cast<Symbol>(key & 0xFFFFFFFFu));
      if (left.empty() || !right.starts_with(markerText)) return;
      char32_t last = 0;
      scalars::forEach(left, [&](char32_t c, std::size_t, std::size_t) { last = c; });
      if (last != kWordMarker) joinedBeforeMarker_.push_back(last);
    });
    std::sort(joinedBeforeMarker_.begin(), joinedBeforeMarker_.end());
    joinedBeforeMarker_.erase(std::unique(joinedBeforeMarker_.begin(), joinedBeforeMarker_.end()),
                              joinedBeforeMarker_.end());
  }
  ignoreMerges_ = model.child("ignoreMerges").asBool().value_or(false);
  if (ignoreMerges_) {
    // About eight bits per token, two of one word set for each, so that one
    // in twenty or so of the words outside the vocabulary still looks them up.
    std::size_t bits = 1024;
    while (bits < 8 * symbolId_.size()) bits *= 2;
    wordFilter_.assign(bits / 64, 0);
    for (Symbol symbol = 0; symbol < symbolId_.size(); ++symbol) {
      if (symbolId_[symbol] == kNoId) continue;
      const std::size_t hash = SymbolTable::hashOf(symbols_.text(symbol));
      wordFilter_[wordFilterWord(hash)] |= wordFilterMask(hash);
    }
  }
  // The reference reads the model section's unknown token alone; the
  // configuration's may be a token of another meaning (an end of text).
  // A missing key reads as null too, so the key itself is looked for.
  if (const Config::Dictionary* section = model.dictionaryIfAny()) {
    for (const char* key : {"unkToken", "unk_token"}) {
      const auto it = section->find(BinaryDistinctString(key));
      if (it != section->end()) {
        dropsUnknownParts_ = it->second.kind() == Config::Kind::null;
        break;
      }
    }
  }

  auto idOf = [&](const std::optional<std::string>& token) -> std::optional<std::int64_t> {
    if (!token) return std::nullopt;
    const Symbol s = symbolOf(*token);
    if (s == kNoSymbol || symbolId_[s] == kNoId) return std::nullopt;
    return symbolId_[s];
  };
  unknownToken_ = unknownTokenString(tokenizerConfig);
  unknownTokenId_ = idOf(unknownToken_);
  eosToken_ = addedTokenString(tokenizerConfig.child("eosToken"));
  eosTokenId_ = idOf(eosToken_);
  bosToken_ = addedTokenString(tokenizerConfig.child("bosToken"));
  bosTokenId_ = idOf(bosToken_);
  fuseUnknownTokens_ = tokenizerConfig.child("fuseUnk").asBool().value_or(false);
  for (std::size_t b = 0; b < 256; ++b) byteTokenIds_[b] = convertTokenToId(byteTokenTexts()[b]).value_or(kNoId);
}

BPETokenizer::~BPETokenizer() = default;

BPETokenizer::Symbol BPETokenizer::internSymbol(std::string_view text) {
  return internSymbol(text, SymbolTable::hashOf(text));
}

BPETokenizer::Symbol BPETokenizer::internSymbol(std::string_view text, std::size_t hash) {
  const Symbol symbol = symbols_.intern(text, hash);
  if (symbol == symbolId_.size()) symbolId_.push_back(kNoId);
  return symbol;
}

BPETokenizer::Symbol BPETokenizer::symbolOf(std::string_view text) const { return symbols_.find(text); }

BPETokenizer::Symbol BPETokenizer::wholeWordSymbol(std::string_view word, std::size_t hash) const {
  const std::uint64_t mask = wordFilterMask(hash);
  if ((wordFilter_[wordFilterWord(hash)] & mask) != mask) return kNoSymbol;
  return symbols_.find(word, hash);
}

void BPETokenizer::SymbolTable::reserve(std::size_t count) {
  begins_.reserve(count + 1);
  // At most half full, so a probe ends soon.
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > slots_.size()) {
    slots_.assign(capacity, Slot{});
    for (Symbol s = 0; s < size(); ++s) {
      const std::size_t hash = hashOf(text(s));
      for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].symbol == kNoSymbol) {
          slots_[i] = Slot{static_cast<std::uint32_t>(hash >> 32), s};
          break;
        }
      }
    }
  }
}

BPETokenizer::Symbol BPETokenizer::SymbolTable::find(std::string_view text) const {
  return find(text, hashOf(text));
}

BPETokenizer::Symbol BPETokenizer::SymbolTable::find(std::string_view text, std::size_t hash) const {
  if (slots_.empty()) return kNoSymbol;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot slot = slots_[i];
    if (slot.symbol == kNoSymbol) return kNoSymbol;
    if (slot.tag == tag && this->text(slot.symbol) == text) return slot.symbol;
  }
}

void BPETokenizer::SymbolTable::prefetch(std::size_t hash, int step) const {
  if (slots_.empty()) return;
  const Slot& slot = slots_[hash & (slots_.size() - 1)];
  if (step == 0) {
    __builtin_prefetch(&slot);
  } else if (slot.symbol != kNoSymbol && slot.tag == static_cast<std::uint32_t>(hash >> 32)) {
    if (step == 1) {
      __builtin_prefetch(&begins_[slot.symbol]);
    } else {
      __builtin_prefetch(bytes_.data() + begins_[slot.symbol]);
    }
  }
}

BPETokenizer::Symbol BPETokenizer::SymbolTable::intern(std::string_view text, std::size_t hash) {
  if (2 * (size() + 1) > slots_.size()) reserve(std::max<std::size_t>(size() + 1, slots_.size()));
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot slot = slots_[i];
    if (slot.symbol == kNoSymbol) {
      const auto symbol = static_cast<Symbol>(size());
      slots_[i] = Slot{tag, symbol};
      bytes_.append(text);
      begins_.push_back(bytes_.size());
      return symbol;
    }
    if (slot.tag == tag && this->text(slot.symbol) == text) return slot.symbol;
  }
}

const BPETokenizer::Merge* BPETokenizer::mergeOf(Symbol left, Symbol right) const {
  if (left < hotSymbols_ && right < hotSymbols_) {
    const std::uint16_t index = hotIndex_[left * hotSymbols_ + right];
    return index == 0 ? nullptr : &hotMerges_[index];
  }
  if (left == kNoSymbol || right == kNoSymbol) return nullptr;
  const std::uint64_t key = pairKey(left, right);
  merges_.prefetch(key);
  if (!mayBeMerge(key)) return nullptr;
  return merges_.find(key);
}

void BPETokenizer::prefetchMerge(Symbol left, Symbol right) const {
  if (left < hotSymbols_ && right < hotSymbols_) return;
  const std::uint64_t key = pairKey(left, right);
  if (mayBeMerge(key)) merges_.prefetch(key);
}

void* BPETokenizer::allocateLargeTable(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes < kHugePage) {
    if (void* table = std::malloc(bytes == 0 ? 1 : bytes)) return table;
    throw std::bad_alloc();
  }
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* table = std::aligned_alloc(kHugePage, rounded);
  if (!table) throw std::bad_alloc();
  // Advice only: without huge pages the table works in small ones.
  ::madvise(table, rounded, MADV_HUGEPAGE);
  return table;
}

void BPETokenizer::freeLargeTable(void* table) noexcept { std::free(table); }

void BPETokenizer::MergeTable::reserve(std::size_t count) {
  // At most half full, so a probe ends soon.
  std::size_t capacity = 16;
  shift_ = 60;
  while (capacity < 2 * count) {
    capacity *= 2;
    --shift_;
  }
  slots_.assign(capacity, Slot{});
  size_ = 0;
}

void BPETokenizer::MergeTable::insertOrAssign(std::uint64_t key, Merge merge) {
  if (2 * (size_ + 1) > slots_.size()) {
    auto old = std::move(slots_);
    reserve(std::max<std::size_t>(size_ + 1, old.size()));
    for (const Slot& slot : old) {
      if (slot.key != kEmpty) insertOrAssign(slot.key, slot.merge);
    }
  }
  for (std::size_t i = slotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].key == key) {
      slots_[i].merge = merge;
      return;
    }
    if (slots_[i].key == kEmpty) {
      slots_[i] = Slot{key, merge};
      ++size_;
      return;
    }
  }
}

void BPETokenizer::MergeTable::prefetch(std::uint64_t key) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[slotOf(key)]);
}

const BPETokenizer::Merge* BPETokenizer::MergeTable::find(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t i = slotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].key == key) return &slots_[i].merge;
    if (slots_[i].key == kEmpty) return nullptr;
  }
}

std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergeList(const Config& merges) {
  const Config::Array* elements = merges.arrayIfAny();
  if (!elements) return std::nullopt;
  std::vector<std::vector<std::string>> entries;
  entries.reserve(elements->size());
  std::vector<std::string> parts;
  for (const Config& element : *elements) {
    if (mergeEntry(element, parts)) entries.push_back(parts);
  }
  return entries;
}

std::unordered_set<BytePair, BytePairHash> BPETokenizer::adjacentPairs(const std::vector<std::string>& word) {
  std::unordered_set<BytePair, BytePairHash> pairs;
  for (std::size_t i = 0; i + 1 < word.size(); ++i) pairs.insert(BytePair{word[i], word[i + 1]});
  return pairs;
}

std::optional<std::int64_t> BPETokenizer::rank(const BytePair& pair) const {
  const Merge* merge = mergeOf(symbolOf(pair.a), symbolOf(pair.b));
  if (!merge) return std::nullopt;
  return merge->rank;
}

void BPETokenizer::mergedParts(std::string_view piece, std::vector<Part>& parts) const {
  // The first parts, one per code point (or byte).
  parts.clear();
  parts.reserve(piece.size());
  auto add = [&](Symbol symbol, std::size_t begin, std::size_t end) {
    parts.push_back(Part{symbol, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
  };
  scalars::forEach(piece, [&](char32_t c, std::size_t begin, std::size_t length) {
    Symbol symbol = codePointSymbol(piece, c, begin, length);
    if (symbol != kNoSymbol && symbolId_[symbol] != kNoId) {
      add(symbol, begin, begin + length);
      return;
    }
    if (fallsBackToBytes(piece.substr(begin, length))) {
      for (std::size_t i = 0; i < length; ++i) {
        add(byteSymbols_[static_cast<unsigned char>(piece[begin + i])], begin + i, begin + i + 1);
      }
      return;
    }
    add(symbol, begin, begin + length);
  });
  if (parts.size() < 2) return;
  if (parts.size() <= kScannedParts) {
    mergeByScanning(parts);
    return;
  }

  // A doubly linked list of the parts.
  struct Node {
    Part part;
    std::int32_t previous;
    std::int32_t next;
  };
  // Most words are short: their lists and queues reuse the thread's buffers
  // rather than allocating two for each word.
  const bool shortWord = piece.size() <= CachedWord::kLongestWord;
  thread_local std::vector<Node> shortNodes;
  std::vector<Node> longNodes;
  std::vector<Node>& nodes = shortWord ? shortNodes : longNodes;
  nodes.clear();
  nodes.reserve(parts.size());
  for (const Part& part : parts) {
    const auto index = static_cast<std::int32_t>(nodes.size());
    nodes.push_back(Node{part, index - 1, index + 1});
  }
  parts.clear();
  nodes.back().next = -1;

  // Candidate merges, the lowest rank first and of equal ranks the leftmost,
  // both in one key. A merge never shortens a part, so a pair that changed
  // since it was queued has a right part that ends elsewhere (or no longer
  // a left one): such a candidate is passed over without looking it up again.
  // A key occurs once (one merge at one place), so the order is the same
  // however the queue was built.
  struct Candidate {
    std::uint64_t key;  // rank in the high half, the left part's index in the low
    std::uint32_t end;  // where the right part ended when queued
    Symbol merged;
  };
  auto later = [](const Candidate& x, const Candidate& y) { return x.key > y.key; };
  thread_local std::vector<Candidate> shortQueue;
  std::vector<Candidate> longQueue;
  std::vector<Candidate>& queue = shortWord ? shortQueue : longQueue;
  queue.clear();
  queue.reserve(2 * nodes.size());
  auto candidate = [&](std::int32_t left) -> bool {
    const Node& leftNode = nodes[static_cast<std::size_t>(left)];
    const std::int32_t right = leftNode.next;
    if (right < 0) return false;
    const Node& rightNode = nodes[static_cast<std::size_t>(right)];
    const Part& rightPart = rightNode.part;
    const Merge* merge = mergeOf(leftNode.part.symbol, rightPart.symbol);
    if (!merge) return false;
    // Should this merge be made, the pairs it makes with its neighbours are
    // looked up next: fetched now, they need not wait one after another. A
    // long word has merges enough to hide the wait, and the fetches for its
    // thousands of candidates would only crowd the caches.
    if (shortWord && leftNode.previous >= 0) {
      prefetchMerge(nodes[static_cast<std::size_t>(leftNode.previous)].part.symbol, merge->merged);
    }
    if (shortWord && rightNode.next >= 0) {
      prefetchMerge(merge->merged, nodes[static_cast<std::size_t>(rightNode.next)].part.symbol);
    }
    queue.push_back(Candidate{(static_cast<std::uint64_t>(merge->rank) << 32) | static_cast<std::uint32_t>(left),
                              rightPart.end, merge->merged});
    return true;
  };
  auto offer = [&](std::int32_t left) {
    if (candidate(left)) std::push_heap(queue.begin(), queue.end(), later);
  };
  // The merge table of a large vocabulary is far larger than the caches:
  // its slots are fetched a few pairs ahead, and the two of a merge together.
  auto prefetchPair = [&](std::int32_t left) {
    const std::int32_t right = nodes[static_cast<std::size_t>(left)].next;
    if (right >= 0) {
      prefetchMerge(nodes[static_cast<std::size_t>(left)].part.symbol,
                    nodes[static_cast<std::size_t>(right)].part.symbol);
    }
  };
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < kAhead && i < nodes.size(); ++i) prefetchPair(static_cast<std::int32_t>(i));
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) prefetchPair(static_cast<std::int32_t>(i + kAhead));
    candidate(static_cast<std::int32_t>(i));
  }
  std::make_heap(queue.begin(), queue.end(), later);

  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), later);
    const Candidate top = queue.back();
    queue.pop_back();
    const auto position = static_cast<std::int32_t>(top.key & 0xFFFFFFFFu);
    Node& left = nodes[static_cast<std::size_t>(position)];
    if (left.part.begin == left.part.end || left.next < 0) continue;  // merged away, or last
    Node& right = nodes[static_cast<std::size_t>(left.next)];
    if (right.part.end != top.end) continue;
    left.part.symbol = top.merged;
    left.part.end = right.part.end;
    right.part.begin = right.part.end;  // marks it merged away
    left.next = right.next;
    if (left.next >= 0) nodes[static_cast<std::size_t>(left.next)].previous = position;
    if (left.previous >= 0) prefetchPair(left.previous);
    prefetchPair(position);
    if (left.previous >= 0) offer(left.previous);
    offer(position);
  }

  for (std::int32_t i = 0; i >= 0; i = nodes[static_cast<std::size_t>(i)].next) {
    parts.push_back(nodes[static_cast<std::size_t>(i)].part);
  }
}

void BPETokenizer::mergeByScanning(std::vector<Part>& parts) const {
  // Each pair's merge (rank, merged symbol), none: kNoRank. The pairs'
  // slots are fetched together, so their misses overlap.
  constexpr std::uint32_t kNoRank = UINT32_MAX;
  std::array<std::uint32_t, kScannedParts> ranks;
  std::array<Symbol, kScannedParts> merged;
  std::size_t count = parts.size();
  for (std::size_t k = 0; k + 1 < count; ++k) prefetchMerge(parts[k].symbol, parts[k + 1].symbol);
  auto look = [&](std::size_t k) {
    const Merge* merge = mergeOf(parts[k].symbol, parts[k + 1].symbol);
    ranks[k] = merge ? merge->rank : kNoRank;
    merged[k] = merge ? merge->merged : kNoSymbol;
  };
  for (std::size_t k = 0; k + 1 < count; ++k) look(k);
  while (count > 1) {
    // The lowest rank, of equal ranks the leftmost.
    std::size_t best = 0;
    for (std::size_t k = 1; k + 1 < count; ++k) {
      if (ranks[k] < ranks[best]) best = k;
    }
    if (ranks[best] == kNoRank) break;
    parts[best].symbol = merged[best];
    // Its id, which the word's tokens are turned into, sits in a table far
    // larger than the nearer caches: fetched now, it is there at the end.
    __builtin_prefetch(&symbolId_[merged[best]]);
    parts[best].end = parts[best + 1].end;
    for (std::size_t k = best + 1; k + 1 < count; ++k) {
      parts[k] = parts[k + 1];
      ranks[k] = ranks[k + 1];
      merged[k] = merged[k + 1];
    }
    --count;
    if (best > 0) look(best - 1);
    if (best + 1 < count) look(best);
  }
  parts.resize(count);
}

std::string BPETokenizer::applyMerges(const std::string& piece) const {
  std::vector<Part> parts;
  mergedParts(piece, parts);
  if (parts.size() <= 1) return piece;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    if (parts[i].symbol == kNoSymbol) {
      out.append(piece, parts[i].begin, parts[i].end - parts[i].begin);
    } else {
      out += symbols_.text(parts[i].symbol);
    }
  }
  return out;
}

std::vector<std::string> BPETokenizer::tokensOf(std::string_view piece) const {
  thread_local std::vector<Part> shortParts;
  std::vector<Part> longParts;
  std::vector<Part>& parts = piece.size() <= CachedWord::kLongestWord ? shortParts : longParts;
  mergedParts(piece, parts);
  std::vector<std::string> tokens;
  tokens.reserve(parts.size());
  for (const Part& part : parts) {
    const std::string_view text = piece.substr(part.begin, part.end - part.begin);
    const std::int64_t id = part.symbol == kNoSymbol ? kNoId : symbolId_[part.symbol];
    if (id != kNoId && (!unknownTokenId_ || id != *unknownTokenId_)) {
      tokens.emplace_back(symbols_.text(part.symbol));  // a byte token's text is not the byte
    } else if (id == kNoId && dropsUnknownParts_) {
      continue;
    } else {
      for (unsigned char byte : text) tokens.push_back(byteTokenTexts()[byte]);
    }
  }
  return tokens;
}

void BPETokenizer::idsOf(std::string_view piece, std::vector<std::int64_t>& ids) const {
  thread_local std::vector<Part> shortParts;
  std::vector<Part> longParts;
  std::vector<Part>& parts = piece.size() <= CachedWord::kLongestWord ? shortParts : longParts;
  mergedParts(piece, parts);
  for (const Part& part : parts) {
    const std::int64_t id = part.symbol == kNoSymbol ? kNoId : symbolId_[part.symbol];
    if (id != kNoId && (!unknownTokenId_ || id != *unknownTokenId_)) {
      ids.push_back(id);
    } else if (id == kNoId && dropsUnknownParts_) {
      continue;
    } else {
      for (std::uint32_t i = part.begin; i < part.end; ++i) ids.push_back(byteTokenIds_[static_cast<unsigned char>(piece[i])]);
    }
  }
}

void BPETokenizer::wordEnds(std::string_view piece, std::vector<std::uint32_t>& ends) const {
  ends.clear();
  if (cutsBeforeMarkers_ && piece.find(symbols_.text(wordMarker_), 1) != std::string_view::npos) {
    // A merge across the cut would join a left part ending in the code
    // point's part to a right one beginning with the marker: the part's
    // last code point is the code point, or '>' of a byte token.
    std::size_t previousBegin = 0;
    std::size_t previousLength = 0;
    char32_t previous = kWordMarker;
    scalars::forEach(piece, [&](char32_t c, std::size_t begin, std::size_t length) {
      if (c == kWordMarker && begin > 0 && previous != kWordMarker) {
        char32_t last = previous;
        const Symbol symbol = codePointSymbol(piece, previous, previousBegin, previousLength);
        if ((symbol == kNoSymbol || symbolId_[symbol] == kNoId) &&
            fallsBackToBytes(piece.substr(previousBegin, previousLength))) {
          last = U'>';
        }
        if (!std::binary_search(joinedBeforeMarker_.begin(), joinedBeforeMarker_.end(), last)) {
          ends.push_back(static_cast<std::uint32_t>(begin));
        }
      }
      previous = c;
      previousBegin = begin;
      previousLength = length;
    });
  }
  ends.push_back(static_cast<std::uint32_t>(piece.size()));
}

struct BPETokenizer::Remembered {
  CachedWord::Place* place = nullptr;  // none for a word not remembered
};

BPETokenizer::Remembered BPETokenizer::remembered(std::string_view word, std::size_t hash) const {
  if (word.size() > CachedWord::kLongestWord || rememberedWords_ == 0) return {};
  thread_local CachedWord cache;
  CachedWord::Table& table = cache.of(generation_, rememberedWords_);
  const std::size_t set = hash & (table.later.size() - 1);
  const auto tag = static_cast<std::uint16_t>((hash >> 48) | 1u);
  std::uint32_t* places = table.places.data() + 2 * set;
  CachedWord::Table::Head& head = table.heads[set];
  auto& tags = head.tags;
  for (std::uint8_t place = 0; place < 2; ++place) {
    if (tags[place] == tag && table.made[places[place] - 1].word == word) {
      table.later[set] = place;
      return {&table.made[places[place] - 1]};
    }
  }
  std::uint16_t& seen = head.seen[(hash >> 16) & 1];
  const auto mark = static_cast<std::uint16_t>((hash >> 32) | 1u);
  if (seen != mark) {
    seen = mark;
    return {};
  }
  const std::uint8_t place = tags[0] == 0 ? 0 : tags[1] == 0 ? 1 : table.later[set] ^ 1;
  if (places[place] == 0) {
    table.made.emplace_back();
    places[place] = static_cast<std::uint32_t>(table.made.size());
  }
  CachedWord::Place& taken = table.made[places[place] - 1];
  tags[place] = tag;
  taken.word.assign(word);
  taken.hasTokens = false;
  taken.hasIds = false;
  table.later[set] = place;
  return {&taken};
}

std::vector<std::string> BPETokenizer::tokenize(const std::string& text) const {
  if (text.empty()) return {};
  // One hash serves the whole-word lookup and the word memory.
  const std::size_t hash = SymbolTable::hashOf(text);
  if (ignoreMerges_) {
    const Symbol whole = wholeWordSymbol(text, hash);
    if (whole != kNoSymbol && symbolId_[whole] != kNoId && (!unknownTokenId_ || symbolId_[whole] != *unknownTokenId_)) {
      return {text};
    }
  }
  CachedWord::Place* place = remembered(text, hash).place;
  if (place && place->hasTokens) return place->tokens;
  thread_local std::vector<std::uint32_t> ends;
  wordEnds(text, ends);
  std::vector<std::string> tokens;
  if (ends.size() == 1) {
    tokens = tokensOf(text);
  } else {
    std::uint32_t begin = 0;
    for (const std::uint32_t end : ends) {
      appendWordTokens(std::string_view(text).substr(begin, end - begin), tokens);
      begin = end;
    }
  }
  // Remembering the words may have given the piece's place to one of them.
  if (place && place->word == text) {
    place->tokens = tokens;
    place->hasTokens = true;
  }
  return tokens;
}

void BPETokenizer::appendWordTokens(std::string_view word, std::vector<std::string>& tokens) const {
  CachedWord::Place* place = remembered(word, SymbolTable::hashOf(word)).place;
  if (!place) {
    std::vector<std::string> merged = tokensOf(word);
    tokens.insert(tokens.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    return;
  }
  if (!place->hasTokens) {
    place->tokens = tokensOf(word);
    place->hasTokens = true;
  }
  tokens.insert(tokens.end(), place->tokens.begin(), place->tokens.end());
}

void BPETokenizer::appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const {
  if (text.empty()) return;
  const std::size_t hash = SymbolTable::hashOf(text);
  if (ignoreMerges_) {
    const Symbol whole = wholeWordSymbol(text, hash);
    if (whole != kNoSymbol && symbolId_[whole] != kNoId && (!unknownTokenId_ || symbolId_[whole] != *unknownTokenId_)) {
      ids.push_back(symbolId_[whole]);
      return;
    }
  }
  const std::size_t start = ids.size();
  // A piece that comes again is found whole, with one look.
  CachedWord::Place* place = remembered(text, hash).place;
  if (place && place->hasIds) {
    ids.insert(ids.end(), place->ids.begin(), place->ids.end());
  } else {
    thread_local std::vector<std::uint32_t> ends;
    wordEnds(text, ends);
    if (ends.size() == 1) {
      idsOf(text, ids);
    } else {
      std::uint32_t begin = 0;
      for (const std::uint32_t end : ends) {
        appendWordIds(text.substr(begin, end - begin), ids);
        begin = end;
      }
    }
    // Remembering the words may have given the piece's place to one of them.
    if (place && place->word == text) {
      place->ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.end());
      place->hasIds = true;
    }
  }
  for (std::size_t i = start; i < ids.size(); ++i) {
    if (ids[i] == kNoId) throw TokenizerError::malformedVocab();
  }
}

void BPETokenizer::appendWordIds(std::string_view word, std::vector<std::int64_t>& ids) const {
  const std::size_t start = ids.size();
  CachedWord::Place* place = remembered(word, SymbolTable::hashOf(word)).place;
  if (place && place->hasIds) {
    ids.insert(ids.end(), place->ids.begin(), place->ids.end());
  } else {
    idsOf(word, ids);
    if (place) {
      place->ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.end());
      place->hasIds = true;
    }
  }
}

std::vector<std::string> BPETokenizer::byteFallbackTokens(const std::string& text) {
  std::vector<std::string> tokens;
  tokens.reserve(text.size());
  for (unsigned char byte : text) tokens.push_back(byteTokenTexts()[byte]);
  return tokens;
}

std::optional<std::int64_t> BPETokenizer::convertTokenToId(const std::string& token) const {
  const Symbol s = symbolOf(token);
  if (s != kNoSymbol && symbolId_[s] != kNoId) return symbolId_[s];
  return unknownTokenId_;
}

std::optional<std::string> BPETokenizer::convertIdToToken(std::int64_t id) const {
  Symbol token = kNoSymbol;
  if (id >= 0 && static_cast<std::uint64_t>(id) < tokenOfId_.size()) {
    token = tokenOfId_[static_cast<std::size_t>(id)];
  } else if (auto it = otherIdsToTokens_.find(id); it != otherIdsToTokens_.end()) {
    token = it->second;
  }
  if (token == kNoSymbol) return std::nullopt;
  return std::string(symbols_.text(token));
}

}  // namespace brintholm
