// Test-only: fills a data root with a small library for the sidebar's
// real-window test and screenshots, laid out as the application lays it
// out (folder directories, record directories with their files, the store).
//
//   korvello_sidebar_library_filler <data root> [--inconsistent] [--transcribed] [--speakers]
//                                   [--diarization-failed] [--audio-deleted] [--no-speech]
//
// The library: "Projects" (open) holding "Kickoff" and the subfolder
// "Clients" (open) holding "Client call"; "Archive" (closed) holding
// "Old review"; two unfiled records "Standup" and "Retro"; and with
// `--inconsistent` a folder "Stray" whose parent is missing, holding
// "Stray notes". With `--transcribed` every record's post-recording
// transcription has completed, so its transcript is final and editable.
// With `--diarization-failed` the speaker data of "Retro" says that its
// speakers could not be told apart. With `--audio-deleted` "Standup" has no
// audio file in its folder, as a transcription that deletes it leaves it.
// With `--no-speech` the transcription of "Kickoff" found no speech: its
// transcript holds no block.
// Prints one line per record: "<title>\t<directory>".
#include <cstdio>
#include <string>

#include "core/file_system.h"
#include "core/file_url.h"
#include "core/time_zone.h"
#include "core/text/text.h"
#include "core/file_path.h"
#include "domain/transcription/transcript_document.h"
#include "core/durable_file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record_schema.h"
#include "records/testing/captured_record_values.h"
#include "records/testing/temporary_record_library.h"

using namespace korvello;

namespace {

struct Filler {
  std::string recordsDirectory;
  store::ModelContext& context;
  std::int64_t nextSortIndex = 0;
  bool transcribed = false;
  bool speakers = false;
  bool diarizationFailed = false;
  bool audioDeleted = false;
  bool noSpeech = false;

  std::shared_ptr<RecordFolder> folder(const std::string& name, const std::string& parentDirectory,
                                       std::optional<Uuid> parentID, bool expanded, std::string& directory) {
    directory = RecordFileSet::uniqueFolderDirectoryURL(name, parentDirectory, std::nullopt).fileSystemPath();
    createDirectories(directory, 0700);
    auto made = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = Uuid::random(),
                                                                          .name = name,
                                                                          .artifactDirectoryName = lastPathComponent(directory),
                                                                          .parentID = parentID,
                                                                          .sortIndex = nextSortIndex++,
                                                                          .isExpanded = expanded});
    context.insert(made);
    return made;
  }

  void record(const std::string& title, int day, const std::string& directory,
              const std::shared_ptr<RecordFolder>& folder) {
    static const TimeZone zone = *TimeZone::named("UTC");
    Date date = dateFromSecondsSince1970(1741166130.0 + day * 86400.0);
    RecordFileSet files = RecordFileSet::createNew(title, date, directory, zone);
    testing::TemporaryRecordLibrary::writeFile(files.notesURL.fileSystemPath(), "Notes of " + title);
    std::string transcript = "Transcript of " + title;
    if (speakers && title == "Standup") {
      transcript = TranscriptDocument::markdown(
          {{"Speaker 1", "Good morning. The harbour budget is ready for review.", 0, 6},
           {"Speaker 2", "Thanks. I checked the numbers yesterday and they add up.", 7, 12},
           {"Speaker 1", "Then we send it to the council on Friday.", 13, 16}},
          TranscriptFormat::frequentTimecodes);
    }
    if (noSpeech && title == "Kickoff") transcript = TranscriptDocument::markdown({}, TranscriptFormat::frequentTimecodes);
    testing::TemporaryRecordLibrary::writeFile(files.transcriptURL.fileSystemPath(), transcript);
    if (!(audioDeleted && title == "Standup")) {
      testing::TemporaryRecordLibrary::writeFile(files.audioURL.fileSystemPath(), "audio");
    }
    Record::InitialValues values = testing::capturedRecordValues(title, date, files, folder);
    if (transcribed) values.postRecordingStatus = PostRecordingStatus::completed;
    if (diarizationFailed && title == "Retro") {
      testing::TemporaryRecordLibrary::writeFile(
          files.speakerDataURL.fileSystemPath(),
          R"({"attributionReason":"diarization_failed","attributionStatus":"unavailable","speakers":[],"version":1})");
      values.speakerDataFilePath = files.speakerDataURL;
    }
    auto made = std::make_shared<Record>(std::move(values));
    RecordMarkdownMetadata metadata(*made, false);
    testing::TemporaryRecordLibrary::writeFile(
        files.recordURL.fileSystemPath(), metadata.frontMatter(made->title(), "", "Notes of " + title, transcript));
    context.insert(made);
    std::printf("%s\t%s\n", title.c_str(), files.recordURL.deletingLastPathComponent().fileSystemPath().c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <data root> [--inconsistent] [--transcribed] [--speakers] [--diarization-failed] "
                 "[--audio-deleted] [--no-speech]\n",
                 argv[0]);
    return 2;
  }
  std::string root = argv[1];
  bool inconsistent = false;
  bool transcribed = false;
  bool speakers = false;
  bool diarizationFailed = false;
  bool audioDeleted = false;
  bool noSpeech = false;
  for (int index = 2; index < argc; ++index) {
    const std::string option = argv[index];
    inconsistent = inconsistent || option == "--inconsistent";
    transcribed = transcribed || option == "--transcribed";
    speakers = speakers || option == "--speakers";
    diarizationFailed = diarizationFailed || option == "--diarization-failed";
    audioDeleted = audioDeleted || option == "--audio-deleted";
    noSpeech = noSpeech || option == "--no-speech";
  }
  const FileURL rootURL = FileURL::directory(root);
  AppPaths::createDirectories(*DurableFileSystem::production(), root);
  auto container =
      store::ModelContainer::open(recordsSchema(), rootURL.appending(kRecordsStoreFileName, false).fileSystemPath());
  Filler filler{AppPaths::recordsDirectory(rootURL).fileSystemPath(), container->mainContext()};
  filler.transcribed = transcribed;
  filler.speakers = speakers;
  filler.diarizationFailed = diarizationFailed;
  filler.audioDeleted = audioDeleted;
  filler.noSpeech = noSpeech;
  createDirectories(filler.recordsDirectory, 0700);
  std::string projectsDirectory;
  std::string clientsDirectory;
  std::string archiveDirectory;
  auto projects = filler.folder("Projects", filler.recordsDirectory, std::nullopt, true, projectsDirectory);
  auto clients = filler.folder("Clients", projectsDirectory, projects->id(), true, clientsDirectory);
  auto archive = filler.folder("Archive", filler.recordsDirectory, std::nullopt, false, archiveDirectory);
  filler.record("Kickoff", 3, projectsDirectory, projects);
  filler.record("Client call", 2, clientsDirectory, clients);
  filler.record("Old review", 0, archiveDirectory, archive);
  filler.record("Standup", 5, filler.recordsDirectory, nullptr);
  filler.record("Retro", 4, filler.recordsDirectory, nullptr);
  if (inconsistent) {
    std::string strayDirectory;
    auto stray = filler.folder("Stray", filler.recordsDirectory, Uuid::random(), true, strayDirectory);
    filler.record("Stray notes", 1, strayDirectory, stray);
  }
  container->mainContext().save();
  return 0;
}
