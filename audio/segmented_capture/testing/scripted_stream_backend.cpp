/*
 * Plays a capture stream from memory: operations log a line, run the script's hooks and keep just
 * enough state to tell whether the stream runs and which file is attached. Starting stores the
 * runtime's handlers, `deliver` and `fail` call copies of them from any thread, and stopping
 * clears them. The mutex covers the log, the handlers and the running flag, and is never held
 * while a hook or handler runs.
 */
#include "audio/segmented_capture/testing/scripted_stream_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/file_system.h"
#include "platform/media/audio_pcm_buffer.h"

namespace korvello::testing {

namespace {

// The set's ordering fixes the order of the names, so tests can compare whole lines; an empty set
// gives "-".
std::string names(const std::set<AudioInputSource>& sources) {
  std::string text;
  for (AudioInputSource source : sources) {
    if (!text.empty()) text += ",";
    text += rawValue(source);
  }
  return text.empty() ? "-" : text;
}

}  // namespace

void ScriptedStreamBackend::log(const std::string& call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Called after unlocking, so the hook may use `calls()` or `isCapturing()`, which take the same
  // mutex. If it throws, the line is already in the log.
  if (failWhen) failWhen(call);
}

void ScriptedStreamBackend::attach(const std::string& url) {
  if (!segmentTemplate.empty()) {
    std::ifstream in(segmentTemplate, std::ios::binary);
    std::ofstream out(url, std::ios::binary);
    out << in.rdbuf();
  } else {
    // Seven bytes, so a finish reports a `fileSize` of 7 when no template is set.
    std::ofstream(url, std::ios::binary) << "segment";
  }
  attached_ = url;
}

Task<bool> ScriptedStreamBackend::refreshShareableContent() {
  log("refreshShareableContent");
  co_return hasContent;
}

Task<void> ScriptedStreamBackend::startCapture(std::set<AudioInputSource> outputSources,
                                               std::set<AudioInputSource> configurationSources,
                                               std::optional<std::string> microphoneDeviceID,
                                               std::optional<std::string> recordingOutputURL, AudioHandler onAudio,
                                               FailureHandler onFailure) {
  (void)outputSources;
  const std::string call = "startCapture config=" + names(configurationSources) + " mic=" +
                           microphoneDeviceID.value_or("-") + " url=" +
                           (recordingOutputURL ? lastPathComponent(*recordingOutputURL) : std::string("-"));
  {
    std::lock_guard lock(mutex_);
    // A start on a running stream leaves no log line and keeps the first handlers.
    if (capturing_) co_return;
    // Set up before the script may fail the start, as a real stream is.
    onAudio_ = std::move(onAudio);
    onFailure_ = std::move(onFailure);
    capturing_ = true;
  }
  if (recordingOutputURL) attach(*recordingOutputURL);
  // Logged after the setup, so when `failWhen` throws here the stream counts as running with its
  // output attached, and `stopCapture` has something to clean up.
  log(call);
  if (afterCall) afterCall(call);
  co_return;
}

Task<void> ScriptedStreamBackend::startRecording(std::string url) {
  const std::string call = "startRecording " + lastPathComponent(url);
  log(call);
  // The refused call is already logged, but no file is created because the throw comes before
  // `attach`.
  if (!isCapturing()) {
    throw SegmentedCaptureAudioEngineError(SegmentedCaptureAudioEngineStage::recordingOutputStart, std::nullopt,
                                           "Capture stream is not started");
  }
  attach(url);
  if (afterCall) afterCall(call);
  co_return;
}

Task<void> ScriptedStreamBackend::updateConfiguration(std::set<AudioInputSource> sources,
                                                      std::optional<std::string> microphoneDeviceID) {
  const std::string call = "updateConfiguration config=" + names(sources) + " mic=" + microphoneDeviceID.value_or("-");
  log(call);
  if (afterCall) afterCall(call);
  // `call` lives in the coroutine frame, so the hook's reference to it stays valid while the
  // update is suspended.
  if (suspendAfter) co_await suspendAfter(call);
}

Task<std::optional<SegmentedCaptureRecordedSegment>> ScriptedStreamBackend::finishRecording() {
  log("finishRecording");
  // With nothing attached the call is still logged but reports no segment. If `failWhen` throws in
  // the line above, the output stays attached and a later finish can report it.
  if (!attached_) co_return std::nullopt;
  const std::string url = *attached_;
  attached_.reset();
  struct stat status {};
  // A file that is no longer there counts as size 0 instead of failing the finish.
  const std::int64_t size = ::stat(url.c_str(), &status) == 0 ? status.st_size : 0;
  co_return SegmentedCaptureRecordedSegment{recordedSeconds, size};
}

Task<std::optional<SegmentedCaptureAudioEngineError>> ScriptedStreamBackend::stopCapture() {
  attached_.reset();
  {
    std::lock_guard lock(mutex_);
    // Added directly and not through `log`, because `failWhen` could throw and a stop must not;
    // its failure is returned as a value.
    calls_.push_back("stopCapture");
    capturing_ = false;
    onAudio_ = nullptr;
    onFailure_ = nullptr;
  }
  co_return stopFailure;
}

void ScriptedStreamBackend::deliver(AudioInputSource source, std::uint32_t frames) const {
  AudioHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = onAudio_;
  }
  // Before a start and after a stop there is no handler, so the buffer is never built.
  if (!handler) return;
  auto buffer = std::make_shared<AudioPCMBuffer>(*AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 2), frames));
  buffer->setFrameLength(frames);
  // The buffer carries no lease, so the receiver has no pool slot to give back.
  handler(source, CapturedAudioBuffer(buffer, std::nullopt, std::nullopt));
}

void ScriptedStreamBackend::fail(std::exception_ptr error) const {
  FailureHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = onFailure_;
  }
  if (handler) handler(std::move(error));
}

std::vector<std::string> ScriptedStreamBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedStreamBackend::callsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  // Searches a snapshot and keeps call order; the prefix "start" finds both `startCapture` and
  // `startRecording` lines.
  for (const auto& call : calls()) {
    if (call.starts_with(prefix)) found.push_back(call);
  }
  return found;
}

bool ScriptedStreamBackend::isCapturing() const {
  std::lock_guard lock(mutex_);
  return capturing_;
}

}  // namespace korvello::testing
