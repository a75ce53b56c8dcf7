// `UnigramTokenizer`: the Unigram model of SentencePiece-style tokenizers. It
// splits one pre-tokenized word into vocabulary pieces whose summed scores
// are highest: a trie finds the pieces that start at each character, a
// lattice holds them, and a left-to-right best-path pass picks the
// segmentation. A character no piece covers becomes a piece of its own with
// the unknown id; with the model's "byte_fallback", each run of such
// characters becomes its byte pieces ("<0xE6>") when the vocabulary has them
// all. `T5Tokenizer` is the same model under its own name.
//
//   UnigramTokenizer model(tokenizerConfig, tokenizerData, addedTokens);
//   model.tokenize("abc");   // "ab", "c" for the pieces a, b, ab
//
// Positions count code points, as in the reference library, and paths are
// scored in double precision, each score as the reference reads its text
// (which is not always the nearest double); pieces are found by their
// bytes in the same trie that gives a piece's id, so every piece found has
// an id. Of two equally good paths the one whose last piece starts earlier
// (the longer piece) wins, at every position, as in the reference. `tokenize` runs the reference's left-to-right best-path pass
// over byte positions directly; `TokenLattice` is the same search over
// explicit nodes.
//
// The model is immutable after construction; any thread. A lattice belongs
// to one call of `tokenize`. Releasing a lattice node releases its chain of
// predecessors in a loop, never by recursion, so the chain of a long text
// cannot exhaust the stack.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/tokenizers/tokenizing_model.h"

namespace brintholm {

// The vocabulary's pieces as paths of bytes in one double array: the child
// of a node for a byte sits at the node's base plus the byte, and is that
// node's child only if it names the node as its parent. A walk reads one
// small unit per byte, the siblings lie side by side, and no probe sequence
// or hash is computed, where a walk through a hashed table of edges costs a
// hash and a cache miss or two per byte. Built once from all pieces, then
// read-only; any thread may search it at once.
class PieceTrie {
public:
  static constexpr std::int32_t kNoValue = -1;

  PieceTrie();
  // Each non-empty text to its value; of equal texts the first one's stays.
  PieceTrie(const std::vector<std::pair<std::string_view, std::int32_t>>& entries);

  // `each(end, value)` for every text that `text` holds from byte `at` on,
  // shortest first; `end` is the byte after it.
  template <class Each>
  void forEachPrefix(std::string_view text, std::size_t at, Each each) const {
    const Unit* units = units_.data();
    std::uint32_t node = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      // Every base leaves room for the largest byte: no bounds check.
      const std::uint32_t child = units[node].base + static_cast<unsigned char>(text[i]);
      if (units[child].parent != node) return;
      node = child;
      if (units[node].value != kNoValue) each(i + 1, units[node].value);
    }
  }

  // The value of a whole text, else kNoValue.
  std::int32_t find(std::string_view text) const;
  // False when some non-empty text was given twice.
  bool distinct() const { return distinct_; }

private:
  struct Unit {
    std::uint32_t base = 0;
    std::uint32_t parent = kFree;
    std::int32_t value = kNoValue;
  };
  static constexpr std::uint32_t kFree = UINT32_MAX;  // no node is its parent
  std::vector<Unit> units_;  // the root first
  bool distinct_ = true;
};

// A trie of character sequences (each character a UTF-8 text).
class Trie {
public:
  Trie();

  // Marks the end of the sequence as a leaf; an empty sequence marks the
  // root, which a prefix search never reports.
  void insert(const std::vector<std::string>& sequence);
  void append(const std::vector<std::vector<std::string>>& sequences);

  class LeavesWithCommonPrefixIterator;
  // The prefixes of `text` (characters) that are whole sequences.
  LeavesWithCommonPrefixIterator leavesWithCommonPrefix(const std::vector<std::string_view>& text,
                                                        std::size_t from = 0) const;

private:
  struct Node {
    bool isLeaf = false;
    std::unordered_map<std::string, std::uint32_t> children;
  };
  // Nodes by index, the root first: no node owns another, so a deep trie is
  // released without recursion.
  std::vector<Node> nodes_;
};

// Each call of `next` gives the length (in characters) of the next prefix
// that is a whole sequence, shortest first, and nothing once the text leaves
// the trie or ends. The trie and the text must outlive the iterator.
class Trie::LeavesWithCommonPrefixIterator {
public:
  std::optional<std::size_t> next();

private:
  friend class Trie;
  LeavesWithCommonPrefixIterator(const Trie& trie, const std::vector<std::string_view>& text, std::size_t from)
      : trie_(&trie), text_(&text), position_(from), start_(from) {}

  const Trie* trie_;
  const std::vector<std::string_view>* text_;
  std::uint32_t node_ = 0;
  std::size_t position_;
  std::size_t start_;
  bool finished_ = false;
};

class TokenLatticeNode {
public:
  TokenLatticeNode(std::int64_t tokenId, std::size_t startOffset, std::size_t length, double score)
      : tokenId(tokenId), startOffset(startOffset), length(length), score(score) {}
  ~TokenLatticeNode();
  TokenLatticeNode(const TokenLatticeNode&) = delete;
  TokenLatticeNode& operator=(const TokenLatticeNode&) = delete;

