/*
 * Checks the detector's time arithmetic, its error paths and the lifetime of its contexts against
 * a table of fake library functions, then runs the real model once over synthesized speech. The
 * fakes share one global record: a test scripts the answers there, calls the detector through a
 * blocking wait, and reads back the parameters and the counts of loads, runs and frees. The
 * fixture resets that record before each test, so the counts in a test start from zero but add up
 * across the calls within it.
 */
#include "transcription/whisper/silero_batch_speech_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/concurrency/testing/blocking_wait.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "transcription/whisper/testing/fake_mono_audio_reader.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello {
namespace {

using testing::blockingWait;
using testing::FakeModelResourceChecker;
using testing::FakeMonoAudioReader;

// A stand-in for whisper.cpp's voice-activity functions: each run over a
// buffer answers the next scripted list (hundredths of a second), or fails
// when the script says so. One test at a time uses it.
struct FakeVad {
  // One entry is used up by each run. An entry of `nullopt` makes the run fail; an empty script
  // makes it succeed with no segments.
  std::deque<std::optional<std::vector<WhisperVadRawSegment>>> script;
  // The list answered last. The count and time fakes read it whatever handle they get, so only one
  // list can be in use at a time.
  std::vector<WhisperVadRawSegment> current;
  int loads = 0;
  bool loadFails = false;
  std::string loadedPath;
  whisper_vad_context_params contextParams{};
  int runs = 0;
  whisper_vad_params params{};
  int contextFrees = 0;
  int listFrees = 0;
};
// Global because the table holds plain function pointers, which cannot carry a fixture with them.
FakeVad vad;
// Only the addresses of these two are used, as non-null handles; nothing reads through them.
int fakeVadStorage;
int fakeListStorage;

whisper_vad_context* fakeVadInit(const char* path, whisper_vad_context_params params) {
  ++vad.loads;
  vad.loadedPath = path;
  vad.contextParams = params;
  // `errno` is left alone on failure, so the detector does not take it for a memory shortage.
  return vad.loadFails ? nullptr : reinterpret_cast<whisper_vad_context*>(&fakeVadStorage);
}
whisper_vad_segments* fakeVadRun(whisper_vad_context*, whisper_vad_params params, const float*, int) {
  ++vad.runs;
  vad.params = params;
  std::optional<std::vector<WhisperVadRawSegment>> answer;
  if (!vad.script.empty()) {
    answer = vad.script.front();
    vad.script.pop_front();
  } else {
    answer.emplace();
  }
  // Null is how a failed run shows itself; no list was handed out, so none is to be freed.
  if (!answer) return nullptr;
  vad.current = *answer;
  return reinterpret_cast<whisper_vad_segments*>(&fakeListStorage);
}
int fakeVadCount(whisper_vad_segments*) { return static_cast<int>(vad.current.size()); }
float fakeVadT0(whisper_vad_segments*, int i) { return vad.current[i].t0; }
float fakeVadT1(whisper_vad_segments*, int i) { return vad.current[i].t1; }
void fakeVadFreeList(whisper_vad_segments*) { ++vad.listFrees; }
void fakeVadFree(whisper_vad_context*) { ++vad.contextFrees; }

// Replaces only the functions the detector needs faked; the other entries, the default parameters
// among them, stay as `WhisperLibrary` sets them.
WhisperLibrary fakeVadLibrary() {
  WhisperLibrary library;
  library.vadInitFromFile = &fakeVadInit;
  library.vadSegmentsFromSamples = &fakeVadRun;
  library.vadSegmentCount = &fakeVadCount;
  library.vadSegmentT0 = &fakeVadT0;
  library.vadSegmentT1 = &fakeVadT1;
  library.vadFreeSegments = &fakeVadFreeList;
  library.vadFree = &fakeVadFree;
  return library;
}

ModelResourceReadiness sileroAt(const std::string& path) {
  return ModelResourceReadiness::ready({sileroModelResourceID, FileURL::file(path), {}});
}

class DetectorOverFakeLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    // Clears the counts and the script that an earlier test left in the global record.
    vad = FakeVad();
    checker->setReadiness(sileroModelResourceID, sileroAt("/models/silero.onnx"));
  }
  std::shared_ptr<SileroBatchSpeechDetector> makeDetector(std::vector<float> samples = {}) {
    reader = std::make_shared<FakeMonoAudioReader>(std::move(samples));
    return std::make_shared<SileroBatchSpeechDetector>(reader, checker, SileroVADConfiguration::wholeRecording(),
                                                       library);
  }
  // Detectors and contexts refer to this table, so it lives in the fixture, which outlasts the
  // locals of a test body.
  WhisperLibrary library = fakeVadLibrary();
  std::shared_ptr<FakeModelResourceChecker> checker = std::make_shared<FakeModelResourceChecker>();
  // Kept so that a test can make the reader of its latest detector fail.
  std::shared_ptr<FakeMonoAudioReader> reader;
};

