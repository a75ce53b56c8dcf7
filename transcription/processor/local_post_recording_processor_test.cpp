/*
 * Runs whole post-recording jobs against a test harness with a scripted recognition engine, and
 * checks what each job leaves behind: progress, checkpoint saves, published files, diagnostics and
 * released resources. A job with a stored checkpoint works fragment by fragment and saves around
 * each piece of work; one without is recognized in a single call. The stop tests first make a
 * fault-free reference run to learn the transcript and the number of saves, then cut a job off at
 * each save in turn, resume it and compare the transcripts. Two further fixtures skip recognition
 * and call the publication step and the recovery pass directly.
 */
#include "transcription/processor/local_post_recording_processor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <limits>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/error.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "transcription/audio/progressive_retry_audio_reader.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "domain/transcription/recognition_fragment_failure.h"
#include "transcription/processor/testing/processor_test_harness.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::ProcessorTestHarness;
using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Step = PostRecordingFailureDiagnostic::Step;
using Stage = PostRecordingProcessingStage;
using Progress = PostRecordingProcessingProgress;
using Engine = testing::ScriptedFullAudioTranscriptionEngine;

// Keeps the exception alive past its handler, so a test can examine it after the job has unwound.
// A body that returns normally gives null.
std::exception_ptr failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Tests the type by rethrowing, so an exception derived from E matches too. A null pointer throws
// nothing and falls through to false, as does an unrelated type.
template <class E>
bool is(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

// The type alone is not enough here: another case of the same error class gives false.
bool isInvalidState(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const FullAudioProgressiveRecognitionError& e) {
    return e.errorCase() == FullAudioProgressiveRecognitionError::Case::invalidState;
  } catch (...) {
  }
  return false;
}

// The kind of failure a job survives: the fragment stays unresolved and gets a second attempt in
// the recovery pass. An I/O error from the engine ends the job instead, as the table of failing
// steps below shows.
std::exception_ptr decodingFailure() {
  return std::make_exception_ptr(
      RecognitionFragmentFailure(RecognitionFragmentFailure::Case::decodingCompressionRatioThreshold));
}

// An entry that was reserved but never resolved counts as interrupted, so this tells how many
// fragments were in hand when the checkpoint was saved.
int interruptedEntries(const Checkpoint& checkpoint) {
  int count = 0;
  for (const Checkpoint::Entry& entry : checkpoint.entries) count += entry.outcome.isInterrupted() ? 1 : 0;
  return count;
}

// The start frame serves as the fragment's key when compared with the engine's list of recognized
// frames. Entries that are known empty or unresolved are left out, since only accepted text must
// not be recognized again.
std::vector<std::int64_t> acceptedStarts(const Checkpoint& checkpoint) {
  std::vector<std::int64_t> starts;
  for (const Checkpoint::Entry& entry : checkpoint.entries) {
    if (entry.outcome.acceptedResult() != nullptr) starts.push_back(entry.range.startFrame);
  }
  return starts;
}

class ProcessorTest : public ::testing::Test {
protected:
  // Nothing of a job may outlive it.
  void expectCleanExit(const ProcessorTestHarness& harness) {
    // The harness is a parameter because the looping tests build one of their own for each round
    // instead of using the fixture's.
    EXPECT_TRUE(harness.directoryEntries(harness.temporaryDirectory.fileSystemPath()).empty());
    EXPECT_TRUE(harness.directoryEntries(harness.stagingRoot.fileSystemPath()).empty());
    EXPECT_FALSE(blockingWait([&]() -> Task<bool> { co_return co_await harness.processor->isBusyForTesting(); }));
    // The counters and the engine list are read under the harness's own mutex, since jobs can run
    // on other threads.
    std::lock_guard lock(harness.mutex);
    // Refused attempts are included in the acquired count and have to be subtracted. With two
    // attempts and one refusal, exactly one release or hand-over must remain.
    EXPECT_EQ(harness.acquired - harness.refused, harness.released + harness.handedOver);
    // The cancel call is expected after success as well as after failure; it is how the job lets
    // go of its engine.
    for (const auto& engine : harness.engines) EXPECT_EQ(engine->count("cancel"), 1) << "engine released once";
  }

  // Declared before the harness, which is built from its path. Members are destroyed in reverse
  // order, so the directory also outlasts the harness that works in it.
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("processor-test");
  ProcessorTestHarness harness{scratch.path()};
};

// No checkpoint is stored, so the job takes the road with one transcribe call and makes no
// checkpoint saves.
TEST_F(ProcessorTest, WholeFileRoadReportsItsProgressInOrderAndPublishes) {
  harness.scriptEngine = [](Engine& engine) {
    engine.wholeFileResult.blocks = {{"Hello there.", 0.0, 1.0, std::nullopt}};
    // Values a progress bar cannot show: -0.5 must arrive as 0.0 and 3.0 as 1.0, NaN must arrive
    // as no value, and a missing value stays missing.
    engine.wholeFileProgress = {-0.5, 0.25, std::nullopt, std::numeric_limits<double>::quiet_NaN(), 3.0};
  };
  PostRecordingCommitResult result = harness.run(harness.newContext());

  // Six recognizing entries for five engine reports: the first, without a value, is sent before
  // the engine reports anything. Equality of the whole list also rules out extra or reordered
  // reports.
  const std::vector<Progress> expected = {
      {Stage::preparing, 0.0, std::nullopt},      {Stage::preparing, 1.0, std::nullopt},
      {Stage::recognizing, std::nullopt, std::nullopt}, {Stage::recognizing, 0.0, std::nullopt},
      {Stage::recognizing, 0.25, std::nullopt},   {Stage::recognizing, std::nullopt, std::nullopt},
      {Stage::recognizing, std::nullopt, std::nullopt}, {Stage::recognizing, 1.0, std::nullopt},
      {Stage::diarizing, std::nullopt, std::nullopt},
      {Stage::saving, 0.0, std::nullopt},         {Stage::saving, 1.0, std::nullopt}};
  EXPECT_EQ(harness.progress, expected);
  ASSERT_TRUE(std::holds_alternative<PostRecordingCommitResult::Committed>(result.value));
  EXPECT_NE(harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()).find("Hello there."), std::string::npos);
  // The exact list shows that none of the fragment calls were used on this road.
  EXPECT_EQ(harness.lastEngine()->calls(), (std::vector<std::string>{"transcribe", "cancel"}));
  EXPECT_TRUE(harness.saves.empty());

  // The normalizer read the pinned link and wrote into a private directory of the job.
  ASSERT_EQ(harness.normalizer->calls().size(), 1u);
  const auto call = harness.normalizer->calls()[0];
  EXPECT_EQ(parentPath(call.source), harness.stagingRoot.fileSystemPath());
  // Two steps up, because the file lies in a directory of its own below the temporary one. That
  // lets the job remove everything it made in one go.
  EXPECT_EQ(parentPath(parentPath(call.destination)), harness.temporaryDirectory.fileSystemPath());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(lastPathComponent(call.destination).rfind("korvello-post-recording-", 0), 0u);
  EXPECT_TRUE(call.destination.ends_with(".wav"));
  EXPECT_FALSE(call.isCapturedAudio);
  expectCleanExit(harness);
}

