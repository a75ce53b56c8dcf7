/*
 * Exercises saving a checkpoint as a header line plus a chain of frames, one snapshot and then
 * changes, and reading it back with Journal::decode. Most cases build a file in memory with
 * writeJournal, damage the bytes or the checkpoint, and check both the error and what the file
 * holds afterwards. The checkpoint that save returns has no pending changes, so a test assigns it
 * back before recognizing more. A journal whose save failed refuses further saves, so recovery is
 * tested by opening a new Journal on the same bytes. The last group runs against a real directory,
 * including the lease rules.
 */
#include "transcription/progressive/progressive_transcription_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "domain/paths/data_transition_backup_error.h"
#include "core/base64.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "core/tagged_union_json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "records/edit/record_file_publisher.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "transcription/progressive/progressive_transcription_journal_frames.h"
#include "transcription/progressive/testing/progressive_checkpoint_fixtures.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Journal = ProgressiveTranscriptionJournal;
using Outcome = Checkpoint::Outcome;
using Phase = RecognitionAttemptPhase;
using testing::MemoryJournalFile;
using testing::newTestCheckpoint;
using testing::testResult;
using testing::testUuid;

// With the in-memory file this path reaches no disk; it appears only in the text of file errors.
const FileURL kTranscript = FileURL::file("/records/one/transcript.md");
const std::string kBackupName = "late-" + std::string(64, 'e');

// True only if the body throws the recognition error with the case invalidState. A body that
// returns normally gives false, and an exception of another type passes through and fails the
// test, so a wrong error cannot count as the expected refusal.
bool journalIsInvalidState(const std::function<void()>& body) {
  try {
    body();
  } catch (const FullAudioProgressiveRecognitionError& error) {
    return error.errorCase() == FullAudioProgressiveRecognitionError::Case::invalidState;
  }
  return false;
}

// Reserves and resolves the next 1 s range.
void recognizeNext(Checkpoint& checkpoint, const std::string& text = "words") {
  // Starts where the last range ended, so successive ranges join without a gap, and covers 16000
  // frames, which testResult counts as one second.
  RecognitionAudioRange range{checkpoint.nextOrdinal, checkpoint.readThroughFrame, checkpoint.readThroughFrame + 16000};
  // Reserve and resolve each add one pending change. Cases below rely on that pair: they index
  // pendingChanges[1] and expect two frames per recognized range.
  checkpoint.reserve(range, Phase::primary, std::nullopt);
  checkpoint.resolve(range, Outcome::accepted(testResult(range, text)));
}

// A journal file with a snapshot and `saves` appended saves of two changes each.
struct Written {
  MemoryJournalFile file;
  // As returned by the last save, so nothing is pending and it equals what decoding the file
  // gives.
  Checkpoint checkpoint = newTestCheckpoint();
  std::vector<std::size_t> frameEnds;  // offset after each frame line
};

// Runs all saves through one Journal, which is gone on return. Tests open their own on file.io(),
// which works on the same shared bytes. The ids and texts are fixed, so two calls with the same
// count describe the same checkpoint.
Written writeJournal(int saves) {
  Written w;
  Journal journal(kTranscript, w.file.io());
  // Assigning the result back drops the changes already written; otherwise the next save would be
  // handed them a second time.
  w.checkpoint = journal.save(w.checkpoint, kTranscript);
  for (int i = 0; i < saves; ++i) {
    recognizeNext(w.checkpoint, "part " + std::to_string(i));
    w.checkpoint = journal.save(w.checkpoint, kTranscript);
  }
  const std::string bytes = *w.file.bytes();
  // The header has a line feed of its own, so the scan starts after it. Inside a frame the payload
  // is base64, so a line feed occurs only at a frame's end.
  for (std::size_t i = Journal::journalHeader().size(); i < bytes.size(); ++i) {
    if (bytes[i] == '\n') w.frameEnds.push_back(i + 1);
  }
  return w;
}

// Splits the frames after the header and keeps the line feed on each, so that joinFrames restores
// the exact bytes. The input has to end with a line feed.
std::vector<std::string> frameLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t offset = Journal::journalHeader().size();
  while (offset < bytes.size()) {
    std::size_t end = bytes.find('\n', offset);
    // The extra one takes in the line feed: a frame at offset 31 whose feed is at 40 is 10 bytes
    // long.
    lines.push_back(bytes.substr(offset, end - offset + 1));
    offset = end + 1;
  }
  return lines;
}

// Joins the lines as they are and recomputes nothing. A moved frame therefore keeps its old
// sequence and previous digest, which is what the reordering cases need.
std::string joinFrames(const std::vector<std::string>& lines) {
  std::string bytes = Journal::journalHeader();
  for (const auto& line : lines) bytes += line;
  return bytes;
}