TEST_F(DetectorOverFakeLibrary, BufferDetectionShiftsAndClampsTable) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<WhisperVadRawSegment> found;
    double startTime;
    double duration;
    std::size_t sampleCount;
    std::vector<SpeechInterval> expected;
    int libraryRuns;
  };
  // Segment times are hundredths of a second and the other times are seconds. In the last row but
  // one, 10 to 20 is 0.1 to 0.2 s, shifted by 2 to 2.1 to 2.2, while its two neighbours are
  // skipped without spoiling it. Rows with an unusable start or duration still expect one run, as
  // the times are judged after the model has answered.
  const Case cases[] = {
      {"clamped to the buffer", {{-20, 50}}, 10, 0.3, 4800, {{10.0, 10.3}}, 1},
      {"wholly after the buffer", {{40, 60}, {5, 10}}, 0, 0.3, 4800, {{0.05, 0.1}}, 1},
      {"negative start", {{0, 20}}, -1, 0.3, 4800, {}, 1},
      {"zero duration", {{0, 20}}, 0, 0, 4800, {}, 1},
      {"not-a-number time skipped", {{nan, 20}, {0, nan}, {10, 20}}, 2, 1, 16000, {{2.1, 2.2}}, 1},
      {"empty buffer", {{0, 20}}, 0, 1, 0, {}, 0},
  };
  auto detector = makeDetector();
  auto context = blockingWait([&]() -> Task<std::shared_ptr<SileroBatchSpeechDetector::VADContext>> {
    co_return co_await detector->loadContext(FileURL::file("/models/silero.onnx"));
  });
  const SileroVADConfiguration progressive = SileroVADConfiguration::progressiveBuffer();
  for (const Case& c : cases) {
    vad.runs = 0;
    vad.script = {c.found};
    auto intervals = detector->detectSpeech(std::vector<float>(c.sampleCount, 0.1f), *context, progressive,
                                            c.startTime, c.duration);
    ASSERT_EQ(intervals.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      EXPECT_NEAR(intervals[i].startTime, c.expected[i].startTime, 1e-6) << c.name;
      EXPECT_NEAR(intervals[i].endTime, c.expected[i].endTime, 1e-6) << c.name;
    }
    EXPECT_EQ(vad.runs, c.libraryRuns) << c.name;
  }
  // Six rows, of which the empty buffer never reached the library: five lists handed out, five
  // freed, also where no interval came of them.
  EXPECT_EQ(vad.listFrees, 5);
  // These are the parameters of the last run, so they show that the configuration passed to the
  // call was used and not the whole-recording one the detector was built with.
  EXPECT_EQ(vad.params.min_speech_duration_ms, 0);
  EXPECT_EQ(vad.params.samples_overlap, 0.0f);
  EXPECT_EQ(vad.params.speech_pad_ms, 100);
  EXPECT_EQ(vad.params.threshold, 0.5f);
  EXPECT_EQ(vad.contextParams.use_gpu, false);
  EXPECT_GE(vad.contextParams.n_threads, 2);
  EXPECT_LE(vad.contextParams.n_threads, 8);

  // The assignment also throws away the entry that the empty-buffer row left unused.
  vad.script = {std::nullopt};
  EXPECT_THROW(detector->detectSpeech(std::vector<float>(160, 0.1f), *context, progressive, 0, 0.01),
               SileroBatchSpeechDetectorError);
  // A failed run must not free the context: the one free comes only now, with the last reference.
  context.reset();
  EXPECT_EQ(vad.contextFrees, 1);
}

