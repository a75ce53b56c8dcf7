// `LibrarySidebarModel`: the library sidebar without widgets. It takes the
// window's records (newest first) and folders (by sort index), the
// selection, the running recording and the sidebar's ports, derives
// what the list shows (`SidebarLibrary`), keeps the rename state of record
// rows and folder headers, builds their menus and turns the list's delete
// command into record identities. It changes nothing itself: every action
// leaves through a port.
//
// An inconsistent folder list is logged once per distinct tree error (not
// at every rebuild) while every record stays listed.
//
// Main actor only. Ownership rule: the ports must outlive the model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "records/folders/record_folder_placement.h"
#include "presentation/content_view_state.h"
#include "presentation/folder_header_model.h"
#include "presentation/library_sidebar_ports.h"
#include "presentation/record_row_model.h"
#include "presentation/sidebar_folder_tree.h"
#include "presentation/sidebar_menu.h"

namespace korvello {

class DurableFileSystem;

// What the sidebar reaches; every port outlives the model.
struct LibrarySidebarServices {
  SidebarWindowCommands& window;
  SidebarFolderExpansion& expansion;
  SidebarFolderCommands& folders;
  SidebarRecordDeletion& deletion;
  // The renames of records and folders, and the meeting-title coordinator's
  // drafts.
  RecordRowServices rowServices;
  // Where a finished record's transcript is looked at.
  DurableFileSystem& fileSystem;
};

class LibrarySidebarModel {
public:
  explicit LibrarySidebarModel(LibrarySidebarServices services);

  struct Inputs {
    std::vector<std::shared_ptr<Record>> records;
    std::vector<std::shared_ptr<RecordFolder>> folders;
    std::optional<SidebarDestination> selection;
    std::optional<ActiveRecording> activeRecording;
    bool isNewRecordingDisabled = false;
    std::optional<RecordingSessionDurationSample> durationSample;
    // The interface's locale: the order of a row's date.
    std::string localeIdentifier = "en_US";
  };
  // Rebuilds the derived values; rows whose record is gone disappear.
  void update(Inputs inputs, AppStrings strings);
  // Values of the listed records changed (the lists did not): rows whose
  // title changed let an untouched rename draft follow it.
  void recordValuesChanged();
  // Changes what rows show without touching the list's structure.
  void setState(std::optional<SidebarDestination> selection, std::optional<ActiveRecording> activeRecording,
                bool isNewRecordingDisabled, std::optional<RecordingSessionDurationSample> durationSample);

  const Inputs& inputs() const { return inputs_; }
  const AppStrings& strings() const { return strings_; }
  const SidebarLibrary& library() const { return *library_; }
  const LibrarySidebarServices& services() const { return services_; }
  bool showsFolderRepairNotice() const { return library_->folderTreeError.has_value(); }
  // Whether the window offers the rename of records.
  bool canRenameRecords() const { return services_.rowServices.renaming.offersRenames(); }

  // The record's recording state, when it is the one being recorded.
  std::optional<ActiveRecordingState> recordingState(const Uuid& recordID) const;
  bool isSelected(const Uuid& recordID) const;
  bool isProcessing(const Record& record) const;
  bool waitsForModels(const Record& record) const;
  // The record's transcription has ended and found no speech: its transcript
  // file holds no text.
  bool foundNoSpeech(const Record& record) const;
  std::string durationText(const Record& record) const;
  bool showsDuration(const Record& record) const;
  // The row's date: day, month and year in the locale's order.
  std::string dateText(const Record& record) const;
  // What the row's status line and marks say, for assistive technologies.
  std::string statusDescription(const Record& record) const;

  // The row's rename state, made on first use and kept while the record is listed.
  RecordRowModel& row(const std::shared_ptr<Record>& record);
  RecordRowModel* existingRow(const Uuid& recordID) const;
  FolderHeaderModel& header(const std::shared_ptr<RecordFolder>& folder);
  FolderHeaderModel* existingHeader(const Uuid& folderID) const;
  // Rows and headers whose name field is open.
  std::vector<Uuid> editingRecordIDs() const;
  std::vector<Uuid> editingFolderIDs() const;
  // Changes whenever a row's or header's height may have changed (a failure
  // line shown or gone).
  std::string rowHeightSignature() const;
  // Runs after a row's or header's state changed.
  std::function<void()> onRowStateChange;

  // The record row's actions (Rename, Move, divider, Delete).
  std::vector<SidebarMenuEntry> recordActions(const std::shared_ptr<Record>& record);
  // The folder header's actions.
  std::vector<SidebarMenuEntry> folderActions(const std::shared_ptr<RecordFolder>& folder);

  // The list's delete command on rows of one row list (unfiled without a
  // folder): always one call, also with no identity left.
  void deleteRows(const std::set<std::size_t>& offsets, const std::optional<Uuid>& folderID);
  // The header's toggle and the disclosure arrow.
  void toggleFolder(const std::shared_ptr<RecordFolder>& folder);
  void setFolderExpanded(const Uuid& folderID, bool expanded);
  void select(std::optional<SidebarDestination> selection);

private:
  void moveFolder(const std::shared_ptr<RecordFolder>& folder, std::optional<Uuid> parentID);

  LibrarySidebarServices services_;
  Inputs inputs_;
  AppStrings strings_{AppLanguage::en};
  std::unique_ptr<SidebarLibrary> library_;
  std::optional<std::string> loggedTreeError_;
  // Set while `update` rebuilds: the widget reloads afterwards anyway.
  bool rebuilding_ = false;
  std::map<Uuid, std::shared_ptr<RecordRowModel>> rows_;
  std::map<Uuid, std::shared_ptr<FolderHeaderModel>> headers_;
  // What each transcript file held when last read, by record: rows are laid
  // out often, the file is read again only once it changed.
  struct TranscriptFileFacts {
    std::string path;
    std::int64_t size = 0;
    std::int64_t modificationNanoseconds = 0;
    bool isEmpty = false;
  };
  mutable std::map<Uuid, TranscriptFileFacts> transcriptFiles_;
};

}  // namespace korvello
