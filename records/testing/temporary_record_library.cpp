/*
 * Builds a library in a scratch directory and keeps its rows and files in step: each helper writes
 * the directories or files first, then inserts the row and saves. Locations come from the stored
 * folder rows, which `folderDirectory` walks up to the root. Coordinators are made over the
 * current container. `reopenStore`, `saveSnapshot` and `restoreSnapshot` replace that container,
 * so references taken from `container()` before them no longer hold, and coordinators have to be
 * made again.
 */
#include "records/testing/temporary_record_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/unique_fd.h"
#include "core/text/text.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_journal_store.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/files/record_file_service.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record_schema.h"
#include "records/testing/captured_record_values.h"

namespace korvello::testing {

namespace {

// Directories, regular files and links; nothing else occurs in a library.
void copyTree(const std::string& source, const std::string& destination) {
  // A link is seen as itself rather than as its target, which the link branch below depends on. A
  // missing source copies nothing.
  auto status = lstatPath(source);
  if (!status) return;
  if (S_ISDIR(status->st_mode)) {
    // The mask drops the file type bits and keeps the permissions: 040700 becomes 0700. The
    // directory is made before its entries, which need a parent to be written into.
    createDirectories(destination, status->st_mode & 07777);
    for (const std::string& name : directoryEntryNames(source)) copyTree(joinPath(source, name), joinPath(destination, name));
  } else if (S_ISLNK(status->st_mode)) {
    // `readlink` adds no terminator and returns the length. For the target "a/b" the buffer has 4
    // bytes, 3 are filled, and the resize cuts the string to those 3.
    std::string target(static_cast<std::size_t>(status->st_size) + 1, '\0');
    ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
    if (length < 0) throwFileError("readlink", source, errno);
    target.resize(static_cast<std::size_t>(length));
    // The target is copied as text, so an absolute link keeps pointing where the original did.
    if (::symlink(target.c_str(), destination.c_str()) != 0) throwFileError("symlink", destination, errno);
  } else {
    // File permissions aren't carried over: the copy gets the mode `writeFile` gives it.
    TemporaryRecordLibrary::writeFile(destination, readFileContents(source));
  }
}

const TimeZone& utc() {
  // A fixed zone keeps the date in directory names the same on machines in other time zones.
  static const TimeZone zone = *TimeZone::named("UTC");
  return zone;
}

}  // namespace

// The initializers rely on the declaration order: `scratch_`, then `root_`, then the paths below
// it. Links are resolved because a temporary directory may lie behind one, as on macOS, and the
// same place would then have two spellings. The Trash lies beside the root, not in it, so
// snapshots neither hold nor restore it.
TemporaryRecordLibrary::TemporaryRecordLibrary()
    : scratch_(PrivateScratchDirectory::create("korvello-record-library")),
      root_(joinPath(resolvingSymlinksInPath(scratch_.path()), "Korvello")),
      recordsDirectory_(AppPaths::recordsDirectory(root_)),
      trashDirectory_(joinPath(resolvingSymlinksInPath(scratch_.path()), "Trash")) {
  AppPaths::createDirectories(*DurableFileSystem::production(), root_);
  createDirectories(trashDirectory_, 0700);
  container_ = store::ModelContainer::open(recordsSchema(), joinPath(root_, kRecordsStoreFileName));
}

// `container_` is declared last and so is destroyed first, closing the store before `scratch_`
// goes.
TemporaryRecordLibrary::~TemporaryRecordLibrary() = default;

std::string TemporaryRecordLibrary::journalDirectory() const {
  return joinPath(recordsDirectory_, RecordDirectoryJournalStore::journalDirectoryName);
}

// 09:15:30 UTC on that day, which gives directory names the prefix "2025-03-05" that tests spell
// out.
Date TemporaryRecordLibrary::recordDate() { return dateFromSecondsSince1970(1741166130); }

std::shared_ptr<RecordFolder> TemporaryRecordLibrary::makeFolder(std::string_view name,
                                                                 const std::shared_ptr<RecordFolder>& parent) {
  std::string parentDirectory = folderDirectory(parent);
  // The normalized name goes to the directory only; the row keeps `name` as given. The row's
  // binding is read back from the chosen path, so it stays right even if that differs from the
  // name.
  std::string directory =
      RecordFileSet::uniqueFolderDirectoryURL(text::normalizedNFC(name), parentDirectory,
                                              std::nullopt).fileSystemPath();
  createDirectories(directory, 0700);
  std::optional<Uuid> parentID = parent ? std::optional<Uuid>(parent->id()) : std::nullopt;
  // Counted before the insert, so the count is the next free index: with two siblings at 0 and 1
  // the new folder gets 2. Two empty parents compare equal, which groups the top-level folders.
  std::int64_t siblings = 0;
  for (const auto& folder : context().fetch<RecordFolder>()) {
    if (folder->parentID() == parentID) ++siblings;
  }
  auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
      .id = Uuid::random(),
      .name = std::string(name),
      .artifactDirectoryName = lastPathComponent(directory),
      .parentID = parentID,
      .sortIndex = siblings,
      .isExpanded = false,
  });
  context().insert(folder);
  context().save();
  return folder;
}

