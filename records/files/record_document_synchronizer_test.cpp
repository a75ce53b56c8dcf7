/*
 * Runs the record document synchronizer against real files, with a hand-advanced clock and a main
 * loop that the test itself turns, so each wait ends exactly when a test says. A debounce test
 * schedules a request, turns the loop until the task sleeps, advances the clock, lets the work
 * settle and compares the file with the fixture's rendering. Write attempts are recorded before
 * the real durable replacement runs, and fakes for termination and record work let a test refuse
 * either one. Live transcript updates are synchronous calls, so their tests read the files
 * straight afterwards and use inode numbers to tell an edit in place from a replacement.
 */
#include "records/files/record_document_synchronizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/file_error.h"
#include "records/files/record_file_service.h"
#include "records/testing/fake_app_termination_cleanup_registration.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/record_files_fixture.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::RecordFilesFixture;
using Update = ProgressiveTranscriptUpdate;
using Registration = AppTerminationCleanupRegistration;


// Shared setup for both groups of tests: one synchronizer, the clock and loop that drive it, and a
// log of the paths it tried to write. Nothing asynchronous moves unless a test turns the loop, so
// every wait goes through one of the helpers below.
class RecordDocumentSynchronizerTest : public ::testing::Test {
protected:
  // The synchronizer is built in the body because makeSynchronizer reads the coordinator, the
  // termination registration and the clock, which are ready only once the members have been
  // initialised.
  RecordDocumentSynchronizerTest() {
    synchronizer_ = makeSynchronizer(nullptr);
  }

  // The delay sleeps on `clock_` unless one is given.
  std::shared_ptr<RecordDocumentSynchronizer> makeSynchronizer(
      std::shared_ptr<RecordDirectoryCoordinating> directoryCoordinator,
      RecordDocumentSynchronizer::SyncDelay delay = nullptr, RecordDocumentSynchronizer::SyncDelay retryDelay = nullptr,
      std::shared_ptr<DurableFileSystem> fileSystem = nullptr) {
    // Stands in front of the production write. The path is noted before the refusal is decided, so
    // refused attempts count too, while a write skipped because the bytes are equal never gets
    // here. The lambda holds the fixture by plain pointer, so the synchronizer must not write
    // after the fixture is gone.
    auto write = [this](std::string_view bytes, const std::string& path) {
      writes_.push_back(path);
      // Counts down the refusals: with 2 set, the first two attempts throw ENOSPC and leave the
      // file alone, and the third reaches the disk.
      if (fullDiskWrites_ > 0) {
        --fullDiskWrites_;
        throwFileError("write", path, ENOSPC);
      }
      RecordDocumentSynchronizer::productionAtomicWrite()(bytes, path);
    };
    // Without a delay of its own a test gets the production wait of 300 ms, measured on the manual
    // clock; the timings in the tests below rest on that number.
    if (!delay) delay = RecordDocumentSynchronizer::productionSyncDelay(clock_);
    return std::make_shared<RecordDocumentSynchronizer>(
        coordinator_, std::move(directoryCoordinator), std::move(delay), write,
        std::make_shared<SummaryArtifactPublisher>(DurableFileSystem::production(),
                                                   hiddenSiblings_),
        terminationRegistration_, std::move(retryDelay), std::move(fileSystem));
  }

  // Runs an async operation on the main actor to its end; rethrows its error.
  template <class F>
  void onMain(F body) {
    // Locals of this call, written by the spawned task through references; turning the loop until
    // done is set keeps them alive for as long as the task needs them.
    bool done = false;
    std::exception_ptr error;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&, body]() -> Task<void> {
      try {
        Task<void> task = body();
        co_await std::move(task);
      } catch (...) {
        // The exception is carried out of the task and rethrown to the caller below, which is what
        // lets a test wrap onMain in EXPECT_THROW or a try block.
        error = std::current_exception();
      }
      // Set after the catch, so an operation that fails ends the wait just as one that succeeds.
      done = true;
    });
    // The task sits on the main actor's queue and moves only while this thread turns the loop;
    // blocking here instead would leave it unstarted.
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
    if (error) std::rethrow_exception(error);
  }

  // Call this between scheduling and advancing. A debounce task starts its sleep only when the
  // loop has run it, and time advanced before that would not count towards its wait. The count
  // must match exactly, so it also shows that no extra wait is left behind.
  void waitForSleepers(std::size_t count) {
    ASSERT_TRUE(loop_.runUntil([&] { return clock_.sleeperCount() == count; }));
  }
  // Moves the time, then runs whatever that woke until the loop has nothing ready. Work that
  // continues on another thread may need runUntil or settle as well.
  void advance(MonotonicClock::duration by) {
    clock_.advance(by);
    loop_.runUntilIdle();
  }
  // Waits for the debounce tasks to leave the pending map, then drains what they queued last, such
  // as the release of the cleanup, before a test looks at the final state.
  void settle() {
    ASSERT_TRUE(loop_.runUntil([&] { return synchronizer_->pendingTaskCount() == 0; }));
    loop_.runUntilIdle();
  }
  // Counts attempts, refused ones included, not successful replacements. The record must have a
  // record file path, since it is dereferenced unchecked.
  int writesOf(const Record& record) const {
    return static_cast<int>(std::count(writes_.begin(), writes_.end(), record.recordFilePath()->fileSystemPath()));
  }

  TestMainLoop loop_;
  ManualClock clock_;
  ArtifactHiddenSiblings hiddenSiblings_;
  RecordFilesFixture files_;
  // A termination storage in miniature: keeps registered cleanups by token.
  std::shared_ptr<testing::FakeAppTerminationCleanupRegistration> terminationRegistration_ =
      std::make_shared<testing::FakeAppTerminationCleanupRegistration>(Registration::CleanupToken::Kind::documentSync);
  // A shorthand bound to the object behind the pointer above, so it has to be declared after that
  // pointer.
  testing::FakeAppTerminationCleanupRegistration& termination_ = *terminationRegistration_;
  std::shared_ptr<RecordArtifactTransactionCoordinator> coordinator_ =
      std::make_shared<RecordArtifactTransactionCoordinator>();
  // Paths in the order of the attempts; the launch check's test relies on the order as well as the
  // count.
  std::vector<std::string> writes_;
  // The next writes the disk refuses for want of space.
  int fullDiskWrites_ = 0;
  // Declared last and therefore released first, while the clock its delay refers to, the loop and
  // the write log still exist.
  std::shared_ptr<RecordDocumentSynchronizer> synchronizer_;
};

