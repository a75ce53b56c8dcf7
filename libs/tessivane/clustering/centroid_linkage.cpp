/*
 * Builds a centroid-linkage merge table from a set of points. All pairwise distances go into one
 * triangular array, and each row remembers its nearest active row of higher index, with a heap
 * ordering rows by that distance. Each step pops the closest pair, folds the lower row into the
 * higher one and rewrites the distances to the merged cluster in place. Keys that became too small
 * are corrected only when they surface at the top of the heap, which avoids rescanning every row
 * after every merge.
 */
#include "libs/tessivane/clustering/centroid_linkage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/accelerate/vector_ops.h"

namespace tessivane {
namespace {

constexpr float kNoNeighbourDistance = std::numeric_limits<float>::infinity();

// Needs i < j < n. With n = 4 the pairs run 01, 02, 03, 12, 13, 23, and (1, 3) gives 4 - 1 + 1 =
// 4.
std::size_t condensedIndex(std::size_t n, std::size_t i, std::size_t j) {
  return n * i - i * (i + 1) / 2 + (j - i - 1);
}

// A binary min-heap of rows keyed by their nearest-neighbour distance, with
// a table from row to slot so that a row's key can change in place.
class LinkageHeap {
public:
  // Starts with row equal to slot, then sifts down from the last parent to the root, which builds
  // the heap in linear time. The keys are copied, so later changes must go through changeKey.
  explicit LinkageHeap(const std::vector<float>& keys) : keys_(keys), slotOfRow_(keys.size()) {
    for (std::size_t row = 0; row < keys.size(); ++row) {
      rows_.push_back(row);
      slotOfRow_[row] = row;
    }
    if (rows_.size() >= 2) {
      for (std::size_t slot = rows_.size() / 2; slot-- > 0;) siftDown(slot);
    }
  }

  std::size_t topRow() const { return rows_.front(); }
  float topKey() const { return keys_[rows_.front()]; }

  // The removed row keeps its old slot entry, so its key must not be changed afterwards. The
  // caller ensures this by setting the row's size to 0, which excludes it from updates.
  void popTop() {
    const std::size_t last = rows_.back();
    rows_.pop_back();
    if (rows_.empty()) return;
    rows_[0] = last;
    slotOfRow_[last] = 0;
    siftDown(0);
  }

  void changeKey(std::size_t row, float key) {
    const float old = keys_[row];
    keys_[row] = key;
    // A smaller key can only break order with its parent, a larger one only with its children.
    if (key < old) {
      siftUp(slotOfRow_[row]);
    } else {
      siftDown(slotOfRow_[row]);
    }
  }

private:
  // The two tables must change together, or changeKey would start from the wrong slot.
  void place(std::size_t slot, std::size_t row) {
    rows_[slot] = row;
    slotOfRow_[row] = slot;
  }

  void siftUp(std::size_t slot) {
    while (slot > 0) {
      const std::size_t parent = (slot - 1) / 2;
      if (!(keys_[rows_[slot]] < keys_[rows_[parent]])) break;
      const std::size_t row = rows_[slot];
      place(slot, rows_[parent]);
      place(parent, row);
      slot = parent;
    }
  }

  void siftDown(std::size_t slot) {
    for (;;) {
      const std::size_t left = 2 * slot + 1;
      if (left >= rows_.size()) return;
      std::size_t child = left;
      const std::size_t right = left + 1;
      // Among equal children the left one.
      if (right < rows_.size() && keys_[rows_[right]] < keys_[rows_[left]]) child = right;
      if (!(keys_[rows_[child]] < keys_[rows_[slot]])) return;
      const std::size_t row = rows_[slot];
      place(slot, rows_[child]);
      place(child, row);
      slot = child;
    }
  }

  std::vector<float> keys_;
  std::vector<std::size_t> rows_;        // slot → row
  std::vector<std::size_t> slotOfRow_;   // row → slot
};

}  // namespace

CondensedDistances condensedEuclideanDistances(const FloatMatrix& points) {
  CondensedDistances condensed;
  condensed.count = points.size();
  const std::size_t n = points.size();
  if (n < 2) return condensed;
  condensed.distances.resize(n * (n - 1) / 2);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // The dimension comes from the first row of the pair, so later rows must be at least as
      // long.
      condensed.distances[condensedIndex(n, i, j)] =
          std::sqrt(korvello::accelerate::distanceSquared(points[i].data(), points[j].data(), points[i].size()));
    }
  }
  return condensed;
}

