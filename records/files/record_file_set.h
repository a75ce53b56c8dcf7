// The directory and files of a record and the rules that name them.
//
// A record directory is "<yyyy-MM-dd>-<title>[-N]"; its six files are
// "<base>-notes.md", "-transcript.md", "-summary.md", "-record.md",
// "-audio.m4a" and "-speakers.json", where <base> is the directory name
// shortened so that every file name leaves 49 bytes of the name limit free.
// Names are shortened by whole user-perceived characters, never inside one.
// Folder directories carry the sanitized folder name and a counter.
//
// Pure naming rules plus small file-system queries: no state, no locks, any
// thread. Keeping changes of one record's files apart is the caller's duty
// (the record transaction). Failures throw `RecordFilesError` or, for a
// failing system call, `FileError` with its errno.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/time_zone.h"

namespace korvello {

struct RecordFileSet {
  FileURL directoryURL;
  FileURL notesURL;
  FileURL transcriptURL;
  FileURL summaryURL;
  FileURL recordURL;
  FileURL audioURL;
  FileURL speakerDataURL;

  // The file set of a record directory. The name limit is that of
  // `nameLimitReference`'s file system when given, else of the directory.
  // Throws `invalidNameLimit` when the directory name has no date prefix or
  // cannot be shortened to fit.
  explicit RecordFileSet(const std::string& directory,
                         const std::optional<std::string>& nameLimitReference = std::nullopt);
  // The same with a known name limit in bytes.
  RecordFileSet(const std::string& directory, long nameLimit);

  // Creates a new record directory (0700) in `parent` with four empty files
  // (notes, transcript, summary, record; 0600) and fsyncs the files, the
  // directory and the parent before it returns, so the caller may store a
  // row that points at them; nothing is overwritten and on failure nothing
  // created here is left behind except the parent.
  static RecordFileSet createNew(std::string_view title, Date date, const std::string& parent,
                                 const TimeZone& timeZone);

  static std::string recordDirectoryName(std::string_view datePrefix, std::string_view title, std::string_view suffix,
                                         const std::string& parent);
  static std::string recordDirectoryName(std::string_view datePrefix, std::string_view title, std::string_view suffix,
                                         long nameLimit);
  // The file base name of a record directory name for a name limit in bytes.
  static std::string trimmedDirectoryName(std::string_view directoryName, long nameLimit);
  static std::string sanitizedTitle(std::string_view title);
  static std::string datePrefix(Date date, const TimeZone& timeZone);
  // The directory's own date prefix when its name starts with one.
  static std::string datePrefix(const std::string& directory, Date date, const TimeZone& timeZone);
  static std::string sanitizedFolderName(std::string_view name);
  static std::string folderDirectoryName(std::string_view name, std::string_view suffix, const std::string& parent);
  static std::string folderDirectoryName(std::string_view name, std::string_view suffix, long nameLimit);
  // A directory path for the folder in `parent` that is free, or is the
  // folder's own `current` directory; reserved service names are never given.
  static FileURL uniqueFolderDirectoryURL(std::string_view name, const std::string& parent,
                                          const std::optional<std::string>& current);
  // Removes the directory when it has no entries; a non-empty one stays.
  static void removeDirectoryIfEmpty(const std::string& directory);

  // `_PC_NAME_MAX` of the directory's file system.
  static long nameLimit(const std::string& directory);

  static constexpr std::string_view defaultTitle = "Новая запись";

  friend bool operator==(const RecordFileSet&, const RecordFileSet&) = default;
};

// True when both paths exist (lstat, links not followed) and are the same
// object: equal device and inode.
bool sameFileSystemObject(const std::string& a, const std::string& b);

namespace record_file_set_internal {
// `RecordFileSet::createNew` with a hook run right after the directory is
// made, before its files are created, so tests can plant a conflict there,
// and the fsync of a path replaceable (empty: fsync).
RecordFileSet createNew(std::string_view title, Date date, const std::string& parent, const TimeZone& timeZone,
                        const std::function<void(const std::string& directory)>& afterDirectoryCreated,
                        const std::function<void(const std::string& path)>& synchronize = {},
                        DurableFileSystem& fileSystem = *DurableFileSystem::production());
}  // namespace record_file_set_internal

}  // namespace korvello