// A retry wait on the manual clock. The coroutine keeps only a reference while it sleeps, so the
// clock has to outlive it.
Task<void> sleepFiveSeconds(MonotonicClock& clock) { co_await sleepFor(clock, 5s); }

TEST_F(RecordDocumentSynchronizerTest, ABurstForOneRecordGivesOneWriteOfTheNewestRequest) {
  auto record = files_.makeRecord("a", "notes");
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  advance(100ms);
  // Changed between the two requests, so finding this title in the file shows that the single
  // write rendered the record's later state.
  record->setTitle("renamed");
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  // This is 399 ms after the first request but only 299 ms after the second. Had the first wait
  // survived, its write would have landed at 300 ms; the last millisecond below completes the
  // second wait.
  advance(299ms);
  EXPECT_EQ(writesOf(*record), 0) << "the wait restarted with the second request";
  EXPECT_TRUE(synchronizer_->isTerminationCleanupRegistered());
  advance(1ms);
  settle();
  EXPECT_EQ(writesOf(*record), 1);
  EXPECT_EQ(RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath()),
            RecordFilesFixture::renderedRecordFile(*record));
  EXPECT_NE(RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath()).find("title: 'renamed'"),
            std::string::npos);
  // The counter has to come back to zero and the cleanup has to be given up once nothing is
  // pending; a registration left behind would still be held when the application ends.
  EXPECT_EQ(synchronizer_->activeSynchronizations(), 0);
  EXPECT_FALSE(synchronizer_->isTerminationCleanupRegistered());
  ASSERT_EQ(termination_.completed.size(), 1u) << "the last request completes the cleanup";
  EXPECT_TRUE(termination_.held.empty());
}

// The application root owns the clock, but the window or a task may still
// hold the synchronizer when the root goes: a write scheduled then still
// waits on a live clock and lands.
TEST_F(RecordDocumentSynchronizerTest, AWriteOutlivingTheClocksOwnerWaitsOnTheSharedClock) {
  auto owned = std::make_shared<ManualClock>();
  std::weak_ptr<ManualClock> clock = owned;
  synchronizer_ = makeSynchronizer(nullptr, RecordDocumentSynchronizer::productionSyncDelay(owned));
  // From here only the copy inside the delay keeps the clock alive, and the weak pointer lets the
  // test watch it without extending its life.
  owned.reset();
  ASSERT_FALSE(clock.expired()) << "the delay shares the clock";

  auto record = files_.makeRecord("a", "notes");
  record->setTitle("renamed");
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  // The fixture's waitForSleepers looks at its own clock, so the wait on this separate one is
  // spelled out.
  ASSERT_TRUE(loop_.runUntil([&] { return clock.lock()->sleeperCount() == 1; }));
  clock.lock()->advance(300ms);
  settle();
  EXPECT_EQ(writesOf(*record), 1);
  EXPECT_NE(RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath()).find("title: 'renamed'"),
            std::string::npos);

  // Dropping the synchronizer drops its delay and with it the last reference to the clock. The
  // loop is drained first, so that a finished task does not hold one a moment longer.
  synchronizer_.reset();
  loop_.runUntilIdle();
  EXPECT_TRUE(clock.expired()) << "the clock goes with the last synchronizer";
}

