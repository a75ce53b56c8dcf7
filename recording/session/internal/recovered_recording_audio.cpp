/*
 * Finds leftover audio by file name and status and, as a separate step, measures it by decoding.
 * One search lists the folder once for all records; the other returns a single record's files.
 * Standard exceptions become empty results, so a caller cannot tell a failed read from nothing
 * found. The three decoding functions share one full read of the file and differ in what they
 * accept.
 */
#include "recording/session/internal/recovered_recording_audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/durable_file_system.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_sample_buffer.h"

namespace korvello {
namespace {

constexpr std::size_t kUuidLength = 36;
constexpr std::string_view kAudioExtension = ".m4a";

// "<record>-<attempt>.m4a" with both identifiers in the lower-case form the
// writer gives them: the record's identifier, or none.
std::optional<Uuid> recordOfRecoveredAudioName(const std::string& name) {
  // The full name is 36 + 1 + 36 + 4 = 77 characters. The length is tested first, so the index
  // here and the substrings below stay inside the name.
  if (name.size() != 2 * kUuidLength + 1 + kAudioExtension.size() || !name.ends_with(kAudioExtension) ||
      name[kUuidLength] != '-') {
    return std::nullopt;
  }
  const std::string record = name.substr(0, kUuidLength);
  const std::string attempt = name.substr(kUuidLength + 1, kUuidLength);
  std::optional<Uuid> recordID = Uuid::parse(record);
  std::optional<Uuid> attemptID = Uuid::parse(attempt);
  // Writing each parsed identifier back must give the same text, so a name in upper case is
  // refused even when it parses.
  if (!recordID || !attemptID || recordID->lowercaseString() != record || attemptID->lowercaseString() != attempt) {
    return std::nullopt;
  }
  return recordID;
}

// The recovery folder when it is there and ours; none otherwise.
std::optional<FileURL> existingRecoveryFolder(DurableFileSystem& fileSystem, const std::string& stagingRoot) {
  const FileURL staging = FileURL::directory(standardizedPath(stagingRoot));
  FileURL recovery = staging.appending(RecordingAudioRecovery::directoryName, true);
  try {
    // The recovery folder is looked at only when the staging folder has a status; an exception
    // from either check counts as no folder.
    if (!fileSystem.status(staging) || !AppPaths::prepareOwnedDirectory(fileSystem, recovery, staging, false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return recovery;
}

}  // namespace

std::set<Uuid> recordsWithRecoveredAudio(const FileURL& stagingRoot, DurableFileSystem& fileSystem) {
  std::set<Uuid> records;
  const std::optional<FileURL> recovery = existingRecoveryFolder(fileSystem, stagingRoot.fileSystemPath());
  if (!recovery) return records;
  try {
    for (const std::string& name : fileSystem.directoryEntries(*recovery)) {
      std::optional<Uuid> record = recordOfRecoveredAudioName(name);
      // The name is tested first, so other files skip this check. The set folds several attempts
      // of one record into one entry.
      if (record && RecordingAudioRecovery::isNonEmptyOwnedRegularFile(recovery->appending(name, false), fileSystem)) {
        records.insert(*record);
      }
    }
  } catch (const std::exception&) {
    // An unreadable folder offers nothing to recover.
  }
  return records;
}

std::vector<std::string> recoveredAudioFiles(const Uuid& recordID, const FileURL& stagingRoot,
                                             DurableFileSystem& fileSystem) {
  std::vector<std::pair<std::int64_t, std::string>> found;
  try {
    for (const FileURL& url : RecordingAudioRecovery::ownedFileURLs(recordID, stagingRoot, false, fileSystem)) {
      const std::string& path = url.fileSystemPath();
      std::optional<Uuid> record = recordOfRecoveredAudioName(lastPathComponent(path));
      // A "progressive-asr-<record>.pcm" spool fails here although it carries the record's
      // identifier, because its name lacks the strict form.
      if (!record || !(*record == recordID)) continue;
      std::optional<FileStatus> status;
      try {
        status = fileSystem.status(url);
      } catch (const FileError&) {
        // A FileError drops this one file. Another standard exception reaches the outer handler,
        // which gives up the files already found too.
        continue;
      }
      if (!status || status->size == 0) continue;
      found.emplace_back(status->size, path);
    }
  } catch (const std::exception&) {
    return {};
  }
  // Sizes 3 and 10 put the 10-byte file first; files of equal size keep the order they were listed
  // in.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> paths;
  for (auto& [size, path] : found) paths.push_back(std::move(path));
  return paths;
}

namespace {

struct Decoded {
  std::uint32_t formatID = 0;
  double sampleRate = 0;
  std::int64_t frames = 0;
};

std::optional<Decoded> decodeWhole(const std::string& path) {
  try {
    std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(path);
    constexpr std::uint32_t kChunk = 16384;
    std::optional<AudioPCMBuffer> buffer = AudioPCMBuffer::create(reader->processingFormat(), kChunk);
    if (!buffer) return std::nullopt;
    // The rate comes from the processing format, the one the buffer is made with, so frames
    // divided by rate gives seconds.
    Decoded decoded{reader->fileFormatID(), reader->processingFormat().sampleRate, 0};
    for (;;) {
      reader->read(*buffer, kChunk);
      // A read that yields no frames ends the loop. With full chunks, 40000 frames are counted as
      // 16384 + 16384 + 7232.
      if (buffer->frameLength() == 0) break;
      decoded.frames += buffer->frameLength();
    }
    return decoded;
  } catch (const std::exception&) {
    // A failure part way through discards the frames counted so far, so the caller gets none
    // instead of a shortened length.
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::int64_t> decodedFrameCount(const std::string& path) {
  std::optional<Decoded> decoded = decodeWhole(path);
  if (!decoded) return std::nullopt;
  return decoded->frames;
}

std::optional<double> decodedSeconds(const std::string& path) {
  std::optional<Decoded> decoded = decodeWhole(path);
  // A file that opens but holds no frames gives 0 seconds here, while `decodableAACDuration` gives
  // none for it.
  if (!decoded || decoded->sampleRate <= 0) return std::nullopt;
  return static_cast<double>(decoded->frames) / decoded->sampleRate;
}

std::optional<double> decodableAACDuration(const std::string& path) {
  std::optional<Decoded> decoded = decodeWhole(path);
  if (!decoded || decoded->formatID != kAudioFormatMPEG4AAC || decoded->frames < 1 || decoded->sampleRate <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(decoded->frames) / decoded->sampleRate;
}

}  // namespace korvello
