/*
 * Holds what the sidebar shows and turns it into texts, menus and models for single rows and
 * headers. An update replaces the inputs, regroups the library and drops the models of records and
 * folders that are gone; the others stay, and with them a rename in progress. Row and header
 * models are made on demand when first asked for. Selection and recording state can be replaced on
 * their own, without regrouping. Commands go out to the services given at construction.
 */
#include "presentation/library_sidebar_model.h"

#include <cerrno>
#include <span>

#include "core/durable_file_system.h"
#include "core/file_error.h"
#include "core/log.h"
#include "core/text/date_skeleton.h"
#include "core/text/text_trimming.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "records/record.h"

namespace korvello {

namespace {

const Logger& sidebarViewLog() {
  static const Logger log("com.korvello.UI", "SidebarView");
  return log;
}

// The file's bytes when it is a regular file of at most `maximumBytes`;
// none for a longer one, which is not read further.
std::optional<std::string> boundedFileContents(DurableFileSystem& fileSystem, const FileURL& file,
                                               std::size_t maximumBytes) {
  std::unique_ptr<ReadableFile> in = fileSystem.openForReading(file);
  // The type is asked of the opened file, not of the path, so it describes the very file that is
  // read below.
  if (in->status().type != FileStatus::Type::regular) return std::nullopt;
  // The one extra byte tells a full file from one that is too long: with a limit of 4096, reading
  // 4096 bytes is accepted and reading 4097 is not.
  std::string bytes(maximumBytes + 1, '\0');
  std::size_t length = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or a
  // count of zero marks the end.
  while (length < bytes.size()) {
    const std::size_t count = in->read(std::as_writable_bytes(std::span(bytes.data() + length, bytes.size() - length)));
    if (count == 0) break;
    length += count;
  }
  if (length > maximumBytes) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace

// The library is built here already, so the menus can dereference library_ before the first
// update.
LibrarySidebarModel::LibrarySidebarModel(LibrarySidebarServices services)
    : services_(std::move(services)), library_(std::make_unique<SidebarLibrary>(inputs_.records, inputs_.folders)) {}

void LibrarySidebarModel::update(Inputs inputs, AppStrings strings) {
  inputs_ = std::move(inputs);
  strings_ = std::move(strings);
  library_ = std::make_unique<SidebarLibrary>(inputs_.records, inputs_.folders);
  // Logged only when the error differs from the last one, not on each update. A tree that recovers
  // clears the remembered error, so the same error is logged again if it returns.
  if (library_->folderTreeError != loggedTreeError_) {
    if (library_->folderTreeError) {
      sidebarViewLog().error("The folder list is not one tree ({}); every record is listed without its folder",
                     *library_->folderTreeError);
    }
    loggedTreeError_ = library_->folderTreeError;
  }
  std::set<Uuid> listed;
  for (const auto& record : inputs_.records) listed.insert(record->id());
  // While this is set, the callback installed by row() stays silent, so no observer is called back
  // in the middle of erasing from rows_.
  rebuilding_ = true;
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (!listed.contains(it->first)) {
      it->second->disappeared();
      it = rows_.erase(it);
    } else {
      it->second->setStrings(strings_);
      it->second->syncTitle();
      ++it;
    }
  }
  rebuilding_ = false;
  // A folder rename still in flight holds its header only weakly, so once the header is dropped
  // here its completion does nothing.
  std::set<Uuid> folderIDs;
  for (const auto& folder : inputs_.folders) folderIDs.insert(folder->id());
  std::erase_if(headers_, [&](const auto& entry) { return !folderIDs.contains(entry.first); });
}

// Only titles need this, as the date and duration texts are read from the record on each call.
// Unlike in update(), a row that reports a change here does reach onRowStateChange.
void LibrarySidebarModel::recordValuesChanged() {
  for (const auto& [id, row] : rows_) row->syncTitle();
}

// Leaves library_, the rows and the headers alone, so it costs no regrouping; records and folders
// must come through update().
void LibrarySidebarModel::setState(std::optional<SidebarDestination> selection,
                                   std::optional<ActiveRecording> activeRecording, bool isNewRecordingDisabled,
                                   std::optional<RecordingSessionDurationSample> durationSample) {
  inputs_.selection = std::move(selection);
  inputs_.activeRecording = std::move(activeRecording);
  inputs_.isNewRecordingDisabled = isNewRecordingDisabled;
  inputs_.durationSample = std::move(durationSample);
}

std::optional<ActiveRecordingState> LibrarySidebarModel::recordingState(const Uuid& recordID) const {
  if (inputs_.activeRecording && inputs_.activeRecording->id == recordID) return inputs_.activeRecording->state;
  return std::nullopt;
}

bool LibrarySidebarModel::isSelected(const Uuid& recordID) const {
  return inputs_.selection && inputs_.selection->recordID == recordID;
}

bool LibrarySidebarModel::isProcessing(const Record& record) const {
  return services_.window.isProcessing(record);
}

// Processing wins over waiting, so a record is never described as both.
bool LibrarySidebarModel::waitsForModels(const Record& record) const {
  return !isProcessing(record) && services_.window.waitsForModels(record);
}

// True only for a completed record with nothing under way whose transcript holds no text. The
// tests that need no file come first. The file's status is asked on each call, but its contents
// are read again only when the path, size or modification time differs from the remembered facts.
bool LibrarySidebarModel::foundNoSpeech(const Record& record) const {
  if (record.postRecordingStatus() != PostRecordingStatus::completed) return false;
  if (recordingState(record.id()) || isProcessing(record) || waitsForModels(record)) return false;
  const std::optional<FileURL> file = record.transcriptFilePath();
  if (!file) return false;
  const std::string path = file->fileSystemPath();
  std::optional<FileStatus> status;
  try {
    status = services_.fileSystem.status(*file);
  } catch (const FileError& error) {
    // A path through a file names no transcript.
    if (error.errnoValue() != ENOTDIR) throw;
  }
  if (!status || status->type != FileStatus::Type::regular) return false;
  // Joined into one number so that a single comparison covers both parts: 2 seconds and 5
  // nanoseconds give 2'000'000'005. Two writes within the same second are thus told apart as far
  // as the file system records it.
  const std::int64_t modified = status->modifiedSeconds * 1'000'000'000 + status->modifiedNanoseconds;
  // A record seen for the first time gets a new entry here, which the assignment below fills in.
  TranscriptFileFacts& facts = transcriptFiles_[record.id()];
  if (facts.path == path && facts.size == status->size && facts.modificationNanoseconds == modified) {
    return facts.isEmpty;
  }
  // Stored as not empty first; a file over the limit below keeps that answer without being opened.
  facts = {path, status->size, modified, false};
  // A transcript without a block is its format line at most: a longer file
  // is not read.
  constexpr std::int64_t kLongestEmptyTranscript = 4096;
  // A size of 4096 is still read, 4097 is not. The reader applies the limit again, because the
  // file may have grown since its status was taken.
  if (status->size <= kLongestEmptyTranscript) {
    try {
      const std::optional<std::string> text = boundedFileContents(services_.fileSystem, *file, kLongestEmptyTranscript);
      // The header is cut off by its length and only the rest must be blank. A file that turned
      // out too long or not regular gives no text, and so counts as not empty.
      facts.isEmpty =
          text && isBlankText(std::string_view(*text).substr(RecordTranscriptDraft::headerOf(*text).size()));
    } catch (const std::exception&) {
      // Unreadable now: the detail says so when the record is opened.
      facts.isEmpty = false;
    }
  }
  return facts.isEmpty;
}

bool LibrarySidebarModel::showsDuration(const Record& record) const {
  return rowShowsDuration(record.duration(), recordingState(record.id()));
}

// Does not check whether a duration should be shown; ask showsDuration first, as statusDescription
// does.
std::string LibrarySidebarModel::durationText(const Record& record) const {
  return formatRowDuration(
      rowDurationSeconds(record.id(), record.duration(), recordingState(record.id()), inputs_.durationSample));
}

std::string LibrarySidebarModel::dateText(const Record& record) const {
  return formatDateWithSkeleton(record.date(), "ddMMyyyy", inputs_.localeIdentifier);
}

// Joins the parts that apply in a fixed order, starting with the date. A silent, completed record
// with a summary reads as date, duration if shown, no speech, summary. The no-speech part never
// stands beside recording, processing or waiting, since foundNoSpeech rules those out.
std::string LibrarySidebarModel::statusDescription(const Record& record) const {
  std::vector<std::string> parts{dateText(record)};
  if (showsDuration(record)) parts.push_back(durationText(record));
  if (auto state = recordingState(record.id())) parts.push_back(strings_.text(recordingLevelLabel(*state)));
  if (isProcessing(record)) parts.push_back(strings_.text(StringKey::recordProcessingInProgress));
  if (waitsForModels(record)) parts.push_back(strings_.text(StringKey::recordWaitingForModel));
  if (foundNoSpeech(record)) parts.push_back(strings_.text(StringKey::postRecordingNoSpeech));
  if (record.hasSummary()) parts.push_back(strings_.text(StringKey::summaryGeneratedHelp));
  std::string description;
  for (const auto& part : parts) description += (description.empty() ? "" : ", ") + part;
  return description;
}

// Makes the row on first request and returns the same one afterwards, which keeps its rename
// draft. The reference holds until an update no longer lists the record.
RecordRowModel& LibrarySidebarModel::row(const std::shared_ptr<Record>& record) {
  auto& slot = rows_[record->id()];
  if (!slot) {
    slot = std::make_shared<RecordRowModel>(record, services_.rowServices, strings_);
    // Captures this without a guard, so a row must not report a change after the sidebar model is
    // gone.
    slot->onChange = [this] {
      if (onRowStateChange && !rebuilding_) onRowStateChange();
    };
  }
  return *slot;
}

// Only looks the row up and creates none; null when row() has not been called for a listed record.
RecordRowModel* LibrarySidebarModel::existingRow(const Uuid& recordID) const {
  auto it = rows_.find(recordID);
  return it == rows_.end() ? nullptr : it->second.get();
}

FolderHeaderModel& LibrarySidebarModel::header(const std::shared_ptr<RecordFolder>& folder) {
  auto& slot = headers_[folder->id()];
  if (!slot) {
    slot = std::make_shared<FolderHeaderModel>(folder->id(), services_.rowServices.renaming);
    // Needs no rebuilding_ test as the rows do: update() erases headers but calls nothing on them.
    slot->onChange = [this] {
      if (onRowStateChange) onRowStateChange();
    };
  }
  return *slot;
}

FolderHeaderModel* LibrarySidebarModel::existingHeader(const Uuid& folderID) const {
  auto it = headers_.find(folderID);
  return it == headers_.end() ? nullptr : it->second.get();
}

std::vector<Uuid> LibrarySidebarModel::editingRecordIDs() const {
  std::vector<Uuid> ids;
  for (const auto& [id, row] : rows_) {
    if (row->renameDraft()) ids.push_back(id);
  }
  return ids;
}

// Equal strings mean that the same rows and headers have a failed rename, so a caller can compare
// two of them instead of each row. The letters keep records and folders apart: one failure of each
// gives "r", the record's id, "f", the folder's id. Without failures it is empty.
std::string LibrarySidebarModel::rowHeightSignature() const {
  std::string signature;
  for (const auto& [id, row] : rows_) {
    if (row->renameFailed()) signature += "r" + id.uuidString();
  }
  for (const auto& [id, header] : headers_) {
    if (header->hasPersistenceError()) signature += "f" + id.uuidString();
  }
  return signature;
}

std::vector<Uuid> LibrarySidebarModel::editingFolderIDs() const {
  std::vector<Uuid> ids;
  for (const auto& [id, header] : headers_) {
    if (header->isEditing()) ids.push_back(id);
  }
  return ids;
}

std::vector<SidebarMenuEntry> LibrarySidebarModel::recordActions(const std::shared_ptr<Record>& record) {
  RecordRowModel& rowModel = row(record);
  // The menu holds the row weakly, so choosing rename after the record has left the list does
  // nothing.
  std::weak_ptr<RecordRowModel> weakRow = rowModel.weak_from_this();
  Uuid id = record->id();
  std::vector<SidebarMenuEntry> entries;
  SidebarMenuEntry rename = menuAction(strings_.text(StringKey::renameRecord), "pencil", [weakRow] {
    if (auto row = weakRow.lock()) row->beginRename();
  });
  // Disabled while an earlier rename of this record is still being saved.
  rename.isEnabled = canRenameRecords() && !rowModel.savingRename();
  entries.push_back(std::move(rename));
  SidebarFolderCommands& folders = services_.folders;
  if (folders.offersFolderCommands()) {
    // Without a valid folder tree every record is listed without its folder, so the menu treats it
    // as being in none as well.
    std::shared_ptr<RecordFolder> folder = library_->presentation ? record->folder() : nullptr;
    std::optional<Uuid> current = folder ? std::optional<Uuid>(folder->id()) : std::nullopt;
    entries.push_back(recordMoveMenu(
        current, library_->destinations(), strings_,
        [&folders, id](std::optional<Uuid> folderID) { (void)folders.moveRecord(id, folderID); },
        [&folders, id] { folders.requestFolderForRecord(id); }));
  }
  entries.push_back(menuDivider());
  // Stays empty when deletion is not offered, and is handed to the menu entry like that.
  std::function<void()> onDelete;
  if (services_.deletion.offersRecordDeletion()) {
    onDelete = [&deletion = services_.deletion, record] { deletion.deleteRecord(record); };
  }
  SidebarMenuEntry remove = menuAction(strings_.text(StringKey::delete_), "trash", std::move(onDelete));
  // Only narrows what menuAction decided: the entry can be turned off for the record being
  // recorded, never turned on.
  remove.isEnabled = remove.isEnabled && !recordingState(id).has_value();
  remove.isDestructive = true;
  entries.push_back(std::move(remove));
  return entries;
}

std::vector<SidebarMenuEntry> LibrarySidebarModel::folderActions(const std::shared_ptr<RecordFolder>& folder) {
  Uuid id = folder->id();
  FolderActionsCallbacks callbacks;
  SidebarFolderCommands& folders = services_.folders;
  bool offersFolderCommands = folders.offersFolderCommands();
  if (offersFolderCommands) {
    // These handlers capture the service by reference and the id by value, so they do not depend
    // on the header or on this model.
    callbacks.onCreateSubfolder = [&folders, id] { folders.requestSubfolder(id); };
    callbacks.onCreateMoveDestination = [&folders, id] { folders.requestDestinationFolder(id); };
    callbacks.onMoveToParent = [this, folder](std::optional<Uuid> parentID) { moveFolder(folder, parentID); };
    callbacks.onDelete = [&folders, folder] { folders.requestFolderDeletion(folder); };
  }
  // Creates the header if there is none yet, so that the rename entry has something to open.
  std::weak_ptr<FolderHeaderModel> weakHeader = header(folder).weak_from_this();
  if (services_.rowServices.renaming.offersRenames()) {
    callbacks.onBeginRename = [weakHeader, folder] {
      // The name is read when the entry is chosen, so a rename made since the menu was built is
      // taken into account.
      if (auto header = weakHeader.lock()) header->beginRename(folder->name());
    };
  }
  // The namespace is spelled out because this method hides the free function of the same name. The
  // folder's branch goes in as the unavailable parents, so that the menu can keep a folder from
  // moving beneath itself.
  auto entries = korvello::folderActions(folder->parentID(), library_->destinations(), library_->branchIDs(id),
                                         strings_, std::move(callbacks));
  // A move submenu without a move command offers nothing.
  if (!offersFolderCommands) std::erase_if(entries, [](const auto& e) { return e.kind == SidebarMenuEntry::Kind::submenu; });
  return entries;
}

void LibrarySidebarModel::moveFolder(const std::shared_ptr<RecordFolder>& folder, std::optional<Uuid> parentID) {
  // Moving under the current parent (both absent included) is no move.
  if (parentID == folder->parentID()) return;
  services_.folders.moveFolder(folder->id(), parentID, RecordFolderPlacement::atEnd());
}

void LibrarySidebarModel::deleteRows(const std::set<std::size_t>& offsets, const std::optional<Uuid>& folderID) {
  if (!services_.deletion.offersRecordDeletion()) return;
  // Grouped afresh: the rows are those of the current records.
  SidebarRecordGroups groups(inputs_.records, library_->presentation.has_value());
  // The offsets are positions within the group of folderID. They are turned into ids before
  // anything is deleted, so positions that shift during the deletion do no harm.
  services_.deletion.deleteRecords(groups.recordIDs(offsets, folderID));
}

// The new state is worked out from the folder itself; no copy is kept here that could fall out of
// step.
void LibrarySidebarModel::toggleFolder(const std::shared_ptr<RecordFolder>& folder) {
  setFolderExpanded(folder->id(), !folder->isExpanded());
}

void LibrarySidebarModel::setFolderExpanded(const Uuid& folderID, bool expanded) {
  services_.expansion.setFolderExpanded(folderID, expanded);
}

// Only asks the window: inputs_.selection, and with it isSelected, changes when setState or update
// brings the new value.
void LibrarySidebarModel::select(std::optional<SidebarDestination> selection) {
  services_.window.select(std::move(selection));
}

}  // namespace korvello
