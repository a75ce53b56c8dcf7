/*
 * Builds the snapshot a post-recording job works from, so that the job has checked settings and
 * file locations. Both builders, fromRecord and rebuilt, collect plain values into an
 * AssemblyInput and finish in assembleValidatedSnapshot. That function checks configuration, audio
 * source, directories, destinations and inputs in this order and throws at the first failure.
 * Paths are compared both as written and as they lie on disk below the link-resolved records
 * directory, and the snapshot carries the on-disk form.
 */
#include "transcription/core/post_recording_job_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/posix_file.h"
#include "core/text/text.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/files/record_directory_paths.h"
#include "records/record_folder.h"
#include "records/folders/record_folder_tree.h"
#include "core/text/text_trimming.h"

namespace korvello {

using SnapshotError = PostRecordingJobSnapshotError;
using Field = SnapshotError::PathField;
using Missing = SnapshotError::MissingField;

std::string_view caseName(SnapshotError::Case c) {
  switch (c) {
    case SnapshotError::Case::invalidTranscriptionConfiguration: return "invalidTranscriptionConfiguration";
    case SnapshotError::Case::invalidAudioSource: return "invalidAudioSource";
    case SnapshotError::Case::missingPath: return "missingPath";
    case SnapshotError::Case::invalidPath: return "invalidPath";
    case SnapshotError::Case::unreadableInput: return "unreadableInput";
    case SnapshotError::Case::destinationOutsideRecordsDirectory: return "destinationOutsideRecordsDirectory";
    case SnapshotError::Case::destinationCollidesWithInput: return "destinationCollidesWithInput";
    case SnapshotError::Case::unsupportedMode: return "unsupportedMode";
    case SnapshotError::Case::audioNotReady: return "audioNotReady";
    case SnapshotError::Case::metadataConfigurationMismatch: return "metadataConfigurationMismatch";
    case SnapshotError::Case::metadataAudioSourceMismatch: return "metadataAudioSourceMismatch";
    case SnapshotError::Case::duplicateDestinationPaths: return "duplicateDestinationPaths";
    case SnapshotError::Case::invalidRecordsDirectory: return "invalidRecordsDirectory";
  }
  return {};
}

std::string_view rawValue(Field field) {
  switch (field) {
    case Field::audioFilePath: return "audioFilePath";
    case Field::transcriptFilePath: return "transcriptFilePath";
    case Field::recordFilePath: return "recordFilePath";
    case Field::speakerDataFilePath: return "speakerDataFilePath";
    case Field::notesFilePath: return "notesFilePath";
    case Field::summaryFilePath: return "summaryFilePath";
  }
  return {};
}

// The cast keeps the number, so a MissingField enumerator must have the same number as the
// PathField enumerator of the same name. The path resolver below relies on this too.
std::string_view rawValue(Missing field) { return rawValue(static_cast<Field>(field)); }

namespace {

// The payload holds one alternative at a time, so at most one branch adds text. A missing audio
// path gives "missingPath(audioFilePath)"; a collision names the destination first and then the
// input.
std::string describe(SnapshotError::Case c, const SnapshotError::Payload& payload) {
  std::string text(caseName(c));
  if (auto* f = std::get_if<Field>(&payload)) text += "(" + std::string(rawValue(*f)) + ")";
  if (auto* m = std::get_if<Missing>(&payload)) text += "(" + std::string(rawValue(*m)) + ")";
  if (auto* k = std::get_if<SnapshotError::Collision>(&payload)) {
    text += "(" + std::string(rawValue(k->destination)) + ", " + std::string(rawValue(k->input)) + ")";
  }
  if (auto* e = std::get_if<LocalTranscriptionConfigurationSnapshotError>(&payload)) text += "(" + e->message() + ")";
  if (auto* e = std::get_if<RecordAudioSourceSnapshotError>(&payload)) text += "(" + e->message() + ")";
  return text;
}

}  // namespace

// The base class is initialized first, so describe reads the payload before it is moved into the
// member.
PostRecordingJobSnapshotError::PostRecordingJobSnapshotError(Case c, Payload payload)
    : Error("PostRecordingJobSnapshotError", static_cast<int>(c), describe(c, payload)),
      case_(c),
      payload_(std::move(payload)) {}

namespace {

// "." and ".." removed and no trailing separator, so a directory compares
// equal however its path was reached.
std::string normalized(const std::string& path) {
  // Works on the text alone and never looks at the disk: "/a/b/../c/" becomes "/a/c". The size
  // test below keeps "/" from being emptied.
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// "/a/b" gives "/a", and both "/a" and "/" give "/". The argument must be normalized, since a
// trailing slash would make the directory its own parent.
std::string parentOf(const std::string& normalizedPath) {
  auto slash = normalizedPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return normalizedPath.substr(0, slash);
}

std::string lastComponent(const std::string& normalizedPath) {
  auto slash = normalizedPath.rfind('/');
  return slash == std::string::npos ? normalizedPath : normalizedPath.substr(slash + 1);
}

// Strictly below: a directory is not below itself. The separator test stops a shared prefix from
// matching: "/records" starts with "/rec", but its character at index 4 is "o", not a slash.
bool startsBelow(const std::string& path, const std::string& directory) {
  if (directory == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

// "a//b" gives "a", "" and "b", and an empty text gives one empty piece. Callers decide about
// empty pieces: the link walk skips them, while the folder check refuses them.
std::vector<std::string> splitKeepingEmpty(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    auto slash = text.find('/', start);
    pieces.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return pieces;
    start = slash + 1;
  }
}

// Appends the components of `relative` to `base`, examining each with lstat:
// none for a symbolic link or an entry that cannot be examined. Components
// past one that does not exist cannot be links and are appended unexamined.
std::optional<std::string> appendingWithoutLinks(std::string base, std::string_view relative) {
  bool exists = true;
  for (const auto& piece : splitKeepingEmpty(relative)) {
    if (piece.empty()) continue;
    // The root already ends in a slash, so it is joined without a second one.
    base = base == "/" ? "/" + piece : base + "/" + piece;
    if (!exists) continue;
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        exists = false;
        continue;
      }
      // Failures other than a missing entry, such as a denied search permission, leave it unknown
      // whether the entry is a link, so the whole path is refused.
      return std::nullopt;
    }
    // Applies to the last component too, so a file that is itself a link is refused as well as a
    // linked directory.
    if (S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return base;
}

// The records directory and its link-resolved form. Only this directory is
// resolved with realpath: the application chose it; everything below it is
// walked without following links.
struct Root {
  // The normalized path as configured. Stored paths are matched against this form.
  std::string directory;
  // The same directory after realpath. Results of physical start from this form, so on-disk paths
  // must be compared with others of the same kind.
  std::string resolved;

  // `path` (normalized) as it lies on disk, or none when a link is met.
  std::optional<std::string> physical(const std::string& path) const {
    if (path == directory) return resolved;
    if (startsBelow(path, directory)) {
      // With directory "/data/rec" and resolved "/vol/rec", the path "/data/rec/m/a.txt" becomes
      // "/vol/rec/m/a.txt". The offset skips the directory and its slash, or just the slash when
      // the directory is the root.
      return appendingWithoutLinks(resolved, std::string_view(path).substr(directory == "/" ? 1 : directory.size() + 1));
    }
    // Paths outside the records directory are walked from the root, so a link anywhere in them is
    // refused. Dropping the first character assumes an absolute path, which callers check
    // beforehand.
    return appendingWithoutLinks("/", std::string_view(path).substr(1));
  }
};

bool isReservedName(const std::string& name) {
  // Both sides are case-folded, so a reserved name is caught in any spelling of its letters.
  std::string folded = text::foldCase(name);
  for (const auto& reserved : AppPaths::reservedRecordsDirectoryNames()) {
    if (text::foldCase(reserved) == folded) return true;
  }
  return false;
}

bool isAcceptableDirectoryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && !containsForbiddenNameCharacter(name) && !isReservedName(name);
}

[[noreturn]] void throwInvalidRecordsDirectory() { throw SnapshotError::plain(SnapshotError::Case::invalidRecordsDirectory); }

// Returns the on-disk directory that must contain the record's own directory. Unlike the link walk
// above, a missing component is an error here: each folder on the way must exist and be a real
// directory.
std::string resolveRecordParent(const std::string& parent, const Root& root) {
  if (parent == root.directory) return root.resolved;
  if (!startsBelow(parent, root.directory)) throwInvalidRecordsDirectory();
  auto pieces = splitKeepingEmpty(std::string_view(parent).substr(root.directory == "/" ? 1 : root.directory.size() + 1));
  // The names are all judged before the first disk access, so an unacceptable name deep in the
  // path fails without touching its ancestors.
  for (const auto& piece : pieces) {
    if (!isAcceptableDirectoryName(piece)) throwInvalidRecordsDirectory();
  }
  std::string current = root.resolved;
  for (const auto& piece : pieces) {
    current = current == "/" ? "/" + piece : current + "/" + piece;
    struct stat st {};
    // lstat: a folder directory that is a link is refused, wherever it points.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throwInvalidRecordsDirectory();
  }
  return current;
}

// Derives the directory from the chain of folders, not from the record's stored paths, which gives
// the later checks an independent value to compare those paths with. A record without a folder
// belongs directly in the records directory.
std::string recordFolderDirectory(const Record& record, const std::string& recordsDirectory) {
  auto folder = record.folder();
  if (!folder) return recordsDirectory;
  std::vector<std::shared_ptr<RecordFolder>> chain;
  try {
    auto* context = record.modelContext();
    if (!context) throw SnapshotError::plain(SnapshotError::Case::invalidRecordsDirectory);
    chain = RecordFolderTree(context->fetch<RecordFolder>()).folderPath(folder->id());
    if (chain.empty()) throw SnapshotError::plain(SnapshotError::Case::invalidRecordsDirectory);
  } catch (const std::exception&) {
    // A folder without a parent is its own complete chain, so it can stand in when the lookup
    // threw. With a parent, the ancestors' names are unknown and no path can be built.
    if (folder->parentID()) throwInvalidRecordsDirectory();
    chain = {folder};
  }
  std::string current = normalized(recordsDirectory);
  // Each name is appended to the path so far, so the chain has to run from the outermost folder
  // inwards.
  for (const auto& link : chain) {
    auto name = link->artifactDirectoryName();
    if (!name || !isAcceptableDirectoryName(*name)) throwInvalidRecordsDirectory();
    std::string next = normalized(current + "/" + *name);
    // The name must add exactly one component and survive normalization unchanged. A name like
    // "x/y" would put the parent at "x" below the current directory and fail the comparison.
    if (parentOf(next) != current || lastComponent(next) != *name) throwInvalidRecordsDirectory();
    current = next;
  }
  return current;
}

// Absent or blank counts as missing; text that does not start with a slash counts as invalid. The
// text is not trimmed, so " /a" is invalid, not missing.
std::string resolveRequiredPath(const std::optional<std::string>& stored, Missing missing) {
  if (!stored || isBlankText(*stored)) throw SnapshotError::missingPath(missing);
  if (stored->front() != '/') throw SnapshotError::invalidPath(static_cast<Field>(missing));
  return *stored;
}

// Blank means the file is not there, but a relative path is still an error, so bad data is not
// mistaken for an absent file.
std::optional<std::string> resolveOptionalPath(const std::optional<std::string>& stored, Field field) {
  if (!stored || isBlankText(*stored)) return std::nullopt;
  if (stored->front() != '/') throw SnapshotError::invalidPath(field);
  return *stored;
}

bool isReadable(const std::string& path) {
  // O_NONBLOCK: a FIFO planted as the audio must not hang the main actor.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Closes the descriptor at the end of the function; nothing is read from it.
  UniqueFd owner(fd);
  return true;
}

// The raw material of a snapshot, gathered by both builders. The metadata repeats the engine,
// models and audio source held in the other fields, and the assembly requires the two copies to
// agree.
struct AssemblyInput {
  Uuid recordID;
  std::string audio;
  std::string transcript;
  std::string record;
  std::string speakerData;
  std::optional<std::string> notes;
  std::optional<std::string> summary;
  RecordLanguage language = RecordLanguage::autoLanguage();
  FullAudioTranscriptionEngineID engine = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::optional<WhisperModel> whisperCppModel;
  std::optional<LomarindModel> lomarindModel;
  TranscriptFormat transcriptFormat = TranscriptFormat::plain;
  std::string title;
  RecordMarkdownMetadata metadata;
  RecordAudioOrigin origin = RecordAudioOrigin::captured;
  std::optional<AudioRecordingEngineID> recordingEngine;
  std::string recordsDirectory;
  // The folder directory expected to contain the record's directory; none stands for the records
  // directory itself.
  std::optional<std::string> parentDirectory;
};

// Reads nothing from the record, so whatever a builder wants checked has to be in the input. The
// order of the steps decides which error a record with several faults reports.
PostRecordingJobSnapshot assembleValidatedSnapshot(const AssemblyInput& in) {
  LocalTranscriptionConfigurationSnapshot configuration;
  try {
    // The mode comes from the metadata, so a cloud mode there is refused even if the builder did
    // not look at it.
    configuration = LocalTranscriptionConfigurationSnapshot::fromValues(
        in.metadata.recordTranscriptionMode, in.engine, in.whisperCppModel, in.lomarindModel, in.transcriptFormat);
  } catch (const LocalTranscriptionConfigurationSnapshotError& error) {
    throw SnapshotError::invalidTranscriptionConfiguration(error);
  }

  // The engine is compared as raw text and the models as parsed values. Without this check the job
  // could run one engine while the record's metadata names another.
  if (in.metadata.fullAudioTranscriptionEngineRawValue != rawValue(configuration.fullAudioTranscriptionEngineID) ||
      in.metadata.fullAudioWhisperCppModel != configuration.fullAudioWhisperCppModel ||
      in.metadata.fullAudioLomarindModel() != configuration.fullAudioLomarindModel) {
    throw SnapshotError::plain(SnapshotError::Case::metadataConfigurationMismatch);
  }

  // An optional, so the value can be built inside the try block and still be used after it.
  std::optional<RecordAudioSourceSnapshot> source;
  try {
    source.emplace(in.origin, in.recordingEngine, in.metadata.recordTranscriptionMode);
  } catch (const RecordAudioSourceSnapshotError& error) {
    throw SnapshotError::invalidAudioSource(error);
  }
  if (source->origin() != in.metadata.audioOrigin ||
      source->audioRecordingEngineID() != in.metadata.audioRecordingEngineID) {
    throw SnapshotError::plain(SnapshotError::Case::metadataAudioSourceMismatch);
  }

  if (in.recordsDirectory.empty() || in.recordsDirectory.front() != '/') throwInvalidRecordsDirectory();
  Root root;
  root.directory = normalized(in.recordsDirectory);
  std::array<char, PATH_MAX> buffer{};
  // realpath needs an existing directory, so a records directory that is missing or cannot be
  // reached ends here. The path below it is handled without following links.
  if (!::realpath(root.directory.c_str(), buffer.data())) throwInvalidRecordsDirectory();
  root.resolved = buffer.data();

  std::string parent = normalized(in.parentDirectory.value_or(in.recordsDirectory));
  std::string resolvedParent = resolveRecordParent(parent, root);

  if (in.transcript.empty() || in.transcript.front() != '/') throw SnapshotError::invalidPath(Field::transcriptFilePath);
  // The transcript decides which directory is the record's own; the other files are then held to
  // it.
  std::string recordDirectory = parentOf(normalized(in.transcript));
  auto resolvedRecordDirectory = root.physical(recordDirectory);
  // The record's directory must sit directly in its folder, both as written and on disk. With the
  // folder "/rec/Work", the transcript "/rec/Work/Weekly/t" passes, while "/rec/Work/t" yields the
  // record directory "/rec/Work", whose parent "/rec" does not match.
  if (parentOf(recordDirectory) != parent || !resolvedRecordDirectory ||
      parentOf(*resolvedRecordDirectory) != resolvedParent) {
    throw SnapshotError::destinationOutsideRecordsDirectory(Field::transcriptFilePath);
  }

  // The order gives the indexes of the kept array: 0 transcript, 1 speaker data, 2 record. The
  // snapshot fields at the end are filled by these numbers, so a reordering here must be carried
  // through there.
  const std::array<std::pair<Field, const std::string*>, 3> destinations{{
      {Field::transcriptFilePath, &in.transcript},
      {Field::speakerDataFilePath, &in.speakerData},
      {Field::recordFilePath, &in.record},
  }};
  std::array<std::string, 3> kept;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto& [field, location] = destinations[i];
    if (location->empty() || location->front() != '/') throw SnapshotError::invalidPath(field);
    std::string path = normalized(*location);
    auto resolved = root.physical(path);
    // A destination lies directly in the record's directory, not in a subdirectory. The file
    // itself need not exist yet, since the link walk accepts a missing last component.
    if (parentOf(path) != recordDirectory || !resolved || parentOf(*resolved) != *resolvedRecordDirectory) {
      throw SnapshotError::destinationOutsideRecordsDirectory(field);
    }
    kept[i] = *resolved;
  }
  // Compared in on-disk form. Two destinations at one path would make one output overwrite the
  // other.
  if (kept[0] == kept[1] || kept[0] == kept[2] || kept[1] == kept[2]) {
    throw SnapshotError::plain(SnapshotError::Case::duplicateDestinationPaths);
  }

  // A link in an input leaves it unresolved; it then lies nowhere in the
  // record directory and is refused below.
  auto resolveReadableInput = [&](const std::string& location, Field field) -> std::optional<std::string> {
    if (location.empty() || location.front() != '/') throw SnapshotError::invalidPath(field);
    auto resolved = root.physical(normalized(location));
    if (resolved && !isReadable(*resolved)) throw SnapshotError::unreadableInput(field);
    return resolved;
  };
  // The audio goes in first and unconditionally, which lets the code below take it from index 0.
  std::vector<std::pair<Field, std::optional<std::string>>> inputs;
  inputs.emplace_back(Field::audioFilePath, resolveReadableInput(in.audio, Field::audioFilePath));
  if (in.notes) inputs.emplace_back(Field::notesFilePath, resolveReadableInput(*in.notes, Field::notesFilePath));
  if (in.summary) inputs.emplace_back(Field::summaryFilePath, resolveReadableInput(*in.summary, Field::summaryFilePath));
  // Past this loop each input has a value, and the dereferences that follow depend on it.
  for (const auto& [field, resolved] : inputs) {
    if (!resolved || parentOf(*resolved) != *resolvedRecordDirectory) {
      throw SnapshotError::destinationOutsideRecordsDirectory(Field::audioFilePath);
    }
  }
  // Up to nine pairs are compared, three destinations against as many as three inputs. A match
  // would let the job write its output over the audio, notes or summary.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    for (const auto& [field, resolved] : inputs) {
      if (kept[i] == *resolved) throw SnapshotError::destinationCollidesWithInput(destinations[i].first, field);
    }
  }

