/*
 * Checks what is left under the staged and the final name when a publication or removal succeeds,
 * fails, is refused or loses power, and that a record's folder accepts only its own, still held
 * lease. The tests start from recorded, an in-memory disk with a staged recording and an empty
 * record folder, run the publisher over it and read the names back from the same disk. Where power
 * is cut, the disk is restarted before anything is read, so that only what outlived the cut is
 * judged. The table-driven lease tests also compare call counts, which shows that a refusal came
 * before any disk access.
 */
#include "records/edit/record_file_publisher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/concurrency/task_handle.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/test_record.h"

namespace korvello {
namespace {

using UnsyncedDirectory = RecordFilePublication::UnsyncedDirectory;

const FileURL kStaged = FileURL::file("/data/staging/recording.m4a");
// Its parent folder has to stay the one recorded creates, the one UnsyncableDirectory fails on,
// and the one given to the Weekly record in the lease tests.
const FileURL kPublished = FileURL::file("/data/Records/Weekly/Weekly.m4a");

// Each call builds a new disk, so no case sees files, crashes or call counts of another.
std::shared_ptr<testing::MemoryDurableFileSystem> recorded(const std::string& audio) {
  auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
  memory->createDirectories(FileURL::directory("/data/staging"));
  memory->createDirectories(FileURL::directory("/data/Records/Weekly"));
  memory->writeFile(kStaged, audio);
  // Synchronized from the root down so that the folders and the staged name outlast a later power
  // cut. Without this, a recording missing after a crash would say nothing about the publication.
  for (const char* directory : {"/", "/data", "/data/staging", "/data/Records", "/data/Records/Weekly"}) {
    memory->synchronizeDirectory(FileURL::directory(directory));
  }
  // The recorder closed its file without synchronizing it: that is the
  // publication's step.
  memory->restart();
  return memory;
}

// A recording moved into its record's folder through the door, with a power
// cut after every number of calls, under both answers to an unsynchronized
// directory: afterwards the record has no audio and the recording is still
// where it was written, or the record has all of it; never an empty or a cut
// file under the record's name.
TEST(RecordFilePublisherCrashTest, AnAudioPublicationCutAtAnyCallLeavesNoAudioOrAllOfIt) {
  const std::string audio(200'000, 'a');
  for (UnsyncedDirectory policy : {UnsyncedDirectory::withdraw, UnsyncedDirectory::keep}) {
    SCOPED_TRACE(policy == UnsyncedDirectory::keep ? "keep" : "withdraw");
    const RecordFilePublication publication{policy, {}};
    // An uncut run first counts the calls, which gives the loop below its upper bound.
    std::size_t calls = 0;
    {
      auto memory = recorded(audio);
      RecordFilePublisher{memory}.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath(), publication);
      calls = memory->callCount();
    }
    // Four is the least that land needs: synchronize the file, read its identity, rename it,
    // synchronize the directory.
    ASSERT_GE(calls, 4u);
    bool sawBefore = false;
    bool sawAfter = false;
    // Both ends are included: a cut of 0 allows no call at all, and a cut equal to calls lets the
    // whole publication through.
    for (std::size_t cut = 0; cut <= calls; ++cut) {
      SCOPED_TRACE("power cut after call " + std::to_string(cut));
      auto memory = recorded(audio);
      memory->crashAfterCalls(cut);
      try {
        RecordFilePublisher{memory}.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath(), publication);
      } catch (const testing::SimulatedCrash&) {
      }
      // A publication that returned before its cut still loses power here, so a success is also
      // judged by what was durable and not by what was merely in memory.
      if (!memory->hasCrashed()) memory->crash();
      memory->restart();
      const std::optional<std::string> inRecord = memory->contents(kPublished);
      // The name alone is not enough: a rename that became durable ahead of the bytes would show
      // up here as an empty or shortened file.
      if (inRecord) {
        EXPECT_TRUE(*inRecord == audio) << "the record's audio has " << inRecord->size() << " bytes";
        sawAfter = true;
      } else {
        EXPECT_FALSE(memory->status(kPublished));
        EXPECT_TRUE(memory->status(kStaged)) << "the recording is under neither name";
        sawBefore = true;
      }
    }
    // Keeps the loop from passing emptily: if all cuts fell on one side, one of the two branches
    // above would never have been tried.
    EXPECT_TRUE(sawBefore && sawAfter) << "the cuts fell on both sides of the publication";
  }
}

// Fails the synchronization of one directory; counts the others.
class UnsyncableDirectory final : public testing::ForwardingDurableFileSystem {
public:
  using ForwardingDurableFileSystem::ForwardingDurableFileSystem;
  using ForwardingDurableFileSystem::synchronizeDirectory;
  // Only the folder that receives the recording fails, and it fails before the call is forwarded.
  // By then land has synchronized and renamed the file, so the error arrives exactly where the
  // policy is consulted. Other directories are passed on to the underlying disk.
  void synchronizeDirectory(const FileURL& directory) override {
    if (directory.fileSystemPath() == kPublished.deletingLastPathComponent().fileSystemPath()) {
      throwFileError("fsync", directory.fileSystemPath(), EIO);
    }
    ForwardingDurableFileSystem::synchronizeDirectory(directory);
  }
};

TEST(RecordFilePublisherTest, AnUnsynchronizedDirectoryWithdrawsOrKeepsTheFileAsAsked) {
  for (UnsyncedDirectory policy : {UnsyncedDirectory::withdraw, UnsyncedDirectory::keep}) {
    const bool keeps = policy == UnsyncedDirectory::keep;
    SCOPED_TRACE(keeps ? "keep" : "withdraw");
    auto memory = recorded("audio");
    const RecordFilePublisher publisher{std::make_shared<UnsyncableDirectory>(memory)};
    // Stays empty when publish throws, which is how the check after the handler tells a withdrawn
    // file from a kept one.
    std::optional<PublishedRecordFile> published;
    try {
      published = publisher.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath(), {policy, {}});
    } catch (const ExclusiveFilePublicationError& error) {
      EXPECT_FALSE(keeps) << "a kept file's publication threw";
      // The error raised as a FileError by the disk reaches the caller as a publication error that
      // still carries its errno.
      EXPECT_EQ(error, ExclusiveFilePublicationError::publicationFailed(EIO));
    }
    EXPECT_EQ(published.has_value(), keeps);
    // A kept file is reported as a success, so this field is the caller's only sign that the name
    // may not outlast a power cut.
    if (published) EXPECT_TRUE(published->unsyncedDirectory);
    // Withdrawn, the recording's bytes are nowhere: the staged name was
    // given up by the rename. Kept, they are under the record's name.
    EXPECT_EQ(memory->contents(kPublished), keeps ? std::optional<std::string>("audio") : std::nullopt);
    EXPECT_FALSE(memory->status(kStaged));
  }
}

