/*
 * Tests the termination bookkeeping through its public calls: what is refused while an update
 * installs or termination runs, which recording token counts, the order of the cleanup sequence,
 * and the way of an interrupted recording's duration into the recovery file and back into its
 * record. The base fixture holds a main loop, a fresh storage and a scratch directory; a derived
 * one adds a store on disk with one saved record. The termination sequence is spawned on the main
 * actor and pumped by the test's loop until it ends. Writes go to real scratch files, or to a
 * memory file system where a power cut is simulated.
 */
#include "app/startup/app_termination_storage.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/startup/testing/fake_termination_update_hooks.h"
#include "records/testing/fake_recording_termination_stop.h"
#include "records/testing/test_record.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/memory_durable_file_system.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

using Storage = AppTerminationStorage;
using Kind = Storage::CleanupToken::Kind;

// For the tests that care only about the registration, not about what runs.
Storage::CleanupOperation noop() {
  return []() -> Task<void> { co_return; };
}

// A directory that cannot be opened gives an empty list, so a comparison with expected names fails
// instead of crashing. The names come in the order of `readdir`, which is unspecified; expecting
// more than one would need a sort.
std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // Every directory also lists itself and its parent, which would spoil a check for exactly one
    // file.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The temporary stream closes at the end of the statement, so the bytes are there for the next
// reader. It creates no parent directory, and a failed open goes unreported.
void writeFile(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class AppTerminationStorageTest : public ::testing::Test {
protected:
  // Runs the termination sequence on the main actor to its end.
  void terminate() {
    // Set only after the awaited sequence has returned, so the loop below stops when the last step
    // is over, not when it has merely started.
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await storage_->runTerminationCleanup();
      done = true;
    });
    // A failing ASSERT leaves this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  // A stop answering `duration`, kept alive by the fixture: the storage
  // holds it weakly.
  std::weak_ptr<RecordingTerminationStop> durationOf(std::optional<double> duration) {
    // Each call adds a stop and `emplace_back` answers a reference to it, from which the weak
    // pointer is made. Without the entry in `stops_` the stop would be gone before the storage
    // could ask it.
    return stops_.emplace_back(testing::ScriptedRecordingTerminationStop::answering(duration));
  }

  // Declared first, hence destroyed last: the storage and the stops go while the main loop still
  // exists.
  TestMainLoop loop_;
  std::vector<std::shared_ptr<RecordingTerminationStop>> stops_;
  std::shared_ptr<Storage> storage_ = Storage::make();
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-termination-test");
  // Only named here, not created. Tests that persist into it without `createDirectories` rely on
  // the writer to make it.
  std::string dataDirectory_ = joinPath(dir_.path(), "Korvello");
  // Spelled out instead of using `kRecoveryFileName`, so changing that constant fails these tests.
  // A file left by an earlier launch would no longer be found under a new name.
  std::string recoveryPath_ = joinPath(dataDirectory_, "pending_duration_recovery.json");
};

