#include "records/journals/record_directory_orderings.h"

#include <gtest/gtest.h>

#include "records/record_folder.h"

namespace korvello::record_directory {
namespace {

Uuid orderingID(std::string_view text) { return *Uuid::parse(text); }

TEST(RecordDirectoryOrderings, JournalsAndPlacementsByUpperCaseIdentifier) {
  // Digits sort before letters, "A" before "B"; the lower-case form would
  // not change that, but the key is the upper-case text.
  const Uuid b = orderingID("b0000000-0000-4000-8000-000000000000");
  const Uuid a = orderingID("a0000000-0000-4000-8000-000000000000");
  const Uuid nine = orderingID("90000000-0000-4000-8000-000000000000");
  std::vector<Journal> journals(3);
  journals[0].recordID = b;
  journals[1].recordID = nine;
  journals[2].recordID = a;
  auto sorted = sortedInJournalOrder(journals);
  EXPECT_EQ(sorted[0].recordID, nine);
  EXPECT_EQ(sorted[1].recordID, a);
  EXPECT_EQ(sorted[2].recordID, b);

  std::vector<FolderJournal::Placement> placements{{b, std::nullopt, 0, false}, {a, std::nullopt, 1, false},
                                                   {a, std::nullopt, 2, false}};
  auto placed = sortedInPlacementOrder(placements);
  EXPECT_EQ(placed[0].sortIndex, 1);  // equal keys keep their order
  EXPECT_EQ(placed[1].sortIndex, 2);
  EXPECT_EQ(placed[2].folderID, b);
  EXPECT_TRUE(sortedInJournalOrder(std::vector<FolderJournal>{}).empty());
}

TEST(RecordDirectoryOrderings, SiblingsBySortIndexStably) {
  auto folder = [](std::string name, std::int64_t index) {
    return std::make_shared<RecordFolder>(RecordFolder::InitialValues{
        .id = Uuid::random(), .name = std::move(name), .artifactDirectoryName = std::nullopt,
        .parentID = std::nullopt, .sortIndex = index, .isExpanded = false});
  };
  auto sorted = sortedInSiblingOrder({folder("c", 2), folder("a", 1), folder("b", 1), folder("z", 0)});
  std::vector<std::string> names;
  for (const auto& f : sorted) names.push_back(f->name());
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "b", "c"}));
}

TEST(RecordDirectoryOrderings, PathsInStringOrderAndDirectoriesFirst) {
  using Identity = Journal::Identity;
  std::vector<Identity> identities{{"/r/zz", 0, 1, false},
                                   {"/r/aaa", 0, 2, false},
                                   {"/r/b/c", 0, 3, true},
                                   {"/r/a", 0, 4, false},
                                   {"/r/Caf\u00E9", 0, 5, false},
                                   {"/r/Cafe\u0301x", 0, 6, false}};
  std::vector<std::uint64_t> order;
  for (const auto& i : sortedDirectoriesFirst(identities)) order.push_back(i.fileID);
  // The directory first; then by length in user-perceived characters
  // ("Café" is 4 whatever its form), equal lengths in their previous order.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 4, 1, 2, 5, 6}));

  order.clear();
  for (const auto& i : sortedInIdentityOrder(identities)) order.push_back(i.fileID);
  // Case-sensitive code point order of the canonical forms: "C" < "a",
  // and the decomposed "Cafe\u0301x" sorts as "Caféx".
  EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 6, 4, 2, 3, 1}));

  std::vector<Journal::TrashedItem> items{{"/r/b", 0, 1, false, Journal::TrashedItem::State::pending},
                                          {"/r/a", 0, 2, false, Journal::TrashedItem::State::pending},
                                          {"/r/a", 0, 3, false, Journal::TrashedItem::State::pending}};
  order.clear();
  for (const auto& i : sortedInTrashOrder(items)) order.push_back(i.fileID);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 3, 1}));
}

}  // namespace
}  // namespace korvello::record_directory
