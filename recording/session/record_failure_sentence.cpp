/*
 * Sorts an exception into a cause the user can act on, then has AppStrings word it.
 * recordFailureCause rethrows the pointer to get at the object, and causeOf tries the known error
 * types one after another, the first match deciding; errno values go through kindOfErrno. An error
 * that matches nothing is unwrapped and its nested error sorted the same way, so the outermost
 * recognised error wins.
 */
#include "recording/session/record_failure_sentence.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "audio/capture/audio_recording_failure.h"
#include "audio/mixing/audio_converter_streaming_aac_writer_error.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "core/durable_write.h"
#include "core/error_causes.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/out_of_space.h"
#include "platform/store/store_error.h"
#include "records/files/record_files_error.h"

namespace korvello {
namespace {

using CauseKind = RecordFailureCause::Kind;

CauseKind kindOfErrno(int errnoValue) {
  switch (FileError::kindForErrno(errnoValue)) {
    case FileError::Kind::permissionDenied: return CauseKind::folderNotWritable;
    case FileError::Kind::noSpace: return CauseKind::diskFull;
    case FileError::Kind::notFound: return CauseKind::fileMissing;
    case FileError::Kind::alreadyExists:
    case FileError::Kind::notDirectory:
    case FileError::Kind::isDirectory:
    case FileError::Kind::symbolicLink: return CauseKind::nameTaken;
    case FileError::Kind::busy:
    case FileError::Kind::io: break;
  }
  // ENAMETOOLONG has no case of its own in the switch, so it is told apart by value here; what
  // else counts as busy or io is diskError.
  return errnoValue == ENAMETOOLONG ? CauseKind::namesTooLong : CauseKind::diskError;
}

// The folder that holds `path`: the one to check, whatever the step was.
std::string folderOf(const std::string& path) {
  if (path.find('/') == std::string::npos) return {};
  return parentPath(path);
}

RecordFailureCause causeOf(const std::exception& error) {
  // Has to come first: a store's writeFailed or a writer's -ENOSPC would otherwise end below as
  // libraryNotSaved or audioNotWritten.
  if (isOutOfSpace(error)) return {CauseKind::diskFull, {}};
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    // The cause follows from the errno, not from the kind stored in the FileError. A folder goes
    // with three causes; for a full disk, a disk error or a name too long it stays empty.
    const CauseKind kind = kindOfErrno(file->errnoValue());
    const bool named = kind == CauseKind::folderNotWritable || kind == CauseKind::fileMissing || kind == CauseKind::nameTaken;
    return {kind, named ? folderOf(file->path()) : std::string()};
  }
  if (const auto* publication = dynamic_cast<const ExclusiveFilePublicationError*>(&error)) {
    switch (publication->errorCase()) {
      case ExclusiveFilePublicationError::Case::destinationAlreadyExists: return {CauseKind::nameTaken, {}};
      case ExclusiveFilePublicationError::Case::invalidSource: return {CauseKind::fileMissing, {}};
      case ExclusiveFilePublicationError::Case::publicationFailed: return {kindOfErrno(publication->errnoValue()), {}};
    }
  }
  if (const auto* files = dynamic_cast<const RecordFilesError*>(&error)) {
    if (files->errorCase() == RecordFilesError::Case::fileAlreadyExists) return {CauseKind::nameTaken, {}};
    // A name limit that could not be asked for is the folder's fault, not
    // the name's.
    if (files->errnoValue() == ENAMETOOLONG || files->errnoValue() == 0) return {CauseKind::namesTooLong, {}};
    return {kindOfErrno(files->errnoValue()), {}};
  }
  if (const auto* store = dynamic_cast<const store::StoreError*>(&error)) {
    return {store->kind() == store::StoreError::Kind::writeFailed ? CauseKind::libraryNotSaved : CauseKind::libraryNotRead, {}};
  }
  if (const auto* writer = dynamic_cast<const AudioConverterStreamingAACWriterError*>(&error)) {
    // FFmpeg's statuses are negated errno values.
    const int status = std::abs(writer->status());
    // On Linux -EROFS becomes 30, which is permissionDenied and so folderNotWritable; -EIO becomes
    // 5 and stays audioNotWritten.
    if (writer->errorCase() == AudioConverterStreamingAACWriterError::Case::operationFailed &&
        FileError::kindForErrno(status) == FileError::Kind::permissionDenied) {
      return {CauseKind::folderNotWritable, {}};
    }
    return {CauseKind::audioNotWritten, {}};
  }
  if (const auto* recording = dynamic_cast<const AudioRecordingFailure*>(&error)) {
    // Another kind of recording failure falls through, so that its errno or its nested error can
    // still give the cause.
    if (recording->isAudioFileWriteFailure()) return {CauseKind::audioNotWritten, {}};
  }
  if (dynamic_cast<const SegmentedCaptureAudioEngineError*>(&error) != nullptr) return {CauseKind::audioNotAssembled, {}};
  if (const std::optional<int> value = systemErrnoValue(error)) return {kindOfErrno(*value), {}};
  try {
    // Returns normally when nothing is nested, which leads to `unexpected` below. A nested object
    // that is not a std::exception ends there too.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return causeOf(inner);
  } catch (...) {
  }
  return {CauseKind::unexpected, {}};
}

}  // namespace

RecordFailureCause recordFailureCause(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return causeOf(caught);
  } catch (...) {
  }
  return {};
}

std::string recordFailureSentence(const std::exception_ptr& error, const AppStrings& strings) {
  return strings.recordFailureCause(recordFailureCause(error));
}

}  // namespace korvello
