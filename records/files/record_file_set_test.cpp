/*
 * Checks how record directories and files are named, created, synced and rolled back, on real
 * files in a scratch directory. The name tests call static functions alone and state limits in
 * bytes, so a Cyrillic letter counts two. The creation tests pass hooks to
 * `record_file_set_internal::createNew`: one runs right after the directory is made, another
 * replaces the sync call, and a file system object can take the syncs instead. With these a test
 * plants a conflicting file or fails a chosen sync, then looks at what is left on disk.
 */
#include "records/files/record_file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/text/text.h"
#include "records/files/record_files_error.h"

namespace korvello {
namespace {

constexpr int kNameTooLong = ENAMETOOLONG;

// Returning normally is recorded as a failure without ending the test; an exception of another
// type is not caught here.
void expectInvalidNameLimit(const std::function<void()>& call, int errnoValue = kNameTooLong) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const RecordFilesError& e) {
    EXPECT_EQ(e.errorCase(), RecordFilesError::Case::invalidNameLimit);
    EXPECT_EQ(e.errnoValue(), errnoValue);
  }
}

class RecordFileSetTest : public ::testing::Test {
protected:
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-fileset");
  // Uses `scratch_`, which must stay declared above it because members are initialized in
  // declaration order. The fixture only forms the path and does not create it.
  std::string records_ = scratch_.path() + "/root/records";
  TimeZone zone_ = TimeZone::current();
  // Noon UTC falls on 5 March only in zones behind UTC+12, so tests take the expected day from
  // `datePrefix` instead of writing it out.
  Date march5_ = *parseIso8601("2025-03-05T12:00:00Z");

  static void touch(const std::string& path) { UniqueFd fd = openFile(path, O_WRONLY | O_CREAT, 0600); }
  static bool isEmptyFile(const std::string& path) {
    auto st = lstatPath(path);
    return st && S_ISREG(st->st_mode) && st->st_size == 0;
  }
};

TEST(RecordFileSetNames, SanitizedTitlesAndFolderNames) {
  // Input, then expected title. The explicit length 4 keeps the NUL inside the string, so NUL and
  // DEL give the two hyphens of "nul--".
  const std::pair<std::string, std::string> titles[] = {
      {"", "Новая запись"}, {"a/b:c", "a-b-c"},      {"line\nfeed\ttab", "line-feed-tab"},
      {"   ", "   "},      {std::string("nul\0", 4) + "\x7f", "nul--"}, {"..", ".."},
      {"Встреча: итоги", "Встреча- итоги"},
  };
  for (const auto& [in, out] : titles) EXPECT_EQ(RecordFileSet::sanitizedTitle(in), out) << in;
  // A title follows a date in the directory name, but a folder name stands alone, where "." and
  // ".." would mean the directory itself or its parent.
  const std::pair<std::string, std::string> folders[] = {
      {"", "folder"}, {".", "folder"}, {"..", "folder"}, {"...", "..."}, {"a/b", "a-b"}, {":", "-"},
  };
  for (const auto& [in, out] : folders) EXPECT_EQ(RecordFileSet::sanitizedFolderName(in), out) << in;
}

TEST(RecordFileSetNames, RecordDirectoryNamesShortenByWholeCharacters) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
  struct Case {
    const char* what;
    std::string title;
    std::string suffix;
    long limit;
    std::string expected;
  };
  // The date and its hyphen take 11 bytes, and the suffix is set aside before the title is cut.
  // Limit 18 leaves 7 bytes, or three Cyrillic letters; with "-2" it leaves 5, or two. Limit 28
  // leaves 17, too few for the 18-byte emoji, so "record" replaces the title; at 29 the emoji fits
  // exactly.
  const Case cases[] = {
      {"fits", "Weekly sync", "", 255, "2025-03-05-Weekly sync"},
      {"cyrillic cut at a character", "Встреча", "", 18, "2025-03-05-Вст"},
      {"suffix takes room first", "Встреча", "-2", 18, "2025-03-05-Вс-2"},
      {"combining marks stay with their letter", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "", 16, "2025-03-05-e\xCC\x81"},
      {"an emoji cluster is never split", family + "x", "", 28, "2025-03-05-record"},
      {"the fallback shortens too", family, "", 15, "2025-03-05-reco"},
      {"an emoji cluster that fits", family + "x", "", 29, "2025-03-05-" + family},
      {"empty title", "", "-3", 255, "2025-03-05-Новая запись-3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordFileSet::recordDirectoryName("2025-03-05", c.title, c.suffix, c.limit), c.expected) << c.what;
  }
  expectInvalidNameLimit([] { RecordFileSet::recordDirectoryName("2025-03-05", "x", "-2", 13); });

  std::string longTitle;
  while (longTitle.size() < 300) longTitle += "Жё";
  std::string name = RecordFileSet::recordDirectoryName("2025-03-05", longTitle, "", 255);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(text::isValidUtf8(name));
  EXPECT_EQ(("2025-03-05-" + longTitle).compare(0, name.size(), name), 0);
}