// Each case stops land at a different point. A taken name fails in the rename and a first
// checkpoint fails just before it, so the staged file stays in both. A second checkpoint fails
// after the rename, so the withdrawal leaves the recording under neither name.
TEST(RecordFilePublisherTest, ATakenNameOrAFailedCheckpointLeavesTheNameAsItWas) {
  struct Case {
    const char* name;
    bool taken;
    int failingCheckpoint;  // 1: after the file's synchronization, 2: after the directory's
    bool stagedStays;
  };
  for (const Case& c : {Case{"taken name", true, 0, true}, Case{"stopped before the rename", false, 1, true},
                        Case{"stopped after the directory", false, 2, false}}) {
    SCOPED_TRACE(c.name);
    auto memory = recorded("new audio");
    if (c.taken) memory->writeFile(kPublished, "somebody's audio");
    int checkpoints = 0;
    RecordFilePublication publication;
    publication.checkpoint = [&] {
      // The count is raised before it is compared, so 0 never matches. With 2, the first call
      // compares 1 and passes, and the second compares 2 and throws.
      if (++checkpoints == c.failingCheckpoint) throw std::runtime_error("stopped");
    };
    // Any exception will do because the cases throw different types: the taken name a publication
    // error, the checkpoints a runtime_error.
    EXPECT_ANY_THROW(RecordFilePublisher{memory}.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath(),
                                                         publication));
    EXPECT_EQ(memory->contents(kPublished), c.taken ? std::optional<std::string>("somebody's audio") : std::nullopt);
    EXPECT_EQ(memory->status(kStaged).has_value(), c.stagedStays);
  }
}

// The token names a file and not just a path. The first half puts a new file under the same name
// and expects it to survive; the second half withdraws an untouched publication, which shows that
// withdraw does remove a file when the identity matches.
TEST(RecordFilePublisherTest, AWithdrawalLeavesAFileThatTookTheNameSinceAlone) {
  auto memory = recorded("ours");
  const RecordFilePublisher publisher{memory};
  const PublishedRecordFile published = publisher.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath());
  memory->removeFile(kPublished);
  memory->writeFile(kPublished, "theirs");
  publisher.withdraw(published.token);
  EXPECT_EQ(memory->contents(kPublished), "theirs");

  // The first publication used up the staged name, so it is written again, and the final name is
  // cleared because publish refuses a taken one.
  memory->writeFile(kStaged, "ours again");
  memory->removeFile(kPublished);
  publisher.withdraw(publisher.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath()).token);
  EXPECT_FALSE(memory->status(kPublished));
}

