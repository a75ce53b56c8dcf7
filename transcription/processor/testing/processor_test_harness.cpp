/*
 * Builds a post-recording processor over a temporary record and runs its jobs to completion on the
 * test's thread. The constructor lays out the record on disk; a test then sets faults or
 * replacements, and a run creates the processor if there is none yet. While the job works, the
 * scripted engines and the record access write what they see into the harness's fields under its
 * mutex. Both keep a pointer or reference to the harness, so it must outlive the processor's work.
 * Checkpoints live on disk, so a second harness on the same directory can pick up where the first
 * stopped.
 */
#include "transcription/processor/testing/processor_test_harness.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello::testing {

ProcessorTestHarness::ProcessorTestHarness(std::string dir) : directory(std::move(dir)) {
  stagingRoot = FileURL::directory(joinPath(directory, ".post-recording-input-staging"));
  temporaryDirectory = FileURL::directory(joinPath(directory, "tmp"));
  createDirectories(temporaryDirectory.fileSystemPath(), 0700);
  const std::string recordDirectory = joinPath(directory, "Weekly");
  createDirectories(recordDirectory, 0700);
  // Fixed rather than random, so a harness built later on the same directory stands for the same
  // record.
  snapshot.recordID = Uuid::parse("6F1C2A4E-93B1-4C6E-8E0A-2D0C1B7A5F10").value();
  snapshot.audioURL = FileURL::file(joinPath(recordDirectory, "Weekly.m4a"));
  snapshot.transcriptURL = FileURL::file(joinPath(recordDirectory, "Weekly-transcript.md"));
  snapshot.recordURL = FileURL::file(joinPath(recordDirectory, "Weekly-record.md"));
  snapshot.recordParentURL = FileURL::directory(directory);
  snapshot.speakerDataURL = FileURL::file(joinPath(recordDirectory, "Weekly-speakers.json"));
  snapshot.language = RecordLanguage::locale(AppLanguage::en);
  snapshot.fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  snapshot.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
  snapshot.transcriptFormat = TranscriptFormat::plain;
  snapshot.audioOrigin = RecordAudioOrigin::importedFile;
  snapshot.title = "Weekly";
  // Written only when absent, so a second harness on the directory leaves the existing audio as it
  // is.
  if (!pathExists(snapshot.audioURL.fileSystemPath())) std::ofstream(snapshot.audioURL.fileSystemPath()) << "recorded audio";
  normalizer->samples = meetingSamples();
}

std::vector<float> ProcessorTestHarness::meetingSamples() {
  // 40 * 16000 = 640000 samples, all zero; the loop fills the first 480000, which leaves 160000
  // (10 s) of silence.
  std::vector<float> samples(40 * 16000, 0.0f);
  for (std::size_t i = 0; i < 30 * 16000; ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000));
  }
  return samples;
}

// Takes its identity from the snapshot as it is at the call, so a test that changes language,
// engine or model must do so first. A model that the snapshot lacks stays unset.
ProgressiveTranscriptionCheckpoint ProcessorTestHarness::freshCheckpoint(const Uuid& cycle) const {
  Checkpoint checkpoint;
  checkpoint.recordID = snapshot.recordID;
  checkpoint.language = snapshot.language.rawValue();
  checkpoint.engineID = std::string(rawValue(snapshot.fullAudioTranscriptionEngineID));
  if (snapshot.fullAudioWhisperCppModel) checkpoint.whisperCppModel = std::string(rawValue(*snapshot.fullAudioWhisperCppModel));
  if (snapshot.fullAudioLomarindModel) checkpoint.lomarindModel = std::string(rawValue(*snapshot.fullAudioLomarindModel));
  checkpoint.cycleID = cycle;
  return checkpoint;
}

// g++ 12 with the address sanitizer takes the variant's move of an outcome
// for a read of the accepted alternative's uninitialised storage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
ProgressiveTranscriptionCheckpoint ProcessorTestHarness::incompleteCheckpoint(const Uuid& cycle) const {
  Checkpoint checkpoint = freshCheckpoint(cycle);
  const RecognitionAudioRange range{0, 0, 16000};
  // A range is reserved, then given its outcome, then sealed. All three steps use the same end,
  // frame 16000, so the sealed part holds this one unresolved range and nothing beyond it.
  checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
  checkpoint.resolve(range, Checkpoint::Outcome::unresolved(RecognitionFragmentFailure::Case::emptyTranscription));
  checkpoint.seal(16000);
  return checkpoint;
}
#pragma GCC diagnostic pop

