// Summaries end to end on a root over a private data root and the loopback
// summary service: a record the job queue has just transcribed (a scripted
// engine in place of the speech models) is summarized on its own, and a
// manual start summarizes another; the service restarts its answer once.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/keychain/testing/fake_keychain.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/meeting_title_state.h"
#include "records/record.h"
#include "records/testing/captured_record_values.h"
#include "services/summaries/record_summary_generator.h"
#include "services/summary_publication/summary_failure_reason.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/post_recording_intake.h"
#include "transcription/queue/record_job_outcomes.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;

// The scripted engine is built with this sentence, and the first summary request must carry it in
// its transcript. That ties the automatic summary to the text the queue has just produced.
constexpr std::string_view kSummarySentence = "The harbour budget was approved on Tuesday.";

// Three seconds of silence as the recorder leaves audio: AAC in m4a.
bool makeSummaryTestAudio(const std::string& path) {
  // The silent source has no end of its own, so "-t 3" bounds it. "-nostdin" and "-y" keep ffmpeg
  // from stopping to ask when the output file already exists.
  std::vector<std::string> text = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "anullsrc=r=48000:cl=stereo", "-t", "3", "-c:a", "aac", path};
  std::vector<char*> argv;
  // The pointers lead into the strings of text, which must therefore stay alive and unchanged
  // until the spawn. The null pointer added afterwards ends the list.
  for (auto& argument : text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks ffmpeg up on the PATH and returns an error number instead of setting errno,
  // so anything but zero means that no child was started and there is nothing to wait for.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // The exit code means something only after a normal exit, so a child ended by a signal is ruled
  // out first.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One server-sent event; the blank line at the end is what completes it. The data must be a single
// line, because a line break inside it would end the field early.
std::string summaryFrame(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}

// Runs a whole root against a loopback HTTPS service whose handlers are set up in the constructor.
// A test makes the root, stores records with real files, lets the job queue transcribe one, then
// starts a summary and follows its states, files and requests. The helpers drive loop_ themselves,
// since the root's work on the main actor advances only while the loop runs. The root is a local
// of the test body and points into the fixture's members, which outlive it.
class RootSummaryGenerationTest : public ::testing::Test {
protected:
  RootSummaryGenerationTest() {
    // Guests registered by their bearer; 401 for strangers.
    server_->handle("POST", "/v1/auth/guest", [this](const LoopbackHttpsServer::Request& request) {
      std::lock_guard lock(mutex_);
      // A bearer that registers again keeps its first account id, because try_emplace leaves an
      // existing entry alone.
      accounts_.try_emplace(bearer(request), Uuid::random().uuidString());
      return LoopbackHttpsServer::Response{
          .body = "{\"account_id\":\"" + accounts_[bearer(request)] + "\",\"principal_kind\":\"guest\"}"};
    });
    server_->handle("GET", "/v1/session", [this](const LoopbackHttpsServer::Request& request) {
      std::lock_guard lock(mutex_);
      // Looked up with find, since indexing the map would add the stranger and let its next
      // request through.
      auto found = accounts_.find(bearer(request));
      if (found == accounts_.end()) return LoopbackHttpsServer::Response{.status = 401};
      return LoopbackHttpsServer::Response{
          .body = "{\"account_id\":\"" + found->second + "\",\"principal_kind\":\"guest\"}"};
    });
    // A first attempt, a reset, the answer, in small pieces.
    server_->handle("POST", "/v1/summaries", [](const LoopbackHttpsServer::Request& request) {
      // The request's own id is echoed in the completed event, which ties the end of the stream to
      // the request that opened it.
      const std::string id = parseJson(request.body).value("request_id", "");
      // The line that starts with a colon is a comment in the event stream and carries no event.
      // The first two deltas make "A first draft", the reset voids them, and the last two make
      // "The budget was approved.", the only text that may remain.
      const std::string body =
          ": thinking\n" + summaryFrame("delta", "{\"text\":\"A first \"}") +
          summaryFrame("delta", "{\"text\":\"draft\"}") + summaryFrame("reset", "{}") +
          summaryFrame("delta", "{\"text\":\"The budget \"}") + summaryFrame("delta", "{\"text\":\"was approved.\"}") +
          summaryFrame("completed", "{\"request_id\":\"" + id + "\"}");
      // Sixteen bytes are fewer than the shortest event here: the reset takes 13 + 9 + 1 = 23. So
      // each event arrives in at least two pieces and the client has to join them.
      return LoopbackHttpsServer::Response{.headers = {{"Content-Type", "text/event-stream"}},
                                           .body = body,
                                           .dripBytes = 16,
                                           .dripInterval = std::chrono::milliseconds(2)};
    });
  }

  void SetUp() override { fixture_.installStandInSpeechModels(); }
  // The test's root is already gone here. What it left on the main actor runs now, while the
  // server, the keychain and the other members still exist.
  void TearDown() override { loop_.runUntilIdle(); }

  static std::string bearer(const LoopbackHttpsServer::Request& request) {
    // Drops the seven characters of "Bearer " and keeps the token, which is the key into
    // accounts_.
    return request.header("Authorization").value_or("").substr(7);
  }

  // Without an origin: a build that sets up no summary service.
  std::unique_ptr<ProductionApplicationRoot> makeRoot(bool withService = true) {
    std::map<std::string, BundleInfoValue, std::less<>> info{{"KorvelloDataFormatVersion", std::int64_t{3}}};
    // The origin alone decides whether a service is set up: without it the root has no summary
    // configuration, although the server is running and its certificate is still passed on.
    if (withService) info.emplace("SummaryServiceOrigin", origin_);
    // The root gets a pointer to this bundle, so it is kept in a member. Calling makeRoot again
    // would replace the bundle under a root that is still alive, hence one root per test.
    bundle_.emplace(std::string(Bundle::kApplicationIdentifier), std::move(info),
                    fixture_.resourcesDirectory().fileSystemPath());
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.bundle = &*bundle_;
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    // With a keychain given, the root creates none of its own, so the session never touches the
    // user's real keyring.
    dependencies.keychain = &keychain_;
    // The loopback server's certificate is not one the system knows, so the client needs it as its
    // CA file before it can connect.
    dependencies.summaryServiceCAFile = server_->certificatePath();
    dependencies.whisperCppSondrelEngines =
        std::make_shared<testing::ScriptedWhisperCppSondrelEngines>(std::string(kSummarySentence), 3.0);
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // Writes the files first and stores the record last, so that a record in the store has its files
  // in place. An empty transcript stands for a record still to be transcribed, a filled one for a
  // record that can be summarized at once.
  std::shared_ptr<Record> storeRecord(ProductionApplicationRoot& root, const std::string& title,
                                      std::string_view transcript) {
    // A fixed date and UTC keep the file set independent of the machine's clock and zone. Both
    // records of a test share the date, so the title has to tell them apart.
    const Date date = dateFromSecondsSince1970(1741166130);
    RecordFileSet files = RecordFileSet::createNew(title, date,
                                                   AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath()),
                                                   *TimeZone::named("UTC"));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function cannot
    // do.
    EXPECT_TRUE(makeSummaryTestAudio(files.audioURL.fileSystemPath()));
    // Written in place: the launch sweep of the records directory, running
    // beside the test, takes a hidden temporary sibling for a leftover.
    writeFileContents(files.transcriptURL.fileSystemPath(), std::string(transcript));
    Record::InitialValues values = testing::capturedRecordValues(title, date, files);
    // The same three seconds as the audio file and the scripted engine's result.
    values.duration = 3;
    values.recordLanguage = RecordLanguage::locale(AppLanguage::en);
    values.transcriptFormat = TranscriptFormat::plain;
    values.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
    auto record = std::make_shared<Record>(values);
    record->setSpeakerDataFilePath(files.speakerDataURL);
    writeFileContents(files.recordURL.fileSystemPath(),
                      RecordMarkdownMetadata(*record, false).frontMatter(title, "", "", std::string(transcript)));
    store::ModelContext& context = root.modelContainer().mainContext();
    context.insert(record);
    context.save();
    return record;
  }

  // The coroutine holds done and root by reference, so this call keeps the loop running until the
  // coroutine has finished with them.
  void ready(ProductionApplicationRoot& root) {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await root.ready();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  // The record queued at launch, transcribed by the scripted engine once the
  // window is ready.
  void transcribeOnceReady(ProductionApplicationRoot& root, const std::shared_ptr<Record>& record) {
    const JobQueueFaces& queue = root.jobQueue();
    const FileURL recordsDirectory = FileURL::directory(AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath()));
    // Two layers: an empty optional means that admit has not answered yet, and an error inside
    // means that it refused. Hence the check of each layer in turn and the double dereference for
    // the admission itself.
    std::optional<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admitted;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      PostRecordingIntakeRequest request{.record = record,
                                         .snapshot = PostRecordingJobSnapshot::fromRecord(*record, recordsDirectory)};
      admitted = co_await queue.intake->admit(std::move(request));
    });
    ASSERT_TRUE(loop_.runUntil([&] { return admitted.has_value(); }));
    ASSERT_TRUE(admitted->has_value());
    ASSERT_EQ(**admitted, PostRecordingAdmission::queued);
    // Awaited only after the admission, so the job is already in the queue when the root becomes
    // ready. Waiting for the queue to empty comes last.
    ready(root);
    ASSERT_TRUE(loop_.runUntil([&] { return !queue.control->hasActiveOrQueuedJobs(); }, std::chrono::seconds(120)));
    ASSERT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed);
  }

  // The generation's states as the summary tab would see them, from its start to its end.
  void expectRestartThenSummary(ProductionApplicationRoot& root, const std::shared_ptr<Record>& record,
                                const std::function<RecordSummaryStartResult()>& start) {
    // The start is passed in as a function so that the observer and the request count are in place
    // before it runs. The automatic and the manual path thus go through the same checks.
    RecordSummaryGenerator& generator = *root.recordSummaryGenerator();
    std::vector<RecordSummaryGenerationState> seen;
    // Copies the state at each change, because the restart is brief and later states overwrite it.
    // The dereference relies on this record having a state whenever the callback runs.
    store::ObservationToken token = generator.observationRegistrar().observe(
        RecordSummaryGenerator::kStates, [&] { seen.push_back(*generator.state(record->id())); });
    // The server's log covers the whole test, so the second generation must skip the requests of
    // the first.
    const std::size_t requestsBefore = server_->requests().size();
    ASSERT_EQ(start(), RecordSummaryStartResult::started);
    ASSERT_TRUE(loop_.runUntil([&] { return !generator.hasGenerationTask(); }, std::chrono::seconds(60)));
    token.cancel();

    // All three must hold in one and the same state: the retry flag alone would also pass if the
    // voided draft were still on show.
    const bool restarted = std::any_of(seen.begin(), seen.end(), [](const RecordSummaryGenerationState& state) {
      return state.isRetrying && state.isGenerating && state.text.empty();
    });
    EXPECT_TRUE(restarted) << "the tab shows that the service restarted its answer";
    RecordSummaryGenerationState done = *generator.state(record->id());
    EXPECT_EQ(done.text, "The budget was approved.");
    EXPECT_EQ(done.failureReason, std::nullopt);
    EXPECT_FALSE(done.isRetrying);
    // Matches the two deltas after the reset and their 11 + 13 = 24 characters. With the draft
    // counted in, it would be 4 and 37.
    EXPECT_EQ(done.progress, (RecordSummaryGenerationState::Progress{2, 24}));

    EXPECT_EQ(readFileContents(record->summaryFilePath()->fileSystemPath()), "The budget was approved.");
    EXPECT_TRUE(record->hasSummary());
    // The expected text is rendered anew from the record's present fields and the files on disk,
    // so a record file that lags behind either of them fails.
    EXPECT_EQ(readFileContents(record->recordFilePath()->fileSystemPath()),
              RecordMarkdownMetadata(*record, true)
                  .frontMatter(record->title(), "The budget was approved.",
                               readFileContents(record->notesFilePath()->fileSystemPath()),
                               readFileContents(record->transcriptFilePath()->fileSystemPath())));

    // The account is refreshed once after the summary.
    auto after = [&] {
      std::vector<std::string> lines;
      auto all = server_->requests();
      for (std::size_t i = requestsBefore; i < all.size(); ++i) lines.push_back(all[i].method + " " + all[i].path);
      return lines;
    };
    // The generation's task may end before the refresh is sent, so its arrival is waited for.
    // Running the loop until idle afterwards gives a surplus refresh the chance to show up.
    ASSERT_TRUE(loop_.runUntil([&] {
      auto lines = after();
      return !lines.empty() && lines.back() == "GET /v1/session";
    }));
    loop_.runUntilIdle();
    std::vector<std::string> lines = after();
    auto summary = std::find(lines.begin(), lines.end(), "POST /v1/summaries");
    ASSERT_NE(summary, lines.end());
    // Counted from the summary request onwards, since the session may also be asked for before it.
    // The single POST shows that the restart happened within one answer and was not a second
    // request.
    EXPECT_EQ(std::count(summary, lines.end(), "GET /v1/session"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /v1/summaries"), 1);
  }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  testing::FakeKeychain keychain_;
  std::optional<Bundle> bundle_;
  std::optional<LoopbackHttpsServer> server_{std::in_place, fixture_.scratch()};
  // Members are initialized in the order they are declared: the server needs the fixture's scratch
  // directory, and the origin needs the port of the running server.
  std::string origin_ = "https://127.0.0.1:" + std::to_string(server_->port());
  std::mutex mutex_;
  std::map<std::string, std::string> accounts_;  // guarded by mutex_
};

TEST_F(RootSummaryGenerationTest, AJustTranscribedRecordIsSummarizedOnItsOwnAndAnotherByHand) {
  auto root = makeRoot();
  root->start();
  ASSERT_TRUE(root->summaryServerConfiguration());

  std::shared_ptr<Record> recorded = storeRecord(*root, "Harbour review", "");
  transcribeOnceReady(*root, recorded);
  const std::shared_ptr<RecordJobOutcomes>& queue = root->jobQueue().outcomes;
  // The queue has left exactly one event for the transcribed record. No summary has started yet;
  // that takes the call to handlePendingSummaryCompletions below.
  ASSERT_EQ(queue->pendingCompletionEvents().size(), 1u);
  EXPECT_TRUE(queue->pendingCompletionEvents()[0].isEligibleAtCompletion);

  std::shared_ptr<Record> other = storeRecord(*root, "Quay planning", "We planned the quay.");
  const std::vector<std::shared_ptr<Record>> records{recorded, other};
  // Both records are handed over, but only the first has an event. The call uses that event up, so
  // the same call afterwards finds nothing to do and answers idle.
  expectRestartThenSummary(*root, recorded, [&] { return root->handlePendingSummaryCompletions(records); });
  EXPECT_TRUE(queue->pendingCompletionEvents().empty());
  EXPECT_EQ(root->handlePendingSummaryCompletions(records), RecordSummaryStartResult::idle);

  expectRestartThenSummary(*root, other, [&] {
    return root->startManualSummary(other, "", readFileContents(other->transcriptFilePath()->fileSystemPath()), "");
  });
  auto posts = server_->requests();
  // Filters a copy of the log down to the summary requests in order of arrival: the automatic one
  // first, then the manual one.
  std::erase_if(posts, [](const LoopbackHttpsServer::Request& request) { return request.path != "/v1/summaries"; });
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(parseJson(posts[0].body).value("transcript", "").find(kSummarySentence), std::string::npos);
  EXPECT_EQ(parseJson(posts[1].body).value("transcript", ""), "We planned the quay.");
  EXPECT_EQ(parseJson(posts[1].body).value("template", ""),
            AppStrings(AppLanguage::en).text(StringKey::defaultMeetingSummaryPrompt));
}

// A build without a summary service: a just transcribed record gets no
// automatic summary and no automatic title, and shows no failure for either;
// a summary asked for by hand says the service is not set up. Nothing is sent.
TEST_F(RootSummaryGenerationTest, WithoutAServiceNothingIsAttemptedAndAManualSummarySaysSo) {
  auto root = makeRoot(false);
  root->start();
  ASSERT_FALSE(root->summaryServerConfiguration());
  // Both features must be switched on, or their silence below would prove nothing about the
  // missing service.
  ASSERT_TRUE(root->appSettings().isSummaryAutogenerationEnabled());
  ASSERT_TRUE(root->appSettings().generatesMeetingTitles());

  std::shared_ptr<Record> recorded = storeRecord(*root, "Harbour review", "");
  // Marked eligible and saved before the transcription, so that an attempt at a title would have a
  // record to work on and would show in this state.
  recorded->setMeetingTitleStateRawValue(std::string(rawValue(MeetingTitleState::eligible)));
  root->modelContainer().mainContext().save();
  transcribeOnceReady(*root, recorded);
  const std::shared_ptr<RecordJobOutcomes>& queue = root->jobQueue().outcomes;
  loop_.runUntilIdle();
  EXPECT_TRUE(queue->pendingCompletionEvents().empty());
  EXPECT_EQ(root->handlePendingSummaryCompletions({recorded}), RecordSummaryStartResult::idle);
  RecordSummaryGenerator& generator = *root->recordSummaryGenerator();
  // No state at all differs from a state with a failure reason: the latter is what the manual
  // start below leaves behind.
  EXPECT_EQ(generator.state(recorded->id()), std::nullopt) << "no failure for a summary never attempted";
  EXPECT_EQ(recorded->meetingTitleState(), MeetingTitleState::eligible) << "the title was not attempted";

  std::shared_ptr<Record> other = storeRecord(*root, "Quay planning", "We planned the quay.");
  // startManualSummary passes on that no service is set up, and the generator answers with a
  // failure and keeps the reason as the record's state.
  EXPECT_EQ(root->startManualSummary(other, "", readFileContents(other->transcriptFilePath()->fileSystemPath()), ""),
            RecordSummaryStartResult::failed);
  const std::optional<RecordSummaryGenerationState> state = generator.state(other->id());
  ASSERT_TRUE(state);
  ASSERT_EQ(state->failureReason, SummaryFailureReason::of(SummaryFailureReason::Case::apiNotConfigured));
  EXPECT_EQ(state->failureReason->localizedMessage(AppStrings(AppLanguage::en)), "The summary server is not set up.");
  // Connections are counted, not requests, so even one opened without a request would fail the
  // test.
  EXPECT_EQ(server_->connectionCount(), 0);
}

}  // namespace
}  // namespace korvello
