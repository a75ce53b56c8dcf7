/*
 * Builds a library on disk and keeps the matching catalog in `catalog_`, which the methods share.
 * Adding or rewriting a meeting writes its section files at once but changes the catalog just in
 * memory, so a test calls `writeCatalog` afterwards to publish it. Identities, sizes and digests
 * are taken from what was really written, and the version is derived from them last. Errors
 * surface as exceptions.
 */
#include "meeting_server/testing/fixture_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/posix_file.h"
#include "core/sha256.h"

namespace korvello::mcp::testing {
namespace {

using Catalog = MeetingAccessCatalog;

void makePrivateDirectory(const std::string& path) {
  // mkdir's mode is narrowed by the umask and ignored for a directory that already exists, so the
  // chmod below sets the exact bits in both cases.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
  ::chmod(path.c_str(), 0700);
}

void writePrivateFile(const std::string& path, const std::string& bytes) {
  // The bytes go to a neighbouring name and are renamed into place, so a reader sees the old or
  // the new file whole. The target gets a new inode each time, so an identity read before this
  // call is stale after it.
  std::string temporary = path + ".fixture.tmp";
  ::unlink(temporary.c_str());
  // O_EXCL refuses an existing name, which is why a leftover of an interrupted run is unlinked
  // first.
  UniqueFd fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  writeAll(fd.get(), bytes, temporary);
  ::fchmod(fd.get(), 0600);
  fd.close(temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("rename " + path);
}

Catalog::Identity identityOf(const std::string& path) {
  // lstat describes a symbolic link itself rather than its target.
  auto st = lstatPath(path);
  if (!st) throw std::runtime_error("missing " + path);
  return {catalogDeviceNumber(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
}

}  // namespace

FixtureLibrary::FixtureLibrary(std::string root) : root_(std::move(root)) {
  createDirectories(root_, 0700);
  ::chmod(root_.c_str(), 0700);
  makePrivateDirectory(recordsDirectory());
  // This directory is the parent of `accessDirectory()`, and mkdir makes one level at a time, so
  // the order matters.
  makePrivateDirectory(joinPath(root_, kMeetingAccessDirectory));
  makePrivateDirectory(accessDirectory());
  std::string lock = joinPath(accessDirectory(), kMeetingAccessLockFile);
  // An existing lock file is kept: replacing it would put a new inode under the name, and a holder
  // of the old one would no longer exclude newcomers.
  if (!pathExists(lock)) writePrivateFile(lock, "");
  catalog_.access = Catalog::Access::wholeLibrary;
  // Must be set, as `connectionID()` dereferences the optional without checking it.
  catalog_.connectionID = Uuid::random().lowercaseString();
}

std::string FixtureLibrary::accessDirectory() const {
  return joinPath(joinPath(root_, kMeetingAccessDirectory), kMeetingAccessVersionDirectory);
}

std::string FixtureLibrary::recordsDirectory() const { return joinPath(root_, kMeetingRecordsDirectory); }

Catalog::Meeting& FixtureLibrary::meeting(const Uuid& id) {
  for (auto& m : catalog_.records) {
    if (m.id == id) return m;
  }
  throw std::runtime_error("no fixture meeting " + id.uuidString());
}

// Works for a section in state "missing" too, because its entry still records where the file would
// be.
std::string FixtureLibrary::sectionPath(const Uuid& id, Catalog::Section::Kind kind) {
  for (const auto& s : meeting(id).sections) {
    if (s.kind != kind) continue;
    std::string path = recordsDirectory();
    for (const auto& c : s.path) path = joinPath(path, c);
    return path;
  }
  throw std::runtime_error("no fixture section");
}

// The returned reference points into `catalog_.records`, so a later `addMeeting` may invalidate it
// and the sort in `writeCatalog` may leave it on another meeting. Look the entry up again with
// `meeting`.
Catalog::Meeting& FixtureLibrary::addMeeting(const FixtureMeeting& spec) {
  Catalog::Meeting m;
  m.id = spec.id;
  m.folderID = spec.folderID;
  m.title = spec.title;
  m.date = encodeCatalogDate(spec.date);
  m.completeness = spec.completeness;
  if (spec.readyAt) m.readyAt = encodeCatalogDate(*spec.readyAt);
  std::vector<std::string> directory = spec.directory;
  if (directory.empty()) directory.push_back(spec.id.uuidString());
  std::string path = recordsDirectory();
  // Starts with the records directory and gains one identity per component, so a directory {"a",
  // "b"} yields three. The last is the meeting's own directory.
  std::vector<Catalog::Identity> identities{identityOf(path)};
  for (const auto& component : directory) {
    path = joinPath(path, component);
    makePrivateDirectory(path);
    identities.push_back(identityOf(path));
  }
  m.directory = directory;
  m.directoryDevice = identities.back().device;
  m.directoryInode = identities.back().inode;
  m.directoryIdentities = identities;
  const std::pair<Catalog::Section::Kind, const std::optional<std::string>*> files[] = {
      {Catalog::Section::Kind::transcript, &spec.transcript},
      {Catalog::Section::Kind::notes, &spec.notes},
      {Catalog::Section::Kind::summary, &spec.summary}};
  for (const auto& [kind, content] : files) {
    Catalog::Section s;
    s.kind = kind;
    s.path = directory;
    s.path.push_back(spec.baseName + std::string(sectionFileSuffix(kind)));
    std::string filePath = joinPath(path, s.path.back());
    // An absent text and an empty one differ: "" still creates a file, with byte count 0 and the
    // digest of no bytes, while an absent text leaves size, identity and digest unset.
    if (!*content) {
      s.state = Catalog::Section::State::missing;
    } else {
      writePrivateFile(filePath, **content);
      auto id = identityOf(filePath);
      s.state = (*content)->empty() ? Catalog::Section::State::empty : Catalog::Section::State::available;
      s.device = id.device;
      s.inode = id.inode;
      s.byteCount = static_cast<std::int64_t>((*content)->size());
      s.sha256 = sha256Hex(**content);
    }
    m.sections.push_back(std::move(s));
  }
  // Runs once all sections are in place, since their states and digests go into the version.
  refreshVersion(m);
  auto existing = std::find_if(catalog_.records.begin(), catalog_.records.end(),
                               [&](const Catalog::Meeting& r) { return r.id == m.id; });
  if (existing != catalog_.records.end()) {
    *existing = std::move(m);
    return *existing;
  }
  catalog_.records.push_back(std::move(m));
  return catalog_.records.back();
}

// A "missing" section can be rewritten as well: its file is created and its state becomes
// available, or empty for no bytes.
void FixtureLibrary::rewriteSection(const Uuid& id, Catalog::Section::Kind kind, const std::string& bytes) {
  std::string path = sectionPath(id, kind);
  writePrivateFile(path, bytes);
  Catalog::Meeting& m = meeting(id);
  for (auto& s : m.sections) {
    if (s.kind != kind) continue;
    auto identity = identityOf(path);
    s.state = bytes.empty() ? Catalog::Section::State::empty : Catalog::Section::State::available;
    s.device = identity.device;
    s.inode = identity.inode;
    s.byteCount = static_cast<std::int64_t>(bytes.size());
    s.sha256 = sha256Hex(bytes);
  }
  refreshVersion(m);
}

void FixtureLibrary::refreshSection(const Uuid& id, Catalog::Section::Kind kind) {
  std::string path = sectionPath(id, kind);
  UniqueFd fd = openFile(path, O_RDONLY);
  Sha256 hasher;
  std::int64_t size = 0;
  // One buffer of 1 MiB is reused, so memory stays constant whatever the file's size.
  std::vector<char> chunk(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) throw std::runtime_error("read " + path);
    if (n == 0) break;
    hasher.update(chunk.data(), static_cast<std::size_t>(n));
    size += n;
  }
  Catalog::Meeting& m = meeting(id);
  for (auto& s : m.sections) {
    if (s.kind != kind) continue;
    auto identity = identityOf(path);
    s.state = size == 0 ? Catalog::Section::State::empty : Catalog::Section::State::available;
    s.device = identity.device;
    s.inode = identity.inode;
    s.byteCount = size;
    s.sha256 = toHex(hasher.finish());
  }
  refreshVersion(m);
}

// Hashes the identifier, the completeness and, in stored order, each section's kind, state and
// digest. Title, dates and folder stay out, so changing them keeps the version. The seed call in
// the fuzz library test spells out one such digest, so a change to this recipe changes that too.
void FixtureLibrary::refreshVersion(Catalog::Meeting& m) {
  std::string input = m.id.uuidString();
  input += rawValue(m.completeness);
  for (const auto& s : m.sections) {
    input += rawValue(s.kind);
    input += rawValue(s.state);
    input += s.sha256.value_or("");
  }
  m.version = sha256Hex(input);
}

void FixtureLibrary::writeCatalog() {
  // The writer's record order: ascending upper-case identifier text, which is
  // the order of the identifiers' bytes.
  std::sort(catalog_.records.begin(), catalog_.records.end(),
            [](const Catalog::Meeting& a, const Catalog::Meeting& b) { return a.id.bytes() < b.id.bytes(); });
  // Raised before encoding, so each stored catalog carries a higher generation than the one
  // before.
  catalog_.generation += 1;
  writeCatalogBytes(encodeMeetingAccessCatalog(catalog_));
}

// Leaves `catalog_` and its generation alone, so a test can store malformed bytes and restore a
// good catalog with `writeCatalog`.
void FixtureLibrary::writeCatalogBytes(const std::string& bytes) {
  writePrivateFile(joinPath(accessDirectory(), kMeetingAccessCatalogFile), bytes);
}

}  // namespace korvello::mcp::testing
