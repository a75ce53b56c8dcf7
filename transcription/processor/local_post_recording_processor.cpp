/*
 * Runs one post-recording transcription job at a time, from audio to published transcript. A
 * finished recording is pinned as stable input, normalized into a scratch directory and recognized
 * whole, or fragment by fragment when a checkpoint exists; a recording still being made is
 * recognized from its live feed. Fragment work follows one order: reserve the attempt, save,
 * recognize, resolve, save. Unresolved ranges then get a recovery pass before the engine finishes
 * and the output is published. Deferral for power saving travels as an exception, and `step` names
 * the work under way for the failure report.
 */
#include "transcription/processor/local_post_recording_processor.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/out_of_space.h"
#include "core/uuid.h"
#include "platform/process/heap_memory.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/progressive_retry_audio_reader.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/processor/fragment_recognition.h"
#include "transcription/processor/post_recording_scratch_directories.h"

namespace korvello {

namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Step = PostRecordingFailureDiagnostic::Step;
using Stage = PostRecordingProcessingStage;

// Three seconds of audio: the fragment log below divides frames by 16000 to get seconds, and 48000
// / 16000 = 3.
constexpr std::int64_t engineContextFrames = 48000;

// Without a current attempt the report is dropped, so callers need not check for one.
void report(Step step, const std::exception_ptr& error) {
  if (std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> attempt =
          PostRecordingFailureDiagnostic::Attempt::current().get()) {
    attempt->report(step, error);
  }
}

// An exception_ptr can only be inspected by rethrowing it. The pointer must not be null, which is
// why callers test it first.
bool isDeferral(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostRecordingProcessingDeferred&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The common answer to a broken precondition here: a context for another record, samples that are
// not finite, an unknown engine in the checkpoint, or an incomplete end that cannot be proven.
[[noreturn]] void throwInvalidState() {
  FullAudioProgressiveRecognitionError error = FullAudioProgressiveRecognitionError::invalidState();
  throw error;
}

// The checkpoint travels as a shared constant, null when there is none. The recovery pass and the
// end of a live job attach one; the other callers pass nothing.
[[noreturn]] void throwDeferred(std::optional<Checkpoint> checkpoint) {
  PostRecordingProcessingDeferred deferred(checkpoint ? std::make_shared<const Checkpoint>(std::move(*checkpoint))
                                                      : nullptr);
  throw deferred;
}

PostRecordingJobRecordAccess& required(const std::shared_ptr<PostRecordingJobRecordAccess>& access) {
  assert(access && "a processor needs its record access");
  return *access;
}

bool isDeferred(PostRecordingProcessingControl& control) { return control.isDeferred(); }

// The handler may be empty. When it is set, the job waits for it to finish, so progress values
// arrive in the order they were emitted.
Task<void> emit(const PostRecordingProgressHandler& progress, Stage stage, std::optional<double> fraction,
                std::optional<ProgressiveTranscriptionProgress> progressive = std::nullopt) {
  PostRecordingProcessingProgress value{stage, fraction, std::move(progressive)};
  if (progress) co_await progress(value);
}

// `range` is the fragment being worked on. Passing none tells the handler that no fragment is in
// hand any more, so each announced range needs a later call without one when the job goes on.
Task<void> emitProgressive(const PostRecordingProgressHandler& progress, std::optional<RecognitionAudioRange> range,
                           std::optional<std::int64_t> publishedThrough, std::int64_t publishedRevision) {
  ProgressiveTranscriptionProgress value{range, publishedThrough, publishedRevision};
  co_await emit(progress, Stage::recognizing, std::nullopt, value);
}

// Both parameters are taken by value because the coroutine may still be running after the callback
// that started it has returned. A diarizing engine is shown without a fraction, even if it
// supplied one.
Task<void> forwardEngineProgress(PostRecordingProgressHandler progress, FullAudioRecognitionProgress value) {
  if (value.isDiarizing) {
    co_await emit(progress, Stage::diarizing, std::nullopt);
    co_return;
  }
  co_await emit(progress, Stage::recognizing, clampedFraction(value.fractionCompleted));
}

// The checkpoint stores its engine as a raw string. One that matches neither known engine gives
// nothing, and the callers stop with an invalid state rather than pick an engine for it.
std::optional<FullAudioTranscriptionEngineID> checkpointEngine(const Checkpoint& checkpoint) {
  for (FullAudioTranscriptionEngineID id :
       {FullAudioTranscriptionEngineID::whisperCppSondrel, FullAudioTranscriptionEngineID::lomarindTessivane}) {
    if (checkpoint.engineID == rawValue(id)) return id;
  }
  return std::nullopt;
}

// An empty state counts as no state, so the engine is given either a real legacy state or nothing.
std::optional<std::string> legacyEngineState(const Checkpoint& checkpoint) {
  if (!checkpoint.legacyPrefix || checkpoint.legacyPrefix->engineState.empty()) return std::nullopt;
  return checkpoint.legacyPrefix->engineState;
}

// A range whose primary attempt failed, or was cut off with the process
// that ran it: a job resumed after a crash or a kill continues its cycle,
// where that attempt counts as made, so the recovery pass is its one more
// try. An attempt cut off in the recovery pass too is not tried again: a
// range that ends the process each time must not do so at every launch.
bool isRecoveryCandidate(const Checkpoint::Entry& entry) {
  return entry.outcome.isUnresolved() && entry.attemptedPhases.contains(RecognitionAttemptPhase::primary) &&
         !entry.attemptedPhases.contains(RecognitionAttemptPhase::recovery);
}

bool hasInterruptedEntry(const Checkpoint& checkpoint) {
  return std::any_of(checkpoint.entries.begin(), checkpoint.entries.end(),
                     [](const Checkpoint::Entry& entry) { return entry.outcome.isInterrupted(); });
}

// `refused` makes the caller skip this range and go on with the next; `deferred` makes it stop the
// whole job. Folding the two together would either end jobs over a single range or drop ranges on
// deferral.
enum class Reservation { reserved, refused, deferred };

// Reserves `range` under the control's lock, so that either the range is
// reserved or the job stops for power saving.
Reservation reserveAttempt(PostRecordingProcessingControl& control, Checkpoint& checkpoint,
                           const RecognitionAudioRange& range, RecognitionAttemptPhase phase,
                           const RecognitionAudioPreparation::Metrics& metrics) {
  Reservation result = Reservation::refused;
  control.withLock([&](bool& isDeferredNow, std::function<void()>&) {
    // On deferral the checkpoint is left untouched: no attempt is counted for a range the engine
    // never saw, so the range can be taken up again later.
    if (isDeferredNow) {
      result = Reservation::deferred;
      return true;
    }
    if (checkpoint.reserve(range, phase, metrics)) result = Reservation::reserved;
    return false;
  });
  return result;
}

// Ends recognition from the checkpoint's accepted results: the engine takes
// them back, diarizes, and the output names what stayed unresolved.
Task<PostRecordingProcessingOutput> finishFromCheckpoint(const Checkpoint& checkpoint,
                                                         std::shared_ptr<FullAudioTranscriptionEngine> engine,
                                                         const PostRecordingJobSnapshot& snapshot,
                                                         FileURL audioURL,
                                                         const PostRecordingProgressHandler& progress) {
  // Shared last stage of both kinds of checkpointed job. It expects a checkpoint whose ranges have
  // had their attempts, since whatever is unresolved now is written into the output as it stands.
  checkCancellation();
  // Still interrupted here: both attempts of this cycle were cut off with
  // the process. The job stops instead of trying a third time at the next
  // launch (a fragment that ends the process would do so at every launch),
  // with an error that says so; a retry begins a new cycle.
  if (hasInterruptedEntry(checkpoint)) throw LocalPostRecordingProcessorError::recognitionInterrupted();
  // The engine is rebuilt from the accepted results rather than from what it gathered during the
  // job, so results from earlier runs and from the recovery pass take part in finishing too.
  co_await engine->restoreProgressiveRecognition(legacyEngineState(checkpoint), checkpoint.acceptedResults(),
                                                 snapshot.language);
  co_await emit(progress, Stage::diarizing, std::nullopt);
  FullAudioTranscriptionResult finished = co_await engine->finishProgressiveRecognition(audioURL);
  // Finishing can take long; a job cancelled meanwhile must not go on to publish.
  checkCancellation();
  PostRecordingProcessingOutput output = PostRecordingProcessingOutput::make(finished, snapshot.transcriptFormat);
  // This list decides how publishOutput ends the job: empty means a complete commit, anything else
  // an incomplete one that needs proof from the checkpoint.
  output.unresolvedRanges = checkpoint.unresolvedRanges();
  co_return output;
}

// Up to `frames` frames before `startFrame`; nothing at the start of the file.
std::vector<float> precedingSamples(ProgressiveRetryAudioReader& reader, std::int64_t ordinal, std::int64_t startFrame,
                                    std::int64_t frames) {
  if (startFrame <= 0) return {};
  // Clamped at the start of the file, so early ranges get less than they ask for: with 48000
  // frames wanted, a start at 32000 reads 0 to 32000, while a start at 80000 reads 32000 to 80000.
  return reader.readFragment(ordinal, std::max<std::int64_t>(0, startFrame - frames), startFrame).samples;
}

// The fresh checkpoint of a progressive job that starts without one.
Checkpoint freshCheckpoint(const ProgressivePostRecordingJobSnapshot& snapshot, const PostRecordingJobContext& context) {
  Checkpoint checkpoint;
  checkpoint.version = Checkpoint::currentVersion;
  checkpoint.recordID = snapshot.recordID;
  checkpoint.language = snapshot.language.rawValue();
  checkpoint.engineID = std::string(rawValue(snapshot.fullAudioTranscriptionEngineID));
  if (snapshot.fullAudioWhisperCppModel) checkpoint.whisperCppModel = std::string(rawValue(*snapshot.fullAudioWhisperCppModel));
  if (snapshot.fullAudioLomarindModel) checkpoint.lomarindModel = std::string(rawValue(*snapshot.fullAudioLomarindModel));
  // Ties the checkpoint to this job. publishOutput refuses an incomplete end when the cycle and
  // the job identity differ.
  checkpoint.cycleID = context.jobIdentity;
  return checkpoint;
}

// Marks a commit that succeeded although its temporary audio could not be let go of. The visitor
// sets the flag on whichever alternative the result holds, so a new alternative needs the same
// field to compile.
PostRecordingCommitResult withCleanupWarning(PostRecordingCommitResult result) {
  std::visit([](auto& value) { value.temporaryAudioCleanupWarning = true; }, result.value);
  return result;
}

}  // namespace

// The private directory holding one job's normalized audio; removed, with
// whatever it holds, when the job lets go of it.
class LocalPostRecordingProcessor::JobScratch {
public:
  JobScratch(DurableFileSystem& fileSystem, const std::string& temporaryDirectory) : fileSystem_(fileSystem) {
    // The name records this process as the owner: the sweep at the next
    // launch removes the directory if a crash ends the job before it does.
    const FileURL directory = FileURL::directory(temporaryDirectory);
    // mkdtemp writes the generated name over the template in place, so the template must be a
    // mutable string, and the real path is known only after the call.
    std::string pattern = directory.appending(postRecordingScratchDirectoryTemplate(), true).fileSystemPath();
    // mkdtemp creates the directory 0700.
    if (::mkdtemp(pattern.data()) == nullptr) throwFileError("mkdtemp", pattern, errno);
    path_ = pattern;
  }
  ~JobScratch() {
    // A scratch directory that cannot be removed only costs space.
    removeItemQuietly(fileSystem_, FileURL::directory(path_));
  }
  // A copy would remove the directory while the other object still uses it.
  JobScratch(const JobScratch&) = delete;
  JobScratch& operator=(const JobScratch&) = delete;
  const std::string& path() const { return path_; }

private:
  // Held by reference for the destructor's sake, so the file system must outlive the scratch
  // directory.
  DurableFileSystem& fileSystem_;
  std::string path_;
};

// The output together with the checkpoint it was made from. The caller needs both, because
// publishing an output with unresolved ranges requires the checkpoint as proof.
struct LocalPostRecordingProcessor::RoadResult {
  PostRecordingProcessingOutput output;
  Checkpoint checkpoint;
};

// The access is taken from `dependencies_`, not from the parameter, which has been moved from by
// then. This relies on `dependencies_` being initialized first, and members are initialized in the
// order the class declares them.
LocalPostRecordingProcessor::LocalPostRecordingProcessor(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), recordAccess_(required(dependencies_.recordAccess)) {}

// Only builds a name; the file appears when the normalizer writes it. The random part keeps two
// names in one directory from meeting.
FileURL LocalPostRecordingProcessor::makeNormalizedAudioURL(const std::string& directory) {
  const std::string name = "korvello-post-recording-" + Uuid::random().uuidString() + ".wav";
  return FileURL::directory(directory).appending(name, false);
}

// An empty TMPDIR is treated like a missing one, and both fall back to /tmp.
FileURL LocalPostRecordingProcessor::defaultTemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return FileURL::directory(tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp"));
}

// Hops to the processor's executor first, because the flag is written there by the jobs.
Task<bool> LocalPostRecordingProcessor::isBusyForTesting() {
  co_await hopTo(executor());
  co_return isBusy_;
}

// Has to run on each way out of a job once `isBusy_` is set, or later jobs would be refused as
// already active. Dropping the three pointers also leaves cancelProgressive nothing to act on
// after the job.
void LocalPostRecordingProcessor::clearActiveJob() {
  isBusy_ = false;
  activeProgressiveEngine_.reset();
  activeProgressiveFeed_.reset();
  activeProgressiveHandoff_.reset();
  // A job's models and whole-recording buffers were allocated and freed on
  // whichever pool threads ran them; their arenas would keep the pages.
  releaseFreeHeapMemory();
}

std::shared_ptr<FullAudioTranscriptionEngine> LocalPostRecordingProcessor::makeEngine(
    FullAudioTranscriptionEngineID engineID, std::optional<WhisperModel> whisperCppModel,
    std::optional<LomarindModel> lomarindModel) const {
  return dependencies_.engineRegistry->makeEngine(engineID, whisperCppModel, lomarindModel);
}

// Describes what an output was made from: the file with its size and modification time, and the
// choices that shape the transcript. Two equal sources mean that a kept output still answers the
// job. Anything but a readable regular file gives nothing, and then no output is kept or reused.
std::optional<LocalPostRecordingProcessor::OutputSource> LocalPostRecordingProcessor::outputSourceOf(
    const PostRecordingJobSnapshot& snapshot) {
  struct stat status {};
  if (::stat(snapshot.audioURL.fileSystemPath().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // The modification time is folded into one count of nanoseconds, so 2 s and 5 ns become
  // 2000000005 and a rewrite within the same second can still show.
  return OutputSource{
      .recordID = snapshot.recordID,
      .audioPath = snapshot.audioURL.fileSystemPath(),
      .audioSize = static_cast<std::int64_t>(status.st_size),
      .audioModifiedNanoseconds =
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
      .language = snapshot.language.rawValue(),
      .engineID = snapshot.fullAudioTranscriptionEngineID,
      .whisperCppModel = snapshot.fullAudioWhisperCppModel,
      .lomarindModel = snapshot.fullAudioLomarindModel,
      .transcriptFormat = snapshot.transcriptFormat,
  };
}

// Hands back the checkpoint as the record access returns it. Callers must go on with that value
// and not with the one they passed in, which many of them have moved away.
Task<Checkpoint> LocalPostRecordingProcessor::savePreliminary(PostRecordingJobContext context,
                                                              std::optional<ProgressiveTranscriptUpdate> update,
                                                              Checkpoint checkpoint) {
  co_return co_await recordAccess_.publishPreliminary(context, std::move(update), std::move(checkpoint));
}

// --- Stable input and publication ------------------------------------------

Task<StableInput> LocalPostRecordingProcessor::prepareStableInput(Uuid recordID, PostRecordingJobContext context,
                                                                  std::optional<Checkpoint> checkpoint,
                                                                  bool savesCheckpoint,
                                                                  std::optional<ProgressiveTranscriptUpdate> update,
                                                                  bool* saved) {
  // Pins the audio while holding the record's readiness, optionally saving a checkpoint in the
  // same hold. An await is not allowed inside a catch handler, so errors are kept in `failure` and
  // the release is awaited after the try block.
  co_await hopTo(executor());
  std::exception_ptr failure;
  try {
    co_await recordAccess_.acquireReady(context);
  } catch (...) {
    failure = std::current_exception();
  }
  // Nothing was acquired, so this way out skips releaseReady. Failures after this point must pass
  // through it.
  if (failure) {
    report(Step::prepareStableAudio, failure);
    std::rethrow_exception(failure);
  }

  Step step = Step::prepareStableAudio;
  std::optional<StableInput> input;
  try {
    if (savesCheckpoint && checkpoint) {
      step = Step::saveCheckpoint;
      checkpoint = co_await savePreliminary(context, std::move(update), std::move(*checkpoint));
      // Set right after the save, not at the end: if a later step here fails, the live job must
      // know that its tail is already stored and must not save it a second time.
      if (saved) *saved = true;
      step = Step::prepareStableAudio;
    }
    checkCancellation();
    // Read anew under the hold, since the caller's own snapshot may date from before the readiness
    // was acquired.
    PostRecordingJobSnapshot snapshot = co_await recordAccess_.snapshot(context, recordID);
    step = Step::loadCheckpoint;
    // A finished-recording job passes no checkpoint and gets the stored one, if there is any. A
    // live job passes its own, which is then not replaced by a loaded one.
    if (!checkpoint) checkpoint = co_await recordAccess_.loadCheckpoint(context, snapshot);
    if (checkpoint) checkpoint->validateIdentity(snapshot);
    step = Step::prepareStableAudio;
    // All three conditions must hold: progress or a recording attempt ties the job to a capture,
    // the audio was captured, and the direct streaming engine recorded it. An imported file, for
    // example, never uses the captured clock.
    const bool usesCapturedClock =
        (checkpoint || context.recordingAttemptID) && snapshot.audioOrigin == RecordAudioOrigin::captured &&
        snapshot.audioRecordingEngineID == AudioRecordingEngineID::directCaptureStreamingAAC;
    input = makeStableInput(dependencies_.inputStagingRoot, snapshot.audioURL, recordID, std::move(checkpoint),
                            usesCapturedClock);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reported before the release is awaited, so that an error from releasing cannot hide the first
  // one.
  if (failure) report(step, failure);
  co_await recordAccess_.releaseReady(context);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*input);
}

// Replaces the record's files with the output. A complete output only needs publishing; one with
// unresolved ranges also needs a final checkpoint that proves how the job ended, and its commit
// result names those ranges.
Task<PostRecordingCommitResult> LocalPostRecordingProcessor::publishOutput(PostRecordingProcessingOutput output,
                                                                           Uuid recordID, PostRecordingJobContext context,
                                                                           std::optional<Checkpoint> checkpoint) {
  co_await hopTo(executor());
  co_await recordAccess_.acquireReady(context);
  std::exception_ptr failure;
  std::optional<PostRecordingCommitResult> result;
  try {
    checkCancellation();
    PostRecordingJobSnapshot snapshot = co_await recordAccess_.snapshot(context, recordID);
    if (output.unresolvedRanges.empty()) {
      result = co_await dependencies_.artifactPublisher->publish(std::move(output), snapshot);
    } else {
      // An incomplete job may only replace the record's files when it can
      // also prove its incomplete end; check that before writing anything.
      if (!checkpoint || !checkpoint->cycleID || *checkpoint->cycleID != context.jobIdentity) throwInvalidState();
      // Confirmed on a copy and ahead of the publisher: if confirming throws, neither the caller's
      // checkpoint nor the record's files have changed.
      Checkpoint confirmed = *checkpoint;
      confirmed.confirmIncomplete();
      co_await dependencies_.artifactPublisher->publish(std::move(output), snapshot);
      checkCancellation();
      // The snapshot itself is not used. The call is here for its failure: if the record can no
      // longer be read for this job, the proof is not written.
      co_await recordAccess_.snapshot(context, snapshot.recordID);
      std::exception_ptr proofFailure;
      try {
        co_await recordAccess_.publishFinalCheckpoint(context, confirmed, snapshot);
      } catch (...) {
        proofFailure = std::current_exception();
      }
      if (proofFailure) {
        // Cancellation stays cancellation. Any other error means that the files are in place but
        // their proof is not confirmed, so it is reported with its cause and replaced by an error
        // that says exactly that.
        try {
          std::rethrow_exception(proofFailure);
        } catch (const CancellationError&) {
          CancellationError cancelled;
          throw cancelled;
        } catch (...) {
        }
        report(Step::saveCheckpoint, proofFailure);
        PostRecordingTerminalProofWriteError unconfirmed;
        throw unconfirmed;
      }
      // Built from the confirmed checkpoint, so the ranges and the revision in the result are
      // those that were just stored.
      result = PostRecordingCommitResult::incomplete(confirmed.unresolvedRanges(), confirmed.revision,
                                                     context.jobIdentity, false);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Published, the record's edit stays open for the job's end, which writes
  // the record's status into it.
  if (failure) {
    // After a successful acquire, one of two calls follows: releaseReady on failure, or
    // handOverReady on success. Doing both would close the edit that the job's end still needs.
    co_await recordAccess_.releaseReady(context);
    std::rethrow_exception(failure);
  }
  co_await recordAccess_.handOverReady(context);
  co_return std::move(*result);
}

// --- Finished recording ---------------------------------------------------------

Task<PostRecordingCommitResult> LocalPostRecordingProcessor::process(PostRecordingJobSnapshot snapshot,
                                                                     PostRecordingJobContext context,
                                                                     std::shared_ptr<PostRecordingProcessingControl> control,
                                                                     PostRecordingProgressHandler progress) {
  // Handles a recording that is already complete. Its three roads are publishing an output kept
  // from an earlier run, resuming from a checkpoint, and recognizing the whole file; all of them
  // meet again in one cleanup at the end.
  co_await hopTo(executor());
  // Keep the lines from here to setting `isBusy_` free of awaits: a suspension between them would
  // let a second call pass this check as well. The throws in between need no cleanup, because
  // nothing has been taken yet.
  if (isBusy_) {
    LocalPostRecordingProcessorError busy = LocalPostRecordingProcessorError::jobAlreadyActive();
    throw busy;
  }
  if (context.recordID != snapshot.recordID) throwInvalidState();
  if (isDeferred(*control)) throwDeferred(std::nullopt);

  isBusy_ = true;
  std::exception_ptr failure;
  std::optional<StableInput> input;
  try {
    input = co_await prepareStableInput(snapshot.recordID, context, std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  // Only the busy state has to be undone here. prepareStableInput has already reported its own
  // failure, so it is not reported again.
  if (failure) {
    clearActiveJob();
    std::rethrow_exception(failure);
  }

  Step step = Step::normalizeAudio;
  std::optional<JobScratch> scratch;
  std::shared_ptr<FullAudioTranscriptionEngine> engine;
  std::optional<PostRecordingCommitResult> result;
  // A job with a checkpoint gets no source: its progress is stored with the record, so its output
  // is neither kept nor taken from memory.
  const std::optional<OutputSource> source = input->checkpoint ? std::nullopt : outputSourceOf(snapshot);
  std::optional<PostRecordingProcessingOutput> kept;
  // The kept output is taken out of the map whether it fits or not. If the audio or a choice such
  // as the language has changed since, the sources differ and the old output is dropped.
  if (auto unsaved = unsavedOutputs_.find(snapshot.recordID); unsaved != unsavedOutputs_.end()) {
    if (source && unsaved->second.source == *source) kept = std::move(unsaved->second.output);
    unsavedOutputs_.erase(unsaved);
  }
  try {
    if (kept) {
      // Recognized before the disk was full: only the publication is left.
      step = Step::publish;
      co_await emit(progress, Stage::saving, 0.0);
      // A copy, so that `kept` still holds the output if the disk is full again and it has to go
      // back into the map.
      PostRecordingProcessingOutput output = *kept;
      result = co_await publishOutput(std::move(output), snapshot.recordID, context, std::nullopt);
      co_await emit(progress, Stage::saving, 1.0);
    } else {
      co_await emit(progress, Stage::preparing, 0.0);
      // Created only on this road; publishing a kept output needs no audio.
      scratch.emplace(*dependencies_.fileSystem, dependencies_.temporaryDirectory.fileSystemPath());
      const FileURL audioURL = makeNormalizedAudioURL(scratch->path());
      co_await dependencies_.audioNormalizer->normalize(input->url, audioURL.fileSystemPath(), input->usesCapturedProgressiveClock);
      ::chmod(audioURL.fileSystemPath().c_str(), 0600);
      checkCancellation();
      co_await emit(progress, Stage::preparing, 1.0);
      co_await emit(progress, Stage::recognizing, std::nullopt);
      // Normalizing may take a while. Asking again here avoids building an engine for a job that
      // is to stop anyway.
      if (isDeferred(*control)) throwDeferred(std::nullopt);

      step = Step::createEngine;
      engine = makeEngine(snapshot.fullAudioTranscriptionEngineID, snapshot.fullAudioWhisperCppModel,
                          snapshot.fullAudioLomarindModel);
      // Makes the engine reachable for cancelProgressive, also in a job without a live feed.
      activeProgressiveEngine_ = engine;

      std::optional<PostRecordingProcessingOutput> output;
      std::optional<Checkpoint> finalCheckpoint;
      if (input->checkpoint) {
        step = Step::restoreCheckpoint;
        // `step` goes in by reference, so if recognition throws, the report below names the exact
        // step inside it.
        RoadResult road = co_await recognizeFromCheckpoint(snapshot, context, control, progress, engine,
                                                           audioURL, *input->checkpoint, step);
        output = std::move(road.output);
        finalCheckpoint = std::move(road.checkpoint);
      } else {
        if (isDeferred(*control)) throwDeferred(std::nullopt);
        step = Step::recognize;
        // Captures the handler by value, since the engine may call back at any time during the
        // transcription.
        FullAudioRecognitionProgressCallback forward = [progress](FullAudioRecognitionProgress value) {
          return forwardEngineProgress(progress, value);
        };
        FullAudioTranscriptionResult recognized = co_await engine->transcribe(audioURL, snapshot.language, forward);
        step = Step::mapResult;
        output = PostRecordingProcessingOutput::make(recognized, snapshot.transcriptFormat);
        checkCancellation();
      }

      step = Step::publish;
      co_await emit(progress, Stage::saving, 0.0);
      // Kept before the output is moved away, and only when it is complete and came from no
      // checkpoint. The copy is used solely if publishing fails for lack of space.
      if (source && !finalCheckpoint && output->unresolvedRanges.empty()) kept = *output;
      result = co_await publishOutput(std::move(*output), snapshot.recordID, context, std::move(finalCheckpoint));
      co_await emit(progress, Stage::saving, 1.0);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The speech recognized stays recognized while the disk has no room for
  // its transcript.
  if (failure && kept && step == Step::publish && isOutOfSpace(failure)) {
    unsavedOutputs_.insert_or_assign(snapshot.recordID, UnsavedOutput{*source, std::move(*kept)});
  }

  // Every exit: the normalized audio, the engine, the stable input, the job state.
  scratch.reset();
  const bool deferred = failure && isDeferral(failure);
  // A deferral is a planned stop, not a failure, and stays out of the diagnostics.
  if (failure && !deferred) report(step, failure);
  // Also done after success, so the engine is told to let go of its recognition on each way out.
  if (engine) co_await engine->cancelProgressiveRecognition();
  releaseStableInput(*input);
  clearActiveJob();
  // Thrown anew without a checkpoint, even if the recovery pass attached one: this job's progress
  // has already been saved through the record access.
  if (deferred) throwDeferred(std::nullopt);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Continues a checkpointed recording from its normalized file: first the ranges left unresolved,
// then the unread tail, then sealing, recovery and finishing. `step` belongs to the caller and is
// updated before each part that can fail.
Task<LocalPostRecordingProcessor::RoadResult> LocalPostRecordingProcessor::recognizeFromCheckpoint(
    PostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
    std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress,
    std::shared_ptr<FullAudioTranscriptionEngine> engine, FileURL audioURL, Checkpoint checkpoint, Step& step) {
  // This engine is given the audio just before a fragment as context; the other one receives its
  // fragments without it.
  const bool usesContext = snapshot.fullAudioTranscriptionEngineID == FullAudioTranscriptionEngineID::lomarindTessivane;

  // Restore.
  step = Step::restoreCheckpoint;
  // Starts at the first unread frame with the next ordinal, so nextFragment yields just the tail,
  // while readFragment can still go back to older ranges.
  ProgressiveRetryAudioReader reader(audioURL.fileSystemPath(), checkpoint.readThroughFrame, checkpoint.nextOrdinal);
  // Checked against the real length of the audio before any range in the checkpoint is used for
  // reading.
  checkpoint.validate(reader.length());
  // Version 1 is raised to version 2 in place, with this job as its cycle. The content changes, so
  // the revision moves on as well, for example from 7 to 8.
  if (checkpoint.version == 1) {
    checkpoint.version = 2;
    checkpoint.cycleID = context.jobIdentity;
    checkpoint.revision += 1;
  }
  // Comes before any reservation, so that the attempts below are counted in this job's cycle.
  checkpoint.beginCycle(context.jobIdentity);
  co_await engine->restoreProgressiveRecognition(legacyEngineState(checkpoint), checkpoint.acceptedResults(),
                                                 snapshot.language);

  // What is known so far, also when nothing is.
  step = Step::saveCheckpoint;
  // A reset rather than an append: whatever preliminary transcript the record shows is replaced by
  // the one the checkpoint can account for.
  std::optional<ProgressiveTranscriptUpdate> first =
      ProgressiveTranscriptUpdate::reset(checkpoint.revision, checkpoint.transcriptBlocks(), snapshot.transcriptFormat);
  checkpoint = co_await savePreliminary(context, std::move(first), std::move(checkpoint));

  // Ranges earlier attempts left unresolved.
  const std::vector<RecognitionAudioRange> unresolved = checkpoint.unresolvedRanges();
  for (const RecognitionAudioRange& range : unresolved) {
    step = Step::readRetrySuffix;
    RecognitionAudioFragment fragment = reader.readFragment(range.ordinal, range.startFrame, range.endFrame);
    // The context ends exactly where the range starts: a range from frame 480000 is preceded by
    // frames 432000 to 480000.
    if (usesContext) {
      std::vector<float> context3s = precedingSamples(reader, range.ordinal, range.startFrame, engineContextFrames);
      co_await engine->primeProgressiveContext(std::move(context3s), range.startFrame);
    }
    co_await recognizeCheckpointFragment(std::move(fragment), checkpoint, snapshot, context, control, engine, step);
  }
  step = unresolved.empty() ? Step::saveCheckpoint : Step::recognizeTail;

  // The tail after the last fragment read.
  if (usesContext && checkpoint.readThroughFrame > 0) {
    // Reading the context is reported as a read. The earlier step is then put back, so a failure
    // of the priming itself is reported under that one.
    const Step contextStep = step;
    step = Step::readRetrySuffix;
    std::vector<float> context3s =
        precedingSamples(reader, checkpoint.nextOrdinal, checkpoint.readThroughFrame, engineContextFrames);
    step = contextStep;
    co_await engine->primeProgressiveContext(std::move(context3s), checkpoint.readThroughFrame);
  }
  // Fragments of the tail follow one another without gaps in reading, so the engine is not primed
  // again between them.
  while (true) {
    step = Step::readRetrySuffix;
    std::optional<RecognitionAudioFragment> next = reader.nextFragment();
    if (!next) break;
    co_await recognizeCheckpointFragment(std::move(*next), checkpoint, snapshot, context, control, engine, step);
  }
  step = Step::readRetrySuffix;
  // Sealing needs the whole file to have been read. The recovery pass refuses a checkpoint whose
  // sealed count differs from the reader's length.
  checkpoint.seal(reader.length());
  step = Step::saveCheckpoint;
  checkpoint = co_await savePreliminary(context, std::nullopt, std::move(checkpoint));

  // Recovery and finishing.
  step = Step::recognizeTail;
  co_await recoverUnresolvedFragments(checkpoint, reader, context, snapshot, engine, control, progress);
  // Asked once more because finishing runs through to the end of the job; a deferral noticed later
  // would not stop it.
  if (isDeferred(*control)) throwDeferred(std::nullopt);
  step = Step::finishRecognition;
  Task<PostRecordingProcessingOutput> finishing =
      finishFromCheckpoint(checkpoint, engine, snapshot, audioURL, progress);
  PostRecordingProcessingOutput output = co_await std::move(finishing);
  checkCancellation();
  co_return RoadResult{std::move(output), std::move(checkpoint)};
}

// Gives one fragment its primary attempt and stores the state before and after it. The checkpoint
// is the caller's and is replaced by each save.
Task<void> LocalPostRecordingProcessor::recognizeCheckpointFragment(
    RecognitionAudioFragment fragment, Checkpoint& checkpoint, const PostRecordingJobSnapshot& snapshot,
    PostRecordingJobContext context, std::shared_ptr<PostRecordingProcessingControl> control,
    std::shared_ptr<FullAudioTranscriptionEngine> engine, Step& step) {
  step = Step::recognizeTail;
  checkCancellation();
  // Comes before the reservation, so unusable samples stop the job without using up the range's
  // attempt.
  if (!allSamplesFinite(fragment.samples)) throwInvalidState();
  const std::optional<FullAudioTranscriptionEngineID> engineID = checkpointEngine(checkpoint);
  if (!engineID) throwInvalidState();
  const RecognitionAudioRange range{fragment.ordinal, fragment.startFrame, fragment.endFrame};
  // The first attempt hears the audio under the original profile and without extra context; other
  // profiles are left to the recovery pass.
  RecognitionAudioPreparation::Output prepared =
      RecognitionAudioPreparation(RecognitionAudioPreparation::Profile::original).prepare(fragment, {});

  const Reservation reservation =
      reserveAttempt(*control, checkpoint, range, RecognitionAttemptPhase::primary, prepared.metrics);
  if (reservation == Reservation::deferred) throwDeferred(std::nullopt);
  const bool reserved = reservation == Reservation::reserved;
  // The checkpoint would not take this attempt, so the range keeps the state it has and the job
  // moves on.
  if (!reserved) co_return;

  step = Step::saveCheckpoint;
  // Saved before the engine runs: if the process dies during recognition, the next run finds the
  // attempt recorded and does not count it as never made.
  checkpoint = co_await savePreliminary(context, std::nullopt, std::move(checkpoint));
  step = Step::recognizeTail;
  checkCancellation();
  logRecognitionAttempt(RecognitionAttemptPhase::primary, *engineID, prepared.metrics);

  Checkpoint::Outcome outcome =
      co_await recognizeFragmentOutcome(engine, fragment.samples, std::move(prepared.fragment), snapshot.language);
  fragment.samples.clear();
  // Must come before the update is built, which reads the revision, the newest ordinal and the
  // whole transcript from the resolved checkpoint.
  checkpoint.resolve(range, outcome);
  std::optional<ProgressiveTranscriptUpdate> update =
      transcriptUpdateAfterResolve(checkpoint, range, outcome, snapshot.transcriptFormat);
  step = Step::saveCheckpoint;
  checkpoint = co_await savePreliminary(context, std::move(update), std::move(checkpoint));
  step = Step::recognizeTail;
}

// --- Recovery pass -------------------------------------------------------------

Task<void> LocalPostRecordingProcessor::recoverUnresolvedFragments(
    Checkpoint& checkpoint, ProgressiveRetryAudioReader& reader, PostRecordingJobContext context,
    PostRecordingJobSnapshot snapshot, std::shared_ptr<FullAudioTranscriptionEngine> engine,
    std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress) {
  // Gives ranges whose primary attempt failed one more try, with the configured preparation where
  // the engine allows it. A range that fails again stays unresolved and is named in the output.
  co_await hopTo(executor());
  // Recovery is for a finished recording only: the checkpoint must be sealed, and at the length of
  // the very audio that is read here.
  if (!checkpoint.sealedFrameCount || *checkpoint.sealedFrameCount != reader.length()) throwInvalidState();

  // Collected up front, because the saves in the loop below replace the checkpoint and with it the
  // entries being walked.
  std::vector<RecognitionAudioRange> selected;
  for (const Checkpoint::Entry& entry : checkpoint.entries) {
    if (isRecoveryCandidate(entry)) selected.push_back(entry.range);
  }
  const RecognitionAudioPreparation::Profile recoveryProfile = dependencies_.recoveryPreparation.profile;
  const bool highPass = recoveryProfile == RecognitionAudioPreparation::Profile::highPass200 ||
                        recoveryProfile == RecognitionAudioPreparation::Profile::highPass400;

  for (const RecognitionAudioRange& range : selected) {
    checkCancellation();
    RecognitionAudioFragment fragment = reader.readFragment(range.ordinal, range.startFrame, range.endFrame);
    if (snapshot.fullAudioTranscriptionEngineID == FullAudioTranscriptionEngineID::lomarindTessivane) {
      std::vector<float> context3s = precedingSamples(reader, range.ordinal, range.startFrame, engineContextFrames);
      co_await engine->primeProgressiveContext(std::move(context3s), range.startFrame);
    }
    std::vector<float> preparationContext;
    // A second, separate context: this one goes to the high-pass preparation, while the one above
    // goes to the engine. Without a high-pass profile it stays empty.
    if (checkpoint.engineID == rawValue(FullAudioTranscriptionEngineID::lomarindTessivane) && highPass) {
      preparationContext = precedingSamples(reader, range.ordinal, range.startFrame,
                                            RecognitionAudioPreparation::maximumContextFrames);
    }
    // All fragments were handed out before recovery began, so the published end does not move
    // here: with nextOrdinal 6 it is 5 throughout the pass.
    const std::optional<std::int64_t> publishedThrough = checkpoint.nextOrdinal - 1;
    co_await emitProgressive(progress, range, publishedThrough, checkpoint.revision);
    checkCancellation();
    if (!allSamplesFinite(fragment.samples)) throwInvalidState();
    const std::optional<FullAudioTranscriptionEngineID> engineID = checkpointEngine(checkpoint);
    if (!engineID) throwInvalidState();
    // The whisper.cpp engine gets the original audio again on its second try; the configured
    // recovery profile applies to the other engine alone.
    const RecognitionAudioPreparation preparation(*engineID == FullAudioTranscriptionEngineID::whisperCppSondrel
                                                      ? RecognitionAudioPreparation::Profile::original
                                                      : recoveryProfile);
    RecognitionAudioPreparation::Output prepared = preparation.prepare(fragment, preparationContext);

    const Reservation reservation =
        reserveAttempt(*control, checkpoint, range, RecognitionAttemptPhase::recovery, prepared.metrics);
    // The checkpoint is attached here, so what was recovered before the deferral goes along with
    // the exception.
    if (reservation == Reservation::deferred) throwDeferred(checkpoint);
    const bool reserved = reservation == Reservation::reserved;
    if (!reserved) {
      // Takes back the range announced above; otherwise the handler would go on showing it as
      // being worked on.
      co_await emitProgressive(progress, std::nullopt, checkpoint.nextOrdinal - 1, checkpoint.revision);
      continue;
    }

    std::exception_ptr saveFailure;
    try {
      // Passes a copy. `checkpoint` refers to the caller's object, which keeps its value if the
      // save throws and is still needed there for the way out.
      checkpoint = co_await savePreliminary(context, std::nullopt, checkpoint);
    } catch (...) {
      saveFailure = std::current_exception();
    }
    // This method has no `step` to update, so it reports a failed save itself; the caller's step
    // would call it a recognition problem.
    if (saveFailure) {
      report(Step::saveCheckpoint, saveFailure);
      std::rethrow_exception(saveFailure);
    }
    checkCancellation();
    logRecognitionAttempt(RecognitionAttemptPhase::recovery, *engineID, prepared.metrics);

    Checkpoint::Outcome outcome =
        co_await recognizeFragmentOutcome(engine, fragment.samples, std::move(prepared.fragment), snapshot.language);
    checkpoint.resolve(range, outcome);
    // A range recovered from the middle yields a reset, since its text belongs between blocks
    // already shown. Only when the last range is recovered can its blocks be appended.
    std::optional<ProgressiveTranscriptUpdate> update =
        transcriptUpdateAfterResolve(checkpoint, range, outcome, snapshot.transcriptFormat);
    try {
      checkpoint = co_await savePreliminary(context, std::move(update), checkpoint);
    } catch (...) {
      saveFailure = std::current_exception();
    }
    if (saveFailure) {
      report(Step::saveCheckpoint, saveFailure);
      std::rethrow_exception(saveFailure);
    }
    co_await emitProgressive(progress, std::nullopt, checkpoint.nextOrdinal - 1, checkpoint.revision);
  }
}

// --- Recording still being made ---------------------------------------------------

Task<PostRecordingCommitResult> LocalPostRecordingProcessor::processProgressive(
    ProgressivePostRecordingJobSnapshot snapshot, PostRecordingJobContext context,
    std::shared_ptr<ProgressiveAudioFeed> feed, std::shared_ptr<ProgressiveRecordingHandoff> handoff,
    std::optional<ProgressiveTranscriptionCheckpoint> resumeCheckpoint,
    std::shared_ptr<PostRecordingProcessingControl> control, PostRecordingProgressHandler progress) {
  // Recognizes a recording while it is being made, then finishes it once the audio is ready.
  // Errors are collected in `failure`, because each of the three ways out (success, deferral,
  // failure) has to await its own cleanup.
  co_await hopTo(executor());
  if (isBusy_) {
    LocalPostRecordingProcessorError busy = LocalPostRecordingProcessorError::jobAlreadyActive();
    throw busy;
  }
  // The snapshot and the context must name the same record, job and recording attempt, or results
  // would be saved under another job.
  const PostRecordingJobContext own{snapshot.recordID, snapshot.jobIdentity, snapshot.recordingAttemptID};
  if (own != context) throwInvalidState();

  isBusy_ = true;
  activeProgressiveFeed_ = feed;
  activeProgressiveHandoff_ = handoff;
  // A job resumed after a deferral goes on with the checkpoint it was handed; otherwise it starts
  // an empty one.
  Checkpoint checkpoint = resumeCheckpoint ? std::move(*resumeCheckpoint) : freshCheckpoint(snapshot, context);

  Step step = Step::createEngine;
  // Remembers whether the current fragment is ordinary or the tail, so `step` can return to it
  // after each save. It also names the step if giving the fragment back fails.
  Step fragmentStep = Step::recognize;
  // The fragment taken from the feed and not yet dealt with. If a deferral finds it set, the
  // fragment is put back into the queue.
  std::optional<RecognitionAudioRange> inHand;
  // The sealed tail's result, recognized but not saved yet: it is saved in
  // the record edit that pins the finished audio, not in one of its own.
  bool holdsTail = false;
  bool tailSaved = false;
  std::int64_t tailOrdinal = 0;
  std::optional<ProgressiveTranscriptUpdate> tailUpdate;
  // The checkpoint as its own save would have stored it.
  std::optional<Checkpoint> tailCheckpoint;
  std::shared_ptr<FullAudioTranscriptionEngine> engine;
  std::optional<StableInput> input;
  std::optional<JobScratch> scratch;
  std::optional<PostRecordingCommitResult> result;
  std::exception_ptr failure;
  try {
    if (isDeferred(*control)) throwDeferred(std::nullopt);
    engine = makeEngine(snapshot.fullAudioTranscriptionEngineID, snapshot.fullAudioWhisperCppModel,
                        snapshot.fullAudioLomarindModel);
    activeProgressiveEngine_ = engine;
    // The model is read while the first fragment's audio comes in, not once
    // it has: that fragment would otherwise wait for the reading too.
    spawnDetached(TaskPriority::utility, [engine]() -> Task<void> {
      try {
        co_await engine->prepareProgressiveRecognition();
      } catch (...) {
        // The first fragment loads it again and reports what fails.
      }
    });
    // A resumed job has a new engine that has not heard the audio before the resume point, so that
    // stretch is read back from the feed.
    if (snapshot.fullAudioTranscriptionEngineID == FullAudioTranscriptionEngineID::lomarindTessivane &&
        checkpoint.readThroughFrame > 0) {
      const std::int64_t resumeFrame = checkpoint.readThroughFrame;
      std::vector<float> context3s =
          co_await feed->readSamples(std::max<std::int64_t>(0, resumeFrame - engineContextFrames), resumeFrame);
      co_await engine->primeProgressiveContext(std::move(context3s), resumeFrame);
    }

    std::optional<std::int64_t> publishedThrough;
    // With nextOrdinal 0 nothing has been read and the value stays absent; with 4, fragments 0 to
    // 3 are done and it is 3.
    if (checkpoint.nextOrdinal >= 1) publishedThrough = checkpoint.nextOrdinal - 1;
    // Counted apart from the checkpoint's own revision: it goes up only when a save carries a
    // transcript update, not when a save merely records a reservation.
    std::int64_t publishedRevision = checkpoint.revision;
    step = Step::saveCheckpoint;
    checkpoint = co_await savePreliminary(context, std::nullopt, std::move(checkpoint));
    co_await emitProgressive(progress, std::nullopt, publishedThrough, publishedRevision);
    if (isDeferred(*control)) throwDeferred(std::nullopt);

    // The live loop: one fragment at a time until the feed is sealed and drained.
    while (true) {
      step = Step::feedRead;
      std::optional<RecognitionAudioFragment> next;
      std::exception_ptr feedFailure;
      try {
        next = co_await feed->nextFragment(control);
      } catch (...) {
        feedFailure = std::current_exception();
      }
      // A fragment that arrives after cancellation is not started. A deferral passes straight
      // through; for other ends the feed is asked which step broke it, with the read itself as the
      // fallback.
      if (feedFailure || (next && isTaskCancelled())) {
        if (feedFailure && isDeferral(feedFailure)) std::rethrow_exception(feedFailure);
        ProgressiveAudioFeedActivitySnapshot activity = co_await feed->activitySnapshot();
        step = activity.terminalFailureStep.value_or(Step::feedRead);
        if (feedFailure) std::rethrow_exception(feedFailure);
        CancellationError cancelled;
        throw cancelled;
      }
      if (!next) {
        // The feed also ends without a fragment when the job is deferred, so that case has to be
        // told apart from a recording that is really drained.
        if (isDeferred(*control)) throwDeferred(std::nullopt);
        break;
      }

      RecognitionAudioFragment fragment = std::move(*next);
      const RecognitionAudioRange range{fragment.ordinal, fragment.startFrame, fragment.endFrame};
      // Set before the first await on this fragment, so that a deferral at any later point finds
      // it and can give it back.
      inHand = range;
      fragmentStep = Step::recognize;
      step = fragmentStep;
      co_await emitProgressive(progress, range, publishedThrough, publishedRevision);
      // Asked for each fragment, because the recording may have stopped while this one was on its
      // way. If the sealed tail is 7 and this is fragment 7, it is treated as the tail and its
      // result is held back.
      const std::optional<std::int64_t> sealedTail = co_await feed->sealedTailOrdinal();
      fragmentStep = sealedTail && *sealedTail == range.ordinal ? Step::recognizeTail : Step::recognize;
      step = fragmentStep;

      checkCancellation();
      if (!allSamplesFinite(fragment.samples)) throwInvalidState();
      const std::optional<FullAudioTranscriptionEngineID> engineID = checkpointEngine(checkpoint);
      if (!engineID) throwInvalidState();
      RecognitionAudioPreparation::Output prepared =
          RecognitionAudioPreparation(RecognitionAudioPreparation::Profile::original).prepare(fragment, {});
      const Reservation reservation =
          reserveAttempt(*control, checkpoint, range, RecognitionAttemptPhase::primary, prepared.metrics);
      // Nothing was reserved, and `inHand` is still set, so the fragment returns to the feed
      // untouched.
      if (reservation == Reservation::deferred) throwDeferred(std::nullopt);
      const bool reserved = reservation == Reservation::reserved;

      if (reserved) {
        step = Step::saveCheckpoint;
        // Stores the reservation before recognition, as in recognizeCheckpointFragment, so an
        // attempt cut off by a crash is still counted.
        checkpoint = co_await savePreliminary(context, std::nullopt, std::move(checkpoint));
        step = fragmentStep;
        checkCancellation();
        logRecognitionAttempt(RecognitionAttemptPhase::primary, *engineID, prepared.metrics);
        Checkpoint::Outcome outcome = co_await recognizeFragmentOutcome(engine, fragment.samples,
                                                                        std::move(prepared.fragment), snapshot.language);
        checkpoint.resolve(range, outcome);
        std::optional<ProgressiveTranscriptUpdate> update =
            transcriptUpdateAfterResolve(checkpoint, range, outcome, snapshot.transcriptFormat);
        // Read now, because the update is moved away below.
        const bool hasUpdate = update.has_value();
        if (fragmentStep == Step::recognizeTail) {
          holdsTail = true;
          tailOrdinal = range.ordinal;
          tailUpdate = std::move(update);
          tailCheckpoint = checkpoint;
        } else {
          step = Step::saveCheckpoint;
          checkpoint = co_await savePreliminary(context, std::move(update), std::move(checkpoint));
          step = fragmentStep;
          if (hasUpdate) ++publishedRevision;
        }
        // How far the live transcript trails the meeting shows in the log.
        static const Logger log("com.korvello.Transcription", "LiveTranscript");
        log.info("Fragment {} ({:.2f}-{:.2f} s of the recording) recognized", range.ordinal,
                 static_cast<double>(range.startFrame) / 16000.0,
                 static_cast<double>(range.endFrame) / 16000.0);
      }
      // From here a deferral no longer gives the fragment back: its outcome is in the checkpoint,
      // and queueing it again would have it recognized twice. A refused range also ends here.
      inHand.reset();
      // A held tail is shown once it is saved.
      if (!holdsTail) {
        publishedThrough = range.ordinal;
        co_await emitProgressive(progress, std::nullopt, publishedThrough, publishedRevision);
      }
      fragment.samples = {};
      if (isDeferred(*control)) throwDeferred(std::nullopt);
    }

    // The recording has stopped and every fragment was handed out.
    step = Step::waitForReadyAudio;
    PostRecordingJobSnapshot jobSnapshot = co_await handoff->waitForReady(control);
    if (isDeferred(*control)) throwDeferred(std::nullopt);
    ProgressiveAudioFeedActivitySnapshot activity = co_await feed->activitySnapshot();
    // Sealed at the number of frames the feed published, before the save below, so the stored
    // checkpoint already carries its final length.
    checkpoint.seal(activity.publishedFrameCount);
    // The sealed checkpoint is saved inside the record edit that pins the
    // audio: one edit of the finished recording fewer.
    step = Step::prepareStableAudio;
    const bool tailHasUpdate = holdsTail && tailUpdate.has_value();
    // A copy: should the edit fail after all, the tail is saved alone.
    std::optional<ProgressiveTranscriptUpdate> sealUpdate;
    if (holdsTail) sealUpdate = tailUpdate;
    // A copy of the checkpoint goes in, and `tailSaved` tells afterwards whether the save happened
    // even if a later part of this call throws.
    input = co_await prepareStableInput(jobSnapshot.recordID, context, checkpoint, /*savesCheckpoint=*/true,
                                        std::move(sealUpdate), &tailSaved);
    // Takes over the checkpoint as it was stored, which is the state the later steps must build
    // on.
    if (input->checkpoint) checkpoint = *input->checkpoint;
    if (holdsTail) {
      if (tailHasUpdate) ++publishedRevision;
      co_await emitProgressive(progress, std::nullopt, tailOrdinal, publishedRevision);
    }

    step = Step::normalizeAudio;
    scratch.emplace(*dependencies_.fileSystem, dependencies_.temporaryDirectory.fileSystemPath());
    const FileURL audioURL = makeNormalizedAudioURL(scratch->path());
    co_await dependencies_.audioNormalizer->normalize(input->url, audioURL.fileSystemPath(), input->usesCapturedProgressiveClock);
    ::chmod(audioURL.fileSystemPath().c_str(), 0600);

    // The reader is opened only if some range deserves a second try; most of what follows needs
    // the normalized file but not the reader.
    if (std::any_of(checkpoint.entries.begin(), checkpoint.entries.end(), isRecoveryCandidate)) {
      ProgressiveRetryAudioReader reader(audioURL.fileSystemPath(), checkpoint.readThroughFrame, checkpoint.nextOrdinal);
      checkpoint.validate(reader.length());
      step = Step::recognizeTail;
      co_await recoverUnresolvedFragments(checkpoint, reader, context, jobSnapshot, engine, control, progress);
    }
    if (isDeferred(*control)) throwDeferred(std::nullopt);

    step = Step::finishRecognition;
    Task<PostRecordingProcessingOutput> finishing =
        finishFromCheckpoint(checkpoint, engine, jobSnapshot, audioURL, progress);
    PostRecordingProcessingOutput output = co_await std::move(finishing);

    step = Step::publish;
    // The checkpoint goes along even when nothing is unresolved; publishOutput needs it only for
    // an incomplete end.
    result = co_await publishOutput(std::move(output), jobSnapshot.recordID, context, checkpoint);
    co_await emit(progress, Stage::saving, 1.0);
  } catch (...) {
    failure = std::current_exception();
  }
  // This covers deferrals too: one that comes while the job waits for the finished audio must
  // still hand on a checkpoint that contains the tail.
  if (failure && holdsTail && !tailSaved) {
    // The job ends before the finished audio's edit saved the recognized
    // tail: it is saved in an edit of its own, as it would have been at
    // once, and the working checkpoint sealed again if it was. The job's own
    // error is what the caller needs.
    try {
      const std::optional<std::int64_t> sealedAt = checkpoint.sealedFrameCount;
      Checkpoint saved = co_await savePreliminary(context, std::move(tailUpdate), std::move(*tailCheckpoint));
      // `tailCheckpoint` was copied before sealing, so the seal is put back here if the working
      // checkpoint already had one.
      if (sealedAt) saved.seal(*sealedAt);
      checkpoint = std::move(saved);
    } catch (...) {
    }
  }

  if (!failure) {
    co_await engine->cancelProgressiveRecognition();
    // Said before detaching, and only after success: the published transcript means the spool is
    // no longer needed for another try.
    co_await feed->setRetainsSpoolForRecovery(false);
    bool detachFailed = false;
    try {
      co_await feed->detach();
    } catch (...) {
      detachFailed = true;
    }
    // The transcript is already committed, so a failed detach becomes a warning in the result and
    // not an error of the job.
    if (detachFailed) result = withCleanupWarning(std::move(*result));
    scratch.reset();
    if (input) releaseStableInput(*input);
    clearActiveJob();
    co_return std::move(*result);
  }

  bool deferred = isDeferral(failure);
  if (deferred && inHand) {
    // The interrupted fragment goes back to the head of the feed's queue.
    std::exception_ptr requeueFailure;
    try {
      co_await feed->requeueFragment(inHand->ordinal, inHand->startFrame, inHand->endFrame);
    } catch (...) {
      requeueFailure = std::current_exception();
    }
    if (requeueFailure) {
      // A deferral promises that the job can go on later. With the fragment not back in the queue
      // that would leave a gap, so the requeue error becomes the job's failure.
      deferred = false;
      failure = requeueFailure;
      step = fragmentStep;
    }
  }
  scratch.reset();
  if (input) releaseStableInput(*input);
  if (deferred) {
    // The feed is not detached on this way out, unlike on the other two: the deferred job is meant
    // to continue from it.
    if (engine) co_await engine->cancelProgressiveRecognition();
    clearActiveJob();
    // Carries the working checkpoint, including a tail saved just above, for the next call to
    // resume from.
    throwDeferred(std::move(checkpoint));
  }
  report(step, failure);
  if (engine) co_await engine->cancelProgressiveRecognition();
  try {
    co_await feed->detach();
  } catch (...) {
    // The job's own error is what the caller needs.
  }
  clearActiveJob();
  std::rethrow_exception(failure);
}

// Stops what the running job depends on; the job itself then fails and clears the busy state on
// its own way out. For a finished recording there is no handoff or feed, so only the engine is
// cancelled.
Task<void> LocalPostRecordingProcessor::cancelProgressive() {
  co_await hopTo(executor());
  // Copied before the first await, because the job may end and reset these members while this call
  // is suspended.
  std::shared_ptr<ProgressiveRecordingHandoff> handoff = activeProgressiveHandoff_;
  std::shared_ptr<ProgressiveAudioFeed> feed = activeProgressiveFeed_;
  std::shared_ptr<FullAudioTranscriptionEngine> engine = activeProgressiveEngine_;
  if (handoff) co_await handoff->markFailed();
  if (feed) {
    try {
      co_await feed->detach();
    } catch (...) {
      // The engine is cancelled all the same.
    }
  }
  if (engine) co_await engine->cancelProgressiveRecognition();
}

}  // namespace korvello
