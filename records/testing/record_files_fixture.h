// Test support: a library store in a private scratch directory with one
// record whose notes, summary, transcript and record files exist, for the
// tests of the record-file writers. Used on the test's main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "records/record.h"

namespace korvello::testing {

class RecordFilesFixture {
public:
  RecordFilesFixture();
  ~RecordFilesFixture();

  // A record inserted into the main context, its directory "<name>" holding
  // "<name>-notes.md", "-summary.md", "-transcript.md" with the given texts
  // (the record file is not written).
  std::shared_ptr<Record> makeRecord(const std::string& name, std::string_view notes = "",
                                     std::string_view summary = "", std::string_view transcript = "");

  static void writeFile(const std::string& path, std::string_view bytes);
  static std::string readFile(const std::string& path);
  // The record file the record's current texts render to.
  static std::string renderedRecordFile(const Record& record);

  const std::string& root() const { return root_; }
  store::ModelContainer& container() { return *container_; }

private:
  PrivateScratchDirectory scratch_;
  std::string root_;
  std::unique_ptr<store::ModelContainer> container_;
};

}  // namespace korvello::testing
