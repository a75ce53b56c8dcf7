// A recording queued at launch goes all the way to an outside reader: the
// root on a private data root transcribes it once the window is ready (with
// a scripted engine standing in for the speech models), and the real
// meeting-library server, started on the same root, finds the meeting and
// reads its transcript.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/root/testing/run_command.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>


#include "app/root/production_application_root.h"
#include "app/root/testing/mcp_stdio_client.h"
#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/testing/small_file_system.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/directory/record_library_coordinating.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/testing/captured_record_values.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/post_recording_intake.h"
#include "transcription/queue/testing/confirmed_incomplete_journal.h"

namespace korvello {
namespace {

using Engine = testing::ScriptedFullAudioTranscriptionEngine;

// Spoken into the test audio and also returned by the scripted engine. The searches for
// "lighthouse" depend on it: the word is in no record title, so a match has to come from a
// transcript.
constexpr std::string_view kSentence = "The lighthouse budget was approved on Tuesday.";

class RootMeetingAccessEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override { fixture_.installStandInSpeechModels(); }

  void TearDown() override { loop_.runUntilIdle(); }

  // The record enters the queue as a finished import does.
  void admit(PostRecordingIntake& queue, const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot) {
    // Two layers: the optional stays empty until the coroutine finishes, and the expected inside
    // it then holds either the admission or the intake's failure.
    std::optional<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admitted;
    // The coroutine refers to this function's locals, so the function must keep running the loop
    // until the result is there.
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      PostRecordingIntakeRequest request{.record = record, .snapshot = snapshot};
      admitted = co_await queue.admit(std::move(request));
    });
    // A failed ASSERT leaves only this helper. The calling test goes on and fails at its own later
    // checks.
    ASSERT_TRUE(loop_.runUntil([&] { return admitted.has_value(); }));
    ASSERT_TRUE(admitted->has_value());
    EXPECT_EQ(**admitted, PostRecordingAdmission::queued);
  }

  // May be called again in one test: each root gets the same data root, which is how a relaunch is
  // played. The engine factory is shared too, so engines_ covers the roots of the whole test.
  std::unique_ptr<ProductionApplicationRoot> makeRoot() {
    ProductionApplicationRoot::Dependencies dependencies = fixture_.rootDependencies(storage_.get());
    dependencies.codexPluginClient = fixture_.codex;
    dependencies.whisperCppSondrelEngines = engineFactory_;
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // Speech of the test's own making, as the recorder leaves it: AAC in m4a.
  std::string makeSpeech() {
    const std::string wav = joinPath(fixture_.scratch(), "speech.wav");
    const std::string m4a = joinPath(fixture_.scratch(), "speech.m4a");
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
    // result. If a tool is absent, the file is too.
    EXPECT_TRUE(testing::runCommand({"espeak-ng", "-w", wav, std::string(kSentence)}));
    // The option -nostdin keeps ffmpeg from reading the test's own input, and -y lets it replace a
    // file from an earlier call. The result is stereo at 48 kHz.
    EXPECT_TRUE(testing::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-ac", "2", "-ar", "48000", "-c:a",
                     "aac", m4a}));
    return m4a;
  }

  // A finished recording stored the way the recorder leaves it.
  std::shared_ptr<Record> storeRecording(ProductionApplicationRoot& root, const std::string& speech,
                                         const std::string& title = "Harbour review") {
    // One fixed date for each record made here, so the records of a test differ by title and id,
    // not by time.
    const Date date = dateFromSecondsSince1970(1741166130);
    const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
    RecordFileSet files = RecordFileSet::createNew(title, date, recordsDirectory, *TimeZone::named("UTC"));
    writeDataAtomically(readFileContents(speech), files.audioURL.fileSystemPath());
    Record::InitialValues values = testing::capturedRecordValues(title, date, files);
    // The same length as the 3.0 given to the scripted engines.
    values.duration = 3;
    values.recordLanguage = RecordLanguage::locale(AppLanguage::en);
    values.transcriptFormat = TranscriptFormat::plain;
    values.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
    auto record = std::make_shared<Record>(values);
    record->setSpeakerDataFilePath(files.speakerDataURL);
    RecordMarkdownMetadata metadata(*record, false);
    // Written in place: the launch sweep of the records directory, running
    // beside the test, takes a hidden temporary sibling for a leftover.
    writeFileContents(files.recordURL.fileSystemPath(), metadata.frontMatter(record->title(), "", "", ""));
    // Saved before returning, so callers can queue the record or publish the catalog at once.
    store::ModelContext& context = root.modelContainer().mainContext();
    context.insert(record);
    context.save();
    return record;
  }

  // Waits for the root to finish getting ready, which also lifts the startup suspension of the job
  // queue. Call it after start.
  void ready(ProductionApplicationRoot& root) {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await root.ready();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  std::shared_ptr<testing::ScriptedWhisperCppSondrelEngines> engineFactory_ =
      std::make_shared<testing::ScriptedWhisperCppSondrelEngines>(std::string(kSentence), 3.0);
  // A view into the factory's own list, so it shows engines made later as well. It has to be
  // declared after engineFactory_, from which it is initialised.
  std::vector<std::shared_ptr<Engine>>* engines_ = &engineFactory_->made;
};

