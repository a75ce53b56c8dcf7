/*
 * Keeps the journals of pending record and folder operations as files in one directory, and
 * publishes, replaces, removes, loads and lists them durably. A new journal goes from encoded
 * bytes to a synced temporary, then to its final name by a create-only rename, then to a directory
 * sync. Loading goes the other way: lstat, read, decode, then a check that name and content agree
 * and that the fields are consistent. Listings load the files one by one and move aside those
 * whose names carry no identifier. The only state shared in memory is a process-wide counter that
 * rises around each change, so that callers can tell whether an earlier listing still holds.
 */
#include "records/directory/internal/record_directory_journal_store.h"

#include <atomic>
#include <cerrno>
#include <exception>

#include "core/error.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "records/directory/internal/durable_directory_operations.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_file_steps.h"
#include "records/directory/internal/record_directory_placement_rules.h"
#include "records/journals/record_directory_orderings.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

// The extension as a file manager sees it: after the last ".", unless that
// dot starts the name.
std::string_view pathExtension(std::string_view name) {
  // "x.json" gives "json" and ".json" gives nothing. A temporary such as ".x.json.<UUID>.tmp"
  // gives "tmp", which is why the listings below pass over temporaries left by a crash.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The identifier a journal file name stands for: "<uuid>.json" or
// "folder-<uuid>.json" with the UUID in lower case; anything else names none.
std::optional<Uuid> identifierInName(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".json";
  // The exact length comes first, 41 characters for a record (0 + 36 + 5) and 48 for a folder (7 +
  // 36 + 5), so that the 36 characters cut out below lie wholly between prefix and suffix.
  if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view text = name.substr(prefix.size(), 36);
  auto id = Uuid::parse(text);
  // Comparing with the lower-case form leaves one valid file name for each identifier; a name in
  // upper case is treated as a stray even if it parses.
  if (!id || id->lowercaseString() != text) return std::nullopt;
  return id;
}

// Shared by all stores of the process. One change takes it from 0 to 1 at its start and to 2 at
// its end, so a listing begun at 0 or 1 no longer matches once the change is over.
std::atomic<std::uint64_t> journalChanges{0};

// Counts a change when it starts and when it ends, however it ends: a listing
// taken in between is not trusted after it.
struct JournalChange {
  JournalChange() { journalChanges.fetch_add(1); }
  ~JournalChange() { journalChanges.fetch_add(1); }
  JournalChange(const JournalChange&) = delete;
  JournalChange& operator=(const JournalChange&) = delete;
};

}  // namespace

// Read this before a listing and compare it later; a value read only after the listing would miss
// a change that ran during it.
std::uint64_t RecordDirectoryJournalStore::changeCount() { return journalChanges.load(); }

// The file steps are taken from `operations`, so the direct steps and the durable ones act on the
// same file system. Nothing is created here; the journal directory appears with the first write.
RecordDirectoryJournalStore::RecordDirectoryJournalStore(const DurableDirectoryOperations& operations,
                                                         const RecordDirectoryPlacementRules& placement,
                                                         RecordDirectoryCoordinatorHooks::Hook afterPublication)
    : operations_(operations),
      placement_(placement),
      fileSystem_(operations.fileSystem()),
      afterPublication_(std::move(afterPublication)),
      journalDirectory_(placement.recordsDirectory().appending(journalDirectoryName, true)) {}

// Only builds the path and touches no disk. The `false` marks a file, so the path has no trailing
// slash, with which lstat would not find a regular file.
FileURL RecordDirectoryJournalStore::recordJournalURL(const Uuid& recordID) const {
  return journalDirectory_.appending(record_directory::recordJournalFileName(recordID), false);
}

FileURL RecordDirectoryJournalStore::folderJournalURL(const Uuid& folderID) const {
  return journalDirectory_.appending(record_directory::folderJournalFileName(folderID), false);
}