TEST(RecordFileSetNames, FileBaseNamesKeepDayAndCounter) {
  std::string longTitle;
  while (longTitle.size() < 300) longTitle += "Ёж";
  struct Case {
    const char* what;
    std::string directory;
    long limit;
    std::string expected;
  };
  // The budget is the limit less 63 bytes. With a budget of 20, the date part takes 11 and "-12"
  // takes 3, which leaves 6 bytes for three letters. A trailing number is kept as a counter only
  // from 2 up and without a leading zero; "-02", "-1" and "-0" are cut like other title text.
  const Case cases[] = {
      {"within budget", "2025-03-05-Weekly sync-2", 255, "2025-03-05-Weekly sync-2"},
      {"cyrillic with counter", "2025-03-05-Встреча-12", 63 + 20, "2025-03-05-Вст-12"},
      {"-2025 is a counter", "2025-03-05-Встреча-2025", 63 + 21, "2025-03-05-Вс-2025"},
      {"-02 is title text", "2025-03-05-abcdefgh-02", 63 + 16, "2025-03-05-abcde"},
      {"-1 is title text", "2025-03-05-abcdefgh-1", 63 + 16, "2025-03-05-abcde"},
      {"-0 is title text", "2025-03-05-abcdefgh-0", 63 + 16, "2025-03-05-abcde"},
      {"combining marks", "2025-03-05-e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 63 + 16, "2025-03-05-e\xCC\x81"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordFileSet::trimmedDirectoryName(c.directory, c.limit), c.expected) << c.what;
  }

  std::string base = RecordFileSet::trimmedDirectoryName("2025-03-05-" + longTitle + "-2", 255);
  EXPECT_LE(base.size(), 192u);
  EXPECT_EQ(base.substr(0, 11), "2025-03-05-");
  EXPECT_EQ(base.substr(base.size() - 2), "-2");
  EXPECT_TRUE(text::isValidUtf8(base));

  // In the last two, the date part and "-2" need 13 bytes. That is more than the budget of 12, and
  // a budget of 14 leaves one byte where "Ж" needs two.
  const std::pair<std::string, long> refused[] = {
      {"notes", 255},                  // no date prefix
      {"2025-03-05-", 255},            // fewer than 12 characters
      {"2025-03-05_meeting", 255},     // 11th character is not a hyphen
      {"2025-3-05-xmeeting", 255},     // malformed day
      {"2025-03-05-x", 63},            // no budget at all
      {"2025-03-05--2", 63 + 12},      // only the counter would remain
      {"2025-03-05-Ж-2", 63 + 14},     // the first character does not fit beside the counter
  };
  for (const auto& [name, limit] : refused) {
    SCOPED_TRACE(name);
    expectInvalidNameLimit([&] { RecordFileSet::trimmedDirectoryName(name, limit); });
  }
}

TEST(RecordFileSetNames, FolderDirectoryNames) {
  // Three bytes hold one two-byte Cyrillic letter but not two. With "-2" a single byte is left,
  // too little for that letter, so the fallback "folder" is used and cut to "f".
  EXPECT_EQ(RecordFileSet::folderDirectoryName("Папка", "", 3), "П");
  EXPECT_EQ(RecordFileSet::folderDirectoryName("Папка", "-2", 3), "f-2");
  EXPECT_EQ(RecordFileSet::folderDirectoryName("..", "", 255), "folder");
  expectInvalidNameLimit([] { RecordFileSet::folderDirectoryName("x", "-10", 3); });
}

TEST_F(RecordFileSetTest, CreateNewMakesDirectoryAndFourEmptyFiles) {
  RecordFileSet files = RecordFileSet::createNew("", march5_, records_, zone_);
  std::string day = RecordFileSet::datePrefix(march5_, zone_);
  std::string name = day + "-Новая запись";
  const std::string directory = records_ + "/" + name;
  EXPECT_EQ(files.directoryURL, FileURL::directory(directory));
  EXPECT_EQ(files.notesURL, FileURL::file(directory + "/" + name + "-notes.md"));
  EXPECT_EQ(files.transcriptURL, FileURL::file(directory + "/" + name + "-transcript.md"));
  EXPECT_EQ(files.summaryURL, FileURL::file(directory + "/" + name + "-summary.md"));
  EXPECT_EQ(files.recordURL, FileURL::file(directory + "/" + name + "-record.md"));
  EXPECT_EQ(files.audioURL, FileURL::file(directory + "/" + name + "-audio.m4a"));
  EXPECT_EQ(files.speakerDataURL, FileURL::file(directory + "/" + name + "-speakers.json"));
  for (const auto* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL}) {
    EXPECT_TRUE(isEmptyFile(url->fileSystemPath())) << url->fileSystemPath();
  }
  EXPECT_FALSE(pathExists(files.audioURL.fileSystemPath()));
  EXPECT_FALSE(pathExists(files.speakerDataURL.fileSystemPath()));
  EXPECT_EQ(lstatPath(directory)->st_mode & 0777, 0700u);
  EXPECT_EQ(RecordFileSet(directory), files);
  // A directory given with a trailing slash names the same files.
  EXPECT_EQ(RecordFileSet(directory + "/"), files);

  // The same date and title are taken by now, so the counter goes up to "-2" and then "-3", and it
  // becomes part of the file names too.
  EXPECT_EQ(RecordFileSet::createNew("", march5_, records_, zone_).directoryURL.fileSystemPath(), directory + "-2");
  RecordFileSet third = RecordFileSet::createNew("", march5_, records_, zone_);
  EXPECT_EQ(third.directoryURL.fileSystemPath(), directory + "-3");
  EXPECT_EQ(third.notesURL.lastPathComponent(), name + "-3-notes.md");
}