TEST_F(RootMeetingAccessEndToEndTest, ARecordingQueuedAtLaunchIsTranscribedOnceReadyAndReadByTheMeetingServer) {
  const std::string speech = makeSpeech();
  ASSERT_TRUE(pathExists(speech));
  auto root = makeRoot();
  root->start();
  const CodexPluginReceipt receipt = fixture_.codexReceipt();
  // Access is granted while the library is still empty, so the meeting the server finds later
  // cannot have been published by this call.
  root->meetingAccessProjection()->grantAccess(receipt, {});

  std::shared_ptr<Record> record = storeRecording(*root, speech);
  const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
  const JobQueueFaces& queue = root->jobQueue();
  admit(*queue.intake, record, PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(recordsDirectory)));
  // Gives the queue every chance to start the job. That the record is still pending afterwards
  // shows that the suspension holds it, not a lack of time.
  loop_.runUntilIdle();
  EXPECT_TRUE(queue.control->isStartupSuspended());
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_TRUE(engines_->empty()) << "nothing runs before the window is ready";

  ready(*root);
  // The long limit only bounds a hang, as the wait ends with the last job. A failed job would end
  // it too, hence the status check that follows.
  ASSERT_TRUE(loop_.runUntil([&] { return !queue.control->hasActiveOrQueuedJobs(); }, std::chrono::seconds(120)));
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed);
  // One engine and one call: the job ran once and was not repeated when the suspension ended.
  ASSERT_EQ(engines_->size(), 1u);
  EXPECT_EQ(engines_->front()->count("transcribe"), 1);
  EXPECT_NE(readFileContents(record->transcriptFilePath()->fileSystemPath()).find(kSentence), std::string::npos);

  // The server shares nothing with the root but the data root, so what it answers has been written
  // to disk.
  testing::McpStdioClient client(KORVELLO_MCP_TEST_HOST, fixture_.dataRoot());
  ASSERT_TRUE(client.initialize());

  const Json found = client.callTool("search_meetings", Json{{"query", "lighthouse"}});
  ASSERT_TRUE(found.is_object()) << found.dump();
  ASSERT_EQ(found.value("matches", Json::array()).size(), 1u) << found.dump();
  const std::string recordID = found["matches"][0].value("recordID", "");
  // Compared as parsed ids, because the server and the catalog do not spell them in the same
  // letter case.
  EXPECT_EQ(Uuid::parse(recordID), record->id());

  // Sends back the id exactly as the search gave it, the way an outside reader chains the two
  // tools.
  const Json material = client.callTool("read_material", Json{{"recordID", recordID}, {"section", "transcript"}});
  ASSERT_TRUE(material.is_object()) << material.dump();
  EXPECT_EQ(material.value("status", ""), "available");
  EXPECT_NE(material.value("text", "").find(kSentence), std::string::npos) << material.dump();

  // A word the meeting never had finds nothing.
  const Json missing = client.callTool("search_meetings", Json{{"query", "submarine"}});
  EXPECT_EQ(missing.value("matches", Json::array()).size(), 0u) << missing.dump();
}

