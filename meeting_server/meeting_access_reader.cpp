#include "meeting_server/meeting_access_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "core/sha256.h"

namespace korvello::mcp {
namespace {

constexpr std::size_t kChunkSize = 65536;

int openDirectoryAt(int parent, const std::string& name) {
  int fd;
  do {
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool statFd(int fd, struct stat& st) { return ::fstat(fd, &st) == 0; }

// The server never changes its identity, so the effective user is asked once
// instead of on every one of the many ownership checks of a search.
uid_t effectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

DirectoryIdentity identityOf(const struct stat& st) {
  return {catalogDeviceNumber(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens a directory below `parent` that must be owned by the effective user
// with permission bits exactly 0700.
UniqueFd openPrivateDirectory(int parent, const std::string& name, MCPFailure failure) {
  UniqueFd fd(openDirectoryAt(parent, name));
  if (!fd) raise(failure);
  struct stat st;
  if (!statFd(fd.get(), st) || st.st_uid != effectiveUser() || (st.st_mode & 07777) != 0700) raise(failure);
  return fd;
}

// Opens a file shared between the two programs: a regular file owned by the
// effective user, mode exactly 0600, one link; never through a symbolic link.
UniqueFd openPrivateFile(int dir, const std::string& name, MCPFailure failure, struct stat* status = nullptr) {
  int raw;
  do {
    raw = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  UniqueFd fd(raw);
  if (!fd) raise(failure);
  struct stat st;
  if (!statFd(fd.get(), st) || !S_ISREG(st.st_mode) || st.st_uid != effectiveUser() || (st.st_mode & 07777) != 0600 ||
      st.st_nlink != 1) {
    raise(failure);
  }
  if (status) *status = st;
  return fd;
}

UniqueFd openRoot(const std::string& root) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= root.size()) {
    std::size_t slash = root.find('/', start);
    if (slash == std::string::npos) slash = root.size();
    if (slash > start) components.push_back(root.substr(start, slash - start));
    start = slash + 1;
  }
  if (root.empty() || root[0] != '/' || components.empty()) raise(MCPFailure::notConnected);
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) raise(MCPFailure::notConnected);
  for (const auto& component : components) {
    // A symbolic link anywhere below "/" ends the walk.
    UniqueFd next(openDirectoryAt(current.get(), component));
    current = std::move(next);
    if (!current) raise(MCPFailure::notConnected);
  }
  struct stat st;
  if (!statFd(current.get(), st) || st.st_uid != effectiveUser()) raise(MCPFailure::notConnected);
  return current;
}

CatalogFileStamp stampOf(const struct stat& st) {
  CatalogFileStamp stamp;
  stamp.identity = identityOf(st);
  stamp.byteCount = st.st_size;
  stamp.changedSeconds = st.st_ctim.tv_sec;
  stamp.changedNanoseconds = st.st_ctim.tv_nsec;
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

// --- decoding ---------------------------------------------------------------

std::string readCatalogBytes(int fd, std::int64_t size) { return readExactBytes(fd, size, MCPFailure::incompatible); }

// The version header: schema major 1 only; a header that does not decode is
// incompatible.
const MeetingAccessCatalogHeader& checkedHeader(const std::optional<MeetingAccessCatalogHeader>& header) {
  if (!header || header->schemaMajor != 1) raise(MCPFailure::incompatible);
  return *header;
}

// What the shared decoder leaves to the reader: records the server could not
// tell apart, and completeness already checked by the decoder.
MeetingCatalog validatedCatalog(MeetingAccessCatalog decoded, const CatalogFileStamp& stamp) {
  MeetingCatalog c;
  static_cast<MeetingAccessCatalog&>(c) = std::move(decoded);
  c.fileStamp = stamp;
  c.index.reserve(c.records.size());
  struct KeyHash {
    std::size_t operator()(const DirectoryIdentity& k) const { return std::hash<std::uint64_t>()(k.device * 1000003u ^ k.inode); }
  };
  std::unordered_set<DirectoryIdentity, KeyHash> directories;
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    const MeetingRecord& r = c.records[i];
    if (!c.index.emplace(r.id, i).second) raise(MCPFailure::incompatible);
    unsigned kinds = 0;
    for (const auto& s : r.sections) {
      unsigned bit = 1u << static_cast<unsigned>(s.kind);
      if (kinds & bit) raise(MCPFailure::incompatible);
      kinds |= bit;
    }
    if (r.directoryDevice && r.directoryInode &&
        !directories.insert(DirectoryIdentity{*r.directoryDevice, *r.directoryInode}).second) {
      raise(MCPFailure::incompatible);
    }
  }
  return c;
}

// --- material files ---------------------------------------------------------

constexpr std::string_view kReservedPrefixes[] = {".record-artifact-case-", ".record-directory-case-",
                                                  ".record-folder-case-"};

std::string lowercased(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  std::u16string utf16(text.size() + 1, u'\0');
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  utf16.resize(static_cast<std::size_t>(length));
  std::u16string lower(utf16.size() * 3 + 4, u'\0');
  status = U_ZERO_ERROR;
  int32_t lowerLength = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(lowerLength) * 3 + 4, '\0');
  int32_t outLength = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, lower.data(), lowerLength, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(outLength));
  return out;
}

// The open section file must still be the file the catalog names.
void checkedSectionFile(int fd, const MeetingSection& section) {
  struct stat st;
  if (!statFd(fd, st) || !S_ISREG(st.st_mode) || st.st_uid != effectiveUser() || st.st_nlink != 1 || !section.device ||
      !section.inode || !section.byteCount || *section.device != catalogDeviceNumber(st.st_dev) ||
      *section.inode != static_cast<std::uint64_t>(st.st_ino) || *section.byteCount != st.st_size) {
    raise(MCPFailure::unreadable);
  }
}

struct OpenedMaterial {
  UniqueFd file;
  MeetingSection section;
};

// Steps of opening a section that need nothing but the record: which entry,
// whether its state and the record's directory data allow opening it at all.
const MeetingSection& sectionToOpen(const MeetingRecord& record, MaterialKind kind) {
  const MeetingSection* found = record.section(kind);
  if (!found || found->state == MaterialState::missing) raise(MCPFailure::missing);
  if (found->state == MaterialState::unreadable) raise(MCPFailure::unreadable);
  const MeetingSection& section = *found;
  if (!record.directory || record.directory->empty() || !record.directoryDevice || !record.directoryInode ||
      !record.directoryIdentities || record.directoryIdentities->size() != record.directory->size() + 1) {
    raise(MCPFailure::unreadable);
  }
  const auto& directory = *record.directory;
  if (section.path.empty() || section.path.size() - 1 != directory.size()) raise(MCPFailure::unreadable);
  for (std::size_t i = 0; i < directory.size(); ++i) {
    if (section.path[i] != directory[i]) raise(MCPFailure::unreadable);
  }
  const std::string& fileName = section.path.back();
  if (!validComponent(fileName)) raise(MCPFailure::unreadable);
  if (!std::string_view(fileName).ends_with(sectionFileSuffix(kind))) raise(MCPFailure::unreadable);
  for (const auto& component : directory) {
    if (!validComponent(component)) raise(MCPFailure::unreadable);
  }
  if (!section.byteCount || (section.state == MaterialState::empty && *section.byteCount != 0) ||
      (section.state == MaterialState::available && *section.byteCount <= 0)) {
    raise(MCPFailure::unreadable);
  }
  return section;
}

// The directories one hold opens once for all the records it opens:
// "records" below the root, and the folders above record directories, which
// many records share. Every walk still checks each identity against its own
// record's.
class SharedDirectories {
public:
  struct Entry {
    UniqueFd fd;
    std::optional<DirectoryIdentity> identity;  // absent when it cannot be used
  };

  explicit SharedDirectories(int rootFd) : records_(openEntry(rootFd, std::string(kMeetingRecordsDirectory))) {}

  // Opens the folders above the directory of `record` that are not open yet.
  // A name is checked before its folder is first opened, and a folder that
  // may not be used ends the walk down; the records below it fail their own
  // checks before any walk, as the record's own directory, checked there
  // too. Many records share each folder, so checking each name once keeps
  // this part of the hold, which no other thread shares, short. One thread.
  void addFoldersOf(const MeetingRecord& record) {
    if (!record.directory) return;
    const auto& directory = *record.directory;
    std::string key;
    const Entry* parent = &records_;
    for (std::size_t depth = 0; depth + 1 < directory.size(); ++depth) {
      key += directory[depth];
      key += '/';  // never part of a valid component
      auto it = folders_.find(key);
      if (it == folders_.end()) {
        if (!validComponent(directory[depth])) return;
        it = folders_.emplace(key, parent->fd ? openEntry(parent->fd.get(), directory[depth]) : Entry{}).first;
      }
      parent = &it->second;
    }
  }

  const Entry& records() const { return records_; }
  // The folder `directory[0..depth]`, when it was opened for this hold.
  // Any thread once the folders are added.
  const Entry* folder(const std::vector<std::string>& directory, std::size_t depth) const {
    if (folders_.empty()) return nullptr;
    std::string key;
    for (std::size_t i = 0; i <= depth; ++i) {
      key += directory[i];
      key += '/';
    }
    auto it = folders_.find(key);
    return it == folders_.end() ? nullptr : &it->second;
  }

private:
  static Entry openEntry(int parent, const std::string& name) {
    Entry entry{UniqueFd(openDirectoryAt(parent, name)), {}};
    struct stat st;
    if (entry.fd && statFd(entry.fd.get(), st) && st.st_uid == effectiveUser()) entry.identity = identityOf(st);
    return entry;
  }

  Entry records_;
  std::unordered_map<std::string, Entry> folders_;
};

// Every directory on the way is opened relative to the previous one without
// following links and checked against the identity the catalog recorded, so
// a swapped or linked directory can never lead outside the library. The last
// descriptor is the record's directory.
std::vector<UniqueFd> walkRecordDirectory(const SharedDirectories& shared, const MeetingRecord& record) {
  const auto& directory = *record.directory;
  const auto& identities = *record.directoryIdentities;
  const auto& records = shared.records();
  if (!records.identity || *records.identity != identities[0]) raise(MCPFailure::unreadable);
  std::vector<UniqueFd> walk;
  int parent = records.fd.get();
  struct stat st;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    if (i + 1 < directory.size()) {
      if (const auto* folder = shared.folder(directory, i)) {
        if (!folder->identity || *folder->identity != identities[i + 1]) raise(MCPFailure::unreadable);
        parent = folder->fd.get();
        continue;
      }
    }
    UniqueFd fd(openDirectoryAt(parent, directory[i]));
    if (!fd) raise(MCPFailure::unreadable);
    if (!statFd(fd.get(), st) || st.st_uid != effectiveUser() || identityOf(st) != identities[i + 1]) {
      raise(MCPFailure::unreadable);
    }
    parent = fd.get();
    walk.push_back(std::move(fd));
  }
  // The status of the last descriptor of the walk is that of the directory.
  if (identityOf(st) != DirectoryIdentity{*record.directoryDevice, *record.directoryInode}) {
    raise(MCPFailure::unreadable);
  }
  return walk;
}

// `checkNow`: the file is checked once opened; otherwise the caller reads it
// before it checks it, which it does only with `readOpenedSection`.
UniqueFd openSectionFile(int directoryFd, const MeetingSection& section, bool checkNow = true) {
  // A file the effective user does not own is refused by its check anyway;
  // without access times a search leaves the library as it found it.
  int raw;
  do {
    raw = ::openat(directoryFd, section.path.back().c_str(),
                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) raise(errno == ENOENT ? MCPFailure::missing : MCPFailure::unreadable);
  UniqueFd file(raw);
  if (checkNow) checkedSectionFile(file.get(), section);
  return file;
}

OpenedMaterial openMaterial(int rootFd, const MeetingRecord& record, MaterialKind kind) {
  const MeetingSection& section = sectionToOpen(record, kind);
  std::vector<UniqueFd> walk = walkRecordDirectory(SharedDirectories(rootFd), record);
  return {openSectionFile(walk.back().get(), section), section};
}

// The sections `kinds` of `record` (the current catalog's copy): all lie in
// the record's directory, which is walked once.
void openSections(const SharedDirectories& shared, const MeetingRecord& record, const std::vector<MaterialKind>& kinds,
                  std::vector<OpenedSection>& out) {
  std::vector<UniqueFd> walk;
  std::optional<MCPFailure> walkFailure;
  for (MaterialKind kind : kinds) {
    OpenedSection entry{kind, {}, {}, {}};
    try {
      const MeetingSection& found = sectionToOpen(record, kind);
      // Only the open below needs the path: the copy kept for the read leaves
      // it out, which spares a search the allocations of its parts.
      entry.section = MeetingSection{found.kind,  found.state,     {},           found.device,
                                     found.inode, found.byteCount, found.sha256};
      if (walk.empty() && !walkFailure) {
        try {
          walk = walkRecordDirectory(shared, record);
        } catch (const MCPFailureError& e) {
          walkFailure = e.failure();
        }
      }
      if (walkFailure) raise(*walkFailure);
      // Checked only after it is read: the descriptor pins the file, so one
      // status then tells everything one taken now would, and a section that
      // fails it fails the same way. What is read before is bounded by the
      // catalog's byte count and never used unchecked.
      entry.file = openSectionFile(walk.back().get(), found, false);
    } catch (const MCPFailureError& e) {
      entry.failure = e.failure();
    }
    out.push_back(std::move(entry));
  }
}

// Reads exactly `expected` bytes into the memory `sink` gives, in chunks of
// at most 65536 bytes, each hashed (when `hasher` is given) and handed on as
// it arrives. The read that may reach the end asks for one byte more into a
// spare byte: a file that grew since its size was taken fills it and is
// refused, never read on; a short read there is the end of the file. False
// on a read error or a count that does not fit.
bool readExactly(int fd, std::size_t expected, SectionSink& sink, Sha256* hasher) {
  std::size_t got = 0;
  char spare;
  for (;;) {
    const std::size_t remaining = expected - got;
    const std::size_t count = std::min(remaining, kChunkSize);
    char* room = count > 0 ? sink.room(count) : &spare;
    struct iovec parts[2] = {{room, count}, {&spare, 1}};
    const bool last = remaining < kChunkSize;
    ssize_t n = last ? ::readv(fd, parts, 2) : ::read(fd, room, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return got == expected;
    if (static_cast<std::size_t>(n) > remaining) return false;
    got += static_cast<std::size_t>(n);
    // Hashed while the bytes are still in the cache, then handed on.
    if (hasher) hasher->update(room, static_cast<std::size_t>(n));
    sink.arrived(static_cast<std::size_t>(n));
    if (last && got == expected) return true;
  }
}

// Whether `hex` is the digest written as lower-case hexadecimal digits.
bool digestIs(const Sha256Digest& digest, std::string_view hex) {
  static constexpr char digits[] = "0123456789abcdef";
  if (hex.size() != 2 * digest.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (hex[2 * i] != digits[digest[i] >> 4] || hex[2 * i + 1] != digits[digest[i] & 15]) return false;
  }
  return true;
}

// Phase 2: the exact bytes through `sink`, the file checked again after
// reading, and the digest, computed while reading.
void readVerified(int fd, const MeetingSection& section, SectionSink& sink) {
  if (!section.byteCount || !section.sha256 || *section.byteCount < 0) raise(MCPFailure::unreadable);
  // One context per thread, started afresh for each section: a search hashes
  // thousands of short files.
  thread_local Sha256 hasher;
  const bool own = sink.hashes();
  if (!own) hasher.reset();
  if (!readExactly(fd, static_cast<std::size_t>(*section.byteCount), sink, own ? nullptr : &hasher)) {
    raise(MCPFailure::unreadable);
  }
  checkedSectionFile(fd, section);
  if (!digestIs(own ? sink.digest() : hasher.finish(), *section.sha256)) raise(MCPFailure::unreadable);
}

bool sameConnection(const MeetingCatalog& a, const MeetingCatalog& b) { return a.connectionID == b.connectionID; }

const MeetingRecord& checkRecord(const MeetingRecord& record, const MeetingCatalog& current) {
  const MeetingRecord* found = current.record(record.id);
  if (!found) raise(MCPFailure::unavailable);
  if (found->version != record.version) raise(MCPFailure::changed);
  return *found;
}

}  // namespace

std::string readExactBytes(int fd, std::int64_t expectedCount, MCPFailure failure, Sha256* hasher) {
  if (expectedCount < 0) raise(failure);
  struct Whole final : SectionSink {
    char* room(std::size_t) override { return bytes + filled; }
    void arrived(std::size_t count) override { filled += count; }
    char* bytes = nullptr;
    std::size_t filled = 0;
  } whole;
  std::string out;
  bool ok = false;
  // Read straight into the result, which is not cleared first; nothing may
  // throw inside the filling step. The count read to is the expected one,
  // not the size the step is given: the standard library in use hands it the
  // capacity, which may be larger.
  const auto expected = static_cast<std::size_t>(expectedCount);
  out.resize_and_overwrite(expected, [&](char* buffer, std::size_t) {
    whole.bytes = buffer;
    ok = readExactly(fd, expected, whole, nullptr);
    return ok ? expected : whole.filled;
  });
  if (!ok) raise(failure);
  // Hashed right after reading, while the bytes are still in the cache.
  if (hasher) hasher->update(out);
  return out;
}

const MeetingSection& readOpenedSection(OpenedMeeting& meeting, MaterialKind kind, SectionSink& sink) {
  auto entry = std::find_if(meeting.sections.begin(), meeting.sections.end(),
                            [&](const OpenedSection& o) { return o.kind == kind; });
  if (entry == meeting.sections.end()) throw std::logic_error("section not opened");
  if (entry->failure) raise(*entry->failure);
  UniqueFd file = std::move(entry->file);
  readVerified(file.get(), entry->section, sink);
  return entry->section;
}

bool validComponent(std::string_view component) {
  // A search checks every name of every section it opens; most are short
  // ASCII, lower-cased here without a copy on the heap.
  std::array<char, 256> asciiLower;
  std::string converted;
  std::string_view lower;
  if (component.size() <= asciiLower.size() &&
      std::all_of(component.begin(), component.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::transform(component.begin(), component.end(), asciiLower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    lower = std::string_view(asciiLower.data(), component.size());
  } else {
    converted = lowercased(component);
    lower = converted;
  }
  if (lower.empty() || lower == "." || lower == ".." || lower.find('/') != std::string_view::npos ||
      lower.find('\0') != std::string_view::npos || component.find('\0') != std::string_view::npos) {
    return false;
  }
  for (std::string_view service : reserved_names::serviceDirectories) {
    if (lower == service) return false;
  }
  for (auto prefix : kReservedPrefixes) {
    if (lower.starts_with(prefix)) return false;
  }
  return true;
}

void MeetingAccessReader::withLockedCatalogFile(const std::function<void(int, int, const CatalogFileStamp&)>& step) const {
  UniqueFd root = openRoot(root_);
  UniqueFd access = openPrivateDirectory(root.get(), std::string(kMeetingAccessDirectory), MCPFailure::notConnected);
  UniqueFd version =
      openPrivateDirectory(access.get(), std::string(kMeetingAccessVersionDirectory), MCPFailure::notConnected);
  UniqueFd lockFile = openPrivateFile(version.get(), std::string(kMeetingAccessLockFile), MCPFailure::notConnected);
  // While the application rewrites the catalog under its exclusive lock the
  // reader waits, so it never sees a half-written state; but only within the
  // bound, so a writer that never lets go cannot hold a tool for ever.
  std::optional<ScopedFileLock> lock;
  try {
    lock = ScopedFileLock::lockWithin(std::move(lockFile), ScopedFileLock::Mode::shared, catalogLockTimeout_,
                                      std::string(kMeetingAccessLockFile));
  } catch (const FileError&) {
    raise(MCPFailure::unavailable);
  }
  if (!lock) raise(MCPFailure::unavailable);
  struct stat st;
  UniqueFd catalog =
      openPrivateFile(version.get(), std::string(kMeetingAccessCatalogFile), MCPFailure::notConnected, &st);
  // The whole file is read into memory: its size is bounded before anything
  // is allocated for it.
  if (st.st_size > maximumCatalogBytes_) raise(MCPFailure::incompatible);
  // The status taken at the open serves as the catalog's stamp: under the
  // shared lock the file cannot change.
  step(root.get(), catalog.get(), stampOf(st));
}

namespace {

// Loads the catalog from an open descriptor, or reuses `previous` when the
// file's stamp is unchanged. `fresh` receives a newly decoded catalog.
const MeetingCatalog& loadCatalog(int catalogFd, const CatalogFileStamp& stamp, const MeetingCatalog* previous,
                                  std::optional<MeetingCatalog>& fresh, const MeetingCatalog* other = nullptr) {
  for (const MeetingCatalog* known : {previous, other}) {
    if (known && known->fileStamp && *known->fileStamp == stamp) return *known;
  }
  std::string bytes = readCatalogBytes(catalogFd, stamp.byteCount);
  MeetingAccessCatalogDecoding decoded = decodeMeetingAccessCatalogParts(bytes, MeetingAccessReading::server);
  const MeetingAccessCatalogHeader& header = checkedHeader(decoded.header);
  if (header.access != rawValue(MeetingAccessCatalog::Access::wholeLibrary) || !header.connectionID ||
      header.connectionID->empty()) {
    raise(MCPFailure::notConnected);
  }
  if (!decoded.catalog) raise(MCPFailure::incompatible);
  fresh = validatedCatalog(std::move(*decoded.catalog), stamp);
  return *fresh;
}

}  // namespace

void MeetingAccessReader::withLockedCatalog(const MeetingCatalog* previous,
                                            const std::function<void(int, const MeetingCatalog&)>& step,
                                            const MeetingCatalog* other, std::optional<MeetingCatalog>* keep) const {
  withLockedCatalogFile([&](int rootFd, int catalogFd, const CatalogFileStamp& stamp) {
    std::optional<MeetingCatalog> fresh;
    const MeetingCatalog& current = loadCatalog(catalogFd, stamp, previous, fresh, other);
    step(rootFd, current);
    if (fresh && keep) *keep = std::move(fresh);
  });
}

MeetingCatalog MeetingAccessReader::snapshot() const {
  std::optional<MeetingCatalog> result;
  withLockedCatalogFile(
      [&](int, int catalogFd, const CatalogFileStamp& stamp) { loadCatalog(catalogFd, stamp, nullptr, result); });
  return std::move(*result);
}

std::shared_ptr<const MeetingCatalog> MeetingAccessReader::snapshot(
    const std::shared_ptr<const MeetingCatalog>& previous) const {
  std::shared_ptr<const MeetingCatalog> result;
  withLockedCatalogFile([&](int, int catalogFd, const CatalogFileStamp& stamp) {
    std::optional<MeetingCatalog> fresh;
    const MeetingCatalog& current = loadCatalog(catalogFd, stamp, previous.get(), fresh);
    result = fresh ? std::make_shared<const MeetingCatalog>(std::move(*fresh)) : previous;
    (void)current;
  });
  return result;
}

void MeetingAccessReader::withSnapshot(const std::function<void(const MeetingCatalog&)>& step) const {
  withLockedCatalog(nullptr, [&](int, const MeetingCatalog& current) { step(current); });
}

void MeetingAccessReader::withCurrent(const MeetingCatalog& snapshot, const std::vector<const MeetingRecord*>& records,
                                      bool requireGeneration, const std::function<void()>& step) const {
  withLockedCatalog(&snapshot, [&](int, const MeetingCatalog& current) {
    if (!sameConnection(snapshot, current)) raise(MCPFailure::notConnected);
    if (requireGeneration && snapshot.generation != current.generation) raise(MCPFailure::changed);
    for (const MeetingRecord* record : records) checkRecord(*record, current);
    step();
  });
}

void MeetingAccessReader::withConnectionForCleanup(
    const std::function<void(const std::optional<std::string>&)>& step) const {
  withLockedCatalogFile([&](int, int catalogFd, const CatalogFileStamp& stamp) {
    std::string bytes = readCatalogBytes(catalogFd, stamp.byteCount);
    std::optional<MeetingAccessCatalogHeader> decoded;
    try {
      decoded = decodeMeetingAccessCatalogHeader(bytes);
    } catch (const MeetingAccessFormatError&) {
      raise(MCPFailure::incompatible);
    }
    const MeetingAccessCatalogHeader& header = checkedHeader(decoded);
    bool hasConnection = header.connectionID && !header.connectionID->empty();
    if (header.access == rawValue(MeetingAccessCatalog::Access::closed) && !header.connectionID) {
      step(std::nullopt);
    } else if (header.access == rawValue(MeetingAccessCatalog::Access::wholeLibrary) && hasConnection) {
      step(header.connectionID);
    } else {
      raise(MCPFailure::incompatible);
    }
  });
}

MeetingSection MeetingAccessReader::loadMaterial(const MeetingCatalog& snapshot, const MeetingRecord& record,
                                                 MaterialKind kind, SectionSink& sink) const {
  std::optional<OpenedMaterial> opened;
  // Phase 1, under the lock: the record is current and its file is opened
  // along the recorded path.
  withLockedCatalog(&snapshot, [&](int rootFd, const MeetingCatalog& current) {
    if (!sameConnection(snapshot, current)) raise(MCPFailure::notConnected);
    const MeetingRecord& currentRecord = checkRecord(record, current);
    opened = openMaterial(rootFd, currentRecord, kind);
  });
  // Phase 2, without the lock, so a long read never holds back the writer:
  // the open descriptor pins the file, and it is checked again after reading.
  readVerified(opened->file.get(), opened->section, sink);
  // Phase 3, under the lock again: the bytes count only if the record is still
  // the one they were read for.
  withCurrent(snapshot, {&record}, false, [] {});
  return opened->section;
}

void MaterialScan::withHold(const std::function<void(int, const MeetingCatalog&)>& step) {
  std::optional<MeetingCatalog> fresh;
  reader_.withLockedCatalog(&snapshot_, step, latest_ ? &*latest_ : nullptr, &fresh);
  if (fresh) latest_ = std::move(fresh);
}

std::vector<OpenedMeeting> MaterialScan::open(const std::vector<const MeetingRecord*>& readBefore,
                                              std::span<const MeetingRecord* const> batch,
                                              const std::vector<MaterialKind>& kinds,
                                              const std::function<void(const OpenStep&)>& whileHeld) {
  std::vector<OpenedMeeting> opened(batch.size());
  withHold([&](int rootFd, const MeetingCatalog& current) {
    if (!sameConnection(snapshot_, current)) raise(MCPFailure::notConnected);
    // The catalog file unchanged since the snapshot, the hold reuses the
    // snapshot itself: every record of it is current at its version, and
    // looking each up again would find itself.
    const bool unchanged = &current == &snapshot_;
    // The last phase of the meetings read since the hold before.
    if (!unchanged) {
      for (const MeetingRecord* record : readBefore) checkRecord(*record, current);
    }
    // The records current at this hold, and the folders they share, opened
    // once; then the lock stays held while the workers walk and open.
    SharedDirectories shared(rootFd);
    std::vector<const MeetingRecord*> currentRecords(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      opened[i].record = batch[i];
      try {
        currentRecords[i] = unchanged ? batch[i] : &checkRecord(*batch[i], current);
        shared.addFoldersOf(*currentRecords[i]);
      } catch (const MCPFailureError& e) {
        opened[i].failure = e.failure();
      }
    }
    whileHeld([&](std::size_t i) {
      if (currentRecords[i]) openSections(shared, *currentRecords[i], kinds, opened[i].sections);
    });
  });
  return opened;
}

void MaterialScan::finish(const std::vector<const MeetingRecord*>& readBefore,
                          const std::vector<const MeetingRecord*>& records, bool requireGeneration) {
  withHold([&](int, const MeetingCatalog& current) {
    if (!sameConnection(snapshot_, current)) raise(MCPFailure::notConnected);
    if (&current == &snapshot_) return;  // as in `open`: all current
    for (const MeetingRecord* record : readBefore) checkRecord(*record, current);
    if (requireGeneration && snapshot_.generation != current.generation) raise(MCPFailure::changed);
    for (const MeetingRecord* record : records) checkRecord(*record, current);
  });
}

}  // namespace korvello::mcp