// A job's engine frees blocks between ones that stay (as a diarizer's
// whole-recording buffers and models do across pool threads): when the job
// ends, their pages are the system's again. The blocks that stay are too
// large for the allocator's per-thread caches, so each is cut from the heap
// right after the block before it and no freed block can merge into one
// that free() would hand back by itself.
TEST_F(ProcessorTest, AJobGivesTheHeapPagesItFreedBackWhenItEnds) {
  // The freed blocks come to 2000 times 32 KiB, or 62.5 MiB, and the kept ones to about 4 MiB. The
  // 40 MiB demanded below leaves room for other memory the process gains or loses meanwhile.
  constexpr std::size_t kMiB = 1024 * 1024, kBlocks = 2000, kBlockSize = 32 * 1024, kKeptSize = 2048;
  // The second field of statm is the resident set in pages, hence the multiplication by the page
  // size. The first field, the total size, would not fall when pages are returned inside the heap.
  const auto resident = [] {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  };
  std::vector<void*> kept;
  // Reserved up front so that this vector never reallocates between the blocks being laid out.
  kept.reserve(kBlocks);
  std::size_t held = 0;
  // The stored checkpoint puts the job on the fragment road, where the engine has a finish step
  // for the hook to run in.
  harness.storeCheckpoint(harness.freshCheckpoint(Uuid::random()));
  harness.scriptEngine = [&](Engine& engine) {
    engine.duringFinish = [&] {
      std::vector<void*> blocks;
      for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlockSize));
        // Pages count as resident only once they are written, so each block is filled.
        std::memset(blocks.back(), 1, kBlockSize);
        kept.push_back(std::malloc(kKeptSize));
        std::memset(kept.back(), 1, kKeptSize);
      }
      for (void* block : blocks) std::free(block);
      // Measured after the frees, so the drop seen later cannot come from free() itself but only
      // from what the job does as it ends.
      held = resident();
    };
  };
  PostRecordingCommitResult result = harness.run(harness.newContext());
  ASSERT_TRUE(std::holds_alternative<PostRecordingCommitResult::Committed>(result.value));
  const std::size_t after = resident();
  // Written as a sum because both sizes are unsigned and a difference could wrap. With 75 MiB held
  // in the job, at most 35 MiB may remain after it.
  EXPECT_GE(held, after + 40 * kMiB) << "held " << held / kMiB << " MiB in the job, " << after / kMiB << " after it";
  // The kept blocks are freed only after the measurement; freeing them earlier would let the gaps
  // merge and spoil it.
  for (void* block : kept) std::free(block);
  expectCleanExit(harness);
}

// Two jobs given the same directory must not write to the same file, so each call has to yield a
// new name.
TEST_F(ProcessorTest, NormalizedAudioNamesAreDistinct) {
  const std::string a = LocalPostRecordingProcessor::makeNormalizedAudioURL("/x").fileSystemPath();
  const std::string b = LocalPostRecordingProcessor::makeNormalizedAudioURL("/x").fileSystemPath();
  EXPECT_NE(a, b);
  EXPECT_EQ(parentPath(a), "/x");
  // The fixed parts are 24 and 4 characters long, so with the 36 varying ones the name has 64.
  EXPECT_EQ(lastPathComponent(a).size(), std::string("korvello-post-recording-.wav").size() + 36);
}

