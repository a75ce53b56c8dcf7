/*
 * Checks the listing of a record's material sections on real files in a private scratch directory,
 * and once on files held in memory. The fixture lays out a records root with one folder and one
 * record directory. A test writes or damages material files there, builds a record from a set of
 * paths, and compares the states, paths, digests and readiness that come back. Section results are
 * read by position: transcript, notes, summary. Which paths the record carries matters as much as
 * what lies on disk, so the two are varied separately.
 */
#include "records/meeting_access/meeting_access_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/posix_file.h"
#include "core/sha256.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

using Section = MeetingAccessCatalog::Section;
using State = Section::State;
using Completeness = MeetingAccessCatalog::Meeting::Completeness;

// A path left out is a path the record does not carry, which is a different case from a recorded
// path whose file is missing. Tests also fill this by position, so the field order matters.
struct Paths {
  std::optional<std::string> transcript = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> record = std::nullopt;
};

// Only the four paths vary between tests. The remaining values are fixed, so a difference between
// two listings comes from the paths, the disk or the arguments of the call.
std::shared_ptr<Record> makeRecord(const Paths& paths) {
  return std::make_shared<Record>(Record::InitialValues{.id = Uuid::random(),
                                                        .title = "R",
                                                        .date = Date{},
                                                        .recordLanguage = RecordLanguage::detect(),
                                                        .transcriptFormat = TranscriptFormat::plain,
                                                        .transcriptionMode = RecordTranscriptionMode::cloud,
                                                        .audioOrigin = RecordAudioOrigin::captured,
                                                        .audioPreparationStatus = AudioPreparationStatus::ready,
                                                        .notesFilePath = optionalFileURL(paths.notes),
                                                        .transcriptFilePath = optionalFileURL(paths.transcript),
                                                        .summaryFilePath = optionalFileURL(paths.summary),
                                                        .recordFilePath = optionalFileURL(paths.record),
                                                        .postRecordingStatus = PostRecordingStatus::notRequired});
}

// Truncates a file that already exists, so writing a path twice leaves only the last bytes. The
// mode 0600 applies only when the file is created.
void writeSourceFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  writeAll(fd.get(), bytes, path);
}

class MeetingAccessSourceTest : public ::testing::Test {
public:
  // The source is built from the root's path before the directories exist; the body creates them
  // afterwards.
  MeetingAccessSourceTest()
      : scratch_(PrivateScratchDirectory::create("access-source")), root_(joinPath(scratch_.path(), "records")),
        directory_(joinPath(joinPath(root_, "Folder"), kName)), source_(FileURL::directory(root_)) {
    createDirectories(directory_, 0700);
  }

  // Builds the expected place of a material file: for "notes" it is the record directory followed
  // by kName and "-notes.md".
  std::string file(std::string_view kind) const {
    std::string name(kName);
    name.append("-").append(kind).append(".md");
    return joinPath(directory_, name);
  }
  Paths allPaths() const { return {file("transcript"), file("notes"), file("summary"), file("record")}; }
  // Builds a fresh record for each call, so only the files on disk and the source itself carry
  // over from one listing to the next.
  MeetingAccessSource::Listing list(const Paths& paths, Completeness completeness = Completeness::complete,
                                    bool withhold = false) const {
    return source_.sections(*makeRecord(paths), completeness, withhold);
  }
  // Keeps the section order, so one comparison checks the number of sections, their order and
  // their states.
  static std::vector<State> states(const MeetingAccessSource::Listing& listing) {
    std::vector<State> result;
    for (const Section& s : listing.sections) result.push_back(s.state);
    return result;
  }

  // Serves both as the record directory's name and as the prefix of the file names in it.
  static constexpr std::string_view kName = "2025-03-04-Weekly sync";
  // Members are initialized in this order: the root is built from the scratch path, the directory
  // from the root, and the source from the root. Moving one ahead of what it uses would read an
  // unbuilt member.
  PrivateScratchDirectory scratch_;
  std::string root_;
  std::string directory_;
  MeetingAccessSource source_;
};

TEST_F(MeetingAccessSourceTest, RelativeComponentsRefuseEverythingOutsideTheExpectedShape) {
  EXPECT_EQ(source_.relativeComponents(root_ + "/Folder/a.md"), (std::vector<std::string>{"Folder", "a.md"}));
  // Resolved, this path would name Folder/a.md. It is refused because the components are judged as
  // written, not after resolving "." and "..".
  EXPECT_TRUE(source_.relativeComponents(root_ + "/./x/../Folder/a.md") == std::nullopt);
  // The service directories are refused in another letter case and below the first level too. The
  // "-other" row shares the root's text as a prefix without lying in it, and the last row needs
  // its explicit length of 13 to carry the zero byte.
  const std::vector<std::string> refused = {
      root_ + "/a.md",                         root_ + "//a.md",
      root_ + "/Folder/./a.md",                root_ + "/Folder/../a.md",
      root_ + "/.recording-staging/a.md",      root_ + "/.Recording-STAGING/a.md",
      root_ + "/x/.record-directory-operations/a.md",
      "/elsewhere/Folder/a.md",                root_ + "-other/Folder/a.md",
      root_ + std::string("/Fol\0der/a.md", 13)};
  for (const std::string& path : refused) EXPECT_EQ(source_.relativeComponents(path), std::nullopt) << path;
}

