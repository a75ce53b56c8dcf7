/*
 * Runs a table of failures through recordFailureCause and recordFailureSentence and checks both
 * results. failureCases() pairs each error with the cause and folder it must give;
 * failureInternalWords() lists what must not leak into the text. The single test crosses the two:
 * each sentence is searched for each forbidden word, and must also end in a full stop, tell the
 * user what to do, and quote the folder when one is expected. A new failure kind therefore needs a
 * row in the table, and new raw terms need an entry in the word list.
 */
#include "recording/session/record_failure_sentence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "audio/capture/audio_recording_failure.h"
#include "audio/mixing/audio_converter_streaming_aac_writer_error.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "platform/store/store_error.h"
#include "records/files/record_files_error.h"

namespace korvello {
namespace {

using CauseKind = RecordFailureCause::Kind;
using AacOp = AudioConverterStreamingAACOperation;
using FailureStoreKind = store::StoreError::Kind;

// The folder expected back from errors whose path is a file inside it. The store path below is
// carried by the store errors, whose rows expect no folder at all.
const std::string kFailureFolder = "/home/ada/.local/share/Korvello/records/2026/Retro";
const std::string kFailureStore = "/home/ada/.local/share/Korvello/records.store";

// One row of the table. `folder` has a default so that rows can leave it out, and that is an
// expectation too: the cause must then name no folder.
struct FailureCase {
  const char* name;
  std::exception_ptr error;
  CauseKind kind;
  // The folder the sentence names, if any.
  std::string folder = {};
};

// A FileError on a temporary file inside kFailureFolder, so the folder named must be
// kFailureFolder itself. The ".tmp" in the path is among the forbidden words, which catches a
// sentence that shows the whole path.
std::exception_ptr failureFileError(FileError::Kind kind, const char* operation, int errnoValue) {
  return std::make_exception_ptr(FileError(kind, operation, kFailureFolder + "/Retro-notes.md.tmp", errnoValue));
}

// Every failure kind of a record's files, the store and the audio's writing
// and preparation, with the raw texts each carries.
std::vector<FailureCase> failureCases() {
  using F = FileError::Kind;
  // The first row's path is the folder itself, so the folder expected is its parent, cut at the
  // last slash: ".../records/2026/Retro" gives ".../records/2026". Several rows share an error
  // type and differ in one value to pin the order of the checks: a writer status of -EIO is
  // audioNotWritten, -EROFS is folderNotWritable and -ENOSPC is diskFull; a store's writeFailed is
  // libraryNotSaved, but diskFull in the row that reports a full disk.
  std::vector<FailureCase> table = {
      {"mkdir on a read-only disk", std::make_exception_ptr(FileError(F::permissionDenied, "mkdir", kFailureFolder, EROFS)),
       CauseKind::folderNotWritable, kFailureFolder.substr(0, kFailureFolder.rfind('/'))},
      {"open without permission", failureFileError(F::permissionDenied, "open", EACCES), CauseKind::folderNotWritable, kFailureFolder},
      {"open of a missing file", failureFileError(F::notFound, "open", ENOENT), CauseKind::fileMissing, kFailureFolder},
      {"replace onto a taken name", failureFileError(F::alreadyExists, "replace", EEXIST), CauseKind::nameTaken, kFailureFolder},
      {"a file where a folder is", failureFileError(F::notDirectory, "mkdir", ENOTDIR), CauseKind::nameTaken, kFailureFolder},
      {"a folder where a file is", failureFileError(F::isDirectory, "open", EISDIR), CauseKind::nameTaken, kFailureFolder},
      {"a link where a file is", failureFileError(F::symbolicLink, "open", ELOOP), CauseKind::nameTaken, kFailureFolder},
      {"a write on a full disk", failureFileError(F::noSpace, "write", ENOSPC), CauseKind::diskFull},
      {"a write over the quota", failureFileError(F::noSpace, "write", EDQUOT), CauseKind::diskFull},
      {"a busy file", failureFileError(F::busy, "rename", EBUSY), CauseKind::diskError},
      {"an input/output error", failureFileError(F::io, "fsync", EIO), CauseKind::diskError},
      {"a name that does not fit", failureFileError(F::io, "open", ENAMETOOLONG), CauseKind::namesTooLong},
      {"record file already there", std::make_exception_ptr(RecordFilesError::fileAlreadyExists("Retro-transcript.md")),
       CauseKind::nameTaken},
      {"name limit unknown", std::make_exception_ptr(RecordFilesError::invalidNameLimit(ENOENT)), CauseKind::fileMissing},
      {"name limit exceeded", std::make_exception_ptr(RecordFilesError::invalidNameLimit(ENAMETOOLONG)),
       CauseKind::namesTooLong},
      {"publication refused", std::make_exception_ptr(ExclusiveFilePublicationError::publicationFailed(EROFS)),
       CauseKind::folderNotWritable},
      {"publication on a full disk", std::make_exception_ptr(ExclusiveFilePublicationError::publicationFailed(ENOSPC)),
       CauseKind::diskFull},
      {"publication source gone", std::make_exception_ptr(ExclusiveFilePublicationError::invalidSource()),
       CauseKind::fileMissing},
      {"publication name taken", std::make_exception_ptr(ExclusiveFilePublicationError::destinationAlreadyExists()),
       CauseKind::nameTaken},
      {"store unreadable", std::make_exception_ptr(store::StoreError(FailureStoreKind::unreadable, kFailureStore, "unable to open database file")),
       CauseKind::libraryNotRead},
      {"store corrupt", std::make_exception_ptr(store::StoreError(FailureStoreKind::corrupt, kFailureStore, "database disk image is malformed")),
       CauseKind::libraryNotRead},
      {"store of another model", std::make_exception_ptr(store::StoreError(FailureStoreKind::unknownSchema, kFailureStore, "no such table: Z_METADATA")),
       CauseKind::libraryNotRead},
      {"store fetch failed", std::make_exception_ptr(store::StoreError(FailureStoreKind::readFailed, kFailureStore, "SQLITE_BUSY: database is locked")),
       CauseKind::libraryNotRead},
      {"store save failed", std::make_exception_ptr(store::StoreError(FailureStoreKind::writeFailed, kFailureStore, "attempt to write a readonly database")),
       CauseKind::libraryNotSaved},
      {"store commit on a full disk",
       std::make_exception_ptr(store::StoreError(FailureStoreKind::writeFailed, kFailureStore, "COMMIT: database or disk is full", true)),
       CauseKind::diskFull},
      {"writer step failed", std::make_exception_ptr(AudioConverterStreamingAACWriterError::operationFailed(AacOp::writePackets, -EIO)),
       CauseKind::audioNotWritten},
      {"writer on a read-only disk",
       std::make_exception_ptr(AudioConverterStreamingAACWriterError::operationFailed(AacOp::createAudioFile, -EROFS)),
       CauseKind::folderNotWritable},
      {"writer on a full disk",
       std::make_exception_ptr(AudioConverterStreamingAACWriterError::operationFailed(AacOp::writePackets, -ENOSPC)),
       CauseKind::diskFull},
      {"writer used out of order",
       std::make_exception_ptr(AudioConverterStreamingAACWriterError::invalidLifecycle("encode", "finished")),
       CauseKind::audioNotWritten},
      {"writer made no progress",
       std::make_exception_ptr(AudioConverterStreamingAACWriterError::converterMadeNoProgress(AacOp::drain)),
       CauseKind::audioNotWritten},
      {"writer given a bad format", std::make_exception_ptr(AudioConverterStreamingAACWriterError::invalidInputFormat()),
       CauseKind::audioNotWritten},
      {"writer counted wrong", std::make_exception_ptr(AudioConverterStreamingAACWriterError::invalidEncodedFrameCount()),
       CauseKind::audioNotWritten},
      {"recording's write failed",
       std::make_exception_ptr(AudioRecordingFailure::audioFileWriteFailed(
           "AudioConverter Streaming AAC writePackets failed with OSStatus -5", false)),
       CauseKind::audioNotWritten},
      {"system error of a full disk", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write")),
       CauseKind::diskFull},
      {"system error of a read-only disk",
       std::make_exception_ptr(std::system_error(EROFS, std::system_category(), "open")), CauseKind::folderNotWritable},
      {"an unknown error", std::make_exception_ptr(std::runtime_error("operationFailed")), CauseKind::unexpected},
      {"no error at all", nullptr, CauseKind::unexpected},
  };
  // One row for each listed stage, all with the same cause: the stage has no influence on what the
  // user is told.
  for (SegmentedCaptureAudioEngineStage stage : allSegmentedCaptureAudioEngineStages) {
    table.push_back({"segmented capture stage",
                     std::make_exception_ptr(SegmentedCaptureAudioEngineError(stage, std::nullopt, "status -12")),
                     CauseKind::audioNotAssembled});
  }
  // A wrapper whose own text says nothing of the cause.
  try {
    // std::throw_with_nested captures the exception being handled, so it has to be called inside
    // the inner handler. The outer runtime_error matches none of the known types and carries no
    // errno, which forces causeOf to unwrap it; the inner EROFS then gives folderNotWritable, and
    // "x.tmp" gives its folder.
    try {
      throw FileError(FileError::Kind::permissionDenied, "open", kFailureFolder + "/x.tmp", EROFS);
    } catch (...) {
      std::throw_with_nested(std::runtime_error("save failed"));
    }
  } catch (...) {
    // std::current_exception keeps the wrapper and its nested error alive after the handler ends,
    // so the row can be used later.
    table.push_back({"nested in a wrapper", std::current_exception(), CauseKind::folderNotWritable, kFailureFolder});
  }
  return table;
}

// What a user's sentence never holds: case names of the errors above, errno
// names and texts, the store's and the writer's words.
std::vector<std::string> failureInternalWords() {
  // Matched as case-sensitive substrings, so this also limits the wording of the sentences:
  // "replace", "status" or "database" cannot appear in them even in their everyday sense. The
  // trailing space in "code " lets a word such as "codec" through, while "store " would still hit
  // "restore " in the middle of a sentence.
  std::vector<std::string> words = {
      "notFound", "permissionDenied", "alreadyExists", "notDirectory", "isDirectory", "symbolicLink", "noSpace",
      "fileAlreadyExists", "invalidNameLimit", "publicationFailed", "invalidSource", "destinationAlreadyExists",
      "unreadable", "corrupt", "unknownSchema", "readFailed", "writeFailed", "operationFailed", "invalidLifecycle",
      "converterMadeNoProgress", "invalidInputFormat", "invalidEncodedFrameCount", "writePackets",
      "createAudioFile", "FileError", "StoreError", "RecordFilesError", "SegmentedCapture", "OSStatus", "store ",
      "SQLITE", "COMMIT", "database", "Z_METADATA", "errno", "code ", "stage ", "status", ".tmp", "mkdir", "replace",
      "EROFS", "EACCES", "ENOENT", "EEXIST", "ENOSPC", "EDQUOT", "EIO", "ENAMETOOLONG", "ELOOP", "EBUSY"};
  // Adds the system's texts for errno 1 to 133, the range Linux uses. An empty text would be found
  // at position 0 of any sentence and fail every row.
  for (int value = 1; value < 134; ++value) words.push_back(errnoText(value));
  return words;
}

TEST(RecordFailureSentenceTest, EveryFailureKindIsTheUsersSentenceWithWhatToDo) {
  // English, because the phrases looked for below are English.
  const AppStrings strings(AppLanguage::en);
  const std::vector<std::string> forbidden = failureInternalWords();
  for (const FailureCase& c : failureCases()) {
    SCOPED_TRACE(c.name);
    const RecordFailureCause cause = recordFailureCause(c.error);
    EXPECT_EQ(cause.kind, c.kind);
    // Passing the same pointer a second time is fine: an exception_ptr can be rethrown repeatedly,
    // and the table keeps the error alive.
    const std::string sentence = recordFailureSentence(c.error, strings);
    // An ASSERT and not an EXPECT, since back() on an empty string is undefined. It ends the whole
    // test, so later rows are not run after such a failure.
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(sentence.back(), '.') << sentence;
    for (const std::string& word : forbidden) {
      EXPECT_EQ(sentence.find(word), std::string::npos) << "\"" << word << "\" in: " << sentence;
    }
    std::string lower = sentence;
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, and the curly quotes around a folder are bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Searched in the lowered copy so that "Try again" at the start of a sentence counts as well.
    const bool saysWhatToDo =
        lower.find("try again") != std::string::npos || lower.find("quit and reopen") != std::string::npos;
    EXPECT_TRUE(saysWhatToDo) << sentence;
    // Where the error names a path, the user is told the folder to check.
    EXPECT_EQ(cause.folder, c.folder);
    // The folder has to stand between curly quotes, exactly as in the cause; a shortened path
    // would fail here.
    if (!c.folder.empty()) EXPECT_NE(sentence.find("“" + c.folder + "”"), std::string::npos) << sentence;
  }
}

}  // namespace
}  // namespace korvello