// Takes the guard through its states in turn: idle, update installing, cleanup pending, recording
// running, terminating. Updates and file work exclude each other in both directions.
TEST_F(AppTerminationStorageTest, AnUpdateInstallationAndTerminationRefuseNewWork) {
  EXPECT_TRUE(storage_->allowsNewWork());
  EXPECT_FALSE(storage_->hasPendingTerminationWork());

  auto update = storage_->acquireUpdateInstallation();
  ASSERT_TRUE(update);
  EXPECT_FALSE(storage_->acquireUpdateInstallation()) << "one update token at a time";
  EXPECT_FALSE(storage_->allowsNewWork());
  EXPECT_FALSE(storage_->registerCleanup(Kind::summary, noop()));
  EXPECT_FALSE(storage_->beginRecording(Uuid::random(), durationOf(1)));

  // A random id matches no held token, so the exclusion has to stay. Otherwise a late release by
  // an earlier holder could end the installation of a newer one.
  storage_->releaseUpdateInstallation(Storage::UpdateInstallationToken{Uuid::random()});  // stale
  EXPECT_FALSE(storage_->allowsNewWork());
  storage_->releaseUpdateInstallation(*update);
  EXPECT_TRUE(storage_->allowsNewWork());

  // An update cannot start while a cleanup is pending or a recording runs.
  auto cleanup = storage_->registerCleanup(Kind::documentSync, noop());
  ASSERT_TRUE(cleanup);
  EXPECT_TRUE(storage_->hasPendingTerminationWork());
  EXPECT_FALSE(storage_->acquireUpdateInstallation());
  storage_->release(*cleanup);
  storage_->release(*cleanup);  // an absent entry is no error
  auto recording = storage_->beginRecording(Uuid::random(), durationOf(1));
  ASSERT_TRUE(recording);
  EXPECT_FALSE(storage_->acquireUpdateInstallation());
  storage_->endRecording(*recording);
  // False only when both the released cleanup and the ended recording are gone, so it checks both
  // kinds of release at once.
  EXPECT_FALSE(storage_->hasPendingTerminationWork());

  // Sets the flag alone, without the sequence, so the refusals below come from the flag.
  storage_->setTerminating(true);
  bool ran = false;
  // The refused operation notes whether it ran. Had it been stored in spite of the empty answer,
  // the `terminate()` below would run it and set `ran`.
  EXPECT_FALSE(storage_->registerCleanup(Kind::postRecording, [&]() -> Task<void> {
    ran = true;
    co_return;
  }));
  EXPECT_FALSE(storage_->acquireUpdateInstallation());
  EXPECT_FALSE(storage_->beginRecording(Uuid::random(), durationOf(1)));
  EXPECT_FALSE(storage_->allowsNewWork());
  terminate();
  EXPECT_FALSE(ran);
}

// The second start takes over and makes the first token worthless, so ending the first must not
// end the second. The hooks are told once per start and once for the real end, not for the stale
// one: 1 + 1 + 0 + 1 = 3.
TEST_F(AppTerminationStorageTest, OneRecordingTokenAtATime) {
  auto hooks = std::make_shared<testing::FakeTerminationUpdateHooks>();
  // Refers into the fake, which the local `hooks` keeps alive for the whole test.
  int& reservationChanges = hooks->reservationChanges;
  storage_->setUpdateHooks(hooks);
  Uuid firstRecord = Uuid::random();
  Uuid secondRecord = Uuid::random();
  auto first = storage_->beginRecording(firstRecord, durationOf(1));
  auto second = storage_->beginRecording(secondRecord, durationOf(2));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(reservationChanges, 2);
  EXPECT_FALSE(storage_->isActiveRecording(*first));
  EXPECT_TRUE(storage_->isActiveRecording(*second));
  EXPECT_EQ(storage_->activeRecordingRecordID(), secondRecord);

  storage_->endRecording(*first);  // stale: nothing changes
  EXPECT_TRUE(storage_->isActiveRecording(*second));
  EXPECT_EQ(reservationChanges, 2);
  storage_->endRecording(*second);
  EXPECT_FALSE(storage_->isActiveRecording(*second));
  EXPECT_FALSE(storage_->activeRecordingRecordID());
  EXPECT_EQ(reservationChanges, 3);
}