// The checkpoint already has two pending changes at its first save. They must end up inside the
// snapshot and not as frames of their own, hence the single line.
TEST(ProgressiveTranscriptionJournal, FirstSaveWritesHeaderAndOneSnapshot) {
  MemoryJournalFile file;
  Journal journal(kTranscript, file.io());
  // Without a file there is no position, and opening is not an error.
  EXPECT_FALSE(journal.position().has_value());
  Checkpoint checkpoint = newTestCheckpoint();
  recognizeNext(checkpoint);
  Checkpoint saved = journal.save(checkpoint, kTranscript);
  EXPECT_TRUE(saved.pendingChanges.empty());

  const std::string bytes = *file.bytes();
  ASSERT_TRUE(bytes.starts_with("Korvello progressive journal 3\n"));
  auto lines = frameLines(bytes);
  ASSERT_EQ(lines.size(), 1u);
  // Whether the base64 text holds a slash depends on the content, so the two searches are
  // compared: a line with a slash must also hold an escaped one, and a line without any passes.
  EXPECT_EQ(lines[0].find("\\/") == std::string::npos, lines[0].find('/') == std::string::npos);
  Json frame = parseJson(lines[0].substr(0, lines[0].size() - 1));
  EXPECT_EQ(frame["sequence"], 0);
  EXPECT_EQ(frame["previousDigest"], "");
  // A 32-byte digest in base64 takes 11 groups of 4 characters, which is 44 with padding.
  EXPECT_EQ(frame["digest"].get<std::string>().size(), 44u);
  // The payload is JSON wrapped in base64, so it is decoded once as base64 and then parsed again.
  std::string payload = *base64DecodeStrict(frame["payload"].get<std::string>());
  Json payloadJson = parseJson(payload);
  ASSERT_TRUE(payloadJson.contains("snapshot"));
  EXPECT_EQ(decodeProgressiveTranscriptionCheckpoint(payloadJson["snapshot"]["_0"]), saved);
  EXPECT_EQ(journal.sequence(), 0);
  // The committed length counts the header too, so after a clean save it is the size of the whole
  // file.
  EXPECT_EQ(journal.committedLength(), static_cast<std::int64_t>(bytes.size()));

  Journal::Decoded decoded = Journal::decode(bytes);
  EXPECT_TRUE(decoded.isJournal);
  EXPECT_EQ(decoded.checkpoint, saved);
  EXPECT_EQ(decoded.sequence, 0);
  EXPECT_EQ(decoded.committedLength, static_cast<std::int64_t>(bytes.size()));
}

TEST(ProgressiveTranscriptionJournal, AppendsOneFramePerChangeAndReadsBackTheSameState) {
  Written w = writeJournal(3);
  // Only the first save writes the file whole; the later ones must append.
  EXPECT_EQ(w.file.replaceCalls(), 1);
  EXPECT_EQ(w.file.appendCalls(), 3) << "all changes of one save in one append";
  // One snapshot and three saves of two changes each: 1 + 3 * 2 = 7 frames, with sequences 0 to 6.
  EXPECT_EQ(w.frameEnds.size(), 7u);
  Journal::Decoded decoded = Journal::decode(*w.file.bytes());
  EXPECT_EQ(decoded.checkpoint, w.checkpoint);
  EXPECT_EQ(decoded.sequence, 6);
  EXPECT_EQ(decoded.digest.size(), 32u);

  // A reopened journal continues the chain.
  Journal journal(kTranscript, w.file.io());
  recognizeNext(w.checkpoint);
  w.checkpoint = journal.save(w.checkpoint, kTranscript);
  // The two new changes take sequences 7 and 8 after the 6 read from the file. Restarting at 0
  // would break the chain for the next reader.
  EXPECT_EQ(journal.sequence(), 8);
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, w.checkpoint);
}

// The digests were computed apart from this code (sha256sum over the bytes
// "10", NUL, 32 bytes 0x01, "payload" and over "0", NUL, "x").
TEST(ProgressiveTranscriptionJournal, FrameDigestHashesTheDecimalSequence) {
  auto hex = [](const std::string& digest) {
    return toHex(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size());
  };
  // A two-digit sequence tells decimal text from a single binary byte, and the previous digest
  // goes in as its raw 32 bytes.
  EXPECT_EQ(hex(progressive_journal_internal::frameDigest(10, std::string(32, '\x01'), "payload")),
            "69c2d115928df834dd696355983d671cc4d89fb27a66e9a308e0ad11b84c4481");
  // An empty previous digest, as in a file's first frame, adds no bytes: the payload follows the
  // zero byte directly.
  EXPECT_EQ(hex(progressive_journal_internal::frameDigest(0, "", "x")),
            "132e75f083a582e01ceb2ec377e2e09c53deab71ba857f90728450abcf3fb946");
}

// Cutting the file anywhere gives the state of the frames complete before the
// cut, or the error for a file without any complete frame; never a crash.
TEST(ProgressiveTranscriptionJournal, TruncationAtEveryOffsetDecodesAVerifiedPrefix) {
  Written w = writeJournal(3);
  const std::string bytes = *w.file.bytes();
  // The state after each complete frame, from full decodes of the prefixes.
  std::vector<Checkpoint> states;
  // frameEnds holds offsets just after a line feed, so each prefix ends with a whole frame and
  // states[i] is the state after frame i.
  for (std::size_t end : w.frameEnds) states.push_back(Journal::decode(std::string_view(bytes).substr(0, end)).checkpoint);
  EXPECT_EQ(states.back(), w.checkpoint);

  const std::size_t header = Journal::journalHeader().size();
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    std::string_view prefix = std::string_view(bytes).substr(0, cut);
    // Inside the header, cut 0 being an empty file, the test asks only for some Error and not for
    // a particular case.
    if (cut < header) {
      EXPECT_THROW(Journal::decode(prefix), Error) << cut;
      continue;
    }
    // Counts the frames that end at or before the cut. A cut exactly at a frame's end leaves that
    // frame whole, hence the comparison with <=.
    std::size_t complete = 0;
    while (complete < w.frameEnds.size() && w.frameEnds[complete] <= cut) ++complete;
    // The header is whole but the snapshot is not, so there is no state to fall back on.
    if (complete == 0) {
      EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(prefix); })) << cut;
      continue;
    }
    Journal::Decoded decoded = Journal::decode(prefix);
    EXPECT_EQ(decoded.checkpoint, states[complete - 1]) << cut;
    // The committed length stops at the last whole frame and not at the cut, which lets a later
    // append drop the torn rest.
    EXPECT_EQ(decoded.committedLength, static_cast<std::int64_t>(w.frameEnds[complete - 1])) << cut;
    // Sequences start at 0, so three complete frames end with sequence 2.
    EXPECT_EQ(decoded.sequence, static_cast<std::int64_t>(complete - 1)) << cut;
  }
}

TEST(ProgressiveTranscriptionJournal, AlteredReorderedOrMissingFramesAreDetected) {
  Written w = writeJournal(2);
  const std::string bytes = *w.file.bytes();
  const std::size_t header = Journal::journalHeader().size();
  // Any byte of any frame line, flipped in its low bit (keeping the line feeds).
  for (std::size_t i = header; i < bytes.size(); ++i) {
    // Flipping the low bit swaps bytes 10 and 11. Skipping both means the damage neither removes a
    // line feed nor makes a new one, so the frames are still split at the same places. A lost
    // final line feed would be a torn tail, which decodes without an error.
    if (bytes[i] == '\n' || bytes[i] == ('\n' ^ 1)) continue;
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 1);
    EXPECT_THROW(Journal::decode(damaged), Error) << "offset " << i;
  }

  auto lines = frameLines(bytes);
  // One snapshot and two saves of two changes each.
  ASSERT_EQ(lines.size(), 5u);
  auto swapped = lines;
  // Each swapped frame still matches its own digest; only its sequence and previous digest no
  // longer fit its place.
  std::swap(swapped[1], swapped[2]);
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(joinFrames(swapped)); }));
  auto missing = lines;
  // Leaves the sequences 0, 1, 3, 4. The gap must be an error, not a shorter valid file.
  missing.erase(missing.begin() + 2);
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(joinFrames(missing)); }));
  auto repeated = lines;
  repeated.insert(repeated.begin() + 1, lines[0]);
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(joinFrames(repeated)); })) << "two frames with sequence 0";

  // A correctly chained second snapshot is still refused.
  using namespace progressive_journal_internal;
  // Built with encodeFrame so that sequence, previous digest and digest are all right. Any refusal
  // then comes from the kind of payload and not from a broken chain.
  auto first = encodeFrame(encodeSnapshotPayload(newTestCheckpoint()), 0, "");
  auto second = encodeFrame(encodeSnapshotPayload(newTestCheckpoint()), 1, first.digest);
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(joinFrames({first.line, second.line})); }));
  // A change without a snapshot before it.
  Checkpoint::Change change{testUuid(1), testUuid(100), 0, 1, {Checkpoint::Mutation::Seal{0}}};
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(joinFrames({encodeFrame(encodeChangePayload(change), 0, "").line})); }));
  // A snapshot of the older layout.
  Checkpoint legacy = decodeProgressiveTranscriptionCheckpoint(parseJson(testing::legacyDocument(testUuid(1), 16000, 1)));
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(joinFrames({encodeFrame(encodeSnapshotPayload(legacy), 0, "").line})); }));
  // Payloads with no case or two cases.
  for (const char* payload : {"{}", R"({"snapshot":{"_0":{}},"change":{"_0":{}}})"}) {
    // Caught by hand because the message matters as well as the type: both payloads must fail on
    // the number of keys, not on the empty checkpoint inside.
    try {
      Journal::decode(joinFrames({encodeFrame(payload, 0, "").line}));
      ADD_FAILURE() << payload;
    } catch (const JsonError& error) {
      EXPECT_EQ(error.message(), kInvalidNumberOfKeysMessage) << payload;
    }
  }
  // An empty line and a header alone.
  EXPECT_THROW(Journal::decode(Journal::journalHeader() + "\n"), JsonError);
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(Journal::journalHeader()); }));
  // The JSON is whole here, but without its line feed the frame does not count as written.
  EXPECT_TRUE(journalIsInvalidState([&] { Journal::decode(Journal::journalHeader() + lines[0].substr(0, lines[0].size() - 1)); }));
}

TEST(ProgressiveTranscriptionJournal, TornTailIsCutBeforeTheNextAppend) {
  Written w = writeJournal(1);
  const std::string good = *w.file.bytes();
  // The start of a frame with no line feed, as an interrupted append would leave it.
  w.file.setBytes(good + R"({"sequence":3,"previous)");
  Journal journal(kTranscript, w.file.io());
  // Opening finds the end of the verified frames, so the torn bytes are outside the committed
  // length before anything is written.
  EXPECT_EQ(journal.committedLength(), static_cast<std::int64_t>(good.size()));
  recognizeNext(w.checkpoint);
  w.checkpoint = journal.save(w.checkpoint, kTranscript);
  const std::string bytes = *w.file.bytes();
  // The good bytes stay in place and the new frames follow them directly. Frames appended after
  // the torn text would share its line and be unreadable.
  EXPECT_TRUE(bytes.starts_with(good));
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(Journal::decode(bytes).checkpoint, w.checkpoint);
}

TEST(ProgressiveTranscriptionJournal, FailedAppendLeavesTheJournalFailedAndTheFileReadable) {
  Written w = writeJournal(1);
  Journal journal(kTranscript, w.file.io());
  // The state that the file is known to hold, kept to compare with after the failed save.
  Checkpoint before = w.checkpoint;
  recognizeNext(w.checkpoint);
  // 30 bytes reach the file before the write error, less than one frame.
  w.file.failNextAppend(30);  // a torn frame stays behind
  EXPECT_THROW(journal.save(w.checkpoint, kTranscript), FileError);
  EXPECT_TRUE(journal.failed());
  // This checkpoint has nothing to write and would succeed on a healthy journal, so the refusal
  // comes from the earlier failure alone.
  EXPECT_TRUE(journalIsInvalidState([&] { journal.save(before, kTranscript); }));
  // One append by writeJournal and the one that failed; the refused save did not get as far as a
  // third.
  EXPECT_EQ(w.file.appendCalls(), 2) << "a failed journal touches nothing";

  // A new journal reads the verified state, cuts the torn frame and goes on.
  Journal fresh(kTranscript, w.file.io());
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, before);
  // The failed save returned nothing, so w.checkpoint still holds its pending changes, and they
  // start at the revision that the file was read back to.
  Checkpoint saved = fresh.save(w.checkpoint, kTranscript);
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, saved);
}

TEST(ProgressiveTranscriptionJournal, TextThatIsNotUtf8IsRepairedWhereTheResultIsAcceptedAndSaves) {
  Written w = writeJournal(1);
  Journal journal(kTranscript, w.file.io());
  // A character cut between two tokens, and a stray continuation byte.
  recognizeNext(w.checkpoint, "caf\xc3");
  recognizeNext(w.checkpoint, "\xa9t\xc3\xa9");
  w.checkpoint = journal.save(w.checkpoint, kTranscript);
  EXPECT_FALSE(journal.failed());
  Checkpoint read = Journal::decode(*w.file.bytes()).checkpoint;
  // Equality shows that the repair happened in memory when the result was accepted. A repair made
  // only while writing would leave the owner's text different from the file's.
  EXPECT_EQ(read, w.checkpoint);
  std::vector<std::string> texts;
  for (const auto& entry : read.entries) {
    if (const auto* result = entry.outcome.acceptedResult()) texts.push_back(result->blocks.at(0).text);
  }
  // Each stray byte becomes one replacement character. The two halves are not joined across
  // results, and the well-formed character at the end is kept.
  EXPECT_EQ(texts, (std::vector<std::string>{"part 0", "caf\uFFFD", "\uFFFDt\u00e9"}));
  // Later saves go on.
  recognizeNext(w.checkpoint);
  w.checkpoint = journal.save(w.checkpoint, kTranscript);
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, w.checkpoint);
}

TEST(ProgressiveTranscriptionJournal, ANewJournalRecoversFramesThatAFailedSaveHadWritten) {
  Written w = writeJournal(1);
  Journal journal(kTranscript, w.file.io());
  Checkpoint before = w.checkpoint;
  recognizeNext(w.checkpoint, "heard");
  // Every frame reaches the file, yet the save reports a failure (a late
  // write or fsync error): the owner keeps the changes as pending.
  w.file.failNextAppend(std::size_t(1) << 20);
  EXPECT_THROW(journal.save(w.checkpoint, kTranscript), FileError);
  ASSERT_EQ(Journal::decode(*w.file.bytes()).checkpoint.revision, w.checkpoint.revision);

  {
    // Nothing more to write: the file already holds the checkpoint.
    Checkpoint same = w.checkpoint;
    Journal fresh(kTranscript, w.file.io());
    const std::string bytes = *w.file.bytes();
    Checkpoint saved = fresh.save(same, kTranscript);
    EXPECT_FALSE(fresh.failed());
    // The revision in the file already equals the checkpoint's, so the save succeeds without
    // changing a byte. Appending the pending changes again would record them twice.
    EXPECT_EQ(*w.file.bytes(), bytes);
    recognizeNext(saved);
    saved = fresh.save(saved, kTranscript);
    EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, saved);
  }

  // The owner went on recognizing before it opened a new journal: the file
  // holds a prefix of the pending changes and is rewritten as one snapshot.
  w.file.setBytes(*writeJournal(1).file.bytes());
  Journal reopened(kTranscript, w.file.io());
  w.file.failNextAppend(std::size_t(1) << 20);
  Checkpoint pending = before;
  recognizeNext(pending, "heard");
  EXPECT_THROW(reopened.save(pending, kTranscript), FileError);
  // The file holds the two changes for "heard" while four are pending, so the file is neither at
  // the pending changes' base nor at their end.
  recognizeNext(pending, "more");
  Journal fresh(kTranscript, w.file.io());
  const int replaces = w.file.replaceCalls();
  Checkpoint saved = fresh.save(pending, kTranscript);
  // Recovery goes through a whole-file replace, so the changes already in the file are not
  // appended a second time.
  EXPECT_EQ(w.file.replaceCalls(), replaces + 1);
  EXPECT_EQ(frameLines(*w.file.bytes()).size(), 1u);
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, saved);
  recognizeNext(saved);
  saved = fresh.save(saved, kTranscript);
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint, saved);

  // Frames in the file that are not these changes prove nothing: refused.
  w.file.setBytes(*writeJournal(1).file.bytes());
  Journal other(kTranscript, w.file.io());
  w.file.failNextAppend(std::size_t(1) << 20);
  Checkpoint theirs = before;
  // Both branches start from the same saved revision, so revision numbers alone cannot tell them
  // apart; only the contents of the changes differ.
  recognizeNext(theirs, "theirs");
  EXPECT_THROW(other.save(theirs, kTranscript), FileError);
  Checkpoint mine = before;
  recognizeNext(mine, "mine");
  recognizeNext(mine, "more");
  const std::string bytes = *w.file.bytes();
  Journal refusing(kTranscript, w.file.io());
  // The frames of "theirs" are no prefix of the pending "mine", so rewriting the file would lose
  // someone's result. The save refuses and leaves the bytes alone.
  EXPECT_TRUE(journalIsInvalidState([&] { refusing.save(mine, kTranscript); }));
  EXPECT_EQ(*w.file.bytes(), bytes);
}

