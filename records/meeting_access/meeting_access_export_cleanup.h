// The application's side of the server's export area ("meeting-workflow/v1/
// exports"): removes exports when access ends, when their records leave the
// catalog and when their leases have run out. It never writes leases.
//
// Runs synchronously on its caller's thread (the projection's main actor).
// Lock order: the caller's "access.lock" (if held), then "exports.lock"
// (exclusive, bounded wait), then an export's "writer.lock" (tried only).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "records/meeting_access/meeting_access_files.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

class MeetingAccessExportCleanup {
public:
  struct Lease {
    struct Item {
      Uuid recordID;
      MeetingAccessCatalog::Section::Kind section = MeetingAccessCatalog::Section::Kind::transcript;
      std::string version;
    };
    Uuid exportID;
    std::string connectionID;
    std::vector<Item> items;
    std::optional<double> leaseUntil;
  };

  explicit MeetingAccessExportCleanup(std::string root, std::chrono::milliseconds lockBound = kMeetingAccessLockBound,
                                      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  FileURL exportsPath() const;
  FileURL exportsLockPath() const;

  // Throws `MeetingAccessProjectionError` (unsafeFile) for an unsafe area
  // directory or lock file, `FileError` otherwise (EWOULDBLOCK when the
  // server keeps "exports.lock" beyond the bound). Removals made before a
  // failure stay made.
  void sweep(const std::optional<std::string>& connectionID, const std::set<Uuid>& removing,
             const std::optional<std::set<Uuid>>& keeping) const;

  // The lease of one export directory when it is usable for the cleanup.
  static std::optional<Lease> readUsableLease(DurableFileSystem& fileSystem, const FileURL& exportDirectory);

private:
  std::string root_;
  std::chrono::milliseconds lockBound_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello
