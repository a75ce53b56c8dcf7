// `RecordEdit`: one change of a record's values and files, named field by
// field and applied as a whole by `RecordEditor` (records/edit/record_editor.h)
// under the record's lease: either every field it names takes its new value
// or, after a failure or a crash at any step, none does.
//
// A field left absent is not touched. A file made above records/ (a
// recording's audio, an import's files) lands through
// records/edit/record_file_publisher.h instead.
//
// Plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace korvello {

struct RecordEdit {
  // The new title, as stored (the caller trims it); the record's directory
  // and files are renamed to match.
  std::optional<std::string> title;
  // The new text of the notes file.
  std::optional<std::string> notes;
  // The new text of the summary file; the record's summary flag follows
  // whether it has content.
  std::optional<std::string> summary;

  bool isEmpty() const { return !title && !notes && !summary; }
  friend bool operator==(const RecordEdit&, const RecordEdit&) = default;
};

}  // namespace korvello