TEST_F(MeetingAccessSourceTest, ListsSectionsWithIdentitiesSizesAndDigests) {
  // Only two of the three recorded files are written, and the notes have no bytes, which gives the
  // three different states expected below.
  writeSourceFile(file("transcript"), "[00:00:01] hello");
  writeSourceFile(file("notes"), "");
  MeetingAccessSource::Listing listing = list(allPaths());
  ASSERT_TRUE(listing.directory);
  EXPECT_EQ(*listing.directory, (std::vector<std::string>{"Folder", std::string(kName)}));
  ASSERT_TRUE(listing.directoryIdentities);
  // One more than the two components in `directory`; the last entry belongs to the record
  // directory itself, as the inode check shows.
  ASSERT_EQ(listing.directoryIdentities->size(), 3u);
  struct stat info {};
  ASSERT_EQ(::stat(directory_.c_str(), &info), 0);
  EXPECT_EQ(listing.directoryIdentities->back().inode, info.st_ino);

  EXPECT_EQ(states(listing), (std::vector<State>{State::available, State::empty, State::missing}));
  const Section& transcript = listing.sections[0];
  // "[00:00:01]" is 10 bytes, the space 1 and "hello" 5, which makes 16.
  EXPECT_EQ(transcript.byteCount, 16);
  EXPECT_EQ(transcript.sha256, sha256Hex("[00:00:01] hello"));
  EXPECT_EQ(joinPath(directory_, transcript.path.back()), file("transcript"));
  EXPECT_EQ(listing.sections[1].sha256, sha256Hex(""));
  EXPECT_EQ(listing.sections[2].path.size(), 3u);  // missing file keeps its expected path
  EXPECT_TRUE(listing.ready);

  // The files have not changed since the ready listing above, so the completeness alone takes the
  // readiness away.
  EXPECT_FALSE(list(allPaths(), Completeness::unknown).ready);
  // Withholding hides a transcript that is perfectly readable on disk: it is reported unreadable
  // and, unlike a file that fails its checks, without a path.
  MeetingAccessSource::Listing withheld = list(allPaths(), Completeness::complete, true);
  EXPECT_EQ(withheld.sections[0].state, State::unreadable);
  EXPECT_TRUE(withheld.sections[0].path.empty());
  EXPECT_FALSE(withheld.ready);
}

