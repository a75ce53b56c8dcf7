/*
 * Sweeps staged export directories that may no longer stay. Under the exports lock it walks the
 * canonically named entries and reads the lease in each. A usable lease is judged by connection,
 * by the records it covers and then by expiry; without one, the writer lock decides. Removals are
 * followed by one synchronization of the exports directory.
 */
#include "records/meeting_access/meeting_access_export_cleanup.h"

#include <cerrno>
#include <cmath>
#include <memory>

#include "core/date.h"
#include "core/file_error.h"
#include "core/file_url.h"
#include "core/json.h"

namespace korvello {

namespace {

constexpr std::string_view kWorkflowDirectory = "meeting-workflow";
constexpr std::string_view kWorkflowVersionDirectory = "v1";
constexpr std::string_view kExportsDirectory = "exports";
constexpr std::string_view kExportsLockFile = "exports.lock";
constexpr std::string_view kLeaseFile = "lease.json";
constexpr std::string_view kWriterLockFile = "writer.lock";
constexpr std::string_view kStagingPrefix = "staging-";

// The identifier is parsed and spelled again, and the name must match exactly. "staging-" followed
// by an upper-case identifier parses but is not canonical, so the sweep leaves that directory
// alone.
bool isCanonicalExportName(const std::string& name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  std::optional<Uuid> id = Uuid::parse(std::string_view(name).substr(kStagingPrefix.size()));
  return id && name == std::string(kStagingPrefix) + id->lowercaseString();
}

// An absent key and an explicit null give the same answer, so a null "leaseUntil" counts as no
// expiry, and a null required member makes the lease unusable.
const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<Uuid> uuidMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return Uuid::parse(value->get<std::string>());
}

enum class WriterTest { missing, busy, free };

// Tries the export's writer lock without waiting; an unusable lock counts as
// busy, since a writer may be at work.
WriterTest testWriterLock(DurableFileSystem& fileSystem, const FileURL& exportDirectory) {
  std::unique_ptr<LockFile> lock;
  try {
    lock = fileSystem.openLockFile(exportDirectory.appending(kWriterLockFile, false), LockFile::Opening::existing);
  } catch (const FileError& error) {
    // Only a file that does not exist counts as missing. Other failures to open it count as busy,
    // which keeps the directory.
    return error.errnoValue() == ENOENT ? WriterTest::missing : WriterTest::busy;
  }
  try {
    if (validatePrivateFile(lock->status()) != 0600) return WriterTest::busy;
    // A zero wait keeps a working writer from holding up the sweep, which itself holds the exports
    // lock.
    return lock->lock(LockFile::Mode::exclusive, std::chrono::milliseconds{0}) ? WriterTest::free : WriterTest::busy;
  } catch (const Error&) {
    return WriterTest::busy;
  }
}

FileURL workflowDirectory(const std::string& root) {
  return FileURL::asStored(root, true).appending(kWorkflowDirectory, true);
}

FileURL workflowVersionDirectory(const std::string& root) {
  return workflowDirectory(root).appending(kWorkflowVersionDirectory, true);
}

// Removes an export directory and all it holds; one already gone is fine. A
// concurrent remover may take an entry away mid-walk, so a vanished entry
// means another pass while the directory is still there.
void removeExportDirectory(DurableFileSystem& fileSystem, const FileURL& directory) {
  for (int pass = 0;; ++pass) {
    try {
      fileSystem.removeItem(directory);
      return;
    } catch (const FileError& error) {
      if (error.errnoValue() != ENOENT) throw;
      if (!fileSystem.status(directory)) return;
      // A second vanished entry with the directory still present is passed on to the caller, so
      // the loop makes at most two passes.
      if (pass > 0) throw;
    }
  }
}

}  // namespace

MeetingAccessExportCleanup::MeetingAccessExportCleanup(std::string root, std::chrono::milliseconds lockBound,
                                                       std::shared_ptr<DurableFileSystem> fileSystem)
    : root_(std::move(root)), lockBound_(lockBound), fileSystem_(std::move(fileSystem)) {}

FileURL MeetingAccessExportCleanup::exportsPath() const {
  return workflowVersionDirectory(root_).appending(kExportsDirectory, true);
}

FileURL MeetingAccessExportCleanup::exportsLockPath() const {
  return workflowVersionDirectory(root_).appending(kExportsLockFile, false);
}

