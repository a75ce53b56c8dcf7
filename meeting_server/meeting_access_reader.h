// The server's only way into the library the application publishes: opens
// the library root without following symbolic links, takes the shared lock on
// "meeting-access/v1/access.lock", reads and validates "catalog.json" under
// it, re-checks a caller's snapshot before an answer, and reads the verified
// bytes of one section file of a meeting.
//
// Immutable, shareable: the reader holds only the root; every operation opens
// its own descriptors and closes them (and releases the lock) before it
// returns or fails. Operations may run on several threads at once. Every
// failure is an `MCPFailureError`; a failure thrown by a caller's step passes
// through unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_server/mcp_failure.h"
#include "meeting_server/meeting_catalog.h"

namespace korvello::mcp {

struct MaterialContent {
  std::string data;        // exactly the section's byteCount bytes, digest checked
  MeetingSection section;  // the catalog entry the bytes were verified against
};

class MeetingAccessReader {
public:
  // `root`: the absolute path of the library root.
  explicit MeetingAccessReader(std::string root) : root_(std::move(root)) {}
  const std::string& root() const { return root_; }

  // A freshly read and validated catalog.
  MeetingCatalog snapshot() const;
  // The same, except that `previous` itself is returned when the catalog
  // file's stamp (device, inode, size, change and modification times) is still
  // the one `previous` was read from: the re-check's reuse rule, applied to
  // consecutive tool calls so an unchanged catalog is not decoded again.
  std::shared_ptr<const MeetingCatalog> snapshot(const std::shared_ptr<const MeetingCatalog>& previous) const;
  // Reads a fresh catalog and runs the step on it while the shared lock is held.
  void withSnapshot(const std::function<void(const MeetingCatalog&)>& step) const;
  // Re-reads the catalog under the lock (reusing `snapshot` while the file is
  // unchanged), checks the connection, the generation when asked and that
  // every given record is still listed at the same version, then runs the
  // step under the lock.
  void withCurrent(const MeetingCatalog& snapshot, const std::vector<const MeetingRecord*>& records,
                   bool requireGeneration, const std::function<void()>& step) const;
  // Under the lock, reads only the version header and gives the step the
  // current connection identifier, or nothing when access is closed.
  void withConnectionForCleanup(const std::function<void(const std::optional<std::string>&)>& step) const;
  // The verified bytes of one section of `record` (a record of `snapshot`).
  MaterialContent loadMaterial(const MeetingCatalog& snapshot, const MeetingRecord& record, MaterialKind kind) const;

private:
  void withLockedCatalogFile(const std::function<void(int rootFd, int catalogFd)>& step) const;
  void withLockedCatalog(const MeetingCatalog* previous,
                         const std::function<void(int rootFd, const MeetingCatalog& current)>& step) const;

  std::string root_;
};

// Whether one path component of a record may be used: not empty, ".", "..",
// no "/" or NUL, not one of the application's working directories and not one
// of its reserved temporary prefixes (compared after Unicode lower-casing).
bool validComponent(std::string_view component);

// Reads exactly `expectedCount` bytes from `fd` in chunks of 65536 bytes and
// never more; fewer or more bytes, or a read error, throw `failure`.
std::string readExactBytes(int fd, std::int64_t expectedCount, MCPFailure failure);

}  // namespace korvello::mcp
