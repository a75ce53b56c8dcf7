// The direct-capture runtime built from the real captures, mixer and writer
// against a private sound server: a recording of a microphone tone and
// played speech, the ways of ending it, a lost microphone, a new default
// output and a runtime dropped while recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "audio/capture/direct_microphone_capture_service.h"
#include "audio/capture/microphone_capture_making.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "audio/capture/system_audio_capture_service.h"
#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "audio/mixing/stereo_audio_mixer.h"
#include "audio/runtime/default_input_device.h"
#include "audio/runtime/direct_capture_recording_runtime.h"
#include "audio/runtime/testing/fake_audio_recording_sink.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/testing/main_loop_run.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"
#include "platform/audio/production_system_audio_tap_backend.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/audio/testing/real_time_pace.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::OwnProcessRecording;
using testing::kKeepsRealTimePace;
using testing::PrivatePulseAudioServer;
using Mode = RecordingInputMode;

constexpr double kRate = 48000;

std::shared_ptr<DirectMicrophoneDeviceQuery> queryOn(const PrivatePulseAudioServer& server) {
  return std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor());
}

std::vector<float> floats(const std::string& raw) {
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

// The least-squares fit of a 440 Hz sine and cosine to `count` frames of a
// channel from `start`: the tone's two components there.
struct ToneFit {
  double a = 0, b = 0;
  double amplitude() const { return std::hypot(a, b); }
  double at(std::size_t frame) const {
    const double t = 2 * std::numbers::pi * 440 * static_cast<double>(frame) / kRate;
    return a * std::sin(t) + b * std::cos(t);
  }
};
ToneFit fitTone(const std::vector<float>& x, std::size_t stride, std::size_t offset, std::size_t start,
                std::size_t count) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = 2 * std::numbers::pi * 440 * static_cast<double>(start + i) / kRate;
    const double s = std::sin(t), c = std::cos(t), v = x[(start + i) * stride + offset];
    ss += s * s, cc += c * c, sc += s * c, xs += v * s, xc += v * c;
  }
  const double det = ss * cc - sc * sc;
  return {(xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det};
}

// 50 ms windows: the level of `x` with its 440 Hz part taken out, so that
// speech shows apart from the tone. The tone is fitted in 10 ms steps and
// each window takes the median step, so the phase jumps of a microphone that
// delivers in bursts do not count.
std::vector<double> envelopeWithoutTone(const std::vector<float>& x, std::size_t stride, std::size_t offset) {
  const std::size_t step = 480, steps = 5;
  std::vector<double> levels;
  const std::size_t frames = x.size() / stride;
  for (std::size_t start = 0; start + step <= frames; start += step) {
    const ToneFit tone = fitTone(x, stride, offset, start, step);
    double energy = 0;
    for (std::size_t i = 0; i < step; ++i) {
      const double r = x[(start + i) * stride + offset] - tone.at(start + i);
      energy += r * r;
    }
    levels.push_back(std::sqrt(energy / step));
  }
  std::vector<double> envelope;
  for (std::size_t at = 0; at + steps <= levels.size(); at += steps) {
    std::vector<double> window(levels.begin() + at, levels.begin() + at + steps);
    std::nth_element(window.begin(), window.begin() + steps / 2, window.end());
    envelope.push_back(window[steps / 2]);
  }
  return envelope;
}

