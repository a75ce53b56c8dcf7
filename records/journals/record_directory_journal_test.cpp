/*
 * Pins down the JSON text of record and folder journals and how tolerant their readers are.
 * Journal values are built by hand, encoded, compared with literal text and decoded again. Altered
 * JSON then goes through the same readers to see which changes they accept and which kind of error
 * the others raise. The encoded rename fixture is the base for the tolerance and error tests, so a
 * change to its fields reaches beyond the byte comparison. The last test covers swapping the
 * trashed items and the journal file names.
 */
#include "records/journals/record_directory_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "records/testing/record_directory_error_matchers.h"

namespace korvello::record_directory {
namespace {

using korvello::testing::jsonErrorOf;

// Dereferences the parse result unchecked, so the text must be a well-formed UUID. The constants
// below run it during static initialization.
Uuid id(std::string_view text) { return *Uuid::parse(text); }

// The constants are in lower case, while the expected JSON has upper-case identifiers and the
// expected file names lower-case ones. The hex letters make a wrong case show up in either place.
const Uuid kRecord = id("6f1d2a3b-0000-4000-8000-000000000001");
const Uuid kFolder = id("6f1d2a3b-0000-4000-8000-0000000000f1");
const Uuid kOther = id("6f1d2a3b-0000-4000-8000-0000000000f2");

// Fills in the notes path alone; the other paths stay unset and so have no key in the expected
// JSON. For example, "/r/A/2025-03-05-T" with base "2025-03-05-T" gives
// "/r/A/2025-03-05-T/2025-03-05-T-notes.md".
RecordDirectoryPaths notesAt(const std::string& directory, const std::string& base) {
  RecordDirectoryPaths paths;
  paths.notesFilePath = directory + "/" + base + "-notes.md";
  return paths;
}

// Leaves the intermediate path, source identities and trashed items untouched. In the expected
// text the first and last of these have no key, while the identities appear as an empty array.
Journal renameJournal() {
  Journal j;
  j.version = Journal::renameVersion;
  j.operation = Journal::Operation::rename;
  j.recordID = kRecord;
  j.oldTitle = "Встреча";
  j.newTitle = "Plan \"Q2\"\t\x01";
  j.oldDirectoryPath = FileURL::directory("/r/F/2025-03-05-Встреча");
  j.newDirectoryPath = FileURL::directory("/r/F/2025-03-05-Plan");
  j.oldPaths = notesAt(j.oldDirectoryPath.fileSystemPath(), "2025-03-05-Встреча");
  j.newPaths = notesAt(j.newDirectoryPath.fileSystemPath(), "2025-03-05-Plan");
  j.oldFolderID = kFolder;
  j.newFolderID = kFolder;
  // This is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a signed integer or a
  // double on the way in or out would change the number and fail the comparison.
  j.destinationDeviceID = 18446744073709551615ull;
  j.destinationFileID = 42;
  // The fields are old name, new name, intermediate name, device ID and file ID. The unset
  // intermediate name leaves its key out of the JSON.
  j.artifactRenames = std::vector<ArtifactRename>{{"2025-03-05-Встреча-notes.md", "2025-03-05-Plan-notes.md", std::nullopt, 1, 2}};
  return j;
}

// Key order, escaping and the choice between a left-out key and an empty value all count here,
// because whole strings are compared. A new or moved field in the encoder therefore needs the
// literals below changed too.
TEST(RecordDirectoryJournal, RecordJournalsHaveExactBytesPerOperation) {
  Journal rename = renameJournal();

  Journal caseOnly = rename;
  // The two directory names differ only in the case of one Cyrillic letter. The titles still come
  // from the rename fixture, so the expected text keeps both of them.
  caseOnly.newDirectoryPath = FileURL::directory("/r/F/2025-03-05-встреча");
  // When set, this key must appear between newDirectoryPath and oldPaths.
  caseOnly.intermediateDirectoryPath = "/r/F/.record-directory-case-x";
  // Empty path sets are still written, as {}, whereas the folder identifiers reset below lose
  // their keys altogether.
  caseOnly.newPaths = {};
  caseOnly.oldPaths = {};
  caseOnly.oldFolderID = std::nullopt;
  caseOnly.newFolderID = std::nullopt;
  caseOnly.artifactRenames =
      std::vector<ArtifactRename>{{"a-notes.md", "A-notes.md", std::string(".record-artifact-case-y"), 3, 4}};

  // The artifact renames, trashed items and folder identifiers are never assigned, so the expected
  // text has no keys for them.
  Journal migration;
  migration.version = Journal::migrationVersion;
  migration.operation = Journal::Operation::migration;
  migration.recordID = kRecord;
  migration.oldTitle = migration.newTitle = "T";
  migration.oldDirectoryPath = FileURL::directory("/r");
  migration.newDirectoryPath = FileURL::directory("/r/2025-03-05-T");
  // Each entry is path, device ID, file ID and directory flag. Unlike the optional lists, this one
  // is written even when empty, as the other cases show with "sourceIdentities":[].
  migration.sourceIdentities = {{"/r/T-notes.md", 7, 8, false}, {"/r/segments/x", 7, 9, true}};
  migration.destinationDeviceID = 7;
  migration.destinationFileID = 10;

  // Copies the rename, so version 3, both directory paths, both notes paths and the destination
  // identity carry over into the expected text.
  Journal move = rename;
  move.operation = Journal::Operation::move;
  move.oldTitle = move.newTitle = "T";
  move.newFolderID = kOther;
  // An assigned but empty list must come out as "artifactRenames":[], while the migration above,
  // which never assigns it, has no such key. The reader has to keep the two apart for the decoded
  // value to equal the original.
  move.artifactRenames = std::vector<ArtifactRename>{};

  Journal trash;
  trash.version = Journal::trashVersion;
  trash.operation = Journal::Operation::trash;
  trash.recordID = kRecord;
  trash.oldTitle = trash.newTitle = "T";
  // Old and new directory are the same here, yet both keys are still written.
  trash.oldDirectoryPath = trash.newDirectoryPath = FileURL::directory("/r/2025-03-05-T");
  trash.destinationDeviceID = 1;
  trash.destinationFileID = 2;
  // Covers the state names pending, sourceMissing and trashed. The missing item has device and
  // file ID 0, and the zeros are written as numbers rather than left out. The items keep their
  // list order; the encoder does not sort them.
  trash.trashedItems = std::vector<Journal::TrashedItem>{
      {"/r/2025-03-05-T/a.md", 1, 3, false, Journal::TrashedItem::State::pending},
      {"/r/2025-03-05-T/seg", 0, 0, true, Journal::TrashedItem::State::sourceMissing},
      {"/r/2025-03-05-T/b.md", 1, 4, false, Journal::TrashedItem::State::trashed}};

  // Inside the raw literals a backslash stands for itself, so \/ is two bytes: the writer must
  // escape each slash. Neighbouring literals are joined into one string, so the line breaks here
  // add nothing to the expected bytes.
  const std::vector<std::pair<Journal, std::string>> cases{
      {rename,
       R"({"version":3,"operation":"rename","recordID":"6F1D2A3B-0000-4000-8000-000000000001","oldTitle":"Встреча",)"
       R"("newTitle":"Plan \"Q2\"\t\u0001","oldDirectoryPath":"\/r\/F\/2025-03-05-Встреча",)"
       R"("newDirectoryPath":"\/r\/F\/2025-03-05-Plan",)"
       R"("oldPaths":{"notesFilePath":"\/r\/F\/2025-03-05-Встреча\/2025-03-05-Встреча-notes.md"},)"
       R"("newPaths":{"notesFilePath":"\/r\/F\/2025-03-05-Plan\/2025-03-05-Plan-notes.md"},)"
       R"("oldFolderID":"6F1D2A3B-0000-4000-8000-0000000000F1","newFolderID":"6F1D2A3B-0000-4000-8000-0000000000F1",)"
       R"("sourceIdentities":[],"destinationDeviceID":18446744073709551615,"destinationFileID":42,)"
       R"("artifactRenames":[{"oldName":"2025-03-05-Встреча-notes.md","newName":"2025-03-05-Plan-notes.md",)"
       R"("deviceID":1,"fileID":2}]})"},
      {caseOnly,
       R"({"version":3,"operation":"rename","recordID":"6F1D2A3B-0000-4000-8000-000000000001","oldTitle":"Встреча",)"
       R"("newTitle":"Plan \"Q2\"\t\u0001","oldDirectoryPath":"\/r\/F\/2025-03-05-Встреча",)"
       R"("newDirectoryPath":"\/r\/F\/2025-03-05-встреча",)"
       R"("intermediateDirectoryPath":"\/r\/F\/.record-directory-case-x","oldPaths":{},"newPaths":{},)"
       R"("sourceIdentities":[],"destinationDeviceID":18446744073709551615,"destinationFileID":42,)"
       R"("artifactRenames":[{"oldName":"a-notes.md","newName":"A-notes.md",)"
       R"("intermediateName":".record-artifact-case-y","deviceID":3,"fileID":4}]})"},
      {migration,
       R"({"version":2,"operation":"migration","recordID":"6F1D2A3B-0000-4000-8000-000000000001","oldTitle":"T",)"
       R"("newTitle":"T","oldDirectoryPath":"\/r","newDirectoryPath":"\/r\/2025-03-05-T","oldPaths":{},"newPaths":{},)"
       R"("sourceIdentities":[{"path":"\/r\/T-notes.md","deviceID":7,"fileID":8,"isDirectory":false},)"
       R"({"path":"\/r\/segments\/x","deviceID":7,"fileID":9,"isDirectory":true}],)"
       R"("destinationDeviceID":7,"destinationFileID":10})"},
      {move,
       R"({"version":3,"operation":"move","recordID":"6F1D2A3B-0000-4000-8000-000000000001","oldTitle":"T",)"
       R"("newTitle":"T","oldDirectoryPath":"\/r\/F\/2025-03-05-Встреча","newDirectoryPath":"\/r\/F\/2025-03-05-Plan",)"
       R"("oldPaths":{"notesFilePath":"\/r\/F\/2025-03-05-Встреча\/2025-03-05-Встреча-notes.md"},)"
       R"("newPaths":{"notesFilePath":"\/r\/F\/2025-03-05-Plan\/2025-03-05-Plan-notes.md"},)"
       R"("oldFolderID":"6F1D2A3B-0000-4000-8000-0000000000F1","newFolderID":"6F1D2A3B-0000-4000-8000-0000000000F2",)"
       R"("sourceIdentities":[],"destinationDeviceID":18446744073709551615,"destinationFileID":42,)"
       R"("artifactRenames":[]})"},
      {trash,
       R"({"version":4,"operation":"trash","recordID":"6F1D2A3B-0000-4000-8000-000000000001","oldTitle":"T",)"
       R"("newTitle":"T","oldDirectoryPath":"\/r\/2025-03-05-T","newDirectoryPath":"\/r\/2025-03-05-T",)"
       R"("oldPaths":{},"newPaths":{},"sourceIdentities":[],"destinationDeviceID":1,"destinationFileID":2,)"
       R"("trashedItems":[{"path":"\/r\/2025-03-05-T\/a.md","deviceID":1,"fileID":3,"isDirectory":false,"state":"pending"},)"
       R"({"path":"\/r\/2025-03-05-T\/seg","deviceID":0,"fileID":0,"isDirectory":true,"state":"sourceMissing"},)"
       R"({"path":"\/r\/2025-03-05-T\/b.md","deviceID":1,"fileID":4,"isDirectory":false,"state":"trashed"}]})"},
  };
  // The two checks complement each other: the first fixes the written form, the second shows that
  // nothing set in the journal is lost on the way back. The second relies on the journal's
  // equality comparing its fields.
  for (const auto& [journal, bytes] : cases) {
    EXPECT_EQ(encodeJournal(journal), bytes);
    EXPECT_EQ(decodeJournal(bytes), journal) << bytes;
  }