std::shared_ptr<Record> TemporaryRecordLibrary::makeRecord(std::string_view title,
                                                           const std::shared_ptr<RecordFolder>& folder) {
  // `writeFile` creates no parent directories, so the record's directory has to stand once
  // `createNew` returns.
  RecordFileSet files = RecordFileSet::createNew(text::normalizedNFC(title), recordDate(), folderDirectory(folder), utc());
  writeFile(files.notesURL.fileSystemPath(), "Notes of " + std::string(title));
  writeFile(files.summaryURL.fileSystemPath(), "");
  writeFile(files.transcriptURL.fileSystemPath(), "Transcript of " + std::string(title));
  writeFile(files.audioURL.fileSystemPath(), "audio");
  Record::InitialValues values = capturedRecordValues(std::string(title), recordDate(), files, folder);
  auto record = std::make_shared<Record>(values);
  RecordMarkdownMetadata metadata(*record, false);
  // Comes after the other files because the front matter is rendered from their contents, read
  // back from disk. The row is inserted last, when all the files it names exist.
  writeFile(files.recordURL.fileSystemPath(),
            metadata.frontMatter(record->title(), readFile(files.summaryURL.fileSystemPath()),
                                 readFile(files.notesURL.fileSystemPath()),
                                 readFile(files.transcriptURL.fileSystemPath())));
  context().insert(record);
  context().save();
  return record;
}

// Uses only the id of `folder` and climbs through the stored parents, collecting names from the
// innermost outwards. For "B" inside "A" it gathers "B", "A" and joins them in reverse to
// records/A/B. The loop ends at a folder without a parent, so the chain must have no cycle.
std::string TemporaryRecordLibrary::folderDirectory(const std::shared_ptr<RecordFolder>& folder) {
  if (!folder) return recordsDirectory_;
  std::vector<std::string> names;
  std::optional<Uuid> current = folder->id();
  auto folders = context().fetch<RecordFolder>();
  while (current) {
    std::shared_ptr<RecordFolder> found;
    for (const auto& candidate : folders) {
      if (candidate->id() == *current) found = candidate;
    }
    // A folder that isn't stored, or has no bound directory, anywhere in the chain gives an empty
    // path, not a partial one.
    if (!found || !found->artifactDirectoryName()) return {};
    names.push_back(*found->artifactDirectoryName());
    current = found->parentID();
  }
  std::string directory = recordsDirectory_;
  for (auto it = names.rbegin(); it != names.rend(); ++it) directory = joinPath(directory, *it);
  return directory;
}

std::string TemporaryRecordLibrary::recordDirectory(const Record& record) {
  return parentPath(fileSystemPathOf(record.recordFilePath()).value_or(std::string()));
}

std::shared_ptr<SegmentDirectoryInspecting> acceptingSegmentDirectories() {
  return std::make_shared<AcceptedSegmentDirectories>();
}

void writeTestProgressJournal(const std::string& path, const Uuid& recordID) {
  // The inner pair makes this a JSON object with one member, not an array.
  TemporaryRecordLibrary::writeFile(path, nlohmann::json{{"recordID", recordID.uuidString()}}.dump());
}

