/*
 * Turns the file paths stored on a record into the transcript, notes and summary sections of a
 * catalog entry, each with a state and, when read, its file identity, size and hash. The
 * constructor collects the accepted spellings of the records root, relativeComponents reduces a
 * stored path to its parts below that root, and sections() opens those directories one handle at a
 * time before reading the files through the last. File errors end as a section state instead of
 * reaching the caller: missing when something is known to be absent, unreadable when it cannot be
 * vouched for.
 */
#include "records/meeting_access/meeting_access_source.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "core/file_error.h"
#include "core/optional_text.h"
#include "core/sha256.h"
#include "core/text/text.h"
#include "domain/paths/app_paths.h"
#include "records/files/record_file_set.h"
#include "records/meeting_access/meeting_access_files.h"

namespace korvello {

namespace {

using Section = MeetingAccessCatalog::Section;
using Kind = Section::Kind;
using State = Section::State;

// Each listing is built by walking this array, so it has three sections in this order, whichever
// way sections() returns.
constexpr std::array<Kind, 3> kKinds = {Kind::transcript, Kind::notes, Kind::summary};

std::optional<std::string> recordedPath(const Record& record, Kind kind) {
  switch (kind) {
    case Kind::transcript: return fileSystemPathOf(record.transcriptFilePath());
    case Kind::notes: return fileSystemPathOf(record.notesFilePath());
    case Kind::summary: return fileSystemPathOf(record.summaryFilePath());
  }
  return std::nullopt;
}

// Path, identity, size and hash keep their defaults, so a section that was never read carries no
// file details.
Section bareSection(Kind kind, State state) {
  Section section;
  section.kind = kind;
  section.state = state;
  return section;
}

// Used when the record's directory cannot be established. A recorded path gives unreadable, not
// missing, because the file may well exist.
std::vector<Section> fallbackSections(const Record& record) {
  std::vector<Section> sections;
  for (Kind kind : kKinds)
    sections.push_back(bareSection(kind, isPresent(recordedPath(record, kind)) ? State::unreadable : State::missing));
  return sections;
}

// Empty pieces are kept so that relativeComponents can reject them: "a//b" gives "a", "", "b", and
// "a/" gives "a", "".
std::vector<std::string> splitKeepingEmpty(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    pieces.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return pieces;
    start = slash + 1;
  }
}

// Names are compared in composed Unicode form, so an accented letter stored as one code point
// equals the same letter stored as base plus accent.
bool sameComponents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::normalizedNFC(a[i]) != text::normalizedNFC(b[i])) return false;
  return true;
}

// One material file read through the opened record directory.
void readSection(DurableFileSystem& fileSystem, const DirectoryHandle& directory, const std::string& name,
                 Section& section, bool& visibleText, const std::function<void(const std::string&)>& afterRead) {
  std::unique_ptr<ReadableFile> file;
  try {
    file = fileSystem.openForReading(directory, name);
  } catch (const FileError& error) {
    // Only a file that does not exist counts as missing; a refused open, for instance, is
    // unreadable.
    section.state = error.errnoValue() == ENOENT ? State::missing : State::unreadable;
    return;
  }
  // Set up front so that each early return below leaves the section unreadable.
  section.state = State::unreadable;
  try {
    const FileStatus before = file->status();
    // Accepts only a regular file of the current effective user with a single name. A second hard
    // link makes the count 2 and the section unreadable.
    if (before.ownerID != ::geteuid() || before.type != FileStatus::Type::regular || before.linkCount != 1) return;
    const std::string bytes = readToEnd(*file);
    // Runs between the read and the second status check, so a change made by the callback is seen
    // by the comparison below.
    if (afterRead) afterRead(name);
    if (!text::isValidUtf8(bytes)) return;
    const FileStatus after = file->status();
    // Detects a file that changed during the read. If 11 bytes were read and the file then grew to
    // 20, the sizes differ; a rewrite of equal length is caught by the modification time.
    if (before.size != static_cast<std::int64_t>(bytes.size()) || after.size != before.size || after.linkCount != 1 ||
        after.modifiedSeconds != before.modifiedSeconds || after.modifiedNanoseconds != before.modifiedNanoseconds)
      return;
    section.state = bytes.empty() ? State::empty : State::available;
    // Going through 32 bits avoids sign extension: a device number of -1 becomes 4294967295, not a
    // huge 64-bit value.
    section.device = static_cast<std::uint64_t>(static_cast<std::uint32_t>(after.deviceID));
    section.inode = after.fileID;
    section.byteCount = static_cast<std::int64_t>(bytes.size());
    section.sha256 = sha256Hex(bytes);
    visibleText = MeetingAccessSource::hasVisibleText(bytes);
  } catch (const FileError&) {
    section.state = State::unreadable;
  }
}

}  // namespace

