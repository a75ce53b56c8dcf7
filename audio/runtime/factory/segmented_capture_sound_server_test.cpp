// The runtimes the factory builds, on a private sound server: for both
// engines, with and without a progressive feed; the segmented capture's
// stream backend writes one track per source at its offset, follows a
// microphone switch and reports a dead server once; its runtime records a
// meeting with a pause, a resume and a microphone switch into segments and
// one audio file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/capture/direct_microphone_device_query.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/factory/audio_recording_runtime_factory.h"
#include "audio/segmented_capture/production_segmented_capture_stream_backend.h"
#include "audio/segmented_capture/segmented_capture_segment_manifest.h"
#include "audio/runtime/testing/counting_segments_root.h"
#include "audio/runtime/testing/fake_audio_recording_sink.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/testing/main_loop_run.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/audio/testing/speech_match.h"

namespace korvello {
namespace {

using testing::PrivatePulseAudioServer;
using Mode = RecordingInputMode;

// How well the played `reference` (48 kHz) is found in the recorded
// `signal` (48 kHz), piece by piece.
double speechFound(const std::vector<float>& signal, const std::vector<float>& reference) {
  // Both signals go through the same decimation, so they stay on one time scale. The tests compare
  // the score with lower bounds from 0.4 to 0.6.
  return testing::medianPieceMatch(testing::decimatedTo4k(signal), testing::decimatedTo4k(reference));
}

// The same over the whole sentence: a short piece may resemble other speech,
// so the absence of a voice is judged on the sentence.
double sentenceFound(const std::vector<float>& signal, const std::vector<float>& reference) {
  return testing::bestCorrelation(testing::decimatedTo4k(signal), testing::decimatedTo4k(reference), 1);
}

// Gives each test a sound server of its own with a default output, "speakers", and two virtual
// microphones, of which mic-a is the default. Tests play speech files into the sinks while a
// capture runs and then look for the same speech in what was written. Members are destroyed in
// reverse order, so the readers go before the server they are connected to, and the server before
// the loop.
class SegmentedCaptureSoundServerTest : public ::testing::Test {
public:
  SegmentedCaptureSoundServerTest() {
    server.addNullSink("speakers", "Speakers", 48000, 2);
    server.setDefaultSink("speakers");
    micA = server.addVirtualMicrophone("mic-a", "Microphone A");
    micB = server.addVirtualMicrophone("mic-b", "Microphone B");
    server.setDefaultSource("mic-a");
    // Null sinks deliver in small fragments only with a low-latency reader
    // and one suspension.
    for (const std::string sink : {"speakers", "mic-a.in", "mic-b.in"}) {
      // Kept in a member, so that each sink has its low-latency reader for the whole test and not
      // just during the suspension below.
      readers.push_back(std::make_unique<testing::OwnProcessRecording>(server.serverAddress(), sink + ".monitor"));
      server.pactl({"suspend-sink", sink, "1"});
      server.pactl({"suspend-sink", sink, "0"});
    }
    // Three different sentences, each in a voice of its own, so that a match with one of them says
    // which source was recorded.
    voiceA = speech("voice-a", "en", "Good morning everybody, this is the first microphone speaking.");
    voiceB = speech("voice-b", "en+f3", "And now the second microphone takes over the conversation.");
    others = speech("others", "de", "Die anderen Teilnehmer sprechen ueber die Zahlen des Quartals.");
  }

  // Renders the text to a WAV file in the server's folder and returns its path. Tests use the same
  // file twice: to play it and as the reference to search for.
  std::string speech(const std::string& name, const std::string& voice, const std::string& text) {
    const std::string wav = joinPath(server.directory(), name + ".wav");
    PrivatePulseAudioServer::runProgram({"espeak-ng", "-v", voice, "-w", wav, text});
    return wav;
  }

  template <class F>
  auto run(F fn) {
    // Drives the loop until the coroutine is done, for at most 30 seconds, and hands back its
    // result. Coroutines passed here may capture locals by reference, since the caller waits for
    // them.
    return korvello::testing::runOnTestMainLoop(loop, std::move(fn), std::chrono::seconds(30));
  }

