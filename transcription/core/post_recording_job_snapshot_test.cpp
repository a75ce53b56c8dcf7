/*
 * Runs the snapshot builders against real files in temporary record libraries and checks both the
 * values they produce and the errors they throw. Each test starts from a record that builds
 * successfully, or is arranged as one would be, and then changes stored paths, raw values, folders
 * or links before building. Failures pass through one helper that turns a thrown snapshot error
 * into an optional, so a whole error, case and payload together, can be compared with the expected
 * one. Changes must be made before the builder call, because nothing in an existing snapshot
 * follows the record.
 */
#include "transcription/core/post_recording_job_snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "records/record.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the error's own
// namespace. Inside the unnamed namespace below it would not be found, and failed comparisons
// would no longer print the message.
void PrintTo(const PostRecordingJobSnapshotError& error, std::ostream* out) { *out << error.message(); }

namespace {

using SnapshotError = PostRecordingJobSnapshotError;
using Field = SnapshotError::PathField;
using Library = testing::TemporaryRecordLibrary;

// Returns a copy of the error, which outlives the exception, or nullopt when the build succeeds.
// Another exception type is not caught here and fails the test through GoogleTest.
std::optional<SnapshotError> errorOf(const std::function<void()>& build) {
  try {
    build();
  } catch (const SnapshotError& error) {
    return error;
  }
  return std::nullopt;
}

class PostRecordingJobSnapshotTest : public ::testing::Test {
protected:
  // The speaker data path is set by hand because it is a required one: it has a `MissingField`
  // value, while notes and summary have none. Only the path is stored; no file is written here.
  void SetUp() override {
    record = library.makeRecord("Weekly");
    directory = Library::recordDirectory(*record);
    record->setSpeakerDataFilePath(FileURL::file(directory + "/speaker-data.json"));
  }

  // Reads the record anew on every call, so a test can change the record and build again to
  // compare the two snapshots.
  PostRecordingJobSnapshot build() {
    return PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(library.recordsDirectory()));
  }

  // Declared before `record` so that it is destroyed after it: members go in reverse order, and
  // the record's pointer is released while the library still exists.
  Library library;
  std::shared_ptr<Record> record;
  std::string directory;
};

TEST_F(PostRecordingJobSnapshotTest, BuildsResolvedLocationsAndValues) {
  auto snapshot = build();
  EXPECT_EQ(snapshot.recordID, record->id());
  EXPECT_EQ(snapshot.audioURL.fileSystemPath(), record->audioFilePath()->fileSystemPath());
  EXPECT_EQ(snapshot.transcriptURL.fileSystemPath(), record->transcriptFilePath()->fileSystemPath());
  EXPECT_EQ(snapshot.recordURL.fileSystemPath(), record->recordFilePath()->fileSystemPath());
  EXPECT_EQ(snapshot.speakerDataURL.fileSystemPath(), directory + "/speaker-data.json");
  // The record has no folder, so its directory lies directly in the records directory. Two steps
  // up from records/X/speaker-data.json therefore give the records directory itself.
  EXPECT_EQ(snapshot.recordParentURL, FileURL::directory(library.recordsDirectory()));
  EXPECT_EQ(snapshot.notesURL, record->notesFilePath());
  EXPECT_EQ(snapshot.summaryURL, record->summaryFilePath());
  EXPECT_EQ(snapshot.fullAudioTranscriptionEngineID, FullAudioTranscriptionEngineID::whisperCppSondrel);
  EXPECT_EQ(snapshot.fullAudioWhisperCppModel, WhisperModel::largeV3TurboQ8_0);
  EXPECT_EQ(snapshot.transcriptFormat, TranscriptFormat::frequentTimecodes);
  EXPECT_EQ(snapshot.audioOrigin, RecordAudioOrigin::captured);
  EXPECT_EQ(snapshot.title, "Weekly");
  EXPECT_EQ(snapshot.metadata.audioFilePath, *record->audioFilePath());

  // Paths with "." and ".." reach the same files; a blank notes path means none.
  record->setTranscriptFilePath(FileURL::file(directory + "/./../" + std::filesystem::path(directory).filename().string() +
                                "/" + std::filesystem::path(snapshot.transcriptURL.fileSystemPath()).filename().string()));
  record->setNotesFilePath(FileURL::file(std::string(" \n")));
  auto again = build();
  // The detour goes from the record's directory up to the records directory and back down by name,
  // so it ends at the same transcript. Comparing whole URLs shows that the resolved form is kept,
  // not the stored text.
  EXPECT_EQ(again.transcriptURL, snapshot.transcriptURL);
  EXPECT_FALSE(again.notesURL.has_value());
}