void ProcessorTestHarness::storeCheckpoint(const Checkpoint& checkpoint) const {
  checkpoint.write(snapshot.transcriptURL);
}

std::optional<ProgressiveTranscriptionCheckpoint> ProcessorTestHarness::storedCheckpoint() const {
  return Checkpoint::load(snapshot);
}

// Null before the first scripted engine is made. It takes the mutex itself, so a caller must not
// already hold it.
std::shared_ptr<ScriptedFullAudioTranscriptionEngine> ProcessorTestHarness::lastEngine() const {
  std::lock_guard lock(mutex);
  return engines.empty() ? nullptr : engines.back();
}

// Clearing the saves and the acquisition count also restarts the numbers that the faults are
// compared with: after it, a `failSaveAt` of 1 means the next preliminary save.
void ProcessorTestHarness::resetObservations() {
  std::lock_guard lock(mutex);
  engines.clear();
  saves.clear();
  progress.clear();
  diagnostics.clear();
  finalCheckpoints.clear();
  acquired = 0;
  refused = 0;
  released = 0;
}

// Serves the harness's one record from its fields, with its faults.
class ProcessorTestHarness::RecordAccess final : public PostRecordingJobRecordAccess {
public:
  explicit RecordAccess(ProcessorTestHarness& harness) : h_(harness) {}

  Task<PostRecordingJobSnapshot> snapshot(PostRecordingJobContext context, Uuid recordID) override {
    // The context, the argument and the harness must all name the same record.
    if (context.recordID != recordID || recordID != h_.snapshot.recordID) {
      FullAudioProgressiveRecognitionError mismatch = FullAudioProgressiveRecognitionError::invalidState();
      throw mismatch;
    }
    co_return h_.snapshot;
  }

  Task<void> acquireReady(PostRecordingJobContext) override {
    int n = 0;
    {
      std::lock_guard lock(h_.mutex);
      // Counted before the fault is checked, so a refused acquisition has a number too. With
      // `failAcquireAt` at 2, three calls pass, fail and pass, leaving `acquired` at 3 and
      // `refused` at 1.
      n = ++h_.acquired;
    }
    if (h_.failAcquireAt && *h_.failAcquireAt == n) {
      {
        std::lock_guard lock(h_.mutex);
        ++h_.refused;
      }
      FileError refused(FileError::Kind::busy, "acquire", "", EBUSY);
      throw refused;
    }
    co_return;
  }

  Task<void> releaseReady(PostRecordingJobContext) override {
    std::lock_guard lock(h_.mutex);
    ++h_.released;
    co_return;
  }

  Task<void> handOverReady(PostRecordingJobContext) override {
    std::lock_guard lock(h_.mutex);
    ++h_.handedOver;
    co_return;
  }

  Task<std::optional<Checkpoint>> loadCheckpoint(PostRecordingJobContext, PostRecordingJobSnapshot current) override {
    co_return Checkpoint::load(current);
  }

  Task<Checkpoint> publishPreliminary(PostRecordingJobContext, std::optional<ProgressiveTranscriptUpdate> update,
                                      Checkpoint checkpoint) override {
    int n = 0;
    {
      // Fetched before the lock below, because `lastEngine` locks the same non-recursive mutex and
      // would deadlock under it.
      std::shared_ptr<Engine> engine = h_.lastEngine();
      std::size_t recognized = engine ? engine->recognizedStartFrames().size() : 0;
      std::lock_guard lock(h_.mutex);
      // Logged before the faults apply and before the pending changes are cleared, so a save that
      // fails is still listed, with the checkpoint as the processor gave it. The list's new size
      // is the save's number, starting at 1.
      h_.saves.push_back({update, checkpoint, recognized});
      n = static_cast<int>(h_.saves.size());
    }
    // Called without the mutex, so the hook may use methods that lock it, such as `lastEngine`.
    if (h_.duringSave) h_.duringSave(n);
    // Thrown before the write, so the journal keeps what the previous save stored.
    if (h_.failSaveAt && *h_.failSaveAt == n) {
      FileError failed(FileError::Kind::io, "save", h_.snapshot.transcriptURL.fileSystemPath(), EIO);
      throw failed;
    }
    checkpoint.pendingChanges.clear();
    checkpoint.write(h_.snapshot.transcriptURL);
    // Ends the process at once, without running destructors or exit handlers, as a crash would;
    // the checkpoint has already been written. Meant for a harness in a child process, since it
    // would end the test program itself.
    if (h_.exitAfterSave && *h_.exitAfterSave == n) ::_exit(0);
    co_return checkpoint;
  }