// A failed record is published as partial only when its progress journal
// proves an incomplete transcript of the record's own job.
TEST_F(RootMeetingAccessEndToEndTest, AFailedRecordIsPartialOnlyWhenItsJournalProvesItsOwnJobIncomplete) {
  const std::string audio = fixture_.dataRoot().appending("audio.m4a", false).fileSystemPath();
  // Plain bytes will do as audio: this test never makes the root ready, so no job opens the file.
  writeDataAtomically("audio", audio);
  auto root = makeRoot();
  root->start();
  const CodexPluginReceipt receipt = fixture_.codexReceipt();
  root->meetingAccessProjection()->grantAccess(receipt, {});
  std::shared_ptr<Record> record = storeRecording(*root, audio);
  const Uuid identity = Uuid::random();
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  // The identity is set before the snapshot is taken and the record saved, so both journals below
  // are measured against this one job.
  record->setPostRecordingJobIdentity(identity);
  root->modelContainer().mainContext().save();
  const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
  const PostRecordingJobSnapshot snapshot =
      PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(recordsDirectory));
  const RecognitionAudioRange range{0, 0, 16000};

  // Rebuilds the catalog and reads it back from disk, as a server would see it. The result is the
  // record's completeness, an empty string if its entry has none, or "absent" if the record is not
  // listed, so a missing record cannot pass for an unknown one.
  const auto completenessAfterRebuild = [&] {
    root->meetingAccessProjection()->rebuildCatalog();
    const Json catalog =
        Json::parse(readFileContents(fixture_.dataRoot().appending("meeting-access/v1/catalog.json",
                                                                   false).fileSystemPath()));
    for (const Json& meeting : catalog.value("records", Json::array())) {
      if (meeting.value("id", "") == record->id().uuidString()) return meeting.value("completeness", "");
    }
    return std::string("absent");
  };
  EXPECT_EQ(completenessAfterRebuild(), "unknown") << "no journal";
  // This journal and the next have the same snapshot and range and differ in the job identity
  // alone. The step from "unknown" to "partial" can therefore only come from the identity.
  testing::confirmedIncompleteJournal(snapshot, Uuid::random(), {range}).write(snapshot.transcriptURL);
  EXPECT_EQ(completenessAfterRebuild(), "unknown") << "the journal of another job";
  // Written for the same transcript URL, so it takes the place of the other job's journal.
  testing::confirmedIncompleteJournal(snapshot, identity, {range}).write(snapshot.transcriptURL);
  EXPECT_EQ(completenessAfterRebuild(), "partial");
}