void RecordDirectoryJournalStore::writeJournalFile(std::string_view bytes, const FileURL& fileURL,
                                                   const Uuid& identifier) const {
  const std::string& path = fileURL.fileSystemPath();
  const JournalChange change;
  // Looked at before the directory is prepared, because afterwards a directory just created cannot
  // be told from one that was there already.
  auto status = fileSystem_.lstat(journalDirectory_);
  if (!status && status.error() != ENOENT) throwPOSIXError("lstat", journalDirectory_.fileSystemPath(), status.error());
  const bool directoryWasMissing = !status;
  fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), true);
  // The new directory's entry must be durable before a journal inside it is
  // trusted to survive a crash.
  if (directoryWasMissing) operations_.synchronizeDirectory(placement_.recordsDirectory().fileSystemPath(),
                                                            Synchronized::directory);

  auto temporary = fileSystem_.writeTemporarySibling(bytes, fileURL);
  if (!temporary) throwPOSIXError("write", path, temporary.error());
  try {
    // The bytes reach the disk before the name points at them; otherwise a
    // crash after the rename could leave an empty or torn journal.
    operations_.synchronizeDirectory(temporary->fileSystemPath(), Synchronized::file);
    // Create-only: a pending journal of the same record or folder is never
    // replaced, so a second operation cannot start over the first.
    operations_.renameExclusive(temporary->fileSystemPath(), path);
  } catch (...) {
    // An exception gets here only while the journal does not have its final name, so removing the
    // temporary is the whole clean-up. The results of the unlink and of the sync after it are
    // ignored, so that the caller gets the error that stopped the publication.
    fileSystem_.unlink(*temporary);
    try {
      operations_.synchronizeDirectory(journalDirectory_.fileSystemPath(), Synchronized::directory);
    } catch (...) {}
    throw;
  }
  // The journal has its name from here on. An exception from the hook or from the last sync leaves
  // it in place, so a caller must not take a throw as proof that no journal exists.
  afterPublication_(identifier);
  operations_.synchronizeDirectory(journalDirectory_.fileSystemPath(), Synchronized::directory);
}

void RecordDirectoryJournalStore::writeJournal(const Journal& journal) const {
  // The bytes are encoded before the call begins, so a failure to encode leaves the disk
  // untouched.
  writeJournalFile(record_directory::encodeJournal(journal), recordJournalURL(journal.recordID), journal.recordID);
}

void RecordDirectoryJournalStore::writeFolderJournal(const FolderJournal& journal) const {
  writeJournalFile(record_directory::encodeFolderJournal(journal), folderJournalURL(journal.folderID),
                   journal.folderID);
}

void RecordDirectoryJournalStore::rewriteJournal(const Journal& journal) const {
  const JournalChange change;
  const FileURL fileURL = recordJournalURL(journal.recordID);
  const std::string& path = fileURL.fileSystemPath();
  // Checked first because the rename below would create the name if it were missing. Something
  // other than a regular file under that name already fails inside `journalExists`.
  if (!journalExists(journal.recordID)) fail(Case::inconsistentJournal, path + " does not exist");
  std::string bytes = record_directory::encodeJournal(journal);
  auto temporary = fileSystem_.writeTemporarySibling(bytes, fileURL);
  if (!temporary) throwPOSIXError("write", path, temporary.error());
  try {
    // Synced before the rename, so that a crash leaves either the old journal or the whole new one
    // under the name. The publication hook is not called, as no new journal appears.
    operations_.synchronizeDirectory(temporary->fileSystemPath(), Synchronized::file);
    // The one replacing rename: this journal is already the record's own.
    int error = fileSystem_.rename(*temporary, fileURL);
    if (error != 0) throwPOSIXError("rename", temporary->fileSystemPath(), error);
    operations_.synchronizeDirectory(journalDirectory_.fileSystemPath(), Synchronized::directory);
  } catch (...) {
    // If it was the directory sync that failed, the rename has already used up the temporary name;
    // this unlink then finds nothing and the new content stays.
    fileSystem_.unlink(*temporary);
    throw;
  }
}

