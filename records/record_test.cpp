/*
 * Checks that records and folders survive the way to the store file and back, that missing or
 * unknown stored texts read as fallbacks, and that the audio source checks fail in a fixed order.
 * The store tests write through one container and read through another, or use SQLite directly to
 * make and inspect rows without the model. The view and snapshot tests work on records that are in
 * no context: they set raw texts and read the typed results.
 */
#include "records/record.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "platform/store/store_metadata.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

using store::ModelContainer;

// Holds nothing random, so a second call gives equal values to compare a loaded record with. The
// date ends in 250001 microseconds, so a store that rounded to milliseconds would be noticed, and
// the title has non-ASCII letters and a slash. Designated initialisers must follow the declaration
// order of `Record::InitialValues`.
Record::InitialValues fullValues(const std::shared_ptr<RecordFolder>& folder) {
  return {
      .id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
      .title = "Планёрка / weekly",
      .meetingTitleState = MeetingTitleState::manual,
      .date = Date(std::chrono::microseconds(1767225600250001)),
      .duration = 3723.5,
      .hasSummary = true,
      .recordLanguage = RecordLanguage::locale(AppLanguage::es419),
      .transcriptFormat = TranscriptFormat::shortUtterances,
      .transcriptionMode = RecordTranscriptionMode::cloud,
      .realtimeWhisperModel = WhisperModel::largeV3TurboQ8_0,
      .fullAudioTranscriptionEngine = FullAudioTranscriptionEngineID::lomarindTessivane,
      .fullAudioWhisperCppModel = WhisperModel::largeV3TurboF16,
      .fullAudioLomarindModel = LomarindModel::largeV3F16,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioRecordingEngine = AudioRecordingEngineID::segmentedCapture,
      .audioPreparationStatus = AudioPreparationStatus::preparing,
      .audioPreparationHandoffState = AudioPreparationHandoffState::cleanupComplete,
      .audioPreparationArtifactPath = FileURL::file("/data/records/w/prep.caf"),
      .audioPreparationErrorMessage = "disk full",
      .cloudAPIBaseURL = "https://example.test/v1",
      .notesFilePath = FileURL::file("/data/records/w/w-notes.md"),
      .transcriptFilePath = FileURL::file("/data/records/w/w-transcript.md"),
      .summaryFilePath = FileURL::file("/data/records/w/w-summary.md"),
      .recordFilePath = FileURL::file("/data/records/w/w-record.md"),
      .audioFilePath = FileURL::file("/data/records/w/w-audio.m4a"),
      .postRecordingStatus = PostRecordingStatus::pending,
      .postRecordingJobIdentity = *Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000F"),
      .speakerDataFilePath = FileURL::file("/data/records/w/w-speakers.json"),
      .folder = folder,
  };
}

// Names only the fields a test needs and leaves the optional ones out, so they keep their
// defaults. The random identity lets several such records live in one store.
Record::InitialValues minimalValues(std::string title) {
  return {.id = Uuid::random(),
          .title = std::move(title),
          .date = Date{},
          .recordLanguage = RecordLanguage::autoLanguage(),
          .transcriptFormat = TranscriptFormat::plain,
          .transcriptionMode = RecordTranscriptionMode::realtimeLocal,
          .audioOrigin = RecordAudioOrigin::importedFile,
          .audioPreparationStatus = AudioPreparationStatus::ready,
          .postRecordingStatus = PostRecordingStatus::notRequired};
}

class RecordStoreTest : public ::testing::Test {
protected:
  // `scratch` must be declared before `path`, because members are initialised in declaration order
  // and `path` is built from it. GoogleTest makes a new fixture for each test, so each one creates
  // its own directory.
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("record-test");
  std::string path = joinPath(scratch.path(), kRecordsStoreFileName);
};

