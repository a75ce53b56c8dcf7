// `ByteTrie`: texts as paths of bytes, each ending at a node that carries a
// value, for finding every text that starts at a position of a longer one in
// one walk (the Unigram model's pieces, the added tokens).
//
//   ByteTrie trie;
//   trie.insert("ab", 7);
//   trie.forEachPrefix("abc", 0, [](std::size_t end, std::int64_t value) { ... });  // end 2, value 7
//
// The edges live in one flat table probed in order: a search looks up an
// edge for every byte it walks, and a node-based map costs a cache miss or
// two for each. Built once, then read-only; any thread may search it at once.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace brintholm {

class ByteTrie {
public:
  static constexpr std::int64_t kNoValue = -1;

  ByteTrie() : values_{kNoValue} {}

  // Gives the node the text ends at `value` unless it already has one. An
  // empty text marks the root, which no search reports.
  void insert(std::string_view text, std::int64_t value) {
    if (edges_.empty()) grow();
    std::uint32_t node = 0;
    for (unsigned char byte : text) {
      const std::uint64_t k = key(node, byte);
      Edge* edge = slotOf(k);
      if (edge->key == kEmpty) {
        if (2 * (count_ + 1) > edges_.size()) {
          grow();
          edge = slotOf(k);
        }
        *edge = Edge{k, static_cast<std::uint32_t>(values_.size())};
        ++count_;
        values_.push_back(kNoValue);
      }
      node = edge->next;
    }
    if (node != 0 && values_[node] == kNoValue) values_[node] = value;
  }

  // `each(end, value)` for every inserted text that `text` holds from byte
  // `at` on, shortest first; `end` is the byte after it.
  template <class Each>
  void forEachPrefix(std::string_view text, std::size_t at, Each each) const {
    std::uint32_t node = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      if (edges_.empty()) return;
      const Edge* edge = slotOf(key(node, static_cast<unsigned char>(text[i])));
      if (edge->key == kEmpty) return;
      node = edge->next;
      if (values_[node] != kNoValue) each(i + 1, values_[node]);
    }
  }

private:
  static std::uint64_t key(std::uint32_t node, unsigned char byte) { return (static_cast<std::uint64_t>(node) << 8) | byte; }

  struct Edge {
    std::uint64_t key;
    std::uint32_t next;
  };
  static constexpr std::uint64_t kEmpty = UINT64_MAX;  // no node and byte give it

  // The slot that holds the edge of `k`, or the empty slot where it would go.
  Edge* slotOf(std::uint64_t k) { return const_cast<Edge*>(std::as_const(*this).slotOf(k)); }
  const Edge* slotOf(std::uint64_t k) const {
    const std::size_t mask = edges_.size() - 1;
    for (std::size_t i = (k * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
      if (edges_[i].key == k || edges_[i].key == kEmpty) return &edges_[i];
    }
  }
  // Doubles the table (at most half full, so a probe ends soon).
  void grow() {
    std::vector<Edge> old = std::move(edges_);
    const std::size_t capacity = old.empty() ? 16 : 2 * old.size();
    edges_.assign(capacity, Edge{kEmpty, 0});
    shift_ = 64 - std::countr_zero(capacity);
    for (const Edge& edge : old) {
      if (edge.key != kEmpty) *slotOf(edge.key) = edge;
    }
  }

  // (node << 8 | byte) to the next node; node 0 is the root. A power of two
  // in size once anything is inserted.
  std::vector<Edge> edges_;
  std::size_t count_ = 0;
  int shift_ = 64;
  std::vector<std::int64_t> values_;
};

}  // namespace brintholm
