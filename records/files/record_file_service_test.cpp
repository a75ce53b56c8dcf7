/*
 * Tests the record file operations against real files in a private scratch directory, and the
 * transcript edits also against an in-memory file system that can simulate a power cut. Beyond the
 * resulting bytes, the tests compare inode numbers to tell a file that was edited in place or left
 * alone from one that was replaced. The deletion tests start from a job that satisfies the
 * ownership rules and break one fact at a time, then delete with the intact job.
 */
#include "records/files/record_file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/testing/memory_durable_file_system.h"
#include "platform/trash/testing/fake_trash.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"

namespace korvello {
namespace {

class RecordFileServiceTest : public ::testing::Test {
protected:
  // The members initialize in the order they are declared, and dir_ is computed from scratch_, so
  // this one must stay first.
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-fileservice");
  // Links are resolved up front because the temporary directory may itself lie behind one. The
  // deletion rules compare the job's paths with resolved paths and would otherwise refuse a
  // correct job.
  std::string dir_ = resolvingSymlinksInPath(scratch_.path());
  DurableFileSystem& fs_ = *DurableFileSystem::production();

  // Takes a name relative to dir_ and creates missing parents. An existing file is truncated and
  // reused, so tests that write "t.md" in a loop start each round with known content.
  std::string write(const std::string& name, std::string_view bytes) {
    std::string path = joinPath(dir_, name);
    createDirectories(parentPath(path), 0700);
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), bytes, path);
    return path;
  }
  // A replacement puts a new file under the name and so changes the inode number, while an
  // in-place write or no write keeps it. The path must exist, as the result is dereferenced
  // unchecked.
  static ino_t inode(const std::string& path) { return lstatPath(path)->st_ino; }
};

template <typename E, typename F>
void expectThrowsCase(F&& call) {
  EXPECT_THROW(call(), E);
}