// Checks the rule that makes resuming possible: a fragment is reserved on disk before the engine
// sees it and resolved on disk right after.
TEST_F(ProcessorTest, CheckpointedRoadSavesBeforeEveryPieceOfWork) {
  harness.storeCheckpoint(harness.freshCheckpoint(Uuid::random()));
  // The fragment at frame 0 fails its first attempt; the second, empty entry lets the recovery
  // attempt succeed with the engine's default result.
  harness.scriptEngine = [](Engine& engine) { engine.script[0] = {{std::nullopt, decodingFailure(), {}}, {}}; };
  const PostRecordingJobContext context = harness.newContext();
  PostRecordingCommitResult result = harness.run(context);
  ASSERT_TRUE(std::holds_alternative<PostRecordingCommitResult::Committed>(result.value));

  // Progress: the three preparing/recognizing calls, the recovery pass's own, then diarizing and saving.
  ASSERT_GE(harness.progress.size(), 6u);
  const std::vector<Progress> head(harness.progress.begin(), harness.progress.begin() + 3);
  EXPECT_EQ(head, (std::vector<Progress>{{Stage::preparing, 0.0, std::nullopt},
                                         {Stage::preparing, 1.0, std::nullopt},
                                         {Stage::recognizing, std::nullopt, std::nullopt}}));
  const std::vector<Progress> tail(harness.progress.end() - 3, harness.progress.end());
  EXPECT_EQ(tail, (std::vector<Progress>{{Stage::diarizing, std::nullopt, std::nullopt},
                                         {Stage::saving, 0.0, std::nullopt},
                                         {Stage::saving, 1.0, std::nullopt}}));
  // Three reports at the head, two from the recovery pass and three at the tail make eight.
  EXPECT_EQ(harness.progress.size(), 8u) << "one retried range: its current range, then none";
  EXPECT_TRUE(harness.progress[3].progressive && harness.progress[3].progressive->currentRange);

  // The first save shows what is known, even nothing; then reserve, save, recognize, resolve, save.
  ASSERT_FALSE(harness.saves.empty());
  ASSERT_TRUE(harness.saves[0].update);
  EXPECT_EQ(harness.saves[0].update->kind, ProgressiveTranscriptUpdate::Kind::reset);
  EXPECT_TRUE(harness.saves[0].update->blocks.empty());
  // One element for each attempt, not for each fragment, so frame 0 appears twice in this list.
  const std::vector<std::int64_t> recognized = harness.lastEngine()->recognizedStartFrames();
  // For the k-th attempt, finds the last save made before it and the first save made after it,
  // using the number of recognitions each save had seen.
  for (std::size_t k = 0; k < recognized.size(); ++k) {
    const ProcessorTestHarness::Save* before = nullptr;
    const ProcessorTestHarness::Save* after = nullptr;
    for (const auto& save : harness.saves) {
      // Overwritten on each match to end at the latest one. For k = 0 both the opening save and
      // the reservation carry 0, and only the reservation is wanted.
      if (save.recognizedBefore == k) before = &save;
      if (save.recognizedBefore == k + 1 && after == nullptr) after = &save;
    }
    ASSERT_TRUE(before && after) << k;
    // Entries are matched by start frame, because the position of a fragment in the checkpoint
    // need not equal its position in the list of attempts.
    const auto entryOf = [&](const ProcessorTestHarness::Save& save) {
      return std::find_if(save.checkpoint.entries.begin(), save.checkpoint.entries.end(),
                          [&](const auto& e) { return e.range.startFrame == recognized[k]; });
    };
    const auto reserved = entryOf(*before);
    ASSERT_NE(reserved, before->checkpoint.entries.end()) << "reserved and saved before recognizing";
    // Counts the attempts on this frame up to and including this one. At the second attempt on
    // frame 0 the reserved entry must already list two phases, which shows the recovery was also
    // reserved before it ran.
    const auto attempts = std::count(recognized.begin(), recognized.begin() + static_cast<long>(k) + 1, recognized[k]);
    EXPECT_EQ(static_cast<long>(reserved->attemptedPhases.size()), attempts) << k;
    const auto resolved = entryOf(*after);
    // If the outcomes were equal, a crash right after recognition would lose the result although a
    // save had been made.
    EXPECT_NE(resolved->outcome, reserved->outcome) << "resolved and saved right after";
    EXPECT_FALSE(resolved->outcome.isInterrupted());
  }

  // The silent fragment never reached the engine; the failed one was recovered.
  std::optional<Checkpoint> stored = harness.storedCheckpoint();
  ASSERT_TRUE(stored);
  // The seal covers the whole recording: 40 seconds of 16000 frames, 640000 in all.
  EXPECT_TRUE(stored->sealedFrameCount == 40 * 16000);
  int zero = 0;
  for (const auto& entry : stored->entries) {
    if (const auto* empty = std::get_if<Checkpoint::Outcome::KnownEmpty>(&entry.outcome.value())) {
      EXPECT_EQ(empty->reason, RecognitionKnownEmptyReason::zeroPCM);
      // Silence is settled from the samples alone, so the engine must not have been asked about
      // this range.
      EXPECT_EQ(std::count(recognized.begin(), recognized.end(), entry.range.startFrame), 0);
      ++zero;
    }
  }
  // Without the exact count, the checks in the loop would also pass when no silent fragment was
  // found.
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(std::count(recognized.begin(), recognized.end(), 0), 2) << "primary and recovery";
  EXPECT_TRUE(stored->unresolvedRanges().empty());
  EXPECT_NE(harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()).find("f0"), std::string::npos);
  expectCleanExit(harness);
}

// Runs the job once without faults and returns the transcript and the number of saves.
std::pair<std::string, int> referenceRun(const std::string& directory, const std::function<void(Engine&)>& script,
                                         const Uuid& initialCycle) {
  ProcessorTestHarness reference(directory);
  reference.scriptEngine = script;
  // The job resumes from this checkpoint rather than creating one; a stored checkpoint is what
  // selects the fragment road.
  reference.storeCheckpoint(reference.freshCheckpoint(initialCycle));
  reference.run(reference.newContext());
  // The number of saves becomes the upper bound of the callers' loops, so each save of an
  // undisturbed job is used once as a stopping point.
  return {reference.readFile(reference.snapshot.transcriptURL.fileSystemPath()), static_cast<int>(reference.saves.size())};
}

// Shared by the reference run, the stopped runs and the child process: the transcripts can only be
// compared if each engine behaves the same. Failing frame 0 once adds the saves of the recovery
// pass to the stopping points.
void scriptForStops(Engine& engine) { engine.script[0] = {{std::nullopt, decodingFailure(), {}}, {}}; }

// After a stop: what the journal holds may have at most the one fragment in hand
// interrupted, and a new job resumes without re-recognizing accepted fragments.
void resumeAndCompare(ProcessorTestHarness& harness, const std::string& expectedTranscript, int n,
                      std::optional<int> expectedInterrupted) {
  std::optional<Checkpoint> stored = harness.storedCheckpoint();
  ASSERT_TRUE(stored) << n;
  // Work is done one fragment at a time and each is resolved on disk before the next is reserved,
  // so two open reservations would mean that a save was skipped.
  const int interrupted = interruptedEntries(*stored);
  EXPECT_LE(interrupted, 1) << n;
  if (expectedInterrupted) {
    EXPECT_EQ(interrupted, *expectedInterrupted) << n;
  }
  // Taken before the resumed job runs, because that job rewrites the journal.
  const std::vector<std::int64_t> accepted = acceptedStarts(*stored);

  // The injected fault has to go first, or the resumed job could fail at the same save again.
  harness.failSaveAt.reset();
  harness.resetObservations();
  // A new processor, so the resumed job can rely only on what is on disk.
  harness.makeProcessor();
  // The new context has its own job identity and so opens a new cycle, in which fragments that
  // failed or were cut off may be tried again from the primary attempt.
  harness.run(harness.newContext());
  for (std::int64_t start : harness.lastEngine()->recognizedStartFrames()) {
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), start), 0) << "save " << n << " re-recognized " << start;
  }
  EXPECT_EQ(harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()), expectedTranscript) << n;
}