// Each case spoils one rule of a checkpoint that has just been saved. The refusal must come before
// any write, so the file is compared byte for byte afterwards.
TEST(ProgressiveTranscriptionJournal, SaveChecksTheChangeChainBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(Checkpoint&)> change;
  };
  const std::vector<Case> cases = {
      {"revision without change", [](Checkpoint& c) { c.revision += 1; }},
      {"first change on another base", [](Checkpoint& c) { recognizeNext(c); c.pendingChanges[0].baseRevision -= 1; }},
      {"last change short of the revision", [](Checkpoint& c) { recognizeNext(c); c.revision += 1; }},
      {"change of another record", [](Checkpoint& c) { recognizeNext(c); c.pendingChanges[1].recordID = testUuid(5); }},
      {"begin of the current cycle",
       [](Checkpoint& c) {
         // The revision is raised along with the change so that the chain itself is right; what is
         // wrong is beginning the cycle that is already current.
         c.pendingChanges.push_back({c.recordID, *c.cycleID, c.revision, c.revision + 1, {Checkpoint::Mutation::BeginCycle{*c.cycleID}}});
         c.revision += 1;
       }},
      {"cycle differs from the changes", [](Checkpoint& c) { c.cycleID = testUuid(7); }},
      {"other identity", [](Checkpoint& c) { c.language = "russian"; }},
      {"version 1", [](Checkpoint& c) { c.version = 1; }},
      {"change that does not replay",
       [](Checkpoint& c) {
         // Base and target revisions fit, but the seal lies 5 frames beyond what has been read.
         // Only replaying the change can reveal that.
         c.pendingChanges.push_back({c.recordID, *c.cycleID, c.revision, c.revision + 1,
                                     {Checkpoint::Mutation::Seal{c.readThroughFrame + 5}}});
         c.revision += 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w = writeJournal(1);
    const std::string bytes = *w.file.bytes();
    Journal journal(kTranscript, w.file.io());
    // Works on a copy, so that w.checkpoint stays valid for the last check of the loop.
    Checkpoint checkpoint = w.checkpoint;
    c.change(checkpoint);
    EXPECT_TRUE(journalIsInvalidState([&] { journal.save(checkpoint, kTranscript); }));
    EXPECT_TRUE(journal.failed());
    EXPECT_EQ(*w.file.bytes(), bytes);
    // Even the unspoiled checkpoint is refused now: one bad save ends the use of this journal
    // object.
    EXPECT_TRUE(journalIsInvalidState([&] { journal.save(w.checkpoint, kTranscript); })) << "failed stays failed";
  }

  // Nothing pending at the saved revision and cycle: nothing written, success.
  Written w = writeJournal(1);
  Journal journal(kTranscript, w.file.io());
  EXPECT_EQ(journal.save(w.checkpoint, kTranscript), w.checkpoint);
  // The single append is the one from writeJournal.
  EXPECT_EQ(w.file.appendCalls(), 1);
  EXPECT_FALSE(journal.failed());
  // A new cycle is one change frame.
  w.checkpoint.beginCycle(testUuid(150));
  w.checkpoint = journal.save(w.checkpoint, kTranscript);
  EXPECT_EQ(Journal::decode(*w.file.bytes()).checkpoint.cycleID, testUuid(150));
}

TEST(ProgressiveTranscriptionJournal, AppendRefusesAFileChangedByAnyoneElse) {
  struct Case {
    const char* name;
    std::function<void(MemoryJournalFile&, const std::string&)> meddle;
    // True where the changed file must be reported as an invalid state; false for the deleted
    // file, where opening it fails with a file error.
    bool invalidState;
  };
  const std::vector<Case> cases = {
      {"replaced by another file", [](MemoryJournalFile& f, const std::string& b) { f.replaceFromOutside(b); }, true},
      {"grown", [](MemoryJournalFile& f, const std::string& b) { f.setBytes(b + "x"); }, true},
      {"shrunk", [](MemoryJournalFile& f, const std::string& b) { f.setBytes(b.substr(0, b.size() - 1)); }, true},
      {"deleted", [](MemoryJournalFile& f, const std::string&) { f.remove(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w = writeJournal(1);
    // Opened before the file is changed, so it holds the old position to compare with. The
    // replaced case keeps the same bytes, which shows that identity is checked as well as length.
    Journal journal(kTranscript, w.file.io());
    c.meddle(w.file, *w.file.bytes());
    // Empty when the file was deleted, so the comparison below also shows that a refused append
    // does not create the file again.
    auto meddled = w.file.bytes();
    recognizeNext(w.checkpoint);
    if (c.invalidState) {
      EXPECT_TRUE(journalIsInvalidState([&] { journal.save(w.checkpoint, kTranscript); }));
    } else {
      EXPECT_THROW(journal.save(w.checkpoint, kTranscript), FileError);
    }
    EXPECT_TRUE(journal.failed());
    EXPECT_EQ(w.file.bytes(), meddled) << "the file is untouched";
  }
}

TEST(ProgressiveTranscriptionJournal, LegacyFileIsMigratedOnlyWithABackupName) {
  MemoryJournalFile file;
  const std::string legacy = testing::legacyDocument(testUuid(1), 32000, 2);
  file.setBytes(legacy);
  Journal::Decoded decoded = Journal::decode(legacy);
  EXPECT_FALSE(decoded.isJournal);
  // No frame has been read yet; one more than -1 gives the first frame sequence 0.
  EXPECT_EQ(decoded.sequence, -1);
  EXPECT_TRUE(decoded.digest.empty());
  EXPECT_EQ(decoded.committedLength, static_cast<std::int64_t>(legacy.size()));

  Checkpoint migrated = decoded.checkpoint;
  // The caller brings the old checkpoint to the new layout and gives it a cycle; decode returns it
  // as it was.
  migrated.version = 2;
  migrated.beginCycle(testUuid(100));

  {
    Journal journal(kTranscript, file.io());
    EXPECT_TRUE(journal.requiresMigration());
    // The error's kind is checked too, which EXPECT_THROW alone could not do.
    try {
      journal.save(migrated, kTranscript);
      ADD_FAILURE() << "saved without a backup name";
    } catch (const DataTransitionBackupError& error) {
      EXPECT_EQ(error.kind(), DataTransitionBackupError::Kind::invalidSource);
    }
    EXPECT_TRUE(journal.failed());
    // The old document is the only copy of the data at this point, so a refused migration must
    // leave it byte for byte.
    EXPECT_EQ(*file.bytes(), legacy);
  }
  {
    // Needs a new journal because the one above has failed.
    Journal journal(kTranscript, file.io());
    Checkpoint other = migrated;
    other.sourceBackupName = kBackupName;
    // The old document names another model. The backup name is present here, so the changed
    // identity is the reason for the refusal.
    other.whisperCppModel = "large_v3_turbo_f16";
    EXPECT_TRUE(journalIsInvalidState([&] { journal.save(other, kTranscript); })) << "another identity";
    EXPECT_EQ(*file.bytes(), legacy);
  }
  Journal journal(kTranscript, file.io());
  migrated.sourceBackupName = kBackupName;
  Checkpoint saved = journal.save(migrated, kTranscript);
  EXPECT_FALSE(journal.requiresMigration());
  // Migration replaces the document with a journal holding one snapshot, and from then on
  // requiresMigration is false.
  EXPECT_TRUE(file.bytes()->starts_with(Journal::journalHeader()));
  EXPECT_EQ(frameLines(*file.bytes()).size(), 1u);
  EXPECT_EQ(Journal::decode(*file.bytes()).checkpoint, saved);
  // From now on it appends.
  recognizeNext(saved);
  saved = journal.save(saved, kTranscript);
  // The one replace is the migration; the save after it appended.
  EXPECT_EQ(file.replaceCalls(), 1);
  EXPECT_EQ(Journal::decode(*file.bytes()).checkpoint, saved);
}

// The production file access on a real directory.
class ProgressiveTranscriptionJournalFiles : public ::testing::Test {
protected:
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("journal-test");
  FileURL transcript() const { return FileURL::file(joinPath(scratch.path(), "transcript.md")); }
  // The journal lies beside the transcript under a fixed name, so the tests can read and damage it
  // without asking the Journal.
  std::string journalPath() const { return joinPath(scratch.path(), ".transcription-progress.json"); }
};

TEST_F(ProgressiveTranscriptionJournalFiles, SavesAppendsAndFollowsARename) {
  Journal journal(transcript(), Journal::FileIO::production());
  Checkpoint checkpoint = journal.save(newTestCheckpoint(), transcript());
  recognizeNext(checkpoint);
  checkpoint = journal.save(checkpoint, transcript());
  EXPECT_EQ(Journal::decode(readFileContents(journalPath())).checkpoint, checkpoint);
  EXPECT_EQ(journal.committedLength(), static_cast<std::int64_t>(readFileContents(journalPath()).size()));

  // The record's folder moves: same device and inode, new transcript path.
  std::string moved = joinPath(scratch.path(), "moved");
  // A folder cannot be renamed into itself, so it steps aside first, the old name is made again as
  // an empty folder, and the original goes inside it. The result stays below the scratch path.
  ASSERT_EQ(::rename(scratch.path().c_str(), (scratch.path() + "-x").c_str()), 0);
  ASSERT_EQ(::mkdir(scratch.path().c_str(), 0700), 0);
  ASSERT_EQ(::rename((scratch.path() + "-x").c_str(), moved.c_str()), 0);
  FileURL movedTranscript = FileURL::file(joinPath(moved, "transcript.md"));
  recognizeNext(checkpoint);
  // The same Journal object goes on: the path comes from this call, while device and inode show
  // that it is still the same file.
  checkpoint = journal.save(checkpoint, movedTranscript);
  EXPECT_EQ(Journal::decode(readFileContents(joinPath(moved, ".transcription-progress.json"))).checkpoint, checkpoint);
}

TEST_F(ProgressiveTranscriptionJournalFiles, RefusesAReplacedFileAndCutsATornTail) {
  Journal journal(transcript(), Journal::FileIO::production());
  Checkpoint checkpoint = journal.save(newTestCheckpoint(), transcript());
  const std::string bytes = readFileContents(journalPath());

  // Torn tail from an earlier crash: a new journal cuts it off at its first append.
  {
    // The inner scope closes the descriptor before the file is opened again below.
    UniqueFd fd = openFile(journalPath(), O_WRONLY | O_APPEND);
    writeAll(fd.get(), R"({"sequence":1,"pay)", journalPath());
  }
  Journal reopened(transcript(), Journal::FileIO::production());
  recognizeNext(checkpoint);
  checkpoint = reopened.save(checkpoint, transcript());
  std::string after = readFileContents(journalPath());
  // The first snapshot is kept as it was, and the decode that follows shows the new frames come
  // right after it.
  EXPECT_TRUE(after.starts_with(bytes));
  EXPECT_EQ(Journal::decode(after).checkpoint, checkpoint);

  // Someone writes a new file of the same name: the next append is refused.
  writeDataAtomically(after, journalPath());
  recognizeNext(checkpoint);
  EXPECT_TRUE(journalIsInvalidState([&] { reopened.save(checkpoint, transcript()); }));
  EXPECT_EQ(readFileContents(journalPath()), after);
}

TEST_F(ProgressiveTranscriptionJournalFiles, OpeningFailsForWhatIsNotAJournalFile) {
  Journal missing(transcript(), Journal::FileIO::production());
  EXPECT_FALSE(missing.position().has_value());
  // A folder in the journal's place must be an error. Treating it like a missing file would put
  // off the failure until the first save.
  ASSERT_EQ(::mkdir(journalPath().c_str(), 0700), 0);
  EXPECT_THROW(Journal(transcript(), Journal::FileIO::production()), Error);
  ASSERT_EQ(::rmdir(journalPath().c_str()), 0);
  // The link itself is refused, even if it leads to a readable file, so the journal cannot be
  // redirected to another place.
  ASSERT_EQ(::symlink("/etc/hostname", journalPath().c_str()), 0);
  EXPECT_THROW(Journal(transcript(), Journal::FileIO::production()), FileError);
}

using Coordinator = RecordArtifactTransactionCoordinator;
using testing::acquireLease;
using testing::recordIn;
using testing::releaseLease;

// A journal in a record's folder below the guarded records directory is
// written, whole or appended, only under that record's live lease; a refused
// save leaves the file as it was.
TEST_F(ProgressiveTranscriptionJournalFiles, OnlyTheRecordsLiveLeaseWritesItsJournal) {
  auto coordinator = std::make_shared<Coordinator>();
  const std::string folder = joinPath(scratch.path(), "Weekly");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const FileURL weeklyTranscript = FileURL::file(joinPath(folder, "Weekly-transcript.md"));
  const std::string journalFile = joinPath(folder, ".transcription-progress.json");
  const auto weekly = recordIn(folder, "Weekly");
  const auto standup = recordIn(joinPath(scratch.path(), "Standup"), "Standup");
  // A lease that was once valid for this very record. It is released before `held` is acquired for
  // the same record, so the refusal depends on the lease being live and not only on its record.
  const Coordinator::Lease earlier = acquireLease(*coordinator, *weekly);
  const RecordFolderLease givenBack{*weekly, earlier, coordinator};
  releaseLease(*coordinator, earlier);
  const RecordFolderLease held{*weekly, acquireLease(*coordinator, *weekly), coordinator};
  const RecordFolderLease foreign{*standup, acquireLease(*coordinator, *standup), coordinator};
  // Builds the file access with the scratch folder as the guarded records directory, which is what
  // makes the lease necessary. The earlier tests use production access without it and need none.
  const auto files = [&] {
    return Journal::FileIO::production(
        RecordFilePublisher{DurableFileSystem::production(), FileURL::directory(scratch.path())});
  };

  struct Refused {
    const char* name;
    // Null stands for a save without a lease; the others point to leases that live until the end
    // of the test.
    const RecordFolderLease* shown;
  };
  const std::vector<Refused> refused{{"no lease", nullptr}, {"another record's lease", &foreign},
                                     {"a lease given back", &givenBack}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // A new journal for each case, so that one refusal cannot be the cause of the next.
    Journal journal(weeklyTranscript, files());
    EXPECT_THROW(journal.save(newTestCheckpoint(), weeklyTranscript, r.shown), RecordFolderLeaseError);
    // access returns 0 for an existing file, so any other value means that nothing was created.
    EXPECT_NE(::access(journalFile.c_str(), F_OK), 0) << "a refused first save made a file";
  }
  Journal first(weeklyTranscript, files());
  Checkpoint checkpoint = first.save(newTestCheckpoint(), weeklyTranscript, &held);
  const std::string written = readFileContents(journalFile);
  EXPECT_EQ(Journal::decode(written).checkpoint, checkpoint);

  // The pending changes survive the refused saves below, whose results are not assigned, and are
  // written at last under the held lease.
  recognizeNext(checkpoint);
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(r.name) + ", appending");
    Journal journal(weeklyTranscript, files());
    EXPECT_THROW(journal.save(checkpoint, weeklyTranscript, r.shown), RecordFolderLeaseError);
    EXPECT_EQ(readFileContents(journalFile), written);
  }
  Journal reopened(weeklyTranscript, files());
  checkpoint = reopened.save(checkpoint, weeklyTranscript, &held);
  const std::string appended = readFileContents(journalFile);
  // The old bytes are still the beginning of a longer file, which a rewrite as one snapshot would
  // not give.
  EXPECT_TRUE(appended.starts_with(written) && appended.size() > written.size()) << "appended, not rewritten";
  EXPECT_EQ(Journal::decode(appended).checkpoint, checkpoint);
}

}  // namespace
}  // namespace korvello
