// A library root for tests: record directories with section files and a
// "meeting-access/v1" catalog written in the application's exact format, with
// the owners, modes and identities the server requires. Used by one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/uuid.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello::mcp::testing {

struct FixtureMeeting {
  Uuid id = Uuid::random();
  std::optional<Uuid> folderID;
  std::string title;
  Date date;
  // Path components below "records"; the default is one directory named after
  // the identifier.
  std::vector<std::string> directory;
  std::string baseName = "Meeting";
  // Absent: no file (state "missing"); empty: an empty file (state "empty").
  std::optional<std::string> transcript;
  std::optional<std::string> notes;
  std::optional<std::string> summary;
  MeetingAccessCatalog::Meeting::Completeness completeness = MeetingAccessCatalog::Meeting::Completeness::complete;
  // When the meeting became ready for the workflow tools; absent: not ready.
  std::optional<Date> readyAt;
};

class FixtureLibrary {
public:
  // Creates the root (0700) with "records" and "meeting-access/v1".
  explicit FixtureLibrary(std::string root);

  const std::string& root() const { return root_; }
  MeetingAccessCatalog& catalog() { return catalog_; }
  const std::string& connectionID() const { return *catalog_.connectionID; }

  // Writes the meeting's files and adds (or replaces) its catalog entry; the
  // catalog file is written by `writeCatalog`.
  MeetingAccessCatalog::Meeting& addMeeting(const FixtureMeeting& meeting);
  MeetingAccessCatalog::Meeting& meeting(const Uuid& id);
  // Rewrites one section file with new bytes and updates the entry and version.
  void rewriteSection(const Uuid& id, MeetingAccessCatalog::Section::Kind kind, const std::string& bytes);
  // Updates the entry and version from the section file as a test wrote it
  // in place (size, identity and digest, read a piece at a time, so the file
  // may be far larger than the test would hold).
  void refreshSection(const Uuid& id, MeetingAccessCatalog::Section::Kind kind);
  // Stores the catalog with the next generation as "catalog.json" (0600, by rename).
  void writeCatalog();
  // Stores arbitrary bytes as "catalog.json" (0600, by rename).
  void writeCatalogBytes(const std::string& bytes);

  std::string accessDirectory() const;  // ".../meeting-access/v1"
  std::string recordsDirectory() const;
  std::string sectionPath(const Uuid& id, MeetingAccessCatalog::Section::Kind kind);

private:
  void refreshVersion(MeetingAccessCatalog::Meeting& meeting);

  std::string root_;
  MeetingAccessCatalog catalog_;
};

}  // namespace korvello::mcp::testing