  PostRecordingJobSnapshot snapshot;
  snapshot.recordID = in.recordID;
  snapshot.audioURL = FileURL::file(*inputs[0].second);
  // The stored spellings end here: the snapshot gets the resolved paths that were checked above.
  snapshot.transcriptURL = FileURL::file(kept[0]);
  snapshot.speakerDataURL = FileURL::file(kept[1]);
  snapshot.recordURL = FileURL::file(kept[2]);
  snapshot.recordParentURL = FileURL::directory(resolvedParent);
  // Notes and summary are found by field, because their position varies: without notes, the
  // summary is at index 1.
  for (const auto& [field, resolved] : inputs) {
    if (field == Field::notesFilePath && resolved) snapshot.notesURL = FileURL::file(*resolved);
    if (field == Field::summaryFilePath && resolved) snapshot.summaryURL = FileURL::file(*resolved);
  }
  snapshot.language = in.language;
  // Taken from the checked configuration and not from the input, so a default Lomarind model
  // filled in by the check reaches the job.
  snapshot.fullAudioTranscriptionEngineID = configuration.fullAudioTranscriptionEngineID;
  snapshot.fullAudioWhisperCppModel = configuration.fullAudioWhisperCppModel;
  snapshot.fullAudioLomarindModel = configuration.fullAudioLomarindModel;
  snapshot.transcriptFormat = configuration.transcriptFormat;
  snapshot.audioOrigin = source->origin();
  snapshot.audioRecordingEngineID = source->audioRecordingEngineID();
  snapshot.title = in.title;
  snapshot.metadata = in.metadata;
  return snapshot;
}

}  // namespace

