// `BKTree`: an edit-distance index over vocabulary terms that returns every
// term within a number of edits of a query without comparing it with every
// term. Distances count graphemes of the lowercased texts.
//
//   BKTree tree(vocabulary.terms);
//   for (const auto& hit : tree.search("kubernetis", 2)) use(hit.term, hit.distance);
//
// An immutable value after building; searches may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/vocabulary/custom_vocabulary.h"

namespace sondrel {

class BKTree {
public:
  struct Node {
    CustomVocabularyTerm term;
    std::string normalizedText;  // the term's `textLowercased`
    // `normalizedText` split into canonical characters once, for the distances.
    std::vector<std::string> characters;
    // Ordered by distance, so the search visits children in a fixed order.
    std::map<std::int64_t, std::shared_ptr<Node>> children;

    Node(CustomVocabularyTerm term, std::string normalizedText);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Takes the subtree apart one node at a time: a deep tree must not recurse.
    ~Node();
  };

  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::int64_t distance = 0;

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
  };

  // Copies share the nodes, which never change after building.
  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  const Node* root() const { return root_.get(); }
  std::int64_t termCount() const { return termCount_; }
  bool isEmpty() const { return root_ == nullptr; }
  std::int64_t count() const { return termCount_; }

  // A negative radius returns nothing.
  std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

private:
  std::shared_ptr<const Node> root_;
  std::int64_t termCount_ = 0;
};

}  // namespace sondrel
