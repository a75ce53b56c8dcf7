/*
 * Checks the record directory steps on real files in a temporary library, with file system
 * wrappers that record calls, inject errors or imitate a volume that ignores letter case. The
 * shared fixture supplies a coordinator and runs asynchronous checks on the main actor, handing
 * back the exception they end with. Placement tests spoil one path at a time in a correctly laid
 * out record. Rename tests plan first and then apply the same plan across an interruption.
 * Recovery tests stop a real rename after its save and work from the journal it leaves.
 */
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/case_folding_record_directory_file_system.h"
#include "records/testing/file_identity.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using ArtifactRename = record_directory::ArtifactRename;
using Journal = record_directory::Journal;
using testing::coordinatorErrorIn;
using testing::coordinatorErrorOf;
using testing::errnoIn;
using testing::TemporaryRecordLibrary;


// Another file at the same name: made before the old one goes, so that its
// inode cannot be the freed one.
void replaceWithAnotherFile(const std::string& path) {
  TemporaryRecordLibrary::writeFile(path + ".other", "another file");
  // The path keeps its name while the file behind it gets another inode, which is the difference
  // the identity checks must notice.
  ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
}

// Members are built in the order they are declared: the coordinator needs the library and the file
// system, and the steps reference points into the coordinator.
class RecordDirectoryStepsTest : public ::testing::Test {
protected:
  // Gives back the exception the task ended with, or null when it finished normally, so a test can
  // expect either.
  std::exception_ptr run(std::function<Task<void>()> action) { return testing::runOnMainActor(loop, std::move(action)); }

  std::exception_ptr check(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                           const RecordDirectoryPaths& paths, const std::string& directory, const Uuid& id,
                           const std::string& folderDirectory) {
    // Captures copies, so the action holds its own coordinator pointer, paths and strings while
    // the task runs.
    return run([=] {
      return coordinator->steps().checkParticipantPlacement(paths, FileURL::directory(directory), id,
                                                            FileURL::directory(folderDirectory));
    });
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem =
      std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  // Built on the scripted file system, so tests can make a single call fail or ask afterwards
  // which paths were examined.
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = library.makeCoordinator({}, fileSystem);
  RecordDirectoryCoordinator::Steps& steps = coordinator->steps();
};

// The record lies in Team/Inner, two levels below the records directory, so a direct parent can be
// told from a more distant one.
TEST_F(RecordDirectoryStepsTest, PlacedDirectoryAndFolderDirectories) {
  auto folder = library.makeFolder("Team");
  auto inner = library.makeFolder("Inner", folder);
  auto record = library.makeRecord("Weekly", inner);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);

  EXPECT_EQ(steps.directoryURL(nullptr).fileSystemPath(), library.recordsDirectory());
  EXPECT_EQ(steps.directoryURL(inner.get()).fileSystemPath(), library.folderDirectory(inner));
  EXPECT_EQ(steps.placedDirectory(*record), FileURL::directory(directory));
  EXPECT_EQ(steps.placedDirectory(*record, FileURL::directory(library.folderDirectory(inner))), FileURL::directory(directory));
  // Team holds the record only through Inner. A folder further up is not accepted as the place of
  // the record.
  EXPECT_EQ(coordinatorErrorOf([&] { steps.placedDirectory(*record, FileURL::directory(library.folderDirectory(folder))); }),
            Case::invalidPlacement);

  // The folder's own directory reached through a link still counts.
  const std::string alias = joinPath(library.root(), "alias");
  ASSERT_EQ(::symlink(library.folderDirectory(inner).c_str(), alias.c_str()), 0);
  EXPECT_EQ(steps.placedDirectory(*record, FileURL::directory(alias)), FileURL::directory(directory));

  // An empty path counts as no record file at all, so the refusal is recordNotAttached and not a
  // wrong placement.
  record->setRecordFilePath(FileURL::file(std::string()));
  EXPECT_EQ(coordinatorErrorOf([&] { steps.placedDirectory(*record); }), Case::recordNotAttached);
  // Without a stored directory name the folder has no location to work out, and the lookup fails
  // instead of falling back to the records directory.
  inner->setArtifactDirectoryName(std::nullopt);
  EXPECT_EQ(coordinatorErrorOf([&] { steps.directoryURL(inner.get()); }), Case::invalidPlacement);
}

