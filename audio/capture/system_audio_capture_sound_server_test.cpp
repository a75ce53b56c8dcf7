// The system-audio capture against a private sound server: the monitor of
// the default sink, a change of the default sink and the rebuild it asks
// for, the output-activity probe, silence detection, a released service and
// a server that dies.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/capture/system_audio_capture_service.h"
#include "core/file_system.h"
#include "platform/audio/production_system_audio_tap_backend.h"
#include "platform/audio/testing/own_process_playback.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/audio/testing/real_time_pace.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::OwnProcessPlayback;
using testing::OwnProcessRecording;
using testing::kKeepsRealTimePace;
using testing::PrivatePulseAudioServer;
using HealthEvent = SystemAudioCaptureHealthEvent;
using Reason = SystemAudioCaptureHealthState::RecoveryReason;

// What a capture delivered: how many buffers carried sound, health events
// and interruptions.
class Heard {
public:
  void attach(SystemAudioCaptureService& service) {
    service.setOnBufferCaptured([this](const CapturedAudioBuffer& b) {
      const auto* samples = static_cast<const float*>(b.buffer->audioBufferList()[0].data);
      const std::uint32_t count = b.buffer->frameLength() * b.buffer->format().channelCount;
      float peak = 0;
      for (std::uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
      std::lock_guard lock(mutex_);
      if (peak > 0.01f) ++loud_;
      changed_.notify_all();
    });
    service.setOnCaptureInterrupted([this] {
      std::lock_guard lock(mutex_);
      ++interruptions_;
      changed_.notify_all();
    });
    service.setOnHealthEvent([this](const HealthEvent& event) {
      std::lock_guard lock(mutex_);
      health_.push_back(event);
      changed_.notify_all();
    });
  }
  template <class P>
  bool waitFor(P predicate, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(*this); });
  }
  int loud() {
    std::lock_guard lock(mutex_);
    return loud_;
  }
  std::vector<HealthEvent> health() {
    std::lock_guard lock(mutex_);
    return health_;
  }
  int interruptions() {
    std::lock_guard lock(mutex_);
    return interruptions_;
  }
  void resetLoud() {
    std::lock_guard lock(mutex_);
    loud_ = 0;
  }

  int loud_ = 0;  // the predicates read these with the lock held
  int interruptions_ = 0;
  std::vector<HealthEvent> health_;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// paplay on a thread of its own; a server that dies under it is no failure here.
class BackgroundPlay {
public:
  BackgroundPlay(const PrivatePulseAudioServer& server, std::string file, std::string sink)
      : thread_([&server, file = std::move(file), sink = std::move(sink)] {
          try {
            server.play(file, sink);
          } catch (const std::exception&) {
          }
        }) {}
  ~BackgroundPlay() { thread_.join(); }

private:
  std::thread thread_;
};

bool isRecoveryRequestFor(const HealthEvent& event, std::uint64_t generation) {
  const SystemAudioCaptureRecoveryRequest* request = event.recoveryRequest();
  return request && request->generation == generation;
}

// Source outputs beside the two low-latency readers.
std::size_t captureStreamCount(const PrivatePulseAudioServer& server) {
  const std::string list = server.pactl({"list", "short", "source-outputs"});
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) - 2;
}

