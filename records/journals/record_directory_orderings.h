// The fixed orders in which the record directory coordinator processes
// journals, folders, records and file items. Each is a stable sort by one
// ascending key: elements with equal keys keep their previous order.
//
// Identifier order is the plain string order of the upper-case UUID texts;
// string order compares the texts' canonical (NFC) forms by code point,
// case-sensitively (for ASCII: byte order).
//
// Pure functions; the `Record` and `RecordFolder` orders read their objects
// and so run on the actor of their model context.
#pragma once

#include <memory>
#include <vector>

#include "records/journals/record_directory_journal.h"

namespace korvello {

class Record;
class RecordFolder;

namespace record_directory {

// Pending journals, each kind apart: by `recordID` or `folderID`.
std::vector<Journal> sortedInJournalOrder(std::vector<Journal> journals);
std::vector<FolderJournal> sortedInJournalOrder(std::vector<FolderJournal> journals);
// The placements a folder move records: by `folderID`.
std::vector<FolderJournal::Placement> sortedInPlacementOrder(std::vector<FolderJournal::Placement> placements);
// The records a folder deletion processes: by `id`.
std::vector<std::shared_ptr<Record>> sortedInRecordOrder(std::vector<std::shared_ptr<Record>> records);
// Siblings renumbered after a deletion: by `sortIndex`.
std::vector<std::shared_ptr<RecordFolder>> sortedInSiblingOrder(std::vector<std::shared_ptr<RecordFolder>> folders);
// A migration's source identities: by `path` in string order.
std::vector<Journal::Identity> sortedInIdentityOrder(std::vector<Journal::Identity> identities);
// A migration's copy order: directories first, then by `path` length in
// user-perceived characters.
std::vector<Journal::Identity> sortedDirectoriesFirst(std::vector<Journal::Identity> identities);
// A trash journal's items: by `path` in string order.
std::vector<Journal::TrashedItem> sortedInTrashOrder(std::vector<Journal::TrashedItem> items);

}  // namespace record_directory
}  // namespace korvello