// Stored and journaled paths are examined as written: "notes.md/" names no
// file, and a link to a directory followed by "/" names the directory.
TEST_F(RecordDirectoryStepsTest, StoredPathsAreExaminedAsWritten) {
  using TrashedItem = Journal::TrashedItem;
  const std::string directory = joinPath(library.recordsDirectory(), "d");
  const std::string notes = joinPath(directory, "notes.md");
  const std::string link = joinPath(library.recordsDirectory(), "link");
  createDirectories(directory, 0700);
  TemporaryRecordLibrary::writeFile(notes, "n");
  // The link leads to a real directory, so the outcome depends on whether the trailing slash
  // reaches the system call.
  ASSERT_EQ(::symlink(directory.c_str(), link.c_str()), 0);
  const auto directoryStatus = lstatPath(directory);
  const auto notesStatus = lstatPath(notes);
  ASSERT_TRUE(directoryStatus && notesStatus);

  const auto& deletion = coordinator->deletionSteps();
  // The file exists, yet with a slash after it the path names nothing, so the item is reported as
  // missing.
  EXPECT_EQ(deletion.trashedItem(notes + "/", false).state, TrashedItem::State::sourceMissing);
  const TrashedItem throughLink = deletion.trashedItem(link + "/", true);
  EXPECT_EQ(throughLink.state, TrashedItem::State::pending);
  // The recorded inode is that of the directory behind the link, which shows that the slash made
  // the lookup follow it.
  EXPECT_EQ(throughLink.fileID, static_cast<std::uint64_t>(directoryStatus->st_ino));
  const auto notesDevice = static_cast<std::uint64_t>(notesStatus->st_dev);
  const auto notesFile = static_cast<std::uint64_t>(notesStatus->st_ino);
  const auto& migration = coordinator->migrationSteps();
  // Device and file number are the right ones for notes.md, so the refusal can come only from the
  // slash in the path.
  EXPECT_EQ(coordinatorErrorOf([&] { migration.requireIdentity(notes + "/", notesDevice, notesFile); }),
            Case::sourceChanged);
  // The recorded calls still carry the slash. Had a step normalized the path first, the file
  // system would have been asked about a different string.
  for (const std::string& given : {notes + "/", link + "/"}) EXPECT_TRUE(fileSystem->called("status", given)) << given;
}

// Changes made through the fetched record must not mix with unsaved ones in the library's context,
// hence the separate context with autosave off.
TEST_F(RecordDirectoryStepsTest, FetchRecordCommitsApartFromTheMainContext) {
  auto record = library.makeRecord("Weekly");
  auto fetched = steps.fetchRecord(record->id());
  ASSERT_NE(fetched.record, nullptr);
  EXPECT_NE(fetched.context.get(), &library.context());
  EXPECT_FALSE(fetched.context->autosaveEnabled());
  EXPECT_EQ(fetched.record->title(), "Weekly");
  // A random ID belongs to no stored record, and the fetch reports that as an error instead of
  // returning an empty result.
  EXPECT_EQ(coordinatorErrorOf([&] { steps.fetchRecord(Uuid::random()); }), Case::recordNotFound);
}