// The cleanups are registered in another order than the expected one, so the sequence has to come
// from their kinds. The whole list of steps is compared: a missing, repeated or misplaced step
// fails, and so do the extra entries that the steps add when a rule is broken.
TEST_F(AppTerminationStorageTest, TerminationRunsEveryStepInOrderOnTheMainActor) {
  auto container = store::ModelContainer::open(recordsSchema(), joinPath(dir_.path(), "records.store"));
  storage_->setModelContainer(container.get());
  // Inserted but not saved, so the context has changes during the whole sequence. Both the check
  // for an early save and the one for the final save depend on it.
  container->mainContext().insert(testing::makeTestRecord(Uuid::random(), "t"));

  std::vector<std::string> steps;
  bool allOnMainActor = true;
  std::optional<Storage::CleanupToken> summaryToken;
  // `name` is captured by value because the outer call is over when the cleanup runs; the other
  // captures are locals of the test. A coroutine lambda reads its captures from the closure, not
  // from its own frame, so the function object has to live until the awaited task ends.
  auto step = [&](std::string name) -> Storage::CleanupOperation {
    return [&, name]() -> Task<void> {
      allOnMainActor = allOnMainActor && MainActor::isCurrent();
      co_await hopTo(globalExecutor());  // a real suspension off the main actor
      // Back on the main actor before `steps` and the storage are touched, as neither has a lock.
      co_await hopTo(MainActor::executor());
      steps.push_back(name);
      // Summary follows directly after postRecording, so the release below hits an operation that
      // has not started yet.
      if (name == "postRecording") {
        // Released while the sequence runs: still awaited. New work is refused.
        storage_->release(*summaryToken);
        if (storage_->registerCleanup(Kind::summary, noop())) steps.push_back("late registration accepted");
      }
      // Document synchronization is the last kind. If the changes are still unsaved here, the save
      // comes after the cleanups.
      if (name == "documentSync" && !container->mainContext().hasChanges()) steps.push_back("saved too early");
    };
  };
  Uuid recordID = Uuid::random();
  auto stop = std::make_shared<testing::ScriptedRecordingTerminationStop>([&](Uuid id) -> Task<std::optional<double>> {
    allOnMainActor = allOnMainActor && MainActor::isCurrent();
    // The identifier is checked because a question about a wrong record would otherwise get the
    // same 42.5 and go unnoticed.
    steps.push_back(id == recordID ? "refresh" : "refresh of another record");
    co_return 42.5;
  });
  // The storage holds `stop` weakly; the local shared pointer has to last until the sequence has
  // asked it.
  auto recording = storage_->beginRecording(recordID, stop);
  for (Kind kind : {Kind::documentSync, Kind::summary, Kind::postRecording, Kind::recordingImport,
                    Kind::modelInstallation, Kind::codexPlugin}) {
    // Indexed by the value of the kind, so the names stand in the order of the enumeration:
    // `Kind::summary` is 2 and gives "summary". Reordering the enumeration means reordering this
    // table.
    static const char* names[] = {"recordingImport", "postRecording", "summary", "documentSync", "codexPlugin",
                                  "modelInstallation"};
    auto token = storage_->registerCleanup(kind, step(names[static_cast<int>(kind)]));
    ASSERT_TRUE(token);
    // Has to be set before the sequence starts, as the postRecording step dereferences it.
    if (kind == Kind::summary) summaryToken = token;
  }
  EXPECT_TRUE(storage_->hasPendingTerminationWork());

  terminate();
  EXPECT_EQ(steps, (std::vector<std::string>{"refresh", "codexPlugin", "modelInstallation", "recordingImport",
                                             "postRecording", "summary", "documentSync"}));
  EXPECT_TRUE(allOnMainActor);
  EXPECT_FALSE(container->mainContext().hasChanges()) << "the main context is saved at the end";
  EXPECT_TRUE(storage_->isTerminating());
  EXPECT_FALSE(storage_->hasPendingTerminationWork()) << "tables emptied, refresh removed";
  EXPECT_EQ(storage_->activeRecordingRecordID(), recordID) << "kept for the recovery writer";
  EXPECT_FALSE(storage_->isActiveRecording(*recording)) << "terminating";

  // Comes after the sequence, which fetches the last duration. Written earlier, the file would
  // hold the 0 of the start instead of 42.5.
  storage_->persistDurationRecovery(FileURL::directory(dataDirectory_));
  EXPECT_EQ(parseJson(readFileContents(recoveryPath_)), (Json{{"recordID", recordID.uuidString()}, {"duration", 42.5}}));
  EXPECT_FALSE(storage_->activeRecordingRecordID());
  // The container is a local of this test and dies before the fixture's storage, which must not
  // keep a pointer to it.
  storage_->setModelContainer(nullptr);
}