TEST_F(DetectorOverFakeLibrary, WholeFileScanMergesWindowsAndFreesItsContext) {
  // 65 s: windows start at 0, 29.9 and 59.8.
  auto detector = makeDetector(std::vector<float>(16000 * 65, 0.1f));
  // One list for each window, in order, with times counted from the start of that window.
  vad.script = {std::vector<WhisperVadRawSegment>{{100, 500}, {2950, 3000}},  // speech across the overlap
                std::vector<WhisperVadRawSegment>{{0, 300}},
                std::vector<WhisperVadRawSegment>{{100, 900}}};
  auto intervals = blockingWait([&]() -> Task<std::vector<SpeechInterval>> {
    co_return co_await detector->detectSpeech(FileURL::file("/rec/audio.m4a"));
  });
  // The second window's 0 to 3 s is 29.9 to 32.9 in the file and joins the 29.5 to 30.0 found by
  // the first. The third window's 1 to 9 s would be 60.8 to 68.8, but the window holds only 5.2 s,
  // so it ends at 65.0.
  ASSERT_EQ(intervals.size(), 3u);
  EXPECT_NEAR(intervals[0].startTime, 1.0, 1e-6);
  EXPECT_NEAR(intervals[0].endTime, 5.0, 1e-6);
  EXPECT_NEAR(intervals[1].startTime, 29.5, 1e-6);
  EXPECT_NEAR(intervals[1].endTime, 32.9, 1e-6);
  EXPECT_NEAR(intervals[2].startTime, 60.8, 1e-6);
  EXPECT_NEAR(intervals[2].endTime, 65.0, 1e-6);
  EXPECT_EQ(vad.runs, 3);
  EXPECT_EQ(vad.loadedPath, "/models/silero.onnx");
  EXPECT_EQ(vad.params.min_speech_duration_ms, 250);
  // The detector is still alive here, so the context belonged to the call and not to the detector.
  EXPECT_EQ(vad.contextFrees, 1);

  // No speech at all: nothing, and the context is freed as well.
  auto none = blockingWait([&]() -> Task<std::vector<SpeechInterval>> {
    // The script is used up by now, so each window answers with an empty list.
    co_return co_await detector->detectSpeech(FileURL::file("/rec/audio.m4a"));
  });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(vad.contextFrees, 2);
}

TEST_F(DetectorOverFakeLibrary, FailuresPassThroughAndReleaseTheContext) {
  auto detector = makeDetector(std::vector<float>(16000 * 65, 0.1f));
  // The context is loaded before the first window is read, so a reader error must free it on its
  // way out.
  reader->failWindowAt(1);
  EXPECT_THROW(blockingWait([&]() -> Task<std::vector<SpeechInterval>> {
                 co_return co_await detector->detectSpeech(FileURL::file("/rec/audio.m4a"));
               }),
               std::runtime_error);
  EXPECT_EQ(vad.contextFrees, 1);

  vad.loadFails = true;
  try {
    blockingWait([&]() -> Task<std::vector<SpeechInterval>> {
      co_return co_await detector->detectSpeech(FileURL::file("/rec/audio.m4a"));
    });
    FAIL();
  } catch (const SileroBatchSpeechDetectorError& error) {
    // The comparison covers the URL and the out-of-memory flag too: a plain null from the library
    // must not be reported as a memory shortage.
    EXPECT_EQ(error, SileroBatchSpeechDetectorError::modelInitializationFailed(FileURL::file("/models/silero.onnx")));
  }

  checker->setReadiness(sileroModelResourceID, ModelResourceReadiness::missing(FileURL::file("/models/silero.onnx")));
  // Loading is still set to fail, so a detector that went on to the library would throw the other
  // error type and miss the handler below. The unchanged count shows that the missing resource
  // stopped it earlier.
  int loads = vad.loads;
  try {
    blockingWait([&]() -> Task<std::shared_ptr<SileroBatchSpeechDetector::VADContext>> {
      co_return co_await detector->progressiveDetectionContext();
    });
    FAIL();
  } catch (const ModelResourceProblem& problem) {
    EXPECT_EQ(problem.problemCase(), ModelResourceProblem::Case::missingResource);
  }
  EXPECT_EQ(vad.loads, loads);
}

