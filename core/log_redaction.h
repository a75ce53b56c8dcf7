// Text for log lines that names no meeting and no folder. Record and folder
// directories, record files and the hidden siblings of those files carry
// meeting titles and folder names, and so does every message built from such
// a path (a `FileError`'s `what()`, a filesystem_error's). The journal keeps
// log lines beyond the library's life, so a log line describes an error by
// its type, its case and the system's reason, and a path by its kind; where
// a line must say which record, it names the record's identifier.
//
//   log.error("Could not restore the {} of record {}: {}", describePathWithoutNames(path),
//             recordID.uuidString(), describeWithoutNames(error));
//
// Pure functions; any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvello {

// "FileError.notFound (rename: No such file or directory)" for a `FileError`;
// a Korvello error's domain and code; a system error's type and the system's
// text for its code; otherwise the exception's type. Never the message.
std::string describeWithoutNames(const std::exception& error);
// The same; "unknown error" for a null pointer or an exception of no
// standard type.
std::string describeWithoutNames(const std::exception_ptr& error);

// A path as its kind: a record file as "transcript file", "record file" and
// the like, its hidden ".tmp", ".backup" or ".publication" sibling as
// "transcript file (.tmp sibling)"; any other path as the service directory
// it lies in, when it lies in one, and the file type of a known extension
// ("….m4a", ".recording-staging/….m4a"); "…" when nothing of it is known.
std::string describePathWithoutNames(std::string_view path);

}  // namespace korvello