// The best normalized correlation of `b` shifted by 0..`maxLag` windows into `a`.
double bestCorrelation(const std::vector<double>& a, const std::vector<double>& b, std::size_t maxLag) {
  double best = -1;
  for (std::size_t lag = 0; lag <= maxLag && lag + b.size() <= a.size(); ++lag) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < b.size(); ++i) ma += a[lag + i], mb += b[i];
    ma /= b.size(), mb /= b.size();
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      ab += (a[lag + i] - ma) * (b[i] - mb), aa += (a[lag + i] - ma) * (a[lag + i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// How many 50 ms stretches of a channel carry a 440 Hz tone above `level`,
// with the channel scaled by `scale`. Short stretches, because a microphone
// that delivers in late bursts on a loaded machine breaks the tone's phase
// between them, and counted, because such a machine may also lose some.
std::size_t toneStretchesAbove(const std::vector<float>& x, std::size_t stride, std::size_t offset, double level,
                               double scale = 1) {
  const std::size_t window = 2400;
  std::size_t count = 0;
  for (std::size_t start = 0; (start + window) * stride <= x.size(); start += window) {
    if (scale * fitTone(x, stride, offset, start, window).amplitude() > level) ++count;
  }
  return count;
}

std::size_t entriesIn(const std::string& directory) {
  return std::stoul(PrivatePulseAudioServer::runProgram({"sh", "-c", "ls -A '" + directory + "' | wc -l"}));
}

class DirectCaptureRecordingRuntimeSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    server.addNullSink("speakers", "Speakers", 48000, 2);
    server.addNullSink("headset", "Headset", 48000, 2);
    server.setDefaultSink("speakers");
    usbMic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
    laptopMic = server.addPipeSource("laptop-mic", "Laptop Mic", 48000, 1, {"device.bus=pci"});
    server.setDefaultSource("usb-mic");
    // Null sinks deliver in small fragments only with a low-latency reader
    // after one suspension; a suspension while recording would be a change.
    readers.push_back(std::make_unique<OwnProcessRecording>(server.serverAddress(), "speakers.monitor"));
    readers.push_back(std::make_unique<OwnProcessRecording>(server.serverAddress(), "headset.monitor"));
    for (const char* sink : {"speakers", "headset"}) {
      server.pactl({"suspend-sink", sink, "1"});
      server.pactl({"suspend-sink", sink, "0"});
    }
    catalog = std::make_shared<MicrophoneDeviceCatalog>(queryOn(server));
    ASSERT_TRUE(loop.runUntil([&] { return catalog->devices().size() == 2 && catalog->systemDefaultDevice(); }));
    for (const MicrophoneDevice& device : catalog->devices()) {
      if (device.uid == "usb-mic") usb = device;
    }
    deviceBackend = std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress());
    recordings = joinPath(server.directory(), "records");
    ::mkdir(recordings.c_str(), 0700);
  }

  std::shared_ptr<DirectCaptureRecordingRuntime> make(const std::string& file) {
    DirectCaptureRecordingRuntime::Parts parts;
    parts.context.audioURL = FileURL::file(joinPath(recordings, file));
    parts.microphoneDevices = catalog;
    parts.microphones = std::make_shared<DirectMicrophoneCaptures>(server.serverAddress());
    system = std::make_shared<SystemAudioCaptureService>(
        std::make_shared<ProductionSystemAudioTapBackend>(server.serverAddress()));
    parts.systemCapture = system;
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        parts.context.audioURL, std::make_unique<ProductionAudioConverterStreamingAACBackend>());
    parts.writer = writer;
    parts.mixer = std::make_shared<StereoAudioMixer>(writer);
    parts.defaultInput = std::make_shared<BackendDefaultInputDevice>(deviceBackend);
    return DirectCaptureRecordingRuntime::make(std::move(parts));
  }

  template <class F>
  auto run(F fn) {
    return korvello::testing::runOnTestMainLoop(loop, std::move(fn), 60s);
  }

  void startRecording(const std::shared_ptr<DirectCaptureRecordingRuntime>& runtime) {
    AudioRecordingInputConfiguration both{Mode::microphoneAndSystemAudio, AudioRecordingInputConfiguration::Replace{usb}};
    AudioRecordingInputState state = run([&]() -> Task<AudioRecordingInputState> {
      co_return co_await runtime->start(both, sink);
    });
    ASSERT_EQ(state.inputMode, Mode::microphoneAndSystemAudio);
  }

  // Source outputs beside the two low-latency readers.
  std::size_t captureStreamCount() {
    const std::string list = server.pactl({"list", "short", "source-outputs"});
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) - readers.size();
  }

  // A tone written in real-time steps, as a microphone would deliver it.
  void writeTone(const PrivatePulseAudioServer::PipeSource& source, double seconds) {
    std::string raw = PrivatePulseAudioServer::runProgram({"sox", "-D", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e",
                                                           "signed-integer", "-L", "-t", "raw", "-", "synth",
                                                           std::to_string(seconds), "sine", "440", "vol", "0.5"});
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    const std::size_t step = 480;
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += step) {
      server.writeToPipeSource(source, std::span(samples).subspan(at, std::min(step, samples.size() - at)));
      next += 10ms;
      std::this_thread::sleep_until(next);  // pacing the signal, not waiting for our code
    }
  }

  TestMainLoop loop;
  PrivatePulseAudioServer server;
  PrivatePulseAudioServer::PipeSource usbMic;
  PrivatePulseAudioServer::PipeSource laptopMic;
  std::vector<std::unique_ptr<OwnProcessRecording>> readers;
  std::shared_ptr<MicrophoneDeviceCatalog> catalog;
  std::shared_ptr<ProductionAudioDeviceBackend> deviceBackend;
  MicrophoneDevice usb;
  std::string recordings;
  std::shared_ptr<SystemAudioCaptureService> system;
  std::shared_ptr<testing::FakeAudioRecordingSink> sink = std::make_shared<testing::FakeAudioRecordingSink>();
};

