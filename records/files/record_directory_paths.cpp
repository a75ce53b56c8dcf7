/*
 * Takes a snapshot of a record's stored paths and computes new ones for a moved or renamed
 * directory, without moving any file. Each operation works on a copy and returns it, changing only
 * paths that are present. `rebased` resolves links and leaves foreign paths alone, `rebasing`
 * compares text and throws on a foreign path, and `relocated` gives the files the names of their
 * new directory. The two field tables drive the loops, so a new path field has to be entered there
 * to be handled.
 */
#include "records/files/record_directory_paths.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/durable_file_system.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "core/optional_text.h"
#include "core/posix_file.h"
#include "records/record.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/files/record_file_set.h"

namespace korvello {

namespace {

// The remainder of `path` below `directory`, when `path` lies strictly inside it.
std::optional<std::string_view> remainderBelow(std::string_view path, std::string_view directory) {
  // The root is already its own prefix; another separator would give `//`, and `/a` would not
  // match.
  std::string prefix = directory == "/" ? std::string("/") : std::string(directory) + "/";
  // Since the prefix ends in a separator, `/r/Workshop/a` is not below `/r/Work`; the size test
  // leaves out the directory itself.
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return std::nullopt;
  // A view into the caller's text, valid only as long as that text lives.
  return path.substr(prefix.size());
}

using Field = std::optional<std::string> RecordDirectoryPaths::*;
// The order counts: `presentFilePaths` lists in it, and `relocated` pairs it by index with its
// targets. The artifact path is not in it, so loops over this array leave it alone.
constexpr std::array<Field, 6> kFileFields{
    &RecordDirectoryPaths::notesFilePath,  &RecordDirectoryPaths::transcriptFilePath,
    &RecordDirectoryPaths::summaryFilePath, &RecordDirectoryPaths::recordFilePath,
    &RecordDirectoryPaths::audioFilePath,  &RecordDirectoryPaths::speakerDataFilePath,
};
// Under a renamed key, `from_json` would pass over paths stored with the old one and report no
// error.
constexpr std::array<std::pair<Field, const char*>, 7> kJsonFields{{
    {&RecordDirectoryPaths::notesFilePath, "notesFilePath"},
    {&RecordDirectoryPaths::transcriptFilePath, "transcriptFilePath"},
    {&RecordDirectoryPaths::summaryFilePath, "summaryFilePath"},
    {&RecordDirectoryPaths::recordFilePath, "recordFilePath"},
    {&RecordDirectoryPaths::audioFilePath, "audioFilePath"},
    {&RecordDirectoryPaths::speakerDataFilePath, "speakerDataFilePath"},
    {&RecordDirectoryPaths::audioPreparationArtifactPath, "audioPreparationArtifactPath"},
}};

bool containsByte(std::string_view text, bool colonForbidden) {
  for (char c : text) {
    // Where `char` is signed, a byte such as 0xD0 is negative and would wrongly pass the `<= 0x1F`
    // test without this cast.
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x1F || b == '/' || b == 0x7F || (colonForbidden && b == ':')) return true;
  }
  return false;
}

}  // namespace

RecordDirectoryPaths::RecordDirectoryPaths(const Record& record)
    : notesFilePath(fileSystemPathOf(record.notesFilePath())),
      transcriptFilePath(fileSystemPathOf(record.transcriptFilePath())),
      summaryFilePath(fileSystemPathOf(record.summaryFilePath())),
      recordFilePath(fileSystemPathOf(record.recordFilePath())),
      audioFilePath(fileSystemPathOf(record.audioFilePath())),
      speakerDataFilePath(fileSystemPathOf(record.speakerDataFilePath())),
      audioPreparationArtifactPath(fileSystemPathOf(record.audioPreparationArtifactPath())) {}

// The forbidden scalars are all single bytes in UTF-8 that never occur inside
// a multi-byte sequence, so a byte scan examines scalars.
bool containsForbiddenNameCharacter(std::string_view text) { return containsByte(text, true); }
bool containsForbiddenPathCharacter(std::string_view text) { return containsByte(text, false); }

std::vector<std::string> RecordDirectoryPaths::presentFilePaths() const {
  std::vector<std::string> paths;
  for (Field field : kFileFields) {
    if (isPresent(this->*field)) paths.push_back(*(this->*field));
  }
  return paths;
}

