/*
 * Checks `checkRecordLibraryInvariants` against real libraries on disk. Each test builds its own
 * small library with nested folders and records at three depths, so one test's damage can't reach
 * the next. An untouched library must give no findings. A table of breakages must each give a
 * finding of the expected kind, recognised by the text it starts with. The last test covers what
 * may stay in the journal directory.
 */
#include "records/testing/record_library_invariants.h"

#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/testing/temporary_record_library.h"

namespace korvello::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// Member order matters: each initializer uses the members above it, so `b` needs `a` and `inB`
// needs `b`. The names cover Cyrillic text and a title with a colon.
struct Library {
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordFolder> a = library.makeFolder("Проекты");
  std::shared_ptr<RecordFolder> b = library.makeFolder("B", a);
  std::shared_ptr<Record> top = library.makeRecord("Top");
  std::shared_ptr<Record> inA = library.makeRecord("Встреча: план", a);
  std::shared_ptr<Record> inB = library.makeRecord("In B", b);

  // Follows the path stored in the row, not the disk: after a bare rename it still gives the old
  // directory, until the row's paths are updated.
  std::string directoryOf(const std::shared_ptr<Record>& record) const {
    return TemporaryRecordLibrary::recordDirectory(*record);
  }
};

// Gives the table below its meaning: the fixture alone yields no findings, so what is found there
// comes from the break.
TEST(RecordLibraryInvariants, AFreshLibraryIsSound) {
  Library l;
  EXPECT_THAT(checkRecordLibraryInvariants(l.library), IsEmpty());
}

TEST(RecordLibraryInvariants, EveryKindOfHandBrokenLibraryIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Library&)> breakIt;
    const char* kind;
  };
  const std::vector<Case> cases{
      {"a stored file deleted", [](Library& l) { ::unlink(l.inA->notesFilePath()->fileSystemPath().c_str()); },
       "lost file"},
      {"a folder directory gone",
       [](Library& l) { removeTree(l.library.folderDirectory(l.b)); }, "lost file"},
      {"a record directory in another folder's directory",
       [](Library& l) {
         // The directory keeps its own name and only its parent changes, so the date and title in
         // it still fit the record.
         std::string moved = joinPath(l.library.folderDirectory(l.b), lastPathComponent(l.directoryOf(l.inA)));
         renameItemPOSIX(l.directoryOf(l.inA), moved);
         // Must follow the rename but precede any other path change: `directoryOf` still returns
         // the old location here, which is the prefix to replace. The row's folder stays `a`.
         RecordDirectoryCoordinator::Steps::applyTitleAndPaths(
             l.inA->title(), RecordDirectoryPaths(*l.inA).rebased(l.directoryOf(l.inA), moved, *DurableFileSystem::production()), *l.inA);
         l.library.context().save();
       },
       "misplaced record"},
      {"an orphan directory",
       [](Library& l) { createDirectories(joinPath(l.library.folderDirectory(l.a), "2025-03-05-Stray"), 0700); },
       "orphan directory"},
      {"a directory renamed without its files",
       [](Library& l) {
         // Row title and directory change together, while the files inside keep the names they
         // were made with.
         std::string renamed = joinPath(parentPath(l.directoryOf(l.top)), "2025-03-05-Renamed");
         renameItemPOSIX(l.directoryOf(l.top), renamed);
         RecordDirectoryCoordinator::Steps::applyTitleAndPaths(
             "Renamed", RecordDirectoryPaths(*l.top).rebased(l.directoryOf(l.top), renamed, *DurableFileSystem::production()), *l.top);
         l.library.context().save();
       },
       "half-renamed"},
      {"a title changed in the store alone",
       [](Library& l) {
         l.inB->setTitle("Other");
         l.library.context().save();
       },
       "half-renamed"},
      {"a folder renamed in the store alone",
       [](Library& l) {
         // The row's `artifactDirectoryName` stays "B", so name and directory no longer agree.
         l.b->setName("C");
         l.library.context().save();
       },
       "half-renamed"},
      {"an intermediate name left",
       [](Library& l) {
         TemporaryRecordLibrary::writeFile(joinPath(l.directoryOf(l.inB), ".record-artifact-case-x"), "");
       },
       "half-renamed"},
      {"an intermediate directory left",
       [](Library& l) { createDirectories(joinPath(l.library.recordsDirectory(), ".record-folder-case-x"), 0700); },
       "half-renamed"},
      {"front matter of another title",
       [](Library& l) {
         std::string text = TemporaryRecordLibrary::readFile(l.top->recordFilePath()->fileSystemPath());
         // Changes the first "Top" only. If the text held none, `replace` would throw on `npos`,
         // so the case can't pass without a change.
         text.replace(text.find("Top"), 3, "Tip");
         TemporaryRecordLibrary::writeFile(l.top->recordFilePath()->fileSystemPath(), text);
       },
       "front matter"},
      {"a journal left",
       [](Library& l) {
         createDirectories(l.library.journalDirectory(), 0700);
         TemporaryRecordLibrary::writeFile(joinPath(l.library.journalDirectory(), "x.json"), "{}");
       },
       "journal left"},
  };
  for (const Case& c : cases) {
    Library l;
    c.breakIt(l);
    // `Contains` lets one breakage cause further findings; only one must have the expected kind.
    EXPECT_THAT(checkRecordLibraryInvariants(l.library), ::testing::Contains(StartsWith(c.kind))) << c.name;
  }
}

TEST(RecordLibraryInvariants, NamedJournalsAndUnpublishedTemporariesMayStay) {
  Library l;
  createDirectories(l.library.journalDirectory(), 0700);
  TemporaryRecordLibrary::writeFile(joinPath(l.library.journalDirectory(), "kept.json"), "{}");
  TemporaryRecordLibrary::writeFile(joinPath(l.library.journalDirectory(), ".kept.json.ABC.tmp"), "");
  createDirectories(joinPath(l.library.journalDirectory(), "rejected"), 0700);
  EXPECT_THAT(checkRecordLibraryInvariants(l.library, {.keptJournals = {"kept.json"}}), IsEmpty());
  // `ElementsAre` demands exactly one finding. Of the three entries, the named journal and the
  // "rejected" directory still pass, leaving the temporary file.
  EXPECT_THAT(checkRecordLibraryInvariants(
                  l.library, {.keptJournals = {"kept.json"}, .allowsUnpublishedTemporaries = false}),
              ::testing::ElementsAre(StartsWith("journal left")));
}

}  // namespace
}  // namespace korvello::testing
