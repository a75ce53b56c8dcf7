// Turns one audio file into a 16 kHz mono 16-bit WAV file published under a
// destination that must not exist yet. The captured path (the application's
// own 48 kHz stereo AAC) reads 8192-frame blocks through the progressive
// stereo-to-mono converter; the asset path decodes any file's single audio
// track to 16 kHz, averages its channels and lays the samples out on the
// track's timeline. The result is written to a hidden ".<name>.partial-<UUID>.<ext>"
// sibling, fsynced and renamed into place without replacing anything. A file
// at the destination that an interrupted earlier publication left incomplete
// is replaced; any other file there is refused.
//
// Actor: one call runs at a time except while it awaits one of the async
// seams; the conversion itself holds the executor. Ownership rule: hold it
// in a `shared_ptr` while calls may run; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_url.h"
#include "platform/media/audio_asset.h"
#include "platform/media/audio_output_file.h"
#include "audio/support/post_recording_audio_normalizing.h"
#include "transcription/audio/post_recording_mono_audio_normalizer_error.h"

namespace korvello {

// The normalizer's replaceable steps, each run on its executor. `standard()`
// is what the application runs; a test overrides the step it scripts.
class PostRecordingMonoAudioNormalizerSteps {
public:
  virtual ~PostRecordingMonoAudioNormalizerSteps() = default;

  static std::shared_ptr<PostRecordingMonoAudioNormalizerSteps> standard();

  virtual Task<std::vector<AudioAssetTrack>> loadAudioTracks(const AudioAsset& asset);
  virtual Task<std::vector<AudioFormatDescription>> loadFormatDescriptions(const AudioAssetTrack& track);
  virtual std::unique_ptr<AudioOutputFile> makeOutputFile(const std::string& path);
  virtual void writeOutputBuffer(AudioOutputFile& file, const AudioPCMBuffer& buffer);
  // Told the frame count of each chunk before it is written.
  virtual Task<void> outputChunkWillBeWritten(std::int64_t frameCount);
};

class PostRecordingMonoAudioNormalizer final : public Actor, public PostRecordingAudioNormalizing {
public:
  // An earlier output is examined and removed, and the new one published,
  // through `fileSystem`.
  explicit PostRecordingMonoAudioNormalizer(
      std::shared_ptr<PostRecordingMonoAudioNormalizerSteps> steps = PostRecordingMonoAudioNormalizerSteps::standard(),
      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  // 16 kHz mono 16-bit WAV, processing format 32-bit float mono.
  static std::unique_ptr<AudioOutputFile> makeDefaultOutputFile(const std::string& path);
  // "." + name without extension + ".partial-" + UUID + "." + extension (or "wav").
  static FileURL partialOutputURL(const FileURL& standardizedDestination);

  // Throws `PostRecordingMonoAudioNormalizerError` or `CancellationError`.
  Task<void> normalize(std::string source, std::string destination, bool isCapturedAudio) override;

private:
  Task<void> convertCapturedAudio(std::string source, std::string partial);
  Task<void> decodeAudioTrack(std::shared_ptr<AudioAsset> asset, AudioAssetTrack track, std::int64_t channelCount,
                              std::string partial);
  Task<void> writeChunk(std::vector<float> samples, AudioOutputFile& output);
  std::unique_ptr<AudioOutputFile> makeOutputFile(const std::string& partial);

  const std::shared_ptr<PostRecordingMonoAudioNormalizerSteps> steps_;
  const std::shared_ptr<DurableFileSystem> fileSystem_;
};

// Fsyncs `partial`, renames it to `destination` only when nothing is there
// and fsyncs the directory (a failed directory fsync withdraws the file).
// Throws `destinationAlreadyExists` or `outputPublicationFailed`.
void publishPartialOutput(const std::string& partial, const std::string& destination,
                          std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

// True for a regular file that an interrupted publication left behind: empty,
// zeros where the header belongs, or a RIFF/WAVE header whose length field
// disagrees with the file's length.
bool isIncompleteWavOutput(const std::string& path,
                           DurableFileSystem& fileSystem = *DurableFileSystem::production());

}  // namespace korvello
