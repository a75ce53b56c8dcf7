// Lists the three material sections of one record for the meeting-access
// catalog, verifying everything the server will later trust: each file lies
// below the records root at its expected place, is reached without a link,
// belongs to the user, has one link and stays unchanged while read. Problems
// never throw; they become section states.
//
// An immutable value over the file system it is given; `sections` runs on
// the caller's thread and shares nothing between calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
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

  explicit MeetingAccessSource(FileURL recordsRoot,
                               std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  const FileURL& recordsRoot() const { return recordsRoot_; }
  const std::set<std::string>& trustedPrefixes() const { return trustedPrefixes_; }

  // The path's components below the records root; nullopt outside it, for a
  // file directly in the root, or through an empty, ".", ".." or service
  // directory component.
  std::optional<std::vector<std::string>> relativeComponents(std::string_view path) const;

  Listing sections(const Record& record, MeetingAccessCatalog::Meeting::Completeness completeness,
                   bool withholdTranscript) const;

  static bool hasVisibleText(std::string_view text);

  // Tests only: runs after a material file's bytes were read and before its
  // status is taken again, with the file's name, to change it meanwhile.
  void setAfterReadForTesting(std::function<void(const std::string& name)> afterRead) {
    afterRead_ = std::move(afterRead);
  }

private:
  FileURL recordsRoot_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
  std::set<std::string> trustedPrefixes_;
  std::function<void(const std::string& name)> afterRead_;
};

}  // namespace korvello