TEST_F(DirectCaptureRecordingRuntimeSoundServerTest, RecordsMicrophoneToneAndPlayedSpeechIntoBothChannels) {
  const std::string raw = joinPath(server.directory(), "raw.wav");
  const std::string speech = joinPath(server.directory(), "speech.wav");
  PrivatePulseAudioServer::runProgram(
      {"espeak-ng", "-w", raw, "Good morning everybody. Let us look at the numbers of the last quarter together."});
  PrivatePulseAudioServer::runProgram({"sox", "-D", raw, "-r", "48000", "-c", "2", "-b", "16", speech});

  auto runtime = make("meeting-audio.m4a");
  startRecording(runtime);
  EXPECT_EQ(readDefaultInputDevice(*deviceBackend), usb.audioDeviceID) << "capturing the output keeps the default input";
  std::thread microphone([&] { writeTone(usbMic, 5); });
  std::thread player([&] { server.play(speech, "speakers"); });
  microphone.join();
  player.join();
  AudioRecordingResult result =
      run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
  EXPECT_EQ(result.audioURL.fileSystemPath(), joinPath(recordings, "meeting-audio.m4a"));
  EXPECT_EQ(entriesIn(recordings), 1u) << "no temporary file is left";

  const std::vector<float> recorded = floats(PrivatePulseAudioServer::runProgram(
      {"ffmpeg", "-v", "error", "-i", result.audioURL.fileSystemPath(), "-f", "f32le", "-ac", "2", "-ar", "48000",
       "-"}));
  EXPECT_EQ(captureStreamCount(), 0u);
  if constexpr (!kKeepsRealTimePace) {
    // How much of each source the captures kept depends on the pace here:
    // both delivered and the mix became a playable recording.
    EXPECT_GT(sink->consumedBuffers(AudioInputSource::microphone), 0u);
    EXPECT_GT(sink->consumedBuffers(AudioInputSource::systemAudio), 0u);
    EXPECT_FALSE(recorded.empty());
    return;
  }
  ASSERT_GT(recorded.size(), 2u * 48000 * 4);
  const std::vector<float> played = floats(PrivatePulseAudioServer::runProgram(
      {"ffmpeg", "-v", "error", "-i", speech, "-f", "f32le", "-ac", "1", "-ar", "48000", "-"}));
  const std::vector<double> speechEnvelope = envelopeWithoutTone(played, 1, 0);
  // What the played speech alone, at half its level, passes for a tone.
  const std::size_t speechAsTone = toneStretchesAbove(played, 1, 0, 0.15, 0.5);
  for (std::size_t channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    // Half the microphone's 0.5 tone in each channel, for at least one
    // second of its five beyond what the speech alone gives.
    EXPECT_GE(toneStretchesAbove(recorded, 2, channel, 0.15), speechAsTone + 20);
    // The played speech, not just any sound: speech played in reverse has the
    // same levels in another order and scores far lower.
    const std::vector<double> envelope = envelopeWithoutTone(recorded, 2, channel);
    const double matched = bestCorrelation(envelope, speechEnvelope, 120);
    const double reversed =
        bestCorrelation(envelope, std::vector<double>(speechEnvelope.rbegin(), speechEnvelope.rend()), 120);
    EXPECT_GT(matched, 0.5);
    EXPECT_GT(matched, reversed + 0.2);
  }
}

