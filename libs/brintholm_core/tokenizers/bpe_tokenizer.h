// `BPETokenizer`: the byte-pair-encoding model. It splits one pre-tokenized
// word into its code points and merges neighbours by the ranked merges of
// "tokenizer.json" as the reference library does: the lowest-ranked pair
// first, the leftmost of equal pairs first, one merge at a time. Parts the
// vocabulary holds are kept, every other part becomes byte tokens ("<0xC3>"),
// or, when the model section's "unk_token" is null, is dropped, as the
// reference drops it.
// With "ignore_merges" a word that is itself a vocabulary entry is taken
// whole. Also the process-wide byte tables of byte-level tokenizers: each of
// the 256 bytes as one printable character and back.
//
//   BPETokenizer model(tokenizerConfig, tokenizerData, addedTokens);
//   model.tokenize("\u0120world");   // the merged parts, e.g. "\u0120world"
//
// Merge members and vocabulary tokens compare byte for byte: a precomposed
// and a decomposed accented letter are two texts. A word costs about its
// length times the logarithm of it (a queue of candidate merges over a list
// of parts). The words of at most 256 bytes that a thread tokenized are
// remembered, per thread and model, so a repeated word is not merged again:
// at least `rememberedWords` sets of two places, a word's set chosen by its
// hash, each set keeping the two words it was last asked for; a word is
// kept the second time it is asked for. A piece of several words behind the
// word marker "\u2581" (no pre-tokenizer cut it) is merged and remembered
// word by word wherever the merges cannot join across the marker.
//
// Immutable after construction (the per-thread memory aside, which no caller
// sees); any thread. The byte tables are built once, on first use from any
// thread, and read-only afterwards.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/tokenizing_model.h"

namespace brintholm {

// One merge: its left and right member, compared byte for byte.
struct BytePair {
  std::string a;
  std::string b;
  friend bool operator==(const BytePair& x, const BytePair& y) = default;
};

struct BytePairHash {
  std::size_t operator()(const BytePair& pair) const;
};

class BPETokenizer : public TokenizingModel {
public:
  // Throws BrintholmCoreError (no merge list: "BPETokenizer requires merges")
  // or TokenizerError::missingVocab (no vocabulary object).
  static constexpr std::size_t kRememberedWords = 10000;

  // `rememberedWords` 0 remembers nothing.
  BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenTable& addedTokens,
               std::size_t rememberedWords = kRememberedWords);
  ~BPETokenizer() override;

  std::vector<std::string> tokenize(const std::string& text) const override;
  void appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const override;
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;

  std::optional<std::string> bosToken() const override { return bosToken_; }
  std::optional<std::int64_t> bosTokenId() const override { return bosTokenId_; }
  std::optional<std::string> eosToken() const override { return eosToken_; }
  std::optional<std::int64_t> eosTokenId() const override { return eosTokenId_; }
  std::optional<std::string> unknownToken() const override { return unknownToken_; }
  std::optional<std::int64_t> unknownTokenId() const override { return unknownTokenId_; }
  bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

  // The merged parts of one piece joined by single spaces.
  std::string applyMerges(const std::string& piece) const;
  // The rank of a merge, lowest first; nothing when it is not a merge.
  std::optional<std::int64_t> rank(const BytePair& pair) const;

  // Merge entries of a list: a string split at every space (empty parts
  // kept), an array's strings; other elements give no entry.
  static std::optional<std::vector<std::vector<std::string>>> mergeList(const Config& merges);
  static std::unordered_set<BytePair, BytePairHash> adjacentPairs(const std::vector<std::string>& word);
  // Every UTF-8 byte of the text as a token "<0xHH>".
  static std::vector<std::string> byteFallbackTokens(const std::string& text);

private:
  // A text the vocabulary or a merge names; merges work on their indices.
  using Symbol = std::uint32_t;
  static constexpr Symbol kNoSymbol = UINT32_MAX;
  struct Merge {
    // A list longer than 2^32 entries cannot be held in memory as `Config` values.
    std::uint32_t rank;
    Symbol merged;
  };
  // One part of a merged word: its symbol (kNoSymbol for a code point that
  // no vocabulary entry or merge names) and its bytes in the word.
  struct Part {
    Symbol symbol;
    std::uint32_t begin;
    std::uint32_t end;
  };
  struct CachedWord;
  static constexpr std::int64_t kNoId = INT64_MIN;

