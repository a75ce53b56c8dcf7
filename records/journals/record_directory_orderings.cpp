/*
 * Each function passes its vector and a key function to one shared template, which pairs every key
 * with its element's index, sorts the pairs and then moves the elements out in that order. The
 * vectors come in by value, so a caller's own copy is not reordered. Nothing is shared between
 * calls.
 */
#include "records/journals/record_directory_orderings.h"

#include <algorithm>
#include <string>

#include "core/text/text.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello::record_directory {

namespace {

// Sorts by a key computed once per element.
template <class T, class KeyOf>
std::vector<T> stableSortedBy(std::vector<T> values, KeyOf keyOf) {
  using Key = decltype(keyOf(values.front()));
  // No key is computed for zero or one element. The front() call above sits inside decltype and is
  // never run, so an empty vector is allowed.
  if (values.size() < 2) return values;
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys.emplace_back(keyOf(values[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(values.size());
  // Each index occurs once, so no element is moved from twice. Keys B, 9, A at indexes 0, 1, 2 are
  // taken out as 1, 2, 0.
  for (const auto& key : keys) sorted.push_back(std::move(values[key.second]));
  return sorted;
}

// NFC in UTF-8 compares bytewise in code point order.
std::string stringOrderKey(const std::string& text) { return text::normalizedNFC(text); }

}  // namespace

std::vector<Journal> sortedInJournalOrder(std::vector<Journal> journals) {
  return stableSortedBy(std::move(journals), [](const Journal& j) { return j.recordID.uuidString(); });
}

std::vector<FolderJournal> sortedInJournalOrder(std::vector<FolderJournal> journals) {
  return stableSortedBy(std::move(journals), [](const FolderJournal& j) { return j.folderID.uuidString(); });
}

std::vector<FolderJournal::Placement> sortedInPlacementOrder(std::vector<FolderJournal::Placement> placements) {
  return stableSortedBy(std::move(placements), [](const FolderJournal::Placement& p) { return p.folderID.uuidString(); });
}

// With two or more records each pointer is dereferenced for its key, so none may be null.
std::vector<std::shared_ptr<Record>> sortedInRecordOrder(std::vector<std::shared_ptr<Record>> records) {
  return stableSortedBy(std::move(records), [](const std::shared_ptr<Record>& r) { return r->id().uuidString(); });
}

std::vector<std::shared_ptr<RecordFolder>> sortedInSiblingOrder(std::vector<std::shared_ptr<RecordFolder>> folders) {
  return stableSortedBy(std::move(folders), [](const std::shared_ptr<RecordFolder>& f) { return f->sortIndex(); });
}

std::vector<Journal::Identity> sortedInIdentityOrder(std::vector<Journal::Identity> identities) {
  return stableSortedBy(std::move(identities), [](const Journal::Identity& i) { return stringOrderKey(i.path); });
}

std::vector<Journal::Identity> sortedDirectoriesFirst(std::vector<Journal::Identity> identities) {
  return stableSortedBy(std::move(identities), [](const Journal::Identity& i) {
    // Pairs compare the first number first: a directory of length 6 gives (0, 6) and precedes a
    // file of length 4 with (1, 4). A directory's path is shorter than those beneath it, so
    // parents come before their subdirectories.
    return std::pair<int, std::size_t>(i.isDirectory ? 0 : 1, text::graphemeCount(i.path));
  });
}

std::vector<Journal::TrashedItem> sortedInTrashOrder(std::vector<Journal::TrashedItem> items) {
  return stableSortedBy(std::move(items), [](const Journal::TrashedItem& i) { return stringOrderKey(i.path); });
}

}  // namespace korvello::record_directory