// A stop may have no duration to give. The recording is still written, with the 0 set by
// `beginRecording`, rather than left out of the file.
TEST_F(AppTerminationStorageTest, ARefreshWithoutADurationKeepsTheZeroOfTheStart) {
  Uuid recordID = Uuid::random();
  storage_->beginRecording(recordID, durationOf(std::nullopt));
  terminate();
  storage_->persistDurationRecovery(FileURL::directory(dataDirectory_));
  EXPECT_EQ(parseJson(readFileContents(recoveryPath_)), (Json{{"recordID", recordID.uuidString()}, {"duration", 0.0}}));
}

// Three outcomes in turn: without a recording nothing is written, a failed write keeps the
// recording for another try, and a successful one replaces the older file and clears the
// recording.
TEST_F(AppTerminationStorageTest, TheRecoveryFileIsWrittenDurablyOrTheStateIsKept) {
  storage_->persistDurationRecovery(FileURL::directory(dataDirectory_));
  EXPECT_FALSE(pathExists(recoveryPath_)) << "nothing to write without a recording";

  Uuid recordID = Uuid::random();
  storage_->beginRecording(recordID, durationOf(7));
  testing::CapturingLogSink log;
  // A regular file where a directory is needed makes the creation of "blocked/Korvello" fail. This
  // works for root too, whom file permissions would not stop.
  writeFile(joinPath(dir_.path(), "blocked"), "");
  storage_->persistDurationRecovery(FileURL::directory(joinPath(dir_.path(), "blocked/Korvello")));
  EXPECT_TRUE(log.contains("Failed to persist recording duration recovery data", LogLevel::error));
  EXPECT_EQ(storage_->activeRecordingRecordID(), recordID) << "a failed write keeps the state";

  // An older file is replaced whole, through a temporary sibling.
  createDirectories(dataDirectory_);
  // The padding makes the old content longer than a compact new one, so overwriting in place
  // without truncation would leave a tail that no longer parses.
  writeFile(recoveryPath_, R"({"recordID":"old","duration":1,"padding":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})");
  storage_->persistDurationRecovery(FileURL::directory(dataDirectory_));
  // The duration is 0 and not 7 because the sequence never ran here, and only the sequence asks
  // the stop.
  EXPECT_EQ(parseJson(readFileContents(recoveryPath_)), (Json{{"recordID", recordID.uuidString()}, {"duration", 0.0}}));
  EXPECT_EQ(listDirectory(dataDirectory_), std::vector<std::string>{"pending_duration_recovery.json"})
      << "no temporary sibling is left behind";
  EXPECT_FALSE(storage_->activeRecordingRecordID());
  ::unlink(recoveryPath_.c_str());
  // With the file removed, a second write would show: a new file could come only from a recording
  // that was not cleared.
  storage_->persistDurationRecovery(FileURL::directory(dataDirectory_));
  EXPECT_FALSE(pathExists(recoveryPath_)) << "the state was cleared by the successful write";
}