TEST_F(RecordStoreTest, EveryFieldOfBothModelsSurvivesSaveAndReopen) {
  Uuid folderID = Uuid::random(), parentID = Uuid::random();
  {
    // This container lives only to the end of the block, so the later reads cannot be served by
    // it.
    auto container = ModelContainer::open(recordsSchema(), path);
    // The negative sort index shows that the sign is kept, and it also places this folder before
    // its parent when sorted.
    auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
        .id = folderID, .name = "Team 10", .artifactDirectoryName = "Team 10", .parentID = parentID,
        .sortIndex = -42, .isExpanded = true});
    auto parent = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
        .id = parentID, .name = "Top", .artifactDirectoryName = std::nullopt, .parentID = std::nullopt,
        .sortIndex = 3, .isExpanded = false});
    container->mainContext().insert(parent);
    // The child folder is not inserted by itself: it reaches the store through the record that
    // points to it, which the count of two folders confirms further down.
    container->mainContext().insert(std::make_shared<Record>(fullValues(folder)));
    container->mainContext().save();
  }
  auto container = ModelContainer::open(recordsSchema(), path);
  auto records = container->mainContext().fetch<Record>();
  ASSERT_EQ(records.size(), 1u);
  const Record& r = *records[0];
  // The folder is left null because the loaded one is checked field by field below, not against
  // these values.
  auto expected = fullValues(nullptr);
  EXPECT_EQ(r.id(), expected.id);
  EXPECT_EQ(r.title(), expected.title);
  EXPECT_EQ(r.meetingTitleStateRawValue(), "manual");
  EXPECT_EQ(r.date(), expected.date);
  // 3723.5 has an exact binary form, so plain equality is enough for the duration.
  EXPECT_EQ(r.duration(), 3723.5);
  EXPECT_TRUE(r.hasSummary());
  EXPECT_EQ(r.recordLanguageRawValue(), "locale:es-419");
  EXPECT_EQ(r.transcriptFormatRawValue(), "shortUtterances");
  EXPECT_EQ(r.realtimeTranscriptionModeRawValue(), "cloud");
  // The model texts are compared through `rawValue`, so these checks follow a change of the text,
  // while the literals around them would fail on one.
  EXPECT_EQ(r.realtimeWhisperModelRawValue(), std::string(rawValue(WhisperModel::largeV3TurboQ8_0)));
  EXPECT_EQ(r.fullAudioTranscriptionEngineRawValue(), "lomarindTessivane");
  EXPECT_EQ(r.fullAudioWhisperCppModelRawValue(), std::string(rawValue(WhisperModel::largeV3TurboF16)));
  EXPECT_EQ(r.fullAudioLomarindModelRawValue(), std::string(rawValue(LomarindModel::largeV3F16)));
  EXPECT_EQ(r.audioOriginRawValue(), "captured");
  // The stored text differs from the enumerator's name, `segmentedCapture`. Rows hold the text, so
  // the enumerator may be renamed, but a changed text would no longer match the rows already
  // written.
  EXPECT_EQ(r.audioRecordingEngineRawValue(), "screenCaptureKit");
  EXPECT_EQ(r.audioPreparationStatusRawValue(), "preparing");
  EXPECT_EQ(r.audioPreparationHandoffStateRawValue(), "cleanupComplete");
  EXPECT_EQ(r.audioPreparationArtifactPath(), expected.audioPreparationArtifactPath);
  EXPECT_EQ(r.audioPreparationErrorMessage(), expected.audioPreparationErrorMessage);
  EXPECT_EQ(r.cloudAPIBaseURL(), expected.cloudAPIBaseURL);
  EXPECT_EQ(r.notesFilePath(), expected.notesFilePath);
  EXPECT_EQ(r.transcriptFilePath(), expected.transcriptFilePath);
  EXPECT_EQ(r.summaryFilePath(), expected.summaryFilePath);
  EXPECT_EQ(r.recordFilePath(), expected.recordFilePath);
  EXPECT_EQ(r.audioFilePath(), expected.audioFilePath);
  EXPECT_EQ(r.postRecordingStatusRawValue(), "pending");
  // The identity was parsed from upper-case digits and is stored in lower case.
  EXPECT_EQ(r.postRecordingJobIdentityRawValue(), "a1b2c3d4-0000-4000-8000-00000000000f");
  EXPECT_EQ(r.speakerDataFilePath(), expected.speakerDataFilePath);
  auto loadedFolder = r.folder();
  // An assertion, not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(loadedFolder, nullptr);
  const RecordFolder& f = *loadedFolder;
  EXPECT_EQ(f.id(), folderID);
  EXPECT_EQ(f.name(), "Team 10");
  EXPECT_EQ(f.artifactDirectoryName(), "Team 10");
  EXPECT_EQ(f.parentID(), parentID);
  EXPECT_EQ(f.sortIndex(), -42);
  EXPECT_TRUE(f.isExpanded());

  // Sorting is ascending by default: -42 comes before 3, so the child is at index 0 and the parent
  // at index 1.
  auto folders = container->mainContext().fetch<RecordFolder>({.sortBy = {{"sortIndex"}}});
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]->id(), folderID);
  EXPECT_EQ(folders[1]->name(), "Top");
  EXPECT_EQ(folders[1]->artifactDirectoryName(), std::nullopt);
  EXPECT_EQ(folders[1]->parentID(), std::nullopt);
  EXPECT_FALSE(folders[1]->isExpanded());

  // A record with every optional absent keeps them absent.
  container->mainContext().insert(std::make_shared<Record>(minimalValues("bare")));
  // `container` is still open when `reopened` reads the same file, so the saved row must be
  // visible to a second container without the first being closed.
  container->mainContext().save();
  auto reopened = ModelContainer::open(recordsSchema(), path);
  auto bare = reopened->mainContext().fetch<Record>({.predicate = store::Predicate::equal("title", std::string("bare"))});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0]->meetingTitleStateRawValue(), std::nullopt);
  EXPECT_EQ(bare[0]->audioRecordingEngineRawValue(), std::nullopt);
  EXPECT_EQ(bare[0]->postRecordingJobIdentityRawValue(), std::nullopt);
  EXPECT_EQ(bare[0]->folder(), nullptr);
  EXPECT_EQ(bare[0]->audioOriginRawValue(), "importedFile");
}

