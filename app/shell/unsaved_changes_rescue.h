// Where edits that could not be saved go before the application quits
// without them: a Markdown file, 0600, in the first place that takes it.
// The draft store ("Unsaved Changes" inside the data root) comes first; a
// full library disk refuses it, so a file beside the data root ("Korvello
// unsaved changes <stamp>.md" in its parent directory) comes next.
//
// Plain functions; any thread. Failures of one place are logged and the next
// is tried.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {

class DurableFileSystem;

struct UnsavedChange {
  std::string heading;  // what the text is, e.g. the record's title and the field
  std::string text;
};

// The file's text: a title line, then each change under its heading.
std::string unsavedChangesDocument(const std::vector<UnsavedChange>& changes, std::string_view stamp);

// The places tried, in order, for a file stamped `stamp`.
std::vector<std::string> unsavedChangesPlaces(const std::string& dataRoot, std::string_view stamp);

// Writes the changes durably through `fileSystem` to the first place that
// takes them and returns its path; nothing when none did.
std::optional<std::string> keepUnsavedChanges(DurableFileSystem& fileSystem, const std::string& dataRoot,
                                              const std::vector<UnsavedChange>& changes, std::string_view stamp);

// The copies kept in those places, oldest first.
std::vector<std::string> keptUnsavedChanges(DurableFileSystem& fileSystem, const std::string& dataRoot);

}  // namespace korvello
