/*
 * Joins segment files into one audio file by planning, exporting, checking and publishing, in that
 * order. Each segment is read into tracks measured in 48 kHz frames, and a running cursor places
 * them in one composition. The composition is written to a hidden file beside the destination,
 * decoded as a test, and only then published under the final name. If the destination already
 * exists, it is checked and confirmed instead, and no segment is read. Errors of the decoding
 * check reach the caller unchanged.
 */
#include "audio/segmented_capture/segmented_capture_segment_assembler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/media/media_error.h"
#include "platform/media/streaming_aac_file_encoder.h"

namespace korvello {
namespace {

using AssemblyError = SegmentedCaptureSegmentAssemblyError;

struct PlannedTrack {
  int streamIndex = 0;
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// The tracks of one segment in 48 kHz frames, or the segment's error.
std::vector<PlannedTrack> planSegment(const std::string& path, std::int64_t index) {
  std::vector<AudioTrackTimeRange> ranges;
  try {
    ranges = loadAudioTrackTimeRanges(path);
  } catch (const MediaError&) {
    throw AssemblyError::unreadableSegment(index);
  }
  if (ranges.empty()) throw AssemblyError::noAudioTracks(index);
  std::vector<PlannedTrack> tracks;
  for (const auto& range : ranges) {
    auto start = range.start.rescaled(AudioComposition::sampleRate);
    auto length = range.duration.rescaled(AudioComposition::sampleRate);
    if (!start || !length || *length <= 0) throw AssemblyError::invalidDuration(index);
    tracks.push_back({range.streamIndex, *start, *length});
  }
  return tracks;
}

// The result of unlink is ignored, so this may be called for a file that was never created, and
// inside a handler it does not replace the error being handled.
void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

// Staying in the destination's directory lets publication rename within one directory; the random
// UUID keeps the files of interleaved calls apart.
std::string hiddenSibling(const std::string& destination, const std::string& prefix, const std::string& extension) {
  return FileURL::file(destination)
      .deletingLastPathComponent()
      .appending(prefix + Uuid::random().uuidString() + extension, false)
      .fileSystemPath();
}

}  // namespace

SegmentedCaptureSegmentAssembler::SegmentedCaptureSegmentAssembler(
    std::shared_ptr<PostRecordingAudioNormalizing> normalizer, RecordFilePublisher filePublisher,
    CompositionWriter writer)
    : normalizer_(std::move(normalizer)),
      filePublisher_(std::move(filePublisher)),
      writer_(writer ? std::move(writer)
                     : CompositionWriter([](const AudioComposition& composition, const std::string& output) {
                         composition.exportM4A(output);
                       })) {}

Task<std::string> SegmentedCaptureSegmentAssembler::assemble(std::vector<std::string> segments,
                                                             std::string destination) {
  co_await hopTo(executor());
  // Tested before the destination, so an empty list is an error even when the file already exists.
  if (segments.empty()) throw AssemblyError::noSegments();
  const std::string target = standardizedPath(destination);
  if (co_await runBlocking([&] { return pathExists(target); })) {
    // An earlier attempt got as far as publishing: prove the file and make
    // sure it is on disk rather than assembling again.
    co_await validateAudio(target);
    co_await runBlocking([&] {
      filePublisher_.confirm(target);
    });
    co_return target;
  }

  auto composition = std::make_shared<AudioComposition>();
  std::int64_t cursor = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    checkCancellation();
    const auto index = static_cast<std::int64_t>(i);
    auto tracks = co_await runBlocking([&] { return planSegment(segments[i], index); });
    std::int64_t earliest = tracks.front().start;
    std::int64_t latest = tracks.front().start + tracks.front().length;
    for (const auto& track : tracks) {
      earliest = std::min(earliest, track.start);
      latest = std::max(latest, track.start + track.length);
    }
    if (latest - earliest <= 0) throw AssemblyError::invalidDuration(index);
    // Tracks keep their distance from the earliest one. With starts 0 and 9600 and lengths 96000
    // and 72000 the span is 96000: the second track goes in at cursor + 9600, and the next segment
    // begins 96000 frames after this one.
    for (const auto& track : tracks) {
      composition->insertTrack(segments[i], track.streamIndex, track.start, track.length,
                               cursor + (track.start - earliest));
    }
    cursor += latest - earliest;
  }

  // Only the last extension is cut: "audio.m4a" gives "audio", while ".audio", whose only dot
  // comes first, is kept whole.
  const std::string stem = [&] {
    std::string name = lastPathComponent(target);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }();
  const std::string partial = hiddenSibling(target, "." + stem + ".sck-partial-", ".m4a");
  try {
    co_await exportComposition(composition, partial);
    // Done before publication, so a file the normalizer rejects never gets the final name.
    co_await validateAudio(partial);
  } catch (...) {
    removeQuietly(partial);
    throw;
  }
  try {
    co_await runBlocking([&] { filePublisher_.publish(partial, target); });
  } catch (const ExclusiveFilePublicationError& error) {
    removeQuietly(partial);
    switch (error.errorCase()) {
      case ExclusiveFilePublicationError::Case::publicationFailed: throw AssemblyError::publicationFailed(error.errnoValue());
      // The error's own errno value is not used for this case; the caller gets EINVAL.
      case ExclusiveFilePublicationError::Case::invalidSource: throw AssemblyError::publicationFailed(EINVAL);
      case ExclusiveFilePublicationError::Case::destinationAlreadyExists: throw AssemblyError::destinationAlreadyExists();
    }
    throw;
  } catch (...) {
    removeQuietly(partial);
    throw;
  }
  removeQuietly(partial);
  co_return target;
}

// Handlers are tried in order. AssemblyError derives from Error, so placed after that handler it
// would be wrapped as exportFailed instead of passing through. What reaches the last handler, such
// as a std::runtime_error, loses its text.
Task<void> SegmentedCaptureSegmentAssembler::exportComposition(std::shared_ptr<const AudioComposition> composition,
                                                               std::string output) {
  co_await hopTo(executor());
  try {
    co_await runBlocking([&] { writer_(*composition, output); });
  } catch (const CancellationError&) {
    throw;
  } catch (const StreamingAACEncoderError& error) {
    if (error.step() == StreamingAACEncoderError::Step::createEncoder) throw AssemblyError::exportSessionUnavailable();
    throw AssemblyError::exportFailed(error.domain() + " code " + std::to_string(error.code()));
  } catch (const AssemblyError&) {
    throw;
  } catch (const Error& error) {
    throw AssemblyError::exportFailed(error.domain() + " code " + std::to_string(error.code()));
  } catch (...) {
    throw AssemblyError::exportFailed("unknown export error");
  }
}

// The proof is that the normalizer finishes without throwing; the WAV it writes is removed on
// success and failure alike. url holds a file path, as both calls in assemble show.
Task<void> SegmentedCaptureSegmentAssembler::validateAudio(std::string url) {
  co_await hopTo(executor());
  const std::string validation = hiddenSibling(url, ".sck-validation-", ".wav");
  try {
    co_await normalizer_->normalize(url, validation, false);
  } catch (...) {
    removeQuietly(validation);
    throw;
  }
  removeQuietly(validation);
}

}  // namespace korvello
