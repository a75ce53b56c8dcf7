// The production file access of the progress journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/durable_write.h"
#include "records/edit/record_file_publisher.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/progressive/progressive_transcription_journal.h"

namespace korvello {
namespace {

using Position = ProgressiveTranscriptionJournal::Position;

Position positionOfDescriptor(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwFileError("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) throw FullAudioProgressiveRecognitionError::invalidState();
  return Position{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_size)};
}

std::optional<ProgressiveTranscriptionJournal::ReadResult> readJournal(const std::string& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwFileError("open", path, errno);
  }
  UniqueFd fd(raw);
  Position position = positionOfDescriptor(fd.get(), path);
  std::string bytes = readAll(fd.get(), path);
  // A length that differs from the status taken before reading means someone
  // changed the file meanwhile; its bytes and position would not belong together.
  if (static_cast<std::int64_t>(bytes.size()) != position.length) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  fd.close(path);
  return ProgressiveTranscriptionJournal::ReadResult{std::move(bytes), position};
}

Position replaceJournal(const RecordFilePublisher& publisher, std::string_view bytes, const std::string& path,
                        const RecordFolderLease* lease) {
  if (lease) {
    publisher.replace(bytes, FileURL::file(path), *lease);
  } else {
    publisher.replace(bytes, FileURL::file(path));
  }
  UniqueFd fd = openFile(path, O_RDONLY | O_NOFOLLOW);
  Position position = positionOfDescriptor(fd.get(), path);
  fd.close(path);
  return position;
}

Position appendJournal(const RecordFilePublisher& publisher, std::string_view bytes, const std::string& path,
                       const Position& expected, std::int64_t committedLength, const RecordFolderLease* lease) {
  publisher.admit(standardizedPath(path), lease);
  // No O_CREAT: a journal that vanished is not silently started afresh. No
  // O_APPEND: the write must land at the committed length, not the file end.
  UniqueFd fd = openFile(path, O_WRONLY | O_NOFOLLOW);
  Position current = positionOfDescriptor(fd.get(), path);
  // The file must still be the one this journal last saw, byte count
  // included: a replaced, moved-across-devices, grown or shrunk file is never
  // written, so another writer's data is never overwritten.
  if (current != expected || current.length < committedLength) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  if (current.length != committedLength) {
    // Drops a torn final line left by an earlier failed append.
    if (::ftruncate(fd.get(), committedLength) != 0) throwFileError("ftruncate", path, errno);
  }
  off_t offset = ::lseek(fd.get(), committedLength, SEEK_SET);
  if (offset < 0) throwFileError("lseek", path, errno);
  if (offset != committedLength) throwFileError("lseek", path, EIO);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throwFileError("write", path, errno);
    if (written == 0) throwFileError("write", path, EIO);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  fsyncFd(fd.get(), path);
  Position after = positionOfDescriptor(fd.get(), path);
  fd.close(path);
  return after;
}

}  // namespace

ProgressiveTranscriptionJournal::FileIO ProgressiveTranscriptionJournal::FileIO::production() {
  return production(RecordFilePublisher{});
}

ProgressiveTranscriptionJournal::FileIO ProgressiveTranscriptionJournal::FileIO::production(
    RecordFilePublisher publisher) {
  auto shared = std::make_shared<const RecordFilePublisher>(std::move(publisher));
  return FileIO{[](const FileURL& url) { return readJournal(url.fileSystemPath()); },
                [shared](std::string_view bytes, const FileURL& url, const RecordFolderLease* lease) {
                  return replaceJournal(*shared, bytes, url.fileSystemPath(), lease);
                },
                [shared](std::string_view bytes, const FileURL& url, const Position& expected,
                         std::int64_t committedLength, const RecordFolderLease* lease) {
                  return appendJournal(*shared, bytes, url.fileSystemPath(), expected, committedLength, lease);
                }};
}

}  // namespace korvello