// Reads the lease whole or not at all: a wrong file mode, a read error, malformed JSON or a single
// bad item gives nullopt. The sweep then falls back on the writer lock, so an unreadable lease
// does not by itself condemn an export.
std::optional<MeetingAccessExportCleanup::Lease> MeetingAccessExportCleanup::readUsableLease(
    DurableFileSystem& fileSystem, const FileURL& exportDirectory) {
  std::string bytes;
  try {
    std::unique_ptr<ReadableFile> file = fileSystem.openForReading(exportDirectory.appending(kLeaseFile, false));
    if (validatePrivateFile(file->status()) != 0600) return std::nullopt;
    bytes = readToEnd(*file);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::optional<Json> json = tryParseJson(bytes);
  if (!json || !json->is_object()) return std::nullopt;
  Lease lease;
  std::optional<Uuid> exportID = uuidMember(*json, "exportID");
  const Json* connection = member(*json, "connectionID");
  const Json* items = member(*json, "items");
  if (!exportID || !connection || !connection->is_string() || !items || !items->is_array()) return std::nullopt;
  lease.exportID = *exportID;
  lease.connectionID = connection->get<std::string>();
  if (!Uuid::parse(lease.connectionID)) return std::nullopt;
  for (const Json& item : *items) {
    if (!item.is_object()) return std::nullopt;
    std::optional<Uuid> recordID = uuidMember(item, "recordID");
    const Json* section = member(item, "section");
    const Json* version = member(item, "version");
    if (!recordID || !section || !section->is_string() || !version || !version->is_string()) return std::nullopt;
    std::optional<MeetingAccessCatalog::Section::Kind> kind = sectionKindNamed(section->get<std::string>());
    if (!kind) return std::nullopt;
    std::string text = version->get<std::string>();
    // An item must name a version, and below the lease must hold at least one item, so the sweep's
    // tests over the items never run on an empty list.
    if (text.empty()) return std::nullopt;
    lease.items.push_back({*recordID, *kind, std::move(text)});
  }
  if (lease.items.empty()) return std::nullopt;
  if (const Json* until = member(*json, "leaseUntil")) {
    if (!until->is_number()) return std::nullopt;
    lease.leaseUntil = until->get<double>();
  }
  return lease;
}

void MeetingAccessExportCleanup::sweep(const std::optional<std::string>& connectionID, const std::set<Uuid>& removing,
                                       const std::optional<std::set<Uuid>>& keeping) const {
  const std::string workflow = workflowDirectory(root_).fileSystemPath();
  const std::string version = workflowVersionDirectory(root_).fileSystemPath();
  const FileURL exportsURL = exportsPath();
  const std::string& exports = exportsURL.fileSystemPath();
  // Checked from the outermost directory inwards. If one of them is not there, the sweep ends
  // before it asks for the lock.
  for (const std::string& directory : {workflow, version, exports})
    if (!prepareMeetingAccessDirectory(directory, false, *fileSystem_)) return;

  // Taken before the entries are listed and held to the end of the sweep, so the listing and the
  // removals happen under one hold. The wait is limited by the bound given at construction.
  const std::unique_ptr<LockFile> lock = lockPrivateLockFile(*fileSystem_, exportsLockPath(), lockBound_);
  // Read after the wait for the lock, so time spent waiting counts towards expiry, and one instant
  // serves for every lease.
  const double now = secondsSince1970(std::chrono::system_clock::now());
  bool removedAny = false;

  for (const std::string& name : fileSystem_->directoryEntries(exportsURL)) {
    if (!isCanonicalExportName(name)) continue;
    const FileURL directoryURL = exportsURL.appending(name, true);
    const std::string& directory = directoryURL.fileSystemPath();
    try {
      if (!prepareMeetingAccessDirectory(directory, false, *fileSystem_)) continue;
    } catch (const Error&) {
      // A directory that fails the check is left in place, and the sweep goes on to the next
      // entry.
      continue;
    }
    bool remove = false;
    if (std::optional<Lease> lease = readUsableLease(*fileSystem_, directoryURL)) {
      auto anyItem = [&](auto&& predicate) {
        for (const Lease::Item& item : lease->items)
          if (predicate(item.recordID)) return true;
        return false;
      };
      // The order matters: the connection and record tests come before expiry and the writer lock,
      // so an export they condemn goes even while its lease runs. Without a current connection,
      // every export with a usable lease goes.
      if (!connectionID || *connectionID != lease->connectionID) {
        remove = true;
      } else if (anyItem([&](const Uuid& id) { return removing.contains(id); })) {
        remove = true;
      } else if (keeping && (keeping->empty() || anyItem([&](const Uuid& id) { return !keeping->contains(id); }))) {
        remove = true;
      } else if (lease->leaseUntil) {
        // The lease ends at its exact limit: with a limit of 1000, a sweep at 999.5 keeps the
        // export and one at 1000 removes it. A limit that is not finite counts as expired.
        remove = !(std::isfinite(*lease->leaseUntil) && now < *lease->leaseUntil);
      } else {
        // With no expiry given, a writer at work is the only thing that keeps the export, so a
        // missing lock file also means removal.
        remove = testWriterLock(*fileSystem_, directoryURL) != WriterTest::busy;
      }
    } else {
      switch (testWriterLock(*fileSystem_, directoryURL)) {
        case WriterTest::free: remove = true; break;
        case WriterTest::busy: break;
        case WriterTest::missing:
          // Without a lease or writer only an empty leftover goes.
          try {
            // Removes the directory only if it is empty. POSIX allows either ENOTEMPTY or EEXIST
            // for one with contents, which then stays, and ENOENT means it has already gone.
            fileSystem_->removeDirectory(directoryURL);
            removedAny = true;
          } catch (const FileError& error) {
            const int code = error.errnoValue();
            if (code != ENOENT && code != ENOTEMPTY && code != EEXIST) throw;
          }
          break;
      }
    }
    if (remove) {
      removeExportDirectory(*fileSystem_, directoryURL);
      removedAny = true;
    }
  }
  // Makes the removed entries durable in their parent directory, once for the whole sweep and only
  // if something was removed.
  if (removedAny) fileSystem_->synchronizeDirectory(exportsURL);
}

}  // namespace korvello
