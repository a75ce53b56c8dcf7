// The progress journal: keeps a record's ProgressiveTranscriptionCheckpoint in
// ".transcription-progress.json" beside the record's transcript.
//
// The file is a header line "Korvello progressive journal 3" followed by
// frame lines, each a compact JSON object {"sequence", "previousDigest",
// "payload", "digest"} and a line feed. Frame 0 is a snapshot of the
// checkpoint, every later frame one recorded change; the SHA-256 chain makes
// any altered, reordered, inserted or removed frame detectable, and bytes
// after the last line feed (a torn append) are ignored. A file in the older
// plain form (one checkpoint document) is read too and rewritten as a
// journal at the first save, which requires a checkpoint that names the
// backup taken of it.
//
// Thread rule: one journal object is used by one task at a time (calls must
// not overlap); the `FileIO` members may run on any thread. Ownership: the
// journal owns its `FileIO` and a copy of the state last saved; it never
// stores the file's path, every call derives it from the transcript path.
// A failed save makes the object refuse every later save; recover by
// opening a new journal, which reads and verifies the file again. When the
// failed save had written some or all of its frames before it failed, the
// new journal's first save of the same changes (and any after them) finds
// them in the file, proves it by replaying the rest on the file's state, and
// rewrites the file as a snapshot of the checkpoint (or writes nothing when
// the file already holds it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

class RecordFilePublisher;
class RecordFolderLease;

class ProgressiveTranscriptionJournal final {
public:
  // Identity and size of the file as last read or written.
  struct Position {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t length = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };

  struct ReadResult {
    std::string bytes;
    Position position;
  };

  // The journal's only access to the file system. Each member may be called
  // from any thread; failures throw. The writers get the record's lease the
  // saver showed (null: none).
  struct FileIO {
    // The file's bytes and position; none when there is no file.
    std::function<std::optional<ReadResult>(const FileURL& fileURL)> read;
    // Replaces the file durably and atomically; returns the new position.
    std::function<Position(std::string_view bytes, const FileURL& fileURL, const RecordFolderLease* lease)> replace;
    // Appends at `committedLength` of the file at `expected` (cutting a torn
    // tail first); refuses a file whose device, inode or length differ.
    std::function<Position(std::string_view bytes, const FileURL& fileURL, const Position& expected,
                           std::int64_t committedLength, const RecordFolderLease* lease)>
        append;

    // Files through POSIX calls; the replacement lands through the record
    // file publisher, which also admits (or refuses, with
    // `RecordFolderLeaseError`, before touching the file) every append.
    static FileIO production();
    static FileIO production(RecordFilePublisher publisher);
  };

  struct Decoded {
    ProgressiveTranscriptionCheckpoint checkpoint;  // pendingChanges empty
    std::int64_t committedLength = 0;
    std::int64_t sequence = -1;
    std::string digest;  // bytes; empty for a legacy file
    bool isJournal = false;
  };

  // "Korvello progressive journal 3" and a line feed.
  static const std::string& journalHeader();

  // Opens the journal of the record whose transcript is at `transcriptURL`
  // and reads its file; a missing file is no error. Throws what `io.read`
  // and `decode` throw.
  ProgressiveTranscriptionJournal(const FileURL& transcriptURL, FileIO io);

  // Persists the checkpoint (a snapshot rewrite for a new or legacy file,
  // else one appended frame per pending change) and returns it with its
  // pending changes emptied. `lease`, the record's, is shown to the writes.
  ProgressiveTranscriptionCheckpoint save(const ProgressiveTranscriptionCheckpoint& checkpoint,
                                          const FileURL& transcriptURL, const RecordFolderLease* lease = nullptr);

  // The checkpoint held by a whole file's content, a journal or a legacy
  // plain document. A journal is verified frame by frame and its changes
  // replayed; a torn tail is ignored.
  static Decoded decode(std::string_view bytes);

  bool failed() const { return failed_; }
  bool requiresMigration() const { return requiresMigration_; }
  // The checkpoint the file held when the journal was opened; none without
  // a file, and after the first save.
  const std::optional<ProgressiveTranscriptionCheckpoint>& originalCheckpoint() const { return originalCheckpoint_; }
  const std::optional<Position>& position() const { return position_; }
  std::int64_t committedLength() const { return committedLength_; }
  std::int64_t sequence() const { return sequence_; }
  const std::string& digest() const { return digest_; }

private:
  // True when the checkpoint's pending changes start before the file's
  // revision and the file holds exactly a prefix of them (see above).
  bool writtenBeforeAFailure(const ProgressiveTranscriptionCheckpoint& checkpoint) const;
  ProgressiveTranscriptionCheckpoint saveUnchecked(const ProgressiveTranscriptionCheckpoint& checkpoint,
                                                   const FileURL& fileURL, const RecordFolderLease* lease);

  FileIO io_;
  std::optional<Position> position_;
  std::int64_t committedLength_ = 0;
  std::int64_t sequence_ = -1;
  std::string digest_;
  std::optional<std::int64_t> savedRevision_;
  std::optional<Uuid> savedCycleID_;
  std::optional<ProgressiveTranscriptionCheckpoint::Identity> savedIdentity_;
  bool failed_ = false;
  std::optional<ProgressiveTranscriptionCheckpoint> originalCheckpoint_;
  bool requiresMigration_ = false;
  // The checkpoint the file holds now (the last one decoded or written), on
  // which appended changes are replayed before they are written.
  std::optional<ProgressiveTranscriptionCheckpoint> fileCheckpoint_;
};

}  // namespace korvello