// Simulates a failing disk: save n throws inside the running process, so the job can still clean
// up and report.
TEST_F(ProcessorTest, StopAtEverySaveResumesWithoutRepeatingAcceptedWork) {
  const Uuid initialCycle = Uuid::random();
  PrivateScratchDirectory referenceDirectory = PrivateScratchDirectory::create("processor-reference");
  const auto [expectedTranscript, saveCount] = referenceRun(referenceDirectory.path(), scriptForStops, initialCycle);
  ASSERT_GT(saveCount, 5);  // reserve and resolve of each fragment, the seal, the recovery
  ASSERT_FALSE(expectedTranscript.empty());

  for (int n = 1; n <= saveCount; ++n) {
    PrivateScratchDirectory directory = PrivateScratchDirectory::create("processor-stop");
    // Hides the fixture's harness. Each round needs its own directory, since a journal left by one
    // stop would change where the next one falls.
    ProcessorTestHarness harness(directory.path());
    harness.scriptEngine = scriptForStops;
    harness.storeCheckpoint(harness.freshCheckpoint(initialCycle));
    harness.failSaveAt = n;
    harness.makeProcessor();
    std::exception_ptr failure = failureOf([&] { harness.run(harness.newContext()); });
    // The job must pass on the storage error itself and not wrap or swallow it.
    ASSERT_TRUE(is<FileError>(failure)) << n;
    ASSERT_EQ(harness.diagnostics.size(), 1u);
    EXPECT_EQ(harness.diagnostics[0].step, Step::saveCheckpoint) << n;
    // The failed save was the one after a reservation exactly when the save before it reserved.
    std::optional<int> expectedInterrupted;
    // Saves are numbered from 1 but indexed from 0, so the last one that reached the disk before
    // save n is at n - 2: for n = 3 that is index 1. For n = 1 there is none, and only the general
    // limit of one applies.
    if (n >= 2) expectedInterrupted = interruptedEntries(harness.saves[n - 2].checkpoint);
    expectCleanExit(harness);
    resumeAndCompare(harness, expectedTranscript, n, expectedInterrupted);
  }
}

// The child half of the next tests: runs the job until the process ends
// after a save, as a new job or under the job identity it is given.
TEST(ProcessorStopChild, DISABLED_RunUntilExit) {
  const char* directory = std::getenv("KORVELLO_PROCESSOR_STOP_DIRECTORY");
  const char* save = std::getenv("KORVELLO_PROCESSOR_STOP_SAVE");
  const char* job = std::getenv("KORVELLO_PROCESSOR_STOP_JOB");
  // The job identity may be absent, which means a new job; the other two are required.
  ASSERT_TRUE(directory && save);
  ProcessorTestHarness harness(directory);
  // Must match the script of the parent's reference run, which is empty when a job identity is
  // handed over.
  if (!job) harness.scriptEngine = scriptForStops;
  harness.exitAfterSave = std::atoi(save);
  PostRecordingJobContext context = harness.newContext();
  if (job) context.jobIdentity = *Uuid::parse(job);
  harness.run(context);
  // Returning would let the test runner exit with 0, which the parent takes as a stop at the
  // requested save. A status of 3 makes a save number that was never reached show up as a failure.
  std::_Exit(3);  // the job ended before that save
}

// Runs the child half in a fresh process until it ends after save `n`.
void runChildUntilSave(const std::string& directory, int n, const std::optional<Uuid>& job) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The variables are set after the fork, so the parent's environment stays as it was and the next
  // child does not inherit a job identity by accident. Replacing the process image then gives the
  // child none of the parent's threads or in-memory state.
  if (child == 0) {
    ::setenv("KORVELLO_PROCESSOR_STOP_DIRECTORY", directory.c_str(), 1);
    ::setenv("KORVELLO_PROCESSOR_STOP_SAVE", std::to_string(n).c_str(), 1);
    if (job) ::setenv("KORVELLO_PROCESSOR_STOP_JOB", job->uuidString().c_str(), 1);
    ::execl("/proc/self/exe", "processor-stop-child", "--gtest_also_run_disabled_tests",
            "--gtest_filter=ProcessorStopChild.DISABLED_RunUntilExit", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells the endings apart: 0 is the stop at the save, 3 a job that ended too early, 127 a failed
  // exec, and a death by signal does not count as an exit at all.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "save " << n << " status " << status;
}

// The queue resumes a job cut off by a crash or a kill under the job's own
// identity, so it continues the checkpoint's cycle, where the fragment in
// hand counts as attempted: it gets its one more try in the recovery pass,
// and the job ends with the whole transcript.
TEST_F(ProcessorTest, AJobCutOffWithItsProcessFinishesUnderItsOwnIdentity) {
  // Serves both as the cycle of the stored checkpoint and as the identity of the resumed job,
  // which is what makes the job continue that cycle.
  const Uuid job = Uuid::random();
  PrivateScratchDirectory referenceDirectory = PrivateScratchDirectory::create("processor-reference");
  // No failure is scripted here. A fragment that had failed its primary attempt and was then cut
  // off in recovery would have no attempt left in this cycle, and the job could not finish.
  const auto [expectedTranscript, saveCount] = referenceRun(referenceDirectory.path(), {}, job);
  ASSERT_NE(expectedTranscript.find("f0"), std::string::npos) << expectedTranscript;

  // Guards against an empty proof: if no stop left a reservation open, the loop would pass without
  // testing the case it is meant for.
  int resumedAfterReservation = 0;
  for (int n = 1; n <= saveCount; ++n) {
    PrivateScratchDirectory directory = PrivateScratchDirectory::create("processor-exit");
    ProcessorTestHarness harness(directory.path());
    harness.storeCheckpoint(harness.freshCheckpoint(job));
    runChildUntilSave(directory.path(), n, job);
    // A fatal assertion in the helper leaves only the helper, so the failure has to be checked
    // here before going on with a journal in an unknown state.
    if (HasFailure()) return;
    std::optional<Checkpoint> stored = harness.storedCheckpoint();
    ASSERT_TRUE(stored) << n;
    if (interruptedEntries(*stored) > 0) ++resumedAfterReservation;
    const std::vector<std::int64_t> accepted = acceptedStarts(*stored);

    harness.makeProcessor();
    PostRecordingJobContext context = harness.newContext();
    // Replaces the fresh identity of the new context; without this line the job would open a new
    // cycle and the primary attempt would be free again.
    context.jobIdentity = job;
    std::exception_ptr failure = failureOf([&] { harness.run(context); });
    // The failure is described only when there is one, because the message is built from the
    // exception.
    EXPECT_FALSE(failure) << "save " << n << ": " << (failure ? describe(failure) : "");
    for (std::int64_t start : harness.lastEngine()->recognizedStartFrames()) {
      EXPECT_EQ(std::count(accepted.begin(), accepted.end(), start), 0) << "save " << n << " re-recognized " << start;
    }
    EXPECT_EQ(harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()), expectedTranscript) << "save " << n;
  }
  EXPECT_GT(resumedAfterReservation, 0) << "no stop fell between a reservation and its result";
}

