// Fakes of what the library sidebar reaches: each keeps what it was asked.
// Everything is offered unless a test says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "presentation/library_sidebar_ports.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello::testing {

// Records what the sidebar asks for in plain fields that a test reads afterwards, and answers its
// questions from fields the test sets beforehand. Three fakes split the work: window commands,
// folder expansion and commands, and record deletion. The offer switches only change what the
// `offers…` questions answer; a command that is called anyway is still recorded. Nothing here
// changes a record or a folder, so a test that needs a visible effect has to apply it itself, for
// instance through `onSelect`.
class FakeSidebarWindow final : public SidebarWindowCommands {
public:
  bool offersNewRecording() const override { return newRecordingOffered; }
  void startNewRecording() override { ++newRecordings; }
  bool offersRecordingImport() const override { return importOffered; }
  void startRecordingImport() override { ++imports; }
  void openSettings() override { ++settingsOpened; }
  void select(std::optional<SidebarDestination> selection) override {
    // The copy is stored before the callback, which is given the moved value; the other order
    // would record a moved-from selection. It also lets the callback see its own selection in the
    // list.
    selections.push_back(selection);
    if (onSelect) onSelect(std::move(selection));
  }
  bool isProcessing(const Record& record) const override { return processing.contains(record.id()); }
  bool waitsForModels(const Record& record) const override { return waitingForModels.contains(record.id()); }

  bool newRecordingOffered = true;
  bool importOffered = true;
  int newRecordings = 0, imports = 0, settingsOpened = 0;
  std::vector<std::optional<SidebarDestination>> selections;
  // The window's binding, when the test plays it.
  std::function<void(std::optional<SidebarDestination>)> onSelect;
  std::set<Uuid> processing;
  std::set<Uuid> waitingForModels;
};

// The folder commands write one line per call: "root", "new for <record>",
// "new around <folder>", "new in <folder>", "delete <folder>",
// "move <record> <folder|none>", "folder <folder> <parent|top>".
class FakeSidebarFolders final : public SidebarFolderExpansion, public SidebarFolderCommands {
public:
  void setFolderExpanded(const Uuid& folderID, bool isExpanded) override {
    // Expansions go into their own list, so their order relative to `calls` is not kept.
    expansions.emplace_back(folderID, isExpanded);
  }
  bool offersFolderCommands() const override { return offered; }
  void requestRootFolder() override { calls.push_back("root"); }
  void requestFolderForRecord(const Uuid& recordID) override { calls.push_back("new for " + recordID.uuidString()); }
  void requestDestinationFolder(const Uuid& folderID) override {
    calls.push_back("new around " + folderID.uuidString());
  }
  void requestSubfolder(const Uuid& parentID) override { calls.push_back("new in " + parentID.uuidString()); }
  void requestFolderDeletion(std::shared_ptr<RecordFolder> folder) override {
    // Only the identifier is kept, not the folder, so the fake does not prolong its life. The
    // pointer must not be null.
    calls.push_back("delete " + folder->id().uuidString());
  }
  bool moveRecord(const Uuid& recordID, std::optional<Uuid> folderID) override {
    calls.push_back("move " + recordID.uuidString() + " " + (folderID ? folderID->uuidString() : "none"));
    // The move is reported as done even though the record stays where it was; a refusal cannot be
    // played here.
    return true;
  }
  void moveFolder(const Uuid& folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement) override {
    calls.push_back("folder " + folderID.uuidString() + " " + (parentID ? parentID->uuidString() : "top"));
    // The placement is missing from the text line, so it pairs with the "folder" lines alone:
    // after "root" and then one folder move, `placements[0]` belongs to `calls[1]`.
    placements.push_back(placement);
  }

  bool offered = true;
  std::vector<std::pair<Uuid, bool>> expansions;
  std::vector<std::string> calls;
  std::vector<RecordFolderPlacement> placements;
};

class FakeSidebarRecordDeletion final : public SidebarRecordDeletion {
public:
  bool offersRecordDeletion() const override { return offered; }
  // A single deletion is stored as a list of one, so deleting A and then B with C gives {{A}, {B,
  // C}}. Deleting one record through either method looks the same.
  void deleteRecord(const std::shared_ptr<Record>& record) override { deletions.push_back({record->id()}); }
  void deleteRecords(std::vector<Uuid> recordIDs) override { deletions.push_back(std::move(recordIDs)); }

  bool offered = true;
  std::vector<std::vector<Uuid>> deletions;
};

}  // namespace korvello::testing
