// `makeAudioRecordingRuntime`: builds a fresh recording runtime of the
// engine stored with a record, with its whole production object graph. It
// is the only place where the production capture, mixing, writing and
// stream parts are wired together; the runtimes accept substitutes for all
// of them. Nothing is shared between two runtimes but the microphone
// catalog, the normalizer and what the context references.
//
//   auto runtime = makeAudioRecordingRuntime(record.engineID, context, catalog, {normalizer});
//   co_await runtime->start(configuration, sink);
//
// Thread rule: main actor; no suspension and no input or output. Ownership
// rule: the caller owns the returned runtime; it shares the catalog and
// the normalizer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/audio_recording_runtime.h"
#include "audio/support/post_recording_audio_normalizing.h"
#include "domain/languages/audio_recording_engine_id.h"

namespace korvello {

struct AudioRecordingRuntimeFactoryDependencies {
  // Proves a segmented recording's assembled audio decodable: the
  // post-recording normalizer, which lives above this layer.
  std::shared_ptr<PostRecordingAudioNormalizing> normalizer;
  // The sound server; empty: the user's.
  std::optional<std::string> soundServer;
};

// Makes a new, not yet started runtime of an engine, as a recording session
// asks for one; may throw.
class AudioRecordingRuntimeMaking {
public:
  virtual ~AudioRecordingRuntimeMaking() = default;
  // None: every call throws `AudioRecordingFailure`.
  static std::shared_ptr<AudioRecordingRuntimeMaking> none();
  virtual std::shared_ptr<AudioRecordingRuntime> makeRuntime(AudioRecordingEngineID engineID,
                                                             AudioEngineRuntimeContext context) = 0;
};

// Both engines on the given devices, through `makeAudioRecordingRuntime`.
class AudioRecordingRuntimeFactory final : public AudioRecordingRuntimeMaking {
public:
  AudioRecordingRuntimeFactory(std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices,
                               AudioRecordingRuntimeFactoryDependencies dependencies)
      : microphoneDevices_(std::move(microphoneDevices)), dependencies_(std::move(dependencies)) {}
  std::shared_ptr<AudioRecordingRuntime> makeRuntime(AudioRecordingEngineID engineID,
                                                     AudioEngineRuntimeContext context) override;

private:
  std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices_;
  AudioRecordingRuntimeFactoryDependencies dependencies_;
};

// Never fails.
std::shared_ptr<AudioRecordingRuntime> makeAudioRecordingRuntime(
    AudioRecordingEngineID engineID, const AudioEngineRuntimeContext& context,
    std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices,
    const AudioRecordingRuntimeFactoryDependencies& dependencies);

}  // namespace korvello
