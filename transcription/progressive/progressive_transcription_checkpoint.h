// The durable state of the fragment-by-fragment recognition of one record:
// the ranges handed to the engine and what came of each, the attempts and
// their audio preparation, how far the recording was consumed and whether it
// was sealed, the processing cycle that owns it and a revision that orders
// every change.
//
// Every change goes through one of five mutations (`beginCycle`, `reserve`,
// `resolve`, `seal`, `confirmIncomplete`); while a cycle is set each recorded
// change is appended to `pendingChanges`, which the progress journal stores
// and later replays with `apply`. `validate` decides whether a checkpoint is
// internally consistent; decoding runs it before it returns.
//
// A plain value, copied on assignment; used by one task at a time. Errors are
// `FullAudioProgressiveRecognitionError` (`invalidState`, or
// `invalidTimeRange` for a seal at the wrong frame count) unless the nested
// check that failed (a result, metrics or payload validation, JSON decoding,
// a file operation) has its own.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/json_fwd.h"
#include "core/uuid.h"
#include "domain/transcription/full_audio_transcript_block.h"
#include "transcription/core/recognition_attempt_phase.h"
#include "transcription/core/recognition_audio_preparation.h"
#include "domain/transcription/recognition_audio_range.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/core/recognition_fragment_result.h"
#include "transcription/core/recognition_known_empty_reason.h"

namespace korvello {

struct PostRecordingJobSnapshot;
class RecordFolderLease;

struct ProgressiveTranscriptionCheckpoint {
  using Metrics = RecognitionAudioPreparation::Metrics;

  static constexpr std::int64_t currentVersion = 2;
  static constexpr std::int64_t maximumFramesPerEntry = 480000;
  // The file beside the transcript that holds the checkpoint or its journal.
  static constexpr std::string_view fileName = ".transcription-progress.json";

  struct Identity {
    Uuid recordID;
    std::string language;
    std::string engineID;
    std::optional<std::string> whisperCppModel;
    std::optional<std::string> lomarindModel;
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  // Recognition carried over from the version-1 layout: frames 0 to `endFrame`.
  struct LegacyPrefix {
    std::int64_t endFrame = 0;
    std::int64_t nextOrdinal = 0;
    std::vector<FullAudioTranscriptBlock> blocks;
    std::string engineState;  // bytes, the engine's own payload for the prefix
    friend bool operator==(const LegacyPrefix&, const LegacyPrefix&) = default;
  };

  struct TerminalIncomplete {
    Uuid cycleID;
    std::int64_t revision = 0;
    friend bool operator==(const TerminalIncomplete&, const TerminalIncomplete&) = default;
  };

  // accepted(result) | knownEmpty(reason) | unresolved(failure).
  class Outcome {
  public:
    struct Accepted {
      RecognitionFragmentResult result;
      friend bool operator==(const Accepted&, const Accepted&) = default;
    };
    struct KnownEmpty {
      RecognitionKnownEmptyReason reason;
      friend bool operator==(const KnownEmpty&, const KnownEmpty&) = default;
    };
    struct Unresolved {
      RecognitionFragmentFailure::Case failure;
      friend bool operator==(const Unresolved&, const Unresolved&) = default;
    };

    // The border where engine results are accepted: their text is repaired
    // here (`replaceInvalidText`), before any checkpoint or journal holds it.
    static Outcome accepted(RecognitionFragmentResult result) {
      result.replaceInvalidText();
      return Outcome(Accepted{std::move(result)});
    }
    static Outcome knownEmpty(RecognitionKnownEmptyReason reason) { return Outcome(KnownEmpty{reason}); }
    static Outcome unresolved(RecognitionFragmentFailure::Case failure) { return Outcome(Unresolved{failure}); }

    const std::variant<Accepted, KnownEmpty, Unresolved>& value() const { return value_; }
    // The result of an accepted outcome, else null.
    const RecognitionFragmentResult* acceptedResult() const;
    bool isUnresolved() const { return std::holds_alternative<Unresolved>(value_); }
    bool isInterrupted() const;

    friend bool operator==(const Outcome&, const Outcome&) = default;

  private:
    explicit Outcome(std::variant<Accepted, KnownEmpty, Unresolved> value) : value_(std::move(value)) {}
    std::variant<Accepted, KnownEmpty, Unresolved> value_;
  };

  struct Entry {
    RecognitionAudioRange range;
    Outcome outcome = Outcome::unresolved(RecognitionFragmentFailure::Case::interrupted);
    std::set<RecognitionAttemptPhase> attemptedPhases;
    std::optional<Metrics> primaryPreparation;
    std::optional<Metrics> recoveryPreparation;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Mutation {
    struct BeginCycle {
      Uuid cycleID;
      friend bool operator==(const BeginCycle&, const BeginCycle&) = default;
    };
    struct Reserve {
      RecognitionAudioRange range;
      RecognitionAttemptPhase phase = RecognitionAttemptPhase::primary;
      std::optional<Metrics> preparation;
      friend bool operator==(const Reserve&, const Reserve&) = default;
    };
    struct Resolve {
      RecognitionAudioRange range;
      RecognitionAttemptPhase phase = RecognitionAttemptPhase::primary;
      Outcome outcome = Outcome::unresolved(RecognitionFragmentFailure::Case::interrupted);
      friend bool operator==(const Resolve&, const Resolve&) = default;
    };
    struct Seal {
      std::int64_t frameCount = 0;
      friend bool operator==(const Seal&, const Seal&) = default;
    };
    struct ConfirmIncomplete {
      friend bool operator==(const ConfirmIncomplete&, const ConfirmIncomplete&) = default;
    };

    std::variant<BeginCycle, Reserve, Resolve, Seal, ConfirmIncomplete> value;
    friend bool operator==(const Mutation&, const Mutation&) = default;
  };

