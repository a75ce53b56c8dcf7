// Operations on one record that run through the gate: the rename with its
// failure bookkeeping, the claim of an automatic title and the clearing of a
// failure.
#include <cerrno>
#include <exception>
#include <span>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/text/text.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/meeting_title_state.h"
#include "records/post_recording_status.h"
#include "records/record.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

// Asked twice per claim: first of the caller's object, then of the copy fetched from the store,
// whose state may differ.
bool qualifiesForClaim(const Record& record) {
  return record.meetingTitleState() == MeetingTitleState::eligible &&
         record.postRecordingStatus() == PostRecordingStatus::completed;
}

// The length of the longest prefix of `bytes` that ends on a character
// boundary: a lead byte whose sequence the prefix does not complete is cut.
std::size_t characterBoundary(std::string_view bytes) {
  std::size_t end = bytes.size();
  std::size_t lead = end;
  // Four steps are enough because a UTF-8 sequence has at most four bytes. Without a lead byte
  // among them the length is returned unchanged, and the validity check in claimAutomaticTitle
  // rejects the text.
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    const auto byte = static_cast<unsigned char>(bytes[lead]);
    if ((byte & 0xC0) != 0x80) {
      // The lead byte gives the sequence length. For 'a' and 0xC3, lead is 1 and length 2; 1 + 2
      // exceeds the end 2, so the cut falls at 1. With 0xA9 added the end is 3 and all is kept.
      const std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
      return lead + length <= end ? end : lead;
    }
  }
  return end;
}

}  // namespace

Task<void> RecordDirectoryCoordinator::renameRecord(std::shared_ptr<Record> record, std::string title,
                                                    ShouldApply shouldApply) {
  co_await hopTo(MainActor::executor());
  ActiveOperation active = beginOperation();
  const Uuid id = record->id();
  const auto transactions = transactionCoordinator_;
  // Read before shouldApply is moved from below; having a predicate is what marks a rename as
  // automatic.
  const bool automatic = static_cast<bool>(shouldApply);
  auto lease = co_await beginRecordOperation(record);
  // The error is carried out of the handler because co_await is not allowed inside a catch block,
  // and the lease has to be finished on success and failure alike.
  std::exception_ptr error;
  try {
    co_await renameRecordDirectory(record, title, std::move(shouldApply));
  } catch (...) {
    error = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!error) {
    removeFailure(id);
  } else if (!(automatic && isCancellation(error))) {
    // A cancelled automatic rename takes neither branch, so an earlier entry stays as it was.
    storeFailure(id, error);
  }
  co_await transactions->finishRecordTransaction(lease);
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
}

// Saves the attempted state before it reads the transcript, so a later error or a predicate that
// says no uses up the claim. A record that does not qualify gives an empty result and no error.
Task<std::optional<std::string>> RecordDirectoryCoordinator::claimAutomaticTitle(
    std::shared_ptr<Record> record, std::function<bool()> shouldReadTranscript) {
  co_await hopTo(MainActor::executor());
  const Uuid id = record->id();
  const auto transactions = transactionCoordinator_;
  auto lease = co_await beginRecordOperation(record);
  std::optional<std::string> result;
  std::exception_ptr error;
  try {
    checkCancellation();
    if (record->modelContext() != nullptr && !record->isDeleted() && qualifiesForClaim(*record)) {
      Steps::FetchedRecord fetched = steps_->fetchRecord(id);
      if (qualifiesForClaim(*fetched.record)) {
        fetched.record->setMeetingTitleStateRawValue(std::string(rawValue(MeetingTitleState::attempted)));
        steps_->metadataSaver()->saveMetadata(*fetched.context);
        // The caller's object follows only after the save; if the save throws, it keeps its old
        // state.
        record->setMeetingTitleStateRawValue(std::string(rawValue(MeetingTitleState::attempted)));
        std::optional<std::string> transcript = fileSystemPathOf(record->transcriptFilePath());
        if (shouldReadTranscript() && transcript) {
          // Only files of the library are read and sent, and no more of them
          // than the title request may carry.
          const std::string path = standardizedPath(*transcript);
          const FileURL parent = FileURL::file(path).deletingLastPathComponent();
          // The path is checked as written, and its parent again with symbolic links resolved, so
          // a linked directory that leads out of the library is refused too. The records directory
          // itself is no transcript.
          if (path == recordsDirectory().fileSystemPath() || !placementRules_->isRecordsDirectoryOrDescendant(path) ||
              !placementRules_->isRecordsDirectoryOrDescendant(fileSystem_->resolvingSymbolicLinks(parent))) {
            fail(Case::invalidPlacement, path + " lies outside the records directory");
          }
          std::unique_ptr<ReadableFile> file = fileSystem_->openForReading(FileURL::file(path));
          std::string bytes(claimedTranscriptLimit, '\0');
          std::size_t filled = 0;
          // A read may return fewer bytes than asked for, so the loop goes on until the limit is
          // reached or a read returns 0 at the end of the file.
          while (filled < bytes.size()) {
            const std::size_t count =
                file->read(std::as_writable_bytes(std::span(bytes.data() + filled, bytes.size() - filled)));
            if (count == 0) break;
            filled += count;
          }
          // Only a full buffer can have split a character. A shorter file was read whole, so a
          // broken ending there is left for the validity check to refuse.
          bytes.resize(filled == claimedTranscriptLimit ? characterBoundary(bytes) : filled);
          if (!text::isValidUtf8(bytes)) throwPOSIXError("read", path, EILSEQ);
          result = std::move(bytes);
        }
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await transactions->finishRecordTransaction(lease);
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
  co_return result;
}

// Removes the entry while holding the record's lease, as a rename does. If the lease is not
// granted, the error leaves before removeFailure and the entry stays.
Task<void> RecordDirectoryCoordinator::clearFailure(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  const Uuid id = record->id();
  const auto transactions = transactionCoordinator_;
  auto lease = co_await beginRecordOperation(record);
  removeFailure(id);
  co_await transactions->finishRecordTransaction(lease);
  co_await hopTo(MainActor::executor());
}

Task<void> RecordDirectoryCoordinator::performRecordOperation(std::shared_ptr<Record> record,
                                                              RecordOperationBody body) {
  co_await hopTo(MainActor::executor());
  ActiveOperation active = beginOperation();
  const Uuid id = record->id();
  const auto transactions = transactionCoordinator_;
  auto lease = co_await beginRecordOperation(record);
  // The body starts on the main actor, whichever executor the wait for the lease resumed on.
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  try {
    co_await body();
  } catch (...) {
    error = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!error) {
    removeFailure(id);
  } else {
    // Unlike an automatic rename, a body that ends in cancellation is passed to storeFailure as
    // well.
    storeFailure(id, error);
  }
  co_await transactions->finishRecordTransaction(lease);
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
}

}  // namespace korvello