TEST_F(MeetingAccessSourceTest, UntrustworthyFilesAreUnreadableAndBlankTranscriptsNotReady) {
  // One way to spoil the transcript, with the state and readiness it must lead to. `arrange` runs
  // against an emptied transcript place.
  struct Row {
    const char* name;
    std::function<void(MeetingAccessSourceTest&)> arrange;
    State transcript;
    bool ready;
  };
  const std::vector<Row> rows = {
      {"blank text", [](auto& t) { writeSourceFile(t.file("transcript"), " \n\t\u3000\n"); }, State::available, false},
      {"empty", [](auto& t) { writeSourceFile(t.file("transcript"), ""); }, State::empty, false},
      {"not UTF-8", [](auto& t) { writeSourceFile(t.file("transcript"), "\xff\xfe"); }, State::unreadable, false},
      {"symbolic link",
       [](auto& t) {
         // The target is an ordinary readable file, so the link at the expected place is the only
         // reason for refusal.
         writeSourceFile(joinPath(t.scratch_.path(), "real.md"), "text");
         ASSERT_EQ(::symlink(joinPath(t.scratch_.path(), "real.md").c_str(), t.file("transcript").c_str()), 0);
       },
       State::unreadable, false},
      {"second hard link",
       [](auto& t) {
         // The second name lies outside the records root, yet it still raises the file's link
         // count to two.
         writeSourceFile(t.file("transcript"), "text");
         ASSERT_EQ(::link(t.file("transcript").c_str(), joinPath(t.scratch_.path(), "again.md").c_str()), 0);
       },
       State::unreadable, false},
      {"directory", [](auto& t) { createDirectories(t.file("transcript"), 0700); }, State::unreadable, false},
      {"appended during the read",
       [](auto& t) {
         writeSourceFile(t.file("transcript"), "text");
         // The path is captured by value because the hook stays in the source after this lambda
         // has returned.
         t.source_.setAfterReadForTesting([path = t.file("transcript")](const std::string& name) {
           // The name check keeps the hook to the transcript. The temporary stream closes at the
           // end of the statement, so the added bytes are in the file before its status is taken
           // again.
           if (name.ends_with("-transcript.md")) std::ofstream(path, std::ios::app) << " and more";
         });
       },
       State::unreadable, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The source is shared by the rows, so a hook set by one row would otherwise act on the next.
    source_.setAfterReadForTesting({});
    // The previous row may have left a file, a link or a directory here, which is why a tree
    // removal is used.
    removeTree(file("transcript"));
    ::unlink(joinPath(scratch_.path(), "again.md").c_str());
    row.arrange(*this);
    MeetingAccessSource::Listing listing = list(allPaths());
    EXPECT_EQ(listing.sections[0].state, row.transcript);
    // A file that fails its checks still reports where it was expected: folder, record directory
    // and file name.
    EXPECT_EQ(listing.sections[0].path.size(), 3u);
    EXPECT_EQ(listing.ready, row.ready);
  }
}

TEST_F(MeetingAccessSourceTest, TheDirectoryComesFromTheFirstRecordedPath) {
  // The transcript exists on disk but the first record below does not name it, so it must be
  // listed as missing: recorded paths decide, not the directory's content.
  writeSourceFile(file("transcript"), "text");
  // Only the record file: the directory is found, every section missing.
  MeetingAccessSource::Listing onlyRecord = list({.record = file("record")});
  EXPECT_TRUE(onlyRecord.directory);
  EXPECT_EQ(states(onlyRecord), (std::vector<State>{State::missing, State::missing, State::missing}));
  for (const Section& s : onlyRecord.sections) EXPECT_TRUE(s.path.empty());

  // A section recorded at an unexpected place is unreadable without a path.
  MeetingAccessSource::Listing misplaced = list({.transcript = file("transcript"), .notes = joinPath(directory_, "x.md")});
  EXPECT_EQ(states(misplaced), (std::vector<State>{State::available, State::unreadable, State::missing}));
  EXPECT_TRUE(misplaced.sections[1].path.empty());

  // A first path outside the root gives no directory and the fallback states.
  MeetingAccessSource::Listing outside = list({.transcript = "/elsewhere/a/b.md", .summary = file("summary")});
  EXPECT_FALSE(outside.directory);
  EXPECT_FALSE(outside.directoryIdentities);
  // Without a directory, a section with a recorded path is unreadable and one without is missing.
  // The summary is unreadable although its own path has the expected shape.
  EXPECT_EQ(states(outside), (std::vector<State>{State::unreadable, State::missing, State::unreadable}));

  // A directory missing on the way: every section missing.
  removeTree(root_);
  MeetingAccessSource::Listing gone = list(allPaths());
  EXPECT_FALSE(gone.directory);
  EXPECT_EQ(states(gone), (std::vector<State>{State::missing, State::missing, State::missing}));
}

TEST_F(MeetingAccessSourceTest, ALinkedRecordDirectoryGivesTheFallback) {
  // Moves the folder out of the root and leaves a link under its old name, so the recorded paths
  // still resolve.
  const std::string real = joinPath(scratch_.path(), "real");
  ASSERT_EQ(::rename(joinPath(root_, "Folder").c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), joinPath(root_, "Folder").c_str()), 0);
  // This write goes through the link and succeeds; the transcript really exists at its recorded
  // path.
  writeSourceFile(file("transcript"), "text");
  MeetingAccessSource::Listing listing = list(allPaths());
  EXPECT_FALSE(listing.directory);
  // All three paths are recorded, so all three are unreadable. An absent directory would give
  // missing instead.
  EXPECT_EQ(states(listing), (std::vector<State>{State::unreadable, State::unreadable, State::unreadable}));
}

// The checks run on the file system the source is given: here the files
// exist in memory only.
TEST(MeetingAccessSourceFileSystemTest, TheChecksRunOnTheGivenFileSystem) {
  auto memory = std::make_shared<testing::MemoryDurableFileSystem>();
  const std::string directory = "/data/records/Folder/2025-03-04-Weekly sync";
  memory->createDirectories(FileURL::directory(directory));
  auto at = [&](const char* kind) { return directory + "/2025-03-04-Weekly sync-" + kind + ".md"; };
  memory->writeFile(FileURL::file(at("transcript")), "text");
  memory->writeFile(FileURL::file(at("notes")), "notes");
  // Gives the notes a second name, so their link count is two while the transcript keeps one.
  memory->createHardLink(FileURL::file(at("notes")), FileURL::file("/data/again.md"));
  const MeetingAccessSource source(FileURL::directory("/data/records"), memory);

  // The paths are given by position and the record path is left out. The summary's path is
  // recorded, but no such file was written.
  const MeetingAccessSource::Listing listing =
      source.sections(*makeRecord({at("transcript"), at("notes"), at("summary")}), Completeness::complete, false);
  ASSERT_EQ(listing.sections.size(), 3u);
  EXPECT_EQ(listing.sections[0].state, State::available);
  EXPECT_EQ(listing.sections[0].sha256, sha256Hex("text"));
  EXPECT_EQ(listing.sections[1].state, State::unreadable) << "a second name";
  EXPECT_EQ(listing.sections[2].state, State::missing);
  // Unreadable notes and a missing summary do not prevent readiness when the transcript has text
  // and the meeting is complete.
  EXPECT_TRUE(listing.ready);
  ASSERT_TRUE(listing.directoryIdentities);
  EXPECT_EQ(listing.directoryIdentities->size(), 3u);
}

}  // namespace
}  // namespace korvello