TEST_F(RecordFileSetTest, CreateNewSyncsFilesDirectoryAndParentBeforeItReturns) {
  std::vector<std::string> synced;
  // Under umask 022 a file opened with mode 0666 would end up 0644, so the 0600 checked below must
  // come from the mode asked for, not from a strict umask in the environment.
  mode_t previous = ::umask(022);
  RecordFileSet files = record_file_set_internal::createNew(
      "Durable", march5_, records_, zone_, nullptr, [&](const std::string& path) {
        synced.push_back(path);
        fsyncPath(path);
      });
  ::umask(previous);
  // Contents first, then the directory that holds their entries, then the parent that holds the
  // directory's entry, so an entry is synced after what it names.
  EXPECT_EQ(synced, (std::vector<std::string>{files.notesURL.fileSystemPath(), files.transcriptURL.fileSystemPath(),
                                              files.summaryURL.fileSystemPath(),
                                              files.recordURL.fileSystemPath(), files.directoryURL.fileSystemPath(), records_}));
  for (const auto* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL}) {
    EXPECT_EQ(lstatPath(url->fileSystemPath())->st_mode & 0777, 0600u) << url->fileSystemPath();
  }

  // A sync that fails is a failed creation: nothing is left for a row to name.
  for (std::size_t failing = 0; failing < synced.size(); ++failing) {
    SCOPED_TRACE(failing);
    std::size_t calls = 0;
    std::string directory;
    EXPECT_THROW(record_file_set_internal::createNew(
                     "Failing", march5_, records_, zone_, [&](const std::string& made) { directory = made; },
                     [&](const std::string& path) {
                       // Counts from 0, so the six passes fail in turn at each file, the directory
                       // and the parent.
                       if (calls++ == failing) throwFileError("fsync", path, EIO);
                     }),
                 FileError);
    EXPECT_FALSE(pathExists(directory));
  }
}