  // A directory path is read as stored, trailing slash included: the checks
  // must still see it to refuse it, and a rewrite gives the same bytes.
  std::string slashed = cases[2].second;
  // The text being edited is the migration case, picked by its index 2, so reordering the cases
  // breaks this step. The closing quote is part of the search text, which makes it match the whole
  // value and not a longer path.
  const std::string stored = R"("newDirectoryPath":"\/r\/2025-03-05-T")";
  // Stops the test if the text is not found, since replace() with npos as its position would throw
  // std::out_of_range.
  ASSERT_NE(slashed.find(stored), std::string::npos);
  slashed.replace(slashed.find(stored), stored.size(), R"("newDirectoryPath":"\/r\/2025-03-05-T\/")");
  const Journal read = decodeJournal(slashed);
  EXPECT_EQ(read.newDirectoryPath.fileSystemPath(), "/r/2025-03-05-T/");
  EXPECT_TRUE(read.newDirectoryPath.isDirectory);
  EXPECT_EQ(encodeJournal(read), slashed);
}

// The same round trip for folder journals, which also carry the records affected by the change and
// the folders' placements before and after it.
TEST(RecordDirectoryJournal, FolderJournalsHaveExactBytesPerOperation) {
  // Both folder identifiers are equal while the directory moves from /r/A to /r/B: renaming a
  // folder changes where the record lies, not which folder it belongs to.
  FolderJournal::Participant participant;
  participant.recordID = kRecord;
  participant.oldFolderID = kFolder;
  participant.newFolderID = kFolder;
  participant.oldDirectoryPath = FileURL::directory("/r/A/2025-03-05-T");
  participant.newDirectoryPath = FileURL::directory("/r/B/2025-03-05-T");
  participant.oldPaths = notesAt("/r/A/2025-03-05-T", "2025-03-05-T");
  participant.newPaths = notesAt("/r/B/2025-03-05-T", "2025-03-05-T");
  participant.deviceID = 5;
  participant.fileID = 6;

  // The old side is left unset: oldFolderExists is still written, as false, but oldName,
  // oldBinding and oldParentPath have no keys.
  FolderJournal create;
  // The expected text has "version":4, so this case and the bind copied from it fail if the
  // constant changes. The later journals set 4 directly.
  create.version = FolderJournal::writtenVersion;
  create.operation = FolderJournal::Operation::create;
  create.folderID = kFolder;
  create.newFolderExists = true;
  create.newName = "Проекты";
  create.newBinding = "Проекты";
  create.newParentPath = "/r/Проекты";
  create.parentDeviceID = 1;
  create.parentFileID = 2;
  create.oldPlacements = std::vector<FolderJournal::Placement>{};
  // A placement is folder ID, parent ID, sort index and expanded flag. Without a parent the
  // parentID key is left out, while 0 and false are written.
  create.newPlacements = std::vector<FolderJournal::Placement>{{kFolder, std::nullopt, 0, false}};

  // Takes the new name, binding and path from the creation. The old binding and old parent path
  // stay unset, so only their new counterparts have keys.
  FolderJournal bind = create;
  bind.operation = FolderJournal::Operation::bind;
  bind.oldFolderExists = true;
  bind.oldName = "Проекты";
  bind.newParentID = kOther;
  bind.oldParentID = kOther;
  // Sort index 3 and an expanded folder differ from the 0 and false used in the other cases, so a
  // writer with fixed values would be caught here.
  bind.oldPlacements = bind.newPlacements = std::vector<FolderJournal::Placement>{{kFolder, kOther, 3, true}};

  FolderJournal rename;
  rename.version = 4;
  rename.operation = FolderJournal::Operation::rename;
  rename.folderID = kFolder;
  rename.oldFolderExists = rename.newFolderExists = true;
  rename.oldName = "A";
  rename.newName = "B";
  rename.oldBinding = "A";
  rename.newBinding = "B";
  rename.oldParentPath = "/r/A";
  rename.newParentPath = "/r/B";
  // This is the one case with a participant, and so the one that fixes the key order inside that
  // object, with deviceID and fileID last.
  rename.participants = {participant};
  rename.parentDeviceID = 1;
  rename.parentFileID = 2;
  rename.oldPlacements = rename.newPlacements = std::vector<FolderJournal::Placement>{{kFolder, std::nullopt, 0, false}};

  // The binding A to B and the paths /r/A to /r/B carry over from the rename; the name goes back
  // to "A". Just the new parent is set, so newParentID appears without oldParentID, and the old
  // placement has no parent.
  FolderJournal move = rename;
  move.operation = FolderJournal::Operation::move;
  move.newName = "A";
  move.participants = {};
  move.newParentID = kOther;
  move.newPlacements = std::vector<FolderJournal::Placement>{{kFolder, kOther, 0, false}};

  // Mirrors the creation: now the new side has no name, binding or path keys, and the new
  // placements are an empty array rather than a missing key.
  FolderJournal deletion;
  deletion.version = 4;
  // The enumerator ends in an underscore because delete is a C++ keyword; the JSON text is plain
  // "delete".
  deletion.operation = FolderJournal::Operation::delete_;
  deletion.folderID = kFolder;
  deletion.oldFolderExists = true;
  deletion.oldName = "A";
  deletion.oldBinding = "A";
  deletion.oldParentPath = "/r/A";
  deletion.parentDeviceID = 1;
  deletion.parentFileID = 2;
  deletion.oldPlacements = std::vector<FolderJournal::Placement>{{kFolder, std::nullopt, 0, false}};
  deletion.newPlacements = std::vector<FolderJournal::Placement>{};

  // From here on this string hides the id() helper for the rest of the test. Neighbouring literals
  // are joined before + applies, so each case below is a short head, this key and one long tail.
  const std::string id = R"("folderID":"6F1D2A3B-0000-4000-8000-0000000000F1")";
  const std::vector<std::pair<FolderJournal, std::string>> cases{
      {create,
       R"({"version":4,"operation":"create",)" + id +
           R"(,"oldFolderExists":false,"newFolderExists":true,"newName":"Проекты","newBinding":"Проекты",)"
           R"("newParentPath":"\/r\/Проекты","participants":[],"parentDeviceID":1,"parentFileID":2,)"
           R"("oldPlacements":[],"newPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1",)"
           R"("sortIndex":0,"isExpanded":false}]})"},
      {bind,
       R"({"version":4,"operation":"bind",)" + id +
           R"(,"oldFolderExists":true,"newFolderExists":true,"oldName":"Проекты","newName":"Проекты",)"
           R"("newBinding":"Проекты","newParentPath":"\/r\/Проекты","participants":[],"parentDeviceID":1,)"
           R"("parentFileID":2,"oldParentID":"6F1D2A3B-0000-4000-8000-0000000000F2",)"
           R"("newParentID":"6F1D2A3B-0000-4000-8000-0000000000F2",)"
           R"("oldPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1",)"
           R"("parentID":"6F1D2A3B-0000-4000-8000-0000000000F2","sortIndex":3,"isExpanded":true}],)"
           R"("newPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1",)"
           R"("parentID":"6F1D2A3B-0000-4000-8000-0000000000F2","sortIndex":3,"isExpanded":true}]})"},
      {rename,
       R"({"version":4,"operation":"rename",)" + id +
           R"(,"oldFolderExists":true,"newFolderExists":true,"oldName":"A","newName":"B","oldBinding":"A",)"
           R"("newBinding":"B","oldParentPath":"\/r\/A","newParentPath":"\/r\/B",)"
           R"("participants":[{"recordID":"6F1D2A3B-0000-4000-8000-000000000001",)"
           R"("oldFolderID":"6F1D2A3B-0000-4000-8000-0000000000F1","newFolderID":"6F1D2A3B-0000-4000-8000-0000000000F1",)"
           R"("oldDirectoryPath":"\/r\/A\/2025-03-05-T","newDirectoryPath":"\/r\/B\/2025-03-05-T",)"
           R"("oldPaths":{"notesFilePath":"\/r\/A\/2025-03-05-T\/2025-03-05-T-notes.md"},)"
           R"("newPaths":{"notesFilePath":"\/r\/B\/2025-03-05-T\/2025-03-05-T-notes.md"},"deviceID":5,"fileID":6}],)"
           R"("parentDeviceID":1,"parentFileID":2,)"
           R"("oldPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1","sortIndex":0,"isExpanded":false}],)"
           R"("newPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1","sortIndex":0,"isExpanded":false}]})"},
      {move,
       R"({"version":4,"operation":"move",)" + id +
           R"(,"oldFolderExists":true,"newFolderExists":true,"oldName":"A","newName":"A","oldBinding":"A",)"
           R"("newBinding":"B","oldParentPath":"\/r\/A","newParentPath":"\/r\/B","participants":[],)"
           R"("parentDeviceID":1,"parentFileID":2,"newParentID":"6F1D2A3B-0000-4000-8000-0000000000F2",)"
           R"("oldPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1","sortIndex":0,"isExpanded":false}],)"
           R"("newPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1",)"
           R"("parentID":"6F1D2A3B-0000-4000-8000-0000000000F2","sortIndex":0,"isExpanded":false}]})"},
      {deletion,
       R"({"version":4,"operation":"delete",)" + id +
           R"(,"oldFolderExists":true,"newFolderExists":false,"oldName":"A","oldBinding":"A","oldParentPath":"\/r\/A",)"
           R"("participants":[],"parentDeviceID":1,"parentFileID":2,)"
           R"("oldPlacements":[{"folderID":"6F1D2A3B-0000-4000-8000-0000000000F1","sortIndex":0,"isExpanded":false}],)"
           R"("newPlacements":[]})"},
  };
  for (const auto& [journal, bytes] : cases) {
    EXPECT_EQ(encodeFolderJournal(journal), bytes);
    EXPECT_EQ(decodeFolderJournal(bytes), journal) << bytes;
  }
}