  Task<void> publishFinalCheckpoint(PostRecordingJobContext, Checkpoint checkpoint,
                                    PostRecordingJobSnapshot) override {
    // Thrown before the write, so a failed final checkpoint is neither stored nor logged.
    if (h_.finalCheckpointError) std::rethrow_exception(h_.finalCheckpointError);
    checkpoint.pendingChanges.clear();
    checkpoint.write(h_.snapshot.transcriptURL);
    std::lock_guard lock(h_.mutex);
    h_.finalCheckpoints.push_back(checkpoint);
    co_return;
  }

private:
  ProcessorTestHarness& h_;
};

std::shared_ptr<LocalPostRecordingProcessor> ProcessorTestHarness::makeProcessor() {
  // Makes and logs one scripted engine per request. The test's script runs before the engine is
  // listed and outside the mutex; it is looked up at each request, so it may still be set after
  // the processor was made.
  auto makeEngine = [this](FullAudioTranscriptionEngineID id) {
    auto engine = std::make_shared<Engine>(id);
    if (scriptEngine) scriptEngine(*engine);
    std::lock_guard lock(mutex);
    engines.push_back(engine);
    return engine;
  };
  LocalPostRecordingProcessor::Dependencies d;
  d.audioNormalizer = realNormalizer ? realNormalizer : std::shared_ptr<PostRecordingAudioNormalizing>(normalizer);
  d.artifactPublisher = std::make_shared<PostRecordingArtifactPublisher>(
      DurableFileSystem::production(), hiddenSiblings);
  // The test's Whisper factory is copied here, so setting it later has no effect on this
  // processor. Engines it returns are not logged, and `lastEngine` does not report them.
  d.engineRegistry = std::make_shared<FullAudioTranscriptionEngineRegistry>(
      [makeEngine, factory = whisperEngineFactory](WhisperModel model) -> std::shared_ptr<FullAudioTranscriptionEngine> {
        if (factory) return factory(model);
        return makeEngine(FullAudioTranscriptionEngineID::whisperCppSondrel);
      },
      [makeEngine](LomarindModel) -> std::shared_ptr<FullAudioTranscriptionEngine> {
        return makeEngine(FullAudioTranscriptionEngineID::lomarindTessivane);
      });
  d.recordAccess = recordAccess ? recordAccess : std::make_shared<RecordAccess>(*this);
  d.inputStagingRoot = stagingRoot;
  d.temporaryDirectory = temporaryDirectory;
  processor = std::make_shared<LocalPostRecordingProcessor>(std::move(d));
  return processor;
}

PostRecordingCommitResult ProcessorTestHarness::runJob(const std::function<Task<PostRecordingCommitResult>()>& job) {
  // The attempt is made current around the whole job, and diagnostics reported to it are appended
  // under the mutex.
  auto attempt = std::make_shared<PostRecordingFailureDiagnostic::Attempt>([this](const PostRecordingFailureDiagnostic& d) {
    std::lock_guard lock(mutex);
    diagnostics.push_back(d);
  });
  return blockingWait([attempt, job]() -> Task<PostRecordingCommitResult> {
    co_return co_await PostRecordingFailureDiagnostic::Attempt::current().withValue(attempt, job);
  });
}

PostRecordingCommitResult ProcessorTestHarness::run(const PostRecordingJobContext& context,
                                                    std::shared_ptr<PostRecordingProcessingControl> control) {
  // A processor from an earlier run is used again. Replacements for the normalizer, record access
  // or Whisper factory set since then need an explicit `makeProcessor`.
  if (!processor) makeProcessor();
  if (!control) control = std::make_shared<PostRecordingProcessingControl>();
  std::shared_ptr<LocalPostRecordingProcessor> target = processor;
  // The job gets a copy, while the harness's own record access answers with the live field. A hook
  // that changes the field during a run thus makes the record differ from the job's input.
  PostRecordingJobSnapshot job = snapshot;
  return runJob([this, target, job, context, control]() {
    return target->process(job, context, control, [this](PostRecordingProcessingProgress value) -> Task<void> {
      std::lock_guard lock(mutex);
      progress.push_back(value);
      co_return;
    });
  });
}

std::vector<std::string> ProcessorTestHarness::directoryEntries(const std::string& path) const {
  // A directory that does not exist counts as empty, so a test can check the staging root even if
  // no job has created it.
  return pathExists(path) ? directoryEntryNames(path) : std::vector<std::string>{};
}

std::string ProcessorTestHarness::readFile(const std::string& path) const {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, the same as an empty file; use
  // `pathExists` where the difference matters.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace korvello::testing