// Records each synchronization through the seam, as a file or a directory,
// and fails the one numbered `failing`.
class SynchronizationRecorder final : public testing::ForwardingDurableFileSystem {
public:
  std::vector<std::string> steps;
  std::optional<std::size_t> failing;

  void synchronizeFile(const FileURL& file) override { step("file " + file.fileSystemPath(), file); }
  void synchronizeDirectory(const FileURL& directory) override {
    step("directory " + directory.fileSystemPath(), directory);
  }

private:
  void step(std::string what, const FileURL& url) {
    // Thrown before the step is recorded, so `steps` holds just those that succeeded and stays at
    // this size; a further call would fail as well.
    if (failing && steps.size() == *failing) throwFileError("fsync", url.fileSystemPath(), EIO);
    const bool isFile = what.starts_with("file");
    steps.push_back(std::move(what));
    // The qualified call reaches the base class; an unqualified one would come back through the
    // override above and recurse. Directories are recorded without being forwarded.
    if (isFile) ForwardingDurableFileSystem::synchronizeFile(url);
  }
};

TEST_F(RecordFileSetTest, CreateNewSynchronizesThroughTheFileSystemItIsGiven) {
  SynchronizationRecorder fileSystem;
  std::string directory;
  RecordFileSet files = record_file_set_internal::createNew(
      "Seam", march5_, records_, zone_, [&](const std::string& made) { directory = made; }, {}, fileSystem);
  std::vector<std::string> expected;
  for (const auto* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL}) {
    expected.push_back("file " + url->fileSystemPath());
  }
  expected.push_back("directory " + directory);
  expected.push_back("directory " + records_);
  EXPECT_EQ(fileSystem.steps, expected);

  // A failed synchronization on the seam is a failed creation too.
  SynchronizationRecorder failing;
  // Steps 0 to 3 are the four files, so 4 is the record directory: the files exist and are synced
  // by then, and all must be removed.
  failing.failing = 4;
  std::string made;
  EXPECT_THROW(record_file_set_internal::createNew(
                   "Seam", march5_, records_, zone_, [&](const std::string& path) { made = path; }, {}, failing),
               FileError);
  EXPECT_FALSE(pathExists(made));
}

TEST_F(RecordFileSetTest, ConcurrentCreationsWithOneTitleGetDifferentDirectories) {
  // Sized before the threads start: each writes its own element, so no lock is needed, and the
  // vector must not be resized while they run.
  std::vector<std::string> directories(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    threads.emplace_back(
        [&, i] { directories[i] = RecordFileSet::createNew("Sync", march5_, records_,
                                                           zone_).directoryURL.fileSystemPath(); });
  }
  for (auto& t : threads) t.join();
  std::sort(directories.begin(), directories.end());
  EXPECT_EQ(std::unique(directories.begin(), directories.end()), directories.end());
}

TEST_F(RecordFileSetTest, CreateNewRollsBackOnAConflict) {
  struct Case {
    const char* planted;        // file suffix planted right after mkdir
    int filesLeftBeforeRollback;  // how many of the four had been created
  };
  // The planted files are the first and the last of the four in sync order, and two that creation
  // does not make but requires to be absent.
  const Case cases[] = {{"-notes.md", 0}, {"-record.md", 3}, {"-audio.m4a", 4}, {"-speakers.json", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    std::string plantedPath;
    try {
      record_file_set_internal::createNew("Conflict", march5_, records_, zone_, [&](const std::string& directory) {
        plantedPath = directory + "/" + lastPathComponent(directory) + c.planted;
        touch(plantedPath);
      });
      ADD_FAILURE() << "no error";
    } catch (const RecordFilesError& e) {
      EXPECT_EQ(e.errorCase(), RecordFilesError::Case::fileAlreadyExists);
      EXPECT_EQ(e.fileName(), lastPathComponent(plantedPath));
    }
    // Only the planted file is left: the created files are gone, and the
    // directory stays because it is not empty.
    std::string directory = parentPath(plantedPath);
    RecordFileSet files(directory);
    for (const auto* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL,
                            &files.audioURL, &files.speakerDataURL}) {
      EXPECT_EQ(pathExists(url->fileSystemPath()), url->fileSystemPath() == plantedPath) << url->fileSystemPath();
    }
    removeTree(directory);
  }

}

