// The names and stored paths of a record's files.
//
// `containsForbiddenNameCharacter` and `containsForbiddenPathCharacter` test
// text that becomes a file or directory name (or a piece of a record's parent
// path). `RecordDirectoryPaths` is the snapshot of the seven absolute paths a
// record stores, with the listing of its present files and the paths after its
// directory moved or its files were renamed. An absent or empty path is "not
// present" and never changed. In JSON it is one object keyed by the field
// names, absent paths left out.
//
// Plain values and pure functions (apart from resolving symbolic links);
// any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {

// U+0000..U+001F, "/", ":" or U+007F.
bool containsForbiddenNameCharacter(std::string_view text);
// U+0000..U+001F, "/" or U+007F.
bool containsForbiddenPathCharacter(std::string_view text);

class DurableFileSystem;
class Record;

struct RecordDirectoryPaths {
  RecordDirectoryPaths() = default;
  // The record's seven stored paths exactly as stored.
  explicit RecordDirectoryPaths(const Record& record);

  std::optional<std::string> notesFilePath;
  std::optional<std::string> transcriptFilePath;
  std::optional<std::string> summaryFilePath;
  std::optional<std::string> recordFilePath;
  std::optional<std::string> audioFilePath;
  std::optional<std::string> speakerDataFilePath;
  // May lie in a subdirectory of the record directory; handled apart everywhere.
  std::optional<std::string> audioPreparationArtifactPath;

  // The present file paths: notes, transcript, summary, record, audio, speaker data.
  std::vector<std::string> presentFilePaths() const;

  // Tolerant rebasing after a record directory moved: files lying directly in
  // `from` (also when reached through symbolic links) move to `to`, the
  // artifact keeps its place below the directory; everything else stays.
  // Links are resolved through `fileSystem`.
  RecordDirectoryPaths rebased(const std::string& from, const std::string& to, DurableFileSystem& fileSystem) const;

  // Strict rebasing for the records inside a moved folder: every present path
  // must lie below `from`, else `RecordDirectoryCoordinatorError`
  // `invalidPlacement` is thrown and nothing is returned.
  RecordDirectoryPaths rebasing(const std::string& from, const std::string& to) const;

  // The file paths the record gets in `directory` under that directory's file
  // names; the artifact path is kept. Throws the errors of `RecordFileSet`.
  RecordDirectoryPaths relocated(const std::string& directory,
                                 const std::optional<std::string>& nameLimitReference = std::nullopt) const;
  // The same under a name limit the caller asked for already
  // (`RecordFileSet::nameLimit` of the directory).
  RecordDirectoryPaths relocated(const std::string& directory, long nameLimit) const;

  friend bool operator==(const RecordDirectoryPaths&, const RecordDirectoryPaths&) = default;
};

void to_json(nlohmann::json& json, const RecordDirectoryPaths& paths);
void from_json(const nlohmann::json& json, RecordDirectoryPaths& paths);

}  // namespace korvello