RecordDirectoryPaths RecordDirectoryPaths::rebased(const std::string& from, const std::string& to,
                                                   DurableFileSystem& fileSystem) const {
  auto resolved = [&](const std::string& path) { return fileSystem.resolvingSymbolicLinks(FileURL::file(path)); };
  RecordDirectoryPaths result = *this;
  // The old directory is resolved so that two spellings of it match; the new one is only
  // standardized, so links in `to` stay in the results.
  std::string oldDirectory = standardizedPath(resolved(from));
  const FileURL newDirectory = FileURL::asStored(standardizedPath(to), true);
  for (Field field : kFileFields) {
    if (!isPresent(this->*field)) continue;
    std::string url = standardizedPath(*(this->*field));
    // Only the parent is resolved, so a file that is itself a link moves under its own name,
    // wherever it points.
    if (resolved(parentPath(url)) == oldDirectory) {
      result.*field = newDirectory.appending(lastPathComponent(url), false).fileSystemPath();
    }
  }
  if (isPresent(audioPreparationArtifactPath)) {
    // Resolved as a whole, since it may lie deeper: if `/b/link` points to `/b/records`,
    // `/b/link/old/prep/p.wav` is found below `/b/records/old` with the remainder `prep/p.wav`.
    std::string artifact = standardizedPath(resolved(standardizedPath(*audioPreparationArtifactPath)));
    if (auto remainder = remainderBelow(artifact, oldDirectory)) {
      result.audioPreparationArtifactPath = newDirectory.appending(*remainder, true).fileSystemPath();
    }
  }
  return result;
}

RecordDirectoryPaths RecordDirectoryPaths::rebasing(const std::string& from, const std::string& to) const {
  RecordDirectoryPaths result = *this;
  std::string oldDirectory = standardizedPath(from);
  const FileURL newDirectory = FileURL::asStored(standardizedPath(to), true);
  for (const auto& [field, name] : kJsonFields) {
    if (!isPresent(this->*field)) continue;
    // No links are resolved here, so a path that reaches the folder through a link counts as
    // outside.
    std::string path = standardizedPath(*(this->*field));
    auto remainder = remainderBelow(path, oldDirectory);
    if (!remainder) {
      throw RecordDirectoryCoordinatorError(RecordDirectoryCoordinatorError::Case::invalidPlacement, path);
    }
    result.*field = newDirectory.appending(*remainder, false).fileSystemPath();
  }
  return result;
}

RecordDirectoryPaths RecordDirectoryPaths::relocated(const std::string& directory,
                                                     const std::optional<std::string>& nameLimitReference) const {
  // The reference serves only the name limit, so an existing directory can stand in for one not
  // yet made; the names still come from `directory`.
  return relocated(directory, RecordFileSet::nameLimit(nameLimitReference.value_or(directory)));
}

RecordDirectoryPaths RecordDirectoryPaths::relocated(const std::string& directory, long nameLimit) const {
  RecordFileSet files(directory, nameLimit);
  // Must keep the order of `kFileFields`: a swap would still compile, but give one file the path
  // of another.
  const std::array<const FileURL*, 6> targets{&files.notesURL,  &files.transcriptURL, &files.summaryURL,
                                              &files.recordURL, &files.audioURL,      &files.speakerDataURL};
  RecordDirectoryPaths result = *this;
  for (std::size_t i = 0; i < kFileFields.size(); ++i) {
    if (isPresent(this->*kFileFields[i])) result.*kFileFields[i] = targets[i]->fileSystemPath();
  }
  return result;
}

void to_json(nlohmann::json& json, const RecordDirectoryPaths& paths) {
  json = nlohmann::json::object();
  for (const auto& [field, name] : kJsonFields) {
    // Tests for a value, not for a present path, so an empty string is written out and survives
    // the round trip.
    if (paths.*field) json[name] = *(paths.*field);
  }
}

void from_json(const nlohmann::json& json, RecordDirectoryPaths& paths) {
  // Clears what the target held, so a missing key ends as an absent path and not as the earlier
  // one.
  paths = RecordDirectoryPaths{};
  json.get_ref<const nlohmann::json::object_t&>();  // anything but an object is a type error
  for (const auto& [field, name] : kJsonFields) {
    auto it = json.find(name);
    // A null reads as absent; a value that is not a string makes `get` throw.
    if (it != json.end() && !it->is_null()) paths.*field = it->get<std::string>();
  }
}

}  // namespace korvello