// Records moved into a folder through the window's own commands carry it in
// the catalog a connection publishes, and the server answers it.
TEST_F(RootMeetingAccessEndToEndTest, RecordsMovedIntoAFolderCarryItInTheCatalogAndTheServersAnswers) {
  const std::string audio = fixture_.dataRoot().appending("audio.m4a", false).fileSystemPath();
  writeDataAtomically("audio", audio);
  auto root = makeRoot();
  root->start();
  std::shared_ptr<Record> first = storeRecording(*root, audio, "Harbour review");
  std::shared_ptr<Record> second = storeRecording(*root, audio, "Quay survey");
  // The third record stays outside the folder. Without it, a catalog or a search that ignored
  // folders could still pass.
  storeRecording(*root, audio, "Budget call");
  RecordLibraryCoordinating& coordinator = *root->recordDirectory().library;
  std::shared_ptr<RecordFolder> folder;
  bool moved = false;
  auto moving = spawn(TaskPriority::userInitiated, MainActor::executor(), [&]() -> Task<void> {
    // Creates the folder and moves the first record into it in one command. The second record
    // takes the other way in, through moveItem.
    folder = co_await coordinator.createFolder("Port", std::nullopt, first, root->modelContainer().mainContext());
    co_await coordinator.moveItem(second, folder, false);
    // Set last, so the wait below succeeds only if both commands came to their end.
    moved = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return moved; }));
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(second->folder(), folder);

  // Granted after the moves, since granting is what writes the catalog read next.
  root->meetingAccessProjection()->grantAccess(fixture_.codexReceipt(), {});
  const Json catalog =
      Json::parse(readFileContents(fixture_.dataRoot().appending("meeting-access/v1/catalog.json",
                                                                 false).fileSystemPath()));
  // Keyed by title, which works because the three titles differ.
  std::map<std::string, Json> folderOf;
  for (const Json& meeting : catalog.value("records", Json::array()))
    folderOf[meeting.value("title", "")] = meeting.value("folderID", Json(nullptr));
  const Json expected = folder->id().uuidString();
  EXPECT_EQ(folderOf["Harbour review"], expected) << catalog.dump();
  EXPECT_EQ(folderOf["Quay survey"], expected) << catalog.dump();
  EXPECT_EQ(folderOf["Budget call"], Json(nullptr)) << catalog.dump();

  testing::McpStdioClient client(KORVELLO_MCP_TEST_HOST, fixture_.dataRoot());
  ASSERT_TRUE(client.initialize());
  // No query, only the folder: the matches are then the folder's records, whatever their text.
  const Json found = client.callTool("search_meetings", Json{{"folderID", folder->id().uuidString()}});
  ASSERT_TRUE(found.is_object()) << found.dump();
  std::set<std::string> titles;
  for (const Json& match : found.value("matches", Json::array())) {
    titles.insert(match.value("title", ""));
    // The server answers with ids in lower case, while the catalog above holds them as uuidString
    // gives them.
    EXPECT_EQ(match.value("folderID", Json(nullptr)), folder->id().lowercaseString()) << match.dump();
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Harbour review", "Quay survey"})) << found.dump();
}