// Each case breaks one rule of a record's placement; the record is as the
// application lays it out otherwise.
TEST_F(RecordDirectoryStepsTest, PlacementCheckRefusesEveryStrayFile) {
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("Weekly", folder);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const std::string folderDirectory = library.folderDirectory(folder);
  const RecordDirectoryPaths paths(*record);
  const Uuid id = record->id();
  const std::string segments = joinPath(directory, std::string(RecordDirectoryPlacementRules::segmentsDirectoryName));

  // Serves two cases: its notes.md is a regular file one level too deep, and the directory itself
  // stands where a summary file should be.
  createDirectories(joinPath(directory, "sub"), 0700);
  TemporaryRecordLibrary::writeFile(joinPath(directory, "sub/notes.md"), "");
  const std::string link = joinPath(directory, "linked-audio.m4a");
  // The target is the record's real audio file, so this path would pass if the check followed
  // links.
  ASSERT_EQ(::symlink(paths.audioFilePath->c_str(), link.c_str()), 0);

  // Each row edits a copy of the valid paths. An empty expectation means the check must finish
  // without a coordinator error.
  struct Case_ {
    const char* name;
    std::function<void(RecordDirectoryPaths&)> change;
    std::optional<Case> expected;
  };
  const std::vector<Case_> cases = {
      {"as laid out", [](RecordDirectoryPaths&) {}, std::nullopt},
      {"a transcript not written yet",
       [&](RecordDirectoryPaths& p) { p.transcriptFilePath = joinPath(directory, "later-transcript.md"); }, std::nullopt},
      {"notes in a sub-directory", [&](RecordDirectoryPaths& p) { p.notesFilePath = joinPath(directory, "sub/notes.md"); },
       Case::invalidPlacement},
      {"a path with ..", [&](RecordDirectoryPaths& p) { p.notesFilePath = directory + "/sub/../" + lastPathComponent(*p.notesFilePath); },
       Case::invalidPlacement},
      {"a relative path", [&](RecordDirectoryPaths& p) { p.notesFilePath = "notes.md"; }, Case::invalidPlacement},
      {"a link in place of the audio", [&](RecordDirectoryPaths& p) { p.audioFilePath = link; }, Case::invalidPlacement},
      {"a directory in place of the summary", [&](RecordDirectoryPaths& p) { p.summaryFilePath = joinPath(directory, "sub"); },
       Case::invalidPlacement},
      {"no segment directory yet",
       [&](RecordDirectoryPaths& p) { p.audioPreparationArtifactPath = joinPath(segments, id.lowercaseString()); }, std::nullopt},
      {"a segment directory of another record",
       [&](RecordDirectoryPaths& p) { p.audioPreparationArtifactPath = joinPath(segments, Uuid::random().lowercaseString()); },
       Case::invalidPlacement},
      {"a segment directory outside the segments",
       [&](RecordDirectoryPaths& p) { p.audioPreparationArtifactPath = joinPath(directory, id.lowercaseString()); },
       Case::invalidPlacement},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps the change of one case from spoiling the next.
    RecordDirectoryPaths changed = paths;
    c.change(changed);
    EXPECT_EQ(coordinatorErrorIn(check(coordinator, changed, directory, id, folderDirectory)), c.expected) << c.name;
  }
  // The directory must lie in the folder's directory, itself a valid place.
  EXPECT_EQ(coordinatorErrorIn(check(coordinator, paths, directory, id, library.recordsDirectory())),
            Case::invalidPlacement);
  // An existing directory outside the library is no valid folder directory, even though it can be
  // opened.
  EXPECT_EQ(coordinatorErrorIn(check(coordinator, paths, directory, id, "/tmp")), Case::invalidPlacement);
  // A record directory that does not exist fails at the first step, before a file is looked at.
  EXPECT_EQ(coordinatorErrorIn(check(coordinator, paths, joinPath(folderDirectory, "missing"), id, folderDirectory)),
            Case::invalidPlacement);
  // A file that cannot be examined is the system's error, not a placement.
  fileSystem->failOperation("status", *paths.notesFilePath, EACCES);
  // Absence is tolerated for a file not yet written, but a denied lookup says nothing about the
  // placement, so the error number must come through unchanged.
  EXPECT_EQ(errnoIn(check(coordinator, paths, directory, id, folderDirectory)), EACCES);
}