TEST_F(RecordFileSetTest, UniqueFolderDirectories) {
  createDirectories(records_ + "/Work", 0700);
  createDirectories(records_ + "/.recording-staging", 0700);
  EXPECT_EQ(RecordFileSet::uniqueFolderDirectoryURL("Work", records_, std::nullopt).fileSystemPath(),
            records_ + "/Work-2");
  // The existing directory differs only in case, and the name still counts as taken, also on a
  // file system that tells cases apart.
  EXPECT_EQ(RecordFileSet::uniqueFolderDirectoryURL(".Recording-Staging", records_, std::nullopt).fileSystemPath(),
            records_ + "/.Recording-Staging-2");
  EXPECT_EQ(RecordFileSet::uniqueFolderDirectoryURL("", records_, std::nullopt).fileSystemPath(), records_ + "/folder");
  // The folder's own directory is returned, by path or by identity.
  EXPECT_EQ(RecordFileSet::uniqueFolderDirectoryURL("Work", records_, records_ + "/./Work/").fileSystemPath(),
            records_ + "/Work");
  ASSERT_EQ(::symlink(records_.c_str(), (scratch_.path() + "/records-link").c_str()), 0);
  // Through the link the path differs from the folder's current one, yet both are the same
  // directory, so no "-2" is added. The result keeps the parent as it was given, link included.
  EXPECT_EQ(
      RecordFileSet::uniqueFolderDirectoryURL("Work", scratch_.path() + "/records-link",
                                              records_ + "/Work").fileSystemPath(),
      scratch_.path() + "/records-link/Work");
  touch(records_ + "/file");
  try {
    RecordFileSet::uniqueFolderDirectoryURL("x", records_ + "/file", std::nullopt);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOTDIR);
  }
}

TEST_F(RecordFileSetTest, DirectoryHelpers) {
  createDirectories(records_ + "/2024-12-31-Old/inner", 0700);
  // The date comes from the directory's name when that starts with a well-formed one; "notes" and
  // "2024-1-31-x" fall back to the given date.
  EXPECT_EQ(RecordFileSet::datePrefix(records_ + "/2024-12-31-Old", march5_, zone_), "2024-12-31");
  EXPECT_EQ(RecordFileSet::datePrefix(records_ + "/notes", march5_, zone_), RecordFileSet::datePrefix(march5_, zone_));
  EXPECT_EQ(RecordFileSet::datePrefix(records_ + "/2024-1-31-x", march5_, zone_),
            RecordFileSet::datePrefix(march5_, zone_));

  RecordFileSet::removeDirectoryIfEmpty(records_ + "/2024-12-31-Old");
  EXPECT_TRUE(pathExists(records_ + "/2024-12-31-Old/inner"));
  RecordFileSet::removeDirectoryIfEmpty(records_ + "/2024-12-31-Old/inner");
  EXPECT_FALSE(pathExists(records_ + "/2024-12-31-Old/inner"));
  EXPECT_THROW(RecordFileSet::removeDirectoryIfEmpty(records_ + "/missing"), FileError);

  touch(records_ + "/a");
  ASSERT_EQ(::symlink((records_ + "/a").c_str(), (records_ + "/b").c_str()), 0);
  // The ".." path reaches the same file by another route. The link "b" is compared as itself and
  // not as its target, and a missing path gives false instead of an error.
  EXPECT_TRUE(sameFileSystemObject(records_ + "/a", records_ + "/../records/a"));
  EXPECT_FALSE(sameFileSystemObject(records_ + "/a", records_ + "/b"));
  EXPECT_FALSE(sameFileSystemObject(records_ + "/a", records_ + "/missing"));

  // Created so that the name is refused for its missing date; without the directory the error
  // would carry ENOENT, as in the next check.
  createDirectories(records_ + "/notes", 0700);
  expectInvalidNameLimit([&] { RecordFileSet files(records_ + "/notes"); });
  expectInvalidNameLimit([&] { RecordFileSet files(records_ + "/missing-dir"); }, ENOENT);
}

}  // namespace
}  // namespace korvello
