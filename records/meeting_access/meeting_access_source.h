// Lists the three material sections of one record for the meeting-access
// catalog, verifying everything the server will later trust: each file lies
// below the records root at its expected place, is reached without a link,
// belongs to the user, has one link and stays unchanged while read. Problems
// never throw; they become section states.
//
// An immutable value; `sections` runs on the caller's thread and shares
// nothing between calls.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/meeting_access_format/meeting_access_catalog.h"
#include "records/record.h"

namespace korvello {

class MeetingAccessSource {
public:
  struct Listing {
    std::optional<std::vector<std::string>> directory;
    std::optional<std::vector<MeetingAccessCatalog::Identity>> directoryIdentities;
    std::vector<MeetingAccessCatalog::Section> sections;  // transcript, notes, summary
    bool ready = false;
  };

  explicit MeetingAccessSource(std::string recordsRoot);

  const std::string& recordsRoot() const { return recordsRoot_; }
  const std::set<std::string>& trustedPrefixes() const { return trustedPrefixes_; }

  // The path's components below the records root; nullopt outside it, for a
  // file directly in the root, or through an empty, ".", ".." or service
  // directory component.
  std::optional<std::vector<std::string>> relativeComponents(std::string_view path) const;

  Listing sections(const Record& record, MeetingAccessCatalog::Meeting::Completeness completeness,
                   bool withholdTranscript) const;

  static bool hasVisibleText(std::string_view text);

private:
  std::string recordsRoot_;
  std::set<std::string> trustedPrefixes_;
};

}  // namespace korvello