TEST_F(RecordStoreTest, RowWithoutClosedSetFieldsLoadsWithDefaultsAndFallbacks) {
  // Opening the store creates its tables. The result is not kept, so the container is gone before
  // SQLite writes to the file directly.
  ModelContainer::open(recordsSchema(), path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Only six columns are given, as in a row that knows nothing of the other fields. What those
  // hold is then up to the column defaults and to the fallbacks of the typed views.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO \"Record\" (\"pk\", \"id\", \"title\", \"date\", \"duration\", \"hasSummary\") "
                         "VALUES (1, x'00112233445566778899AABBCCDDEEFF', 'old', 0, 1.5, 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto container = ModelContainer::open(recordsSchema(), path);
  auto records = container->mainContext().fetch<Record>();
  ASSERT_EQ(records.size(), 1u);
  const Record& r = *records[0];
  // The sixteen bytes of the blob are the identity's digits in reading order, with no byte
  // swapping.
  EXPECT_EQ(r.id().uuidString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
  // Here the raw text itself is filled in, not just the typed view, so code that reads the text
  // directly also sees `captured`.
  EXPECT_EQ(r.audioOriginRawValue(), "captured");
  EXPECT_EQ(r.postRecordingStatus(), PostRecordingStatus::notRequired);
  EXPECT_EQ(r.postRecordingJobIdentity(), std::nullopt);
  // A missing preparation status reads as `failed`, not as `ready`, while the missing handoff and
  // title states stay absent.
  EXPECT_EQ(r.audioPreparationStatus(), AudioPreparationStatus::failed);
  EXPECT_EQ(r.audioPreparationHandoffState(), std::nullopt);
  EXPECT_EQ(r.meetingTitleState(), std::nullopt);
  EXPECT_EQ(r.transcriptionMode(), RecordTranscriptionMode::realtimeLocal);
  // The fallback language is Russian, the same as for an unknown language text.
  EXPECT_EQ(r.recordLanguage(), RecordLanguage::locale(AppLanguage::ru));
}

// The checks of stored paths (a trailing slash names no file) must see what
// the row holds, and a path copied from one field to another must be written
// back unchanged.
TEST_F(RecordStoreTest, PathFieldsKeepTheStoredTextExactly) {
  // Creates the tables, so that the row can be inserted with path texts that the model has not
  // handled.
  ModelContainer::open(recordsSchema(), path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO \"Record\" (\"pk\", \"id\", \"title\", \"date\", \"duration\", \"hasSummary\", "
                         "\"audioFilePath\", \"notesFilePath\") VALUES (1, x'00112233445566778899AABBCCDDEEFF', "
                         "'old', 0, 1.5, 0, '/r/a/x-audio.m4a/', '/r/a/./x-notes.md//')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    auto container = ModelContainer::open(recordsSchema(), path);
    auto records = container->mainContext().fetch<Record>();
    ASSERT_EQ(records.size(), 1u);
    Record& r = *records[0];
    // Both paths must be present before they are dereferenced below.
    ASSERT_TRUE(r.audioFilePath() && r.notesFilePath());
    EXPECT_EQ(r.audioFilePath()->fileSystemPath(), "/r/a/x-audio.m4a/");
    EXPECT_EQ(r.notesFilePath()->fileSystemPath(), "/r/a/./x-notes.md//");
    // Copies the path with its `/./` and its double trailing slash from one field to the other; a
    // tidied copy would change the text checked in SQL below.
    r.setTranscriptFilePath(r.notesFilePath());
    // Clearing a path must write SQL NULL, not an empty text; the column type is checked for this
    // after the save.
    r.setAudioFilePath(std::nullopt);
    container->mainContext().save();
  }
  // Reads the row with SQLite, so the check sees the column's own text and not what the model
  // makes of it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT \"transcriptFilePath\", \"audioFilePath\" FROM \"Record\"", -1, &row, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, 0))), "/r/a/./x-notes.md//");
  EXPECT_EQ(sqlite3_column_type(row, 1), SQLITE_NULL);
  // The statement has to be finalised first: `sqlite3_close` refuses to close a connection that
  // still has one open.
  sqlite3_finalize(row);
  sqlite3_close(db);
}

TEST(RecordViews, UnknownTextsReadAsFallbacks) {
  // The record is never inserted, as the raw setters and typed views need no context.
  Record r(minimalValues("r"));
  struct Case {
    const char* text;
    PostRecordingStatus status;
    AudioPreparationStatus preparation;
    std::optional<AudioPreparationHandoffState> handoff;
    std::optional<MeetingTitleState> title;
    RecordTranscriptionMode mode;
  };
  using P = PostRecordingStatus;
  using A = AudioPreparationStatus;
  using M = RecordTranscriptionMode;
  // Each row's text is written to five fields at once, and a field that does not know it must give
  // its fallback. `cloud` fits only the mode, so the other four fall back; `Cloud` fits none,
  // since the match is case-sensitive. `failed` belongs to both status sets, and for the
  // preparation status it is also the fallback.
  const Case cases[] = {
      {"Pending", P::notRequired, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"realtimeLocal", P::notRequired, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"Cloud", P::notRequired, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"", P::notRequired, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"local", P::notRequired, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"cloud", P::notRequired, A::failed, std::nullopt, std::nullopt, M::cloud},
      {"postRecordingLocal", P::notRequired, A::failed, std::nullopt, std::nullopt, M::postRecordingLocal},
      {"pending", P::pending, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"failed", P::failed, A::failed, std::nullopt, std::nullopt, M::realtimeLocal},
      {"notCaptured", P::notRequired, A::notCaptured, std::nullopt, std::nullopt, M::realtimeLocal},
      {"preparing", P::notRequired, A::preparing, std::nullopt, std::nullopt, M::realtimeLocal},
      {"published", P::notRequired, A::failed, AudioPreparationHandoffState::published, std::nullopt, M::realtimeLocal},
      {"attempted", P::notRequired, A::failed, std::nullopt, MeetingTitleState::attempted, M::realtimeLocal},
  };
  for (const auto& c : cases) {
    // Adds the row's text to each failure message, as the checks below look alike for every row.
    SCOPED_TRACE(c.text);
    r.setPostRecordingStatusRawValue(c.text);
    r.setAudioPreparationStatusRawValue(c.text);
    r.setAudioPreparationHandoffStateRawValue(c.text);
    r.setMeetingTitleStateRawValue(c.text);
    r.setRealtimeTranscriptionModeRawValue(c.text);
    EXPECT_EQ(r.postRecordingStatus(), c.status);
    EXPECT_EQ(r.audioPreparationStatus(), c.preparation);
    EXPECT_EQ(r.audioPreparationHandoffState(), c.handoff);
    EXPECT_EQ(r.meetingTitleState(), c.title);
    EXPECT_EQ(r.transcriptionMode(), c.mode);
  }
  // The other direction: the typed setter writes the raw text.
  r.setPostRecordingStatus(PostRecordingStatus::completed);
  EXPECT_EQ(r.postRecordingStatusRawValue(), "completed");

  // English and Russian are not written in the `locale:` form; the snapshot test uses `english`
  // and `russian`. For `locale:ru` the fallback equals what a match would give, so its rejection
  // shows only in that test. `detect ` with a space shows that texts are not trimmed.
  for (const char* invalid : {"locale:en", "locale:ru", "Locale:de", "locale:", "locale:xx", "", "detect "}) {
    r.setRecordLanguageRawValue(invalid);
    EXPECT_EQ(r.recordLanguage(), RecordLanguage::locale(AppLanguage::ru)) << invalid;
  }
  r.setRecordLanguageRawValue("locale:es-419");
  EXPECT_EQ(r.recordLanguage(), RecordLanguage::locale(AppLanguage::es419));
  // The region is dropped for the recogniser: `es-419` becomes `es`.
  EXPECT_EQ(r.recordLanguage().whisperLanguageCode(), "es");

  Uuid job = *Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000F");
  // `uuidString()` gives upper-case digits, so this shows that the reader accepts them, while the
  // typed setter below writes lower case.
  r.setPostRecordingJobIdentityRawValue(job.uuidString());
  EXPECT_EQ(r.postRecordingJobIdentity(), job);
  r.setPostRecordingJobIdentity(job);
  EXPECT_EQ(r.postRecordingJobIdentityRawValue(), "a1b2c3d4-0000-4000-8000-00000000000f");
  // A malformed identity reads as absent and does not throw.
  r.setPostRecordingJobIdentityRawValue("not-a-uuid");
  EXPECT_EQ(r.postRecordingJobIdentity(), std::nullopt);
  r.setPostRecordingJobIdentity(std::nullopt);
  EXPECT_EQ(r.postRecordingJobIdentityRawValue(), std::nullopt);
}

// The texts are read first, in the order origin, engine, language; only then are engine and mode
// checked against the origin. An unreadable text is therefore reported before a wrong combination.
TEST(RecordAudioSource, SnapshotReportsTheFirstFailingCheck) {
  using E = RecordAudioSourceSnapshotError;
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    std::string origin;
    // An absent engine and an empty one differ: absent is legal for an imported file, while an
    // empty text is an invalid engine.
    Opt engine;
    Opt language;
    Opt mode;
    std::optional<E> error;  // none: a valid snapshot
  };
  // The first row has three unreadable texts, `imported`, `bogus` and `locale:en`, and must report
  // only the origin. An unknown or absent mode raises no error of its own: it reads as
  // `realtimeLocal`, which an imported file then fails as not post-recording, as in the row
  // without a mode.
  const Case cases[] = {
      {"origin first", "imported", "bogus", "locale:en", "cloud", E::invalidOrigin("imported")},
      {"engine before language", "captured", "", std::nullopt, "local", E::invalidAudioRecordingEngine("")},
      {"absent language", "captured", "screenCaptureKit", std::nullopt, "local", E::invalidRecordLanguage(std::nullopt)},
      {"invalid language", "captured", "screenCaptureKit", "locale:ru", "local", E::invalidRecordLanguage("locale:ru")},
      {"engine before mode", "importedFile", "screenCaptureKit", "auto", "cloud", E::inapplicableAudioRecordingEngine()},
      {"imported needs post-recording", "importedFile", std::nullopt, "auto", "cloud",
       E::importedFileRequiresPostRecordingLocal()},
      {"imported without mode", "importedFile", std::nullopt, "auto", std::nullopt,
       E::importedFileRequiresPostRecordingLocal()},
      {"captured without engine", "captured", std::nullopt, "detect", "postRecordingLocal",
       E::missingAudioRecordingEngine()},
      {"captured in cloud mode", "captured", "coreAudioStreamingAAC", "english", "cloud", std::nullopt},
      {"captured with unknown mode", "captured", "screenCaptureKit", "russian", "realtimeLocal", std::nullopt},
      {"imported", "importedFile", std::nullopt, "locale:de", "postRecordingLocal", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r(minimalValues("r"));
    r.setAudioOriginRawValue(c.origin);
    r.setAudioRecordingEngineRawValue(c.engine);
    r.setRecordLanguageRawValue(c.language);
    r.setRealtimeTranscriptionModeRawValue(c.mode);
    if (c.error) {
      try {
        r.audioSourceSnapshot();
        // Reached only when no error was thrown; it marks the test as failed and lets the
        // remaining rows run. An exception of another type is not caught here and ends the test.
        ADD_FAILURE() << "no error";
      } catch (const E& error) {
        // Equality covers the case and the carried text, so an absent language must be reported
        // with no text, not with an empty one.
        EXPECT_EQ(error, *c.error) << error.what();
      }
    } else {
      auto snapshot = r.audioSourceSnapshot();
      EXPECT_EQ(rawValue(snapshot.origin()), c.origin);
      // Compares only whether an engine is present, not which one.
      EXPECT_EQ(snapshot.audioRecordingEngineID().has_value(), c.engine.has_value());
    }
  }
}

TEST(RecordAudioSource, StrictReadersAndJsonForms) {
  EXPECT_EQ(decodeRecordAudioOrigin("importedFile"), RecordAudioOrigin::importedFile);
  // The match is exact, so a capital letter is enough to be refused.
  EXPECT_THROW(decodeRecordAudioOrigin("Captured"), RecordAudioOriginDecodingError);
  // Written as a try block because the carried text is checked as well as the type.
  try {
    decodeAudioRecordingEngineID("coreAudio");
    ADD_FAILURE();
  } catch (const AudioRecordingEngineIDDecodingError& error) {
    EXPECT_EQ(error.text(), "coreAudio");
  }
  // The JSON form is the stored text, which again is not the enumerator's name.
  EXPECT_EQ(nlohmann::json(AudioRecordingEngineID::directCaptureStreamingAAC), "coreAudioStreamingAAC");
  EXPECT_EQ(nlohmann::json("importedFile").get<RecordAudioOrigin>(), RecordAudioOrigin::importedFile);
  // In JSON an unknown origin throws the library's `other_error`, which derives from the exception
  // named here, and not `RecordAudioOriginDecodingError`. Callers of the two readers must catch
  // different types.
  EXPECT_THROW(nlohmann::json("imported").get<RecordAudioOrigin>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json(3).get<AudioRecordingEngineID>(), nlohmann::json::exception);
}

// Three stages, each with its own container: store four records in two folders, delete one folder,
// then read what is left. The last stage sees only what the deletion wrote to the file.
TEST_F(RecordStoreTest, DeletingAFolderClearsItsRecordsFolder) {
  Uuid kept = Uuid::random();
  {
    auto container = ModelContainer::open(recordsSchema(), path);
    auto& context = container->mainContext();
    // This folder is stored through its records, while `other` is inserted directly.
    auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = Uuid::random(), .name = "F"});
    auto other = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = kept, .name = "Other"});
    context.insert(other);
    for (int i = 0; i < 3; ++i) {
      auto values = minimalValues("in F " + std::to_string(i));
      values.folder = folder;
      context.insert(std::make_shared<Record>(values));
    }
    auto outside = minimalValues("in Other");
    outside.folder = other;
    context.insert(std::make_shared<Record>(outside));
    context.save();
  }
  {
    auto container = ModelContainer::open(recordsSchema(), path);
    auto& context = container->mainContext();
    auto records = context.fetch<Record>({.sortBy = {{"title"}}});
    // The titles sort as `in F 0`, `in F 1`, `in F 2`, `in Other`, because F comes before O. The
    // first record is thus in the folder to delete, and index 3 is the one outside it.
    auto folder = records[0]->folder();
    ASSERT_NE(folder, nullptr);
    context.deleteModel(folder);
    context.save();
  }
  auto container = ModelContainer::open(recordsSchema(), path);
  auto records = container->mainContext().fetch<Record>({.sortBy = {{"title"}}});
  // Deleting a folder must not delete its records, so all four are still there.
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i]->folder(), nullptr) << records[i]->title();
  // The record outside keeps its folder, which shows that only links to the deleted folder are
  // cleared.
  ASSERT_NE(records[3]->folder(), nullptr);
  EXPECT_EQ(records[3]->folder()->id(), kept);
  EXPECT_EQ(container->mainContext().fetch<RecordFolder>().size(), 1u);
}

// The hashes read from the file must equal those computed from the schema in code. The size of two
// together with both names rules out any further entity.
TEST_F(RecordStoreTest, StoreIdentityIsTheModelOfBothEntities) {
  ModelContainer::open(recordsSchema(), path);
  auto hashes = store::readStoreModelVersionHashes(path);
  EXPECT_EQ(hashes, store::modelVersionHashes(recordsSchema()));
  EXPECT_EQ(hashes.size(), 2u);
  EXPECT_TRUE(hashes.contains("Record") && hashes.contains("RecordFolder"));
}

}  // namespace
}  // namespace korvello
