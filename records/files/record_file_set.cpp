/*
 * Turns a title, a date and a file system's name limit into directory and file names, and claims
 * those names on disk. Titles and folder names first lose their forbidden bytes, then are cut to
 * the byte budget left after a fixed head and suffix, so a date or counter survives the cut. A
 * record directory name is later parsed back into date, title and counter to derive the shared
 * base of its six file names. Creation runs in a fixed order of claiming a directory, naming
 * files, creating them and syncing, and a failure in the later steps undoes what was made.
 */
#include "records/files/record_file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "domain/paths/app_paths.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_url.h"
#include "core/posix_file.h"
#include "core/text/text.h"
#include "records/files/record_files_error.h"

namespace korvello {

namespace {

// The longest file suffix ("-transcript.md", "-speakers.json") plus a reserve
// of 49 bytes that every file name leaves free.
constexpr long kFileNameReserve = 14 + 49;

// U+0000..U+001F, "/", ":" and U+007F are single bytes in UTF-8 and never
// occur inside a multi-byte sequence, so a byte-wise mapping maps scalars.
std::string mapForbiddenScalars(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x1F || b == '/' || b == ':' || b == 0x7F) c = '-';
  }
  return out;
}

// Checks the shape only, not the calendar: "2024-99-99" passes, "2024-5-01" fails on its length.
bool isDatePrefix(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    bool hyphen = i == 4 || i == 7;
    if (hyphen ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The collision counter at the end of `rest` ("-N", N >= 2 written without
// leading zeros), or empty.
std::string_view collisionCounter(std::string_view rest) {
  // Scans back over trailing digits, then requires a hyphen before them. "Standup-3" yields "-3";
  // "Plan-1" yields nothing because counters start at 2, and "Plan-03" nothing because 3 prints as
  // "3". A digit run too large for long long fails in from_chars and stays part of the title.
  std::size_t i = rest.size();
  while (i > 0 && rest[i - 1] >= '0' && rest[i - 1] <= '9') --i;
  if (i == rest.size() || i == 0 || rest[i - 1] != '-') return {};
  std::string_view digits = rest.substr(i);
  long long n = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size() || n < 2) return {};
  if (std::to_string(n) != digits) return {};
  return rest.substr(i - 1);
}

// Cuts by bytes, which cannot split a character because the callers pass ASCII words. They also
// guarantee a room of at least 1, so the cast is sound: "record" with room 3 gives "rec".
std::string shortenedFallback(std::string_view fallback, long room) {
  return std::string(fallback.substr(0, static_cast<std::size_t>(std::min<long>(room, fallback.size()))));
}

void createEmptyFile(const std::string& path) {
  // O_EXCL: created only when absent, never overwriting. 0600: meeting
  // files are nobody else's to read.
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  fd.close(path);
}

}  // namespace

long RecordFileSet::nameLimit(const std::string& directory) {
  // pathconf returns -1 both on failure and when there is no limit, and sets errno only on
  // failure. Clearing it first keeps a stale errno out of the exception.
  errno = 0;
  long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (limit < 1) throw RecordFilesError::invalidNameLimit(errno);
  return limit;
}

RecordFileSet::RecordFileSet(const std::string& directory, const std::optional<std::string>& nameLimitReference)
    : RecordFileSet(directory, nameLimit(nameLimitReference.value_or(directory))) {}

RecordFileSet::RecordFileSet(const std::string& directory, long limit) {
  directoryURL = FileURL::directory(standardizedPath(directory));
  // All six names share this base. It is at most limit - 63 bytes, so even the 14-byte
  // "-transcript.md" ends 49 bytes below the limit.
  std::string base = trimmedDirectoryName(directoryURL.lastPathComponent(), limit);
  auto file = [&](std::string_view suffix) {
    return directoryURL.appending(base + std::string(suffix), false);
  };
  notesURL = file("-notes.md");
  transcriptURL = file("-transcript.md");
  summaryURL = file("-summary.md");
  recordURL = file("-record.md");
  audioURL = file("-audio.m4a");
  speakerDataURL = file("-speakers.json");
}

std::string RecordFileSet::sanitizedTitle(std::string_view title) {
  return mapForbiddenScalars(title.empty() ? defaultTitle : title);
}

std::string RecordFileSet::sanitizedFolderName(std::string_view name) {
  // Since "/" becomes "-", the result is a single path component. What remains to exclude are the
  // empty name, "." and "..", which would resolve to the parent or above it instead of a new
  // folder.
  std::string mapped = mapForbiddenScalars(name);
  if (mapped.empty() || mapped == "." || mapped == "..") return "folder";
  return mapped;
}

std::string RecordFileSet::datePrefix(Date date, const TimeZone& timeZone) { return formatDay(date, timeZone); }

std::string RecordFileSet::datePrefix(const std::string& directory, Date date, const TimeZone& timeZone) {
  // A renamed or moved record keeps the day in its directory name.
  std::string name = lastPathComponent(directory);
  // Counts characters, not bytes, so a combining mark attached to the tenth character makes the
  // prefix longer than 10 bytes and the given date is used instead.
  std::string_view first = text::prefixGraphemes(name, 10);
  if (isDatePrefix(first)) return std::string(first);
  return datePrefix(date, timeZone);
}

std::string RecordFileSet::recordDirectoryName(std::string_view datePrefix, std::string_view title,
                                               std::string_view suffix, const std::string& parent) {
  return recordDirectoryName(datePrefix, title, suffix, nameLimit(parent));
}

std::string RecordFileSet::recordDirectoryName(std::string_view datePrefix, std::string_view title,
                                               std::string_view suffix, long limit) {
  std::string head = std::string(datePrefix) + "-";
  // Only the title gives way. With a limit of 255, an 11-byte head and the suffix "-2", the title
  // gets 242 bytes.
  long room = limit - static_cast<long>(head.size()) - static_cast<long>(suffix.size());
  if (room < 1) throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  std::string sanitized = sanitizedTitle(title);
  std::string kept(text::prefixGraphemesFittingBytes(sanitized, static_cast<std::size_t>(room)));
  // Happens when the first character alone needs more bytes than the room, since a sanitized title
  // is never empty.
  if (kept.empty()) kept = shortenedFallback("record", room);
  return head + kept + std::string(suffix);
}

std::string RecordFileSet::trimmedDirectoryName(std::string_view name, long limit) {
  long budget = limit - kFileNameReserve;
  if (budget < 1) throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  std::vector<std::size_t> bounds = text::graphemeBoundaries(name);
  std::size_t characters = bounds.empty() ? 0 : bounds.size() - 1;
  // Ten date characters, the hyphen and at least one title character. This also makes bounds[10]
  // and bounds[11] valid below.
  if (characters < 12) throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  // Runs before the length test, so a name that would fit is still rejected without a date prefix.
  // Once it passes, the first 11 characters are known to be 11 single bytes.
  if (!isDatePrefix(name.substr(0, bounds[10])) || name.substr(bounds[10], bounds[11] - bounds[10]) != "-") {
    throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  }
  if (static_cast<long>(name.size()) <= budget) return std::string(name);

  std::string_view rest = name.substr(bounds[11]);
  // The counter is set aside and put back after the cut, otherwise two long names differing only
  // in "-2" and "-3" would shorten to the same base. For a limit of 255 the budget is 192: an
  // 11-byte head, 240 ASCII letters and "-2" keep 179 letters, 11 + 179 + 2 = 192.
  std::string_view counter = collisionCounter(rest);
  rest.remove_suffix(counter.size());
  std::string head = std::string(name.substr(0, 10)) + "-";
  long fixed = static_cast<long>(head.size() + counter.size());
  if (rest.empty()) throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  std::string_view firstCharacter = text::prefixGraphemes(rest, 1);
  // Guarantees that at least one title character is kept and that budget - fixed is positive
  // before it is cast to an unsigned size.
  if (fixed + static_cast<long>(firstCharacter.size()) > budget) throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  std::string_view kept = text::prefixGraphemesFittingBytes(rest, static_cast<std::size_t>(budget - fixed));
  return head + std::string(kept) + std::string(counter);
}

std::string RecordFileSet::folderDirectoryName(std::string_view name, std::string_view suffix,
                                               const std::string& parent) {
  return folderDirectoryName(name, suffix, nameLimit(parent));
}

std::string RecordFileSet::folderDirectoryName(std::string_view name, std::string_view suffix, long limit) {
  long room = limit - static_cast<long>(suffix.size());
  if (room <= 0) throw RecordFilesError::invalidNameLimit(ENAMETOOLONG);
  std::string sanitized = sanitizedFolderName(name);
  std::string kept(text::prefixGraphemesFittingBytes(sanitized, static_cast<std::size_t>(room)));
  if (kept.empty()) kept = shortenedFallback("folder", room);
  return kept + std::string(suffix);
}

// Tries "Work", "Work-2", "Work-3" and so on. Nothing is created here, so the answer holds only
// for the moment of the lstat; the caller still has to make or rename the directory.
FileURL RecordFileSet::uniqueFolderDirectoryURL(std::string_view name, const std::string& parent,
                                                const std::optional<std::string>& current) {
  long limit = nameLimit(parent);
  std::optional<std::string> currentPath;
  if (current) currentPath = standardizedPath(*current);
  for (long counter = 1;; ++counter) {
    std::string suffix = counter == 1 ? std::string() : "-" + std::to_string(counter);
    std::string candidate = folderDirectoryName(name, suffix, limit);
    // Tested before the comparison with the current path, so a reserved name is passed over even
    // if the folder already has it.
    if (AppPaths::isReservedRecordsDirectoryName(candidate)) continue;
    std::string url = standardizedPath(FileURL::asStored(parent, true).appending(candidate, true).fileSystemPath());
    if (currentPath && url == *currentPath) return FileURL::directory(url);
    struct stat st {};
    // lstat rather than stat, so a dangling symbolic link counts as taken.
    if (::lstat(url.c_str(), &st) != 0) {
      if (errno == ENOENT) return FileURL::directory(url);
      throwFileError("lstat", url, errno);
    }
    // A rename that only changes letter case on a case-insensitive volume
    // finds the folder's own directory under the new name.
    if (currentPath && sameFileSystemObject(url, *currentPath)) return FileURL::directory(url);
  }
}

// POSIX allows either ENOTEMPTY or EEXIST for a directory with entries, so both mean "stays". Any
// other error throws, including a missing directory.
void RecordFileSet::removeDirectoryIfEmpty(const std::string& directory) {
  // rmdir refuses a directory that is not empty, atomically.
  if (::rmdir(directory.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
    throwFileError("rmdir", directory, errno);
  }
}

RecordFileSet RecordFileSet::createNew(std::string_view title, Date date, const std::string& parent,
                                       const TimeZone& timeZone) {
  return record_file_set_internal::createNew(title, date, parent, timeZone, nullptr);
}

RecordFileSet record_file_set_internal::createNew(
    std::string_view title, Date date, const std::string& parent, const TimeZone& timeZone,
    const std::function<void(const std::string& directory)>& afterDirectoryCreated,
    const std::function<void(const std::string& path)>& synchronize, DurableFileSystem& fileSystem) {
  // Must come first: both the name limit query and mkdir need an existing parent.
  AppPaths::createDirectory(parent);
  std::string prefix = RecordFileSet::datePrefix(date, timeZone);
  std::string directory;
  // mkdir is the atomic claim of a name: two concurrent creations with one
  // title end in different directories.
  for (long counter = 1;; ++counter) {
    std::string suffix = counter == 1 ? std::string() : "-" + std::to_string(counter);
    directory = FileURL::asStored(parent, true)
                    .appending(RecordFileSet::recordDirectoryName(prefix, title, suffix, parent), true)
                    .fileSystemPath();
    if (::mkdir(directory.c_str(), 0700) == 0) break;
    // EEXIST moves on to the next counter, whatever kind of entry holds the name. Other errors
    // would repeat for every counter, so they end the loop.
    if (errno != EEXIST) throwFileError("mkdir", directory, errno);
  }
  if (afterDirectoryCreated) afterDirectoryCreated(directory);

  std::optional<RecordFileSet> files;
  try {
    // Throws if the name cannot be shortened to fit. No file has been created yet, so a plain
    // rmdir is enough to undo the claim.
    files.emplace(directory);
  } catch (...) {
    ::rmdir(directory.c_str());
    throw;
  }

  std::vector<std::string> created;
  try {
    for (const FileURL* url : {&files->notesURL, &files->transcriptURL, &files->summaryURL, &files->recordURL}) {
      if (fileSystem.status(*url)) throw RecordFilesError::fileAlreadyExists(url->lastPathComponent());
      createEmptyFile(url->fileSystemPath());
      // Recorded only after creation succeeded, so the rollback never unlinks a file that was
      // already there.
      created.push_back(url->fileSystemPath());
    }
    // These two are not created here, only required to be absent.
    for (const FileURL* url : {&files->audioURL, &files->speakerDataURL}) {
      if (fileSystem.status(*url)) throw RecordFilesError::fileAlreadyExists(url->lastPathComponent());
    }
    // The caller stores a row that points at this directory right after:
    // the files, the directory and its entry in the parent must be on disk
    // first, or a crash leaves a durable row naming a directory that is gone.
    auto sync = [&](const std::string& path, bool isDirectory) {
      if (synchronize) {
        synchronize(path);
      } else if (isDirectory) {
        fileSystem.synchronizeDirectory(FileURL::directory(path));
      } else {
        fileSystem.synchronizeFile(FileURL::file(path));
      }
    };
    // Contents before the entries that name them: files, then their directory, then the parent.
    for (const std::string& path : created) sync(path, false);
    sync(directory, true);
    sync(parent, true);
  } catch (...) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::unlink(it->c_str());
    // A failure while cleaning up is swallowed so that the rethrow below reports the original
    // error. A directory holding foreign entries is left in place.
    try {
      RecordFileSet::removeDirectoryIfEmpty(directory);
    } catch (...) {
    }
    throw;
  }
  return *files;
}

bool sameFileSystemObject(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // A path that cannot be examined counts as different, so a failed lstat never makes two paths
  // look like one object.
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace korvello
