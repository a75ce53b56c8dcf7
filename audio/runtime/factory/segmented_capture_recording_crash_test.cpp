// A segmented recording killed while it records leaves a live segment that
// decodes up to its last fragment: a child process records the system audio
// of a private sound server with the segmented-capture runtime, reports how
// many frames it had consumed and is killed with SIGKILL.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audio/runtime/factory/audio_recording_runtime_factory.h"
#include "audio/runtime/testing/fake_audio_recording_sink.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace korvello {
namespace {

using testing::PrivatePulseAudioServer;

// 161000 frames, about 3.35 seconds at 48 kHz: three whole one-second fragments and part of a
// fourth.
constexpr std::int64_t kRecordFrames = 3 * 48000 + 17000;

// The child half of the test below. It is disabled so that a normal run skips it; the parent
// starts it with a filter and the flag that runs disabled tests. Once it has reported, it stays in
// its last loop until it is killed.
TEST(SegmentedCaptureRecordingCrashChild, DISABLED_RecordUntilKilled) {
  const char* server = std::getenv("KORVELLO_SEGMENT_CRASH_SERVER");
  const char* directory = std::getenv("KORVELLO_SEGMENT_CRASH_DIRECTORY");
  const char* fdText = std::getenv("KORVELLO_SEGMENT_CRASH_REPORT_FD");
  // Returning here ends the child without a report; the parent then reads nothing from the pipe
  // and fails its own check.
  ASSERT_TRUE(server && directory && fdText);
  TestMainLoop loop;
  AudioEngineRuntimeContext context;
  context.recordID = Uuid::random();
  context.recordingAttemptID = Uuid::random();
  context.audioURL = FileURL::file(joinPath(directory, "never.m4a"));
  context.segmentedCaptureSegmentsRoot = FileURL::directory(joinPath(directory, "segments"));
  // The parent lists this same "live" folder after the kill, so the two names must stay equal.
  context.recordingStagingRoot = FileURL::directory(joinPath(directory, "live"));
  AudioRecordingRuntimeFactoryDependencies dependencies;
  dependencies.normalizer = std::make_shared<testing::DecodingAudioNormalizer>();
  dependencies.soundServer = std::string(server);
  auto runtime = makeAudioRecordingRuntime(AudioRecordingEngineID::segmentedCapture, context,
                                           std::make_shared<testing::FakeMicrophoneDevices>(), dependencies);
  auto sink = std::make_shared<testing::FakeAudioRecordingSink>();
  const AudioRecordingInputConfiguration systemOnly{RecordingInputMode::systemAudioOnly,
                                                    AudioRecordingInputConfiguration::Replace{}};
  std::atomic<bool> started{false};
  // The start runs as a main actor task while the loop below is driven. The flag is set only after
  // start has returned, so an exception from it leaves the flag false.
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await runtime->start(systemOnly, sink);
    started = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return started.load() && sink->consumedFrames() >= kRecordFrames; }));
  // A snapshot, as the recording goes on while it is reported. The file may therefore hold more
  // than this count, which is why the parent checks a lower bound only.
  const std::int64_t frames = sink->consumedFrames();
  // The count travels as raw bytes, which fits because the same binary is at both ends of the
  // pipe. A failed write leaves at once with an exit code, which the parent tells apart from death
  // by signal.
  if (::write(std::atoi(fdText), &frames, sizeof frames) != sizeof frames) std::_Exit(4);
  // Neither finish nor a destructor runs, so nothing completes the live file before the kill. The
  // loop is needed because pause returns after a handled signal.
  for (;;) ::pause();
}

TEST(SegmentedCaptureRecordingCrash, AKilledRecordingLeavesALiveSegmentThatDecodesToItsLastSecond) {
  PrivatePulseAudioServer server;
  server.addNullSink("speakers", "Speakers", 48000, 2);
  server.setDefaultSink("speakers");
  // Small fragments from the null sink (see the sound server tests).
  testing::OwnProcessRecording reader(server.serverAddress(), "speakers.monitor");
  server.pactl({"suspend-sink", "speakers", "1"});
  server.pactl({"suspend-sink", "speakers", "0"});

  // The child writes to report[1] and the parent reads report[0]. The descriptors carry no
  // close-on-exec flag, so the write end survives the exec and its number can be passed as text.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child replaces itself with this same test binary, so the recording runs in a fresh process
  // image and not in a forked copy of the parent's threads and locks. The environment carries the
  // parameters; exit code 127 is reached only if the exec fails.
  if (child == 0) {
    ::close(report[0]);
    ::setenv("KORVELLO_SEGMENT_CRASH_SERVER", server.serverAddress().c_str(), 1);
    ::setenv("KORVELLO_SEGMENT_CRASH_DIRECTORY", server.directory().c_str(), 1);
    ::setenv("KORVELLO_SEGMENT_CRASH_REPORT_FD", std::to_string(report[1]).c_str(), 1);
    ::execl("/proc/self/exe", "segment-crash-child", "--gtest_also_run_disabled_tests",
            "--gtest_filter=SegmentedCaptureRecordingCrashChild.DISABLED_RecordUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  std::int64_t consumed = 0;
  pollfd ready{report[0], POLLIN, 0};
  // Waits up to 30 seconds. The parent has closed its own write end, so a child that exits early
  // closes the last one: poll returns, read gives 0 bytes and the result is false without waiting
  // out the time.
  const bool reported = ::poll(&ready, 1, 30000) == 1 && ::read(report[0], &consumed, sizeof consumed) == sizeof consumed;
  ::close(report[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked only after the child was killed and reaped, so a failure here leaves no process
  // behind.
  ASSERT_TRUE(reported) << "the child did not record";
  EXPECT_TRUE(WIFSIGNALED(status));

  const std::string live = joinPath(server.directory(), "live");
  const auto names = directoryEntryNames(live);
  ASSERT_EQ(names.size(), 1u);
  const std::string raw = joinPath(server.directory(), "decoded.f32");
  // Decodes to raw mono 32-bit floats at 48 kHz without a header, so the byte size divided by four
  // is the number of frames.
  PrivatePulseAudioServer::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", joinPath(live, names[0]),
                                       "-ac", "1", "-ar", "48000", "-f", "f32le", raw});
  const auto decoded = static_cast<std::int64_t>(readFileContents(raw).size() / sizeof(float));
  // The file lacks at most its last (one-second) fragment and the packets
  // the encoder holds back; what was consumed never ran ahead of the file.
  EXPECT_GE(decoded, consumed - 48000 - 3 * 1024) << "consumed " << consumed;
  // Does not depend on the reported count. For 161000 consumed frames the bound above is 161000 -
  // 48000 - 3072 = 109928; for a very small count it would be negative and even an empty file
  // would pass it.
  EXPECT_GT(decoded, 48000);
}

}  // namespace
}  // namespace korvello
