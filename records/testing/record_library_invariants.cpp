/*
 * Compares what the store says about folders and records with what lies on disk, and collects each
 * difference as a line of text. The checks of folders and records come first: besides reporting,
 * they note which directories ought to exist. The walk over the disk then reports directories that
 * nobody noted, so it must run after them. Journals and the optional folder states come last. A
 * violation does not stop the run, so one call can report several.
 */
#include "records/testing/record_library_invariants.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>

#include "core/file_path.h"
#include "core/optional_text.h"
#include "core/posix_file.h"
#include "core/text/text.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_journal_store.h"
#include "records/files/record_directory_paths.h"
#include "records/files/record_file_set.h"
#include "records/record_folder.h"
#include "records/folders/record_folder_tree.h"
#include "records/files/record_markdown_metadata.h"
#include "records/testing/temporary_record_library.h"

namespace korvello::testing {

namespace {

// `lstatPath` does not follow links, so a symbolic link to a file does not count as a file here,
// and a missing path gives false.
bool isRegularFile(const std::string& path) {
  auto status = lstatPath(path);
  return status && S_ISREG(status->st_mode);
}

bool isDirectory(const std::string& path) {
  auto status = lstatPath(path);
  return status && S_ISDIR(status->st_mode);
}

// The "-N" counter at the end of a name, as the naming rules append it.
std::string counterSuffix(const std::string& name) {
  std::size_t end = name.size();
  // The cast below is needed because `isdigit` is undefined for negative values, which the bytes
  // of non-ASCII names can have as plain `char`.
  std::size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  // "Plan-12" gives "-12". "Plan12", "12" and "Plan-" give "", since a counter needs digits, a
  // hyphen before them and so at least one character ahead of the digits.
  if (start == end || start == 0 || name[start - 1] != '-') return {};
  return name.substr(start - 1);
}

// Both parts are required: the journal directory ".record-directory-operations" also begins with
// ".record-" but has no "-case-".
bool isCaseLeftover(const std::string& name) { return name.starts_with(".record-") && name.find("-case-") != std::string::npos; }

// Good for one `run`: the expected directories and the violations pile up in members and are not
// reset. It keeps a reference to the options, which must outlive it.
class Checker {
public:
  Checker(std::string recordsDirectory, store::ModelContainer& container, const RecordLibraryInvariantOptions& options)
      : records_(standardizedPath(recordsDirectory)), context_(container), options_(options) {
    context_.setAutosaveEnabled(false);
  }

  std::vector<std::string> run() {
    std::vector<std::shared_ptr<RecordFolder>> folders = context_.fetch<RecordFolder>();
    std::vector<std::shared_ptr<Record>> records = context_.fetch<Record>();
    // Stays empty when the tree cannot be built. The folder checks are then skipped, and further
    // lines follow from that: records in folders count as misplaced and the folders' directories
    // as orphans.
    std::optional<RecordFolderTree> tree;
    try {
      tree.emplace(folders);
    } catch (const std::exception& e) {
      add("folder", std::string("the folder tree is broken: ") + e.what());
    }
    if (tree) checkFolders(*tree);
    for (const auto& record : records) checkRecord(*record, tree ? &*tree : nullptr);
    checkDirectories(records_, true);
    checkJournals();
    if (!options_.folderStates.empty()) {
      // The whole description is compared as text, so a single different name, parent or sort
      // index makes it another state.
      const std::string state = describe(folders);
      if (std::find(options_.folderStates.begin(), options_.folderStates.end(), state) == options_.folderStates.end()) {
        add("folder", "the folders are in neither state:\n" + state);
      }
    }
    return violations_;
  }