// First build for a job: settings, paths and metadata are all read from the record as it stands
// now. Errors about the configuration or audio source are wrapped in this snapshot's own error
// type, so callers have one type to handle for them.
PostRecordingJobSnapshot PostRecordingJobSnapshot::fromRecord(const Record& record,
                                                              const FileURL& recordsDirectory) {
  auto mode = record.transcriptionMode();
  // The configuration check would refuse cloud as well, but wrapped as an invalid configuration.
  // Testing it here reports unsupportedMode directly.
  if (mode == RecordTranscriptionMode::cloud) throw SnapshotError::plain(SnapshotError::Case::unsupportedMode);
  // Checked before any path is read, so a record whose audio is still being prepared reports that
  // and not a missing file.
  if (record.audioPreparationStatus() != AudioPreparationStatus::ready) throw SnapshotError::plain(SnapshotError::Case::audioNotReady);
  LocalTranscriptionConfigurationSnapshot configuration;
  try {
    configuration = LocalTranscriptionConfigurationSnapshot::fromRecord(record);
  } catch (const LocalTranscriptionConfigurationSnapshotError& error) {
    throw SnapshotError::invalidTranscriptionConfiguration(error);
  }
  std::optional<RecordAudioSourceSnapshot> source;
  try {
    source.emplace(record.audioSourceSnapshot());
  } catch (const RecordAudioSourceSnapshotError& error) {
    throw SnapshotError::invalidAudioSource(error);
  }

  AssemblyInput in;
  in.recordID = record.id();
  // Required paths are resolved in the order audio, transcript, record, speaker data, so with
  // several missing the audio is named first.
  in.audio = resolveRequiredPath(fileSystemPathOf(record.audioFilePath()), Missing::audioFilePath);
  in.transcript = resolveRequiredPath(fileSystemPathOf(record.transcriptFilePath()), Missing::transcriptFilePath);
  in.record = resolveRequiredPath(fileSystemPathOf(record.recordFilePath()), Missing::recordFilePath);
  in.speakerData = resolveRequiredPath(fileSystemPathOf(record.speakerDataFilePath()), Missing::speakerDataFilePath);
  in.notes = resolveOptionalPath(fileSystemPathOf(record.notesFilePath()), Field::notesFilePath);
  in.summary = resolveOptionalPath(fileSystemPathOf(record.summaryFilePath()), Field::summaryFilePath);
  in.language = record.recordLanguage();
  in.title = record.title();
  try {
    in.metadata = RecordMarkdownMetadata(record, record.hasSummary());
  } catch (const RecordAudioSourceSnapshotError& error) {
    throw SnapshotError::invalidAudioSource(error);
  }
  // The place the folders give is passed along with the stored paths, so a record whose files are
  // not where its folder says is refused in the assembly.
  in.parentDirectory = recordFolderDirectory(record, recordsDirectory.fileSystemPath());
  in.engine = configuration.fullAudioTranscriptionEngineID;
  in.whisperCppModel = configuration.fullAudioWhisperCppModel;
  in.lomarindModel = configuration.fullAudioLomarindModel;
  in.transcriptFormat = configuration.transcriptFormat;
  in.origin = source->origin();
  in.recordingEngine = source->audioRecordingEngineID();
  in.recordsDirectory = recordsDirectory.fileSystemPath();
  return assembleValidatedSnapshot(in);
}

