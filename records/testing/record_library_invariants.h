// The invariants a library must meet after any directory operation, finished,
// failed, rolled back or recovered. A test of the coordinator's operations
// checks them after every step it interrupts:
//
// - no record lost: each stored path of a record is a regular file (the six
//   files directly inside the record's one directory) or, for the
//   audio-preparation artifact below it, a file or a segment directory, and
//   that directory lies in its folder's directory;
// - no orphan: every directory below "records" (apart from the service
//   directories) is a stored folder's directory or a stored record's one;
// - no half-renamed pair: record directory names agree with the stored title,
//   file names with the directory's file set, folder directories with the
//   folder's name; no ".record-*-case-*" entry is left anywhere;
// - the record file's front matter agrees with the stored title and audio path;
// - folders: every folder is bound and its directory lies in its parent's;
//   with `folderStates`, names, parents and order are one of those states;
// - no journal is left in ".record-directory-operations" except those the test
//   names; a ".tmp" of a publication stopped before its rename and the
//   "rejected" directory are allowed.
//
// The store is read in a fresh model context, so only saved state counts.
// Used on the test's thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "platform/store/model_container.h"

namespace korvello::testing {

class TemporaryRecordLibrary;

struct RecordLibraryInvariantOptions {
  // Journal file names ("<id>.json", "folder-<id>.json") that may remain.
  std::set<std::string> keptJournals;
  // Whether an unpublished ".tmp" journal may remain in the journal directory.
  bool allowsUnpublishedTemporaries = true;
  // When not empty, the stored folders (names, parents and order, as
  // `describeFolders` gives them) must be one of these states: a folder
  // command leaves them all as before it or all as after it.
  std::vector<std::string> folderStates = {};
};

// The stored folders, one line each: the names from the top level down and
// the sort index, lines in text order. Read in a fresh model context.
std::string describeFolders(store::ModelContainer& container);

// One line per violation, each beginning with its kind ("lost file",
// "misplaced record", "orphan directory", "half-renamed", "front matter",
// "journal left", "folder"); empty when the library is sound.
// The violations one per line, each ended by a line feed: "" when none.
std::string joinedViolations(const std::vector<std::string>& violations);

std::vector<std::string> checkRecordLibraryInvariants(const FileURL& recordsDirectory,
                                                      store::ModelContainer& container,
                                                      const RecordLibraryInvariantOptions& options = {});
std::vector<std::string> checkRecordLibraryInvariants(TemporaryRecordLibrary& library,
                                                      const RecordLibraryInvariantOptions& options = {});

}  // namespace korvello::testing