  Symbol symbolOf(std::string_view text) const;
  // The symbol a code point of the piece starts as, before byte fallback.
  Symbol codePointSymbol(std::string_view piece, char32_t c, std::size_t begin, std::size_t length) const {
    if (c < kSmallCodePoints) return smallCodePoints_[c];
    return c == kWordMarker ? wordMarker_ : symbolOf(piece.substr(begin, length));
  }
  // The symbol of a word that may be a token whole ("ignore_merges"): most
  // words are not, and a filter of two bits per hash, which the caches
  // hold, tells most of those without the symbol table, which they do not.
  Symbol wholeWordSymbol(std::string_view word, std::size_t hash) const;
  // Whether a code point without id becomes byte tokens: every byte has one.
  bool fallsBackToBytes(std::string_view bytes) const {
    return !byteSymbols_.empty() && std::all_of(bytes.begin(), bytes.end(), [&](char b) {
      return byteSymbols_[static_cast<unsigned char>(b)] != kNoSymbol;
    });
  }
  Symbol internSymbol(std::string_view text);
  Symbol internSymbol(std::string_view text, std::size_t hash);
  const Merge* mergeOf(Symbol left, Symbol right) const;
  // Starts fetching the pair's slot of the large table (none for a hot pair).
  void prefetchMerge(Symbol left, Symbol right) const;
  // The merged parts of one piece, into `parts` (cleared first).
  void mergedParts(std::string_view piece, std::vector<Part>& parts) const;
  // Merges a few parts by finding the lowest-ranked pair anew after every
  // merge: for a short word cheaper than the queue of candidates, which
  // costs more than the scan it saves.
  static constexpr std::size_t kScannedParts = 32;
  void mergeByScanning(std::vector<Part>& parts) const;
  std::vector<std::string> tokensOf(std::string_view piece) const;
  // The ids of the tokens `tokensOf` gives, appended; kNoId for a token
  // without id.
  void idsOf(std::string_view piece, std::vector<std::int64_t>& ids) const;
  // A piece without a pre-tokenizer's cuts is often a whole line of words,
  // each behind a word marker: where no merge can join across a marker, the
  // words merge (and are remembered) one by one, with the same tokens as the
  // whole line. The ends of those words in the piece, into `ends` (cleared
  // first); one end, the piece's, where it cannot be cut.
  void wordEnds(std::string_view piece, std::vector<std::uint32_t>& ends) const;
  void appendWordIds(std::string_view word, std::vector<std::int64_t>& ids) const;
  void appendWordTokens(std::string_view word, std::vector<std::string>& tokens) const;
  // The remembered place of a word of that hash (`SymbolTable::hashOf`),
  // found or taken for it; none for a word asked for the first time.
  struct Remembered;
  Remembered remembered(std::string_view word, std::size_t hash) const;

  // Every symbol's text, one after another in one buffer, and an open-
  // addressing index of them: building the model looks up three texts for
  // each of hundreds of thousands of merges, and a node-based map costs
  // several cache misses for each.
  class SymbolTable {
  public:
    void reserve(std::size_t count);
    Symbol find(std::string_view text) const;
    Symbol find(std::string_view text, std::size_t hash) const;
    // The symbol of the text of that hash, added when new.
    Symbol intern(std::string_view text, std::size_t hash);
    // Starts fetching what finding a text of that hash reads at a step: the
    // slot (0), then the offset (1) and the bytes (2) of the text it holds.
    // Each step reads what the one before fetched.
    void prefetch(std::size_t hash, int step) const;
    static std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>()(text); }
    std::string_view text(Symbol symbol) const {
      return std::string_view(bytes_).substr(begins_[symbol], begins_[symbol + 1] - begins_[symbol]);
    }
    std::size_t size() const { return begins_.size() - 1; }

  private:
    struct Slot {
      std::uint32_t tag;  // the hash's high half, which rules out most texts without reading them
      Symbol symbol = kNoSymbol;
    };