  // Works on the plain list instead of a `RecordFolderTree`, so it can describe folders whose tree
  // is broken. A folder "B" with sort index 2 inside "A" becomes "A/B #2".
  static std::string describe(const std::vector<std::shared_ptr<RecordFolder>>& folders) {
    std::map<Uuid, std::shared_ptr<RecordFolder>> byID;
    for (const auto& folder : folders) byID[folder->id()] = folder;
    std::vector<std::string> lines;
    for (const auto& folder : folders) {
      std::string path = folder->name();
      std::optional<Uuid> parent = folder->parentID();
      // The depth limit ends the climb when parents form a cycle. A parent that is not stored
      // shows as "?" and also ends it.
      for (std::size_t depth = 0; parent && depth <= folders.size(); ++depth) {
        auto found = byID.find(*parent);
        if (found == byID.end()) {
          path = "?/" + path;
          break;
        }
        path = found->second->name() + "/" + path;
        parent = found->second->parentID();
      }
      lines.push_back(path + " #" + std::to_string(folder->sortIndex()));
    }
    // Sorting makes the text independent of the order in which the store returns the folders.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

private:
  void add(std::string_view kind, const std::string& detail) { violations_.push_back(std::string(kind) + ": " + detail); }

  // Derives the directory from stored names alone, without looking at the disk. One folder on the
  // path without a directory name, or a path the tree cannot give, leaves no answer.
  std::optional<std::string> folderDirectory(const RecordFolderTree& tree, const Uuid& id) {
    std::string directory = records_;
    try {
      for (const auto& folder : tree.folderPath(id)) {
        auto name = folder->artifactDirectoryName();
        if (!name) return std::nullopt;
        directory = joinPath(directory, *name);
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return directory;
  }

  void checkFolders(const RecordFolderTree& tree) {
    for (const auto& [id, folder] : tree.foldersByID) {
      auto directory = folderDirectory(tree, id);
      if (!directory) {
        add("folder", "folder " + id.uuidString() + " has no directory");
        continue;
      }
      expectedDirectories_[*directory] = "folder";
      if (!isDirectory(*directory)) add("lost file", "the directory of folder " + id.uuidString() + " is missing: " + *directory);
      const std::string binding = lastPathComponent(*directory);
      const std::string parent = parentPath(*directory);
      bool agrees = false;
      // A trailing number may belong to the name or be a counter. The directory "Plan-2" fits a
      // folder called "Plan-2" with no suffix, and one called "Plan" with "-2", so both readings
      // are tried. The catch sits inside the loop so that a failure of the first still leaves the
      // second.
      for (const std::string& suffix : {std::string(), counterSuffix(binding)}) {
        try {
          agrees = agrees || text::canonicallyEquivalent(
                                 RecordFileSet::folderDirectoryName(text::normalizedNFC(folder->name()), suffix, parent),
                                 binding);
        } catch (const std::exception&) {
        }
      }
      if (!agrees) add("half-renamed", "folder directory " + *directory + " does not agree with the name \"" + folder->name() + "\"");
    }
  }

  void checkRecord(const Record& record, const RecordFolderTree* tree) {
    const std::string id = record.id().uuidString();
    RecordDirectoryPaths paths(record);
    std::vector<std::string> files = paths.presentFilePaths();
    if (files.empty()) {
      add("lost file", "record " + id + " stores no file");
      return;
    }
    // The first present file decides which directory is the record's; the other files are measured
    // against it.
    const std::string directory = standardizedPath(parentPath(files.front()));
    expectedDirectories_[directory] = "record";
    for (const std::string& file : files) {
      if (standardizedPath(parentPath(file)) != directory) add("misplaced record", "record " + id + " has files in two directories: " + file);
      if (!isRegularFile(file)) add("lost file", "record " + id + " lost " + file);
    }
    if (isPresent(paths.audioPreparationArtifactPath)) {
      const std::string& artifact = *paths.audioPreparationArtifactPath;
      // The slash at the end matters: without it "/r/Plan-2/x" would pass as lying inside
      // "/r/Plan".
      if (!standardizedPath(artifact).starts_with(directory + "/")) add("misplaced record", "record " + id + " keeps its artifact outside its directory: " + artifact);
      // A file, or the directory of a segmented recording.
      if (!isRegularFile(artifact) && !isDirectory(artifact)) add("lost file", "record " + id + " lost " + artifact);
    }
    if (!isDirectory(directory)) {
      add("lost file", "the directory of record " + id + " is missing: " + directory);
      // Stops here because the name and front matter checks would only add lines about the same
      // loss.
      return;
    }

    // A record without a folder belongs directly in the records directory. If its folder's
    // directory cannot be worked out, the value is empty and the record is reported as misplaced.
    std::optional<std::string> expectedParent = records_;
    if (auto folder = record.folder()) {
      expectedParent = tree ? folderDirectory(*tree, folder->id()) : std::nullopt;
    }
    if (!expectedParent || parentPath(directory) != *expectedParent) {
      add("misplaced record", "record " + id + " lies in " + parentPath(directory) + ", not in its folder's directory");
    }

    checkNames(record, directory, paths);
    checkFrontMatter(record, paths);
  }

  void checkNames(const Record& record, const std::string& directory, const RecordDirectoryPaths& paths) {
    const std::string id = record.id().uuidString();
    const std::string name = lastPathComponent(directory);
    bool agrees = false;
    try {
      // A fixed zone keeps the expected prefix the same on machines with different local time
      // zones.
      std::string prefix = RecordFileSet::datePrefix(directory, record.date(), *TimeZone::named("UTC"));
      for (const std::string& suffix : {std::string(), counterSuffix(name)}) {
        agrees = agrees || text::canonicallyEquivalent(
                               RecordFileSet::recordDirectoryName(prefix, text::normalizedNFC(record.title()), suffix,
                                                                  parentPath(directory)),
                               name);
      }
    } catch (const std::exception&) {
    }
    if (!agrees) add("half-renamed", "record directory " + directory + " does not agree with the title \"" + record.title() + "\"");

    try {
      RecordFileSet set(directory);
      // Pairs each stored path with the one the directory's file set names for that kind. The
      // pointers refer to `paths` and `set`, which both outlive the table.
      const std::array<std::pair<const std::optional<std::string>*, const FileURL*>, 6> kinds{{
          {&paths.notesFilePath, &set.notesURL},
          {&paths.transcriptFilePath, &set.transcriptURL},
          {&paths.summaryFilePath, &set.summaryURL},
          {&paths.recordFilePath, &set.recordURL},
          {&paths.audioFilePath, &set.audioURL},
          {&paths.speakerDataFilePath, &set.speakerDataURL},
      }};
      for (const auto& [stored, expected] : kinds) {
        // A path that is not stored is no violation. Canonical equivalence lets "é" match whether
        // it is written as one code point or as a letter with a combining accent.
        if (isPresent(*stored) && !text::canonicallyEquivalent(standardizedPath(**stored),
                                                               expected->fileSystemPath())) {
          add("half-renamed",
              "record " + id + " stores " + **stored + " where its file set names " + expected->fileSystemPath());
        }
      }
    } catch (const std::exception& e) {
      add("half-renamed", "record directory " + directory + " has no file set: " + e.what());
    }
  }

  void checkFrontMatter(const Record& record, const RecordDirectoryPaths& paths) {
    // A stored record file that is missing was already reported by `checkRecord`, so it is passed
    // over here.
    if (!isPresent(paths.recordFilePath) || !isRegularFile(*paths.recordFilePath)) return;
    const std::string text = readFileContents(*paths.recordFilePath);
    try {
      // Relocating to the stored values changes nothing exactly when the file
      // already carries them.
      std::string relocated =
          RecordMarkdownMetadata::relocatedFrontMatter(text, record.title(), paths.audioFilePath.value_or(""));
      if (relocated != text) add("front matter", *paths.recordFilePath + " disagrees with the stored title or audio path");
    } catch (const std::exception& e) {
      add("front matter", *paths.recordFilePath + " is unreadable: " + e.what());
    }
  }

  // Goes down through folder directories only, and looks up each subdirectory among those noted
  // earlier. Plain files are never orphans. Reserved names are skipped at the top level alone;
  // deeper down such a name is checked like any other.
  void checkDirectories(const std::string& directory, bool isRecordsRoot) {
    for (const std::string& name : directoryEntryNames(directory)) {
      const std::string path = joinPath(directory, name);
      if (isRecordsRoot && AppPaths::reservedRecordsDirectoryNames().contains(name)) continue;
      if (isCaseLeftover(name)) add("half-renamed", "intermediate entry left: " + path);
      if (!isDirectory(path)) continue;
      auto expected = expectedDirectories_.find(path);
      if (expected == expectedDirectories_.end()) {
        // A leftover directory was reported just above and is not reported again as an orphan.
        if (!isCaseLeftover(name)) add("orphan directory", path);
        continue;
      }
      if (expected->second == "folder") {
        checkDirectories(path, false);
      } else {
        checkLeftovers(path);
      }
    }
  }

  // Inside a record's directory, subdirectories need no stored owner, because an audio artifact
  // may be one; only leftover names are searched for, at every depth.
  void checkLeftovers(const std::string& directory) {
    for (const std::string& name : directoryEntryNames(directory)) {
      const std::string path = joinPath(directory, name);
      if (isCaseLeftover(name)) add("half-renamed", "intermediate entry left: " + path);
      if (isDirectory(path)) checkLeftovers(path);
    }
  }

  void checkJournals() {
    const std::string journals = joinPath(records_, RecordDirectoryJournalStore::journalDirectoryName);
    // A library without a journal directory has no journals to report.
    if (!lstatPath(journals)) return;
    for (const std::string& name : directoryEntryNames(journals)) {
      if (name == RecordDirectoryJournalStore::rejectedJournalDirectoryName) continue;
      // Temporaries are settled here in both cases, so `keptJournals` has no effect on them.
      if (name.ends_with(".tmp") && name.starts_with(".")) {
        if (!options_.allowsUnpublishedTemporaries) add("journal left", "temporary " + name);
        continue;
      }
      if (options_.keptJournals.contains(name)) continue;
      add("journal left", name);
    }
  }

  std::string records_;
  store::ModelContext context_;
  const RecordLibraryInvariantOptions& options_;
  // Expected directories below "records": "folder" or "record".
  std::map<std::string, std::string> expectedDirectories_;
  std::vector<std::string> violations_;
};

}  // namespace

std::vector<std::string> checkRecordLibraryInvariants(const FileURL& recordsDirectory,
                                                      store::ModelContainer& container,
                                                      const RecordLibraryInvariantOptions& options) {
  return Checker(recordsDirectory.fileSystemPath(), container, options).run();
}

std::string describeFolders(store::ModelContainer& container) {
  // A context of its own with autosave off keeps this read apart from the main context. The text
  // has the same form as the checker's, so it can be used directly as an entry of `folderStates`.
  store::ModelContext context(container);
  context.setAutosaveEnabled(false);
  return Checker::describe(context.fetch<RecordFolder>());
}

std::vector<std::string> checkRecordLibraryInvariants(TemporaryRecordLibrary& library,
                                                      const RecordLibraryInvariantOptions& options) {
  return checkRecordLibraryInvariants(FileURL::directory(library.recordsDirectory()), library.container(), options);
}

std::string joinedViolations(const std::vector<std::string>& violations) {
  std::string text;
  for (const auto& line : violations) text += line + "\n";
  return text;
}

}  // namespace korvello::testing