// Where the tests above fix what is written, this one shows how much looser reading is: after all
// the changes the result must still equal the original journal.
TEST(RecordDirectoryJournal, ReadersTakeAnyKeyOrderNullsExtraKeysAndEitherUuidCase) {
  const Journal journal = renameJournal();
  // An ordered object keeps its keys as inserted. With a type that sorts its keys the reversal
  // below would be lost without any failure to show it.
  OrderedJson object = parseOrderedJson(encodeJournal(journal));
  // Every key in reverse order, null for the optionals that are absent, keys
  // of a later format, and the identifiers in lower case.
  OrderedJson reversed = OrderedJson::object();
  std::vector<std::pair<std::string, OrderedJson>> items;
  for (const auto& [key, value] : object.items()) items.emplace_back(key, value);
  // Puts artifactRenames first and version after the other original keys, so a reader that needs
  // the version before it can read the rest would fail.
  for (auto it = items.rbegin(); it != items.rend(); ++it) reversed[it->first] = it->second;
  reversed["intermediateDirectoryPath"] = nullptr;
  reversed["trashedItems"] = nullptr;
  // The null rule is also checked one level down, here in a path set and below in an artifact
  // rename, not just at the top level.
  reversed["newPaths"]["audioFilePath"] = nullptr;
  reversed["comment"] = {{"nested", {1, 2, 3}}};
  reversed["artifactRenames"][0]["intermediateName"] = nullptr;
  reversed["artifactRenames"][0]["extra"] = true;
  // The new folder ID keeps its upper case, so the reader meets both cases within one document.
  reversed["recordID"] = kRecord.lowercaseString();
  reversed["oldFolderID"] = kFolder.lowercaseString();
  EXPECT_EQ(decodeJournal(dumpCompact(reversed)), journal);
}