  std::string description() const;

  const std::int64_t tokenId;
  const std::size_t startOffset;  // characters
  const std::size_t length;       // characters
  const double score;
  // The best predecessor and the best total score of a path from the start
  // up to and including this node; set by the best-path pass.
  std::shared_ptr<TokenLatticeNode> prev;
  double backtraceScore = 0;
};

class TokenLattice {
public:
  TokenLattice(std::string sentence, std::int64_t bosTokenId, std::int64_t eosTokenId);
  // Fixed in place: `characters()` views its own sentence.
  TokenLattice(const TokenLattice&) = delete;
  TokenLattice& operator=(const TokenLattice&) = delete;

  void insert(std::size_t startOffset, std::size_t length, double score, std::int64_t tokenId);
  // The nodes from the start of the sentence to its end, neither the begin
  // nor the end node; empty when no path crosses the sentence.
  std::vector<std::shared_ptr<TokenLatticeNode>> bestPath();
  // The sentence's text under each node of the best path.
  std::vector<std::string> bestPathPieces();

  const std::string& sentence() const { return sentence_; }
  // The sentence's characters, as views into `sentence()`.
  const std::vector<std::string_view>& characters() const { return characters_; }
  const std::vector<std::shared_ptr<TokenLatticeNode>>& nodes() const { return nodes_; }
  const std::vector<std::vector<std::shared_ptr<TokenLatticeNode>>>& beginNodes() const { return beginNodes_; }
  const std::vector<std::vector<std::shared_ptr<TokenLatticeNode>>>& endNodes() const { return endNodes_; }

private:
  std::string sentence_;
  std::vector<std::string_view> characters_;
  std::vector<std::size_t> boundaries_;  // byte offset of each character position, n + 1 of them
  std::int64_t bosTokenId_;
  std::int64_t eosTokenId_;
  std::vector<std::shared_ptr<TokenLatticeNode>> nodes_;
  std::vector<std::vector<std::shared_ptr<TokenLatticeNode>>> beginNodes_;
  std::vector<std::vector<std::shared_ptr<TokenLatticeNode>>> endNodes_;
};

class UnigramTokenizer : public TokenizingModel {
public:
  struct SentencePieceToken {
    std::string token;
    // As the reference reads the file's text: rounded to single precision,
    // scores that differ in a far digit would tie and break the other way.
    double score = 0;
  };

  // Throws TokenizerError: missingVocab without a "vocab" array under
  // "model"; malformedVocab for an entry that is not [piece, ..., score], a
  // piece listed twice, or an "unkId" that is missing or no index of the
  // vocabulary. The added-token table is not used.
  UnigramTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenTable& addedTokens);

  std::vector<std::string> tokenize(const std::string& text) const override;
  void appendTokenIds(std::string_view text, std::vector<std::int64_t>& ids) const override;
  std::optional<std::int64_t> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;

  // Always " ", whatever the configuration says.
  std::optional<std::string> bosToken() const override { return bosToken_; }
  std::optional<std::int64_t> bosTokenId() const override { return bosTokenId_; }
  // The configuration's eos token when it is a plain string.
  std::optional<std::string> eosToken() const override { return eosToken_; }
  std::optional<std::int64_t> eosTokenId() const override { return eosTokenId_; }
  std::optional<std::string> unknownToken() const override { return unknownPiece_.token; }
  std::optional<std::int64_t> unknownTokenId() const override { return unknownTokenId_; }
  bool fuseUnknownTokens() const override { return true; }

  const std::vector<SentencePieceToken>& vocab() const { return vocab_; }
  const SentencePieceToken& unknownPiece() const { return unknownPiece_; }
  double minScore() const { return minScore_; }

private:
  std::vector<SentencePieceToken> vocab_;
  SentencePieceToken unknownPiece_;
  std::optional<std::int64_t> unknownTokenId_;
  double minScore_ = 999;
  std::optional<std::string> bosToken_ = " ";
  std::optional<std::int64_t> bosTokenId_;
  std::optional<std::string> eosToken_;
  std::optional<std::int64_t> eosTokenId_;
  PieceTrie pieces_;  // every non-empty piece to its id
  std::optional<std::int64_t> emptyPieceId_;
  std::vector<double> scores_;
  bool byteFallback_ = false;
  std::array<std::int64_t, 256> byteIds_{};  // each byte's piece "<0xHH>", -1 without one

  struct PathStep {
    std::size_t start;  // byte where the piece starts
    std::int64_t id;    // the unknown id for a piece the vocabulary lacks
  };
  std::optional<std::int64_t> idOf(std::string_view piece) const;
  // The best path over a non-empty text, then a step at its end; the
  // thread's own array, valid until its next search.
  const std::vector<PathStep>& bestPath(std::string_view text) const;

  // Appends the byte pieces "<0xHH>" of the run when the vocabulary holds
  // every one of them; else appends nothing and answers false.
  bool spelledInBytes(const std::string& run, std::vector<std::string>& pieces) const;
};

// The Unigram model under the class name "T5Tokenizer".
class T5Tokenizer : public UnigramTokenizer {
public:
  using UnigramTokenizer::UnigramTokenizer;
};

}  // namespace brintholm