bool RecordDirectoryJournalStore::journalExists(const Uuid& recordID) const {
  // The last argument forbids creating, so asking about a journal never makes the directory;
  // without a directory there is no journal.
  if (!fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) return false;
  const FileURL fileURL = recordJournalURL(recordID);
  auto status = fileSystem_.lstat(fileURL);
  if (!status) {
    if (status.error() == ENOENT || status.error() == ENOTDIR) return false;
    throwPOSIXError("lstat", fileURL.fileSystemPath(), status.error());
  }
  // lstat does not follow links, so even a link to a good journal file is refused here rather than
  // reported as existing.
  if (!status->isRegularFile()) fail(Case::inconsistentJournal, fileURL.fileSystemPath());
  return true;
}

bool RecordDirectoryJournalStore::folderJournalExists(const Uuid& folderID) const {
  // Works as `journalExists` does: a missing directory or file answers false, while an entry that
  // is no regular file throws, so false means that the name is free.
  if (!fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) return false;
  const FileURL fileURL = folderJournalURL(folderID);
  const std::string& path = fileURL.fileSystemPath();
  auto status = fileSystem_.lstat(fileURL);
  if (!status) {
    if (status.error() == ENOENT || status.error() == ENOTDIR) return false;
    throwPOSIXError("lstat", path, status.error());
  }
  if (!status->isRegularFile()) fail(Case::inconsistentJournal, path + " is not a regular file");
  return true;
}

// `fileURL` must lie directly in the journal directory, since that is the directory synced after
// the unlink.
void RecordDirectoryJournalStore::removeJournal(const FileURL& fileURL) const {
  const std::string& path = fileURL.fileSystemPath();
  // Counted even when there turns out to be nothing to remove; that costs a caller at most one
  // needless new listing.
  const JournalChange change;
  if (!fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) return;
  auto status = fileSystem_.lstat(fileURL);
  if (!status) {
    if (status.error() == ENOENT) return;
    throwPOSIXError("lstat", path, status.error());
  }
  if (!status->isRegularFile()) fail(Case::inconsistentJournal, path);
  int error = fileSystem_.unlink(fileURL);
  if (error != 0) throwPOSIXError("unlink", path, error);
  // Without this sync a power cut could bring the removed journal back, and a finished operation
  // would look pending again.
  operations_.synchronizeDirectory(journalDirectory_.fileSystemPath(), Synchronized::directory);
}

std::optional<RecordDirectoryJournalStore::Journal> RecordDirectoryJournalStore::loadJournal(
    const Uuid& recordID) const {
  if (!fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) return std::nullopt;
  const FileURL fileURL = recordJournalURL(recordID);
  const std::string& path = fileURL.fileSystemPath();
  auto status = fileSystem_.lstat(fileURL);
  if (!status) {
    if (status.error() == ENOENT) return std::nullopt;
    throwPOSIXError("lstat", path, status.error());
  }
  if (!status->isRegularFile()) fail(Case::inconsistentJournal, path);
  auto bytes = fileSystem_.readFile(fileURL);
  if (!bytes) throwPOSIXError("read", path, bytes.error());
  Journal journal = record_directory::decodeJournal(*bytes);
  // The identifier inside must be the one asked for, so a journal of another record copied under
  // this name is not acted on.
  if (journal.recordID != recordID || !recordJournalIsConsistent(journal)) fail(Case::inconsistentJournal, path);
  return journal;
}