  // Plays the files into their sinks at once and returns when all played.
  void play(const std::vector<std::pair<std::string, std::string>>& filesAndSinks) {
    // One thread per file, so that several files sound at the same time. The caller blocks in the
    // joins and this method does not drive the main loop, so main actor work has to wait for the
    // next run.
    std::vector<std::thread> players;
    for (const auto& [file, sink] : filesAndSinks) {
      // The names are copied into the thread; only the fixture is shared, through this.
      players.emplace_back([this, file, sink] { server.play(file, sink); });
    }
    for (auto& player : players) player.join();
  }

  std::vector<float> reference(const std::string& wav) { return testing::decodedMonoAt48k(wav); }

  std::size_t sourceOutputs() const {
    // The short listing has one line per record stream, so the newlines are the count. It covers
    // every stream on the server, whoever opened it; callers should compare it with an earlier
    // count and not with zero.
    const std::string listed = server.pactl({"list", "short", "source-outputs"});
    return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
  }

  // Whether a record stream reads from `source`, waiting a few seconds for
  // one to appear there (each look asks the server again).
  bool awaitRecordStreamOn(const std::string& source) const {
    // The limit is checked after each look, so there is at least one look however slow the server
    // is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      // Record streams are listed by the index of their source, not by its name, so the name is
      // translated first. With a source line "7 headphones.monitor", an output line beginning "12
      // 7" is a match. The index starts empty in every round because the source may appear later
      // or under a new number.
      std::string index;
      std::istringstream sources(server.pactl({"list", "short", "sources"}));
      for (std::string line; std::getline(sources, line);) {
        std::istringstream fields(line);
        std::string number, name;
        fields >> number >> name;
        if (name == source) index = number;
      }
      std::istringstream outputs(server.pactl({"list", "short", "source-outputs"}));
      for (std::string line; std::getline(outputs, line);) {
        std::istringstream fields(line);
        std::string number, sourceIndex;
        fields >> number >> sourceIndex;
        // Without the check for an empty index, a source not yet listed would match an output line
        // whose second field could not be read.
        if (!index.empty() && sourceIndex == index) return true;
      }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::shared_ptr<testing::FakeAudioRecordingSink> recordingSink = std::make_shared<testing::FakeAudioRecordingSink>();

  TestMainLoop loop;
  PrivatePulseAudioServer server;
  PrivatePulseAudioServer::VirtualMicrophone micA;
  PrivatePulseAudioServer::VirtualMicrophone micB;
  std::vector<std::unique_ptr<testing::OwnProcessRecording>> readers;
  std::string voiceA;
  std::string voiceB;
  std::string others;
};

TEST_F(SegmentedCaptureSoundServerTest, TheFactoryBuildsEitherEngineWithOrWithoutAFeed) {
  // One catalog serves all four runtimes below, as it would in a factory that makes one runtime
  // after another.
  auto catalog = std::make_shared<MicrophoneDeviceCatalog>(std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor()));
  AudioRecordingRuntimeFactoryDependencies dependencies;
  dependencies.normalizer = std::make_shared<testing::DecodingAudioNormalizer>();
  dependencies.soundServer = server.serverAddress();
  const AudioRecordingInputConfiguration systemOnly{Mode::systemAudioOnly,
                                                    AudioRecordingInputConfiguration::Replace{}};
  struct Case {
    AudioRecordingEngineID engine;
    bool withFeed;
  };
  // Numbers the audio files, factory-0 to factory-3, so that no case can pass on the file of an
  // earlier one. The segments share a root and are kept apart by their record IDs.
  int index = 0;
  for (const Case& c : {Case{AudioRecordingEngineID::directCaptureStreamingAAC, false},
                        Case{AudioRecordingEngineID::directCaptureStreamingAAC, true},
                        Case{AudioRecordingEngineID::segmentedCapture, false},
                        Case{AudioRecordingEngineID::segmentedCapture, true}}) {
    SCOPED_TRACE(std::string(rawValue(c.engine)) + (c.withFeed ? " with feed" : " without feed"));
    // New for each case, so that feed calls logged by an earlier case cannot satisfy the check at
    // the end.
    auto log = std::make_shared<testing::CallLog>();
    AudioEngineRuntimeContext context;
    context.recordID = Uuid::random();
    context.recordingAttemptID = Uuid::random();
    context.audioURL = FileURL::file(joinPath(server.directory(), "factory-" + std::to_string(index++) + ".m4a"));
    context.segmentedCaptureSegmentsRoot = FileURL::directory(joinPath(server.directory(), "segments"));
    // Counts how often the segments root is asked for, which shows when a runtime reads it.
    auto root = std::make_shared<testing::CountingSegmentsRoot>(context.segmentedCaptureSegmentsRoot);
    context.segmentedCaptureSegmentsRootProvider = root;
    context.recordingStagingRoot = FileURL::directory(joinPath(server.directory(), "live"));
    if (c.withFeed) context.progressiveAudioFeed = std::make_shared<testing::RecordingMixedOutputSink>(log);
    auto runtime = makeAudioRecordingRuntime(c.engine, context, catalog, dependencies);
    const bool segmented = c.engine == AudioRecordingEngineID::segmentedCapture;
    // The segment folder is the provider's root, read on every access.
    const FileURL segmentDirectory =
        context.segmentedCaptureSegmentsRoot.appending(context.recordID.lowercaseString(), true);
    EXPECT_EQ(runtime->segmentDirectoryURL(),
              segmented ? std::optional(segmentDirectory.fileSystemPath()) : std::nullopt);
    // Must stay before start. One read after building the runtime and asking once for its folder
    // means that building it reads nothing; direct capture has no segment folder and never asks.
    EXPECT_EQ(root->reads(), segmented ? 1 : 0);
    run([&]() -> Task<void> { co_await runtime->start(systemOnly, recordingSink); });
    // Checked as soon as start has returned: by then a segmented recording has its manifest,
    // before any segment is complete.
    EXPECT_EQ(runtime->didCreateManifest(), segmented);
    // Played between a completed start and the finish, so the whole sentence falls inside the
    // recording.
    play({{others, "speakers"}});
    AudioRecordingResult result = run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
    EXPECT_EQ(result.audioURL, context.audioURL);
    EXPECT_GT(speechFound(testing::decodedMonoAt48k(result.audioURL.fileSystemPath()), reference(others)), 0.5);
    // Only the direct capture feeds live transcription.
    EXPECT_EQ(!log->matching("feed:append").empty(), c.withFeed && !segmented);
  }
}

// Takes one backend through its whole life: capture with a first file, a second file after a
// microphone switch, a third that is cut off by the server's death, then the stop. The steps build
// on each other, and the stream is started only once.
TEST_F(SegmentedCaptureSoundServerTest, BackendWritesATrackPerSourceFollowsTheMicrophoneAndReportsADeadServerOnce) {
  auto backend = std::make_shared<ProductionSegmentedCaptureStreamBackend>(server.serverAddress());
  EXPECT_TRUE(run([&]() -> Task<bool> { co_return co_await backend->refreshShareableContent(); }));
  const std::string first = joinPath(server.directory(), "segment-a.mp4");
  const std::string second = joinPath(server.directory(), "segment-b.mp4");
  // Atomic, so the counts hold whichever thread the callbacks arrive on.
  std::atomic<int> microphoneBuffers{0};
  std::atomic<int> systemBuffers{0};
  std::atomic<int> failures{0};
  const std::set<AudioInputSource> bothSources{AudioInputSource::microphone, AudioInputSource::systemAudio};
  run([&]() -> Task<void> {
    // Starts the stream and the first file together. Later files are opened with startRecording on
    // the stream that is already running.
    co_await backend->startCapture(
        bothSources, bothSources, std::string("mic-a"), first,
        [&](AudioInputSource source, CapturedAudioBuffer) {
          ++(source == AudioInputSource::microphone ? microphoneBuffers : systemBuffers);
        },
        [&](std::exception_ptr) { ++failures; });
  });
  // Both voices sound at once, so the tracks can only pass the checks below if the sources are
  // kept apart.
  play({{voiceA, micA.sink}, {others, "speakers"}});
  auto written = run([&]() -> Task<std::optional<SegmentedCaptureRecordedSegment>> {
    // Ends the file but not the capture: the next steps change the microphone and open another
    // file without a new startCapture.
    co_return co_await backend->finishRecording();
  });
  ASSERT_TRUE(written.has_value());
  EXPECT_GT(written->durationSeconds, 2.0);
  EXPECT_GT(written->fileSize, 0);
  EXPECT_GT(microphoneBuffers.load(), 0);
  EXPECT_GT(systemBuffers.load(), 0);
  // Track 0 is the system audio, track 1 the microphone.
  const auto system = testing::decodedMonoAt48k(first, 0);
  const auto microphone = testing::decodedMonoAt48k(first, 1);
  EXPECT_GT(speechFound(system, reference(others)), 0.6);
  EXPECT_GT(speechFound(microphone, reference(voiceA)), 0.6);
  // The system audio played over the same stretch of time must not have leaked into the
  // microphone's track.
  EXPECT_LT(sentenceFound(microphone, reference(others)), 0.3);

  run([&]() -> Task<void> {
    // The switch comes between two files, so the second one holds mic-b from its first sample.
    co_await backend->updateConfiguration(bothSources, std::string("mic-b"));
    co_await backend->startRecording(second);
  });
  play({{voiceB, micB.sink}});
  run([&]() -> Task<void> { co_await backend->finishRecording(); });
  // The microphone keeps track 1 after the switch; the track belongs to the kind of source, not to
  // the device.
  EXPECT_GT(speechFound(testing::decodedMonoAt48k(second, 1), reference(voiceB)), 0.6);

  // A dead server stops the stream: one failure.
  const std::string third = joinPath(server.directory(), "segment-c.mp4");
  // A file is open when the server dies, so the failure hits a recording in progress.
  run([&]() -> Task<void> { co_await backend->startRecording(third); });
  ::kill(server.pid(), SIGKILL);
  // Waits for the first failure, then lets the loop run dry so that a second report already queued
  // would show up in the count.
  EXPECT_TRUE(loop.runUntil([&] { return failures.load() >= 1; }));
  loop.runUntilIdle();
  EXPECT_EQ(failures.load(), 1);
  // Stopping must still complete when the server is gone, and must not report the same loss again.
  run([&]() -> Task<void> { co_await backend->stopCapture(); });
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(SegmentedCaptureSoundServerTest, SystemAudioFollowsANewDefaultOutputMidRecording) {
  auto backend = std::make_shared<ProductionSegmentedCaptureStreamBackend>(server.serverAddress());
  const std::string file = joinPath(server.directory(), "following.mp4");
  const std::set<AudioInputSource> system{AudioInputSource::systemAudio};
  std::atomic<int> failures{0};
  run([&]() -> Task<void> {
    // No microphone UID is given, as system audio is the only source.
    co_await backend->startCapture(
        system, system, std::nullopt, file, [](AudioInputSource, CapturedAudioBuffer) {},
        [&](std::exception_ptr) { ++failures; });
  });
  play({{others, "speakers"}});
  // Headphones plugged in: the server makes them the default output.
  server.addNullSink("headphones", "Headphones", 48000, 2);
  // Comes after the first sentence has been played in full, so that sentence can only have come
  // from the speakers and the next one only from the headphones.
  server.setDefaultSink("headphones");
  // Playing before the capture has moved would lose the start of the sentence. The test opens no
  // reader on the new sink, so the stream found here is the backend's own.
  ASSERT_TRUE(awaitRecordStreamOn("headphones.monitor"));
  // The suspension has to follow the wait: the moved capture is the reader that this sink needs
  // for small fragments.
  server.pactl({"suspend-sink", "headphones", "1"});
  server.pactl({"suspend-sink", "headphones", "0"});
  play({{voiceA, "headphones"}});
  auto written = run([&]() -> Task<std::optional<SegmentedCaptureRecordedSegment>> {
    co_return co_await backend->finishRecording();
  });
  ASSERT_TRUE(written.has_value());
  // Both sentences are looked for in the same track of the same file, so following the output
  // neither starts a new file nor adds a track.
  const auto track = testing::decodedMonoAt48k(file, 0);
  EXPECT_GT(speechFound(track, reference(others)), 0.6);
  EXPECT_GT(speechFound(track, reference(voiceA)), 0.6);
  // A change of the default output is no failure, unlike the loss of the server.
  EXPECT_EQ(failures.load(), 0);
  run([&]() -> Task<void> { co_await backend->stopCapture(); });
}

TEST_F(SegmentedCaptureSoundServerTest, ARecordingWithPauseResumeAndSwitchBecomesOneAudioFile) {
  auto catalog = std::make_shared<MicrophoneDeviceCatalog>(std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor()));
  // The catalog fills while the loop runs, so the devices cannot be read right after it is made.
  ASSERT_TRUE(loop.runUntil([&] { return catalog->devices().size() >= 2; }));
  std::optional<MicrophoneDevice> deviceA;
  std::optional<MicrophoneDevice> deviceB;
  // Picked by UID, since the list may hold other devices and its order is not relied on.
  for (const auto& device : catalog->devices()) {
    if (device.uid == "mic-a") deviceA = device;
    if (device.uid == "mic-b") deviceB = device;
  }
  ASSERT_TRUE(deviceA && deviceB);

  AudioEngineRuntimeContext context;
  context.recordID = Uuid::random();
  context.recordingAttemptID = Uuid::random();
  context.audioURL = FileURL::file(joinPath(server.directory(), "meeting.m4a"));
  context.segmentedCaptureSegmentsRoot = FileURL::directory(joinPath(server.directory(), "segments"));
  context.recordingStagingRoot = FileURL::directory(joinPath(server.directory(), "live"));
  AudioRecordingRuntimeFactoryDependencies dependencies;
  dependencies.normalizer = std::make_shared<testing::DecodingAudioNormalizer>();
  dependencies.soundServer = server.serverAddress();
  auto runtime = makeAudioRecordingRuntime(AudioRecordingEngineID::segmentedCapture, context, catalog, dependencies);

  auto quietSink = std::make_shared<testing::FakeAudioRecordingSink>();
  const AudioRecordingInputConfiguration both{Mode::microphoneAndSystemAudio,
                                              AudioRecordingInputConfiguration::Replace{deviceA}};
  // Mode none stops both sources but keeps the chosen microphone, so the resume below needs to
  // name no device and continues on mic-a.
  const AudioRecordingInputConfiguration paused{Mode::none, AudioRecordingInputConfiguration::KeepCurrent{}};
  const AudioRecordingInputConfiguration resumed{Mode::microphoneAndSystemAudio,
                                                 AudioRecordingInputConfiguration::KeepCurrent{}};
  const AudioRecordingInputConfiguration switched{Mode::microphoneAndSystemAudio,
                                                  AudioRecordingInputConfiguration::Replace{deviceB}};
  run([&]() -> Task<void> { co_await runtime->start(both, quietSink); });
  // One after the other: the file mixes both sources, and speech laid over
  // the first voice would blur how much of it the file holds.
  play({{voiceA, micA.sink}});
  play({{others, "speakers"}});
  // Nothing is played between pause and resume, and the check of the total length below shows that
  // the paused time does not get into the file.
  run([&]() -> Task<void> { co_await runtime->apply(paused); });
  run([&]() -> Task<void> { co_await runtime->apply(resumed); });
  play({{others, "speakers"}});
  run([&]() -> Task<void> { co_await runtime->apply(switched); });
  play({{voiceB, micB.sink}});
  AudioRecordingResult result = run([&]() -> Task<AudioRecordingResult> { co_return co_await runtime->finish(); });
  EXPECT_EQ(result.audioURL, context.audioURL);

  // The manifest lies in a folder named after the record ID in lower case, and is still there
  // after finish.
  const FileURL manifestURL =
      context.segmentedCaptureSegmentsRoot.appending(context.recordID.lowercaseString() + "/manifest.json", false);
  const auto manifest = decodeSegmentManifest(readFileContents(manifestURL.fileSystemPath()));
  ASSERT_TRUE(manifest.has_value());
  // Start opens segment 0, resume segment 1 and the microphone switch segment 2. The pause only
  // ends a segment, so four configurations give three.
  ASSERT_EQ(manifest->segments.size(), 3u);
  double total = 0;
  const std::set<AudioInputSource> sources{AudioInputSource::microphone, AudioInputSource::systemAudio};
  // The expected microphone per segment: the one after the resume is still mic-a, and only the
  // switch brings mic-b.
  const char* uids[] = {"mic-a", "mic-a", "mic-b"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(manifest->segments[i].ordinal, static_cast<std::int64_t>(i));
    EXPECT_EQ(manifest->segments[i].activeSources, sources);
    EXPECT_EQ(manifest->segments[i].microphoneDeviceUID, uids[i]);
    total += manifest->segments[i].durationSeconds;
  }
  const auto audio = testing::decodedMonoAt48k(context.audioURL.fileSystemPath());
  // The joined file must be as long as its segments together. The tolerance of 0.25 seconds is
  // 12000 frames, for all the joins combined.
  EXPECT_NEAR(static_cast<double>(audio.size()) / 48000, total, 0.25);
  // The bound is lower than for single tracks: this is a mix of both sources, encoded once more.
  EXPECT_GT(speechFound(audio, reference(voiceA)), 0.4);
  EXPECT_GT(speechFound(audio, reference(voiceB)), 0.4);
  // The live files are gone from the staging folder once finish has returned.
  EXPECT_TRUE(directoryEntryNames(context.recordingStagingRoot.fileSystemPath()).empty());
}

// Compares the two ways a recording ends without finish. Cancelling deletes the live file;
// dropping the runtime keeps it as a complete, playable one. In both cases the capture stream has
// to disappear from the server.
TEST_F(SegmentedCaptureSoundServerTest, CancelAndADroppedRuntimeLeaveNoLiveFile) {
  auto catalog = std::make_shared<MicrophoneDeviceCatalog>(std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor()));
  AudioRecordingRuntimeFactoryDependencies dependencies;
  dependencies.normalizer = std::make_shared<testing::DecodingAudioNormalizer>();
  dependencies.soundServer = server.serverAddress();
  auto quietSink = std::make_shared<testing::FakeAudioRecordingSink>();
  const AudioRecordingInputConfiguration systemOnly{Mode::systemAudioOnly,
                                                    AudioRecordingInputConfiguration::Replace{}};
  for (const bool cancels : {true, false}) {
    SCOPED_TRACE(cancels ? "cancel" : "dropped");
    AudioEngineRuntimeContext context;
    context.recordID = Uuid::random();
    context.recordingAttemptID = Uuid::random();
    context.audioURL = FileURL::file(joinPath(server.directory(), "never.m4a"));
    context.segmentedCaptureSegmentsRoot = FileURL::directory(joinPath(server.directory(), "segments"));
    // Each case has a staging folder of its own, so its listing shows no file of the other case.
    context.recordingStagingRoot =
        FileURL::directory(joinPath(server.directory(), cancels ? "live-cancel" : "live-dropped"));
    // Taken before the runtime starts, because the server may already list other record streams.
    const std::size_t before = sourceOutputs();
    auto runtime = makeAudioRecordingRuntime(AudioRecordingEngineID::segmentedCapture, context, catalog, dependencies);
    run([&]() -> Task<void> { co_await runtime->start(systemOnly, quietSink); });
    play({{others, "speakers"}});
    // A recording of system audio alone opens exactly one stream.
    EXPECT_EQ(sourceOutputs(), before + 1);
    if (cancels) {
      run([&]() -> Task<void> { co_await runtime->cancel(); });
      EXPECT_TRUE(directoryEntryNames(context.recordingStagingRoot.fileSystemPath()).empty());
    } else {
      // This is the test's only reference to the runtime. Running the loop afterwards lets cleanup
      // queued on the main actor finish before the folder is read.
      runtime.reset();
      loop.runUntilIdle();
      // The released backend finished its segment and stopped the stream:
      // the live file is a whole file nobody writes any more.
      const auto names = directoryEntryNames(context.recordingStagingRoot.fileSystemPath());
      ASSERT_EQ(names.size(), 1u);
      const FileURL mixed = context.recordingStagingRoot.appending(names[0], false);
      // More than one second of audio at 48 kHz, so the file was closed with its sound and not
      // merely created.
      EXPECT_GT(testing::decodedMonoAt48k(mixed.fileSystemPath()).size(), 48000u);
    }
    // No capture of ours is left on the server.
    EXPECT_EQ(sourceOutputs(), before);
  }
}

}  // namespace
}  // namespace korvello
