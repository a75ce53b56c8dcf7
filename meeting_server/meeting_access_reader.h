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

#include "core/posix_file.h"
#include "meeting_server/mcp_failure.h"
#include "meeting_server/meeting_catalog.h"

namespace korvello {
class Sha256;
}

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
  friend class MaterialScan;

  // The catalog's stamp comes from the status taken when it was opened.
  void withLockedCatalogFile(
      const std::function<void(int rootFd, int catalogFd, const CatalogFileStamp& stamp)>& step) const;
  void withLockedCatalog(const MeetingCatalog* previous,
                         const std::function<void(int rootFd, const MeetingCatalog& current)>& step) const;

  std::string root_;
};

// Whether one path component of a record may be used: not empty, ".", "..",
// no "/" or NUL, not one of the application's working directories and not one
// of its reserved temporary prefixes (compared after Unicode lower-casing).
bool validComponent(std::string_view component);

// The sections of the meetings that one search scans, one meeting after the
// other, loaded with the same three phases and checks as `loadMaterial` but
// with fewer holds of the lock: `open` runs the first phase for all requested
// sections of a meeting under one hold (one walk of the record's directory),
// `load` reads and verifies one of them without the lock, and the re-check
// after reading is made in the next hold: the next meeting's `open`, or
// `finish`. Until `finish` has returned, bytes handed out are verified but not
// yet confirmed current, so nothing may be answered from them before. One
// thread; must not outlive the reader or the snapshot.
class MaterialScan {
public:
  MaterialScan(const MeetingAccessReader& reader, const MeetingCatalog& snapshot)
      : reader_(reader), snapshot_(snapshot) {}

  // Re-checks the meeting read before, then opens the sections `kinds` of
  // `record` (a record of the snapshot). A failure of a section (`missing`,
  // `unreadable`) is kept for its `load`; any other failure is thrown.
  void open(const MeetingRecord& record, const std::vector<MaterialKind>& kinds);
  // The verified bytes of one section given to the last `open`, or its failure.
  MaterialContent load(MaterialKind kind);
  // Re-checks the meeting read last, then does what `withCurrent` does with
  // `records` and `requireGeneration`, under one hold of the lock.
  void finish(const std::vector<const MeetingRecord*>& records, bool requireGeneration);

private:
  struct Opened {
    MaterialKind kind;
    MeetingSection section;
    UniqueFd file;
    std::optional<MCPFailure> failure;
  };

  const MeetingAccessReader& reader_;
  const MeetingCatalog& snapshot_;
  const MeetingRecord* record_ = nullptr;   // the meeting of the last `open`
  const MeetingRecord* pending_ = nullptr;  // read since its last check, when any
  std::vector<Opened> opened_;
};

// Reads exactly `expectedCount` bytes from `fd` in chunks of 65536 bytes and
// never more; fewer or more bytes, or a read error, throw `failure`. The bytes
// go into `hasher` too when one is given.
std::string readExactBytes(int fd, std::int64_t expectedCount, MCPFailure failure, Sha256* hasher = nullptr);

}  // namespace korvello::mcp