// Follows one artifact path through the states of the disk: no directory of its own, a directory
// that is refused, one that is inspected, and a plain file in place of its parent.
TEST_F(RecordDirectoryStepsTest, SegmentDirectoriesPassOnlyTheInspection) {
  auto record = library.makeRecord("Screen");
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const std::string segments = joinPath(directory, std::string(RecordDirectoryPlacementRules::segmentsDirectoryName));
  const std::string artifact = joinPath(segments, record->id().lowercaseString());
  RecordDirectoryPaths paths(*record);
  paths.audioPreparationArtifactPath = artifact;

  // An empty segments directory without the record's own one passes.
  createDirectories(segments, 0700);
  // The segments directory is found but the record's own one is absent, so the check ends there
  // and the inspector is not needed.
  EXPECT_FALSE(check(coordinator, paths, directory, record->id(), library.recordsDirectory()));

  createDirectories(artifact, 0700);
  // Until the segment store exists a present segment directory is refused.
  EXPECT_EQ(coordinatorErrorIn(check(coordinator, paths, directory, record->id(), library.recordsDirectory())),
            Case::invalidPlacement);

  // Keeps the arguments of one call, to prove that the inspector receives the right record, root
  // and directory.
  struct Inspection {
    Uuid recordID;
    std::string root;
    std::string directory;
  };
  auto inspections = std::make_shared<std::vector<Inspection>>();
  // Shared with the inspector, so the test can switch it to failure after the coordinator has been
  // built.
  auto failing = std::make_shared<bool>(false);
  // Keeps what it was asked and fails while `failing` holds.
  class RecordedInspections final : public SegmentDirectoryInspecting {
  public:
    RecordedInspections(std::shared_ptr<std::vector<Inspection>> inspections, std::shared_ptr<bool> failing)
        : inspections_(std::move(inspections)), failing_(std::move(failing)) {}
    Task<void> inspectSegmentDirectory(Uuid id, FileURL root, FileURL dir) override {
      // The call is noted before it may fail, so failed inspections count too.
      inspections_->push_back({id, root.fileSystemPath(), dir.fileSystemPath()});
      // A plain runtime error stands for whatever an inspector may throw; the check is expected to
      // turn it into invalidPlacement.
      if (*failing_) throw std::runtime_error("manifest names a missing segment");
      co_return;
    }

  private:
    std::shared_ptr<std::vector<Inspection>> inspections_;
    std::shared_ptr<bool> failing_;
  };
  testing::RecordLibraryCoordinatorOptions options;
  options.inspectSegmentDirectory = std::make_shared<RecordedInspections>(inspections, failing);
  auto inspecting = library.makeCoordinator(std::move(options));
  EXPECT_FALSE(check(inspecting, paths, directory, record->id(), library.recordsDirectory()));
  // One inspection for one check: the earlier checks went through the other coordinator and left
  // no entry here.
  ASSERT_EQ(inspections->size(), 1u);
  EXPECT_EQ(inspections->at(0).recordID, record->id());
  EXPECT_EQ(inspections->at(0).root, segments);
  EXPECT_EQ(inspections->at(0).directory, artifact);
  *failing = true;
  EXPECT_EQ(coordinatorErrorIn(check(inspecting, paths, directory, record->id(), library.recordsDirectory())),
            Case::invalidPlacement);

  // A file where the segments directory belongs is refused before any inspection.
  removeItemQuietly(segments);
  // The path exists but is no directory, so the check stops at the outer of the two levels.
  TemporaryRecordLibrary::writeFile(segments, "");
  EXPECT_EQ(coordinatorErrorIn(check(inspecting, paths, directory, record->id(), library.recordsDirectory())),
            Case::invalidPlacement);
  // One passing and one failing inspection make two. The last check added none, so it was refused
  // before the inspector was reached.
  EXPECT_EQ(inspections->size(), 2u);
}

// Starts from a record whose files exist on disk, so the plans carry real identities and a test
// needs to alter only the paths it is about.
class ArtifactRenamePlanTest : public RecordDirectoryStepsTest {
protected:
  void SetUp() override {
    record = library.makeRecord("Weekly");
    directory = TemporaryRecordLibrary::recordDirectory(*record);
    oldPaths = RecordDirectoryPaths(*record);
  }
  std::string file(const std::string& name) const { return joinPath(directory, name); }

