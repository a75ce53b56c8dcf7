#include "platform/audio/meeting_client_input_activity.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/audio/pulse_connection.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

extern char** environ;

namespace korvello {
namespace {

using testing::PrivatePulseAudioServer;
using MeetingReading = AudioInputActivityReading;

// A parecord of the test's own, stopped by its pid.
class MeetingRecorderProcess {
public:
  MeetingRecorderProcess(const PrivatePulseAudioServer& server, const std::string& properties) {
    std::vector<std::string> environment = {
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + server.directory(), "PULSE_SERVER=" + server.serverAddress(),
        "PULSE_CLIENTCONFIG=" + server.directory() + "/client.conf", "PULSE_COOKIE=" + server.directory() + "/cookie",
        "PULSE_PROP=" + properties};
    std::vector<std::string> argv = {"parecord", "--raw", "/dev/null"};
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, "parecord", nullptr, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  }
  ~MeetingRecorderProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

// Reads until the reading is `wanted` or the time is up; a stream takes a
// moment to appear.
bool meetingActivityReadsEventually(MeetingClientInputActivity& activity, MeetingReading wanted) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end)
    if (activity.read() == wanted) return true;
  return false;
}

TEST(MeetingClientInputActivity, StreamRule) {
  struct StreamRow {
    std::map<std::string, std::string> properties;
    bool counts;
  };
  const StreamRow rows[] = {
      {{{"application.process.binary", "zoom"}, {"application.process.id", "77"}}, true},
      {{{"application.process.binary", "Zoom"}}, false},
      {{{"application.process.binary", "zoom.real"}}, false},
      {{{"application.flatpak.id", "us.zoom.Zoom"}}, true},
      {{{"application.process.binary", "zoom"}, {"application.process.id", "42"}}, false},  // our own
      {{}, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(MeetingClientInputActivity::isMeetingClientStream(row.properties, "42"), row.counts);
}

TEST(MeetingClientInputActivity, PrivateServerReadings) {
  PrivatePulseAudioServer server;
  server.addNullSink("meeting-sink", "Meeting Sink", 48000, 1);
  MeetingClientInputActivity activity(server.serverAddress());
  EXPECT_EQ(activity.read(), MeetingReading::inactive);
  {
    MeetingRecorderProcess other(server, "application.process.binary=other");
    ASSERT_TRUE(other.started());
    MeetingRecorderProcess zoom(server, "application.process.binary=zoom");
    ASSERT_TRUE(zoom.started());
    EXPECT_TRUE(meetingActivityReadsEventually(activity, MeetingReading::active));
  }
  EXPECT_TRUE(meetingActivityReadsEventually(activity, MeetingReading::inactive));

  {
    // Fifty corked streams of the meeting client, ours but read as if they
    // came from another process: they do not count, and listing them stays
    // quick. One running stream of ours counts only without the own rule.
    MeetingClientInputActivity foreign(server.serverAddress(), std::string());
    std::int32_t status = 0;
    auto connection = PulseConnection::connect(server.serverAddress(), "meeting-streams", status);
    ASSERT_TRUE(connection);
    std::vector<pa_stream*> streams;
    auto openStream = [&](bool corked) {
      PulseConnection::Lock lock(*connection);
      pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
      pa_proplist* properties = pa_proplist_new();
      pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, "zoom");
      pa_stream* stream = pa_stream_new_with_proplist(connection->context(), "meeting", &spec, nullptr, properties);
      pa_proplist_free(properties);
      ASSERT_TRUE(stream);
      pa_stream_set_state_callback(
          stream, [](pa_stream*, void* owner) { static_cast<PulseConnection*>(owner)->signalLocked(); },
          connection.get());
      ASSERT_EQ(pa_stream_connect_record(stream, nullptr, nullptr,
                                         corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS),
                0);
      ASSERT_TRUE(connection->waitLocked([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; }));
      streams.push_back(stream);
    };
    for (int i = 0; i < 50; ++i) openStream(true);
    EXPECT_EQ(foreign.read(), MeetingReading::inactive);
    // The quickest of a few readings: a busy machine may preempt any one.
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto before = std::chrono::steady_clock::now();
      EXPECT_EQ(foreign.read(), MeetingReading::inactive);
      quickest = std::min(quickest, std::chrono::steady_clock::now() - before);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The bound holds for the normal build; the sanitizers slow every read.
    EXPECT_LT(quickest, std::chrono::milliseconds(5));
#endif

    openStream(false);
    EXPECT_EQ(foreign.read(), MeetingReading::active);
    EXPECT_EQ(activity.read(), MeetingReading::inactive);  // our own never counts

    PulseConnection::Lock lock(*connection);
    for (pa_stream* stream : streams) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
  }

  ::kill(server.pid(), SIGKILL);
  EXPECT_TRUE(meetingActivityReadsEventually(activity, MeetingReading::unknown));
}

}  // namespace
}  // namespace korvello
