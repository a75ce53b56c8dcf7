// A record edit over the in-memory file system, cut by a crash at every one
// of its file-system calls (and again at every call of the settlement that
// follows): once settled, the record's title, files and summary flag are all
// as before the edit or all as after it.
#include "records/edit/record_edit_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/file_error.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"
#include "records/testing/main_actor_run.h"

namespace korvello {
namespace {

using testing::MemoryDurableFileSystem;

// A type of its own, so that the settlement test can catch exactly the simulated power cut while
// any other exception still fails the test.
struct EditMachineOff : std::runtime_error {
  EditMachineOff() : std::runtime_error("the machine went off") {}
};

// Counts every call, the writes and closes of created files among them; from
// call `crashAt` on, every call fails as the machine is off.
class EditCrashingFileSystem final : public testing::ForwardingDurableFileSystem {
public:
  // `crashAt` counts from 1: with 1 the very first call fails, with 5 four calls get through and
  // the fifth throws.
  EditCrashingFileSystem(std::shared_ptr<DurableFileSystem> inner, int crashAt)
      : ForwardingDurableFileSystem(std::move(inner)), crashAt_(crashAt) {}

  // Turns true only once the failing call has been made. A run that needed just `crashAt - 1`
  // calls reads as not crashed, which is how the sweeps below notice that they are past the last
  // step.
  bool crashed() const { return calls_ >= crashAt_; }
  int calls() const { return calls_; }
  // Throws before the caller forwards anything, so the failing call has no effect. The count is
  // not reset, so cleanup that runs after the cut fails too and cannot tidy up what a dead machine
  // would have left.
  void step() {
    if (++calls_ >= crashAt_) throw EditMachineOff();
  }

  std::optional<FileStatus> status(const FileURL& url) override {
    step();
    return ForwardingDurableFileSystem::status(url);
  }
  std::vector<std::string> directoryEntries(const FileURL& directory) override {
    step();
    return ForwardingDurableFileSystem::directoryEntries(directory);
  }
  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override {
    step();
    // Writes and closes go to the returned file, not through the methods of this class, so the
    // file is wrapped to give each of them a crash point. A cut at the first write thus leaves a
    // file that was created but holds nothing.
    struct Counted final : WritableFile {
      Counted(std::unique_ptr<WritableFile> inner, EditCrashingFileSystem& files)
          : inner(std::move(inner)), files(files) {}
      void write(std::span<const std::byte> bytes) override { files.step(), inner->write(bytes); }
      void close() override { files.step(), inner->close(); }
      std::unique_ptr<WritableFile> inner;
      // A plain reference: the file must not be used after the file system that created it is
      // gone.
      EditCrashingFileSystem& files;
    };
    return std::make_unique<Counted>(ForwardingDurableFileSystem::createFile(file, mode), *this);
  }
  // Only the opening counts; the returned file is the inner one, so reads from it are not crash
  // points.
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
    step();
    return ForwardingDurableFileSystem::openForReading(file);
  }
  // The comma operator runs `step()` first, and its throw skips the forwarded call; swapping the
  // two would let the failing call take effect.
  void synchronizeFile(const FileURL& file) override { step(), ForwardingDurableFileSystem::synchronizeFile(file); }
  void synchronizeDirectory(const FileURL& directory) override {
    step(), ForwardingDurableFileSystem::synchronizeDirectory(directory);
  }
  void rename(const FileURL& source, const FileURL& destination) override {
    step(), ForwardingDurableFileSystem::rename(source, destination);
  }
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override {
    step(), ForwardingDurableFileSystem::renameWithoutReplacing(source, destination);
  }
  void removeFile(const FileURL& file) override { step(), ForwardingDurableFileSystem::removeFile(file); }

private:
  int calls_ = 0;
  const int crashAt_;
};

const FileURL kEditRecords = FileURL::directory("/records");
const FileURL kEditStore = FileURL::directory("/store");
// Lies outside the record's directory, so that renaming the record does not move the flag.
const FileURL kEditFlag = FileURL::file("/store/has-summary");

// A record kept wholly in the file system: its title is the name of its
// directory, so that a rename is one atomic step as the coordinator's
// journaled rename is; its summary flag is a file replaced durably.
class RecordInMemory final : public RecordEditTarget {
public:
  // Over a crashing file system the record's own lookups and saves count as calls too, so an edit
  // can be cut inside them.
  RecordInMemory(DurableFileSystem& files, Uuid id) : files_(files), id_(id) {}