// A power cut at any call of the write leaves no recovery file or a whole
// one, and the state for a later try; a write that returned survives it.
TEST_F(AppTerminationStorageTest, APowerCutWhilePersistingLeavesNoFileOrAWholeOne) {
  using testing::MemoryDurableFileSystem;
  // This path exists only in the memory file system; the real home directory is not touched.
  const FileURL data = FileURL::directory("/home/u/.local/share/Korvello");
  const FileURL recovery = data.appending(Storage::kRecoveryFileName, false);
  const Uuid recordID = Uuid::random();
  const Json expected = {{"recordID", recordID.uuidString()}, {"duration", 0.0}};
  // Gives a file system whose data directory is itself durable. A new directory survives a cut
  // only once its parent is synchronized, so the levels from Korvello up to home are synchronized
  // one by one. The restart then leaves the state a later launch would find.
  auto prepared = [&] {
    auto memory = std::make_unique<MemoryDurableFileSystem>();
    memory->createDirectories(data);
    for (FileURL level = data; level.fileSystemPath() != "/"; level = level.deletingLastPathComponent()) {
      memory->synchronizeDirectory(level);
    }
    // The loop ends on reaching "/" without synchronizing it, yet "/" holds the entry of "home".
    memory->synchronizeDirectory(FileURL::directory("/"));
    memory->restart();
    return memory;
  };
  // A new storage for each round, because a successful write clears the recording. No sequence
  // runs, hence the expected duration of 0.
  auto recording = [&] {
    std::shared_ptr<Storage> storage = Storage::make();
    storage->beginRecording(recordID, durationOf(std::nullopt));
    return storage;
  };

  // The first round runs uncut and counts the calls of the write. The loop then cuts before each
  // of them, so a call added to the writer later is covered as well.
  std::size_t calls = 0;
  {
    auto memory = prepared();
    auto storage = recording();
    storage->persistDurationRecovery(data, *memory);
    EXPECT_FALSE(storage->activeRecordingRecordID());
    calls = memory->callCount();
    // The write has returned and the storage has forgotten the recording, so from here on the file
    // is the only copy of the duration.
    memory->crash();
    ASSERT_TRUE(memory->contents(recovery));
    EXPECT_EQ(parseJson(*memory->contents(recovery)), expected);
  }
  for (std::size_t cut = 0; cut < calls; ++cut) {
    SCOPED_TRACE("cut before call " + std::to_string(cut));
    auto memory = prepared();
    auto storage = recording();
    memory->crashAfterCalls(cut);
    storage->persistDurationRecovery(data, *memory);
    // Guards the test itself: a round in which the cut never happened would prove nothing.
    ASSERT_TRUE(memory->hasCrashed());
    memory->restart();
    EXPECT_EQ(storage->activeRecordingRecordID(), recordID) << "the state stays for a later try";
    // Both outcomes are right: an early cut leaves no file, a late one may leave the whole new
    // file though the write did not finish. A partial file would not parse to `expected`.
    if (const std::optional<std::string> bytes = memory->contents(recovery)) EXPECT_EQ(parseJson(*bytes), expected);
    EXPECT_EQ(memory->directoryEntries(data).size(), memory->contents(recovery) ? 1u : 0u)
        << "no temporary is left behind";
  }
}

// Prepares what the next launch finds: a store on disk with one saved record of duration 5, and a
// data directory in which the tests place a recovery file.
class DurationRecoveryApplyTest : public AppTerminationStorageTest {
protected:
  void SetUp() override {
    AppTerminationStorageTest::SetUp();
    createDirectories(dataDirectory_);
    container_ = store::ModelContainer::open(recordsSchema(), joinPath(dir_.path(), "records.store"));
    record_ = testing::makeTestRecord(recordID_, "Sync", 5);
    container_->mainContext().insert(record_);
    container_->mainContext().save();
  }

  // Opens a second container on the same file, so it sees what was saved and not the changed
  // object in memory. If the apply step forgot to save, the old duration would show here. `at(0)`
  // throws on an empty store instead of reading past the end.
  double storedDuration() {
    auto other = store::ModelContainer::open(recordsSchema(), joinPath(dir_.path(), "records.store"));
    auto records = other->mainContext().fetch<Record>();
    return records.at(0)->duration();
  }

  // Fixed rather than random, because the JSON texts of the cases spell it out.
  Uuid recordID_ = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  std::unique_ptr<store::ModelContainer> container_;
  std::shared_ptr<Record> record_;
};