TEST_F(RecordDocumentSynchronizerTest, TwoRecordsAreWrittenEachAfterItsOwnDelay) {
  auto first = files_.makeRecord("first");
  auto second = files_.makeRecord("second");
  ASSERT_TRUE(synchronizer_->scheduleSync(first));
  waitForSleepers(1);
  advance(200ms);
  ASSERT_TRUE(synchronizer_->scheduleSync(second));
  waitForSleepers(2);
  // At 300 ms the first record is due, while the second, requested at 200 ms, has waited only 100
  // ms. It becomes due at 500 ms, after the next advance of 200 ms.
  advance(100ms);
  ASSERT_TRUE(loop_.runUntil([&] { return writesOf(*first) == 1; }));
  EXPECT_EQ(writesOf(*second), 0);
  EXPECT_EQ(termination_.held.size(), 1u) << "one registration serves all records";
  advance(200ms);
  settle();
  EXPECT_EQ(writesOf(*second), 1);
  // The shared registration is completed once, after the second record, and not when the first one
  // finishes.
  EXPECT_EQ(termination_.completed.size(), 1u);
}

TEST_F(RecordDocumentSynchronizerTest, UnchangedBytesAndMissingPathsWriteNothing) {
  auto record = files_.makeRecord("same", "n");
  RecordFilesFixture::writeFile(record->recordFilePath()->fileSystemPath(),
                                RecordFilesFixture::renderedRecordFile(*record));
  // A replacement renames a new file into place and so gives the path another inode. The same
  // number afterwards shows that the file was not even rewritten with equal bytes.
  ino_t before = lstatPath(record->recordFilePath()->fileSystemPath())->st_ino;
  auto bare = files_.makeRecord("bare");
  // A record without a record file path is still accepted for scheduling; its write then does
  // nothing, and the empty log shows that this is not treated as a failure.
  bare->setRecordFilePath(std::nullopt);
  testing::CapturingLogSink log;
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  ASSERT_TRUE(synchronizer_->scheduleSync(bare));
  waitForSleepers(2);
  advance(300ms);
  settle();
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(lstatPath(record->recordFilePath()->fileSystemPath())->st_ino, before);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(termination_.completed.size(), 1u);
}

TEST_F(RecordDocumentSynchronizerTest, AFailedWriteIsLoggedByTypeAndDropped) {
  auto record = files_.makeRecord("broken");
  // These bytes are not valid UTF-8, so the notes cannot be read as text and the rendering fails
  // before any write is attempted.
  RecordFilesFixture::writeFile(record->notesFilePath()->fileSystemPath(), "\xff\xfe");
  testing::CapturingLogSink log;
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  advance(300ms);
  settle();
  EXPECT_TRUE(log.contains("Record document synchronization failed with type: korvello::FileError"));
  EXPECT_FALSE(pathExists(record->recordFilePath()->fileSystemPath()));
  // Only a lack of disk space keeps a request for another try. This failure is dropped, and the
  // record is written again only after a new request.
  EXPECT_TRUE(synchronizer_->pendingRequests().empty());
}

// A full disk refuses the write: the request stays pending (the termination
// flush would still write it), is tried again after each retry delay, told
// once in the log, and lands once there is room.
TEST_F(RecordDocumentSynchronizerTest, AWriteTheFullDiskRefusedIsTriedAgainUntilItLands) {
  synchronizer_ = makeSynchronizer(nullptr, nullptr, [this] { return sleepFiveSeconds(clock_); });
  auto record = files_.makeRecord("a", "notes");
  // Gives the rendered file a value to recognise at the end: 77.4 seconds appear there as the
  // whole number 77.
  record->setDuration(77.4);
  fullDiskWrites_ = 2;
  testing::CapturingLogSink log;
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  advance(300ms);
  // The sleeper is now the retry wait of five seconds, no longer the debounce. The attempts fall
  // at 0.3 s, 5.3 s and 10.3 s; the first two use up the refusals and the third lands.
  waitForSleepers(1);
  EXPECT_EQ(writesOf(*record), 1);
  EXPECT_EQ(synchronizer_->pendingRequests().size(), 1u) << "the refused write stays pending";
  EXPECT_TRUE(synchronizer_->isTerminationCleanupRegistered());
  advance(4s);
  EXPECT_EQ(writesOf(*record), 1) << "no retry before its delay";
  advance(1s);
  waitForSleepers(1);
  EXPECT_EQ(writesOf(*record), 2);
  advance(5s);
  settle();
  EXPECT_EQ(writesOf(*record), 3);
  const std::string written = RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath());
  EXPECT_EQ(written, RecordFilesFixture::renderedRecordFile(*record));
  EXPECT_NE(written.find("durationSeconds: 77\n"), std::string::npos) << written;
  // Two attempts were refused but only one line may say so, otherwise a disk that stays full would
  // add a line every five seconds.
  int failures = 0;
  for (const auto& line : log.lines()) failures += line.message.find("synchronization failed") != std::string::npos;
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(synchronizer_->pendingRequests().empty());
  EXPECT_FALSE(synchronizer_->isTerminationCleanupRegistered());
}

TEST_F(RecordDocumentSynchronizerTest, SynchronizeNowDuringTheWaitEndsWithoutWriting) {
  auto record = files_.makeRecord("now");
  onMain([&] { return synchronizer_->synchronizeNow(record->id()); });  // nothing pending: returns at once
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  // Called while the debounce still sleeps, this cancels the wait and returns once the task has
  // ended: no sleeper is left and the cleanup is completed. Nothing is written, and the second
  // that passes below confirms that no write comes later.
  onMain([&] { return synchronizer_->synchronizeNow(record->id()); });
  EXPECT_EQ(clock_.sleeperCount(), 0u);
  advance(1s);
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(termination_.completed.size(), 1u);
}