  Uuid recordID() const override { return id_; }
  // Worked out from a fresh listing each time, so right after a rename every path follows the new
  // title.
  FileURL directory() const override { return kEditRecords.appending(title(), true); }
  // Takes the first entry that is not hidden; the answer is definite because the fixture keeps a
  // single record directory.
  std::string title() const override {
    for (const std::string& name : files_.directoryEntries(kEditRecords)) {
      if (!name.starts_with(".")) return name;
    }
    throw std::logic_error("no record directory");
  }
  FileURL destination(RecordEditFile file) const override {
    if (file == RecordEditFile::summary && namesNoSummary) throwFileError("write", "", ENOENT);
    return directory().appending(file == RecordEditFile::notes ? "notes.md" : "summary.md", false);
  }
  // Moving "/records/Weekly" to "/records/Planning" carries along whatever lies inside, staged
  // files and log included. The parent is synchronized before returning, so a later crash cannot
  // bring the old title back. An unchanged title touches nothing.
  Task<void> rename(std::string title) override {
    if (failsRename) throwFileError("rename", title, EIO);
    const FileURL from = directory();
    if (title != from.lastPathComponent()) {
      files_.renameWithoutReplacing(from, kEditRecords.appending(title, true));
      files_.synchronizeDirectory(kEditRecords);
    }
    co_return;
  }
  bool summaryFlag() const override { return read(kEditFlag) == "1"; }
  // Steps through create, write, close, synchronize, rename and directory synchronize, in that
  // order: the bytes are durable before the name points at them, so a cut at any of the six leaves
  // the old flag or the new one, not a partial file.
  void saveSummaryFlag(bool value) override {
    if (failsFlag) throwFileError("write", kEditFlag.fileSystemPath(), ENOSPC);
    const FileURL staged = kEditStore.appending(".has-summary.tmp", false);
    auto out = files_.createFile(staged, 0600);
    const std::string text = value ? "1" : "0";
    out->write(std::as_bytes(std::span(text.data(), text.size())));
    out->close();
    files_.synchronizeFile(staged);
    files_.rename(staged, kEditFlag);
    files_.synchronizeDirectory(kEditStore);
  }

  // Each switch throws before its method reaches the file system, so an injected failure changes
  // nothing by itself.
  bool failsRename = false;
  bool failsFlag = false;
  bool namesNoSummary = false;

private:
  std::string read(const FileURL& file) const {
    auto in = files_.openForReading(file);
    std::string text;
    std::byte buffer[64];
    while (std::size_t count = in->read(buffer)) text.append(reinterpret_cast<const char*>(buffer), count);
    return text;
  }

  DurableFileSystem& files_;
  const Uuid id_;
};

// Compared as a whole, so that a mixture such as the new notes under the old title equals neither
// `before` nor `after`. The optionals keep a missing file apart from an empty one.
struct EditedRecordState {
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> summary;
  bool flag = false;
  friend bool operator==(const EditedRecordState&, const EditedRecordState&) = default;
};

std::ostream& operator<<(std::ostream& out, const EditedRecordState& state) {
  return out << "{" << state.title << ", " << state.notes.value_or("(none)") << ", "
             << state.summary.value_or("(none)") << ", " << state.flag << "}";
}

class RecordEditCrashTest : public ::testing::Test {
protected:
  const Uuid id = Uuid::random();
  // The summary file exists but is empty, which goes with a cleared flag.
  const EditedRecordState before{"Weekly", "old notes", "", false};

  std::shared_ptr<MemoryDurableFileSystem> makeLibrary() {
    auto memory = std::make_shared<MemoryDurableFileSystem>();
    memory->createDirectories(kEditRecords.appending(before.title, true));
    memory->createDirectories(kEditStore);
    memory->writeFile(FileURL::file("/records/Weekly/notes.md"), *before.notes);
    memory->writeFile(FileURL::file("/records/Weekly/summary.md"), *before.summary);
    memory->writeFile(kEditFlag, "0");
    for (const char* file : {"/records/Weekly/notes.md", "/records/Weekly/summary.md", "/store/has-summary"}) {
      memory->synchronizeFile(FileURL::file(file));
    }
    // A new directory's name is held by its parent, so "/" and "/records" are synchronized as
    // well; otherwise `crash()` could take away the starting state itself.
    for (const char* directory : {"/", "/records", "/records/Weekly", "/store"}) {
      memory->synchronizeDirectory(FileURL::directory(directory));
    }
    return memory;
  }