RecordDirectoryJournalStore::Journal RecordDirectoryJournalStore::loadRecordJournal(const FileURL& fileURL) const {
  const std::string& path = fileURL.fileSystemPath();
  auto status = fileSystem_.lstat(fileURL);
  // Unlike in `loadJournal`, a missing file is an error here: the listing passes names it has just
  // seen, so absence is not an ordinary answer.
  if (!status || !status->isRegularFile()) fail(Case::inconsistentJournal, path);
  auto bytes = fileSystem_.readFile(fileURL);
  if (!bytes) throwPOSIXError("read", path, bytes.error());
  Journal journal = record_directory::decodeJournal(*bytes);
  // The name is rebuilt from the decoded identifier and compared, since this method is given a
  // path and no identifier to check against.
  if (lastPathComponent(path) != record_directory::recordJournalFileName(journal.recordID)) {
    fail(Case::inconsistentJournal, path + " is not named after its record");
  }
  if (!recordJournalIsConsistent(journal)) fail(Case::inconsistentJournal, path);
  return journal;
}

RecordDirectoryJournalStore::FolderJournal RecordDirectoryJournalStore::loadFolderJournal(
    const FileURL& fileURL) const {
  const std::string& path = fileURL.fileSystemPath();
  auto status = fileSystem_.lstat(fileURL);
  if (!status || !status->isRegularFile()) fail(Case::inconsistentJournal, path);
  auto bytes = fileSystem_.readFile(fileURL);
  if (!bytes) throwPOSIXError("read", path, bytes.error());
  FolderJournal journal = record_directory::decodeFolderJournal(*bytes);
  // Versions 1 to 4 are accepted; 0 or 5 is refused before the name and the other fields are
  // judged.
  if (journal.version < 1 || journal.version > 4) fail(Case::inconsistentJournal, path);
  if (lastPathComponent(path) != record_directory::folderJournalFileName(journal.folderID)) {
    fail(Case::inconsistentJournal, path + " is not named after its folder");
  }
  if (!folderJournalIsConsistent(journal)) fail(Case::inconsistentJournal, path);
  return journal;
}

std::optional<std::string> RecordDirectoryJournalStore::rejectStrayJournal(const std::string& name) const {
  // A listing that meets a stray therefore raises `changeCount` itself, by two, even if the move
  // fails.
  const JournalChange change;
  const std::string source = journalDirectory_.appending(name, false).fileSystemPath();
  const FileURL rejectedURL = journalDirectory_.appending(rejectedJournalDirectoryName, true);
  const std::string& rejected = rejectedURL.fileSystemPath();
  try {
    // Creating first and accepting EEXIST avoids a gap between a check and the creation. What
    // already has the name must be a real directory; a link to one is refused by the lstat.
    int error = fileSystem_.makeDirectory(rejectedURL, 0700);
    if (error == EEXIST) {
      auto status = fileSystem_.lstat(rejectedURL);
      if (!status) throwPOSIXError("lstat", rejected, status.error());
      if (!status->isDirectory()) fail(Case::inconsistentJournal, rejected);
    } else if (error != 0) {
      throwPOSIXError("mkdir", rejected, error);
    } else {
      // Makes the entry of the new "rejected" durable before a file moves into it; otherwise a
      // power cut could lose the directory together with the file.
      operations_.synchronizeDirectory(journalDirectory_.fileSystemPath(), Synchronized::directory);
    }
    // Create-only here too: an earlier file of the same name stays as it is.
    std::string destination = rejectedURL.appending(name, false).fileSystemPath();
    try {
      operations_.renameExclusive(source, destination);
    } catch (const RecordDirectoryCoordinatorError& e) {
      // Only a taken name leads to a second try, with a random suffix: "x.json" becomes
      // "x.json.<UUID>". Other errors go to the outer handler.
      if (e.errorCase() != Case::destinationOccupied) throw;
      destination = rejectedURL.appending(name + "." + Uuid::random().uuidString(), false).fileSystemPath();
      operations_.renameExclusive(source, destination);
    }
    // The directory that gained the file is synced before the one that lost it, so that the new
    // entry is durable first.
    operations_.synchronizeDirectory(rejected, Synchronized::directory);
    operations_.synchronizeDirectory(journalDirectory_.fileSystemPath(), Synchronized::directory);
    log().error("The journal file {} names no record or folder; moved it to {}", source, destination);
    return destination;
  } catch (const Error& e) {
    // The failure is logged and not passed on, so the listing that called goes on; the stray stays
    // where it is and is met again by the next listing.
    log().error("The journal file {} names no record or folder and could not be moved aside: {}", source, e.what());
    return std::nullopt;
  }
}