TEST_F(RecordDocumentSynchronizerTest, TerminationWritesPendingRequestsAtOnceAndCompletesItsToken) {
  auto first = files_.makeRecord("t1", "one");
  auto second = files_.makeRecord("t2", "two");
  ASSERT_TRUE(synchronizer_->scheduleSync(first));
  ASSERT_TRUE(synchronizer_->scheduleSync(second));
  waitForSleepers(2);
  ASSERT_EQ(termination_.held.size(), 1u);
  // Token and cleanup are copied out before the cleanup runs, because completing it removes the
  // entry from the map they are read from.
  Uuid token = termination_.held.begin()->first;
  Registration::Cleanup cleanup = termination_.held.begin()->second;
  onMain([cleanup] { return cleanup(); });
  EXPECT_EQ(writesOf(*first), 1);
  EXPECT_EQ(writesOf(*second), 1);
  ASSERT_EQ(termination_.completed.size(), 1u);
  EXPECT_EQ(termination_.completed[0].id, token);
  // The flush wrote both records without any time passing, and it must also end their debounce
  // waits, or each record would be due a second time.
  EXPECT_EQ(clock_.sleeperCount(), 0u);

  // Two separate reasons to refuse: first no new work may start, then the registration itself is
  // rejected. In both cases scheduleSync returns false and must leave neither a pending request
  // nor a registration behind.
  termination_.startsAllowed = false;
  EXPECT_FALSE(synchronizer_->scheduleSync(first));
  EXPECT_FALSE(synchronizer_->isTerminationCleanupRegistered());
  termination_.startsAllowed = true;
  termination_.rejects = true;
  EXPECT_FALSE(synchronizer_->scheduleSync(first));
  EXPECT_TRUE(synchronizer_->pendingRequests().empty());
}

// The launch's check: a record whose file tells its values is read and left
// alone, without a record operation; only the others are written, each in a
// record operation of its own. More records than one visit of the main
// actor takes, the odd ones spread among them.
TEST_F(RecordDocumentSynchronizerTest, TheLaunchCheckWritesOnlyTheRecordFilesThatDifferFromTheirRecords) {
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  synchronizer_ = makeSynchronizer(directory);
  std::vector<std::shared_ptr<Record>> records;
  // With the three added below the check gets 153 records, of which 149 have a file that already
  // matches.
  for (int i = 0; i < 150; ++i) {
    auto record = files_.makeRecord("told" + std::to_string(i), "notes " + std::to_string(i));
    RecordFilesFixture::writeFile(record->recordFilePath()->fileSystemPath(),
                                  RecordFilesFixture::renderedRecordFile(*record));
    records.push_back(record);
  }
  auto renamed = records[70];
  renamed->setTitle("renamed since");
  auto missing = files_.makeRecord("missing", "n");
  // Inserted at index 3, ahead of the renamed record, which thereby moves from 70 to 71. The
  // expected order of writes, missing before renamed, follows from these positions, and records[0]
  // stays a matching one.
  records.insert(records.begin() + 3, missing);
  auto unreadable = files_.makeRecord("unreadable");
  RecordFilesFixture::writeFile(unreadable->notesFilePath()->fileSystemPath(), "\xff\xfe");
  records.insert(records.begin() + 100, unreadable);
  auto bare = files_.makeRecord("bare");
  bare->setRecordFilePath(std::nullopt);
  records.push_back(bare);
  // Taken before the check, so that a needless replacement of a matching file would show as a
  // changed inode.
  const ino_t toldInode = lstatPath(records[0]->recordFilePath()->fileSystemPath())->st_ino;

  testing::CapturingLogSink log;
  synchronizer_->checkRecordFiles(records);
  ASSERT_TRUE(synchronizer_->recordFileCheck());
  onMain([&] { return synchronizer_->recordFileCheck()->value(); });

  EXPECT_EQ(writes_, (std::vector<std::string>{missing->recordFilePath()->fileSystemPath(),
                                                renamed->recordFilePath()->fileSystemPath()}));
  // The unreadable record takes a record operation but adds no path to the writes, since its
  // rendering fails first. The record without a path takes none at all.
  EXPECT_EQ(directory->beginRecordOperationCount, 3) << "the two behind and the one that cannot be read";
  EXPECT_EQ(RecordFilesFixture::readFile(renamed->recordFilePath()->fileSystemPath()),
            RecordFilesFixture::renderedRecordFile(*renamed));
  EXPECT_EQ(RecordFilesFixture::readFile(missing->recordFilePath()->fileSystemPath()),
            RecordFilesFixture::renderedRecordFile(*missing));
  EXPECT_EQ(lstatPath(records[0]->recordFilePath()->fileSystemPath())->st_ino, toldInode);
  EXPECT_TRUE(log.contains("Record document synchronization failed with type: korvello::FileError"));
  // The check writes directly within each record's work and uses neither the debounce tasks nor
  // the termination cleanup, so both stay empty.
  EXPECT_EQ(synchronizer_->pendingTaskCount(), 0u);
  EXPECT_FALSE(synchronizer_->isTerminationCleanupRegistered());
}