// Refreshes a job's snapshot without changing what the job was asked to do. Paths, title, duration
// and the summary flag come from the record; language, engine, models, format, mode and audio
// source come from the previous snapshot. Settings edited on the record in between therefore do
// not affect the job.
PostRecordingJobSnapshot PostRecordingJobSnapshot::rebuilt(const Record& record, const PostRecordingJobSnapshot& previous,
                                                           const FileURL& recordsDirectory) {
  // Guards against mixing one record's files with another record's settings.
  if (record.id() != previous.recordID) throw SnapshotError::plain(SnapshotError::Case::metadataConfigurationMismatch);
  AssemblyInput in;
  in.recordID = previous.recordID;
  in.audio = resolveRequiredPath(fileSystemPathOf(record.audioFilePath()), Missing::audioFilePath);

  // Cannot fail for a snapshot these builders made: its source was derived
  // from the same values; its error passes unchanged.
  RecordAudioSourceSnapshot source(previous.audioOrigin, previous.audioRecordingEngineID,
                                   previous.metadata.recordTranscriptionMode);
  // The copy has to come before the assignments below, which replace selected fields; copied
  // later, it would undo them.
  in.metadata = previous.metadata;
  in.metadata.duration = record.duration();
  in.metadata.hasSummary = record.hasSummary();
  // Engine, models and audio source are written again from the previous snapshot's own fields, so
  // the metadata agrees with the values that the assembly compares it with.
  in.metadata.fullAudioTranscriptionEngineRawValue = std::string(rawValue(previous.fullAudioTranscriptionEngineID));
  in.metadata.fullAudioWhisperCppModel = previous.fullAudioWhisperCppModel;
  in.metadata.fullAudioLomarindModelRawValue =
      previous.fullAudioLomarindModel ? std::optional<std::string>(rawValue(*previous.fullAudioLomarindModel))
                                      : std::nullopt;
  in.metadata.audioOrigin = source.origin();
  in.metadata.audioRecordingEngineID = source.audioRecordingEngineID();
  // Holds the path as the record stores it now, whereas the snapshot's audioURL gets the resolved
  // form.
  in.metadata.audioFilePath = FileURL::file(in.audio);

  in.transcript = resolveRequiredPath(fileSystemPathOf(record.transcriptFilePath()), Missing::transcriptFilePath);
  in.record = resolveRequiredPath(fileSystemPathOf(record.recordFilePath()), Missing::recordFilePath);
  in.speakerData = resolveRequiredPath(fileSystemPathOf(record.speakerDataFilePath()), Missing::speakerDataFilePath);
  in.notes = resolveOptionalPath(fileSystemPathOf(record.notesFilePath()), Field::notesFilePath);
  in.summary = resolveOptionalPath(fileSystemPathOf(record.summaryFilePath()), Field::summaryFilePath);
  in.title = record.title();
  // Computed afresh from the record's current folder, so a record moved since the last snapshot is
  // checked against its new place.
  in.parentDirectory = recordFolderDirectory(record, recordsDirectory.fileSystemPath());
  in.language = previous.language;
  in.engine = previous.fullAudioTranscriptionEngineID;
  in.whisperCppModel = previous.fullAudioWhisperCppModel;
  in.lomarindModel = previous.fullAudioLomarindModel;
  in.transcriptFormat = previous.transcriptFormat;
  in.origin = source.origin();
  in.recordingEngine = source.audioRecordingEngineID();
  in.recordsDirectory = recordsDirectory.fileSystemPath();
  // The previous snapshot earns no shortcut: files and directories may have changed since, so the
  // full set of checks runs again.
  return assembleValidatedSnapshot(in);
}

}  // namespace korvello