  std::shared_ptr<Record> record;
  std::string directory;
  RecordDirectoryPaths oldPaths;
};

// Two of the slots change their names and the others keep theirs, so exactly two renames are
// expected, notes before audio.
TEST_F(ArtifactRenamePlanTest, RenamesInSlotOrderWithIdentities) {
  RecordDirectoryPaths newPaths = oldPaths;
  newPaths.notesFilePath = file("n.md");
  newPaths.audioFilePath = file("a.m4a");
  auto plan = steps.planArtifactRenames(oldPaths, newPaths, directory, record->id());
  ASSERT_EQ(plan.size(), 2u);
  // The plan stores the bare old name, the new name, no intermediate name, and the device and
  // inode of the file as it lies on disk now.
  EXPECT_EQ(plan[0], (ArtifactRename{lastPathComponent(*oldPaths.notesFilePath), "n.md", std::nullopt,
                                     static_cast<std::uint64_t>(lstatPath(*oldPaths.notesFilePath)->st_dev),
                                     testing::inodeOf(*oldPaths.notesFilePath)}));
  EXPECT_EQ(plan[1].newName, "a.m4a");
  EXPECT_EQ(plan[1].fileID, testing::inodeOf(*oldPaths.audioFilePath));
  // Nothing was touched.
  EXPECT_TRUE(pathExists(*oldPaths.notesFilePath));
  // Planning alone must not create the new name; moving files is left to the step that applies the
  // plan.
  EXPECT_FALSE(pathExists(file("n.md")));

  // Identical old and new paths give an empty plan, not a list of renames onto themselves.
  EXPECT_TRUE(steps.planArtifactRenames(oldPaths, oldPaths, directory, record->id()).empty());
}

TEST_F(ArtifactRenamePlanTest, CaseOnlyRenamesGetAFreshIntermediateName) {
  const std::string oldName = lastPathComponent(*oldPaths.notesFilePath);
  std::string lower = oldName;
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Guards the test itself: a name already in lower case would produce no rename, and the checks
  // below would have nothing to look at.
  ASSERT_NE(lower, oldName);
  RecordDirectoryPaths newPaths = oldPaths;
  newPaths.notesFilePath = file(lower);

  // A case-sensitive volume: the new spelling is free.
  auto plan = steps.planArtifactRenames(oldPaths, newPaths, directory, record->id());
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_TRUE(plan[0].intermediateName);
  EXPECT_TRUE(plan[0].intermediateName->starts_with(".record-artifact-case-" + record->id().lowercaseString() + "-"));
  // The prefix has 22 characters, each UUID 36 and the hyphen between them 1: 22 + 36 + 1 + 36 =
  // 95.
  EXPECT_EQ(plan[0].intermediateName->size(), 95u);
  auto again = steps.planArtifactRenames(oldPaths, newPaths, directory, record->id());
  // Planning twice for the same paths draws a new random part each time.
  EXPECT_NE(again[0].intermediateName, plan[0].intermediateName);

  // A case-insensitive volume: the new spelling finds the old file itself.
  auto folding = library.makeCoordinator(
      {}, std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(library.recordsDirectory())));
  // On this volume both spellings find one inode. The plan must see that as the file itself and
  // not as an occupied destination.
  plan = folding->steps().planArtifactRenames(oldPaths, newPaths, directory, record->id());
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_TRUE(plan[0].intermediateName);
  EXPECT_EQ(plan[0].fileID, testing::inodeOf(*oldPaths.notesFilePath));
}