TEST_F(DirectCaptureRecordingRuntimeSoundServerTest, CancelAndAbortLeaveNoFile) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "cancel");
    auto runtime = make(abort ? "aborted.m4a" : "cancelled.m4a");
    startRecording(runtime);
    writeTone(usbMic, 0.5);
    run([&]() -> Task<void> {
      if (abort) {
        co_await runtime->abortUnacceptedCapture();
      } else {
        co_await runtime->cancel();
      }
    });
    EXPECT_EQ(entriesIn(recordings), 0u);
    EXPECT_EQ(captureStreamCount(), 0u);
  }
}

TEST_F(DirectCaptureRecordingRuntimeSoundServerTest, LostMicrophoneFallsBackAndNewOutputIsRecovered) {
  auto runtime = make("meeting-audio.m4a");
  startRecording(runtime);
  writeTone(usbMic, 0.3);

  // Unplugged: the runtime moves to the other microphone and goes on. The
  // system capture's timeouts may report a stall first where the pace of
  // real time is not kept.
  server.unloadModule(usbMic.module);
  auto sourceChange = [&]() -> std::optional<AudioRecordingEvent::SourceChanged> {
    for (const AudioRecordingEvent& event : sink->events()) {
      if (const auto* changed = std::get_if<AudioRecordingEvent::SourceChanged>(&event.value)) return *changed;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(loop.runUntil([&] { return sourceChange().has_value(); }, 20s));
  if constexpr (kKeepsRealTimePace) {
    ASSERT_TRUE(std::holds_alternative<AudioRecordingEvent::SourceChanged>(sink->events()[0].value))
        << "nothing came before it";
  }
  const std::optional<AudioRecordingEvent::SourceChanged> changed = sourceChange();
  const auto* fallback = std::get_if<AudioRecordingSourceIssue::MicrophoneFallback>(&changed->issue.value);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->device.uid, "laptop-mic");
  EXPECT_EQ(runtime->inputState().inputMode, Mode::microphoneAndSystemAudio);
  const std::size_t before = sink->consumedBuffers(AudioInputSource::microphone);
  writeTone(laptopMic, 0.3);
  EXPECT_TRUE(loop.runUntil([&] { return sink->consumedBuffers(AudioInputSource::microphone) > before; }));

  // A new default output: a structural recovery under the next generation.
  sink->clearEvents();
  const std::uint64_t generation = system->captureGeneration();
  server.setDefaultSink("headset");
  auto readSteps = [&] {
    std::vector<std::string> steps;
    for (const AudioRecordingEvent& event : sink->events()) {
      const auto* recovery = std::get_if<AudioRecordingEvent::SystemAudioRecovery>(&event.value);
      if (!recovery) {
        steps.push_back("not a recovery");
      } else if (const auto* started = std::get_if<SystemAudioRecordingRecoveryEvent::Started>(&recovery->event.value)) {
        steps.push_back(started->reason == SystemAudioCaptureHealthState::RecoveryReason::structuralEvent
                            ? "started(structuralEvent)"
                            : "started(other)");
      } else if (std::holds_alternative<SystemAudioRecordingRecoveryEvent::Recovered>(recovery->event.value)) {
        steps.push_back("recovered");
      } else {
        steps.push_back("other");
      }
    }
    return steps;
  };
  if constexpr (kKeepsRealTimePace) {
    ASSERT_TRUE(loop.runUntil([&] { return sink->events().size() >= 2; }, 20s));
    EXPECT_THAT(readSteps(), ElementsAre("started(structuralEvent)", "recovered"));
    EXPECT_EQ(system->captureGeneration(), generation + 1);
  } else {
    // A stall may bring a recovery of its own, which then takes the new
    // output in place of the structural one.
    ASSERT_TRUE(loop.runUntil(
        [&] {
          const std::vector<std::string> steps = readSteps();
          return !steps.empty() && steps.back() == "recovered";
        },
        20s));
    EXPECT_GT(system->captureGeneration(), generation);
  }

  AudioRecordingResult result =
      run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
  EXPECT_EQ(entriesIn(recordings), 1u);
  (void)result;
}

TEST_F(DirectCaptureRecordingRuntimeSoundServerTest, RuntimeReleasedWhileRecordingLeavesNoCaptureStream) {
  auto runtime = make("meeting-audio.m4a");
  startRecording(runtime);
  EXPECT_EQ(captureStreamCount(), 2u);
  runtime.reset();
  loop.runUntilIdle();
  EXPECT_EQ(captureStreamCount(), 0u);
}

}  // namespace
}  // namespace korvello