TEST_F(ProcessorTest, ProcessEndedAfterEverySaveResumesFromTheJournal) {
  const Uuid initialCycle = Uuid::random();
  PrivateScratchDirectory referenceDirectory = PrivateScratchDirectory::create("processor-reference");
  const auto [expectedTranscript, saveCount] = referenceRun(referenceDirectory.path(), scriptForStops, initialCycle);

  for (int n = 1; n <= saveCount; ++n) {
    PrivateScratchDirectory directory = PrivateScratchDirectory::create("processor-exit");
    ProcessorTestHarness harness(directory.path());
    // The child stores no checkpoint of its own; it finds this one through the shared directory.
    harness.storeCheckpoint(harness.freshCheckpoint(initialCycle));
    // A fresh process: the test binary runs only the child half.
    runChildUntilSave(directory.path(), n, std::nullopt);
    if (HasFailure()) return;
    harness.makeProcessor();
    harness.scriptEngine = scriptForStops;
    // The saves happened in another process, so this harness has no record of them to derive an
    // exact number from. Only the limit of one interrupted fragment is checked.
    resumeAndCompare(harness, expectedTranscript, n, std::nullopt);
  }
}

TEST_F(ProcessorTest, RefusesBeforeStartingAnything) {
  // Another record's context, and a control already deferred.
  PostRecordingJobContext other = harness.newContext();
  // The processor belongs to one record, so a context naming another must be turned away before
  // any file is touched.
  other.recordID = Uuid::random();
  EXPECT_TRUE(isInvalidState(failureOf([&] { harness.run(other); })));
  auto deferred = std::make_shared<PostRecordingProcessingControl>();
  deferred->setDeferred(true);
  std::exception_ptr failure = failureOf([&] { harness.run(harness.newContext(), deferred); });
  ASSERT_TRUE(is<PostRecordingProcessingDeferred>(failure));
  // Holds for both refusals above: neither may acquire an edit or start the normalizer.
  EXPECT_EQ(harness.acquired, 0);
  EXPECT_TRUE(harness.normalizer->calls().empty());

  // A second job while one runs.
  std::promise<void> entered;
  std::promise<void> proceed;
  // A shared future can be copied into the hook, as std::function requires of its callable; a
  // plain future could not.
  std::shared_future<void> proceedFuture = proceed.get_future().share();
  // Holds the first job in the normalizer until released. The promise can be set only once, so
  // this also relies on the second job being refused before it gets this far.
  harness.normalizer->during = [&entered, proceedFuture] {
    entered.set_value();
    proceedFuture.wait();
  };
  // The async policy is needed: a deferred launch would not start until get(), and the wait below
  // would never end.
  auto first = std::async(std::launch::async, [&] { return harness.run(harness.newContext()); });
  entered.get_future().wait();
  std::exception_ptr busy = failureOf([&] { harness.run(harness.newContext()); });
  // Released before the result is examined, so the first job can finish however the check turns
  // out.
  proceed.set_value();
  first.get();
  try {
    std::rethrow_exception(busy);
  } catch (const LocalPostRecordingProcessorError& e) {
    EXPECT_EQ(e, LocalPostRecordingProcessorError::jobAlreadyActive());
  } catch (...) {
    ADD_FAILURE() << "expected jobAlreadyActive";
  }
  expectCleanExit(harness);
}

TEST_F(ProcessorTest, FailureOfEveryStepCleansUpAndNamesTheStep) {
  // Each row injects one fault and names the step that must be reported for it. The checkpoint
  // flag selects the road, and the last field tells whether the job got as far as creating an
  // engine.
  struct Case {
    std::string name;
    bool withCheckpoint;
    std::function<void(ProcessorTestHarness&)> arrange;
    std::optional<Step> step;  // none: not reported (deferral, cancellation)
    bool engineCreated;
  };
  const std::exception_ptr broken = std::make_exception_ptr(FileError(FileError::Kind::io, "test", "", EIO));
  // A job acquires once for its stable input and again to publish, which is why refusing attempt 1
  // or 2 hits different steps. The recovery row fails mildly first and with an I/O error on the
  // second attempt, and is reported as the same step as the tail. In the map row recognition
  // succeeds, and it is the block with the times 5.0 and 1.0 that cannot be written in the
  // timecoded format.
  const std::vector<Case> cases = {
      {"normalize", false, [&](auto& h) { h.normalizer->error = broken; }, Step::normalizeAudio, false},
      {"create engine", false,
       [](auto& h) { h.snapshot.fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::lomarindTessivane; },
       Step::createEngine, false},
      {"recognize", false, [&](auto& h) { h.scriptEngine = [&](Engine& e) { e.wholeFileError = broken; }; },
       Step::recognize, true},
      {"map", false,
       [](auto& h) {
         h.snapshot.transcriptFormat = TranscriptFormat::frequentTimecodes;
         h.scriptEngine = [](Engine& e) { e.wholeFileResult.blocks = {{"late", 5.0, 1.0, std::nullopt}}; };
       },
       Step::mapResult, true},
      {"publish", false, [](auto& h) { h.failAcquireAt = 2; }, Step::publish, true},
      {"stable input", false, [](auto& h) { h.failAcquireAt = 1; }, Step::prepareStableAudio, false},
      {"restore", true, [&](auto& h) { h.scriptEngine = [&](Engine& e) { e.restoreError = broken; }; },
       Step::restoreCheckpoint, true},
      {"first save", true, [](auto& h) { h.failSaveAt = 1; }, Step::saveCheckpoint, true},
      {"tail", true,
       [&](auto& h) { h.scriptEngine = [&](Engine& e) { e.script[0] = {{std::nullopt, broken, {}}}; }; },
       Step::recognizeTail, true},
      {"recovery", true,
       [&](auto& h) { h.scriptEngine = [&](Engine& e) { e.script[0] = {{std::nullopt, decodingFailure(), {}}, {std::nullopt, broken, {}}}; }; },
       Step::recognizeTail, true},
      {"finish", true, [&](auto& h) { h.scriptEngine = [&](Engine& e) { e.finishError = broken; }; },
       Step::finishRecognition, true},
      {"cancelled", false,
       [](auto& h) { h.scriptEngine = [](Engine& e) { e.wholeFileError = std::make_exception_ptr(CancellationError()); }; },
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateScratchDirectory directory = PrivateScratchDirectory::create("processor-failure");
    ProcessorTestHarness h(directory.path());
    if (c.withCheckpoint) h.storeCheckpoint(h.freshCheckpoint(Uuid::random()));
    c.arrange(h);
    // Built after the fault is arranged, because some rows change the snapshot.
    h.makeProcessor();
    // Whatever the step, a failed job must leave the transcript exactly as it found it.
    const std::string before = h.readFile(h.snapshot.transcriptURL.fileSystemPath());
    std::exception_ptr failure = failureOf([&] { h.run(h.newContext()); });
    ASSERT_TRUE(failure);
    if (c.step) {
      // One diagnostic and no more: an error passing through several layers must not be reported
      // by each of them.
      ASSERT_EQ(h.diagnostics.size(), 1u);
      EXPECT_EQ(h.diagnostics[0].step, *c.step);
    } else {
      // A cancellation still reaches the caller as an exception but is not recorded as a failure
      // of a step.
      EXPECT_TRUE(h.diagnostics.empty());
    }
    EXPECT_EQ(h.engines.size(), c.engineCreated ? 1u : 0u);
    EXPECT_EQ(h.readFile(h.snapshot.transcriptURL.fileSystemPath()), before);
    expectCleanExit(h);
  }
}

TEST_F(ProcessorTest, DeferralDuringRecognitionStopsAtTheNextReservation) {
  harness.storeCheckpoint(harness.freshCheckpoint(Uuid::random()));
  auto control = std::make_shared<PostRecordingProcessingControl>();
  // The hook runs while frame 0 is being recognized, and the join ensures the flag is set before
  // recognition goes on. The fragment in hand is therefore finished and saved, and the job stops
  // before reserving the next.
  harness.scriptEngine = [control](Engine& engine) {
    engine.script[0] = {{std::nullopt, nullptr, [control] {
                           // From another thread, as the job queue would.
                           std::thread([control] { control->setDeferred(true); }).join();
                         }}};
  };
  std::exception_ptr failure = failureOf([&] { harness.run(harness.newContext(), control); });
  ASSERT_TRUE(is<PostRecordingProcessingDeferred>(failure));
  try {
    std::rethrow_exception(failure);
  } catch (const PostRecordingProcessingDeferred& deferred) {
    // A deferral leaving the whole job carries no checkpoint, since the journal already holds it.
    // The recovery pass called on its own does hand one back, as its test below shows.
    EXPECT_EQ(deferred.checkpoint(), nullptr);
  }
  EXPECT_EQ(harness.lastEngine()->recognizedStartFrames(), (std::vector<std::int64_t>{0}));
  std::optional<Checkpoint> stored = harness.storedCheckpoint();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->entries.size(), 1u) << "the next fragment was never reserved";
  EXPECT_NE(stored->entries[0].outcome.acceptedResult(), nullptr) << "the recognized fragment was saved";
  // Putting a job off is not a failure, so nothing is reported.
  EXPECT_TRUE(harness.diagnostics.empty());
  expectCleanExit(harness);
}