// Fails the reading of one file and notes every file opened for reading.
class FailingReads final : public testing::ForwardingDurableFileSystem {
public:
  // Set before the check starts and not changed after that, since it is read without the mutex.
  std::string unreadable;
  std::mutex mutex;
  std::vector<std::string> opened;

  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
    {
      // The check reads on the shared pool, so files may be opened from other threads. The lock
      // covers only the note, not the opening itself, and the path is noted before the failure so
      // that refused files are listed too.
      std::lock_guard lock(mutex);
      opened.push_back(file.fileSystemPath());
    }
    if (file.fileSystemPath() == unreadable) throwFileError("open", unreadable, EIO);
    return ForwardingDurableFileSystem::openForReading(file);
  }
};

TEST_F(RecordDocumentSynchronizerTest, TheLaunchCheckReadsThroughTheFileSystemItIsGiven) {
  auto fileSystem = std::make_shared<FailingReads>();
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  synchronizer_ = makeSynchronizer(directory, nullptr, nullptr, fileSystem);
  auto told = files_.makeRecord("told", "n");
  auto unreadable = files_.makeRecord("unreadable", "n");
  // Both files match their records on disk, so the only thing that can set one of them apart is
  // the read that fails.
  for (const auto& record : {told, unreadable}) {
    RecordFilesFixture::writeFile(record->recordFilePath()->fileSystemPath(),
                                  RecordFilesFixture::renderedRecordFile(*record));
  }
  fileSystem->unreadable = unreadable->recordFilePath()->fileSystemPath();

  testing::CapturingLogSink log;
  synchronizer_->checkRecordFiles({told, unreadable});
  onMain([&] { return synchronizer_->recordFileCheck()->value(); });

  // The record file it cannot read there is behind, and only that one; its
  // write reads it there too, and fails as a write that cannot read does.
  EXPECT_EQ(directory->beginRecordOperationCount, 1);
  // The write compares with the existing file before replacing it. As that read fails as well, the
  // atomic write is never reached.
  EXPECT_TRUE(writes_.empty());
  EXPECT_TRUE(log.contains("Record document synchronization failed with type: korvello::FileError"));
  std::lock_guard lock(fileSystem->mutex);
  // Looks for the record file and the notes of both records among the opened paths: reads that
  // went around the given file system would be missing here.
  for (const auto& record : {told, unreadable}) {
    for (const auto& path : {record->recordFilePath(), record->notesFilePath()}) {
      EXPECT_NE(std::find(fileSystem->opened.begin(), fileSystem->opened.end(), path->fileSystemPath()),
                fileSystem->opened.end())
          << path->fileSystemPath();
    }
  }
}

// Once the application ends, record work may no longer start: the writes
// still pending are told in one line, not as a failure of each record.
TEST_F(RecordDocumentSynchronizerTest, WritesThatTerminationCancelsAreToldOnceNotAsFailures) {
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  synchronizer_ = makeSynchronizer(directory);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(synchronizer_->scheduleSync(files_.makeRecord("q" + std::to_string(i))));
  waitForSleepers(40);
  ASSERT_EQ(termination_.held.size(), 1u);
  Registration::Cleanup cleanup = termination_.held.begin()->second;
  // Set after all 40 requests were accepted, so that scheduling succeeds and only the start of the
  // record work is refused during the flush.
  directory->beginFailure = std::make_exception_ptr(CancellationError());
  testing::CapturingLogSink log;
  onMain([cleanup] { return cleanup(); });

  EXPECT_TRUE(writes_.empty());
  std::vector<std::string> told;
  for (const auto& line : log.lines()) {
    if (line.category == "RecordDocumentSynchronizer") told.push_back(line.message);
    // Applies to the lines of every category, so a cancellation reported as an error elsewhere
    // would fail the test too.
    EXPECT_LT(line.level, LogLevel::error) << line.message;
  }
  EXPECT_EQ(told, std::vector<std::string>{"Record document synchronization was cancelled at termination for 40 of 40 records"});
  // The cleanup completes its token even though none of the records was written; termination must
  // not be left waiting for it.
  EXPECT_EQ(termination_.completed.size(), 1u);
}

TEST_F(RecordDocumentSynchronizerTest, TheDirectoryCoordinatorBeginsRecordWork) {
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  synchronizer_ = makeSynchronizer(directory);
  auto record = files_.makeRecord("dir");
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  advance(300ms);
  settle();
  EXPECT_EQ(directory->beginRecordOperationCount, 1);
  EXPECT_EQ(writesOf(*record), 1);

  // A refused start fails the save and finishes nothing.
  directory->beginFailure = std::make_exception_ptr(CancellationError());
  // The coordinator's own exception reaches the caller unchanged, so an editor can tell a
  // cancelled save from a conflict or a missing file.
  EXPECT_THROW(onMain([&] { return synchronizer_->saveEditedTranscript("x", "", record); }), CancellationError);
}