TEST_F(DetectorOverFakeLibrary, ProgressiveContextIsLoadedOnceUntilReleased) {
  auto detector = makeDetector();
  auto get = [&] {
    return blockingWait([&]() -> Task<std::shared_ptr<SileroBatchSpeechDetector::VADContext>> {
      co_return co_await detector->progressiveDetectionContext();
    });
  };
  auto first = get();
  auto second = get();
  EXPECT_EQ(first, second);
  EXPECT_EQ(vad.loads, 1);
  // The test's own references must go first; otherwise the release would drop only the detector's
  // and the count of frees would stay at 0.
  first.reset();
  second.reset();
  blockingWait([&]() -> Task<void> { co_await detector->releaseProgressiveContext(); });
  EXPECT_EQ(vad.contextFrees, 1);
  get();
  // After a release the next request loads afresh instead of returning a stale pointer.
  EXPECT_EQ(vad.loads, 2);
}

// The real Silero model over speech made with espeak-ng, padded with silence.
TEST(DetectorWithSilero, FindsSpeechInsideTheSpokenPart) {
  // The process id keeps test runs at the same time out of each other's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("silero-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string wav = (dir / "speech.wav").string();
  std::string raw = (dir / "speech.f32").string();
  ASSERT_EQ(std::system(("espeak-ng -w " + wav + " 'The quarterly report is ready for the meeting on Monday.'")
                            .c_str()),
            0);
  // Converts to the form read below, 16 kHz mono 32-bit floats without a header, and adds 2 s of
  // silence before and 3 s after.
  ASSERT_EQ(std::system(("sox " + wav + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw + " pad 2 3").c_str()),
            0);
  // Opened at its end, so that the position gives the size in bytes; the read needs the seek back
  // to the start.
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  std::filesystem::remove_all(dir);
  double total = static_cast<double>(samples.size()) / 16000.0;

  auto checker = std::make_shared<FakeModelResourceChecker>();
  checker->setReadiness(sileroModelResourceID, sileroAt(KORVELLO_SILERO_MODEL));
  auto reader = std::make_shared<FakeMonoAudioReader>(samples);
  // Without a table argument the detector uses the native library, so none of the fakes take part.
  auto detector =
      std::make_shared<SileroBatchSpeechDetector>(reader, checker, SileroVADConfiguration::wholeRecording());
  auto intervals = blockingWait([&]() -> Task<std::vector<SpeechInterval>> {
    co_return co_await detector->detectSpeech(FileURL::file("/rec/speech.wav"));
  });
  ASSERT_FALSE(intervals.empty());
  // Speech lies between the 2 s of leading and 3 s of trailing silence
  // (the detector pads by 100 ms).
  EXPECT_GT(intervals.front().startTime, 1.5);
  // The trailing silence begins at `total` - 3, which leaves the model half a second of slack, as
  // at the front.
  EXPECT_LT(intervals.back().endTime, total - 2.5);
  double covered = 0;
  for (const SpeechInterval& i : intervals) covered += i.endTime - i.startTime;
  // Without the 5 s of padding, `total` is the length of the spoken part, and at least half of it
  // must be found: with 4 s spoken, more than 2 s.
  EXPECT_GT(covered, 0.5 * (total - 5.0));
}

}  // namespace
}  // namespace korvello

// ONNX Runtime, which runs the Silero model, keeps one small allocation for
// the life of the process, and OpenSSL keeps the per-thread state of pool
// threads that are still parked at exit; the leak checker of the
// address-sanitizer build must not count them against us.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\nleak:libcrypto.so\n"; }
