// `AudioConverterStreamingAACWriter`: writes the recording's mixed audio as
// an AAC file while the recording runs. Everything goes to a hidden
// temporary sibling of the target, which is moved to the target when
// `finish` succeeds, never over an existing file. A failed write (the disk
// full) keeps what was written: the file, which then ends with its last
// whole fragment as a killed recording's does, is moved to the target all
// the same, and the failure is thrown. On any other failure, and on
// discard, the temporary file is removed. The first failure is retained and
// thrown again by every later `prepare`, `append` and `finish`.
//
// Lifecycle: idle -> prepared (`prepare`) -> finished (`finish`); any work
// failure or `discard` -> failed.
//
// Thread rule: actor: members run on its executor. Ownership rule: owns its
// backend; destroying a prepared writer leaves the temporary file behind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/mixing/audio_converter_streaming_aac_backend.h"
#include "audio/mixing/audio_recording_writing.h"
#include "core/concurrency/actor.h"
#include "core/file_url.h"
#include "records/edit/record_file_publisher.h"

namespace korvello {

class AudioConverterStreamingAACWriter final : public Actor, public AudioRecordingWriting {
public:
  enum class State { idle, prepared, finished, failed };

  // Touches nothing on disk. `publisher` syncs, renames create-only and
  // syncs the directory; tests replace its file system's steps.
  AudioConverterStreamingAACWriter(FileURL fileURL, std::unique_ptr<AudioConverterStreamingAACBackend> backend,
                                   RecordFilePublisher publisher = {});

  Task<void> prepare() override;
  Task<void> append(const AudioPCMBuffer& buffer) override;
  Task<void> finish() override;
  // Any state; throws the file system's error when the temporary file
  // cannot be removed.
  Task<void> discard() override;

  // For tests and diagnostics; read on the executor.
  Task<State> state();
  Task<std::optional<std::string>> temporaryFileURL();

  static std::string_view rawValue(State state);

private:
  FileURL makeTemporaryFileURL() const;
  // Retains the first failure, releases the backend and removes the
  // temporary file; throws when the removal fails.
  void recordFailure(const AudioConverterStreamingAACWriterError& error);
  void removeTemporaryFile();
  // Retains a write failure, closes the backend without finishing and
  // publishes the temporary file as it is; an empty one is removed.
  void keepWrittenAudio(const AudioConverterStreamingAACWriterError& error);
  // The create-only move of the temporary file to the target.
  void publishTemporaryFile();
  [[noreturn]] void failWith(std::exception_ptr error, AudioConverterStreamingAACOperation fallback);
  void publish();

  const FileURL fileURL_;
  const std::unique_ptr<AudioConverterStreamingAACBackend> backend_;
  const RecordFilePublisher publisher_;
  // actor: touched only on executor()
  State state_ = State::idle;
  std::optional<std::string> temporaryFileURL_;
  std::optional<AudioConverterStreamingAACWriterError> retainedFailure_;
};

}  // namespace korvello