TEST(SystemAudioCaptureSoundServerTest, CaptureRebuildProbeSilenceReleaseAndLoss) {
  PrivatePulseAudioServer server;
  server.addNullSink("speakers", "Speakers", 48000, 2);
  server.addNullSink("headset", "Headset", 48000, 2);
  server.setDefaultSink("speakers");
  // A null sink works in long blocks until a low-latency reader is there
  // and the sink was suspended once; a suspension while capturing would be
  // a structural event, so it happens now.
  OwnProcessRecording speakersReader(server.serverAddress(), "speakers.monitor");
  OwnProcessRecording headsetReader(server.serverAddress(), "headset.monitor");
  for (const char* sink : {"speakers", "headset"}) {
    server.pactl({"suspend-sink", sink, "1"});
    server.pactl({"suspend-sink", sink, "0"});
  }

  const std::string raw = joinPath(server.directory(), "raw.wav");
  const std::string speech = joinPath(server.directory(), "speech.wav");
  const std::string silence = joinPath(server.directory(), "silence.wav");
  const std::string speechThenSilence = joinPath(server.directory(), "speech-then-silence.wav");
  PrivatePulseAudioServer::runProgram({"espeak-ng", "-w", raw, "Welcome everybody."});
  PrivatePulseAudioServer::runProgram({"sox", "-D", raw, "-r", "48000", "-c", "2", "-b", "16", speech});
  PrivatePulseAudioServer::runProgram({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", silence, "trim", "0", "4"});
  PrivatePulseAudioServer::runProgram({"sox", "-D", speech, silence, speechThenSilence});

  auto backend = std::make_shared<ProductionSystemAudioTapBackend>(server.serverAddress());

  // Speech played into the default sink arrives under generation 1, through
  // one private capture stream.
  auto capture = std::make_unique<SystemAudioCaptureService>(backend);
  Heard heard;
  heard.attach(*capture);
  capture->start();
  EXPECT_EQ(capture->captureGeneration(), 1u);
  EXPECT_EQ(captureStreamCount(server), 1u);
  server.play(speech, "speakers");
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.loud_ > 0; }));

  // A new default sink: one structural recovery request; the rebuild follows it.
  server.setDefaultSink("headset");
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return !h.health_.empty(); }, 10s));
  if constexpr (kKeepsRealTimePace) {
    EXPECT_EQ(heard.health(), std::vector<HealthEvent>{HealthEvent::recoveryRequested(Reason::structuralEvent, 1)});
  } else {
    // A stall may have asked first, for a reason of its own.
    EXPECT_TRUE(isRecoveryRequestFor(heard.health()[0], 1));
  }
  EXPECT_EQ(capture->restartCapture(1, false), 2u);
  EXPECT_EQ(capture->restartCapture(1, false), 2u);
  EXPECT_EQ(captureStreamCount(server), 1u);
  heard.resetLoud();
  server.play(speech, "speakers");  // the old output is no longer heard
  EXPECT_EQ(heard.loud(), 0);
  server.play(speech, "headset");
  ASSERT_TRUE(heard.waitFor([](Heard& h) { return h.loud_ > 0; }));
  if constexpr (kKeepsRealTimePace) {
    EXPECT_EQ(heard.health(), (std::vector<HealthEvent>{HealthEvent::recoveryRequested(Reason::structuralEvent, 1),
                                                  HealthEvent::signalConfirmed(2)}));
  }

  // The probe: our own playback is not another process's; paplay is.
  {
    OwnProcessPlayback own(server.serverAddress(), "headset");
    EXPECT_EQ(backend->isAnyOtherProcessRunningOutput(::getpid()), false);
    BackgroundPlay play(server, speech, "headset");
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
      seen = backend->isAnyOtherProcessRunningOutput(::getpid()) == true;
      if (!seen) std::this_thread::sleep_for(10ms);  // polling the server, not waiting for our code
    }
    EXPECT_TRUE(seen);
  }

  // Released while running: nothing keeps capturing.
  capture.reset();
  EXPECT_EQ(captureStreamCount(server), 0u);

  // Digital silence after speech, while paplay still plays it.
  SystemAudioCaptureServiceConfiguration quick;
  quick.healthConfiguration = {2s, 1s, 250ms, 10s};
  SystemAudioCaptureService silenceCapture(backend, quick);
  Heard quiet;
  quiet.attach(silenceCapture);
  silenceCapture.start();
  {
    BackgroundPlay play(server, speechThenSilence, "headset");
    ASSERT_TRUE(quiet.waitFor([](Heard& h) { return !h.health_.empty(); }, 20s));
    if constexpr (kKeepsRealTimePace) {
      EXPECT_EQ(quiet.health()[0], HealthEvent::recoveryRequested(Reason::exactZeroBuffers, 1));
      EXPECT_GT(quiet.loud(), 0);
    } else {
      // A stall's timeout may come before the silence is confirmed.
      EXPECT_TRUE(isRecoveryRequestFor(quiet.health()[0], 1));
    }

    // The server dies: the capture is interrupted once.
    ::kill(server.pid(), SIGKILL);
    ASSERT_TRUE(quiet.waitFor([](Heard& h) { return h.interruptions_ > 0; }, 10s));
  }
  silenceCapture.stop();
  EXPECT_EQ(quiet.interruptions(), 1);
  EXPECT_FALSE(silenceCapture.isRunning());
}

}  // namespace
}  // namespace korvello
