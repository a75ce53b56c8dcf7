/*
 * Wires one microphone's capture together from production parts, with a device query, loss monitor
 * and permission check made afresh on each call.
 */
#include "audio/capture/microphone_capture_making.h"

#include "audio/capture/direct_microphone_capture_service.h"
#include "audio/capture/direct_microphone_device_query.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "core/concurrency/main_actor.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"

namespace korvello {

std::shared_ptr<AudioCaptureControlling> DirectMicrophoneCaptures::makeMicrophoneCapture(const MicrophoneDevice& device) {
  // The query and the capture each get a backend of their own, but both are given the same
  // server_, so the monitor watches the server the capture records from.
  auto query = std::make_shared<DirectMicrophoneDeviceQuery>(std::make_shared<ProductionAudioDeviceBackend>(server_),
                                                             MainActor::executor());
  return std::make_shared<DirectMicrophoneCaptureService>(
      device.audioDeviceID, std::make_shared<ProductionDirectCaptureBackend>(server_),
      std::make_shared<DirectSelectedMicrophoneDeviceLossMonitor>(std::move(query)),
      std::make_shared<ProductionMicrophoneAuthorization>());
}

}  // namespace korvello