TEST_F(RecordDocumentSynchronizerTest, SavingAnEditedTranscriptChecksWhatTheEditorLoaded) {
  auto record = files_.makeRecord("edit", "notes", "", "original");
  // The line ending is deliberate: the transcript must hold the edited bytes exactly, with the
  // carriage return kept.
  onMain([&] { return synchronizer_->saveEditedTranscript("edited\r\n", "original", record); });
  EXPECT_EQ(RecordFilesFixture::readFile(record->transcriptFilePath()->fileSystemPath()), "edited\r\n");
  EXPECT_EQ(RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath()),
            RecordFilesFixture::renderedRecordFile(*record));

  // Another writer appended: refused, neither file changes.
  RecordFilesFixture::writeFile(record->transcriptFilePath()->fileSystemPath(), "edited\r\nmore");
  std::string recordBefore = RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath());
  try {
    onMain([&] { return synchronizer_->saveEditedTranscript("mine", "edited\r\n", record); });
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), EEXIST);
    // The error names the transcript, the file whose content no longer matches, and not the record
    // file.
    EXPECT_EQ(e.path(), fileSystemPathOf(record->transcriptFilePath()));
  }
  EXPECT_EQ(RecordFilesFixture::readFile(record->transcriptFilePath()->fileSystemPath()), "edited\r\nmore");
  EXPECT_EQ(RecordFilesFixture::readFile(record->recordFilePath()->fileSystemPath()), recordBefore);

  record->setRecordFilePath(std::nullopt);
  try {
    // The original text matches the transcript this time, so the missing record path is the only
    // thing left to refuse and ENOENT cannot be confused with the conflict above.
    onMain([&] { return synchronizer_->saveEditedTranscript("mine", "edited\r\nmore", record); });
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
  // The record's key was given back on every path.
  onMain([&]() -> Task<void> {
    // With no directory coordinator, saving takes the record's key on this coordinator. Had the
    // success or either refusal kept it, this request would wait for it and onMain would not
    // finish.
    auto lease = co_await coordinator_->beginRecordTransaction(record->id());
    co_await coordinator_->finishRecordTransaction(lease);
  });
}

// Progressive publication: the live transcript is edited in place and, after
// any doubt, both files are rewritten from the formatter's rendering.
class ProgressivePublicationTest : public RecordDocumentSynchronizerTest {
protected:
  // A block covers two seconds from its start. Callers space their starts further apart than that,
  // so blocks do not overlap.
  static FullAudioTranscriptBlock block(std::string text, double start) { return {std::move(text), start, start + 2, "S"}; }

  // Needs no turn of the loop: both files are edited or rewritten by the time this returns, and a
  // failure is thrown straight to the test.
  void publish(const Update& update, const Record& record, const Uuid& cycle) {
    synchronizer_->publishProgressiveTranscript(update, record, cycle);
  }
  std::string transcript(const Record& record) { return RecordFilesFixture::readFile(record.transcriptFilePath()->fileSystemPath()); }
  std::string recordFile(const Record& record) { return RecordFilesFixture::readFile(record.recordFilePath()->fileSystemPath()); }
  ino_t recordInode(const Record& record) { return lstatPath(record.recordFilePath()->fileSystemPath())->st_ino; }

  // Updates carrying the same cycle continue one publication; a different one makes the
  // synchronizer start over.
  const Uuid cycle_ = Uuid::random();
};

TEST_F(ProgressivePublicationTest, AppendsEditBothFilesInPlaceAfterTheFirstRewrite) {
  auto record = files_.makeRecord("live", "notes", "", "stale text");
  publish(Update::append(1, {block("Hello", 0)}, TranscriptFormat::plain), *record, cycle_);
  std::string first = transcript(*record);
  EXPECT_EQ(first.find("stale"), std::string::npos) << "a new publication truncates the transcript";
  EXPECT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record));
  // Taken after the first update, which rewrites both files because there is no publication yet.
  // Only from here on does an unchanged inode mean an edit in place.
  ino_t inode = recordInode(*record);

  publish(Update::append(2, {block("world", 3)}, TranscriptFormat::plain), *record, cycle_);
  EXPECT_NE(transcript(*record), first);
  EXPECT_EQ(recordInode(*record), inode) << "edited in place, not replaced";
  EXPECT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record));

  auto source = synchronizer_->transcriptSource(record->id());
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->hasText());
  EXPECT_EQ(source->change()->revision, 2);

  // A debounced write (after a notes edit) moves the offsets along.
  RecordFilesFixture::writeFile(record->notesFilePath()->fileSystemPath(), "longer notes now");
  ASSERT_TRUE(synchronizer_->scheduleSync(record));
  waitForSleepers(1);
  advance(300ms);
  settle();
  // The debounced write replaced the record file, so the inode is read again. The notes grew from
  // 5 to 16 bytes, which moves the transcript section; the next append succeeds in place only if
  // the stored offset and size were updated by that write.
  inode = recordInode(*record);
  publish(Update::append(3, {block("again", 6)}, TranscriptFormat::plain), *record, cycle_);
  EXPECT_EQ(recordInode(*record), inode);
  EXPECT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record));

  // Another cycle starts over: an append is handled as a reset.
  Uuid next = Uuid::random();
  // Revision 1 is accepted although the previous cycle had reached 3, because revisions are
  // compared within a cycle.
  publish(Update::append(1, {block("new cycle", 0)}, TranscriptFormat::plain), *record, next);
  EXPECT_EQ(transcript(*record).find("Hello"), std::string::npos);
  EXPECT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record));

  synchronizer_->endProgressivePublication(record->id());
  EXPECT_EQ(synchronizer_->transcriptSource(record->id()), nullptr);
  EXPECT_FALSE(synchronizer_->progressivePublication(record->id()));
}

