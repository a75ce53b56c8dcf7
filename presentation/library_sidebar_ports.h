// What the library sidebar asks of its window: the header row's commands,
// the selection and the records' processing state (`SidebarWindowCommands`),
// folder expansion (`SidebarFolderExpansion`), the folder commands and moves
// (`SidebarFolderCommands`) and the deletion of records
// (`SidebarRecordDeletion`). A port that is not offered leaves its controls
// disabled and its menu entries out.
//
// Main actor only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/uuid.h"
#include "records/folders/record_folder_placement.h"
#include "presentation/content_view_state.h"

namespace korvello {

class SidebarWindowCommands {
public:
  virtual ~SidebarWindowCommands() = default;
  virtual bool offersNewRecording() const = 0;
  virtual void startNewRecording() = 0;
  virtual bool offersRecordingImport() const = 0;
  virtual void startRecordingImport() = 0;
  virtual void openSettings() = 0;
  // The selection binding's write; the window may ignore it.
  virtual void select(std::optional<SidebarDestination> selection) = 0;
  // Work under way for the record: finalization or a job that runs.
  virtual bool isProcessing(const Record& record) const = 0;
  // The record's job waits for models to be installed.
  virtual bool waitsForModels(const Record& record) const = 0;
};

class SidebarFolderExpansion {
public:
  virtual ~SidebarFolderExpansion() = default;
  virtual void setFolderExpanded(const Uuid& folderID, bool isExpanded) = 0;
};

class SidebarFolderCommands {
public:
  virtual ~SidebarFolderCommands() = default;
  virtual bool offersFolderCommands() const = 0;
  virtual void requestRootFolder() = 0;
  virtual void requestFolderForRecord(const Uuid& recordID) = 0;
  // A new folder as the move destination of `folderID`.
  virtual void requestDestinationFolder(const Uuid& folderID) = 0;
  virtual void requestSubfolder(const Uuid& parentID) = 0;
  virtual void requestFolderDeletion(std::shared_ptr<RecordFolder> folder) = 0;
  virtual bool moveRecord(const Uuid& recordID, std::optional<Uuid> folderID) = 0;
  virtual void moveFolder(const Uuid& folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement) = 0;
};

// Both ask for confirmation first.
class SidebarRecordDeletion {
public:
  virtual ~SidebarRecordDeletion() = default;
  virtual bool offersRecordDeletion() const = 0;
  virtual void deleteRecord(const std::shared_ptr<Record>& record) = 0;
  virtual void deleteRecords(std::vector<Uuid> recordIDs) = 0;
};

}  // namespace korvello