  // One recorded state change: the payload of a journal change frame.
  struct Change {
    Uuid recordID;
    Uuid cycleID;
    std::int64_t baseRevision = 0;
    std::int64_t revision = 0;
    Mutation mutation;
    friend bool operator==(const Change&, const Change&) = default;
  };

  std::int64_t version = currentVersion;
  Uuid recordID;
  std::string language;
  std::string engineID;
  std::optional<std::string> whisperCppModel;
  std::optional<std::string> lomarindModel;
  std::int64_t nextOrdinal = 0;
  std::int64_t readThroughFrame = 0;
  std::optional<LegacyPrefix> legacyPrefix;
  std::optional<std::string> sourceBackupName;
  std::vector<Entry> entries;
  std::optional<Uuid> cycleID;
  std::int64_t revision = 0;
  std::optional<TerminalIncomplete> terminalIncomplete;
  std::optional<std::int64_t> sealedFrameCount;
  std::int64_t preparationPolicyVersion = 1;
  // Changes not yet handed to the journal; in memory only, never encoded.
  std::vector<Change> pendingChanges;

  friend bool operator==(const ProgressiveTranscriptionCheckpoint&, const ProgressiveTranscriptionCheckpoint&) = default;

  Identity identity() const;

  // The prefix's blocks, then every accepted entry's blocks, in entry order.
  std::vector<FullAudioTranscriptBlock> transcriptBlocks() const;
  std::vector<RecognitionFragmentResult> acceptedResults() const;
  std::vector<RecognitionAudioRange> unresolvedRanges() const;

  // --- Cycles and mutations ---------------------------------------------

  void beginCycle(const Uuid& cycle);
  // True when the attempt was recorded; false when this phase was already
  // attempted on the range (nothing recorded, but a terminal mark is cleared).
  bool reserve(const RecognitionAudioRange& range, RecognitionAttemptPhase phase,
               const std::optional<Metrics>& preparation);
  void resolve(const RecognitionAudioRange& range, const Outcome& outcome);
  void seal(std::int64_t frameCount);
  void confirmIncomplete();
  // Replays one journal change; a failure leaves the effects made so far and
  // the caller discards the checkpoint.
  void apply(const Change& change);

  // Changes nothing; throws at the first broken rule.
  void validate(std::optional<std::int64_t> capturedFrameCount) const;
  bool isConfirmedIncomplete() const;
  void validateIdentity(const PostRecordingJobSnapshot& snapshot) const;
  void requireSameIdentity(const ProgressiveTranscriptionCheckpoint& other) const;
  std::optional<std::size_t> entryIndex(const RecognitionAudioRange& range) const;

  // --- The file beside the transcript -------------------------------------

  // The checkpoint of the job's record, none when there is no file. A file
  // that is not regular, does not decode, is invalid or belongs to another
  // record or configuration fails; nothing is repaired or removed. Read
  // through `fileSystem`.
  static std::optional<ProgressiveTranscriptionCheckpoint> load(
      const PostRecordingJobSnapshot& snapshot, DurableFileSystem& fileSystem = *DurableFileSystem::production());
  // Replaces the file with this checkpoint as one plain document, durably;
  // an invalid checkpoint leaves the file untouched. With the record's lease
  // shown, a lease no longer held or for another folder is refused
  // (`RecordFolderLeaseError`) before anything is touched.
  void write(const FileURL& transcriptURL) const;
  void write(const FileURL& transcriptURL, const RecordFolderLease& lease) const;
  // Removes the file; a missing file is no error. With the record's lease
  // shown, refused as `write` is, and the removal is made durable.
  static void removeFile(const FileURL& transcriptURL);
  static void removeFile(const FileURL& transcriptURL, const RecordFolderLease& lease);
  // ".transcription-progress.json" in the transcript's directory.
  static FileURL fileURL(const FileURL& transcriptURL);

private:
  std::int64_t baseOrdinal() const;
  std::int64_t baseFrame() const;
  void recordChange(Mutation mutation);
};

// JSON forms. The checkpoint writes the version-1 or version-2 layout by its
// `version`; reading accepts both, then validates (without a captured frame
// count). Readers throw `JsonError` for missing keys and wrong types.
OrderedJson toJson(const ProgressiveTranscriptionCheckpoint& checkpoint);
ProgressiveTranscriptionCheckpoint decodeProgressiveTranscriptionCheckpoint(const Json& json);
OrderedJson toJson(const ProgressiveTranscriptionCheckpoint::Outcome& outcome);
ProgressiveTranscriptionCheckpoint::Outcome decodeProgressiveTranscriptionCheckpointOutcome(const Json& json);
OrderedJson toJson(const ProgressiveTranscriptionCheckpoint::Mutation& mutation);
ProgressiveTranscriptionCheckpoint::Mutation decodeProgressiveTranscriptionCheckpointMutation(const Json& json);
OrderedJson toJson(const ProgressiveTranscriptionCheckpoint::Change& change);
ProgressiveTranscriptionCheckpoint::Change decodeProgressiveTranscriptionCheckpointChange(const Json& json);

// Compact JSON text as the system's writer produces it: no insignificant
// white space and the solidus escaped as "\/". Throws `JsonError` for text
// that cannot be encoded (invalid UTF-8).
std::string encodeProgressiveJson(const OrderedJson& json);

}  // namespace korvello