// Calls the publication step with a ready-made output, so what it does with an incomplete result
// can be tested without any recognition. The output names one second, frames 0 to 16000, as
// unresolved.
class PublicationTest : public ProcessorTest {
protected:
  // Gives the three files known contents that differ from each other, so that a change to one of
  // them, or a mix-up between them, is visible.
  void SetUp() override {
    for (const std::string& path : {harness.snapshot.transcriptURL.fileSystemPath(), harness.snapshot.speakerDataURL.fileSystemPath(),
                                    harness.snapshot.recordURL.fileSystemPath()}) {
      std::ofstream(path) << "before " << lastPathComponent(path);
    }
    harness.makeProcessor();
    output.transcript = "Partial text.";
    output.unresolvedRanges = {{0, 0, 16000}};
  }

  // Joins the three files into one string, so a single comparison covers them all.
  std::string files() {
    return harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()) + "|" +
           harness.readFile(harness.snapshot.speakerDataURL.fileSystemPath()) + "|" +
           harness.readFile(harness.snapshot.recordURL.fileSystemPath());
  }

  PostRecordingCommitResult publish(const PostRecordingJobContext& context, std::optional<Checkpoint> checkpoint) {
    // Copied into locals that the lambda captures by value, so the running job does not reach into
    // the fixture.
    auto processor = harness.processor;
    PostRecordingProcessingOutput copy = output;
    return harness.runJob([=]() { return processor->publishOutput(copy, context.recordID, context, checkpoint); });
  }

  // Carries the identity of the given context as its cycle, which is what ties the proof to that
  // job.
  Checkpoint incompleteCheckpoint(const PostRecordingJobContext& context) {
    return harness.incompleteCheckpoint(context.jobIdentity);
  }

  PostRecordingProcessingOutput output;
};

TEST_F(PublicationTest, AnIncompleteResultThatCannotBeProvenLeavesTheFilesUntouched) {
  const std::string before = files();
  const PostRecordingJobContext context = harness.newContext();
  // A proper proof in itself, but from the cycle of a different context.
  Checkpoint ofAnotherJob = incompleteCheckpoint(harness.newContext());
  // Belongs to the right job but was never sealed, so it cannot show that the whole recording was
  // covered.
  Checkpoint unsealed = harness.freshCheckpoint(context.jobIdentity);
  for (const std::optional<Checkpoint>& checkpoint :
       std::vector<std::optional<Checkpoint>>{std::nullopt, ofAnotherJob, unsealed}) {
    std::exception_ptr failure = failureOf([&] { publish(context, checkpoint); });
    EXPECT_TRUE(failure);
    EXPECT_EQ(files(), before);
  }
  // These refusals are thrown to the caller but not reported as the failure of a step.
  EXPECT_TRUE(harness.diagnostics.empty());
  EXPECT_EQ(harness.acquired, harness.released);
}

TEST_F(PublicationTest, AnIncompleteResultIsPublishedWithItsConfirmedCheckpoint) {
  const PostRecordingJobContext context = harness.newContext();
  const Checkpoint checkpoint = incompleteCheckpoint(context);
  PostRecordingCommitResult result = publish(context, checkpoint);
  ASSERT_EQ(harness.finalCheckpoints.size(), 1u);
  const Checkpoint& confirmed = harness.finalCheckpoints[0];
  EXPECT_TRUE(confirmed.isConfirmedIncomplete());
  // The result must carry the revision of the checkpoint as confirmed and stored, not that of the
  // one passed in, so that it can be matched with the file later.
  EXPECT_EQ(result, PostRecordingCommitResult::incomplete({{0, 0, 16000}}, confirmed.revision, context.jobIdentity, false));
  EXPECT_EQ(harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()).find("before"), std::string::npos);

  // A proof that cannot be stored: unconfirmed, reported once as saveCheckpoint.
  harness.finalCheckpointError = std::make_exception_ptr(FileError(FileError::Kind::io, "write", "", EIO));
  // The storage error is turned into one of its own type, which tells the caller that the missing
  // piece is the proof.
  std::exception_ptr failure = failureOf([&] { publish(context, checkpoint); });
  EXPECT_TRUE(is<PostRecordingTerminalProofWriteError>(failure));
  ASSERT_EQ(harness.diagnostics.size(), 1u);
  EXPECT_EQ(harness.diagnostics[0].step, Step::saveCheckpoint);
  // A cancellation at the same place must pass through unchanged and not be taken for a failed
  // write.
  harness.finalCheckpointError = std::make_exception_ptr(CancellationError());
  EXPECT_TRUE(is<CancellationError>(failureOf([&] { publish(context, checkpoint); })));
  // Only the publication that succeeded leaves its edit to the job's end.
  EXPECT_EQ(harness.handedOver, 1);
  EXPECT_EQ(harness.acquired, harness.released + harness.handedOver);
}

