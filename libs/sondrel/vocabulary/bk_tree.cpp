#include "libs/sondrel/vocabulary/bk_tree.h"

#include <algorithm>
#include <utility>

#include "libs/sondrel/runtime/string_utils.h"
#include "core/text/utf16_text.h"

namespace sondrel {

BKTree::Node::Node(CustomVocabularyTerm term, std::string normalizedText)
    : term(std::move(term)), normalizedText(std::move(normalizedText)) {}

BKTree::Node::~Node() {
  std::vector<std::shared_ptr<Node>> pending;
  for (auto& [distance, child] : children) pending.push_back(std::move(child));
  children.clear();
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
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
  std::shared_ptr<Node> root;
  std::vector<std::size_t> all(terms.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<BuildStep> work{{std::move(all), &root}};
  while (!work.empty()) {
    BuildStep step = std::move(work.back());
    work.pop_back();
    const CustomVocabularyTerm& first = terms[step.items.front()];
    auto node = std::make_shared<Node>(first, first.textLowercased);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t k = 1; k < step.items.size(); ++k) {
      const auto distance = static_cast<std::int64_t>(
          StringUtils::levenshteinDistance(terms[step.items[k]].textLowercased, node->normalizedText));
      groups[distance].push_back(step.items[k]);
    }
    for (auto& [distance, items] : groups) work.push_back({std::move(items), &node->children[distance]});
    *step.slot = std::move(node);
  }
  root_ = std::move(root);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (!root_ || maxDistance < 0) return results;
  const std::string lowered = korvello::text::lowercasedUtf8(query);
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const auto distance = static_cast<std::int64_t>(StringUtils::levenshteinDistance(lowered, node->normalizedText));
    if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
    const std::int64_t low = std::max<std::int64_t>(0, distance - maxDistance);
    const std::int64_t high = distance + maxDistance;
    for (auto it = node->children.lower_bound(low); it != node->children.end() && it->first <= high; ++it) {
      stack.push_back(it->second.get());
    }
  }
  return results;
}

}  // namespace sondrel