// A coding agent searches the library while the window renames a record,
// moves another in and out of a folder and edits a third one's notes: each
// record stays listed while its files change, and a search that meets files
// no longer matching their entries counts them against its coverage. So a
// search that says it is complete lists every finished meeting, and no
// excerpt holds another meeting's words.
TEST_F(RootMeetingAccessEndToEndTest, ASearchBesideRenamesMovesAndNoteEditsIsCompleteOnlyWithEveryMeeting) {
  const std::string audio = fixture_.dataRoot().appending("audio.m4a", false).fileSystemPath();
  writeDataAtomically("audio", audio);
  auto root = makeRoot();
  root->start();
  // Each word marks one record and stands in its title, transcript and notes. None of them occurs
  // in the shared wording, so finding one in another record's excerpt proves a mix-up.
  const std::vector<std::string> words{"alpha", "bravo", "charlie", "delta", "echo"};
  std::vector<std::shared_ptr<Record>> records;
  std::map<Uuid, std::string> wordOf;
  for (const std::string& word : words) {
    std::shared_ptr<Record> record = storeRecording(*root, audio, "Meeting " + word);
    writeDataAtomically("Agenda: the " + word + " figures.\n", record->transcriptFilePath()->fileSystemPath());
    writeDataAtomically("Agenda notes on " + word + ".\n", record->notesFilePath()->fileSystemPath());
    // The two statuses make the record a finished meeting without the queue ever running.
    record->setAudioPreparationStatusRawValue("ready");
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    records.push_back(record);
    wordOf[record->id()] = word;
  }
  root->modelContainer().mainContext().save();
  root->meetingAccessProjection()->grantAccess(fixture_.codexReceipt(), {});
  // All five must be listed before the searches begin, or a complete search with fewer would not
  // be a fault.
  ASSERT_EQ(root->meetingAccessProjection()->catalogStore().readCatalog().records.size(), words.size());

  // The tally of the searching thread. Incomplete and refused searches are allowed outcomes while
  // files change; only an entry in faults fails the test.
  struct Seen {
    int complete = 0;
    int incomplete = 0;
    int refused = 0;  // the catalog changed under the search
    std::vector<std::string> faults;
  };
  // Guards seen, which the searcher fills while the main thread looks at it between rounds.
  std::mutex guard;
  Seen seen;
  std::atomic<bool> stop{false};
  // A thread of its own, because the main thread has to run the loop that carries out the edits.
  // It reports through seen rather than by assertions and ends at the first search without an
  // answer.
  std::thread searcher([&] {
    testing::McpStdioClient client(KORVELLO_MCP_TEST_HOST, fixture_.dataRoot());
    if (!client.initialize()) {
      const std::lock_guard lock(guard);
      seen.faults.push_back("the server did not start");
      return;
    }
    for (int n = 0; !stop; ++n) {
      // The limit lies well above the five meetings, so it never shortens a list and makes a
      // complete search look short.
      Json arguments{{"limit", 50}};
      // Searches alternate: number 0 lists everything, number 1 asks for "agenda", and so on. The
      // word is in each transcript and in each notes file, edited or not, so both kinds should
      // find all five meetings.
      if (n % 2 == 1) arguments["query"] = "agenda";
      // The raw request is used because the error flag of the reply is needed to tell a refusal
      // from a result.
      const Json reply = client.request("tools/call", Json{{"name", "search_meetings"}, {"arguments", arguments}});
      // Locked only once the reply is in, so a slow search does not hold up the main thread.
      const std::lock_guard lock(guard);
      if (!reply.is_object() || !reply.contains("result")) {
        seen.faults.push_back("no answer");
        return;
      }
      const Json& result = reply["result"];
      if (result.value("isError", false)) {
        ++seen.refused;
        continue;
      }
      const Json found = result.value("structuredContent", Json());
      const Json coverage = found.value("coverage", Json::object());
      std::set<Uuid> listed;
      // Excerpts are checked before coverage is looked at, so an incomplete search may miss
      // meetings but still may not mix them.
      for (const Json& match : found.value("matches", Json::array())) {
        const std::optional<Uuid> id = Uuid::parse(match.value("recordID", ""));
        if (!id || !wordOf.contains(*id)) {
          seen.faults.push_back("a meeting nobody made: " + match.dump());
          continue;
        }
        listed.insert(*id);
        const std::string material = match.value("material", Json::object()).dump();
        for (const std::string& word : words) {
          // For example, the meeting of "bravo" with "alpha" in its material is a fault. Only the
          // material is searched, not the title.
          if (word != wordOf.at(*id) && material.find(word) != std::string::npos)
            seen.faults.push_back("another meeting's words: " + match.dump());
        }
      }
      // A reply that does not say it is complete counts as incomplete.
      if (!coverage.value("complete", false)) {
        ++seen.incomplete;
        continue;
      }
      // A claim of completeness is held to three numbers: eligible meetings, scanned meetings and
      // distinct ids listed must each be five.
      ++seen.complete;
      if (coverage.value("eligibleMeetings", 0) != static_cast<int>(words.size()) ||
          coverage.value("scannedMeetings", 0) != static_cast<int>(words.size()) || listed.size() != words.size())
        seen.faults.push_back("complete without every meeting: " + found.dump());
    }
  });

  RecordEditCoordinating& edits = *root->recordDirectory().edits;
  RecordLibraryCoordinating& library = *root->recordDirectory().library;
  store::ModelContext& context = root->modelContainer().mainContext();
  std::shared_ptr<RecordFolder> folder;
  const auto started = std::chrono::steady_clock::now();
  int rounds = 0;
  bool failed = false;
  // Rounds of one rename, one move and one notes edit, a short pause after
  // each so that searches also fall between changes.
  const auto enough = [&] {
    // Enough means at least two seconds, four rounds and three complete searches. Four rounds take
    // the second record into the folder, out, in and out again.
    const std::lock_guard lock(guard);
    return std::chrono::steady_clock::now() - started >= std::chrono::seconds(2) && rounds >= 4 &&
           seen.complete >= 3;
  };
  // The twenty seconds bound the test if complete searches stay rare. The check after the loop
  // then asks for one only.
  while (!failed && !enough() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    bool done = false;
    const int round = rounds;
    auto editing = spawn(TaskPriority::userInitiated, MainActor::executor(), [&]() -> Task<void> {
      // Named, not temporaries of the co_await expressions: g++ 12 destroys
      // some of those twice.
      try {
        Task<void> renaming = edits.renameRecord(records[0], "Meeting alpha " + std::to_string(round));
        co_await std::move(renaming);
        // Round 0 creates the folder with the second record in it. After that odd rounds move the
        // record out and even ones move it back, so each round is a real change.
        if (!folder) {
          Task<std::shared_ptr<RecordFolder>> creating =
              library.createFolder("Port", std::nullopt, records[1], context);
          folder = co_await std::move(creating);
        } else {
          Task<void> moving = library.moveItem(records[1], round % 2 == 0 ? folder : nullptr, false);
          co_await std::move(moving);
        }
        std::shared_ptr<Record> edited = records[2];
        const std::string text = "Agenda notes on charlie, edit " + std::to_string(round) + ".\n";
        // Holds its record and text by value, since it is handed over and run by the coordinator.
        // The notes path is read only when the body runs, so it is the path of that moment.
        RecordEditCoordinating::RecordOperationBody write = [edited, text]() -> Task<void> {
          writeDataAtomically(text, edited->notesFilePath()->fileSystemPath());
          co_return;
        };
        Task<void> operation = edits.performRecordOperation(edited, std::move(write));
        co_await std::move(operation);
      } catch (...) {
        // The exception is kept as a flag, and done is still set after it, so the wait below ends
        // at once instead of timing out.
        failed = true;
      }
      done = true;
    });
    // Not an assertion: the searcher must be stopped and joined first.
    if (!loop_.runUntil([&] { return done; })) {
      ADD_FAILURE() << "an edit never ended";
      break;
    }
    ++rounds;
    const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    // Waits by running the loop rather than sleeping, so work that the edits left on the main
    // actor continues during the pause.
    loop_.runUntil([&] { return std::chrono::steady_clock::now() >= pause; });
  }
  // Stopping and joining come before the checks: from here on no other thread touches seen, and it
  // is read without the lock.
  stop = true;
  searcher.join();
  EXPECT_FALSE(failed) << "an edit failed";
  // Rounds count from 0, so after four of them the last title is "Meeting alpha 3".
  EXPECT_EQ(records[0]->title(), "Meeting alpha " + std::to_string(rounds - 1));
  EXPECT_GE(seen.complete, 1) << "no search came between the changes";
  EXPECT_TRUE(seen.faults.empty()) << seen.faults.size() << " faulty searches of " << seen.complete << " complete, "
                                   << seen.incomplete << " incomplete and " << seen.refused
                                   << " refused; the first: " << seen.faults.front();
}

