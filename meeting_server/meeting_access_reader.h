// The server's only way into the library the application publishes: opens
// the library root without following symbolic links, takes the shared lock on
// "meeting-access/v1/access.lock", reads and validates "catalog.json" under
// it, re-checks a caller's snapshot before an answer, and reads the verified
// bytes of one section file of a meeting.
//
// A section is never held whole: its bytes stream through a `SectionSink` in
// pieces of at most 65536 bytes, hashed as they pass, so what a read costs in
// memory is what its sink keeps, whatever the section's size.
//
// Immutable, shareable: the reader holds only the root; every operation opens
// its own descriptors and closes them (and releases the lock) before it
// returns or fails. Operations may run on several threads at once. Every
// failure is an `MCPFailureError`; a failure thrown by a caller's step passes
// through unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/posix_file.h"
#include "core/sha256.h"
#include "meeting_server/mcp_failure.h"
#include "meeting_server/meeting_catalog.h"

namespace korvello::mcp {

// Where the bytes of a section go as they are read: in order, each once, at
// most 65536 at a time, while they are still in the processor's cache. They
// are not verified yet: nothing may be answered from them before the read
// that delivered them has returned. Called on the reading thread.
class SectionSink {
public:
  // Memory for the next `count` bytes (1 to 65536), valid until `arrived`.
  virtual char* room(std::size_t count) = 0;
  // `count` bytes (at least one) were read into the start of the last room.
  virtual void arrived(std::size_t count) = 0;
  // A sink that hashes the bytes itself, in its own pass over them, says so;
  // the read then takes the digest from it once every byte has arrived.
  virtual bool hashes() const { return false; }
  virtual Sha256Digest digest() { throw std::logic_error("the sink does not hash"); }

protected:
  ~SectionSink() = default;
};

inline constexpr std::chrono::milliseconds kCatalogLockTimeout{10000};
// Far above the catalog of 10,000 meetings.
inline constexpr std::int64_t kMaximumCatalogBytes = std::int64_t{64} << 20;

class MeetingAccessReader {
public:
  // `root`: the absolute path of the library root.
  // `catalogLockTimeout` bounds the wait for the shared catalog lock: a
  // writer that never lets go makes a tool fail as unavailable.
  // A catalog larger than `maximumCatalogBytes` is not read: it is as
  // incompatible as one that does not decode.
  explicit MeetingAccessReader(std::string root,
                               std::chrono::milliseconds catalogLockTimeout = kCatalogLockTimeout,
                               std::int64_t maximumCatalogBytes = kMaximumCatalogBytes)
      : root_(std::move(root)), catalogLockTimeout_(catalogLockTimeout), maximumCatalogBytes_(maximumCatalogBytes) {}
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
  // Reads one section of `record` (a record of `snapshot`) through `sink`:
  // every byte of it, then the digest and the file are checked and the record
  // re-checked under the lock. Returns the catalog entry the bytes were
  // verified against; only then do they count.
  MeetingSection loadMaterial(const MeetingCatalog& snapshot, const MeetingRecord& record, MaterialKind kind,
                              SectionSink& sink) const;

private:
  friend class MaterialScan;

  // The catalog's stamp comes from the status taken when it was opened.
  void withLockedCatalogFile(
      const std::function<void(int rootFd, int catalogFd, const CatalogFileStamp& stamp)>& step) const;
  // `previous` and `other` (each may be null) are reused while the file is
  // unchanged since they were read; a catalog decoded instead is moved into
  // `fresh` after the step, when given.
  void withLockedCatalog(const MeetingCatalog* previous,
                         const std::function<void(int rootFd, const MeetingCatalog& current)>& step,
                         const MeetingCatalog* other = nullptr, std::optional<MeetingCatalog>* fresh = nullptr) const;