// Stored paths may spell the root as configured, with "." and ".." folded away, or with links
// resolved, so all three forms are accepted as prefixes.
MeetingAccessSource::MeetingAccessSource(FileURL recordsRoot, std::shared_ptr<DurableFileSystem> fileSystem)
    : recordsRoot_(std::move(recordsRoot)), fileSystem_(std::move(fileSystem)) {
  std::vector<std::string> forms = {recordsRoot_.fileSystemPath()};
  std::string standard = std::filesystem::path(recordsRoot_.fileSystemPath()).lexically_normal().string();
  while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
  forms.push_back(standard);
  forms.push_back(fileSystem_->resolvingSymbolicLinks(recordsRoot_));
  for (std::string& form : forms) {
    // The closing slash stops a root "/data/records" from matching "/data/records-old/x".
    if (form.empty() || form.back() != '/') form += '/';
    trustedPrefixes_.insert(form);
  }
}

// With root "/data/records", the path "/data/records/Team/A/A-notes.md" gives "Team", "A",
// "A-notes.md". The parts come back in composed Unicode form, not in the stored spelling.
std::optional<std::vector<std::string>> MeetingAccessSource::relativeComponents(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string normalized = text::normalizedNFC(path);
  std::optional<std::string> rest;
  for (const std::string& prefix : trustedPrefixes_) {
    const std::string normalizedPrefix = text::normalizedNFC(prefix);
    if (normalized.starts_with(normalizedPrefix)) {
      rest = normalized.substr(normalizedPrefix.size());
      break;
    }
  }
  if (!rest) return std::nullopt;
  std::vector<std::string> components = splitKeepingEmpty(*rest);
  // At least one directory and a file name are needed. sections() relies on this when it drops the
  // last part and still takes the name of the directory.
  if (components.size() < 2) return std::nullopt;
  // The prefix test only compares text, so a ".." after it could still lead out of the root; such
  // parts are refused here.
  for (const std::string& component : components)
    if (component.empty() || component == "." || component == ".." ||
        AppPaths::isReservedRecordsDirectoryName(component))
      return std::nullopt;
  return components;
}

// Works on code points because some whitespace takes several bytes in UTF-8. Empty input gives
// false.
bool MeetingAccessSource::hasVisibleText(std::string_view bytes) {
  for (char32_t c : text::toUtf32(bytes))
    if (!text::isWhitespaceOrNewline(c)) return true;
  return false;
}