TEST_F(ArtifactRenamePlanTest, RefusalsBeforeAnythingMoves) {
  // A row may edit the old paths, the new paths or both, since some refusals depend on what the
  // store says and others on where the files should go.
  struct Case_ {
    const char* name;
    std::function<void(RecordDirectoryPaths& oldP, RecordDirectoryPaths& newP)> change;
    std::optional<Case> expected;
    // Stays zero in each row here: either planning is refused or there is nothing to rename.
    std::size_t renames = 0;
  };
  const std::vector<Case_> cases = {
      {"a stored file already gone, its new name free",
       [&](RecordDirectoryPaths& o, RecordDirectoryPaths& n) {
         // Neither name exists on disk, so there is no file to move and no obstacle, and planning
         // succeeds with an empty result.
         o.speakerDataFilePath = file("gone.json");
         n.speakerDataFilePath = file("new.json");
       },
       std::nullopt, 0},
      {"a stored file gone, its new name taken",
       [&](RecordDirectoryPaths& o, RecordDirectoryPaths& n) {
         o.speakerDataFilePath = file("gone.json");
         n.speakerDataFilePath = *o.summaryFilePath;
         // Moving the summary on to s.md keeps the new paths distinct. Otherwise the check for a
         // shared new path would answer first with invalidPlacement. The name still counts as
         // taken because the summary has not moved yet.
         n.summaryFilePath = file("s.md");
       },
       Case::destinationOccupied},
      {"a new name taken by another file",
       [&](RecordDirectoryPaths&, RecordDirectoryPaths& n) { n.notesFilePath = *n.transcriptFilePath; n.transcriptFilePath = file("t.md"); },
       Case::destinationOccupied},
      {"two slots sharing an old path",
       [&](RecordDirectoryPaths& o, RecordDirectoryPaths& n) {
         o.summaryFilePath = o.notesFilePath;
         // The new names differ, so the refusal can come only from the old path that notes and
         // summary share.
         n.summaryFilePath = file("s.md");
       },
       Case::invalidPlacement},
      {"two slots sharing a new path",
       [&](RecordDirectoryPaths&, RecordDirectoryPaths& n) {
         // Both old files are different and present; only the common destination is wrong, where
         // the second rename would meet the first file.
         n.summaryFilePath = file("same.md");
         n.notesFilePath = file("same.md");
       },
       Case::invalidPlacement},
      {"an old file outside the directory",
       [&](RecordDirectoryPaths& o, RecordDirectoryPaths& n) {
         // The parent directory is compared before the file is looked up, so the row needs no real
         // file at this path.
         o.notesFilePath = joinPath(library.recordsDirectory(), "notes.md");
         n.notesFilePath = file("n.md");
       },
       Case::invalidPlacement},
      {"a control character in a new name",
       [&](RecordDirectoryPaths&, RecordDirectoryPaths& n) { n.notesFilePath = file("a\x01.md"); }, Case::invalidPlacement},
      {"a link at an old path",
       [&](RecordDirectoryPaths& o, RecordDirectoryPaths& n) {
         // The link must be made before the path is reassigned below, because it takes its target
         // from the real audio path.
         ASSERT_EQ(::symlink(o.audioFilePath->c_str(), file("link.m4a").c_str()), 0);
         o.audioFilePath = file("link.m4a");
         n.audioFilePath = file("a.m4a");
       },
       Case::invalidPlacement},
  };
  for (const auto& c : cases) {
    // Both sides start from the same paths, so slots a row leaves alone have equal names and drop
    // out of the plan.
    RecordDirectoryPaths o = oldPaths;
    RecordDirectoryPaths n = oldPaths;
    c.change(o, n);
    // Keeps its zero when planning throws, which is also what the refused rows expect.
    std::size_t renames = 0;
    auto error = coordinatorErrorOf([&] { renames = steps.planArtifactRenames(o, n, directory, record->id()).size(); });
    EXPECT_EQ(error, c.expected) << c.name;
    EXPECT_EQ(renames, c.renames) << c.name;
  }
}