LinkageMatrix centroidLinkage(const FloatMatrix& points) {
  const std::size_t n = points.size();
  if (n < 2) return {};
  std::vector<float> d = condensedEuclideanDistances(points).distances;
  // Orders the pair for the triangular index and returns a reference, so a merge can overwrite the
  // stored distance.
  const auto distance = [&](std::size_t i, std::size_t j) -> float& {
    return i < j ? d[condensedIndex(n, i, j)] : d[condensedIndex(n, j, i)];
  };
  std::vector<std::size_t> size(n, 1);  // 0 once merged away
  std::vector<std::size_t> id(n);
  for (std::size_t i = 0; i < n; ++i) id[i] = i;

  // nn[j] is the nearest active row above j; -1 when there is none.
  std::vector<std::int64_t> nn(n - 1, -1);
  std::vector<float> mindist(n - 1, kNoNeighbourDistance);
  const auto nearestAbove = [&](std::size_t row) {
    nn[row] = -1;
    mindist[row] = kNoNeighbourDistance;
    for (std::size_t k = row + 1; k < n; ++k) {
      if (size[k] == 0) continue;
      if (nn[row] < 0 || distance(row, k) < mindist[row]) {
        nn[row] = static_cast<std::int64_t>(k);
        mindist[row] = distance(row, k);
      }
    }
  };
  for (std::size_t j = 0; j + 1 < n; ++j) nearestAbove(j);
  LinkageHeap heap(mindist);

  LinkageMatrix linkage;
  linkage.reserve(n - 1);
  for (std::size_t step = 0; step + 1 < n; ++step) {
    // Keys go stale when a neighbour merges: revalidate lazily at the top.
    std::size_t c = heap.topRow();
    // Merges below lower a key at once but let a rise wait. If a key says 2.0 and the stored
    // distance is now 2.5, the row is rescanned and sinks to its proper place before the top is
    // read again.
    while (nn[c] < 0 || heap.topKey() != distance(c, static_cast<std::size_t>(nn[c]))) {
      nearestAbove(c);
      heap.changeKey(c, mindist[c]);
      c = heap.topRow();
    }
    const float g = heap.topKey();
    const std::size_t e = static_cast<std::size_t>(nn[c]);
    heap.popTop();

    const std::size_t nc = size[c];
    const std::size_t ne = size[e];
    // Stores the smaller cluster id first, then the height and the combined size. Heights may fall
    // from one row to the next, since a merged centroid can lie closer to a third cluster than its
    // parts did.
    linkage.push_back({static_cast<float>(std::min(id[c], id[e])), static_cast<float>(std::max(id[c], id[e])), g,
                       static_cast<float>(nc + ne)});
    // The row c is retired before the update loop so that the loop skips it; e stands for the
    // merged cluster under the new id n + step.
    size[c] = 0;
    size[e] = nc + ne;
    id[e] = n + step;

    const float fc = static_cast<float>(nc);
    const float fe = static_cast<float>(ne);
    const float total = fc + fe;
    const float dce = distance(c, e);
    for (std::size_t l = 0; l < n; ++l) {
      if (l == e || size[l] == 0) continue;
      const float dlc = distance(l, c);
      float& dle = distance(l, e);
      // Gives the squared distance to the merged centroid without its coordinates. For single
      // points at 0 and 2 and a third at 5: (25 + 9 - 4/2) / 2 = 16, so 4, the distance from 5 to
      // the midpoint 1.
      const float squared = (fc * dlc * dlc + fe * dle * dle - fc * fe * dce * dce / total) / total;
      // Rounding can push the centroid rule just below zero.
      dle = squared > 0 ? std::sqrt(squared) : 0;
      // Rows that pointed at the retired row follow it into e; their key may now be too low, which
      // the check at the heap top catches.
      if (l < c && nn[l] == static_cast<std::int64_t>(c)) nn[l] = static_cast<std::int64_t>(e);
      if (l < e && dle < mindist[l]) {
        nn[l] = static_cast<std::int64_t>(e);
        mindist[l] = dle;
        heap.changeKey(l, dle);
      }
    }
    // Every distance from e has changed, so its neighbour is searched afresh, after the loop has
    // rewritten them all. The last row has no heap entry to update.
    if (e + 1 < n) {
      nearestAbove(e);
      heap.changeKey(e, mindist[e]);
    }
  }
  return linkage;
}

}  // namespace tessivane
