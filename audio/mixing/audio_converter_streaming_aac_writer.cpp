/*
 * Writes AAC through the backend into a hidden temporary file and gives it the target name only
 * when the recording is finished, or when a failed write leaves audio worth keeping. Each public
 * coroutine hops to the executor before it touches the state, the temporary path or the retained
 * failure. The state goes from idle to prepared to finished, or to failed. Errors in `prepare`,
 * `append` and `finish` pass through `failWith`, which cleans up and throws; the first one is
 * retained and thrown again by later calls to these three.
 */
#include "audio/mixing/audio_converter_streaming_aac_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_error.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/uuid.h"

namespace korvello {

namespace {

using Operation = AudioConverterStreamingAACOperation;
using WriterError = AudioConverterStreamingAACWriterError;

const Logger& writerLog() {
  static const Logger instance("com.korvello.Audio", "AudioConverterStreamingAACWriter");
  return instance;
}

// Holds the promise made to the backend's `append`. Nothing is converted here: a buffer at 44 100
// Hz or with interleaved channels is refused.
bool isValidInput(const AudioPCMBuffer& buffer) {
  const AudioFormat& format = buffer.format();
  return format.commonFormat == AudioCommonFormat::float32 && format.sampleRate == 48000 &&
         format.channelCount == 2 && !format.interleaved && buffer.frameCapacity() >= buffer.frameLength();
}

}  // namespace

AudioConverterStreamingAACWriter::AudioConverterStreamingAACWriter(
    FileURL fileURL, std::unique_ptr<AudioConverterStreamingAACBackend> backend, RecordFilePublisher publisher)
    : fileURL_(std::move(fileURL)), backend_(std::move(backend)), publisher_(std::move(publisher)) {}

std::string_view AudioConverterStreamingAACWriter::rawValue(State state) {
  switch (state) {
    case State::idle: return "idle";
    case State::prepared: return "prepared";
    case State::finished: return "finished";
    case State::failed: return "failed";
  }
  return "";
}

// For a target named a.m4a the name is .a.m4a.audioConverterStreamingAAC- followed by a random
// UUID and .m4a, so a second attempt at the same target does not meet the first one's file.
FileURL AudioConverterStreamingAACWriter::makeTemporaryFileURL() const {
  // Hidden, beside the target (one file system, so the final rename is
  // atomic) and recognisable by the recovery as the writer's own.
  return fileURL_.deletingLastPathComponent().appending(
      "." + fileURL_.lastPathComponent() + ".audioConverterStreamingAAC-" + Uuid::random().uuidString() + ".m4a",
      false);
}

void AudioConverterStreamingAACWriter::removeTemporaryFile() {
  if (!temporaryFileURL_) return;
  // A file that is already gone counts as removed. After any other error the path is kept, so
  // `discard` can try again.
  if (::unlink(temporaryFileURL_->c_str()) != 0 && errno != ENOENT) {
    throw WriterError::operationFailed(Operation::publish, errno);
  }
  temporaryFileURL_.reset();
}

void AudioConverterStreamingAACWriter::recordFailure(const WriterError& error) {
  // Retained before the removal below, which can throw: later calls then still report the first
  // error, not the one from cleaning up.
  if (!retainedFailure_) retainedFailure_ = error;
  backend_->releaseResources();
  removeTemporaryFile();
  state_ = State::failed;
}

void AudioConverterStreamingAACWriter::keepWrittenAudio(const WriterError& error) {
  if (!retainedFailure_) retainedFailure_ = error;
  // Closed without finishing: the file ends with its last fragment written
  // whole, exactly what a killed recording leaves, and reads up to it.
  backend_->releaseResources();
  // Set before publishing, and `publishTemporaryFile` leaves it alone: even when the audio reaches
  // its target name, the recording counts as failed.
  state_ = State::failed;
  if (!temporaryFileURL_) return;
  struct stat status {};
  // A missing or empty file holds no audio, so it is removed rather than published under the
  // target name.
  if (::lstat(temporaryFileURL_->c_str(), &status) != 0 || status.st_size == 0) {
    removeTemporaryFile();
    return;
  }
  try {
    publishTemporaryFile();
    writerLog().notice("The audio written before the failed write is published");
  } catch (const Error& publication) {
    // It stays under its hidden name, which the next launch adopts; nothing
    // here may remove it any more.
    writerLog().error("The audio written before the failed write stays unpublished: {} code {}", publication.domain(),
                   publication.code());
    temporaryFileURL_.reset();
  } catch (...) {
    writerLog().error("The audio written before the failed write stays unpublished");
    temporaryFileURL_.reset();
  }
}

// Never returns normally. An error that is not a `WriterError` becomes the fallback operation with
// code -1, so a foreign exception out of `open` is reported as `createAudioFile`, -1.
void AudioConverterStreamingAACWriter::failWith(std::exception_ptr error, Operation fallback) {
  std::optional<WriterError> converted;
  try {
    std::rethrow_exception(error);
  } catch (const WriterError& writerError) {
    converted = writerError;
  } catch (...) {
    converted = WriterError::operationFailed(fallback, -1);
  }
  // A failed write (a full disk) loses only what was not yet written: the
  // recording up to it is kept. Any other failure removes the file.
  if (converted->isWriteFailure() && state_ == State::prepared) {
    keepWrittenAudio(*converted);
  } else {
    recordFailure(*converted);
  }
  throw *converted;
}

Task<void> AudioConverterStreamingAACWriter::prepare() {
  co_await hopTo(executor());
  if (retainedFailure_) throw *retainedFailure_;
  if (state_ == State::prepared) co_return;
  if (state_ != State::idle) throw WriterError::invalidLifecycle("prepare", std::string(rawValue(state_)));
  try {
    // The path is stored before `open`, so that a file created by an `open` that then fails can
    // still be found and removed.
    temporaryFileURL_ = makeTemporaryFileURL().fileSystemPath();
    backend_->open(*temporaryFileURL_);
    state_ = State::prepared;
  } catch (...) {
    failWith(std::current_exception(), Operation::createAudioFile);
  }
}

// The buffer is taken by reference and read after the hop, so the caller must keep it alive and
// unchanged until the task completes.
Task<void> AudioConverterStreamingAACWriter::append(const AudioPCMBuffer& buffer) {
  co_await hopTo(executor());
  if (retainedFailure_) throw *retainedFailure_;
  if (state_ != State::prepared) throw WriterError::invalidLifecycle("append", std::string(rawValue(state_)));
  try {
    // Thrown inside the try block on purpose of one path for all errors: a wrong format goes
    // through `failWith` and ends the recording. An empty buffer of the right format is accepted
    // and never reaches the backend.
    if (!isValidInput(buffer)) throw WriterError::invalidInputFormat();
    if (buffer.frameLength() > 0) backend_->append(buffer);
  } catch (...) {
    failWith(std::current_exception(), Operation::encode);
  }
}

void AudioConverterStreamingAACWriter::publish() {
  publishTemporaryFile();
  // Reached only when publication succeeded. Otherwise the state is still prepared when the error
  // arrives in the catch block of `finish`.
  state_ = State::finished;
}

void AudioConverterStreamingAACWriter::publishTemporaryFile() {
  if (!temporaryFileURL_) throw WriterError::operationFailed(Operation::publish, -50);
  // The publisher syncs the finished file, renames it only while the target
  // name is free and then syncs the directory: without both syncs a power
  // loss could leave the name pointing at an empty or truncated file.
  try {
    publisher_.publish(*temporaryFileURL_, fileURL_.fileSystemPath());
  } catch (const ExclusiveFilePublicationError& error) {
    switch (error.errorCase()) {
      case ExclusiveFilePublicationError::Case::destinationAlreadyExists:
        throw WriterError::operationFailed(Operation::publish, EEXIST);
      case ExclusiveFilePublicationError::Case::publicationFailed:
        throw WriterError::operationFailed(Operation::publish, error.errnoValue());
      case ExclusiveFilePublicationError::Case::invalidSource:
        throw WriterError::operationFailed(Operation::publish, -50);
    }
    throw;
  }
  // Cleared only after success. From here on `discard` has no path to unlink, so it leaves the
  // published file alone.
  temporaryFileURL_.reset();
}

Task<void> AudioConverterStreamingAACWriter::finish() {
  co_await hopTo(executor());
  if (retainedFailure_) throw *retainedFailure_;
  // Finishing a writer that was never prepared creates no file, and repeating a successful finish
  // does nothing.
  if (state_ == State::idle || state_ == State::finished) co_return;
  // Failures are retained and were thrown above, so this is the state `discard` leaves behind.
  if (state_ == State::failed) throw WriterError::invalidLifecycle("finish", "failed");
  try {
    backend_->drain();
    backend_->copyMagicCookie(Operation::readFinalMagicCookie, Operation::writeFinalMagicCookie);
    backend_->writePacketTable();
    // The file must be complete and closed before `publish` syncs and renames it; a throw in any
    // earlier step skips the publication here.
    backend_->close();
    publish();
  } catch (...) {
    failWith(std::current_exception(), Operation::publish);
  }
}

// Allowed in any state, and ends in failed even after a successful finish. If the unlink fails,
// the path and the state stay as they were, so the call can be repeated.
Task<void> AudioConverterStreamingAACWriter::discard() {
  co_await hopTo(executor());
  backend_->releaseResources();
  if (temporaryFileURL_ && ::unlink(temporaryFileURL_->c_str()) != 0 && errno != ENOENT) {
    throwFileError("unlink", *temporaryFileURL_, errno);
  }
  temporaryFileURL_.reset();
  state_ = State::failed;
}

Task<AudioConverterStreamingAACWriter::State> AudioConverterStreamingAACWriter::state() {
  co_await hopTo(executor());
  co_return state_;
}

Task<std::optional<std::string>> AudioConverterStreamingAACWriter::temporaryFileURL() {
  co_await hopTo(executor());
  co_return temporaryFileURL_;
}

}  // namespace korvello