TEST_F(ProcessorTest, AJobWhoseFragmentsStayUnresolvedEndsIncomplete) {
  harness.storeCheckpoint(harness.freshCheckpoint(Uuid::random()));
  // With a single scripted entry the recovery attempt fails as well, unlike the earlier script
  // whose second, empty entry let it succeed.
  harness.scriptEngine = [](Engine& engine) { engine.script[0] = {{std::nullopt, decodingFailure(), {}}}; };
  const PostRecordingJobContext context = harness.newContext();
  PostRecordingCommitResult result = harness.run(context);
  const auto* incomplete = std::get_if<PostRecordingCommitResult::Incomplete>(&result.value);
  ASSERT_NE(incomplete, nullptr);
  EXPECT_EQ(incomplete->ranges.size(), 1u);
  EXPECT_EQ(incomplete->ranges[0].startFrame, 0);
  // The checkpoint was stored under a random cycle, so this shows that the job opened a cycle
  // under its own identity.
  EXPECT_EQ(incomplete->cycleID, context.jobIdentity);
  std::optional<Checkpoint> stored = harness.storedCheckpoint();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->isConfirmedIncomplete());
  // The caller must be able to find the stored proof by the revision in the result.
  EXPECT_EQ(incomplete->revision, stored->revision);
  expectCleanExit(harness);
}

// A fragment cut off with the process in its primary and its recovery
// attempt of this cycle is not tried a third time under the same identity:
// the job ends with the error that says it was interrupted, and a retry (a
// new cycle) recognizes it.
TEST_F(ProcessorTest, AFragmentCutOffInBothAttemptsEndsTheJobAsInterruptedUntilARetry) {
  const PostRecordingJobContext context = harness.newContext();
  Checkpoint checkpoint = harness.freshCheckpoint(context.jobIdentity);
  // The first fragment, 30 seconds or 480000 frames long.
  const RecognitionAudioRange first{0, 0, 30 * 16000};
  // Two reservations without a resolve between them are what two crashes in a row leave behind.
  // The checkpoint's cycle is the job's own identity, so both attempts count against it.
  ASSERT_TRUE(checkpoint.reserve(first, RecognitionAttemptPhase::primary, std::nullopt));
  ASSERT_TRUE(checkpoint.reserve(first, RecognitionAttemptPhase::recovery, std::nullopt));
  harness.storeCheckpoint(checkpoint);

  std::exception_ptr failure = failureOf([&] { harness.run(context); });
  try {
    if (failure) std::rethrow_exception(failure);
    ADD_FAILURE() << "the job succeeded";
  } catch (const LocalPostRecordingProcessorError& error) {
    EXPECT_EQ(error.errorCase(), LocalPostRecordingProcessorError::Case::recognitionInterrupted);
  } catch (...) {
    ADD_FAILURE() << "another error: " << describe(failure);
  }
  // The fragment's attempts are used up, so the engine must not be asked about it, though it was
  // created.
  EXPECT_EQ(harness.lastEngine()->count("recognize 0-"), 0) << "a third attempt on the fragment";
  ASSERT_EQ(harness.diagnostics.size(), 1u);
  // The recovery pass merely leaves such a fragment alone; the error arises when the job tries to
  // finish with it still open.
  EXPECT_EQ(harness.diagnostics[0].step, Step::finishRecognition);
  expectCleanExit(harness);

  harness.resetObservations();
  harness.makeProcessor();
  // The fresh context opens a new cycle, so the attempts recorded in the old one no longer count.
  EXPECT_FALSE(failureOf([&] { harness.run(harness.newContext()); }));
  EXPECT_EQ(harness.lastEngine()->count("recognize 0-"), 1);
  EXPECT_NE(harness.readFile(harness.snapshot.transcriptURL.fileSystemPath()).find("f0"), std::string::npos);
}

// --- The recovery pass on its own ----------------------------------------------

class RecoveryTest : public ProcessorTest {
protected:
  // Sets only the path; each test writes the audio it needs there before calling the recovery
  // pass.
  void SetUp() override {
    harness.makeProcessor();
    audio = joinPath(harness.temporaryDirectory.fileSystemPath(), "recovery.wav");
  }

  // Ranges of one second each; `outcomes` and phases per range.
  Checkpoint checkpointWith(const std::vector<std::pair<Checkpoint::Outcome, bool /*recovered*/>>& entries) {
    // Starts in the cycle of the fixture's context, so that recovery attempts recorded here count
    // as made by the same job.
    Checkpoint checkpoint = harness.freshCheckpoint(context.jobIdentity);
    std::int64_t start = 0;
    for (const auto& [outcome, recovered] : entries) {
      // Ranges follow each other without a gap: the third is number 2 and covers frames 32000 to
      // 48000.
      const RecognitionAudioRange range{start / 16000, start, start + 16000};
      checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
      // An interrupted outcome is never resolved explicitly; leaving the reservation open is what
      // makes it interrupted.
      if (!outcome.isInterrupted()) checkpoint.resolve(range, outcome);
      if (recovered) {
        checkpoint.reserve(range, RecognitionAttemptPhase::recovery, std::nullopt);
        if (!outcome.isInterrupted()) checkpoint.resolve(range, outcome);
      }
      start += 16000;
    }
    // Sealed at the end of the last range, so six entries need an audio file of at least 96000
    // frames.
    checkpoint.seal(start);
    return checkpoint;
  }