// Each case gives the one error expected from a changed record. Where a case breaks two things at
// once, the expected error fixes which check comes first, so reordering the checks in the builder
// can fail this test.
TEST_F(PostRecordingJobSnapshotTest, ChecksFailInOrder) {
  struct Case {
    const char* name;
    // Receives the record, its directory and the records directory, all belonging to the library
    // made for that case. Unused arguments are taken as `auto&`, which deduces `const std::string`
    // here.
    std::function<void(Record&, const std::string& dir, const std::string& records)> change;
    SnapshotError expected;
  };
  // Raw values must match exactly: "Ready" with a capital is refused as not ready, and an engine
  // name with a leading space is refused with that space preserved in the error.
  const std::vector<Case> cases = {
      {"cloud before audio status",
       [](Record& r, auto&, auto&) {
         // Both values are unacceptable, and the expected `unsupportedMode` shows that the mode is
         // judged before the audio status.
         r.setRealtimeTranscriptionModeRawValue(std::string("cloud"));
         r.setAudioPreparationStatusRawValue(std::string("failed"));
       },
       SnapshotError::plain(SnapshotError::Case::unsupportedMode)},
      {"status absent", [](Record& r, auto&, auto&) { r.setAudioPreparationStatusRawValue(std::nullopt); },
       SnapshotError::plain(SnapshotError::Case::audioNotReady)},
      {"status unknown", [](Record& r, auto&, auto&) { r.setAudioPreparationStatusRawValue(std::string("Ready")); },
       SnapshotError::plain(SnapshotError::Case::audioNotReady)},
      {"status preparing", [](Record& r, auto&, auto&) { r.setAudioPreparationStatusRawValue(std::string("preparing")); },
       SnapshotError::plain(SnapshotError::Case::audioNotReady)},
      {"status notCaptured", [](Record& r, auto&, auto&) { r.setAudioPreparationStatusRawValue(std::string("notCaptured")); },
       SnapshotError::plain(SnapshotError::Case::audioNotReady)},
      {"configuration",
       [](Record& r, auto&, auto&) { r.setFullAudioTranscriptionEngineRawValue(std::string(" whisperCppSondrel")); },
       SnapshotError::invalidTranscriptionConfiguration(LocalTranscriptionConfigurationSnapshotError(
           LocalTranscriptionConfigurationSnapshotError::Case::invalidFullAudioTranscriptionEngine, " whisperCppSondrel"))},
      {"audio source", [](Record& r, auto&, auto&) { r.setAudioOriginRawValue("importedFile"); },
       SnapshotError::invalidAudioSource(RecordAudioSourceSnapshotError::inapplicableAudioRecordingEngine())},
      {"blank audio before missing transcript",
       [](Record& r, auto&, auto&) {
         // A path of spaces counts as missing, whereas a relative path such as "Weekly/audio.m4a"
         // counts as invalid. The transcript is missing too, so the result also proves that audio
         // is examined first.
         r.setAudioFilePath(FileURL::file(std::string("  ")));
         r.setTranscriptFilePath(std::nullopt);
       },
       SnapshotError::missingPath(SnapshotError::MissingField::audioFilePath)},
      {"relative audio", [](Record& r, auto&, auto&) { r.setAudioFilePath(FileURL::file(std::string("Weekly/audio.m4a"))); },
       SnapshotError::invalidPath(Field::audioFilePath)},
      {"relative notes", [](Record& r, auto&, auto&) { r.setNotesFilePath(FileURL::file(std::string("notes.md"))); },
       SnapshotError::invalidPath(Field::notesFilePath)},
      {"transcript outside the folder directory",
       [](Record& r, auto&, const std::string& records) { r.setTranscriptFilePath(FileURL::file(records + "/transcript.md")); },
       SnapshotError::destinationOutsideRecordsDirectory(Field::transcriptFilePath)},
      {"speaker data beside the record directory",
       [](Record& r, auto&, const std::string& records) { r.setSpeakerDataFilePath(FileURL::file(records + "/speaker-data.json")); },
       SnapshotError::destinationOutsideRecordsDirectory(Field::speakerDataFilePath)},
      {"record file is the transcript", [](Record& r, auto&, auto&) { r.setRecordFilePath(r.transcriptFilePath()); },
       SnapshotError::plain(SnapshotError::Case::duplicateDestinationPaths)},
      {"transcript is the audio", [](Record& r, auto&, auto&) { r.setTranscriptFilePath(r.audioFilePath()); },
       SnapshotError::destinationCollidesWithInput(Field::transcriptFilePath, Field::audioFilePath)},
      {"speaker data is the notes", [](Record& r, auto&, auto&) { r.setSpeakerDataFilePath(r.notesFilePath()); },
       SnapshotError::destinationCollidesWithInput(Field::speakerDataFilePath, Field::notesFilePath)},
      {"missing audio", [](Record& r, const std::string& dir, auto&) { r.setAudioFilePath(FileURL::file(dir + "/gone.m4a")); },
       SnapshotError::unreadableInput(Field::audioFilePath)},
      {"readable notes elsewhere",
       [](Record& r, auto&, const std::string& records) {
         // The file is really written, so the notes are readable and only their location can cause
         // the refusal. The expected error names the audio field although the notes path is the
         // one changed.
         Library::writeFile(records + "/loose-notes.md", "n");
         r.setNotesFilePath(FileURL::file(records + "/loose-notes.md"));
       },
       SnapshotError::destinationOutsideRecordsDirectory(Field::audioFilePath)},
      {"audio through a link in its own directory",
       [](Record& r, const std::string& dir, auto&) {
         // The link leads to the record's own audio in the same directory, so it is refused for
         // being a link and not for where it leads. A failed ASSERT leaves only this lambda, not
         // the test.
         ASSERT_EQ(::symlink(r.audioFilePath()->fileSystemPath().c_str(), (dir + "/linked.m4a").c_str()), 0);
         r.setAudioFilePath(FileURL::file(dir + "/linked.m4a"));
       },
       SnapshotError::destinationOutsideRecordsDirectory(Field::audioFilePath)},
      {"transcript is a link",
       [](Record& r, const std::string& dir, auto&) {
         // The target need not exist, since `symlink` does not check it. The case is about the
         // link itself standing at the destination.
         ASSERT_EQ(::symlink("/tmp/elsewhere.md", (dir + "/linked.md").c_str()), 0);
         r.setTranscriptFilePath(FileURL::file(dir + "/linked.md"));
       },
       SnapshotError::destinationOutsideRecordsDirectory(Field::transcriptFilePath)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library for each case keeps links, loose files and changed paths from reaching the
    // next one.
    Library fresh;
    auto r = fresh.makeRecord("Weekly");
    std::string dir = Library::recordDirectory(*r);
    r->setSpeakerDataFilePath(FileURL::file(dir + "/speaker-data.json"));
    // Runs after the speaker data path is set, so that cases can replace that path as well.
    c.change(*r, dir, fresh.recordsDirectory());
    auto error =
        errorOf([&] { PostRecordingJobSnapshot::fromRecord(*r, FileURL::directory(fresh.recordsDirectory())); });
    // Stops here when nothing was thrown, because reading an empty optional on the next line would
    // be undefined.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.expected) << error->message();
  }
}

// Each case first proves that the record builds, then changes only its folder or the folder's
// directory. The error can therefore come only from that change.
TEST(PostRecordingJobSnapshotFolders, RefusesUnsafeFolderDirectories) {
  struct Case {
    const char* name;
    std::function<void(Library&, RecordFolder&)> change;
  };
  const std::vector<Case> cases = {
      {"reserved name in another case",
       [](Library& lib, RecordFolder& folder) {
         // The directory is renamed on disk and then in the folder, so the two agree and the name
         // itself is what gets refused. The record's stored paths still point into Team, yet the
         // expected error concerns the folder.
         std::filesystem::rename(lib.folderDirectory(lib.context().fetch<RecordFolder>().front()),
                                 lib.recordsDirectory() + "/.Recording-Staging");
         folder.setArtifactDirectoryName(std::string(".Recording-Staging"));
       }},
      {"dot dot", [](Library&, RecordFolder& folder) { folder.setArtifactDirectoryName(std::string("..")); }},
      {"absent name", [](Library&, RecordFolder& folder) { folder.setArtifactDirectoryName(std::nullopt); }},
      {"folder directory is a link inside the records directory",
       [](Library& lib, RecordFolder&) {
         // The link takes the old name and leads to the renamed directory beside it, so the stored
         // paths still reach their files. The refusal thus cannot come from missing files or from
         // leaving the records directory.
         std::string dir = lib.recordsDirectory() + "/Team";
         std::filesystem::rename(dir, lib.recordsDirectory() + "/Team-real");
         std::filesystem::create_directory_symlink(lib.recordsDirectory() + "/Team-real", dir);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    auto folder = lib.makeFolder("Team");
    auto r = lib.makeRecord("Weekly", folder);
    r->setSpeakerDataFilePath(FileURL::file(Library::recordDirectory(*r) + "/speaker-data.json"));
    ASSERT_EQ(PostRecordingJobSnapshot::fromRecord(*r, FileURL::directory(lib.recordsDirectory())).recordParentURL,
              FileURL::directory(lib.recordsDirectory() + "/Team"));
    c.change(lib, *folder);
    auto error = errorOf([&] { PostRecordingJobSnapshot::fromRecord(*r, FileURL::directory(lib.recordsDirectory())); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, SnapshotError::plain(SnapshotError::Case::invalidRecordsDirectory)) << error->message();
  }
}

// Moves a record into a folder and edits it after a snapshot was taken, then checks which values
// come from the record and which from the earlier snapshot.
TEST_F(PostRecordingJobSnapshotTest, RebuildKeepsTheJobsChoicesAndFollowsTheRecord) {
  auto previous = build();
  auto archive = library.makeFolder("Archive");
  // The folder has to be made first, since `rename` throws when the Archive directory is absent.
  std::string moved = library.recordsDirectory() + "/Archive/" + std::filesystem::path(directory).filename().string();
  std::filesystem::rename(directory, moved);
  // Keeps the file name and replaces the directory, so X/speaker-data.json becomes
  // Archive/X/speaker-data.json. The argument must hold a value, as it is dereferenced unchecked.
  auto relocate = [&](const std::optional<FileURL>& path) {
    return FileURL::file(moved + "/" + path->lastPathComponent());
  };
  record->setAudioFilePath(relocate(record->audioFilePath()));
  record->setTranscriptFilePath(relocate(record->transcriptFilePath()));
  record->setRecordFilePath(relocate(record->recordFilePath()));
  record->setSpeakerDataFilePath(relocate(record->speakerDataFilePath()));
  record->setNotesFilePath(relocate(record->notesFilePath()));
  record->setSummaryFilePath(std::nullopt);
  // The folder has to change together with the files and the stored paths, because the expected
  // parent directory is now Archive.
  record->setFolder(archive);
  record->setTitle("Renamed");
  record->setDuration(90);
  // The record now names another engine and no Whisper model, so the old values expected below can
  // come only from `previous`.
  record->setFullAudioTranscriptionEngineRawValue(std::string("lomarindTessivane"));
  record->setFullAudioWhisperCppModelRawValue(std::nullopt);

  auto rebuilt = PostRecordingJobSnapshot::rebuilt(*record, previous, FileURL::directory(library.recordsDirectory()));
  EXPECT_EQ(rebuilt.fullAudioTranscriptionEngineID, FullAudioTranscriptionEngineID::whisperCppSondrel);
  EXPECT_EQ(rebuilt.fullAudioWhisperCppModel, WhisperModel::largeV3TurboQ8_0);
  EXPECT_EQ(rebuilt.recordParentURL, FileURL::directory(library.recordsDirectory() + "/Archive"));
  EXPECT_EQ(rebuilt.audioURL.fileSystemPath(), record->audioFilePath()->fileSystemPath());
  EXPECT_EQ(rebuilt.transcriptURL.fileSystemPath(), record->transcriptFilePath()->fileSystemPath());
  EXPECT_FALSE(rebuilt.summaryURL.has_value());
  EXPECT_EQ(rebuilt.title, "Renamed");
  // The metadata mixes both sources: duration and audio path follow the record, while the engine's
  // raw value stays as the earlier snapshot had it.
  EXPECT_EQ(rebuilt.metadata.duration, 90);
  EXPECT_EQ(rebuilt.metadata.audioFilePath.fileSystemPath(), record->audioFilePath()->fileSystemPath());
  EXPECT_EQ(rebuilt.metadata.fullAudioTranscriptionEngineRawValue, "whisperCppSondrel");

  auto other = library.makeRecord("Other");
  // Rebuilding one record from another's snapshot must be refused. An empty optional never equals
  // an error, so a build that succeeds also fails this check.
  EXPECT_EQ(errorOf([&] {
              PostRecordingJobSnapshot::rebuilt(*other, previous, FileURL::directory(library.recordsDirectory()));
            }),
            SnapshotError::plain(SnapshotError::Case::metadataConfigurationMismatch));
}

}  // namespace
}  // namespace korvello