RecordDirectoryJournalStore::RecordJournalListing RecordDirectoryJournalStore::loadRecordJournals() const {
  RecordJournalListing listing;
  if (!fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) return listing;
  auto names = fileSystem_.contentsOfDirectory(journalDirectory_);
  if (!names) throwPOSIXError("list", journalDirectory_.fileSystemPath(), names.error());
  for (const std::string& name : *names) {
    // Folder journals are left to `loadFolderJournals`. The extension test passes over temporaries
    // and the "rejected" directory, while a name such as "notes.json" gets through and is then
    // found to be a stray.
    if (name.starts_with("folder-") || pathExtension(name) != "json") continue;
    std::optional<Uuid> recordID = identifierInName(name, "");
    if (!recordID) {
      // A stray file must not block every later listing; it is kept aside.
      rejectStrayJournal(name);
      continue;
    }
    const std::string fileURL = journalDirectory_.appending(name, false).fileSystemPath();
    try {
      listing.journals.push_back(loadRecordJournal(FileURL::file(fileURL)));
    } catch (const Error&) {
      // One unreadable journal blocks its own record only: it stays for the
      // user or a later build, and the record counts as pending.
      std::exception_ptr error = std::current_exception();
      log().error("The record journal {} cannot be read: {}", fileURL, describeWithoutNames(error));
      // The identifier comes from the file name, as the content may not have decoded; the kept
      // exception lets a caller throw the original error again later.
      listing.unreadable.push_back(UnreadableRecordJournal{*recordID, fileURL, error});
    }
  }
  // A directory yields its names in no promised order, so sorting is what makes the result the
  // same from one listing to the next.
  listing.journals = record_directory::sortedInJournalOrder(std::move(listing.journals));
  return listing;
}

std::vector<RecordDirectoryJournalStore::FolderJournal> RecordDirectoryJournalStore::loadFolderJournals() const {
  std::vector<FolderJournal> journals;
  if (!fileSystem_.prepareOwnedDirectory(journalDirectory_, placement_.recordsDirectory(), false)) return journals;
  auto names = fileSystem_.contentsOfDirectory(journalDirectory_);
  if (!names) throwPOSIXError("list", journalDirectory_.fileSystemPath(), names.error());
  for (const std::string& name : *names) {
    if (!name.starts_with("folder-") || pathExtension(name) != "json") continue;
    // A "folder-" name without a valid identifier is moved aside only here, since the record
    // listing skips that prefix altogether.
    if (!identifierInName(name, "folder-")) {
      rejectStrayJournal(name);
      continue;
    }
    const std::string fileURL = journalDirectory_.appending(name, false).fileSystemPath();
    try {
      journals.push_back(loadFolderJournal(FileURL::file(fileURL)));
    } catch (const Error& e) {
      // Without its participants no record can be told apart as safe: the
      // whole listing fails.
      log().error("The folder journal {} cannot be read: {}", fileURL, describeWithoutNames(e));
      throw;
    }
  }
  return record_directory::sortedInJournalOrder(std::move(journals));
}

std::optional<RecordDirectoryJournalStore::FolderJournal> RecordDirectoryJournalStore::pendingFolderJournal(
    const Uuid& recordID) const {
  // Reads and decodes every folder journal on each call. Since one unreadable journal makes the
  // listing throw, an answer of none means that all of them were read and none has the record as a
  // participant.
  for (auto& journal : loadFolderJournals()) {
    for (const auto& participant : journal.participants) {
      // Moving out of the list is fine because the method returns at once; the list is in journal
      // order, so the first match is the earliest in that order.
      if (participant.recordID == recordID) return std::move(journal);
    }
  }
  return std::nullopt;
}

}  // namespace korvello