std::shared_ptr<ProgressJournalOwnerReading> testProgressJournalOwner() {
  return std::make_shared<TestProgressJournalOwner>();
}

std::shared_ptr<RecordDirectoryCoordinator> makeLibraryCoordinator(store::ModelContainer& container,
                                                                   const FileURL& recordsDirectory,
                                                                   const FileURL& trashDirectory,
                                                                   RecordLibraryCoordinatorOptions options) {
  // Each option is moved from in one argument only, so the unspecified order in which arguments
  // are evaluated doesn't matter. A missing saver or trash is replaced here. The default trash
  // renames, so `trashDirectory` must be on the same file system as the records.
  return std::make_shared<RecordDirectoryCoordinator>(
      container, std::make_shared<RecordArtifactTransactionCoordinator>(std::move(options.meetingAccess)),
      recordsDirectory,
      options.metadataSaver ? std::move(options.metadataSaver) : RecordMetadataSaving::contextSave(),
      RecordMarkdownRelocating::recordFiles(),
      options.trashItem ? std::move(options.trashItem) : std::make_shared<RenamingRecordTrash>(trashDirectory.fileSystemPath()),
      std::move(options.hooks), std::move(options.canStartOperation), std::move(options.transitionBackup),
      std::move(options.fileSystem), std::move(options.inspectSegmentDirectory),
      std::move(options.progressJournalOwner));
}

std::shared_ptr<RecordDirectoryCoordinator> TemporaryRecordLibrary::makeCoordinator(
    RecordDirectoryCoordinatorHooks hooks, std::shared_ptr<DurableFileSystem> fileSystem) {
  // Starts from the default options, so this overload changes only the hooks and the file system.
  RecordLibraryCoordinatorOptions options;
  options.hooks = std::move(hooks);
  options.fileSystem = std::move(fileSystem);
  return makeCoordinator(std::move(options));
}

std::shared_ptr<RecordDirectoryCoordinator> TemporaryRecordLibrary::makeCoordinator(
    RecordLibraryCoordinatorOptions options) {
  return makeLibraryCoordinator(*container_, FileURL::directory(recordsDirectory_), FileURL::directory(trashDirectory_),
                                std::move(options));
}

MadeRecordDirectory TemporaryRecordLibrary::makeDirectory(RecordLibraryCoordinatorOptions options) {
  return recordDirectoryFaces(makeCoordinator(std::move(options)));
}

void TemporaryRecordLibrary::reopenStore() {
  // Without the reset, the new store would be opened while the old one was still open, since
  // assignment destroys the old container last.
  container_.reset();
  container_ = store::ModelContainer::open(recordsSchema(), joinPath(root_, kRecordsStoreFileName));
}

std::shared_ptr<Record> TemporaryRecordLibrary::record(const Uuid& id) { return context().fetchByID<Record>(id); }

std::string TemporaryRecordLibrary::saveSnapshot() {
  // Closed, the store has no write-ahead log to lose in the copy.
  container_.reset();
  // Lies beside `root_`, so the copy can't descend into itself; the random part lets several
  // snapshots stand at once.
  const std::string snapshot = joinPath(scratch_.path(), "snapshot-" + Uuid::random().lowercaseString());
  copyTree(root_, snapshot);
  container_ = store::ModelContainer::open(recordsSchema(), joinPath(root_, kRecordsStoreFileName));
  return snapshot;
}

void TemporaryRecordLibrary::restoreSnapshot(const std::string& snapshot) {
  container_.reset();
  // The copy only adds and overwrites, so the old tree must go first or files made since the
  // snapshot would survive. The snapshot itself is only read and can be restored again.
  removeTree(root_);
  copyTree(snapshot, root_);
  container_ = store::ModelContainer::open(recordsSchema(), joinPath(root_, kRecordsStoreFileName));
}

void TemporaryRecordLibrary::writeFile(const std::string& path, std::string_view bytes) {
  // Truncation matters when the new text is shorter than the old: no tail of it remains. The 0600
  // applies only when the file is created.
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

std::string TemporaryRecordLibrary::readFile(const std::string& path) { return readFileContents(path); }

}  // namespace korvello::testing