using Coordinator = RecordArtifactTransactionCoordinator;

// Only the holder of a record's lease lands files in its folder; a refusal
// touches nothing, so the recording stays staged and the record stays bare.
TEST(RecordFilePublisherLeaseTest, OnlyTheRecordsCurrentLeaseLandsAFileInItsFolder) {
  auto coordinator = std::make_shared<Coordinator>();
  const auto weekly = testing::recordIn("/data/Records/Weekly", "Weekly");
  const auto standup = testing::recordIn("/data/Records/Team/Standup", "Standup");
  // Waits until the coordinator has granted the record's key, so both leases are held for the
  // whole test.
  const auto lease = [&](const Record& record) {
    return testing::blockingWait([&] { return coordinator->acquire(Coordinator::Key::record(record.id())); });
  };
  const Coordinator::Lease weeklyLease = lease(*weekly);
  const Coordinator::Lease standupLease = lease(*standup);

  struct Case {
    const char* name;
    // Empty selects the overloads without a lease, which is a different path through admit from
    // showing a wrong lease.
    std::optional<RecordFolderLease> shown;
    bool lands;
  };
  std::vector<Case> cases;
  cases.push_back({"no lease", std::nullopt, false});
  // This lease is held like the right one, so only the folder it covers can be the reason for its
  // refusal.
  cases.push_back({"another record's lease", RecordFolderLease{*standup, standupLease, coordinator}, false});
  cases.push_back({"the record's lease", RecordFolderLease{*weekly, weeklyLease, coordinator}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = recorded("audio");
    // The records directory is what makes the case without a lease fail; a publisher made without
    // it would accept the same call.
    const RecordFilePublisher publisher{memory, FileURL::directory("/data/Records")};
    // Taken after the disk is set up, so that any difference comes from the publication alone.
    const std::size_t callsBefore = memory->callCount();
    try {
      if (c.shown) {
        publisher.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath(), *c.shown);
      } else {
        publisher.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath());
      }
      EXPECT_TRUE(c.lands) << "the publication was not refused";
    } catch (const RecordFolderLeaseError&) {
      EXPECT_FALSE(c.lands) << "the publication was refused";
      EXPECT_EQ(memory->callCount(), callsBefore) << "a refused publication touched the disk";
    }
    EXPECT_EQ(memory->contents(kPublished), c.lands ? std::optional<std::string>("audio") : std::nullopt);
    EXPECT_EQ(memory->contents(kStaged), c.lands ? std::nullopt : std::optional<std::string>("audio"));

    const FileURL notes = FileURL::file("/data/Records/Weekly/Weekly.notes.md");
    try {
      if (c.shown) {
        publisher.replace("notes", notes, *c.shown);
      } else {
        publisher.replace("notes", notes);
      }
    } catch (const RecordFolderLeaseError&) {
    }
    // The handler above swallows the refusal, so the contents decide: notes exist only where the
    // lease was accepted. This covers replace with the same three cases as publish.
    EXPECT_EQ(memory->contents(notes), c.lands ? std::optional<std::string>("notes") : std::nullopt);
  }
}

TEST(RecordFilePublisherLeaseTest, AGivenBackOrForeignLeaseIsRefusedAndStagingNeedsNone) {
  auto coordinator = std::make_shared<Coordinator>();
  const auto weekly = testing::recordIn("/data/Records/Weekly", "Weekly");
  const Coordinator::Lease lease =
      testing::blockingWait([&] { return coordinator->acquire(Coordinator::Key::record(weekly->id())); });
  // Built while the key is still held, so construction succeeds and the refusal below has to come
  // from asking again at the time of publication.
  const RecordFolderLease shown{*weekly, lease, coordinator};
  // Made while held, shown after the key went back.
  testing::blockingWait([&] { return coordinator->releaseRecordTransaction(lease); });
  auto memory = recorded("audio");
  const RecordFilePublisher publisher{memory, FileURL::directory("/data/Records")};
  EXPECT_THROW(publisher.publish(kStaged.fileSystemPath(), kPublished.fileSystemPath(), shown),
               RecordFolderLeaseError);
  EXPECT_FALSE(memory->status(kPublished));
  EXPECT_TRUE(memory->status(kStaged));

  // Another record's lease cannot be shown as this record's, and a held
  // lease covers its own folder only, not one whose name merely begins alike.
  const auto other = testing::recordIn("/data/Records/Other", "Other");
  const Coordinator::Lease otherLease =
      testing::blockingWait([&] { return coordinator->acquire(Coordinator::Key::record(other->id())); });
  // The mismatch is already caught when the two are joined, before any publisher is involved.
  EXPECT_THROW((RecordFolderLease{*weekly, otherLease, coordinator}), std::invalid_argument);
  const RecordFolderLease otherShown{*other, otherLease, coordinator};
  memory->createDirectories(FileURL::directory("/data/Records/Other 2"));
  // As text, /data/Records/Other 2 begins with /data/Records/Other, so a bare prefix comparison
  // would let this through. The lease is held, which leaves the folder as the only ground for
  // refusal.
  EXPECT_THROW(publisher.publish(kStaged.fileSystemPath(), "/data/Records/Other 2/Other.m4a", otherShown),
               RecordFolderLeaseError);
  EXPECT_FALSE(memory->status(FileURL::file("/data/Records/Other 2/Other.m4a")));

  // The staging beside the records takes a publication without any lease,
  // as does a publisher that guards no records directory.
  memory->createDirectories(FileURL::directory("/data/Records/.recording-staging"));
  const FileURL staging = FileURL::file("/data/Records/.recording-staging/take.m4a");
  // Works because both earlier publications were refused and left the recording staged. admit
  // finds .recording-staging as the first component below the records directory and lets it pass
  // as a service directory.
  publisher.publish(kStaged.fileSystemPath(), staging.fileSystemPath());
  EXPECT_EQ(memory->contents(staging), "audio");
  // Takes the file on from the staging into a record's folder; without a guarded directory, admit
  // returns before it looks at the path.
  RecordFilePublisher{memory}.publish(staging.fileSystemPath(), kPublished.fileSystemPath());
  EXPECT_EQ(memory->contents(kPublished), "audio");
}