TEST_F(ArtifactRenamePlanTest, ApplyingResumesWhereItStopped) {
  // New names of another letter case, as after a title's change of case, on
  // a volume that ignores case.
  const std::string oldBase = "2025-03-05-Weekly";
  RecordDirectoryPaths newPaths = oldPaths;
  // The base "2025-03-05-Weekly" is 17 characters long. What follows it in each name is kept, so
  // only the letter case of the title part changes.
  for (auto* path : {&newPaths.notesFilePath, &newPaths.transcriptFilePath, &newPaths.summaryFilePath,
                     &newPaths.recordFilePath, &newPaths.audioFilePath}) {
    *path = joinPath(directory, "2025-03-05-WEEKLY" + lastPathComponent(**path).substr(oldBase.size()));
  }
  // The recording layer wraps the one that ignores case, so the calls can be counted on such a
  // volume.
  auto scripted = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>(
      std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(library.recordsDirectory())));
  int intermediateMoves = 0;
  RecordDirectoryCoordinator::Hooks hooks;
  hooks.afterArtifactIntermediateMove = [&](const Uuid&) {
    // The first file goes through both renames. The second reaches only its intermediate name
    // before the exception ends the run.
    if (++intermediateMoves == 2) throw std::runtime_error("stopped");
  };
  auto stopping = library.makeCoordinator(hooks, scripted);
  auto plan = stopping->steps().planArtifactRenames(oldPaths, newPaths, directory, record->id());
  ASSERT_EQ(plan.size(), 5u);
  // Without an intermediate name the hook that stops the run would not be called for that file.
  for (const auto& rename : plan) ASSERT_TRUE(rename.intermediateName) << rename.newName;

  // Stopped between the two renames of the second file.
  EXPECT_THROW(stopping->steps().applyArtifactRenames(plan, directory, record->id()), std::runtime_error);
  // The first file is finished at this point, the second is halfway, and the other three still
  // have their old names.
  EXPECT_TRUE(pathExists(joinPath(directory, *plan[1].intermediateName)));

  // A second run moves it on from its intermediate name, then does the rest.
  auto resumed = library.makeCoordinator({}, scripted);
  // Uses the same plan with no hook to stop it: the first file is skipped, the second needs one
  // rename, and the remaining three need two each.
  resumed->steps().applyArtifactRenames(plan, directory, record->id());
  // Reads the names as listed, because a lookup by path on a volume that ignores case would find
  // either spelling.
  auto names = directoryEntryNames(directory);
  for (const auto& rename : plan) {
    EXPECT_NE(std::find(names.begin(), names.end(), rename.newName), names.end()) << rename.newName;
    EXPECT_EQ(std::find(names.begin(), names.end(), rename.oldName), names.end()) << rename.oldName;
    // The inode ties each new name to the file that was planned, not merely to some file of that
    // name.
    EXPECT_EQ(testing::inodeOf(joinPath(directory, rename.newName)), rename.fileID);
  }
  EXPECT_EQ(names.size(), 5u) << "no intermediate name left";
  // Run again: everything is done, nothing is renamed.
  scripted->clearCalls();
  resumed->steps().applyArtifactRenames(plan, directory, record->id());
  // The identities already match at the new names, so each entry is skipped before a rename is
  // attempted.
  for (const auto& call : scripted->calls()) EXPECT_NE(call.operation, "renameWithoutReplacing") << call.path;

  // A file replaced by another one is not renamed by its name alone.
  auto back = resumed->steps().planArtifactRenames(newPaths, oldPaths, directory, record->id());
  ASSERT_EQ(back.size(), 5u);
  // The planned old name is still there, but its inode is not the planned one, so applying must
  // refuse it with sourceChanged.
  replaceWithAnotherFile(joinPath(directory, back[0].oldName));
  EXPECT_EQ(coordinatorErrorOf([&] { resumed->steps().applyArtifactRenames(back, directory, record->id()); }),
            Case::sourceChanged);
}

class RecordJournalRecoveryTest : public RecordDirectoryStepsTest {
protected:
  // A rename whose store change was saved and whose journal was kept.
  Journal renamedAndKept(const std::shared_ptr<Record>& record, const std::string& title) {
    RecordDirectoryCoordinator::Hooks hooks;
    // The hook runs after the store has been saved, so throwing here leaves the new names and the
    // journal in place with recovery still to be done.
    hooks.afterMetadataSave = [](const Uuid&) { throw std::runtime_error("stopped after the save"); };
    auto stopping = library.makeCoordinator(hooks);
    // The run must end with an exception; without one the rename would have finished, leaving no
    // journal to recover.
    EXPECT_TRUE(run([&] { return stopping->renameRecordDirectory(record, title); }));
    // Read through the fixture's own coordinator, which works on the same library as the stopped
    // one.
    auto journal = coordinator->journalStore().loadJournal(record->id());
    EXPECT_TRUE(journal);
    return *journal;
  }

