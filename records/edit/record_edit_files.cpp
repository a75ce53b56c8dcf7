#include "records/edit/record_edit_files.h"

#include <cerrno>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/json.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

constexpr std::string_view kEntryPrefix = ".record-edit-";
constexpr std::string_view kLogSuffix = ".json";

std::string_view nameOf(RecordEditFile file) { return file == RecordEditFile::notes ? "notes" : "summary"; }

std::optional<RecordEditFile> fileNamed(std::string_view name) {
  if (name == "notes") return RecordEditFile::notes;
  if (name == "summary") return RecordEditFile::summary;
  return std::nullopt;
}

struct StagedFile {
  RecordEditFile file;
  std::string name;  // in the record's directory
};

struct EditLog {
  std::string title;
  std::vector<StagedFile> files;
};

std::string encodeLog(const EditLog& log) {
  Json files = Json::array();
  for (const StagedFile& staged : log.files) {
    files.push_back({{"file", std::string(nameOf(staged.file))}, {"staged", staged.name}});
  }
  return dumpCompact(Json{{"title", log.title}, {"files", std::move(files)}});
}

// None for a log the crash cut short: it never became durable whole, so the
// edit never reached its commit point.
std::optional<EditLog> decodeLog(std::string_view text, const Uuid& recordID) {
  try {
    const Json json = parseJson(text);
    EditLog log;
    log.title = requireString(json, "title");
    for (const Json& entry : requireMember(json, "files")) {
      std::optional<RecordEditFile> file = fileNamed(requireString(entry, "file"));
      std::string name = requireString(entry, "staged");
      // Only this record's staged files, never a path elsewhere.
      if (!file || !isRecordEditEntry(name, recordID) || name == recordEditLogName(recordID)) return std::nullopt;
      log.files.push_back({*file, std::move(name)});
    }
    return log;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

void removeQuietly(DurableFileSystem& files, const FileURL& file) noexcept {
  try {
    files.removeFile(file);
  } catch (...) {
  }
}

// A new file with the bytes, synchronized; on a failure nothing is left.
void writeSynchronizedFile(DurableFileSystem& files, const FileURL& file, std::string_view bytes) {
  std::unique_ptr<WritableFile> out = files.createFile(file, 0600);
  try {
    out->write(bytesOf(bytes));
    out->close();
    out.reset();
    files.synchronizeFile(file);
  } catch (...) {
    out.reset();
    removeQuietly(files, file);
    throw;
  }
}

std::string readWholeFile(DurableFileSystem& files, const FileURL& file) {
  std::unique_ptr<ReadableFile> in = files.openForReading(file);
  std::string text;
  std::byte buffer[16 << 10];
  while (std::size_t count = in->read(buffer)) text.append(reinterpret_cast<const char*>(buffer), count);
  return text;
}

bool exists(DurableFileSystem& files, const FileURL& file) { return files.status(file).has_value(); }

// The summary flag says whether the summary file has content, whatever an
// interrupted edit had stored.
void alignSummaryFlag(DurableFileSystem& files, RecordEditTarget& target) {
  FileURL summary;
  try {
    summary = target.destination(RecordEditFile::summary);
  } catch (const FileError&) {
    return;
  }
  const bool flag = exists(files, summary) && !isBlankText(readWholeFile(files, summary));
  if (flag != target.summaryFlag()) target.saveSummaryFlag(flag);
}

std::string standardizedDirectoryOf(const FileURL& file) {
  return standardizedPath(file.deletingLastPathComponent().fileSystemPath());
}

}  // namespace

std::string recordEditLogName(const Uuid& recordID) {
  return std::string(kEntryPrefix) + recordID.lowercaseString() + std::string(kLogSuffix);
}

bool isRecordEditEntry(std::string_view name, const Uuid& recordID) {
  const std::string prefix = std::string(kEntryPrefix) + recordID.lowercaseString();
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  return rest == kLogSuffix || rest.starts_with("-");
}

bool hasInterruptedRecordEdit(DurableFileSystem& files, const FileURL& directory, const Uuid& recordID) {
  try {
    for (const std::string& name : files.directoryEntries(directory)) {
      if (isRecordEditEntry(name, recordID)) return true;
    }
  } catch (const FileError&) {
  }
  return false;
}

void settleInterruptedRecordEdit(DurableFileSystem& files, RecordEditTarget& target) {
  const Uuid recordID = target.recordID();
  const FileURL directory = target.directory();
  std::vector<std::string> entries;
  try {
    entries = files.directoryEntries(directory);
  } catch (const FileError& error) {
    // No directory, so nothing of an edit either.
    if (error.errnoValue() == ENOENT || error.errnoValue() == ENOTDIR) return;
    throw;
  }
  const std::string logName = recordEditLogName(recordID);
  const FileURL logURL = directory.appending(logName, false);
  bool hasLog = false;
  std::vector<std::string> staged;
  for (std::string& name : entries) {
    if (name == logName) {
      hasLog = true;
    } else if (isRecordEditEntry(name, recordID)) {
      staged.push_back(std::move(name));
    }
  }
  if (!hasLog && staged.empty()) return;

  std::optional<EditLog> log;
  if (hasLog) log = decodeLog(readWholeFile(files, logURL), recordID);
  bool touchesSummary = false;
  if (log) {
    for (const StagedFile& file : log->files) touchesSummary = touchesSummary || file.file == RecordEditFile::summary;
    // The record's title tells whether the edit passed its commit point.
    if (log->title == target.title()) {
      bool moved = false;
      for (const StagedFile& file : log->files) {
        const FileURL stagedURL = directory.appending(file.name, false);
        if (!exists(files, stagedURL)) continue;  // published before the crash
        std::optional<FileURL> destination;
        try {
          destination = target.destination(file.file);
        } catch (const FileError&) {
          // The record names that file no more: its staged bytes go below.
          continue;
        }
        files.rename(stagedURL, *destination);
        moved = true;
      }
      if (moved) files.synchronizeDirectory(directory);
    }
  }
  for (const std::string& name : staged) {
    const FileURL stagedURL = directory.appending(name, false);
    if (exists(files, stagedURL)) files.removeFile(stagedURL);
  }
  if (touchesSummary) alignSummaryFlag(files, target);
  // Last, so that a crash before this point settles the same way again.
  if (hasLog) files.removeFile(logURL);
  files.synchronizeDirectory(directory);
}

Task<void> writeRecordEdit(DurableFileSystem& files, RecordEditTarget& target, RecordEdit edit) {
  settleInterruptedRecordEdit(files, target);
  if (edit.isEmpty()) co_return;
  const Uuid recordID = target.recordID();
  const FileURL directory = target.directory();
  const std::string logName = recordEditLogName(recordID);

  std::vector<std::pair<RecordEditFile, std::string>> contents;
  if (edit.notes) contents.emplace_back(RecordEditFile::notes, std::move(*edit.notes));
  if (edit.summary) contents.emplace_back(RecordEditFile::summary, std::move(*edit.summary));
  // Every destination is known before anything is written, and lies in the
  // directory that the log and the staged files share.
  const std::string standardizedDirectory = standardizedPath(directory.fileSystemPath());
  for (const auto& [file, bytes] : contents) {
    const FileURL destination = target.destination(file);
    if (standardizedDirectoryOf(destination) != standardizedDirectory) {
      throwFileError("rename", destination.fileSystemPath(), EXDEV);
    }
  }

  const bool previousFlag = target.summaryFlag();
  const bool flagChanges = edit.summary && isBlankText(contents.back().second) == previousFlag;
  EditLog log{edit.title.value_or(target.title()), {}};
  bool logged = false;
  // Before the commit point: back to the state before the edit.
  const auto discard = [&](const FileURL& where) noexcept {
    for (const StagedFile& staged : log.files) removeQuietly(files, where.appending(staged.name, false));
    if (logged) {
      try {
        files.removeFile(where.appending(logName, false));
        files.synchronizeDirectory(where);
      } catch (...) {
      }
    }
  };

  try {
    for (const auto& [file, bytes] : contents) {
      StagedFile staged{file, std::string(kEntryPrefix) + recordID.lowercaseString() + "-" + std::string(nameOf(file)) +
                                  "-" + Uuid::random().lowercaseString()};
      writeSynchronizedFile(files, directory.appending(staged.name, false), bytes);
      log.files.push_back(std::move(staged));
    }
    if (log.files.size() > 1 || (edit.title && !log.files.empty()) || flagChanges) {
      writeSynchronizedFile(files, directory.appending(logName, false), encodeLog(log));
      logged = true;
      files.synchronizeDirectory(directory);
    }
    if (flagChanges) target.saveSummaryFlag(!previousFlag);
  } catch (...) {
    discard(directory);
    throw;
  }

  std::exception_ptr renameError;
  if (edit.title) {
    try {
      co_await target.rename(*edit.title);
    } catch (...) {
      renameError = std::current_exception();
    }
    // A rename that failed after its commit still ends with the new title:
    // the edit is past its commit point and goes on.
    if (renameError && target.title() != log.title) {
      if (flagChanges) {
        try {
          target.saveSummaryFlag(previousFlag);
        } catch (...) {
        }
      }
      discard(target.directory());
      std::rethrow_exception(renameError);
    }
  }

  if (!log.files.empty()) {
    const FileURL now = target.directory();
    try {
      for (const StagedFile& staged : log.files) {
        files.rename(now.appending(staged.name, false), target.destination(staged.file));
      }
      files.synchronizeDirectory(now);
      if (logged) {
        files.removeFile(now.appending(logName, false));
        files.synchronizeDirectory(now);
      }
    } catch (...) {
      // Without a log nothing was published; with one, the next settlement
      // finishes what is left (tried once at once).
      if (!logged) {
        discard(now);
      } else {
        try {
          settleInterruptedRecordEdit(files, target);
        } catch (...) {
        }
      }
      throw;
    }
  }
  if (renameError) std::rethrow_exception(renameError);
}

}  // namespace korvello
