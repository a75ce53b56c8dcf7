// What lies beneath a failure of a record's files, of the library's store or
// of a recording's audio, in the user's terms: each cause has one sentence
// (`AppStrings::recordFailureCause`) that says what went wrong and what to
// do, so that no window text carries an error's case, an errno or the
// store's own words; those go to the log. Plain value.
#pragma once

#include <string>

namespace korvello {

struct RecordFailureCause {
  enum class Kind {
    folderNotWritable,  // read-only disk or no permission
    diskFull,
    fileMissing,
    nameTaken,          // something else already has the name
    namesTooLong,       // the file system's name limit
    libraryNotSaved,    // the store refused a save
    libraryNotRead,     // the store could not be read
    audioNotWritten,    // the audio writer failed
    audioNotAssembled,  // a segmented recording could not be put together
    diskError,          // the disk reported an input/output error
    unexpected,
  };
  Kind kind = Kind::unexpected;
  // Where it happened, when a path tells it: the folder to check. Empty when
  // unknown.
  std::string folder;
  bool operator==(const RecordFailureCause&) const = default;
};

}  // namespace korvello