  // Whether the record file's front matter carries this title and the
  // record's audio path: relocating to them changes nothing.
  static bool carries(const Record& record, const std::string& title) {
    const std::string text = TemporaryRecordLibrary::readFile(record.recordFilePath()->fileSystemPath());
    // Relocation is used as the test: if applying the title and the audio path gives back the same
    // text, the front matter already held both.
    return RecordMarkdownMetadata::relocatedFrontMatter(text, title, record.audioFilePath()->fileSystemPath()) == text;
  }
};

TEST_F(RecordJournalRecoveryTest, ARenameWritesTitleAndAudioPathAMoveOnlyTheAudioPath) {
  auto renamed = library.makeRecord("Weekly");
  auto moved = library.makeRecord("Standup");
  Journal renameJournal = renamedAndKept(renamed, "Quarterly");
  Journal moveJournal = renamedAndKept(moved, "Daily");
  // Turns the kept rename into a move while its new title stays "Daily", so the outcome shows
  // whether the operation decides about the title.
  moveJournal.operation = Journal::Operation::move;
  // Proves that the text is still the old one, so the later success is the work of the recovery
  // and not of the stopped rename.
  EXPECT_FALSE(carries(*renamed, "Quarterly")) << "not yet rewritten";

  steps.recoverRecordJournal(renameJournal, *renamed);
  steps.recoverRecordJournal(moveJournal, *moved);
  EXPECT_TRUE(carries(*renamed, "Quarterly"));
  // The journal's title "Daily" did not reach the file: it keeps "Standup" and has only its audio
  // path brought up to date.
  EXPECT_TRUE(carries(*moved, "Standup"));
  EXPECT_FALSE(coordinator->journalStore().journalExists(renamed->id()));
  // The journal is gone after a move as well, so neither record would be recovered a second time.
  EXPECT_FALSE(coordinator->journalStore().journalExists(moved->id()));
  EXPECT_EQ(renamed->title(), "Quarterly");
}

TEST_F(RecordJournalRecoveryTest, AnotherDirectoryAtTheNewPathKeepsTheJournal) {
  auto record = library.makeRecord("Weekly");
  Journal journal = renamedAndKept(record, "Quarterly");
  const std::string directory = journal.newDirectoryPath.fileSystemPath();
  // The real directory is moved aside and a new one made at its path. The path still exists, but
  // its identity is no longer the one in the journal.
  ASSERT_EQ(::rename(directory.c_str(), (directory + "-away").c_str()), 0);
  createDirectories(directory, 0700);
  EXPECT_EQ(coordinatorErrorOf([&] { steps.recoverRecordJournal(journal, *record); }), Case::inconsistentJournal);
  // The refusal comes before anything is written or removed, so the journal remains for another
  // attempt.
  EXPECT_TRUE(coordinator->journalStore().journalExists(record->id()));

  // The directory back in place, but one renamed file replaced: `sourceChanged`.
  removeItemQuietly(directory);
  // Renaming the directory back restores its identity, so the first check passes and the one on
  // the renamed files is reached.
  ASSERT_EQ(::rename((directory + "-away").c_str(), directory.c_str()), 0);
  // Calling front on an empty list would be undefined, and without a recorded rename there would
  // be no file identity to contradict.
  ASSERT_FALSE(journal.artifactRenames->empty());
  replaceWithAnotherFile(joinPath(directory, journal.artifactRenames->front().newName));
  EXPECT_EQ(coordinatorErrorOf([&] { steps.recoverRecordJournal(journal, *record); }), Case::sourceChanged);
  // A replaced file also stops the recovery ahead of the removal, so the journal outlives this
  // failure too.
  EXPECT_TRUE(coordinator->journalStore().journalExists(record->id()));
}

}  // namespace
}  // namespace korvello