  // Also checks that no log or staged file is left, so call it only after an edit or a settlement
  // has finished. Uses EXPECT because a fatal assertion cannot stand in a function that returns a
  // value.
  EditedRecordState state(MemoryDurableFileSystem& memory) {
    RecordInMemory record(memory, id);
    EditedRecordState state{record.title(), memory.contents(record.destination(RecordEditFile::notes)),
                      memory.contents(record.destination(RecordEditFile::summary)), record.summaryFlag()};
    for (const std::string& name : memory.directoryEntries(record.directory())) {
      EXPECT_FALSE(isRecordEditEntry(name, id)) << "left behind: " << name;
    }
    return state;
  }

  // Returns the edit's error instead of throwing it; null means success.
  std::exception_ptr write(DurableFileSystem& files, RecordInMemory& record, const RecordEdit& edit) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      Task<void> writing = writeRecordEdit(files, record, edit);
      co_await std::move(writing);
    });
  }

  TestMainLoop loop;
};

// Raises `crashAt` by one per round on a fresh library until an edit ends uncut, so the number of
// calls an edit makes need not be known here.
TEST_F(RecordEditCrashTest, ACrashAtEveryCallLeavesTheRecordAsBeforeOrAsAfter) {
  struct Case {
    const char* name;
    RecordEdit edit;
    EditedRecordState after;
    // Whether some crash leaves work that the settlement completes; a lone
    // file is renamed into place in one step.
    bool completesLater = true;
  };
  // A value left out of the edit must stay as it was: "title and notes" ends with the empty
  // summary and a cleared flag, and only the cases with a summary set the flag.
  const Case cases[] = {
      {"title and notes", {"Planning", "new notes", std::nullopt}, {"Planning", "new notes", "", false}},
      {"notes and summary", {std::nullopt, "new notes", "a summary"}, {"Weekly", "new notes", "a summary", true}},
      {"all three", {"Planning", "new notes", "a summary"}, {"Planning", "new notes", "a summary", true}},
      {"notes alone", {std::nullopt, "new notes", std::nullopt}, {"Weekly", "new notes", "", false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> outcomes;
    int crashAt = 1;
    for (;; ++crashAt) {
      SCOPED_TRACE("crash at call " + std::to_string(crashAt));
      auto memory = makeLibrary();
      EditCrashingFileSystem crashing(memory, crashAt);
      RecordInMemory record(crashing, id);
      const std::exception_ptr error = write(crashing, record, c.edit);
      // The edit used fewer than `crashAt` calls, so every crash point has been tried; this last
      // round checks the complete edit and ends the sweep.
      if (!crashing.crashed()) {
        EXPECT_FALSE(error);
        EXPECT_EQ(state(*memory), c.after);
        memory->crash();
        EXPECT_EQ(state(*memory), c.after) << "what the edit wrote is durable";
        break;
      }
      memory->crash();

      // The settlement after the crash decides; a crash inside it again
      // changes nothing of that decision.
      EditedRecordState settled;
      {
        // Works on the memory file system directly, so this settlement runs uncut.
        RecordInMemory plain(*memory, id);
        settleInterruptedRecordEdit(*memory, plain);
        settled = state(*memory);
      }
      ASSERT_TRUE(settled == before || settled == c.after) << settled;
      outcomes.insert(settled == before ? "before" : "after");
      // Stops a sweep that would not end; `crashAt` is then 41 and the check below fails. An edit
      // passes with at most 38 calls, ending uncut at 39.
      if (crashAt > 40) break;
    }
    EXPECT_LT(crashAt, 40) << "the edit ends";
    const std::set<std::string> expected =
        c.completesLater ? std::set<std::string>{"before", "after"} : std::set<std::string>{"before"};
    // Seeing both outcomes shows that the sweep covered either side of the commit point; an edit
    // whose crashes were all undone would pass the check in the loop but not this one.
    EXPECT_EQ(outcomes, expected);
  }
}

// The outer sweep cuts the edit, the inner one cuts the settlement that follows. An uncut
// settlement of the same edit crash gives the expected state, which the second settlement must
// reach as well.
TEST_F(RecordEditCrashTest, ACrashInsideTheSettlementSettlesTheSameWayNextTime) {
  const RecordEdit edit{"Planning", "new notes", "a summary"};
  const EditedRecordState after{"Planning", "new notes", "a summary", true};
  // The library as a crash at `crashAt` left it; none once the edit ends before.
  const auto crashedEdit = [&](int crashAt) -> std::shared_ptr<MemoryDurableFileSystem> {
    auto memory = makeLibrary();
    EditCrashingFileSystem crashing(memory, crashAt);
    RecordInMemory record(crashing, id);
    (void)write(crashing, record, edit);
    if (!crashing.crashed()) return nullptr;
    memory->crash();
    return memory;
  };
  int cutSettlements = 0;
  for (int crashAt = 1; crashAt < 40; ++crashAt) {
    auto reference = crashedEdit(crashAt);
    if (!reference) break;
    RecordInMemory referenceRecord(*reference, id);
    settleInterruptedRecordEdit(*reference, referenceRecord);
    const EditedRecordState expected = state(*reference);
    for (int settleCrashAt = 1; settleCrashAt < 40; ++settleCrashAt) {
      SCOPED_TRACE("edit crash " + std::to_string(crashAt) + ", settlement crash " + std::to_string(settleCrashAt));
      auto memory = crashedEdit(crashAt);
      EditCrashingFileSystem cutting(memory, settleCrashAt);
      RecordInMemory cut(cutting, id);
      try {
        settleInterruptedRecordEdit(cutting, cut);
      } catch (const EditMachineOff&) {
      }
      // This settlement ended uncut, so go on to the next crash point of the edit.
      if (!cutting.crashed()) break;
      ++cutSettlements;
      memory->crash();
      RecordInMemory plain(*memory, id);
      settleInterruptedRecordEdit(*memory, plain);
      const EditedRecordState settled = state(*memory);
      ASSERT_TRUE(settled == before || settled == after) << settled;
      // Stricter than the line above: a cut settlement may not turn an edit that was to be
      // completed into an undone one, or the reverse.
      EXPECT_EQ(settled, expected);
    }
  }
  // Without this the test would pass even if the loops had cut next to nothing.
  EXPECT_GT(cutSettlements, 20);
}

// Failures that are no crash, before the commit point: everything is as it
// was, durably, and nothing is left behind.
TEST_F(RecordEditCrashTest, AFailedStepBeforeTheCommitLeavesEverythingAsItWas) {
  const RecordEdit edit{"Planning", "new notes", "a summary"};
  // With "rename" the flag must end cleared even if it was saved before the rename was tried; with
  // "flag" the title must still be "Weekly".
  for (const char* failing : {"rename", "flag"}) {
    SCOPED_TRACE(failing);
    auto memory = makeLibrary();
    RecordInMemory record(*memory, id);
    record.failsRename = std::string(failing) == "rename";
    record.failsFlag = std::string(failing) == "flag";
    const std::exception_ptr error = write(*memory, record, edit);
    ASSERT_TRUE(error);
    EXPECT_EQ(state(*memory), before);
    memory->crash();
    EXPECT_EQ(state(*memory), before);
  }
}

// Logged, then not published (the file system refuses the renames); by the
// next settlement the record names no summary any more: the notes take their
// place and the summary's staged bytes go.
TEST_F(RecordEditCrashTest, ASettlementPublishesWhatTheRecordStillNames) {
  // Refuses only `rename`; creating, writing and synchronizing still work, so staging and logging
  // succeed and publishing fails.
  struct RefusingRenames final : testing::ForwardingDurableFileSystem {
    using ForwardingDurableFileSystem::ForwardingDurableFileSystem;
    void rename(const FileURL& source, const FileURL&) override {
      throwFileError("rename", source.fileSystemPath(), EIO);
    }
  };
  auto memory = makeLibrary();
  RefusingRenames refusing(memory);
  RecordInMemory record(refusing, id);
  // A blank summary keeps the flag, whose save would need a rename too.
  EXPECT_TRUE(write(refusing, record, {std::nullopt, "new notes", "  "}));
  bool logged = false;
  for (const std::string& name : memory->directoryEntries(FileURL::directory("/records/Weekly"))) {
    logged = logged || name == recordEditLogName(id);
  }
  // With no log the settlement would have nothing to complete and the checks below would mean
  // nothing.
  ASSERT_TRUE(logged);
  EXPECT_EQ(memory->contents(FileURL::file("/records/Weekly/notes.md")), "old notes");

  // Works on the memory file system itself, where renames succeed again.
  RecordInMemory later(*memory, id);
  later.namesNoSummary = true;
  settleInterruptedRecordEdit(*memory, later);
  EXPECT_EQ(memory->contents(FileURL::file("/records/Weekly/notes.md")), "new notes");
  // Still the old empty text, not the two blanks that were staged.
  EXPECT_EQ(memory->contents(FileURL::file("/records/Weekly/summary.md")), "");
  for (const std::string& name : memory->directoryEntries(FileURL::directory("/records/Weekly"))) {
    EXPECT_FALSE(isRecordEditEntry(name, id)) << name;
  }
}

}  // namespace
}  // namespace korvello