TEST_F(RecordFileServiceTest, ReadingRefusesLinksAndNonRegularFiles) {
  std::string file = write("r.md", "bytes");
  EXPECT_EQ(RecordFileService::readRecordDocument(fs_, file), "bytes");
  ASSERT_EQ(::symlink(file.c_str(), (dir_ + "/link.md").c_str()), 0);
  try {
    RecordFileService::readRecordDocument(fs_, dir_ + "/link.md");
    FAIL();
  } catch (const FileError& e) {
    // ELOOP shows that the open itself refused the link, and not the later check of the file type.
    EXPECT_EQ(e.errnoValue(), ELOOP);
  }
  // Nothing has the FIFO open for writing, so a blocking open would hang the test here instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_THROW(RecordFileService::readRecordDocument(fs_, dir_ + "/fifo"), RecordFileServiceError);
  EXPECT_THROW(RecordFileService::readRecordDocument(fs_, dir_), RecordFileServiceError);

  // "bytes" is 5 bytes long. The link below points to this same file, so its refusal shows that
  // the size is not taken through a link.
  EXPECT_EQ(RecordFileService::regularFileSize(fs_, file), 5);
  EXPECT_THROW(RecordFileService::regularFileSize(fs_, dir_ + "/link.md"), RecordFileServiceError);
  EXPECT_THROW(RecordFileService::regularFileSize(fs_, dir_), RecordFileServiceError);
  try {
    RecordFileService::regularFileSize(fs_, dir_ + "/missing");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
}

TEST_F(RecordFileServiceTest, Relocation) {
  using R = RecordMarkdownRelocationResult;
  EXPECT_EQ(RecordFileService::relocateRecordMarkdown(fs_, dir_ + "/missing.md", "T", FileURL::file("/a")), R::missing);
  EXPECT_EQ(RecordFileService::relocateRecordMarkdown(fs_, write("empty.md", ""), "T", FileURL::file("/a")), R::empty);
  // The byte 0xff cannot occur in UTF-8, so this file is refused before its front matter is
  // examined.
  EXPECT_THROW(RecordFileService::relocateRecordMarkdown(fs_, write("bad.md", "---\ntitle: '\xff'\n---\n"), "T",
                                                       FileURL::file("/a")),
               RecordFileServiceError);

  // CRLF line endings, a body after the front matter and quoted values are all present, so the
  // comparison after the update shows that only the two values change.
  std::string file = write("r.md", "---\r\ntitle: 'Old'\r\naudioFilePath: '/old/a.m4a'\r\n---\r\n\r\n## T\r\n");
  ino_t before = inode(file);
  // The same title and path produce identical bytes, so no write may happen; the unchanged inode
  // confirms that the file was not replaced by an equal copy.
  EXPECT_EQ(RecordFileService::relocateRecordMarkdown(fs_, file, "Old", FileURL::file("/old/a.m4a")), R::unchanged);
  EXPECT_EQ(inode(file), before);
  EXPECT_EQ(RecordFileService::relocateRecordMarkdown(fs_, file, "New", FileURL::file("/new/a.m4a")), R::updated);
  EXPECT_EQ(readFileContents(file), "---\r\ntitle: 'New'\r\naudioFilePath: '/new/a.m4a'\r\n---\r\n\r\n## T\r\n");
  EXPECT_NE(inode(file), before);

  // The front matter has no closing "---" line. The error must arrive before anything is written,
  // which the comparison of the content below checks.
  std::string broken = write("broken.md", "---\ntitle: 'x'\n");
  EXPECT_THROW(RecordFileService::relocateRecordMarkdown(fs_, broken, "New", FileURL::file("/p")),
               RecordMarkdownRelocationError);
  EXPECT_EQ(readFileContents(broken), "---\ntitle: 'x'\n");
}

TEST_F(RecordFileServiceTest, RelocationOfManyFilesReplacesNoneWhenOneIsMalformed) {
  std::string first = write("a/r.md", "---\ntitle: 'A'\naudioFilePath: '/old/a.m4a'\n---\n");
  std::string second = write("b/r.md", "---\ntitle: 'B'\naudioFilePath: '/old/b.m4a'\n---\n");
  std::string unchanged = write("c/r.md", "---\ntitle: 'C'\naudioFilePath: '/c.m4a'\n---\n");
  const ino_t unchangedInode = inode(unchanged);
  std::string broken = write("d/r.md", "---\ntitle: 'x'\n");

  // The valid file stands before the broken one on purpose. Code that replaced files while walking
  // the list would already have changed the first when the second throws.
  std::vector<RecordMarkdownRelocation> withBroken{
      {first, std::nullopt, FileURL::file("/new/a.m4a")}, {broken, std::nullopt, FileURL::file("/new/d.m4a")}};
  EXPECT_THROW(RecordFileService::relocateRecordMarkdowns(fs_, withBroken), RecordMarkdownRelocationError);
  EXPECT_EQ(readFileContents(first), "---\ntitle: 'A'\naudioFilePath: '/old/a.m4a'\n---\n");

  // One batch with four outcomes: a new path with the title kept, a new path and title, a file
  // that already matches, and a file that does not exist. The last must be skipped without
  // stopping the others.
  std::vector<RecordMarkdownRelocation> batch{{first, std::nullopt, FileURL::file("/new/a.m4a")},
                                              {second, "Beta", FileURL::file("/new/b.m4a")},
                                              {unchanged, std::nullopt, FileURL::file("/c.m4a")},
                                              {dir_ + "/gone/r.md", std::nullopt, FileURL::file("/x.m4a")}};
  RecordFileService::relocateRecordMarkdowns(fs_, batch);
  EXPECT_EQ(readFileContents(first), "---\ntitle: 'A'\naudioFilePath: '/new/a.m4a'\n---\n");
  EXPECT_EQ(readFileContents(second), "---\ntitle: 'Beta'\naudioFilePath: '/new/b.m4a'\n---\n");
  EXPECT_EQ(inode(unchanged), unchangedInode);
}

// Judges edits by the resulting bytes only; many of these cases go through a replacement and not
// an in-place write. Which route is taken is checked by the next test.
TEST_F(RecordFileServiceTest, TranscriptEditsInPlace) {
  const std::string ten = "0123456789";
  struct Case {
    const char* what;
    std::string initial;
    std::vector<TranscriptByteEdit> edits;
    std::int64_t base;
    bool truncate;
    std::optional<std::int64_t> expectedSize;
    std::optional<std::string> result;  // none: invalidRecordDocument
    std::string afterFailure;           // the file after a refused call
  };
  // Offsets count bytes from the base. In the base offset case the front matter and heading take
  // 17 bytes, so the edit {0, 3} covers "old" at 17 to 20, the end of the file. In the ordered
  // case "abc" first becomes "abcd" and then loses its first byte, giving "bcd". In the case
  // beyond the end the first edit is valid, so an unchanged "abc" shows that no part of a refused
  // batch is kept.
  const Case cases[] = {
      {"append at the end", "abc", {{3, 0, "def"}}, 0, false, 3, "abcdef", ""},
      {"10 bytes in the middle become 4", "AA" + ten + "ZZZZ", {{2, 10, "wxyz"}}, 0, false, std::nullopt,
       "AAwxyzZZZZ", ""},
      {"the last 10 bytes become 4", "AA" + ten, {{2, 10, "wxyz"}}, 0, false, 12, "AAwxyz", ""},
      {"same length in the middle keeps the rest", "[00:09] a\n[00:10] b", {{1, 5, "00:19"}}, 0, false, 19,
       "[00:19] a\n[00:10] b", ""},
      {"growth in the middle", "ab", {{1, 0, "XYZ"}}, 0, false, 2, "aXYZb", ""},
      {"relative to a base offset", "---\nfm\n---\n## T\n\nold", {{0, 3, "new line"}}, 17, false, 20,
       "---\nfm\n---\n## T\n\nnew line", ""},
      {"reset truncates first", "## T\n\nold text", {{0, 0, "fresh"}}, 6, true, std::nullopt, "## T\n\nfresh", ""},
      {"edits apply in order", "abc", {{3, 0, "d"}, {0, 1, ""}}, 0, false, 3, "bcd", ""},
      {"expected size differs: nothing written", std::string(121, 'x'), {{0, 1, "y"}}, 0, false, 120, std::nullopt,
       std::string(121, 'x')},
      {"range beyond the end: nothing written", "abc", {{0, 1, "A"}, {2, 5, "x"}}, 0, false, 3, std::nullopt,
       "abc"},
      {"negative position", "abc", {{-1, 0, "x"}}, 0, false, 3, std::nullopt, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = write("t.md", c.initial);
    if (c.result) {
      RecordFileService::applyTranscriptEdits(fs_, c.edits, file, c.base, c.truncate, c.expectedSize);
      EXPECT_EQ(readFileContents(file), *c.result);
    } else {
      EXPECT_THROW(RecordFileService::applyTranscriptEdits(fs_, c.edits, file, c.base, c.truncate, c.expectedSize),
                   RecordFileServiceError);
      EXPECT_EQ(readFileContents(file), c.afterFailure);
    }
  }
  // The link points to a regular file left by the loop, so the refusal is due to the link alone.
  // It fails in the open, hence FileError and not RecordFileServiceError.
  ASSERT_EQ(::symlink((dir_ + "/t.md").c_str(), (dir_ + "/link.md").c_str()), 0);
  std::vector<TranscriptByteEdit> append{{0, 0, "x"}};
  EXPECT_THROW(RecordFileService::applyTranscriptEdits(fs_, append, dir_ + "/link.md", 0, false, std::nullopt), FileError);
}

// Only appends are written into the file itself; every other edit reaches
// the name through a durable replacement, so the old file is never cut or
// overwritten and a crash leaves the old text or the new one.
TEST_F(RecordFileServiceTest, OnlyAppendsEditTheFileItself) {
  struct Case {
    const char* what;
    std::vector<TranscriptByteEdit> edits;
    std::int64_t base;
    bool truncate;
    std::string result;
    bool inPlace;
  };
  // These 14 bytes are the heading line and a blank line, 6 bytes, followed by 8 bytes of text. An
  // append therefore starts at offset 14, or at 8 with a base of 6.
  const std::string initial = "## T\n\nold text";
  // The second append starts at 19 because the first added 5 bytes. "Reset to nothing" has no
  // edits, but cutting 14 bytes to 6 still needs a replacement. In the last case one edit inside
  // the text is enough to move the append before it to the replacement route too.
  const Case cases[] = {
      {"append", {{14, 0, " more"}, {19, 0, "!"}}, 0, false, "## T\n\nold text more!", true},
      {"append after a base offset", {{8, 0, "+"}}, 6, false, "## T\n\nold text+", true},
      {"reset", {{0, 0, "fresh"}}, 6, true, "## T\n\nfresh", false},
      {"reset to nothing", {}, 6, true, "## T\n\n", false},
      {"same length inside", {{6, 3, "new"}}, 0, false, "## T\n\nnew text", false},
      {"append then an edit inside", {{14, 0, "!"}, {0, 2, "#"}}, 0, false, "# T\n\nold text!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = write("t.md", initial);
    // Opened before the edit, this descriptor keeps the old file alive after its name is replaced.
    // Its inode number therefore cannot be reused by the new file, and its content can still be
    // read below.
    UniqueFd old = openFile(file, O_RDONLY);
    RecordFileService::applyTranscriptEdits(fs_, c.edits, file, c.base, c.truncate, std::nullopt);
    EXPECT_EQ(readFileContents(file), c.result);
    struct stat oldStatus {};
    ASSERT_EQ(::fstat(old.get(), &oldStatus), 0);
    // Equality is compared with the expected flag in both directions, so a needless replacement
    // for an append fails as well as an in-place change inside the text.
    EXPECT_EQ(oldStatus.st_ino == inode(file), c.inPlace);
    if (!c.inPlace) {
      EXPECT_EQ(readAll(old.get(), file), initial) << "the old file was never touched";
    }
  }
}

// A power cut at any call of an edit leaves the old text or the new one, and
// an edit that returned survives the cut.
TEST(RecordFileServicePowerCutTest, AnEditThatReturnedSurvivesACutAndACutEarlierKeepsTheOldText) {
  using testing::MemoryDurableFileSystem;
  using testing::SimulatedCrash;
  const FileURL file = FileURL::file("/records/r/transcript.md");
  const std::string initial = "## T\n\nold text";
  struct Case {
    const char* what;
    std::vector<TranscriptByteEdit> edits;
    std::int64_t base;
    bool truncate;
    std::string result;
  };
  // One case for the in-place route and two for the replacement route, as their sequences of file
  // system calls differ and each has to withstand a cut.
  const Case cases[] = {
      {"append in place", {{14, 0, " more"}, {19, 0, "!"}}, 0, false, "## T\n\nold text more!"},
      {"an edit inside", {{6, 3, "new"}}, 0, false, "## T\n\nnew text"},
      {"a reset", {{0, 0, "fresh"}}, 6, true, "## T\n\nfresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds a new file system for each run, so that one simulated crash cannot affect the next.
    // The file and its directories up to the root are synchronized first; otherwise a cut could
    // lose the initial text, and the test would blame the edit for it.
    auto prepared = [&] {
      auto memory = std::make_unique<MemoryDurableFileSystem>();
      memory->createDirectories(file.deletingLastPathComponent());
      memory->writeFile(file, initial);
      memory->synchronizeFile(file);
      for (const char* level : {"/records/r", "/records", "/"}) memory->synchronizeDirectory(FileURL::directory(level));
      memory->restart();
      return memory;
    };
    auto edit = [&](DurableFileSystem& fs) {
      RecordFileService::applyTranscriptEdits(fs, c.edits, file.fileSystemPath(), c.base, c.truncate, std::nullopt);
    };
    // A first run without a cut counts the calls, which then sets the range of the loop below. The
    // crash right after the edit returned shows that the new text was already durable and not
    // merely visible.
    std::size_t calls = 0;
    {
      auto memory = prepared();
      edit(*memory);
      calls = memory->callCount();
      memory->crash();
      EXPECT_EQ(memory->contents(file), c.result);
    }
    // Places a cut before each counted call in turn. Every one of these runs must end in
    // SimulatedCrash, so the count may cover only calls that the edit really reaches.
    for (std::size_t cut = 0; cut < calls; ++cut) {
      auto memory = prepared();
      memory->crashAfterCalls(cut);
      EXPECT_THROW(edit(*memory), SimulatedCrash) << "cut before call " << cut;
      const std::optional<std::string> text = memory->contents(file);
      // An empty optional equals neither string, so a file that vanished fails here just as a torn
      // or empty one does.
      EXPECT_TRUE(text == initial || text == c.result) << "cut before call " << cut << ": " << text.value_or("<none>");
    }
  }
}

// Covers the three outcomes of the trash: a path that is passed on, an empty path that the service
// turns into an error, and a failure raised by the trash itself.
TEST_F(RecordFileServiceTest, TrashPassesThePlatformResultOn) {
  testing::FakeTrash trash(dir_ + "/trash");
  createDirectories(dir_ + "/trash", 0700);
  std::string file = write("r/x.md", "x");
  EXPECT_EQ(RecordFileService::trashItem(trash, file), dir_ + "/trash/x.md");
  trash.result = "";
  EXPECT_THROW(RecordFileService::trashItem(trash, write("r/y.md", "y")), FileError);
  trash.failWithErrno = EACCES;
  EXPECT_THROW(RecordFileService::trashItem(trash, dir_ + "/r"), FileError);
}

TEST_F(RecordFileServiceTest, ValidRecordParents) {
  std::string root = dir_ + "/records";
  createDirectories(root + "/Work/Q3", 0700);
  createDirectories(root + "/.recording-staging/x", 0700);
  createDirectories(dir_ + "/outside", 0700);
  // The link's target is a real directory, so a check that followed links would accept "Linked"
  // and with it a folder outside the root.
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (root + "/Linked").c_str()), 0);
  // The trailing slash and "Work/../Work" are accepted because both paths are standardized before
  // they are compared. The last entry starts with the same characters as the root but names a
  // sibling, which is why the prefix test has to include the slash.
  const std::pair<std::string, bool> cases[] = {
      {root, true},
      {root + "/", true},
      {root + "/Work/Q3", true},
      {root + "/Work/../Work", true},
      {root + "/Linked", false},
      {root + "/.Recording-Staging/x", false},
      {root + "/.recording-staging", false},
      {root + "/Missing", false},
      {dir_ + "/outside", false},
      {root + "s/Work", false},
  };
  for (const auto& [directory, valid] : cases) {
    EXPECT_EQ(RecordFileService::isValidRecordParentDirectory(fs_, FileURL::directory(directory), FileURL::directory(root)),
              valid)
        << directory;
  }
}

class RecordAudioDeletionTest : public RecordFileServiceTest {
protected:
  // The order of these members matters: make() uses root_ and the base class's dir_, and job_ is
  // built from id_, files_ and root_.
  std::string root_ = dir_ + "/records";
  Uuid id_ = Uuid::random();
  RecordFileSet files_ = make();
  // A job that meets the ownership rules, with values in the order of the struct's fields. Tests
  // copy it and change one field, so that the refusal comes from that change.
  PostRecordingJobFiles job_{id_,
                             files_.audioURL,
                             files_.transcriptURL,
                             files_.recordURL,
                             FileURL::directory(root_ + "/Work"),
                             files_.speakerDataURL,
                             files_.notesURL,
                             files_.summaryURL};

  RecordFileSet make() {
    createDirectories(root_ + "/Work", 0700);
    RecordFileSet files = RecordFileSet::createNew("Sync", *parseIso8601("2025-03-05T12:00:00Z"), root_ + "/Work",
                                                   *TimeZone::named("UTC"));
    // write() expects a name relative to dir_, so the scratch directory and the slash after it are
    // cut from the absolute path.
    write(files.audioURL.fileSystemPath().substr(dir_.size() + 1), "audio");
    return files;
  }
};

TEST_F(RecordAudioDeletionTest, DeletesOnlyWithProvenOwnership) {
  // Besides the error, checks that the record's real audio still exists, since a refusal must not
  // have deleted anything on the way.
  auto refused = [&](const char* what, const FileURL& audio, const PostRecordingJobFiles& job) {
    SCOPED_TRACE(what);
    EXPECT_THROW(RecordFileService::deleteRecordAudio(fs_, id_, audio, job, FileURL::directory(root_)), RecordAudioDeletionError);
    EXPECT_TRUE(pathExists(files_.audioURL.fileSystemPath()));
  };
  PostRecordingJobFiles otherRecord = job_;
  otherRecord.recordID = Uuid::random();
  refused("another record's job", files_.audioURL, otherRecord);
  refused("relative audio path", FileURL::file("Work/x-audio.m4a"), job_);
  // Lies in the parent directory, one level above the record's own. The job names the same file,
  // so agreement between job and argument is not enough to allow the deletion.
  std::string outside = write("records/Work/elsewhere-audio.m4a", "a");
  PostRecordingJobFiles outsideJob = job_;
  outsideJob.audioURL = FileURL::file(outside);
  refused("audio outside the record directory", outsideJob.audioURL, outsideJob);
  // Here the directory is right and the job agrees, which leaves the file name as the fact that
  // differs from the record's file set.
  std::string renamed = files_.directoryURL.appending("renamed.m4a", false).fileSystemPath();
  write(renamed.substr(dir_.size() + 1), "a");
  PostRecordingJobFiles renamedJob = job_;
  renamedJob.audioURL = FileURL::file(renamed);
  refused("a renamed audio file", renamedJob.audioURL, renamedJob);
  PostRecordingJobFiles sameAsTranscript = job_;
  sameAsTranscript.transcriptURL = files_.audioURL;
  refused("audio URL equal to the transcript URL", files_.audioURL, sameAsTranscript);
  // The parent is a reserved directory below the records root, so being inside the root does not
  // by itself make a parent valid.
  PostRecordingJobFiles stagingParent = job_;
  stagingParent.recordParentURL = FileURL::directory(root_ + "/.recording-staging");
  refused("a staging parent", files_.audioURL, stagingParent);
  // The audio argument is the correct file, and the job names the notes as its audio; the two must
  // name the same file.
  PostRecordingJobFiles otherAudio = job_;
  otherAudio.audioURL = files_.notesURL;
  refused("the job's audio names another file", files_.audioURL, otherAudio);

  // Uses the unmodified job after all the refusals, which shows that they came from the altered
  // fields and not from a fixture that could never pass.
  RecordFileService::deleteRecordAudio(fs_, id_, files_.audioURL, job_, FileURL::directory(root_));
  EXPECT_FALSE(pathExists(files_.audioURL.fileSystemPath()));
  // Only the audio may go; the other files of the record have to stay.
  EXPECT_TRUE(pathExists(files_.transcriptURL.fileSystemPath()));
  // Already deleted: success.
  EXPECT_NO_THROW(RecordFileService::deleteRecordAudio(fs_, id_, files_.audioURL, job_, FileURL::directory(root_)));

  // A symbolic link in the audio's place is not deleted.
  ASSERT_EQ(::symlink(files_.notesURL.fileSystemPath().c_str(), files_.audioURL.fileSystemPath().c_str()), 0);
  // The job names the link's target as its audio, which is the way a link could satisfy the
  // comparison of the two audio paths. It is still refused, as that target is the record's notes
  // file.
  PostRecordingJobFiles linkJob = job_;
  linkJob.audioURL = files_.notesURL;
  EXPECT_THROW(RecordFileService::deleteRecordAudio(fs_, id_, files_.audioURL, linkJob, FileURL::directory(root_)),
               RecordAudioDeletionError);
  // The link itself has to survive the refusal. It is then removed by hand so that a directory can
  // be created under the same name.
  EXPECT_TRUE(pathExists(files_.audioURL.fileSystemPath()));
  ::unlink(files_.audioURL.fileSystemPath().c_str());
  // A directory under the audio's name passes the path rules, so this case reaches the check of
  // the file type on disk.
  createDirectories(files_.audioURL.fileSystemPath(), 0700);
  EXPECT_THROW(RecordFileService::deleteRecordAudio(fs_, id_, files_.audioURL, job_, FileURL::directory(root_)),
               RecordAudioDeletionError);
}

}  // namespace
}  // namespace korvello