TEST_F(ProgressivePublicationTest, AResetReplacesTheTranscriptWhileAppendsStayInPlace) {
  auto record = files_.makeRecord("reset");
  publish(Update::reset(1, {block("first words", 0)}, TranscriptFormat::plain), *record, cycle_);
  const std::string path = record->transcriptFilePath()->fileSystemPath();
  const std::string first = transcript(*record);
  // The open descriptor stays with this very file even after another takes its name. It also keeps
  // the old inode in use, so its number cannot be given to the replacement and the comparison
  // after the reset is meaningful.
  UniqueFd held = openFile(path, O_RDONLY);
  publish(Update::append(2, {block("appended", 3)}, TranscriptFormat::plain), *record, cycle_);
  struct stat heldStatus {};
  ASSERT_EQ(::fstat(held.get(), &heldStatus), 0);
  EXPECT_EQ(heldStatus.st_ino, lstatPath(path)->st_ino) << "an append is written in place";

  const std::string beforeReset = transcript(*record);
  publish(Update::reset(3, {block("corrected", 0)}, TranscriptFormat::plain), *record, cycle_);
  EXPECT_NE(transcript(*record).find("corrected"), std::string::npos);
  EXPECT_NE(heldStatus.st_ino, lstatPath(path)->st_ino) << "a reset is a durable replacement";
  // The file that was there is never emptied: a crash during the reset
  // leaves it whole under the name.
  ASSERT_EQ(::lseek(held.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(readAll(held.get(), path), beforeReset);
  // Shows that the append really reached the held file, so the content found intact above is the
  // latest one before the reset and not an older state.
  EXPECT_NE(beforeReset, first);
  EXPECT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record));
}

TEST_F(ProgressivePublicationTest, AnOutsideEditFailsTheNextEditAndTheFollowingUpdateRewritesBoth) {
  struct Case {
    const char* name;
    bool editsTranscript;
  };
  for (Case c : {Case{"transcript", true}, Case{"record file", false}}) {
    SCOPED_TRACE(c.name);
    auto record = files_.makeRecord(std::string("outside-") + (c.editsTranscript ? "t" : "r"));
    publish(Update::reset(1, {block("one", 0)}, TranscriptFormat::plain), *record, cycle_);
    std::string path = c.editsTranscript ? record->transcriptFilePath()->fileSystemPath() : record->recordFilePath()->fileSystemPath();
    // The file is now 17 bytes longer than the size remembered from the last update. That mismatch
    // must stop the next edit, which would otherwise be applied to text the publication does not
    // know.
    RecordFilesFixture::writeFile(path, RecordFilesFixture::readFile(path) + " typed by someone");
    EXPECT_THROW(publish(Update::append(2, {block("two", 3)}, TranscriptFormat::plain), *record, cycle_),
                 RecordFileServiceError);
    EXPECT_FALSE(synchronizer_->progressivePublication(record->id())) << "the publication is dropped";
    EXPECT_TRUE(synchronizer_->transcriptSource(record->id())) << "the source stays";

    // With the publication dropped, the update rewrites both files from its own blocks, so it has
    // to carry the full text; the outside addition disappears with it.
    publish(Update::reset(3, {block("one", 0), block("two", 3)}, TranscriptFormat::plain), *record, cycle_);
    EXPECT_EQ(transcript(*record).find("someone"), std::string::npos);
    EXPECT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record));
    EXPECT_EQ(synchronizer_->transcriptSource(record->id())->change()->revision, 3);
  }
}

TEST_F(ProgressivePublicationTest, RefusalsLeaveNoPublication) {
  auto record = files_.makeRecord("refused");
  record->setTranscriptFilePath(std::nullopt);
  EXPECT_THROW(publish(Update::reset(1, {block("a", 0)}, TranscriptFormat::plain), *record, cycle_), FileError);
  record->setTranscriptFilePath(FileURL::file(joinPath(files_.root(), "refused/refused-transcript.md")));
  // Works straight after the refusal above, so an update that failed for want of a path leaves
  // nothing that blocks the next one.
  publish(Update::reset(5, {block("a", 0)}, TranscriptFormat::plain), *record, cycle_);
  // A stale revision is refused by the formatter; the publication stays.
  EXPECT_THROW(publish(Update::append(4, {block("b", 2)}, TranscriptFormat::plain), *record, cycle_),
               FullAudioProgressiveRecognitionError);
  // A stale revision is turned down before either file is touched, so the stored offsets still
  // hold and the publication need not be dropped, unlike after a failed edit.
  EXPECT_TRUE(synchronizer_->progressivePublication(record->id()));
}