MeetingAccessSource::Listing MeetingAccessSource::sections(const Record& record,
                                                           MeetingAccessCatalog::Meeting::Completeness completeness,
                                                           bool withholdTranscript) const {
  Listing fallback;
  fallback.sections = fallbackSections(record);

  std::optional<std::string> candidate;
  // The first recorded path decides the directory for all sections. The record file comes last and
  // serves only to locate it, having no section of its own.
  for (const auto& path : {fileSystemPathOf(record.transcriptFilePath()), fileSystemPathOf(record.notesFilePath()),
                           fileSystemPathOf(record.summaryFilePath()), fileSystemPathOf(record.recordFilePath())}) {
    if (isPresent(path)) {
      candidate = path;
      break;
    }
  }
  if (!candidate) return fallback;
  std::optional<std::vector<std::string>> components = relativeComponents(*candidate);
  if (!components) return fallback;
  std::vector<std::string> directory(components->begin(), components->end() - 1);

  std::vector<MeetingAccessCatalog::Identity> identities;
  // Keeps each handle open until the function returns: a level is opened relative to the one
  // before it, and recordDirectory refers to the last.
  std::vector<std::unique_ptr<DirectoryHandle>> opened;
  FileURL directoryURL = recordsRoot_;
  // One level, opened below the last without following a link: false when
  // it is missing, none when it cannot be trusted.
  auto openStep = [&](const std::string* name) -> std::optional<bool> {
    try {
      opened.push_back(name ? fileSystem_->openDirectory(*opened.back(), *name)
                            : fileSystem_->openDirectory(recordsRoot_));
      const FileStatus info = opened.back()->status();
      if (info.ownerID != ::geteuid()) return std::nullopt;
      // The root comes first, so directories "Team" and "A" give three identities.
      identities.push_back({static_cast<std::uint64_t>(static_cast<std::uint32_t>(info.deviceID)), info.fileID});
      return true;
    } catch (const FileError& error) {
      return error.errnoValue() == ENOENT ? std::optional<bool>(false) : std::nullopt;
    }
  };
  // An absent directory is a definite answer, so all sections are missing even where paths are
  // recorded.
  auto missingListing = [] {
    Listing listing;
    for (Kind kind : kKinds) listing.sections.push_back(bareSection(kind, State::missing));
    return listing;
  };
  std::optional<bool> step = openStep(nullptr);
  // The loop goes on only while the last step succeeded; false and no value both stop it and are
  // told apart below.
  for (std::size_t i = 0; step == true && i < directory.size(); ++i) {
    step = openStep(&directory[i]);
    directoryURL = directoryURL.appending(directory[i], true);
  }
  if (step == false) return missingListing();
  if (!step) return fallback;

  const DirectoryHandle& recordDirectory = *opened.back();
  std::string baseName;
  try {
    baseName = RecordFileSet::trimmedDirectoryName(directory.back(), fileSystem_->maximumNameLength(directoryURL));
  } catch (...) {
    return fallback;
  }

  Listing listing;
  bool transcriptVisible = false;
  for (Kind kind : kKinds) {
    Section section = bareSection(kind, State::missing);
    const std::optional<std::string> recorded = recordedPath(record, kind);
    if (isPresent(recorded)) {
      // Decided before any file access, so a withheld transcript is not opened and shows neither
      // path nor hash.
      if (kind == Kind::transcript && withholdTranscript) {
        section.state = State::unreadable;
      } else {
        // The name is derived from the directory, and the recorded path must agree with it. A file
        // moved or named otherwise is unreadable, even if it exists.
        const std::string name = baseName + "-" + std::string(rawValue(kind)) + ".md";
        std::vector<std::string> expected = directory;
        expected.push_back(name);
        std::optional<std::vector<std::string>> actual = relativeComponents(*recorded);
        if (!actual || !sameComponents(*actual, expected)) {
          section.state = State::unreadable;
        } else {
          // Set before reading, so a file that turns out missing or unreadable still shows where
          // it was expected.
          section.path = expected;
          bool visible = false;
          readSection(*fileSystem_, recordDirectory, name, section, visible, afterRead_);
          if (kind == Kind::transcript && section.state != State::missing && section.state != State::unreadable)
            transcriptVisible = visible;
        }
      }
    }
    listing.sections.push_back(std::move(section));
  }
  listing.directory = std::move(directory);
  listing.directoryIdentities = std::move(identities);
  // A transcript of blanks only is available but does not make the meeting ready; notes and
  // summary have no say.
  listing.ready = completeness != MeetingAccessCatalog::Meeting::Completeness::unknown && transcriptVisible;
  return listing;
}

}  // namespace korvello
