// `makeAudioRecordingRuntime`: builds a fresh recording runtime of the
// engine stored with a record, with its whole production object graph. It
// is the only place where the production capture, mixing, writing and
// stream parts are wired together; the runtimes accept substitutes for all
// of them. Nothing is shared between two runtimes but the microphone
// catalog, the normalizer and what the context references.
//
//   auto runtime = makeAudioRecordingRuntime(record.engineID, context, catalog, {normalizer});
//   co_await runtime->start(configuration, callbacks);
//
// Thread rule: main actor; no suspension and no input or output. Ownership
// rule: the caller owns the returned runtime; it shares the catalog and
// the normalizer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/audio_recording_runtime.h"
#include "audio/segmented_capture/segmented_capture_stream_backend.h"
#include "audio/support/post_recording_audio_normalizing.h"
#include "domain/languages/audio_recording_engine_id.h"

namespace korvello {

struct AudioRecordingRuntimeFactoryDependencies {
  // Proves a segmented recording's assembled audio decodable: the
  // post-recording normalizer, which lives above this layer.
  std::shared_ptr<PostRecordingAudioNormalizing> normalizer;
  // The sound server; empty: the user's.
  std::optional<std::string> soundServer;
  // The segmented capture's stream; absent: the production stream on the
  // sound server.
  std::function<std::shared_ptr<SegmentedCaptureStreamBackend>()> makeSegmentedCaptureStreamBackend;
};

// Never fails.
std::shared_ptr<AudioRecordingRuntime> makeAudioRecordingRuntime(
    AudioRecordingEngineID engineID, const AudioEngineRuntimeContext& context,
    std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices,
    const AudioRecordingRuntimeFactoryDependencies& dependencies);

}  // namespace korvello
