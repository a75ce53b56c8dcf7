// `ByteTrie`: texts as paths of bytes, each ending at a node that carries a
// value, for finding every text that starts at a position of a longer one in
// one walk (the Unigram model's pieces, the added tokens).
//
//   ByteTrie trie;
//   trie.insert("ab", 7);
//   trie.forEachPrefix("abc", 0, [](std::size_t end, std::int64_t value) { ... });  // end 2, value 7
//
// Built once, then read-only; any thread may search it at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brintholm {

class ByteTrie {
public:
  static constexpr std::int64_t kNoValue = -1;

  ByteTrie() : values_{kNoValue} {}

  // Gives the node the text ends at `value` unless it already has one. An
  // empty text marks the root, which no search reports.
  void insert(std::string_view text, std::int64_t value) {
    std::uint32_t node = 0;
    for (unsigned char byte : text) {
      auto [edge, inserted] = edges_.try_emplace(key(node, byte), static_cast<std::uint32_t>(values_.size()));
      if (inserted) values_.push_back(kNoValue);
      node = edge->second;
    }
    if (node != 0 && values_[node] == kNoValue) values_[node] = value;
  }

  // `each(end, value)` for every inserted text that `text` holds from byte
  // `at` on, shortest first; `end` is the byte after it.
  template <class Each>
  void forEachPrefix(std::string_view text, std::size_t at, Each each) const {
    std::uint32_t node = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      auto edge = edges_.find(key(node, static_cast<unsigned char>(text[i])));
      if (edge == edges_.end()) return;
      node = edge->second;
      if (values_[node] != kNoValue) each(i + 1, values_[node]);
    }
  }

private:
  static std::uint64_t key(std::uint32_t node, unsigned char byte) { return (static_cast<std::uint64_t>(node) << 8) | byte; }

  // (node << 8 | byte) to the next node; node 0 is the root.
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
  std::vector<std::int64_t> values_;
};

}  // namespace brintholm
