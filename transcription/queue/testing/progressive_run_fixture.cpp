/*
 * Carries one recording from capture to the end of its job. The order of calls matters:
 * `makeQueue` replaces the queue the base fixture built, `prepareRecording` ties the feed's
 * failure hook to the queue of that moment, `startRecording` hands record, session and feed over,
 * `capture` and `stopRecording` act as the recorder, and `runQueueToIdle` lets the job end.
 * `watchActivity` needs both the queue and the record to exist.
 */
#include "transcription/queue/testing/progressive_run_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/log.h"
#include "transcription/audio/progressive_audio_feed_activity_snapshot.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"

namespace korvello::testing {

using Activity = PostRecordingProcessingActivity;

void ProgressiveRunEndToEnd::SetUp() {
  setStandardErrorLogging(false);
  // Set before `makeQueue` has the harness build its processor; `expectNoLeftovers` later looks in
  // the same directory.
  harness.stagingRoot = FileURL::directory(joinPath(library.recordsDirectory(), ".post-recording-input-staging"));
}

void ProgressiveRunEndToEnd::makeQueue() {
  harness.makeProcessor();
  // `make` calls this after it has filled in the dependencies, so the harness's processor replaces
  // the fixture's own.
  configure = [this](JobQueue::Dependencies& d) { d.processor = harness.processor; };
  queue = make();
}

void ProgressiveRunEndToEnd::prepareRecording() {
  record = library.makeRecord("Standup");
  record->setRecordLanguageRawValue(RecordLanguage::locale(AppLanguage::en).rawValue());
  record->setFullAudioWhisperCppModelRawValue(std::string(rawValue(WhisperModel::largeV3TurboQ5_0)));
  record->setSpeakerDataFilePath(FileURL::file(TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
  library.context().save();
  attempt = Uuid::random();
  // The hook holds the queue weakly, because the queue is given the feed and a strong reference
  // back could keep both alive. Once the queue is gone the lock fails and the hook does nothing.
  std::weak_ptr<JobQueue> weakQueue = queue;
  const Uuid id = record->id();
  const Uuid recordingAttempt = attempt;
  feed = std::make_shared<ProgressiveAudioFeed>(
      id, attempt, joinPath(library.recordsDirectory(), ".recording-staging"), FileURL::directory(library.recordsDirectory()),
      [weakQueue, id, recordingAttempt](ProgressiveAudioFeedError error) -> Task<void> {
        // The queue belongs to the main actor, so the hop comes before the lock. `coordinator`
        // then keeps the queue alive until the failure has been handled.
        co_await hopTo(MainActor::executor());
        if (std::shared_ptr<JobQueue> coordinator = weakQueue.lock()) {
          Task<void> handled = coordinator->handleProgressiveFeedFailure(id, recordingAttempt, error);
          co_await std::move(handled);
        }
      });
  const PostRecordingJobSnapshot file = snapshotOf(*record);
  harness.snapshot = file;
  session.id = record->id();
  session.recordLanguage = file.language;
  session.transcriptFormat = file.transcriptFormat;
  session.recordTranscriptionMode = RecordTranscriptionMode::postRecordingLocal;
  session.fullAudioTranscriptionEngineID = file.fullAudioTranscriptionEngineID;
  session.fullAudioWhisperCppModel = file.fullAudioWhisperCppModel;
  session.fullAudioLomarindModel = file.fullAudioLomarindModel;
  session.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;
}

void ProgressiveRunEndToEnd::startRecording() {
  run([&] { return queue->startProgressiveJob(record, session, attempt, feed); });
}

void ProgressiveRunEndToEnd::capture(const std::vector<float>& mono) {
  // Chunks hold 4800 frames and the last one the rest: 10000 samples go out as 4800, 4800 and 400.
  for (std::size_t at = 0; at < mono.size(); at += 4800) {
    auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
    AudioPCMBuffer chunk = stereoBuffer(mono.data() + at, frames);
    run([&]() -> Task<void> { co_await feed->append(chunk); });
  }
}

std::int64_t ProgressiveRunEndToEnd::capturedFrames() {
  std::int64_t frames = 0;
  run([&]() -> Task<void> { frames = (co_await feed->activitySnapshot()).publishedFrameCount; });
  return frames;
}

bool ProgressiveRunEndToEnd::stopRecording() {
  run([&]() -> Task<void> { co_await feed->seal(); });
  bool taken = false;
  // Taken from the record as it stands at the stop, not reused from `prepareRecording`, so changes
  // made to the record while recording reach the hand-off.
  const PostRecordingJobSnapshot finished = snapshotOf(*record);
  run([&]() -> Task<void> { taken = co_await PostRecordingQueueSteps::markProgressiveRecordingReady(*queue, record, finished); });
  return taken;
}

void ProgressiveRunEndToEnd::watchActivity() {
  watching = queue->observationRegistrar().observe(JobQueue::kActivities, [this] {
    std::optional<Activity> activity = activityOf(*record);
    std::string shown = describe(activity);
    // A line equal to the last one is dropped: queued, queued, saving is kept as queued, saving. A
    // state that returns after another one is noted again.
    if (seen.empty() || seen.back() != shown) seen.push_back(std::move(shown));
  });
}

// Gives, for example, "recognizing 0.5 [reading 3, through 2, revision 4]". The bracket is left
// out when the activity has no progressive side, and "through -" means that no ordinal has been
// published yet.
std::string ProgressiveRunEndToEnd::describe(const std::optional<Activity>& activity) {
  if (!activity) return "none";
  std::ostringstream out;
  const std::optional<ProgressiveRecordingActivity>* progressive = nullptr;
  if (auto* queued = std::get_if<Activity::Queued>(&activity->value)) {
    out << "queued";
    progressive = &queued->progressive;
  } else if (auto* waiting = std::get_if<Activity::WaitingForModels>(&activity->value)) {
    out << "waitingForModels";
    progressive = &waiting->progressive;
  } else {
    auto& processing = std::get<Activity::Processing>(activity->value);
    static const char* const stages[] = {"preparing", "recognizing", "diarizing", "saving"};
    // The stage's numeric value picks the name, so the array has to follow the order of the
    // enumerators.
    out << stages[static_cast<int>(processing.stage)];
    if (processing.fractionCompleted) out << " " << *processing.fractionCompleted;
    progressive = &processing.progressive;
  }
  if (!*progressive) return out.str();
  const ProgressiveRecordingActivity& p = **progressive;
  out << " [";
  if (p.currentRange) out << "reading " << p.currentRange->ordinal << ", ";
  out << "through ";
  if (p.publishedThroughOrdinal) out << *p.publishedThroughOrdinal; else out << "-";
  out << ", revision " << p.publishedTranscriptRevision << "]";
  return out.str();
}

void ProgressiveRunEndToEnd::runQueueToIdle(std::chrono::seconds limit) {
  std::vector<std::string> violations;
  EXPECT_TRUE(loop.runUntil(
      [&] {
        // Checked each time the loop evaluates the condition, so a violation that heals before the
        // end is still caught; one that lasts is listed several times.
        for (std::string& violation : JobQueueTestAccess::invariantViolations(*queue)) violations.push_back(violation);
        return !queue->hasActiveOrQueuedJobs();
      },
      limit));
  EXPECT_THAT(violations, ::testing::IsEmpty());
  settle();
}

std::vector<float> ProgressiveRunEndToEnd::decodeMono(const std::string& audio) {
  const std::string raw = joinPath(scratch.path(), "decoded.f32");
  EXPECT_TRUE(testing::run("ffmpeg -y -i '" + audio + "' -f f32le -ac 1 -ar 48000 '" + raw + "'"));
  // The decoded file is bare 32-bit floats without a header, so its size gives the sample count:
  // 192000 bytes are 48000 samples, or one second.
  std::vector<float> samples(static_cast<std::size_t>(std::filesystem::file_size(raw)) / sizeof(float));
  std::ifstream(raw, std::ios::binary)
      .read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

void ProgressiveRunEndToEnd::expectNoLeftovers() {
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
  EXPECT_THAT(harness.directoryEntries(harness.stagingRoot.fileSystemPath()), ::testing::IsEmpty());
  EXPECT_THAT(harness.directoryEntries(harness.temporaryDirectory.fileSystemPath()), ::testing::IsEmpty());
}

}  // namespace korvello::testing
