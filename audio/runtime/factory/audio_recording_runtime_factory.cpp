/*
 * Builds the object graph behind a recording runtime for whichever of two engines is asked for. A
 * factory call passes its stored device catalog and dependencies on to the free function, which
 * picks one of two builders local to this code; each fills a parts struct and moves it into the
 * runtime's own make function. The sound server setting is handed to the device, capture and
 * stream backends alike, so the parts of one runtime talk to the same server. The runtime maker
 * returned by none stands apart from this path and throws instead of building.
 */
#include "audio/runtime/factory/audio_recording_runtime_factory.h"

#include "audio/capture/audio_recording_failure.h"

#include "audio/capture/direct_microphone_capture_service.h"
#include "audio/capture/direct_microphone_device_query.h"
#include "audio/capture/microphone_capture_making.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "audio/capture/system_audio_capture_service.h"
#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "audio/mixing/stereo_audio_mixer.h"
#include "audio/runtime/default_input_device.h"
#include "audio/runtime/direct_capture_recording_runtime.h"
#include "audio/segmented_capture/production_segmented_capture_stream_backend.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_runtime.h"
#include "core/concurrency/main_actor.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"
#include "platform/audio/production_system_audio_tap_backend.h"

namespace korvello {

namespace {

// A new monitor over a device query of its own, for one runtime.
std::shared_ptr<SelectedMicrophoneDeviceLossMonitoring> makeLossMonitor(const std::optional<std::string>& server) {
  auto query = std::make_shared<DirectMicrophoneDeviceQuery>(std::make_shared<ProductionAudioDeviceBackend>(server),
                                                             MainActor::executor());
  return std::make_shared<DirectSelectedMicrophoneDeviceLossMonitor>(std::move(query));
}

std::shared_ptr<AudioRecordingRuntime> makeSegmentedCaptureRuntime(
    const AudioEngineRuntimeContext& context, std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices,
    const AudioRecordingRuntimeFactoryDependencies& dependencies) {
  SegmentedCaptureAudioEngineRuntime::Parts parts;
  parts.context = context;
  parts.microphoneDevices = std::move(microphoneDevices);
  // Kept in a local of the concrete type because the resolver below calls captureDeviceUniqueID on
  // it. One object serves as stream backend and as resolver.
  auto production = std::make_shared<ProductionSegmentedCaptureStreamBackend>(dependencies.soundServer);
  parts.backend = production;
  // The stream takes the source the microphone's UID names.
  parts.microphoneDeviceIDResolver = [production](const MicrophoneDevice& device) {
    // The lambda owns a reference of its own, so the backend lives as long as a copy of this
    // resolver does, even once the backend part is released.
    return production->captureDeviceUniqueID(device);
  };
  // The authorization object is made once, when the lambda is created; repeated requests, and
  // copies of the function, go through that same object.
  parts.microphonePermissionRequester = [authorization = std::make_shared<ProductionMicrophoneAuthorization>()] {
    return authorization->requestAuthorization();
  };
  parts.microphoneDeviceLossMonitor = makeLossMonitor(dependencies.soundServer);
  // Copied rather than moved: the dependencies are a const reference, and a factory passes the
  // same ones for its next runtime.
  parts.normalizer = dependencies.normalizer;
  return SegmentedCaptureAudioEngineRuntime::make(std::move(parts));
}

std::shared_ptr<AudioRecordingRuntime> makeDirectCaptureRuntime(
    const AudioEngineRuntimeContext& context, std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices,
    const AudioRecordingRuntimeFactoryDependencies& dependencies) {
  const std::optional<std::string> server = dependencies.soundServer;
  DirectCaptureRecordingRuntime::Parts parts;
  parts.context = context;
  parts.microphoneDevices = std::move(microphoneDevices);
  parts.systemCapture =
      std::make_shared<SystemAudioCaptureService>(std::make_shared<ProductionSystemAudioTapBackend>(server));
  parts.microphones = std::make_shared<DirectMicrophoneCaptures>(server);
  // Made before the mixer because both need it: the runtime holds the writer directly, and the
  // mixer gets the same instance.
  auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
      context.audioURL, std::make_unique<ProductionAudioConverterStreamingAACBackend>());
  parts.writer = writer;
  // The feed is optional. A context that leaves it unset still gives a working recording, just
  // without a live copy of the audio.
  parts.mixer = std::make_shared<StereoAudioMixer>(writer, context.progressiveAudioFeed);
  parts.defaultInput = std::make_shared<BackendDefaultInputDevice>(std::make_shared<ProductionAudioDeviceBackend>(server));
  return DirectCaptureRecordingRuntime::make(std::move(parts));
}

}  // namespace

std::shared_ptr<AudioRecordingRuntime> makeAudioRecordingRuntime(
    AudioRecordingEngineID engineID, const AudioEngineRuntimeContext& context,
    std::shared_ptr<MicrophoneDeviceProviding> microphoneDevices,
    const AudioRecordingRuntimeFactoryDependencies& dependencies) {
  // Only this value is tested for, so any other engine ID ends up with direct capture. A new
  // engine needs its own branch here.
  if (engineID == AudioRecordingEngineID::segmentedCapture) {
    return makeSegmentedCaptureRuntime(context, std::move(microphoneDevices), dependencies);
  }
  return makeDirectCaptureRuntime(context, std::move(microphoneDevices), dependencies);
}

namespace {

class NoAudioRecordingRuntimes final : public AudioRecordingRuntimeMaking {
public:
  std::shared_ptr<AudioRecordingRuntime> makeRuntime(AudioRecordingEngineID, AudioEngineRuntimeContext) override {
    throw AudioRecordingFailure("No recording runtime is available");
  }
};

}  // namespace

std::shared_ptr<AudioRecordingRuntimeMaking> AudioRecordingRuntimeMaking::none() {
  // Created at the first call and then shared by every caller; the object has no state, so sharing
  // it couples nobody.
  static const auto none = std::make_shared<NoAudioRecordingRuntimes>();
  return none;
}

std::shared_ptr<AudioRecordingRuntime> AudioRecordingRuntimeFactory::makeRuntime(AudioRecordingEngineID engineID,
                                                                                 AudioEngineRuntimeContext context) {
  // The catalog and dependencies are passed as copies or const references, so the factory keeps
  // its own and can make further runtimes.
  return makeAudioRecordingRuntime(engineID, context, microphoneDevices_, dependencies_);
}

}  // namespace korvello
