/*
 * Turns live recording buffers into numbered audio fragments for one reader while keeping the
 * converted audio in a spool file. Appended audio is converted, written to the file and cut into
 * ranges; the queue holds frame ranges, and the samples are read back from the file when a
 * fragment is handed out. A reader that finds the queue empty is parked until a fragment, the end,
 * a deferral or an error arrives. Sealing flushes the converter and queues the remaining tail,
 * whereas detaching or a terminal failure drops the queue and closes the spool. The coroutine
 * methods hop to the feed's executor before they touch this shared state.
 */
#include "transcription/audio/progressive_audio_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domain/paths/app_paths.h"
#include "core/file_error.h"
#include "core/file_url.h"
#include "core/concurrency/task_handle.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/posix_file.h"
#include "domain/paths/recording_audio_recovery.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_processing_deferred.h"

namespace korvello {

namespace {

using Step = PostRecordingFailureDiagnostic::Step;

// Errors of the feed pass unchanged; anything else becomes a conversion failure.
ProgressiveAudioFeedError mapError(std::exception_ptr failure) {
  // Rethrowing is how the type behind the exception_ptr is recovered. The feed's own type is
  // caught first, so its details are not reduced to a message text.
  try {
    std::rethrow_exception(failure);
  } catch (const ProgressiveAudioFeedError& error) {
    return error;
  } catch (const std::exception& error) {
    return ProgressiveAudioFeedError::conversionFailed(error.what());
  } catch (...) {
    return ProgressiveAudioFeedError::conversionFailed("unknown error");
  }
}

}  // namespace

// The same record and attempt in the same directory give the same name, so a second feed for that
// pair runs into the existing file and its exclusive open fails.
std::string ProgressiveAudioFeed::spoolFileName(const Uuid& recordID, const Uuid& recordingAttemptID) {
  return "progressive-asr-" + recordID.lowercaseString() + "-" + recordingAttemptID.lowercaseString() + ".pcm";
}

ProgressiveAudioFeed::ProgressiveAudioFeed(const Uuid& recordID, const Uuid& recordingAttemptID,
                                           const std::string& directory, const FileURL& recordsDirectory,
                                           TerminalFailureHandler terminalFailureHandler)
    : directory_(directory), terminalFailureHandler_(std::move(terminalFailureHandler)) {
  AppPaths::prepareOwnedDirectory(directory, recordsDirectory.fileSystemPath(), true);
  spoolPath_ = FileURL::directory(directory).appending(spoolFileName(recordID, recordingAttemptID), false);
  // O_EXCL refuses a file or symbolic link already at this path, so the feed starts with an empty
  // file it created itself. Reading is needed as well as writing, because fragments are read back
  // through this same descriptor. Mode 0600 limits access to the owner.
  UniqueFd fd(::open(spoolPath_.fileSystemPath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw ProgressiveAudioFeedError::fileOperationFailed("open", errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    int code = errno != 0 ? errno : EINVAL;
    // A constructor that throws gets no destructor call and no later cleanUpSpool, so the new file
    // has to be removed here.
    fd.reset();
    ::unlink(spoolPath_.fileSystemPath().c_str());
    throw ProgressiveAudioFeedError::fileOperationFailed("validate", code);
  }
  descriptor_ = std::move(fd);
  // Device and inode identify the created file independently of its name; cleanUpSpool compares
  // them before it unlinks the path.
  spoolDevice_ = status.st_dev;
  spoolInode_ = status.st_ino;
}

// The file stays for whoever finds it; only the descriptor goes.
ProgressiveAudioFeed::~ProgressiveAudioFeed() = default;

// The fields are copied without a further suspension after the hop, so they describe one moment.
// Audio that is spooled but not yet cut counts in publishedFrameCount without appearing in the
// ranges.
Task<ProgressiveAudioFeedActivitySnapshot> ProgressiveAudioFeed::activitySnapshot() {
  co_await hopTo(executor());
  ProgressiveAudioFeedActivitySnapshot snapshot;
  for (const auto& fragment : queuedFragments_) {
    snapshot.queuedRanges.push_back(RecognitionAudioRange{fragment.ordinal, fragment.startFrame, fragment.endFrame});
  }
  snapshot.publishedFrameCount = publishedFrameCount_;
  snapshot.terminalError = terminalError_;
  snapshot.terminalFailureStep = terminalFailureStep_;
  snapshot.cleanupError = cleanupError_;
  co_return snapshot;
}

// The buffer is taken by reference and read after the hop, so the caller must keep it alive until
// the task completes. A conversion or write error ends the feed for good: it is recorded as
// terminal and thrown here, and later appends throw the recorded error.
Task<void> ProgressiveAudioFeed::append(const AudioPCMBuffer& buffer) {
  co_await hopTo(executor());
  // A sealed feed is refused here too; having no terminal error, it answers with detached().
  if (state_ != State::active) {
    if (terminalError_) throw *terminalError_;
    throw ProgressiveAudioFeedError::detached();
  }
  std::exception_ptr failure;
  try {
    spool(converter_.convert(buffer));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ProgressiveAudioFeedError error = mapError(failure);
    recordTerminalFailure(error, Step::feedAppend);
    throw error;
  }
}

void ProgressiveAudioFeed::spool(const std::vector<float>& samples) {
  // A conversion may yield no samples; then there is nothing to write or cut, and no reason to
  // wake the reader.
  if (samples.empty()) return;
  if (!descriptor_) throw ProgressiveAudioFeedError::detached();
  // Appends go straight to the descriptor: no buffering, no sync, so audio
  // passes in real time; the file is synced only when it stays for recovery.
  const char* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t remaining = samples.size() * sizeof(float);
  // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
  while (remaining > 0) {
    ssize_t written = ::write(descriptor_.get(), bytes, remaining);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw ProgressiveAudioFeedError::fileOperationFailed("write", errno);
    }
    // A write that makes no progress is reported as EIO, since otherwise the loop could spin
    // without end.
    if (written == 0) throw ProgressiveAudioFeedError::fileOperationFailed("write", EIO);
    bytes += written;
    remaining -= static_cast<std::size_t>(written);
  }
  // Raised after the whole block is in the file. readSpool refuses ranges beyond this count, so a
  // reader cannot ask for frames that are only partly written.
  publishedFrameCount_ += static_cast<std::int64_t>(samples.size());
  pendingSamples_.insert(pendingSamples_.end(), samples.begin(), samples.end());
  std::size_t consumed = 0;
  for (;;) {
    std::span<const float> rest(pendingSamples_.data() + consumed, pendingSamples_.size() - consumed);
    // No value means the segmenter needs more audio. A cut must be at least 1 and no longer than
    // `rest`: zero would repeat this loop forever, and more would run past the pending samples.
    std::optional<std::int64_t> cut = segmenter_.nextFragmentLength(rest);
    if (!cut) break;
    queuedFragments_.push_back(FragmentDescriptor{nextOrdinal_, nextSegmentStartFrame_, nextSegmentStartFrame_ + *cut});
    ++nextOrdinal_;
    nextSegmentStartFrame_ += *cut;
    consumed += static_cast<std::size_t>(*cut);
  }
  // The front is erased once, after the cuts. With 20000 pending samples from frame 0 and cuts of
  // 8000 and 7000, the queue gains [0, 8000) and [8000, 15000), and 5000 samples stay pending.
  if (consumed > 0) pendingSamples_.erase(pendingSamples_.begin(), pendingSamples_.begin() + static_cast<std::ptrdiff_t>(consumed));
  resumeWaitingReader();
}

// Sealing twice is harmless, as the second call returns at once. A detached feed instead throws
// its terminal error, or detached() if there is none.
Task<void> ProgressiveAudioFeed::seal() {
  co_await hopTo(executor());
  if (state_ == State::sealed) co_return;
  if (state_ == State::detached) {
    if (terminalError_) throw *terminalError_;
    throw ProgressiveAudioFeedError::detached();
  }
  std::exception_ptr failure;
  try {
    // The last samples held by the converter take the normal path, so they may still complete
    // regular fragments before the tail is formed.
    spool(converter_.flush());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ProgressiveAudioFeedError error = mapError(failure);
    recordTerminalFailure(error, Step::feedSeal);
    throw error;
  }
  if (!pendingSamples_.empty()) {
    // Noted before enqueueSealedTail advances nextOrdinal_. If no samples are left over there is
    // no tail, and the ordinal stays unset.
    sealedTailOrdinal_ = nextOrdinal_;
    enqueueSealedTail();
  }
  // Must come before the wake-up: with an empty queue, resumeWaitingReader ends a parked reader
  // only once it sees the sealed state.
  state_ = State::sealed;
  resumeWaitingReader();
}

// Takes whatever is pending, however short. After 15000 frames have been cut, 5000 pending samples
// become [15000, 20000).
void ProgressiveAudioFeed::enqueueSealedTail() {
  auto length = static_cast<std::int64_t>(pendingSamples_.size());
  queuedFragments_.push_back(FragmentDescriptor{nextOrdinal_, nextSegmentStartFrame_, nextSegmentStartFrame_ + length});
  ++nextOrdinal_;
  nextSegmentStartFrame_ += length;
  pendingSamples_.clear();
}

Task<std::optional<RecognitionAudioFragment>> ProgressiveAudioFeed::nextFragment(
    std::shared_ptr<PostRecordingProcessingControl> control) {
  co_await hopTo(executor());
  // Checked before the queue is touched, so a deferred call takes no fragment and the queue stays
  // as it was for a later one.
  if (control && control->isDeferred()) {
    // Coroutine rule: named await.
    PostRecordingProcessingDeferred deferred;
    throw deferred;
  }
  std::optional<RecognitionAudioFragment> fragment;
  std::exception_ptr failure;
  try {
    fragment = dequeueFragment();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ProgressiveAudioFeedError error = mapError(failure);
    recordTerminalFailure(error, Step::feedRead);
    throw error;
  }
  // Queued audio is served before the end is reported: an empty optional means sealed with nothing
  // left, while an active feed with an empty queue parks the reader below.
  if (fragment) co_return fragment;
  if (terminalError_) throw *terminalError_;
  if (state_ == State::sealed) co_return std::nullopt;
  if (state_ == State::detached) throw ProgressiveAudioFeedError::detached();
  if (waitingReader_) throw ProgressiveAudioFeedError::concurrentReader();
  // The deferral check and the registration happen under the control's lock,
  // so a deferral set under that lock before `deferWaitingReader()` is seen
  // either here or by that call.
  auto registration = [this, control](Reader reader) {
    auto registerReader = [&](bool deferred) {
      if (deferred) {
        // A deferred reader is resumed at once and not stored, so a later call is not refused as a
        // concurrent reader.
        reader.resumeThrowing(std::make_exception_ptr(PostRecordingProcessingDeferred()));
      } else {
        waitingReader_ = reader;
      }
    };
    if (control) {
      control->withLock([&](bool& isDeferred, auto&) { registerReader(isDeferred); });
    } else {
      registerReader(false);
    }
  };
  // Coroutine rule: named await.
  auto waiting = withCheckedThrowingContinuation<std::optional<RecognitionAudioFragment>>(std::move(registration));
  std::optional<RecognitionAudioFragment> result = co_await waiting;
  co_return result;
}

std::optional<RecognitionAudioFragment> ProgressiveAudioFeed::dequeueFragment() {
  if (queuedFragments_.empty()) return std::nullopt;
  FragmentDescriptor first = queuedFragments_.front();
  // The range leaves the queue after its samples have been read, so a throw here does not lose it
  // silently. Both callers answer such a throw by ending the feed.
  std::vector<float> samples = readSpool(first.startFrame, first.endFrame);
  queuedFragments_.pop_front();
  return RecognitionAudioFragment{std::move(samples), first.ordinal, first.startFrame, first.endFrame};
}

// Settles a parked reader with the first outcome that applies: a read failure, a fragment, the
// terminal error, or the end of a sealed feed. If none applies it stays parked.
void ProgressiveAudioFeed::resumeWaitingReader() {
  if (!waitingReader_) return;
  std::optional<RecognitionAudioFragment> fragment;
  std::exception_ptr failure;
  try {
    fragment = dequeueFragment();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Reader reader = *waitingReader_;
    // recordTerminalFailure resumes whatever waitingReader_ holds, so it is emptied first;
    // otherwise this reader would be resumed twice.
    waitingReader_.reset();
    ProgressiveAudioFeedError error = mapError(failure);
    recordTerminalFailure(error, Step::feedRead);
    reader.resumeThrowing(std::make_exception_ptr(error));
    return;
  }
  if (fragment) {
    Reader reader = *waitingReader_;
    waitingReader_.reset();
    reader.resume(std::move(fragment));
    return;
  }
  if (terminalError_) {
    Reader reader = *waitingReader_;
    waitingReader_.reset();
    reader.resumeThrowing(std::make_exception_ptr(*terminalError_));
    return;
  }
  if (state_ == State::sealed) {
    Reader reader = *waitingReader_;
    waitingReader_.reset();
    reader.resume(std::optional<RecognitionAudioFragment>());
  }
}

// Reads a published range without changing the queue, so it works for fragments already handed
// out. Once the spool is closed it throws detached().
Task<std::vector<float>> ProgressiveAudioFeed::readSamples(std::int64_t startFrame, std::int64_t endFrame) {
  co_await hopTo(executor());
  co_return readSpool(startFrame, endFrame);
}

std::vector<float> ProgressiveAudioFeed::readSpool(std::int64_t startFrame, std::int64_t endFrame) const {
  if (publishedFrameCount_ < endFrame || !descriptor_) throw ProgressiveAudioFeedError::detached();
  // Equal start and end are allowed and give an empty vector.
  if (startFrame < 0 || endFrame < startFrame) throw FullAudioProgressiveRecognitionError::invalidTimeRange();
  std::vector<float> samples(static_cast<std::size_t>(endFrame - startFrame), 0.0f);
  char* bytes = reinterpret_cast<char*>(samples.data());
  std::size_t remaining = samples.size() * sizeof(float);
  // A sample takes 4 bytes, so frame 16000 starts at byte 64000.
  off_t offset = static_cast<off_t>(startFrame) * 4;
  // Positioned reads leave the append position alone.
  while (remaining > 0) {
    ssize_t got = ::pread(descriptor_.get(), bytes, remaining, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ProgressiveAudioFeedError::fileOperationFailed("read", errno);
    }
    // End of file inside the published range means the file is shorter than what was written to
    // it, hence an error rather than a short result.
    if (got == 0) throw ProgressiveAudioFeedError::fileOperationFailed("read", EIO);
    bytes += got;
    offset += got;
    remaining -= static_cast<std::size_t>(got);
  }
  return samples;
}

// Puts a fragment back at the front, provided ordinals stay ascending. With 5 at the front, 4 is
// accepted and 5 or 6 is refused; to return both 3 and 4, hand back 4 first.
Task<void> ProgressiveAudioFeed::requeueFragment(std::int64_t ordinal, std::int64_t startFrame, std::int64_t endFrame) {
  co_await hopTo(executor());
  bool allowed = state_ != State::detached && publishedFrameCount_ >= endFrame &&
                 (queuedFragments_.empty() || ordinal < queuedFragments_.front().ordinal);
  if (!allowed) throw FullAudioProgressiveRecognitionError::invalidState();
  queuedFragments_.push_front(FragmentDescriptor{ordinal, startFrame, endFrame});
}

// Releases the parked reader and changes nothing else: state, queue and spool stay, so reading can
// resume later.
Task<void> ProgressiveAudioFeed::deferWaitingReader() {
  co_await hopTo(executor());
  if (waitingReader_) {
    Reader reader = *waitingReader_;
    waitingReader_.reset();
    reader.resumeThrowing(std::make_exception_ptr(PostRecordingProcessingDeferred()));
  }
}

// The first error wins: later calls keep the stored error and step, and the handler is started at
// most once.
void ProgressiveAudioFeed::recordTerminalFailure(const ProgressiveAudioFeedError& error, Step step) {
  if (!terminalError_) {
    terminalError_ = error;
    terminalFailureStep_ = step;
  }
  if (!didReportTerminalFailure_) {
    didReportTerminalFailure_ = true;
    if (terminalFailureHandler_) {
      TerminalFailureHandler handler = terminalFailureHandler_;
      ProgressiveAudioFeedError reported = *terminalError_;
      // Runs as a separate task that captures the handler and error by value, so the feed does not
      // wait for it and need not outlive it.
      spawnDetached(TaskPriority::medium, [handler, reported]() -> Task<void> {
        try {
          Task<void> told = handler(reported);
          co_await std::move(told);
        } catch (const std::exception& failure) {
          static const Logger log("com.korvello.Transcription", "ProgressiveAudioFeed");
          log.error("The terminal-failure handler failed: {}", describeWithoutNames(failure));
        }
      });
    }
  }
  state_ = State::detached;
  pendingSamples_.clear();
  queuedFragments_.clear();
  if (waitingReader_) {
    Reader reader = *waitingReader_;
    waitingReader_.reset();
    reader.resumeThrowing(std::make_exception_ptr(*terminalError_));
  }
  // A cleanup problem goes into cleanupError_ and is not thrown, so the caller still gets the
  // error that ended the feed.
  try {
    cleanUpSpool();
  } catch (...) {
    cleanupError_ = mapError(std::current_exception());
  }
}

// Ends the feed without recording a terminal error or calling the failure handler. A parked reader
// receives detached().
Task<void> ProgressiveAudioFeed::detach() {
  co_await hopTo(executor());
  if (state_ != State::detached) {
    state_ = State::detached;
    pendingSamples_.clear();
    queuedFragments_.clear();
    if (!terminalError_ && waitingReader_) {
      Reader reader = *waitingReader_;
      waitingReader_.reset();
      reader.resumeThrowing(std::make_exception_ptr(ProgressiveAudioFeedError::detached()));
    }
  }
  // Runs even if the feed was already detached, so another call can retry a failed removal. A
  // spool file that is already gone counts as success.
  cleanUpSpool();
}

void ProgressiveAudioFeed::cleanUpSpool() {
  // Taken out of the member first, so reads and writes are refused from here on, whatever the
  // outcome below.
  UniqueFd descriptor = std::move(descriptor_);

  struct stat status {};
  int lstatError = 0;
  bool isSpool = false;
  bool statusKnown = false;
  // lstat does not follow a symbolic link, so a link placed at the path fails the regular-file
  // test. On the first call the descriptor is still open, which keeps the inode number from being
  // reused for another file.
  if (::lstat(spoolPath_.fileSystemPath().c_str(), &status) == 0) {
    statusKnown = true;
    // The path is ours only while it names the very file created here.
    isSpool = S_ISREG(status.st_mode) && status.st_dev == spoolDevice_ && status.st_ino == spoolInode_;
  } else {
    lstatError = errno;
  }
  int unlinkError = 0;
  // ENOENT means the file vanished after the lstat, which is the wanted result.
  if (isSpool && !retainsSpoolForRecovery_ && ::unlink(spoolPath_.fileSystemPath().c_str()) != 0 && errno != ENOENT) unlinkError = errno;
  int syncError = 0;
  int closeError = 0;
  if (descriptor) {
    // Appends were not synced, so a file kept for recovery is synced here, while the descriptor is
    // still open.
    if (retainsSpoolForRecovery_ && ::fsync(descriptor.get()) != 0) syncError = errno;
    try {
      descriptor.close(spoolPath_.fileSystemPath());
    } catch (const FileError& error) {
      closeError = error.errnoValue();
    }
  }

  // The steps above run on past an error, and then one outcome is reported in this order. If both
  // unlink and close fail, for example, the caller sees the unlink error.
  std::optional<ProgressiveAudioFeedError> outcome;
  if (!statusKnown && lstatError != ENOENT) {
    outcome = ProgressiveAudioFeedError::fileOperationFailed("lstat-cleanup", lstatError);
  } else if (statusKnown && !isSpool) {
    outcome = ProgressiveAudioFeedError::fileOperationFailed("validate-cleanup", EINVAL);
  } else if (unlinkError != 0) {
    outcome = ProgressiveAudioFeedError::fileOperationFailed("unlink", unlinkError);
  } else if (syncError != 0) {
    outcome = ProgressiveAudioFeedError::fileOperationFailed("sync-recovery", syncError);
  } else if (closeError != 0) {
    outcome = ProgressiveAudioFeedError::fileOperationFailed("close", closeError);
  }
  if (outcome) {
    cleanupError_ = outcome;
    throw *outcome;
  }
  cleanupError_.reset();
  // Applies when the spool lay in the recovery directory and was not kept. The helper is given the
  // parent of that directory.
  if (!retainsSpoolForRecovery_ && lastPathComponent(directory_) == RecordingAudioRecovery::directoryName) {
    RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(FileURL::directory(parentPath(directory_)));
  }
}

Task<std::optional<std::int64_t>> ProgressiveAudioFeed::sealedTailOrdinal() {
  co_await hopTo(executor());
  co_return sealedTailOrdinal_;
}

Task<bool> ProgressiveAudioFeed::retainsSpoolForRecovery() {
  co_await hopTo(executor());
  co_return retainsSpoolForRecovery_;
}

// Takes effect when cleanUpSpool next runs, so it must be set before detach() or a failure;
// afterwards the file may already be unlinked.
Task<void> ProgressiveAudioFeed::setRetainsSpoolForRecovery(bool retains) {
  co_await hopTo(executor());
  retainsSpoolForRecovery_ = retains;
}

Task<bool> ProgressiveAudioFeed::hasWaitingReaderForTesting() {
  co_await hopTo(executor());
  co_return waitingReader_.has_value();
}

Task<ProgressiveAudioFeed::State> ProgressiveAudioFeed::state() {
  co_await hopTo(executor());
  co_return state_;
}

}  // namespace korvello
