#include "records/meeting_access/meeting_access_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/optional_text.h"
#include "core/sha256.h"
#include "core/text/text.h"
#include "core/unique_fd.h"
#include "domain/paths/app_paths.h"
#include "records/files/record_file_set.h"

namespace korvello {

namespace {

using Section = MeetingAccessCatalog::Section;
using Kind = Section::Kind;
using State = Section::State;

constexpr std::array<Kind, 3> kKinds = {Kind::transcript, Kind::notes, Kind::summary};

std::optional<std::string> recordedPath(const Record& record, Kind kind) {
  switch (kind) {
    case Kind::transcript: return fileSystemPathOf(record.transcriptFilePath());
    case Kind::notes: return fileSystemPathOf(record.notesFilePath());
    case Kind::summary: return fileSystemPathOf(record.summaryFilePath());
  }
  return std::nullopt;
}

Section bareSection(Kind kind, State state) {
  Section section;
  section.kind = kind;
  section.state = state;
  return section;
}

std::vector<Section> fallbackSections(const Record& record) {
  std::vector<Section> sections;
  for (Kind kind : kKinds)
    sections.push_back(bareSection(kind, isPresent(recordedPath(record, kind)) ? State::unreadable : State::missing));
  return sections;
}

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

bool sameComponents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::normalizedNFC(a[i]) != text::normalizedNFC(b[i])) return false;
  return true;
}

// One material file read through the opened record directory.
void readSection(int directoryFd, const std::string& name, Section& section, bool& visibleText,
                 const std::function<void(const std::string&)>& afterRead) {
  const int raw = ::openat(directoryFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    section.state = errno == ENOENT ? State::missing : State::unreadable;
    return;
  }
  UniqueFd fd(raw);
  section.state = State::unreadable;
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || before.st_uid != ::geteuid() || !S_ISREG(before.st_mode) ||
      before.st_nlink != 1)
    return;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  if (afterRead) afterRead(name);
  if (!text::isValidUtf8(bytes)) return;
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) return;
  if (before.st_size != static_cast<off_t>(bytes.size()) || after.st_size != before.st_size ||
      after.st_nlink != 1 || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
    return;
  section.state = bytes.empty() ? State::empty : State::available;
  section.device = static_cast<std::uint64_t>(static_cast<std::uint32_t>(after.st_dev));
  section.inode = static_cast<std::uint64_t>(after.st_ino);
  section.byteCount = static_cast<std::int64_t>(bytes.size());
  section.sha256 = sha256Hex(bytes);
  visibleText = MeetingAccessSource::hasVisibleText(bytes);
}

}  // namespace

MeetingAccessSource::MeetingAccessSource(FileURL recordsRoot) : recordsRoot_(std::move(recordsRoot)) {
  std::vector<std::string> forms = {recordsRoot_.fileSystemPath()};
  std::string standard = std::filesystem::path(recordsRoot_.fileSystemPath()).lexically_normal().string();
  while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
  forms.push_back(standard);
  if (char* resolved = ::realpath(recordsRoot_.fileSystemPath().c_str(), nullptr)) {
    forms.emplace_back(resolved);
    std::free(resolved);
  }
  for (std::string& form : forms) {
    if (form.empty() || form.back() != '/') form += '/';
    trustedPrefixes_.insert(form);
  }
}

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
  if (components.size() < 2) return std::nullopt;
  for (const std::string& component : components)
    if (component.empty() || component == "." || component == ".." ||
        AppPaths::isReservedRecordsDirectoryName(component))
      return std::nullopt;
  return components;
}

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
  std::vector<UniqueFd> opened;
  auto openStep = [&](int parent, const std::string& name) -> std::optional<bool> {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int raw = parent < 0 ? ::open(name.c_str(), flags) : ::openat(parent, name.c_str(), flags);
    if (raw < 0) return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    opened.emplace_back(raw);
    struct stat info {};
    if (::fstat(raw, &info) != 0 || info.st_uid != ::geteuid()) return std::nullopt;
    identities.push_back({static_cast<std::uint64_t>(static_cast<std::uint32_t>(info.st_dev)),
                          static_cast<std::uint64_t>(info.st_ino)});
    return true;
  };
  auto missingListing = [] {
    Listing listing;
    for (Kind kind : kKinds) listing.sections.push_back(bareSection(kind, State::missing));
    return listing;
  };
  std::optional<bool> step = openStep(-1, recordsRoot_.fileSystemPath());
  for (std::size_t i = 0; step == true && i < directory.size(); ++i) step = openStep(opened.back().get(), directory[i]);
  if (step == false) return missingListing();
  if (!step) return fallback;

  const int directoryFd = opened.back().get();
  std::string baseName;
  try {
    const long limit = ::fpathconf(directoryFd, _PC_NAME_MAX);
    if (limit < 0) return fallback;
    baseName = RecordFileSet::trimmedDirectoryName(directory.back(), limit);
  } catch (...) {
    return fallback;
  }

  Listing listing;
  bool transcriptVisible = false;
  for (Kind kind : kKinds) {
    Section section = bareSection(kind, State::missing);
    const std::optional<std::string> recorded = recordedPath(record, kind);
    if (isPresent(recorded)) {
      if (kind == Kind::transcript && withholdTranscript) {
        section.state = State::unreadable;
      } else {
        const std::string name = baseName + "-" + std::string(rawValue(kind)) + ".md";
        std::vector<std::string> expected = directory;
        expected.push_back(name);
        std::optional<std::vector<std::string>> actual = relativeComponents(*recorded);
        if (!actual || !sameComponents(*actual, expected)) {
          section.state = State::unreadable;
        } else {
          section.path = expected;
          bool visible = false;
          readSection(directoryFd, name, section, visible, afterRead_);
          if (kind == Kind::transcript && section.state != State::missing && section.state != State::unreadable)
            transcriptVisible = visible;
        }
      }
    }
    listing.sections.push_back(std::move(section));
  }
  listing.directory = std::move(directory);
  listing.directoryIdentities = std::move(identities);
  listing.ready = completeness != MeetingAccessCatalog::Meeting::Completeness::unknown && transcriptVisible;
  return listing;
}

}  // namespace korvello