    std::string bytes_;
    std::vector<std::size_t> begins_{0};
    std::vector<Slot> slots_;
  };
  SymbolTable symbols_;
  // Each symbol's vocabulary id (kNoId for a text only a merge names).
  std::vector<std::int64_t> symbolId_;
  // Code points below U+0800 to their symbol, looked up once.
  static constexpr char32_t kSmallCodePoints = 0x800;
  std::vector<Symbol> smallCodePoints_;
  // The word marker U+2581 that stands for a space, looked up once; when it
  // is a token, pieces are cut before it, but only behind a code point that
  // no merge's left member ending in it joins to a right member beginning
  // with the marker (those code points sorted).
  static constexpr char32_t kWordMarker = 0x2581;
  Symbol wordMarker_ = kNoSymbol;
  bool cutsBeforeMarkers_ = false;
  std::vector<char32_t> joinedBeforeMarker_;
  // Memory for a table far larger than the address translation's caches
  // cover: in huge pages where the system grants them on advice, so that
  // its lookups, which mostly miss the data caches, do not also wait for a
  // walk of the page tables. Smaller tables take ordinary memory.
  static void* allocateLargeTable(std::size_t bytes);
  static void freeLargeTable(void* table) noexcept;
  template <class T>
  struct LargeTableAllocator {
    using value_type = T;
    LargeTableAllocator() = default;
    template <class U>
    LargeTableAllocator(const LargeTableAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLargeTable(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { freeLargeTable(p); }
    friend bool operator==(const LargeTableAllocator&, const LargeTableAllocator&) { return true; }
  };
  // Left and right symbol (high and low 32 bits) to the merge, in one flat
  // array probed in order: merging a long word looks pairs up thousands of
  // times, and a node-based map costs a cache miss or two for each.
  class MergeTable {
  public:
    void reserve(std::size_t count);
    void insertOrAssign(std::uint64_t key, Merge merge);
    const Merge* find(std::uint64_t key) const;
    void prefetch(std::uint64_t key) const;
    std::size_t size() const { return size_; }
    template <class Each>
    void forEach(Each each) const {
      for (const Slot& slot : slots_) {
        if (slot.key != kEmpty) each(slot.key, slot.merge);
      }
    }

  private:
    struct Slot {
      std::uint64_t key = kEmpty;
      Merge merge{};
    };
    static constexpr std::uint64_t kEmpty = UINT64_MAX;  // no pair of two symbols
    std::size_t slotOf(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }

    std::vector<Slot, LargeTableAllocator<Slot>> slots_;
    std::size_t size_ = 0;
    int shift_ = 64;
  };
  MergeTable merges_;
  // The merges of pairs of the lowest symbols, the members of the first
  // merges, in a dense table: most pairs of most words are looked up there,
  // and only the rest in the large table, which is far larger than the
  // caches. The dense table holds two bytes per pair, an index into the
  // list of those merges (0: no merge), so that it stays in the nearer
  // caches beside the filter; 255 symbols give fewer pairs than indices.
  static constexpr Symbol kHotSymbols = 255;
  Symbol hotSymbols_ = 0;
  std::vector<std::uint16_t> hotIndex_;
  std::vector<Merge> hotMerges_;
  // Two bits per hash of each merge's pair in one word, about eight bits
  // per merge, which the caches hold: most pairs that are no merge are told
  // by one read of it, without the large table, and two bits let about
  // half as many of them through as one would.
  std::vector<std::uint64_t> pairFilter_;
  int pairFilterShift_ = 64;
  struct FilterBits {
    std::size_t word;
    std::uint64_t mask;
  };
  FilterBits pairFilterBits(std::uint64_t key) const {
    const std::uint64_t h = key * 0xD6E8FEB86659FD93ull;
    // The word from the product's top bits, the bits from its middle: its
    // low bits depend on the right symbol's alone.
    return {static_cast<std::size_t>(h >> pairFilterShift_),
            (std::uint64_t{1} << ((h >> 22) & 63)) | (std::uint64_t{1} << ((h >> 28) & 63))};
  }
  bool mayBeMerge(std::uint64_t key) const {
    const FilterBits bits = pairFilterBits(key);
    return (pairFilter_[bits.word] & bits.mask) == bits.mask;
  }
  // Each id's token: ids from 0 up to a few times the vocabulary's size in
  // a flat array (the usual case), others in a map.
  std::vector<Symbol> tokenOfId_;
  std::unordered_map<std::int64_t, Symbol> otherIdsToTokens_;
  // Byte fallback before merging, as the reference does with "byte_fallback":
  // each byte's "<0xHH>" symbol, when all 256 exist.
  std::vector<Symbol> byteSymbols_;
  // Each byte's "<0xHH>" token's id as `convertTokenToId` answers it (kNoId for none).
  std::array<std::int64_t, 256> byteTokenIds_{};
  bool ignoreMerges_ = false;
  // With ignoreMerges_: two bits of one word per hash of each text with an id.
  std::vector<std::uint64_t> wordFilter_;
  std::size_t wordFilterWord(std::size_t hash) const { return (hash >> 7) & (wordFilter_.size() - 1); }
  static std::uint64_t wordFilterMask(std::size_t hash) {
    return (std::uint64_t{1} << ((hash >> 40) & 63)) | (std::uint64_t{1} << ((hash >> 46) & 63));
  }
  // The model section says it has no unknown token ("unk_token": null).
  bool dropsUnknownParts_ = false;
  std::size_t rememberedWords_;
  // Tells this model's remembered words from those of a model that once
  // lived at the same address.
  std::uint64_t generation_;

  std::optional<std::string> bosToken_;
  std::optional<std::int64_t> bosTokenId_;
  std::optional<std::string> eosToken_;
  std::optional<std::int64_t> eosTokenId_;
  std::optional<std::string> unknownToken_;
  std::optional<std::int64_t> unknownTokenId_;
  bool fuseUnknownTokens_ = false;
};

// Byte to its one-character text (UTF-8): printable bytes stand for
// themselves, the other 68 take U+0100 onwards in byte order.
const std::array<std::string, 256>& byteToCharacter();
// The inverse: one-character text to byte.
const std::unordered_map<std::string, std::uint8_t>& characterToByte();
// The byte a code point of the table stands for; nothing outside the table.
std::optional<std::uint8_t> byteOfCharacter(char32_t c);

}  // namespace brintholm