  std::string root_;
  std::chrono::milliseconds catalogLockTimeout_;
  std::int64_t maximumCatalogBytes_;
};

// Whether one path component of a record may be used: not empty, ".", "..",
// no "/" or NUL, not one of the application's working directories and not one
// of its reserved temporary prefixes (compared after Unicode lower-casing).
bool validComponent(std::string_view component);

// One section of a meeting, opened under the catalog lock for reading
// after it, or the failure (`missing`, `unreadable`) that opening it met.
struct OpenedSection {
  MaterialKind kind = MaterialKind::transcript;
  MeetingSection section;
  UniqueFd file;
  std::optional<MCPFailure> failure;
};

// The sections of one meeting as one hold of the lock opened them. `failure`:
// the meeting was no longer current at that hold (`unavailable`, `changed`),
// and nothing was opened.
struct OpenedMeeting {
  const MeetingRecord* record = nullptr;  // the snapshot's record
  std::optional<MCPFailure> failure;
  std::vector<OpenedSection> sections;
};

// The sections of the meetings that one search scans, loaded with the checks
// of `loadMaterial` but with far fewer holds of the lock: one hold re-checks
// the meetings read since the hold before and opens the sections of a whole
// batch of meetings (walking each record's directory once); the sections are
// then read and verified without the lock, on several threads at once; the
// next hold, or `finish`, re-checks what was read. Bytes handed out are
// verified but not yet confirmed current: nothing may be answered from them
// before their re-check.
//
// `open` and `finish` run on one thread; `readOpenedSection` on any, one
// meeting on one thread at a time. Must not outlive the reader or the
// snapshot.
class MaterialScan {
public:
  MaterialScan(const MeetingAccessReader& reader, const MeetingCatalog& snapshot)
      : reader_(reader), snapshot_(snapshot) {}

  // The step that opens the sections of one meeting of a batch (by index).
  using OpenStep = std::function<void(std::size_t)>;

  // One hold: the connection must still be the snapshot's and every meeting
  // of `readBefore` (in order) still listed at its version, else the hold
  // fails with that failure. Then each meeting of `batch` (records of the
  // snapshot) is checked the same way and, when current, its sections `kinds`
  // are opened: `whileHeld` gets the step that does it and must run it once
  // for each index of the batch, on any threads, before it returns; the hold
  // lasts until then. A meeting of the batch that is not current keeps its
  // failure in its entry: the scan may never get to it.
  std::vector<OpenedMeeting> open(const std::vector<const MeetingRecord*>& readBefore,
                                  std::span<const MeetingRecord* const> batch, const std::vector<MaterialKind>& kinds,
                                  const std::function<void(const OpenStep&)>& whileHeld);
  // The last hold: re-checks `readBefore`, then does what `withCurrent` does
  // with `records` and `requireGeneration`.
  void finish(const std::vector<const MeetingRecord*>& readBefore, const std::vector<const MeetingRecord*>& records,
              bool requireGeneration);

private:
  void withHold(const std::function<void(int rootFd, const MeetingCatalog& current)>& step);

  const MeetingAccessReader& reader_;
  const MeetingCatalog& snapshot_;
  // The newest catalog a hold decoded, when the file changed since the
  // snapshot: later holds reuse it instead of decoding again.
  std::optional<MeetingCatalog> latest_;
};

// Reads and verifies one section of `meeting` without the lock: exactly its
// byte count, through `sink`; then the file is checked (a scan opens it
// without checking it) and the digest compared. Throws the section's failure
// from the hold, or `unreadable` for bytes that do not verify. Returns the
// catalog entry of `meeting` the bytes were verified against (without its
// path, which only the open needed), which lasts as long as the meeting's
// sections.
const MeetingSection& readOpenedSection(OpenedMeeting& meeting, MaterialKind kind, SectionSink& sink);

// Reads exactly `expectedCount` bytes from `fd` in chunks of 65536 bytes and
// never more; fewer or more bytes, or a read error, throw `failure`. The bytes
// go into `hasher` too when one is given.
std::string readExactBytes(int fd, std::int64_t expectedCount, MCPFailure failure, Sha256* hasher = nullptr);

}  // namespace korvello::mcp
