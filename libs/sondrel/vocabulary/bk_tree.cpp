/*
 * Builds a tree in which each child hangs under its edit distance to the parent, then uses those
 * distances to pass over subtrees during a search. Building and searching share bkTreeDistance,
 * and both work on grapheme lists of lowercased text, so their distances are comparable. Building,
 * searching and teardown use explicit work lists instead of recursion, so a deep tree does not
 * exhaust the call stack.
 */
#include "libs/sondrel/vocabulary/bk_tree.h"

#include <algorithm>
#include <utility>

#include "core/text/grapheme_distance.h"
#include "core/text/utf16_text.h"

namespace sondrel {
namespace {

// The edit distance of two character lists with one reused row: building
// compares every term with each of its ancestors, which must stay cheap.
std::int64_t bkTreeDistance(const std::vector<std::string>& a, const std::vector<std::string>& b,
                            std::vector<std::size_t>& row) {
  if (a.empty()) return static_cast<std::int64_t>(b.size());
  if (b.empty()) return static_cast<std::int64_t>(a.size());
  row.resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous row's value at j - 1, which the reused row has already
    // overwritten. For {c,a} against {c,u} the row goes 0 1 2, then 1 0 1, then 2 1 1, so the
    // distance is 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<std::int64_t>(row[b.size()]);
}

}  // namespace

BKTree::Node::Node(CustomVocabularyTerm term, std::string normalizedText)
    : term(std::move(term)), normalizedText(std::move(normalizedText)) {}

BKTree::Node::~Node() {
  std::vector<std::shared_ptr<Node>> pending;
  for (auto& [distance, child] : children) pending.push_back(std::move(child));
  children.clear();
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    // A count of 1 means this local pointer is the last owner, so the children can be moved out
    // and the node dies childless. A node that is still held elsewhere keeps its subtree.
    if (node.use_count() == 1) {
      for (auto& [distance, child] : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }
}

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
  if (terms.empty()) return;
  // Each entry builds one subtree from its items (the first becomes its
  // root) into the slot it names; map slots keep their addresses.
  struct BuildStep {
    std::vector<std::size_t> items;
    std::shared_ptr<Node>* slot;
  };
  std::vector<std::vector<std::string>> characters;
  characters.reserve(terms.size());
  for (const CustomVocabularyTerm& term : terms) characters.push_back(korvello::text::canonicalGraphemes(term.textLowercased));
  std::vector<std::size_t> row;
  std::shared_ptr<Node> root;
  std::vector<std::size_t> all(terms.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<BuildStep> work{{std::move(all), &root}};
  while (!work.empty()) {
    BuildStep step = std::move(work.back());
    work.pop_back();
    const CustomVocabularyTerm& first = terms[step.items.front()];
    auto node = std::make_shared<Node>(first, first.textLowercased);
    // Moving the list out is fine because an item becomes a root once and is in no later group;
    // the items compared below still have theirs.
    node->characters = std::move(characters[step.items.front()]);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t k = 1; k < step.items.size(); ++k) {
      // With book, books, boo, cake, the root "book" gets group 1 {books, boo} and group 4 {cake};
      // "boo" then lands under "books" at 2. Equal texts have distance 0 and form a chain under
      // key 0.
      groups[bkTreeDistance(characters[step.items[k]], node->characters, row)].push_back(step.items[k]);
    }
    for (auto& [distance, items] : groups) work.push_back({std::move(items), &node->children[distance]});
    *step.slot = std::move(node);
  }
  root_ = std::move(root);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (!root_ || maxDistance < 0) return results;
  const std::vector<std::string> lowered = korvello::text::canonicalGraphemes(korvello::text::lowercasedUtf8(query));
  std::vector<std::size_t> row;
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const std::int64_t distance = bkTreeDistance(lowered, node->characters, row);
    if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
    // By the triangle inequality, a match can only sit under a key within maxDistance of this
    // node's distance: at distance 4 with radius 1, keys 3 to 5 are visited. Hits come out in
    // visiting order, not sorted by distance.
    const std::int64_t low = std::max<std::int64_t>(0, distance - maxDistance);
    const std::int64_t high = distance + maxDistance;
    for (auto it = node->children.lower_bound(low); it != node->children.end() && it->first <= high; ++it) {
      stack.push_back(it->second.get());
    }
  }
  return results;
}

}  // namespace sondrel
