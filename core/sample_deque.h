// `SampleDeque`: a first-in-first-out queue on one vector with a moving head
// index, so removing from the front costs amortized constant time without a
// node per element.
//
// Storage is compacted after every removal: emptied (capacity kept) once the
// head reaches the end, or shifted down when the head is past 4096 and the
// consumed prefix is more than half of the storage.
//
// Thread rule: a plain value, used by one owner at a time.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace korvello {

template <typename T>
class SampleDeque {
public:
  static constexpr std::size_t compactionThreshold = 4096;

  void append(T value) { storage_.push_back(std::move(value)); }
  template <typename Iterator>
  void append(Iterator first, Iterator last) {
    storage_.insert(storage_.end(), first, last);
  }

  std::size_t count() const { return storage_.size() - headIndex_; }
  bool isEmpty() const { return count() == 0; }

  // Removes and returns the first min(k, count) elements; nothing for k <= 0.
  std::vector<T> removeFirst(std::ptrdiff_t k) {
    std::vector<T> removed;
    if (k <= 0) return removed;
    const std::size_t n = std::min(static_cast<std::size_t>(k), count());
    removed.reserve(n);
    auto first = storage_.begin() + static_cast<std::ptrdiff_t>(headIndex_);
    std::move(first, first + static_cast<std::ptrdiff_t>(n), std::back_inserter(removed));
    headIndex_ += n;
    compact();
    return removed;
  }

  // Removes the first min(k, count) elements without handing them out.
  void dropFirst(std::ptrdiff_t k) {
    if (k <= 0) return;
    headIndex_ += std::min(static_cast<std::size_t>(k), count());
    compact();
  }

  // A copy of the elements, oldest first.
  std::vector<T> elements() const {
    return std::vector<T>(storage_.begin() + static_cast<std::ptrdiff_t>(headIndex_), storage_.end());
  }

  // The one-element form of `removeFirst`, without the result vector.
  std::optional<T> popFirst() {
    if (isEmpty()) return std::nullopt;
    std::optional<T> value(std::move(storage_[headIndex_]));
    ++headIndex_;
    compact();
    return value;
  }

  // Exposed for tests of the compaction rule.
  std::size_t headIndex() const { return headIndex_; }
  std::size_t storageSize() const { return storage_.size(); }

private:
  void compact() {
    if (headIndex_ >= storage_.size()) {
      storage_.clear();
      headIndex_ = 0;
    } else if (headIndex_ > compactionThreshold && storage_.size() < 2 * headIndex_) {
      storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(headIndex_));
      headIndex_ = 0;
    }
  }

  std::vector<T> storage_;
  std::size_t headIndex_ = 0;
};

}  // namespace korvello
