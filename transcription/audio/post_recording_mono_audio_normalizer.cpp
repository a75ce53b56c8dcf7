/*
 * Turns one audio file into 16 kHz mono in a temporary sibling of the destination and gives it the
 * final name only once it is complete. normalize vets the destination, then either runs
 * convertCapturedAudio or probes the track and runs decodeAudioTrack. Both routes send their
 * samples through writeChunk, which announces a chunk, checks for cancellation and writes it.
 * Failures surface as NormalizerError cases or CancellationError, and normalize tries to remove
 * the partial file on each outcome once conversion has begun.
 */
#include "transcription/audio/post_recording_mono_audio_normalizer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/log.h"
#include "core/log_redaction.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "platform/media/audio_asset_reader.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_error.h"
#include "platform/media/mono_wav_file_writer.h"
#include "records/edit/record_file_publisher.h"
#include "transcription/audio/mono_window_state.h"
#include "transcription/audio/progressive_stereo_to_mono_converter.h"

namespace korvello {

namespace {

using NormalizerError = PostRecordingMonoAudioNormalizerError;

const Logger& logger() {
  static const Logger log("com.korvello.Transcription", "PostRecordingMonoAudioNormalizer");
  return log;
}

// "<domain> code <code>" of a platform error.
std::string errorSummary(const std::exception& failure) {
  // Only the project's own Error carries a domain and code; other exceptions share one fixed text,
  // so their message survives only through debugDescription.
  if (const auto* error = dynamic_cast<const Error*>(&failure)) return error->domain() + " code " + std::to_string(error->code());
  return std::string("std::exception code 0");
}

std::string debugDescription(const std::exception& failure) {
  return errorSummary(failure) + " \"" + failure.what() + "\"";
}

// A failed step ends in cancellation when the task is cancelled; else in `error`.
[[noreturn]] void mapFailure(const std::exception& failure, NormalizerError error) {
  // Cancellation wins over the step's own error: a step that was interrupted may report an
  // ordinary failure, and the task flag is what reveals the real reason. Call this only from a
  // catch block or failure path, since it does not return.
  if (dynamic_cast<const CancellationError*>(&failure) != nullptr || isTaskCancelled()) throw CancellationError();
  throw error;
}

// Copies samples into a fresh PCM buffer, or returns nothing when the count does not fit, the
// buffer cannot be made or it has no float data. The format must be float mono, because only
// channel 0 is filled.
std::optional<AudioPCMBuffer> makeChunkBuffer(const std::vector<float>& samples, const AudioFormat& format) {
  // Frame counts are 32-bit; without this test the casts below would silently shorten a larger
  // chunk.
  if (samples.size() > UINT32_MAX) return std::nullopt;
  std::optional<AudioPCMBuffer> buffer = AudioPCMBuffer::create(format, static_cast<std::uint32_t>(samples.size()));
  if (!buffer || buffer->floatChannelData() == nullptr) return std::nullopt;
  // The count given to create is used as room for the samples; the frame length states how many of
  // them are valid and has to match what memcpy fills.
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
  return buffer;
}

// Asks the reader to resample to 16 kHz but keeps the track's own channel count, so the reduction
// to mono is left to the code that decodes the sample buffers.
LinearPCMOutputSettings readerOutputSettings(std::int64_t channelCount) {
  LinearPCMOutputSettings settings;
  settings.sampleRate = 16000;
  settings.numberOfChannels = static_cast<std::uint32_t>(channelCount);
  return settings;
}

}  // namespace

// One instance serves the whole process. Sharing it is possible because the default steps hold no
// state, and C++ makes the first initialization thread-safe.
std::shared_ptr<PostRecordingMonoAudioNormalizerSteps> PostRecordingMonoAudioNormalizerSteps::standard() {
  static const std::shared_ptr<PostRecordingMonoAudioNormalizerSteps> standard =
      std::make_shared<PostRecordingMonoAudioNormalizerSteps>();
  return standard;
}

Task<std::vector<AudioAssetTrack>> PostRecordingMonoAudioNormalizerSteps::loadAudioTracks(const AudioAsset& asset) {
  co_return asset.loadAudioTracks();
}

Task<std::vector<AudioFormatDescription>> PostRecordingMonoAudioNormalizerSteps::loadFormatDescriptions(
    const AudioAssetTrack& track) {
  co_return track.formatDescriptions;
}

std::unique_ptr<AudioOutputFile> PostRecordingMonoAudioNormalizerSteps::makeOutputFile(const std::string& path) {
  return PostRecordingMonoAudioNormalizer::makeDefaultOutputFile(path);
}

void PostRecordingMonoAudioNormalizerSteps::writeOutputBuffer(AudioOutputFile& file, const AudioPCMBuffer& buffer) {
  file.write(buffer);
}

// Does nothing by default; an override can suspend here, which is why writeChunk looks at
// cancellation again afterwards.
Task<void> PostRecordingMonoAudioNormalizerSteps::outputChunkWillBeWritten(std::int64_t) { co_return; }

PostRecordingMonoAudioNormalizer::PostRecordingMonoAudioNormalizer(
    std::shared_ptr<PostRecordingMonoAudioNormalizerSteps> steps, std::shared_ptr<DurableFileSystem> fileSystem)
    : steps_(std::move(steps)), fileSystem_(std::move(fileSystem)) {
  // Checked in debug builds only. The file system pointer has to be non-null as well, since
  // normalize dereferences it.
  assert(steps_);
}

std::unique_ptr<AudioOutputFile> PostRecordingMonoAudioNormalizer::makeDefaultOutputFile(const std::string& path) {
  return MonoWavFileWriter::create(path, 16000);
}

// Keeps the partial file in the destination's directory, because a rename cannot cross file
// systems. The random UUID keeps separate attempts from sharing a name.
FileURL PostRecordingMonoAudioNormalizer::partialOutputURL(const FileURL& destination) {
  std::string name = destination.lastPathComponent();
  std::string stem = name;
  std::string extension = "wav";
  std::size_t dot = name.rfind('.');
  // A dot splits the name only with text on both sides. "talk.v2.wav" gives
  // ".talk.v2.partial-<UUID>.wav" and "talk" gives ".talk.partial-<UUID>.wav", while a name such
  // as ".talk" counts as all stem and gets "wav".
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  return destination.deletingLastPathComponent().appending(
      "." + stem + ".partial-" + Uuid::random().uuidString() + "." + extension, false);
}

void publishPartialOutput(const std::string& partial, const std::string& destination,
                          std::shared_ptr<DurableFileSystem> fileSystem) {
  // The publisher fsyncs the file before the create-only rename and the
  // directory after it: without both, a power loss can leave the final name
  // on an empty or short file.
  try {
    RecordFilePublisher{std::move(fileSystem)}.publish(partial, destination);
  } catch (const ExclusiveFilePublicationError& error) {
    // Translates the publisher's cases into the normalizer's, so callers deal with one error type.
    // An invalid source has no errno of its own here and is reported with the text of EINVAL.
    switch (error.errorCase()) {
      case ExclusiveFilePublicationError::Case::destinationAlreadyExists:
        throw NormalizerError::destinationAlreadyExists(destination);
      case ExclusiveFilePublicationError::Case::publicationFailed:
        throw NormalizerError::outputPublicationFailed(errnoText(error.errnoValue()));
      case ExclusiveFilePublicationError::Case::invalidSource:
        throw NormalizerError::outputPublicationFailed(errnoText(EINVAL));
    }
    // Reached only for a case the switch does not name; the publisher's error then passes on
    // unchanged.
    throw;
  }
}

namespace {

// lstat as `pathExists` reads it: a path through a non-directory names nothing.
bool entryExists(DurableFileSystem& fileSystem, const std::string& path) {
  try {
    return fileSystem.status(FileURL::file(path)).has_value();
  } catch (const FileError& error) {
    if (error.errnoValue() == ENOTDIR) return false;
    throw;
  }
}

}  // namespace

// Judges by type, size and at most the first 12 bytes; audio data is not inspected. A true result
// lets normalize delete the file, so doubtful cases answer false.
bool isIncompleteWavOutput(const std::string& path, DurableFileSystem& fileSystem) {
  const FileURL file = FileURL::file(path);
  std::string head;
  std::int64_t size = 0;
  try {
    std::optional<FileStatus> status = fileSystem.status(file);
    // A missing entry, a directory or a link is not a leftover output, so it is left for the
    // caller to refuse.
    if (!status || status->type != FileStatus::Type::regular) return false;
    size = status->size;
    if (size == 0) return true;
    std::unique_ptr<ReadableFile> in = fileSystem.openForReading(file);
    head.resize(static_cast<std::size_t>(std::min<std::int64_t>(size, 12)));
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading continues until the head is full.
    while (filled < head.size()) {
      const std::size_t count =
          in->read(std::as_writable_bytes(std::span(head.data() + filled, head.size() - filled)));
      // The file ended before the size just reported, so something else may be changing it; it is
      // not classed as a leftover.
      if (count == 0) return false;
      filled += count;
    }
  } catch (const FileError&) {
    // A file that cannot be examined is not called incomplete, which makes normalize refuse the
    // destination instead of deleting it.
    return false;
  }
  // Blocks that never reached the disk read back as zeros.
  if (std::all_of(head.begin(), head.end(), [](char c) { return c == 0; })) return true;
  static constexpr std::string_view kRiff = "RIFF";
  // Too short for a full header, so only the part that exists is compared: 3 bytes must be "RIF",
  // and 6 bytes must begin with "RIFF". Other short content is treated as somebody's file.
  if (head.size() < 12) return std::string_view(kRiff).substr(0, head.size()) == head.substr(0, 4);
  if (head.compare(0, 4, kRiff) != 0 || head.compare(8, 4, "WAVE") != 0) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  // The length field is little-endian. Reading through unsigned char avoids sign extension, and
  // widening to 64 bits before the shift keeps a top byte of 0x80 or more from turning the value
  // negative.
  const std::int64_t riffSize = static_cast<std::int64_t>(bytes[4]) | static_cast<std::int64_t>(bytes[5]) << 8 |
                                static_cast<std::int64_t>(bytes[6]) << 16 | static_cast<std::int64_t>(bytes[7]) << 24;
  // The RIFF length leaves out the 8 bytes of the tag and the field itself. A file of 32044 bytes
  // must therefore state 32036; a copy cut to 20000 bytes still states 32036, and 32044 != 20000
  // marks it incomplete.
  return riffSize + 8 != size;
}

std::unique_ptr<AudioOutputFile> PostRecordingMonoAudioNormalizer::makeOutputFile(const std::string& partial) {
  try {
    return steps_->makeOutputFile(partial);
  } catch (const std::exception& failure) {
    mapFailure(failure, NormalizerError::outputCreationFailed(errorSummary(failure)));
  }
}

// Takes the samples by value so they live in the coroutine across the suspension below. The output
// is only a reference, so callers must keep it alive until the task finishes, which both do by
// awaiting at once.
Task<void> PostRecordingMonoAudioNormalizer::writeChunk(std::vector<float> samples, AudioOutputFile& output) {
  // An empty chunk is neither announced nor written; the converter may have nothing to hand over
  // for a block or at the flush.
  if (samples.empty()) co_return;
  Task<void> told = steps_->outputChunkWillBeWritten(static_cast<std::int64_t>(samples.size()));
  co_await std::move(told);
  // The task may have been cancelled while the step above was suspended, so this is tested before
  // anything reaches the file.
  checkCancellation();
  std::optional<AudioPCMBuffer> buffer = makeChunkBuffer(samples, output.processingFormat());
  if (!buffer) throw NormalizerError::bufferCreationFailed();
  try {
    steps_->writeOutputBuffer(output, *buffer);
  } catch (const std::exception& failure) {
    mapFailure(failure, NormalizerError::outputWriteFailed(errorSummary(failure)));
  }
}

// Runs in a fixed order: vet the destination, write the partial file, test for cancellation,
// publish, clean up. The destination name is not created until publishing, so a failed conversion
// leaves no half-written file under it.
Task<void> PostRecordingMonoAudioNormalizer::normalize(std::string source, std::string destination,
                                                       bool isCapturedAudio) {
  // Everything after this line runs on the actor's executor, whichever thread the caller was on.
  co_await hopTo(executor());
  std::string standardSource = standardizedPath(source);
  std::string standardDestination = standardizedPath(destination);
  // Compared after standardization, so two spellings that standardize to the same path are caught
  // before the destination check could remove the source.
  if (standardSource == standardDestination) throw NormalizerError::sourceMatchesDestination();
  if (entryExists(*fileSystem_, standardDestination)) {
    // A WAV whose length disagrees with its header is what an earlier
    // publication left after a power loss: it is rebuilt, never kept. Any
    // other file at the name is somebody's and stays.
    if (!isIncompleteWavOutput(standardDestination, *fileSystem_)) {
      throw NormalizerError::destinationAlreadyExists(standardDestination);
    }
    logger().notice("Replacing the incomplete mono audio {}", describePathWithoutNames(standardDestination));
    try {
      fileSystem_->removeFile(FileURL::file(standardDestination));
    } catch (const FileError& error) {
      // ENOENT means the file vanished in the meantime, which is the wanted result. Other errors
      // stop here, since publishing does not replace an existing file.
      if (error.errnoValue() != ENOENT) throw NormalizerError::outputPublicationFailed(errnoText(error.errnoValue()));
    }
  }
  checkCancellation();
  std::string partial = partialOutputURL(FileURL::file(standardDestination)).fileSystemPath();

  // Holds the failure of either path so that one place removes the partial file before the
  // exception continues.
  std::exception_ptr failure;
  try {
    if (isCapturedAudio) {
      Task<void> converting = convertCapturedAudio(standardSource, partial);
      co_await std::move(converting);
    } else {
      // Shared ownership keeps the asset alive across the suspensions and into decodeAudioTrack.
      auto asset = std::make_shared<AudioAsset>(standardSource);
      std::vector<AudioAssetTrack> tracks;
      try {
        Task<std::vector<AudioAssetTrack>> loading = steps_->loadAudioTracks(*asset);
        tracks = co_await std::move(loading);
      } catch (const std::exception& error) {
        mapFailure(error, NormalizerError::unsupportedAudioFormat(standardSource, debugDescription(error)));
      }
      checkCancellation();
      if (tracks.empty()) throw NormalizerError::noAudioTracks();
      // Several tracks are refused, not mixed or chosen from; the code below relies on tracks[0]
      // being the only one.
      if (tracks.size() > 1) throw NormalizerError::unexpectedAudioTrackCount(static_cast<std::int64_t>(tracks.size()));
      std::vector<AudioFormatDescription> descriptions;
      try {
        Task<std::vector<AudioFormatDescription>> loading = steps_->loadFormatDescriptions(tracks[0]);
        descriptions = co_await std::move(loading);
      } catch (const std::exception& error) {
        mapFailure(error, NormalizerError::unsupportedAudioFormat(standardSource, "Track 0: " + debugDescription(error)));
      }
      checkCancellation();
      // Gathers the distinct channel counts of the usable descriptions. Two stereo descriptions
      // give {2} and pass; one mono and one stereo give {1, 2} and are refused, because the
      // decoder is set up with a single count for the whole track.
      std::set<std::uint32_t> channelCounts;
      for (const auto& description : descriptions) {
        if (description.mediaType != MediaType::audio || !description.streamDescription) continue;
        const AudioStreamBasicDescription& basic = *description.streamDescription;
        // The negated comparison also rejects a NaN sample rate, which a plain "<= 0" would let
        // through; infinity is left to isfinite.
        if (basic.channelsPerFrame == 0 || !(basic.sampleRate > 0) || !std::isfinite(basic.sampleRate)) continue;
        channelCounts.insert(basic.channelsPerFrame);
      }
      if (descriptions.empty() || channelCounts.size() != 1) {
        throw NormalizerError::unsupportedAudioFormat(standardSource, "Track 0 has no stable decodable channel count");
      }
      Task<void> decoding = decodeAudioTrack(asset, tracks[0], *channelCounts.begin(), partial);
      co_await std::move(decoding);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    removeItemQuietly(*fileSystem_, FileURL::file(partial));
    std::rethrow_exception(failure);
  }
  // The conversion may finish just as the task is cancelled. This is the last test before
  // publishing, so a cancelled call discards even a complete partial file.
  if (isTaskCancelled()) {
    removeItemQuietly(*fileSystem_, FileURL::file(partial));
    throw CancellationError();
  }
  try {
    publishPartialOutput(partial, standardDestination, fileSystem_);
  } catch (...) {
    removeItemQuietly(*fileSystem_, FileURL::file(partial));
    throw;
  }
  // After a successful rename nothing should be left at the partial name; the quiet removal covers
  // a leftover without turning success into a failure.
  removeItemQuietly(*fileSystem_, FileURL::file(partial));
}

Task<void> PostRecordingMonoAudioNormalizer::convertCapturedAudio(std::string source, std::string partial) {
  std::unique_ptr<AudioFileReader> input;
  try {
    input = AudioFileReader::open(source);
  } catch (const std::exception& failure) {
    mapFailure(failure, NormalizerError::readerCreationFailed(errorSummary(failure)));
  }
  const AudioFormat& format = input->processingFormat();
  // This path accepts only the capture format, so all three properties are tested before the
  // partial file is created.
  if (input->fileFormatID() != kAudioFormatMPEG4AAC || format.sampleRate != 48000.0 || format.channelCount != 2) {
    throw NormalizerError::unsupportedAudioFormat(source, "Expected native 48 kHz stereo capture AAC");
  }
  std::optional<AudioPCMBuffer> buffer = AudioPCMBuffer::create(format, 8192);
  if (!buffer) throw NormalizerError::bufferCreationFailed();
  // Optional so that construction can sit inside the try while the converter lives on through the
  // loop and the flush.
  std::optional<ProgressiveStereoToMonoConverter> converter;
  try {
    converter.emplace();
  } catch (const std::exception&) {
    throw NormalizerError::capturedResamplingFailed();
  }
  std::unique_ptr<AudioOutputFile> output = makeOutputFile(partial);
  const std::int64_t length = input->length();
  // Asks the file for its position each round, so a short read resumes where it stopped. A length
  // of 20000 frames is requested as 8192, 8192 and 3616 when each read is filled.
  for (;;) {
    checkCancellation();
    std::int64_t position = input->framePosition();
    if (position >= length) break;
    try {
      input->read(*buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(length - position, 8192)));
    } catch (const std::exception& failure) {
      mapFailure(failure, NormalizerError::readerFailed(errorSummary(failure)));
    }
    // No frames although the position is still short of the length: without this throw the loop
    // could spin forever on a truncated file.
    if (buffer->frameLength() == 0) throw NormalizerError::readerFailed("Premature end of capture AAC");
    std::vector<float> samples;
    try {
      samples = converter->convert(*buffer);
    } catch (const std::exception&) {
      throw NormalizerError::capturedResamplingFailed();
    }
    Task<void> writing = writeChunk(std::move(samples), *output);
    co_await std::move(writing);
  }
  checkCancellation();
  // Collects what the converter still owes after the last block; leaving this out could cut the
  // end of the recording.
  std::vector<float> rest;
  try {
    rest = converter->flush();
  } catch (const std::exception&) {
    throw NormalizerError::capturedResamplingFailed();
  }
  Task<void> writing = writeChunk(std::move(rest), *output);
  co_await std::move(writing);
  try {
    // Closed explicitly so that a failure at this stage is reported, and so that normalize
    // publishes a finished file.
    output->close();
  } catch (const std::exception& failure) {
    mapFailure(failure, NormalizerError::outputWriteFailed(errorSummary(failure)));
  }
}

Task<void> PostRecordingMonoAudioNormalizer::decodeAudioTrack(std::shared_ptr<AudioAsset> asset, AudioAssetTrack track,
                                                              std::int64_t channelCount, std::string partial) {
  // Declared outside the try so that the failure path at the end can still stop the reader.
  std::unique_ptr<AudioAssetReader> reader;
  try {
    reader = AudioAssetReader::create(*asset);
  } catch (const std::exception& failure) {
    throw NormalizerError::readerCreationFailed(debugDescription(failure));
  }
  LinearPCMOutputSettings settings = readerOutputSettings(channelCount);
  if (!reader->canAddOutput(track, settings)) throw NormalizerError::readerOutputUnavailable(0);
  reader->addOutput(track, settings);
  if (!reader->startReading()) throw NormalizerError::readerStartFailed(reader->error().value_or("nil"));

  std::exception_ptr failure;
  try {
    // The writer belongs to this try block, so unwinding destroys it before normalize removes the
    // partial file.
    std::unique_ptr<AudioOutputFile> output = makeOutputFile(partial);
    MonoWindowState state;
    state.channelCount = channelCount;
    try {
      state.latestBufferStart = latestBufferStartFor(asset->loadDuration());
    } catch (const std::exception&) {
      // The duration was readable when the tracks loaded; without it only the gap bound applies.
    }
    checkCancellation();
    // Feeds nextWindow one decoded buffer per call and skips buffers without samples. An empty
    // result means the track ended normally; failure and cancellation are thrown instead.
    auto readNext = [&]() -> std::optional<DecodedMonoSamples> {
      for (;;) {
        checkCancellation();
        std::optional<AudioSampleBuffer> sample = reader->copyNextSampleBuffer();
        if (!sample) break;
        if (sample->numSamples > 0) return decodeSampleBuffer(*sample, 0, channelCount);
      }
      // A missing sample buffer alone does not tell the end of the track from a failure, so the
      // status decides.
      if (reader->status() == AudioAssetReader::Status::failed) {
        throw NormalizerError::readerFailed(reader->error().value_or("nil"));
      }
      if (reader->status() == AudioAssetReader::Status::cancelled) throw CancellationError();
      return std::nullopt;
    };
    for (;;) {
      std::optional<std::vector<float>> window = nextWindow(state, readNext);
      if (!window) {
        // No further window is not yet success: the reader's status is tested again so that a
        // truncated decode is not closed and published as complete.
        if (reader->status() == AudioAssetReader::Status::failed) {
          throw NormalizerError::readerFailed(reader->error().value_or("nil"));
        }
        if (reader->status() == AudioAssetReader::Status::cancelled) throw CancellationError();
        checkCancellation();
        // The windows can end while the reader still has data, so it is stopped here instead of
        // being left running.
        if (reader->status() == AudioAssetReader::Status::reading) reader->cancelReading();
        break;
      }
      if (window->size() > UINT32_MAX) throw NormalizerError::bufferCreationFailed();
      Task<void> writing = writeChunk(std::move(*window), *output);
      co_await std::move(writing);
      checkCancellation();
    }
    try {
      output->close();
    } catch (const std::exception& error) {
      mapFailure(error, NormalizerError::outputWriteFailed(errorSummary(error)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Stops a reader that is still active before the error leaves; one that already failed,
    // finished or was cancelled is not touched.
    if (reader->status() == AudioAssetReader::Status::reading) reader->cancelReading();
    std::rethrow_exception(failure);
  }
}

}  // namespace korvello