// Each step makes one change to an otherwise good journal, so the kind of error reported can be
// traced to that change.
TEST(RecordDirectoryJournal, MissingKeysWrongTypesAndUnknownValuesMakeAJournalUnreadable) {
  const Json record = parseJson(encodeJournal(renameJournal()));
  // The rename has each of these keys, so erasing one does take something away. An empty
  // sourceIdentities array may not be left out either.
  for (const char* key : {"version", "operation", "recordID", "oldTitle", "newTitle", "oldDirectoryPath",
                          "newDirectoryPath", "oldPaths", "newPaths", "sourceIdentities"}) {
    // A fresh copy each time keeps the faults from adding up; otherwise a later check could pass
    // because of an earlier erased key.
    Json broken = record;
    broken.erase(key);
    EXPECT_EQ(jsonErrorOf([&] { decodeJournal(broken.dump()); }), JsonError::Kind::missingKey) << key;
  }
  // One replacement: where in the document, what to put there, and the kind of error the reader
  // must raise.
  struct Case {
    std::string pointer;
    Json value;
    JsonError::Kind kind;
  };
  // A value of the wrong JSON type gives wrongType; one of the right type with unusable content
  // gives invalidValue. So recordID 5 is wrongType but "not-a-uuid" is invalidValue, and device ID
  // "1" is wrongType but -1 is invalidValue. Null in a required field is wrongType, not
  // missingKey, as it stands for absence just in optional fields.
  const std::vector<Case> cases{
      {"/version", "3", JsonError::Kind::wrongType},
      {"/version", 3.5, JsonError::Kind::wrongType},
      {"/operation", "copy", JsonError::Kind::invalidValue},
      {"/recordID", 5, JsonError::Kind::wrongType},
      {"/recordID", "not-a-uuid", JsonError::Kind::invalidValue},
      {"/oldTitle", nullptr, JsonError::Kind::wrongType},
      {"/oldPaths", Json::array(), JsonError::Kind::wrongType},
      {"/oldPaths/notesFilePath", 1, JsonError::Kind::wrongType},
      {"/sourceIdentities", Json::object(), JsonError::Kind::wrongType},
      {"/destinationDeviceID", -1, JsonError::Kind::invalidValue},
      {"/destinationDeviceID", "1", JsonError::Kind::wrongType},
      {"/artifactRenames/0/fileID", 1.5, JsonError::Kind::wrongType},
      {"/artifactRenames/0", "x", JsonError::Kind::wrongType},
  };
  for (const Case& c : cases) {
    Json broken = record;
    // The pointer reaches nested values: "/artifactRenames/0/fileID" is the file ID of the
    // fixture's single artifact rename.
    broken[Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(jsonErrorOf([&] { decodeJournal(broken.dump()); }), c.kind) << c.pointer << " = " << c.value.dump();
  }
  // Well-formed JSON that is not an object counts as a wrong type, while text that breaks off
  // early is a syntax error.
  EXPECT_EQ(jsonErrorOf([] { decodeJournal("[]"); }), JsonError::Kind::wrongType);
  EXPECT_EQ(jsonErrorOf([] { decodeJournal("{\"version\":"); }), JsonError::Kind::syntax);

  // Little needs to be set, since the existence flags and the participant list are written even
  // when false or empty, and the reader insists on finding them.
  FolderJournal folder;
  folder.version = 4;
  folder.folderID = kFolder;
  const Json folderObject = parseJson(encodeFolderJournal(folder));
  for (const char* key : {"version", "operation", "folderID", "oldFolderExists", "newFolderExists", "participants"}) {
    Json broken = folderObject;
    broken.erase(key);
    EXPECT_EQ(jsonErrorOf([&] { decodeFolderJournal(broken.dump()); }), JsonError::Kind::missingKey) << key;
  }
  Json badState = parseJson(encodeJournal(renameJournal()));
  // The nested braces build an array with one object. Its other four fields are well formed, so
  // the unknown state name alone causes the error.
  badState["trashedItems"] = Json::array({{{"path", "/a"}, {"deviceID", 1}, {"fileID", 1}, {"isDirectory", false},
                                           {"state", "gone"}}});
  EXPECT_EQ(jsonErrorOf([&] { decodeJournal(badState.dump()); }), JsonError::Kind::invalidValue);
}

TEST(RecordDirectoryJournal, TextsThatNoReaderCouldDecodeAreRefusedBeforeWriting) {
  Journal journal = renameJournal();
  // The byte 0xFF cannot occur in UTF-8. The encoder must throw instead of returning text, so such
  // a title never reaches a journal file.
  journal.newTitle = "broken \xFF";
  EXPECT_EQ(jsonErrorOf([&] { encodeJournal(journal); }), JsonError::Kind::invalidValue);
}

TEST(RecordDirectoryJournal, ReplacingTrashedItemsKeepsEverythingElse) {
  Journal journal = renameJournal();
  std::vector<Journal::TrashedItem> items{{"/r/x", 1, 2, false, Journal::TrashedItem::State::trashed}};
  // The result is a separate journal; the original keeps its own list, which the next steps depend
  // on.
  Journal replaced = journal.replacingTrashedItems(items);
  EXPECT_EQ(replaced.trashedItems, items);
  // With the original list put back, a single comparison covers the remaining fields, including
  // ones added later, as long as the journal's equality takes them in.
  replaced.trashedItems = journal.trashedItems;
  EXPECT_EQ(replaced, journal);
  // File names use the lower-case identifier although the JSON inside uses upper case. The
  // "folder-" prefix tells the two kinds of journal apart by name.
  EXPECT_EQ(recordJournalFileName(kRecord), "6f1d2a3b-0000-4000-8000-000000000001.json");
  EXPECT_EQ(folderJournalFileName(kFolder), "folder-6f1d2a3b-0000-4000-8000-0000000000f1.json");
}

}  // namespace
}  // namespace korvello::record_directory