TEST_F(DurationRecoveryApplyTest, AppliesTheDurationAndRemovesTheFile) {
  struct Case {
    const char* name;
    std::string content;
    double expectedDuration;
  };
  const Case cases[] = {
      {"upper-case identifier", R"({"recordID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","duration":61.25})", 61.25},
      {"lower-case identifier, extra member",
       R"({"recordID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","duration":3,"other":true})", 3},
      {"duration 0", R"({"recordID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","duration":0})", 0},
      {"record gone", R"({"recordID":"00000000-0000-4000-8000-000000000000","duration":99})", 0},
  };
  // The cases share one record, so each starts from the duration the one before left. "record
  // gone" expects 0 because "duration 0" left it, not because 99 was turned into 0.
  for (const auto& c : cases) {
    writeFile(recoveryPath_, c.content);
    Storage::applyPendingDurationRecovery(*container_, FileURL::directory(dataDirectory_));
    // The file goes even when its record no longer exists; otherwise every later launch would try
    // it again.
    EXPECT_FALSE(pathExists(recoveryPath_)) << c.name;
    EXPECT_EQ(storedDuration(), c.expectedDuration) << c.name;
  }
  // No file: nothing to do.
  EXPECT_NO_THROW(Storage::applyPendingDurationRecovery(*container_, FileURL::directory(dataDirectory_)));
}

// A damaged recovery file may cost the duration, but not the start-up. The cases break the syntax,
// the shape, the types and the range in turn, and the record has to keep its 5 each time.
TEST_F(DurationRecoveryApplyTest, AnUnusableFileIsSetAsideAndStartUpGoesOn) {
  // A valid member, so that the cases built with it fail for their duration alone. There, 1e999 is
  // beyond the largest double, about 1.8e308.
  const std::string id = R"("recordID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
  const std::pair<const char*, std::string> cases[] = {
      {"torn write", R"({"recordID":"E621E1F8-C36C-495A-93FC-0C24)"},
      {"empty file", ""},
      {"not an object", "[1,2]"},
      {"negative duration", "{" + id + R"(,"duration":-1})"},
      {"duration as text", "{" + id + R"(,"duration":"5"})"},
      {"missing duration", "{" + id + "}"},
      {"identifier not a UUID", R"({"recordID":"record-1","duration":5})"},
      {"identifier not text", R"({"recordID":7,"duration":5})"},
      {"overflowing duration", "{" + id + R"(,"duration":1e999})"},
  };
  for (const auto& [name, content] : cases) {
    // A new sink for each case, so an error logged by an earlier one cannot satisfy the check
    // below.
    testing::CapturingLogSink log;
    writeFile(recoveryPath_, content);
    ASSERT_NO_THROW(Storage::applyPendingDurationRecovery(*container_, FileURL::directory(dataDirectory_))) << name;
    EXPECT_FALSE(pathExists(recoveryPath_)) << name;
    // The set-aside file of the previous case is still there, so this also shows that a newer one
    // replaces it.
    EXPECT_EQ(readFileContents(recoveryPath_ + ".corrupt"), content) << name;
    EXPECT_TRUE(log.contains("pending_duration_recovery.json", LogLevel::error)) << name;
    EXPECT_EQ(storedDuration(), 5) << name;
    // The next launch is not blocked either.
    EXPECT_NO_THROW(Storage::applyPendingDurationRecovery(*container_, FileURL::directory(dataDirectory_))) << name;
  }

  // Unreadable: a directory in place of the file.
  ::unlink((recoveryPath_ + ".corrupt").c_str());
  // The ".corrupt" file of the loop had to go first, since a rename cannot put a directory over a
  // regular file.
  createDirectories(recoveryPath_);
  EXPECT_NO_THROW(Storage::applyPendingDurationRecovery(*container_, FileURL::directory(dataDirectory_)));
  EXPECT_FALSE(pathExists(recoveryPath_));
  EXPECT_TRUE(pathExists(recoveryPath_ + ".corrupt"));
}

}  // namespace
}  // namespace korvello