// A removal from a record's folder shows the record's live lease like a
// publication does; a refusal touches nothing, and a removal that returned
// survives a power cut.
TEST(RecordFilePublisherLeaseTest, OnlyTheRecordsLiveLeaseRemovesAFileFromItsFolder) {
  auto coordinator = std::make_shared<Coordinator>();
  const auto weekly = testing::recordIn("/data/Records/Weekly", "Weekly");
  const auto standup = testing::recordIn("/data/Records/Team/Standup", "Standup");
  const auto take = [&](const Record& record) {
    return testing::blockingWait([&] { return coordinator->acquire(Coordinator::Key::record(record.id())); });
  };
  // The record's earlier lease, given back before the live one was taken.
  const Coordinator::Lease givenBack = take(*weekly);
  testing::blockingWait([&] { return coordinator->releaseRecordTransaction(givenBack); });
  const Coordinator::Lease live = take(*weekly);
  const Coordinator::Lease standupLease = take(*standup);

  struct Case {
    const char* name;
    RecordFolderLease shown;
    bool removes;
  };
  // The refusals have two grounds. The ungranted and the returned lease belong to the right record
  // but are not held, while the other record's lease is held but covers another folder.
  const std::vector<Case> cases{
      // A lease the coordinator never granted: its caller holds nothing.
      {"no lease", RecordFolderLease{*weekly, Coordinator::Lease{live.key, Uuid::random()}, coordinator}, false},
      {"another record's lease", RecordFolderLease{*standup, standupLease, coordinator}, false},
      {"a lease given back", RecordFolderLease{*weekly, givenBack, coordinator}, false},
      {"the live lease", RecordFolderLease{*weekly, live, coordinator}, true},
  };
  const FileURL progress = FileURL::file("/data/Records/Weekly/.transcription-progress.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = recorded("audio");
    memory->writeFile(progress, "progress");
    memory->synchronizeFile(progress);
    // File and folder are both synchronized, so the file would survive the crash below if it were
    // left alone. Its absence afterwards can then only come from the removal.
    memory->synchronizeDirectory(progress.deletingLastPathComponent());
    const RecordFilePublisher publisher{memory, FileURL::directory("/data/Records")};
    const std::size_t callsBefore = memory->callCount();
    try {
      publisher.remove(progress, c.shown);
      EXPECT_TRUE(c.removes) << "the removal was not refused";
    } catch (const RecordFolderLeaseError&) {
      EXPECT_FALSE(c.removes) << "the removal was refused";
      EXPECT_EQ(memory->callCount(), callsBefore) << "a refused removal touched the disk";
    }
    // Power is cut in the refused cases too, which shows the file still there, while an accepted
    // removal must already be durable when it returns.
    memory->crash();
    memory->restart();
    EXPECT_EQ(memory->contents(progress), c.removes ? std::nullopt : std::optional<std::string>("progress"));
    if (c.removes) {
      // Removes the same file a second time, which takes the branch for ENOENT. The lease is still
      // live, so admit does not stand in the way.
      EXPECT_NO_THROW(publisher.remove(progress, c.shown)) << "a missing file is no error";
    }
  }
}

}  // namespace
}  // namespace korvello