  void recover(Checkpoint& checkpoint, const std::shared_ptr<Engine>& engine,
               std::shared_ptr<PostRecordingProcessingControl> control = nullptr) {
    // Without a control of its own a test gets one that is never deferred.
    if (!control) control = std::make_shared<PostRecordingProcessingControl>();
    auto processor = harness.processor;
    PostRecordingJobSnapshot snapshot = harness.snapshot;
    PostRecordingJobContext jobContext = context;
    ProgressiveRetryAudioReader reader(audio, 0, 0);
    // Blocks until the pass is done, so the reader, the checkpoint and the local copies outlive
    // the coroutine that uses them.
    blockingWait([&]() -> Task<void> {
      co_await processor->recoverUnresolvedFragments(checkpoint, reader, jobContext, snapshot, engine, control,
                                                     [this](Progress value) -> Task<void> {
                                                       harness.progress.push_back(value);
                                                       co_return;
                                                     });
    });
  }

  // One context for the whole test, so the checkpoint's cycle and the job identity agree. The base
  // class is constructed first, so the harness already exists here.
  PostRecordingJobContext context = harness.newContext();
  std::string audio;
};

TEST_F(RecoveryTest, RetriesEachRetryableRangeOnceAndLeavesTheRest) {
  using Outcome = Checkpoint::Outcome;
  // Six seconds of a constant level, one for each entry below, with only the fourth second, frames
  // 48000 to 64000, set to zero.
  std::vector<float> samples(6 * 16000, 0.25f);
  std::fill(samples.begin() + 3 * 16000, samples.begin() + 4 * 16000, 0.0f);
  testing::writeFloatWav(audio, samples);
  const Outcome failed = Outcome::unresolved(RecognitionFragmentFailure::Case::decodingLogProbabilityThreshold);
  const Outcome interrupted = Outcome::unresolved(RecognitionFragmentFailure::Case::interrupted);
  Checkpoint checkpoint = checkpointWith({
      {failed, false},       // retried: accepted
      {interrupted, false},  // cut off with its process: retried, accepted
      {failed, true},        // already retried: left
      {failed, false},       // zero PCM: known empty
      {Outcome::knownEmpty(RecognitionKnownEmptyReason::noSpeech), false},  // resolved: left
      {interrupted, true},   // cut off in the recovery pass too: left
  });
  auto engine = std::make_shared<Engine>();
  recover(checkpoint, engine);
  // Only the first two ranges reach the engine; the silent one is settled from its samples.
  EXPECT_EQ(engine->recognizedStartFrames(), (std::vector<std::int64_t>{0, 16000}));
  EXPECT_NE(checkpoint.entries[0].outcome.acceptedResult(), nullptr);
  EXPECT_NE(checkpoint.entries[1].outcome.acceptedResult(), nullptr);
  EXPECT_EQ(checkpoint.entries[2].outcome, failed);
  EXPECT_EQ(checkpoint.entries[3].outcome, Outcome::knownEmpty(RecognitionKnownEmptyReason::zeroPCM));
  EXPECT_TRUE(checkpoint.entries[5].outcome.isInterrupted());
  // The silent range has its recovery attempt recorded too, because the reservation comes before
  // the samples are judged.
  for (int i : {0, 1, 3}) {
    EXPECT_TRUE(checkpoint.entries[i].attemptedPhases.contains(RecognitionAttemptPhase::recovery)) << i;
  }
  // Reserve and resolve of the three ranges were saved, the accepted ones
  // with their blocks reset (neither is the newest range).
  ASSERT_EQ(harness.saves.size(), 6u);
  for (int i : {1, 3}) {
    ASSERT_TRUE(harness.saves[i].update) << i;
    EXPECT_EQ(harness.saves[i].update->kind, ProgressiveTranscriptUpdate::Kind::reset) << "not the newest range";
  }
  // The silent range adds no text, so its result is saved without a change to the transcript.
  EXPECT_FALSE(harness.saves[5].update);
  ASSERT_EQ(harness.progress.size(), 6u);
  EXPECT_EQ(harness.progress[0].progressive->currentRange, checkpoint.entries[0].range);
  // The highest number among the six sealed ranges, counted from 0: text is already published to
  // the end while an early range is being retried.
  EXPECT_EQ(harness.progress[0].progressive->publishedThroughOrdinal, 5);

  // A second pass finds nothing left to retry.
  harness.resetObservations();
  // Each range is now either resolved or has its recovery attempt behind it, so the pass must do
  // nothing, not even save.
  recover(checkpoint, engine);
  EXPECT_TRUE(harness.saves.empty());
  EXPECT_TRUE(harness.progress.empty());
}

TEST_F(RecoveryTest, RefusesBadAudioAndStopsWhenDeferred) {
  using Outcome = Checkpoint::Outcome;
  const Outcome failed = Outcome::unresolved(RecognitionFragmentFailure::Case::decodingRetriesExhausted);
  std::vector<float> samples(2 * 16000, 0.25f);
  // One sample that is not a number, in the first range, is enough to make the audio unusable.
  samples[100] = std::numeric_limits<float>::quiet_NaN();
  testing::writeFloatWav(audio, samples);
  auto engine = std::make_shared<Engine>();
  Checkpoint checkpoint = checkpointWith({{failed, false}, {failed, false}});
  EXPECT_TRUE(isInvalidState(failureOf([&] { recover(checkpoint, engine); })));

  // A file shorter than the sealed length.
  testing::writeFloatWav(audio, std::vector<float>(16000, 0.25f));
  EXPECT_TRUE(isInvalidState(failureOf([&] { recover(checkpoint, engine); })));

  // Deferred before the first range: nothing reserved, the checkpoint handed back.
  testing::writeFloatWav(audio, std::vector<float>(2 * 16000, 0.25f));
  auto control = std::make_shared<PostRecordingProcessingControl>();
  control->setDeferred(true);
  // Copied right before the deferred call, so the comparisons below cover that call alone.
  const Checkpoint before = checkpoint;
  std::exception_ptr failure = failureOf([&] { recover(checkpoint, engine, control); });
  try {
    std::rethrow_exception(failure);
  } catch (const PostRecordingProcessingDeferred& deferred) {
    ASSERT_NE(deferred.checkpoint(), nullptr);
    // Called on its own, the pass returns the checkpoint inside the exception, so the caller can
    // carry on from exactly this state.
    EXPECT_EQ(*deferred.checkpoint(), before);
  } catch (...) {
    ADD_FAILURE() << "expected a deferral";
  }
  // The checkpoint is passed by reference and changed in place by a normal pass, so it is checked
  // separately from the copy in the exception.
  EXPECT_EQ(checkpoint, before);
  EXPECT_TRUE(engine->recognizedStartFrames().empty());
  EXPECT_TRUE(harness.saves.empty());
}

}  // namespace
}  // namespace korvello