// The oracle: after any sequence of updates, outside edits and debounced
// writes, the transcript file is the formatter's full rendering and the
// record file the rendering of the current texts.
TEST_F(ProgressivePublicationTest, FilesAlwaysMatchTheFullRendering) {
  // The fixed seed repeats the same draws on each run, so the sequence and step named in a failure
  // can be reached again.
  std::mt19937 random(11);
  // Chosen so that bytes and characters differ: the Cyrillic letter takes 2 bytes, the Japanese
  // word 6, the joined emoji 11 and the letter with its combining accent 3. An offset counted in
  // characters would soon put an edit in the wrong place. The list and heading marks add text that
  // means something in Markdown.
  const std::vector<std::string> words = {"word", "я", "日本", "👩‍💻", "e\u0301", "- list", "#", "tail"};
  const TranscriptFormat formats[] = {TranscriptFormat::plain, TranscriptFormat::frequentTimecodes,
                                      TranscriptFormat::largeFragments};
  for (int sequence = 0; sequence < 12; ++sequence) {
    auto record = files_.makeRecord("oracle" + std::to_string(sequence), "notes");
    TranscriptFormat format = formats[random() % 3];
    // A second formatter gets the same accepted updates, and its edits are applied to a plain
    // string. The expected text is thus built without the synchronizer's offsets or file handling.
    ProgressiveTranscriptFormatter reference;
    std::string expected;
    std::int64_t revision = 0;
    double time = 0;
    auto nextBlocks = [&] {
      std::vector<FullAudioTranscriptBlock> blocks;
      // Draws zero, one or two blocks, so updates that carry no text at all are covered as well.
      for (int i = static_cast<int>(random() % 3); i > 0; --i) {
        blocks.push_back(block(words[random() % words.size()] + " " + words[random() % words.size()], time));
        time += 2.5;
      }
      return blocks;
    };
    std::vector<FullAudioTranscriptBlock> all;
    auto apply = [&](const ProgressiveTranscriptChange& change) {
      if (change.resetsDocument) expected.clear();
      // Offsets and lengths are in bytes, and each edit applies to the text as the edits before it
      // left it, so their order matters.
      for (const auto& edit : change.transcriptEdits) expected.replace(edit.byteOffset, edit.byteLength, edit.text);
    };
    auto reset = [&] {
      all = nextBlocks();
      Update update = Update::reset(++revision, all, format);
      publish(update, *record, cycle_);
      // Starts the reference afresh, so that the expected text after a reset depends on this
      // update alone and not on earlier blocks.
      reference = ProgressiveTranscriptFormatter{};
      apply(reference.makeChange(update, cycle_));
    };
    // The steps below need a publication to append to and files to edit, so each sequence begins
    // with one.
    reset();
    for (int step = 0; step < 10; ++step) {
      // Half of the steps append, a quarter change the notes and wait for the debounced write, and
      // a quarter edit one of the files from outside.
      switch (random() % 4) {
        case 0:
        case 1: {
          auto blocks = nextBlocks();
          all.insert(all.end(), blocks.begin(), blocks.end());
          Update update = Update::append(++revision, blocks, format);
          publish(update, *record, cycle_);
          apply(reference.makeChange(update, cycle_));
          break;
        }
        case 2: {
          // The first such change lengthens the notes from 5 to 7 bytes and moves the transcript
          // section; a later append in the same sequence then has to find its new place.
          RecordFilesFixture::writeFile(record->notesFilePath()->fileSystemPath(), "notes " + std::to_string(step));
          ASSERT_TRUE(synchronizer_->scheduleSync(record));
          waitForSleepers(1);
          advance(300ms);
          settle();
          break;
        }
        case 3: {
          std::string path = random() % 2 ? record->transcriptFilePath()->fileSystemPath() : record->recordFilePath()->fileSystemPath();
          RecordFilesFixture::writeFile(path, RecordFilesFixture::readFile(path) + "x");
          time += 2.5;
          // The refused append uses up a revision but is never given to the reference. If the last
          // accepted one was 4, this takes 5 and the reset that follows publishes 6, still in
          // rising order.
          EXPECT_ANY_THROW(publish(Update::append(++revision, {block("z", time)}, format), *record, cycle_));
          reset();
          break;
        }
      }
      // Compared after every step, so a failure points at the step that caused it; a wrong offset
      // could otherwise be hidden by a later reset that rewrites both files.
      ASSERT_EQ(transcript(*record), expected) << "sequence " << sequence << " step " << step;
      ASSERT_EQ(recordFile(*record), RecordFilesFixture::renderedRecordFile(*record))
          << "sequence " << sequence << " step " << step;
    }
  }
}

}  // namespace
}  // namespace korvello