// A library restored from a backup onto another disk (`cp -a` to the same
// place on a new file system): every file keeps its path and bytes, but not
// its device and inode, which the catalog vouches for. The server reads
// nothing it cannot vouch for; once the application has launched on the
// copy, it reads every meeting.
TEST_F(RootMeetingAccessEndToEndTest, ALibraryRestoredOntoAnotherDiskIsReadWholeOnceTheApplicationLaunchesThere) {
  // The test needs a file system of its own. Where the machine cannot provide one, it is skipped
  // with the reason.
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  const std::string speech = makeSpeech();
  const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
  std::set<std::string> recordIDs;
  {
    // This root lives only in the inner block, so the application has ended before its library is
    // copied and removed.
    auto root = makeRoot();
    root->start();
    root->meetingAccessProjection()->grantAccess(fixture_.codexReceipt(), {});
    const JobQueueFaces& queue = root->jobQueue();
    // Both records carry the same speech, so the one query must find both of them.
    for (const char* title : {"Harbour review", "Quay survey"}) {
      std::shared_ptr<Record> record = storeRecording(*root, speech, title);
      admit(*queue.intake, record, PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(recordsDirectory)));
      recordIDs.insert(record->id().lowercaseString());
    }
    ready(*root);
    ASSERT_TRUE(loop_.runUntil([&] { return !queue.control->hasActiveOrQueuedJobs(); }, std::chrono::seconds(120)));
    // Lets the work that follows the last job finish before the root is destroyed and the files
    // are copied.
    loop_.runUntilIdle();
  }
  // Each search starts a new server, so an answer after the restore cannot rest on what an earlier
  // one had open or remembered.
  const auto search = [&] {
    testing::McpStdioClient client(KORVELLO_MCP_TEST_HOST, fixture_.dataRoot());
    EXPECT_TRUE(client.initialize());
    return client.callTool("search_meetings", Json{{"query", "lighthouse"}});
  };
  const Json before = search();
  ASSERT_EQ(before.value("matches", Json::array()).size(), 2u) << before.dump();

  // The backup and its restore onto a file system of its own.
  const std::string library = fixture_.dataRoot().fileSystemPath();
  const std::string backup = joinPath(fixture_.scratch(), "backup");
  ASSERT_TRUE(testing::runCommand({"cp", "-a", library, backup}));
  ASSERT_TRUE(testing::runCommand({"rm", "-rf", library}));
  // Takes the place of the library under the same path, with 64 << 20 bytes, that is 64 MiB.
  // Declared before the second root, it is also destroyed after it.
  testing::SmallFileSystem disk(library, 64 << 20);
  // The "/." copies the contents of the backup into the existing directory. Without it the library
  // would end up one level deeper, in a directory named "backup".
  ASSERT_TRUE(testing::runCommand({"cp", "-a", backup + "/.", library + "/"}));

  // Searched before any root runs on the copy, so the catalog is still the one from the old disk.
  const Json restored = search();
  ASSERT_TRUE(restored.is_object()) << restored.dump();
  EXPECT_GT(restored["coverage"].value("unreadableSections", 0), 0)
      << "sections whose files the catalog does not vouch for are not read: " << restored.dump();

  // The second launch does not grant access again: the grant came over with the files. Nor does
  // the test queue any job, so the texts read below are the restored ones.
  auto root = makeRoot();
  root->start();
  ready(*root);
  loop_.runUntilIdle();
  const Json found = search();
  ASSERT_TRUE(found.is_object()) << found.dump();
  // The default of -1 makes a missing count fail here, while the default of 0 did the same for the
  // opposite check above.
  EXPECT_EQ(found["coverage"].value("unreadableSections", -1), 0) << found.dump();
  EXPECT_TRUE(found["coverage"].value("complete", false)) << found.dump();
  std::set<std::string> matched;
  // Keeps the ids as the server spelled them, to be sent back to it below, while matched holds
  // them in the lower case of recordIDs. An id that does not parse is left out of matched.
  std::vector<std::string> served;
  for (const Json& match : found.value("matches", Json::array())) {
    served.push_back(match.value("recordID", ""));
    if (std::optional<Uuid> id = Uuid::parse(served.back())) matched.insert(id->lowercaseString());
  }
  EXPECT_EQ(matched, recordIDs) << found.dump();
  testing::McpStdioClient client(KORVELLO_MCP_TEST_HOST, fixture_.dataRoot());
  ASSERT_TRUE(client.initialize());
  for (const std::string& recordID : served) {
    // Finding a meeting is not enough: each transcript must also be readable in the new place and
    // still hold the sentence.
    const Json material = client.callTool("read_material", Json{{"recordID", recordID}, {"section", "transcript"}});
    EXPECT_EQ(material.value("status", ""), "available") << material.dump();
    EXPECT_NE(material.value("text", "").find(kSentence), std::string::npos) << material.dump();
  }
}

}  // namespace
}  // namespace korvello
