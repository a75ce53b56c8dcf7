// The music filter over the scripted classifier and WAV files the tests
// write: the filtered copy of a whole file, its refusals and clean-up, and
// the fragment stream with its context.
#include "transcription/lomarind/music_filter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/mono_wav_file_writer.h"
#include "platform/soundclassifier/testing/scripted_sound_classifier.h"

namespace korvello {
namespace {

using Failure = MusicTimeline::Failure;

// A deterministic, non-repeating signal so a misplaced range shows.
float musicFilterTestSample(std::int64_t frame) {
  // The amplitudes add up to at most 0.75, which stays inside the -1 to 1 range of float audio.
  // The first sine repeats about every 459 frames and the second every 7,919, so the two do not
  // line up again soon.
  return static_cast<float>(0.5 * std::sin(static_cast<double>(frame) * 0.0137) +
                            0.25 * std::sin(static_cast<double>(frame % 7919) * 0.31));
}

std::string writeMusicFilterTestWav(const std::string& path, std::int64_t frames) {
  auto writer = MonoWavFileWriter::create(path, 16000, WavSampleFormat::float32);
  auto buffer = AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(16000, 1), 16000);
  for (std::int64_t at = 0; at < frames; at += 16000) {
    // The last chunk may be short: 40,000 frames are written as 16,000, 16,000 and 8,000, with the
    // buffer's frame length set to match each time.
    auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(16000, frames - at));
    for (std::uint32_t i = 0; i < count; ++i) buffer->floatChannelData()[0][i] = musicFilterTestSample(at + i);
    buffer->setFrameLength(count);
    writer->write(*buffer);
  }
  writer->close();
  return path;
}

// A 16-bit PCM WAV of any rate and channel count, written by hand.
std::string writeMusicFilterTestPcm(const std::string& path, std::uint32_t rate, std::uint16_t channels) {
  // As many frames as the rate makes one second of silence. 16,000 Hz with two channels gives
  // 64,000 data bytes.
  const std::uint32_t frames = rate;
  const std::uint32_t dataBytes = frames * channels * 2;
  std::string bytes = "RIFF";
  // Appends the low `size` bytes of the value, lowest first, as WAV fields are little-endian.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  // The RIFF size counts everything after this field: 36 bytes of headers plus the data, so 64,036
  // for 64,000 data bytes.
  put(36 + dataBytes, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  // Bytes per second, followed by bytes per frame; both must agree with the 16-bit samples
  // declared after them.
  put(rate * channels * 2, 4);
  put(channels * 2, 2);
  put(16, 2);
  bytes += "data";
  put(dataBytes, 4);
  bytes.append(dataBytes, '\0');
  writeFileContents(path, bytes);
  return path;
}

std::vector<float> readMusicFilterTestWav(const std::string& path) {
  auto reader = AudioFileReader::open(path);
  std::vector<float> samples;
  auto buffer = AudioPCMBuffer::create(reader->processingFormat(), 16000);
  for (;;) {
    reader->read(*buffer, 16000);
    // An empty read marks the end of the file, so the length need not be known beforehand.
    if (buffer->frameLength() == 0) break;
    samples.insert(samples.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
  }
  return samples;
}

const std::map<std::string, double> kMusicOnly{{"music", 0.9}, {"speech", 0.0}, {"whispering", 0.0}};

// Times are in seconds. The file tests pass a duration; the stream tests leave it at 0.
ScriptedSoundScript musicBetween(double from, double to, double fileDuration = 0) {
  ScriptedSoundScript script;
  script.stretches.push_back({from, to, kMusicOnly});
  script.fileDuration = fileDuration;
  return script;
}

// Returns a copy of the expected error so that the test can inspect it. Any other exception type
// passes through to the test. When nothing is thrown, there is no `E` to return, so it records the
// failure and throws to leave the function.
template <class E>
E musicFilterErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const E& error) {
    return error;
  }
  ADD_FAILURE() << "no error thrown";
  throw std::logic_error("no error");
}

// Inputs are written beside `base_`, not in it, so whatever a test finds in `base_` was put there
// by the filter. The latest scripted classifier is kept so that a test can ask what it was fed and
// which requests it saw.
class MusicFilterTest : public ::testing::Test {
protected:
  MusicFilterTest() : scratch_(PrivateScratchDirectory::create("music-filter")) {
    base_ = joinPath(scratch_.path(), "base");
    createDirectories(base_, 0700);
  }

  MusicFilter makeFilter(ScriptedSoundScript script) {
    // A new classifier for each filter starts its counts afresh, which the tests that loop over
    // several cases rely on.
    classifier_ = std::make_shared<ScriptedSoundClassifier>(std::move(script));
    return MusicFilter(classifier_, base_);
  }
  MusicFilter::PreparedFile prepare(const MusicFilter& filter, const std::string& path) {
    return testing::blockingWait([&]() -> Task<MusicFilter::PreparedFile> { co_return co_await filter.prepare(path); });
  }
  std::string input(const std::string& name) const { return joinPath(scratch_.path(), name); }

  PrivateScratchDirectory scratch_;
  std::string base_;
  std::shared_ptr<ScriptedSoundClassifier> classifier_;
};

// Music is scripted from 60 s to 80 s of a 180 s file. The cut lies inside it, from 61.8 s (frame
// 988,800) to 77.7 s (frame 1,243,200). That removes 254,400 of the 2,880,000 frames and leaves
// 2,625,600 in the copy.
TEST_F(MusicFilterTest, CopiesOnlyTheKeptRangesOfAFileWithMusic) {
  const std::string path = writeMusicFilterTestWav(input("meeting.wav"), 2'880'000);
  MusicFilter filter = makeFilter(musicBetween(60, 80, 180));

  MusicFilter::PreparedFile file = prepare(filter, path);

  ASSERT_TRUE(file.temporaryDirectory);
  EXPECT_EQ(parentPath(*file.temporaryDirectory), base_);
  EXPECT_EQ(lastPathComponent(*file.temporaryDirectory).rfind("Korvello-music-", 0), 0u);
  EXPECT_EQ(lstatPath(*file.temporaryDirectory)->st_mode & 0777, 0700u);
  EXPECT_EQ(file.url, joinPath(*file.temporaryDirectory, "speech.wav"));
  EXPECT_EQ(file.timeline.keptRanges(),
            (std::vector<MusicTimeline::FrameRange>{{0, 988'800}, {1'243'200, 2'880'000}}));
  const std::vector<float> copy = readMusicFilterTestWav(file.url);
  ASSERT_EQ(copy.size(), 2'625'600u);
  const std::vector<float> original = readMusicFilterTestWav(path);
  EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 988'800, original.begin()));
  // The second kept range must follow the first without a gap, so position 988,800 of the copy
  // holds frame 1,243,200 of the input.
  EXPECT_TRUE(std::equal(copy.begin() + 988'800, copy.end(), original.begin() + 1'243'200));
  EXPECT_EQ(classifier_->requests(), std::vector<SoundClassificationRequest>{SoundClassificationRequest{}});
  EXPECT_EQ(classifier_->requestRemovals(), 1);
  // A successful `prepare` leaves the directory to its caller, so the test removes it.
  removeTree(*file.temporaryDirectory);
}

// In the scripted case, 1.5 s of music at the start of a 10 s file is expected to cut nothing.
// Both cases must keep all 160,000 frames, return the input path and leave the base directory
// empty.
TEST_F(MusicFilterTest, AFileWithoutMusicOrWithTheProductionClassifierComesBackAsItIs) {
  const std::string path = writeMusicFilterTestWav(input("talk.wav"), 160'000);
  for (bool production : {false, true}) {
    MusicFilter filter = production ? MusicFilter(makeProductionSoundAnalyzerFactory(), base_)
                                    : makeFilter(musicBetween(0, 1.5, 10));
    MusicFilter::PreparedFile file = prepare(filter, path);
    EXPECT_EQ(file.url, path);
    EXPECT_FALSE(file.temporaryDirectory);
    EXPECT_EQ(file.timeline.joinedFrameCount(), 160'000);
    EXPECT_TRUE(directoryEntryNames(base_).empty());
  }
}

TEST_F(MusicFilterTest, RefusesAudioThatIsNot16kHzMonoBeforeAnyRequest) {
  // Each input breaks just one condition: the first has the wrong rate, the second one channel too
  // many.
  for (auto [rate, channels] : {std::pair<std::uint32_t, std::uint16_t>{44100, 1}, {16000, 2}}) {
    const std::string path = writeMusicFilterTestPcm(input(fmt::format("in-{}-{}.wav", rate, channels)), rate, channels);
    MusicFilter filter = makeFilter(musicBetween(0, 10, 1));
    auto error = musicFilterErrorOf<Failure>([&] { prepare(filter, path); });
    EXPECT_EQ(error.errorCase(), Failure::Case::invalidAudio) << rate << " Hz, " << channels << " channels";
    // The format is checked before the file analysis is created, so the classifier must not have
    // seen a request.
    EXPECT_TRUE(classifier_->requests().empty());
  }
}

TEST_F(MusicFilterTest, ABadClassificationFailsTheFileAndLeavesNoDirectory) {
  const std::string path = writeMusicFilterTestWav(input("meeting.wav"), 160'000);
  struct Row {
    const char* name;
    std::function<void(ScriptedSoundScript&)> change;
    // Tells which handler below must catch the error: the classifier's own error when true, the
    // timeline's failure when false.
    bool scriptedFailure;
  };
  // The rows fail at different places. The receiver refuses the missing label, and `classify`
  // notices the missing completion. The confidence of 1.5 passes the receiver, which does not
  // validate a file's windows, and is refused by the timeline. The last row's error arrives
  // through `requestDidFail` and is rethrown unchanged.
  const std::vector<Row> rows{
      {"no whispering", [](ScriptedSoundScript& s) { s.omittedLabel = "whispering"; }, false},
      {"never completed", [](ScriptedSoundScript& s) { s.skipsCompletion = true; }, false},
      {"a confidence of 1.5", [](ScriptedSoundScript& s) { s.stretches[0].confidences["music"] = 1.5; }, false},
      {"request failed", [](ScriptedSoundScript& s) { s.failsRequests = true; }, true},
  };
  for (const Row& row : rows) {
    ScriptedSoundScript script = musicBetween(0, 10, 10);
    row.change(script);
    MusicFilter filter = makeFilter(script);
    try {
      prepare(filter, path);
      ADD_FAILURE() << row.name << ": no error";
    } catch (const Failure& failure) {
      EXPECT_FALSE(row.scriptedFailure) << row.name;
      EXPECT_EQ(failure.errorCase(), Failure::Case::invalidClassification) << row.name;
    } catch (const Error& error) {
      EXPECT_TRUE(row.scriptedFailure) << row.name << ": " << error.what();
      EXPECT_EQ(error.domain(), "ScriptedSoundClassifier") << row.name;
    }
    // The guard in `classify` removes the request once, however the classification ends.
    EXPECT_EQ(classifier_->requestRemovals(), 1) << row.name;
    // The directory is made only after a successful classification, so none of these rows gets
    // that far.
    EXPECT_TRUE(directoryEntryNames(base_).empty()) << row.name;
  }
}

TEST_F(MusicFilterTest, CancellingDuringTheClassificationOrTheCopyLeavesNothing) {
  const std::string path = writeMusicFilterTestWav(input("meeting.wav"), 480'000);
  for (bool duringCopy : {false, true}) {
    ScriptedSoundScript script = musicBetween(5, 25, 30);
    // Held results keep the classification pending until the test cancels it; in the copy case
    // they flow, so that the copy is reached.
    script.holdsResults = !duringCopy;
    MusicFilter filter = makeFilter(script);
    testing::Event reachedCopy;
    testing::Event cancelled;
    // The first call reports that the copy has begun and then blocks until the test has cancelled.
    // The cancellation check right after the hook then throws before any audio is read.
    filter.copyCheckpoint = [&] {
      if (reachedCopy.isSet()) return;
      reachedCopy.set();
      cancelled.wait();
    };
    TaskHandle<MusicFilter::PreparedFile> handle =
        spawn(TaskPriority::medium, [&]() -> Task<MusicFilter::PreparedFile> { co_return co_await filter.prepare(path); });
    if (duringCopy) {
      ASSERT_TRUE(reachedCopy.wait());
      // The directory already exists at this point, so the empty base at the end shows that the
      // clean-up ran.
      EXPECT_EQ(directoryEntryNames(base_).size(), 1u);
    } else {
      classifier_->waitUntilHolding();
    }
    // Cancel first, then release the hook: in the other order, the copy could run on before the
    // cancellation is made.
    handle.cancel();
    cancelled.set();
    EXPECT_THROW(testing::blockingWait([&]() -> Task<MusicFilter::PreparedFile> { co_return co_await handle.value(); }),
                 CancellationError)
        << (duringCopy ? "copy" : "classification");
    // When cancelled during classification, `prepare` must never reach the copy.
    EXPECT_EQ(reachedCopy.isSet(), duringCopy);
    EXPECT_TRUE(directoryEntryNames(base_).empty());
  }
}

std::vector<float> musicFilterTestSamples(std::size_t count, float value) { return std::vector<float>(count, value); }

TEST_F(MusicFilterTest, ContiguousFragmentsShareOneAnalyzerAndAJumpResetsIt) {
  MusicFilter filter = makeFilter(musicBetween(0, 60));
  const auto samples = musicFilterTestSamples(160'000, 0.1f);

  MusicTimeline first = filter.timeline(samples, 0, 160'000);
  MusicTimeline second = filter.timeline(samples, 160'000, 320'000);
  EXPECT_EQ(classifier_->streamAnalyzersMade(), 1);
  EXPECT_EQ(classifier_->requests().size(), 1u);
  // A window ending past a fragment arrives with the next one: the first
  // fragment's music stops at 9 s, the second's starts with the window that
  // began at 7.5 s.
  EXPECT_EQ(first.keptRanges(), (std::vector<MusicTimeline::FrameRange>{{0, 4'800}, {139'200, 160'000}}));
  // Ranges count from the fragment's own start: the cut ends at frame 147,200, 9.2 s into the
  // fragment and 19.2 s into the stream.
  EXPECT_EQ(second.keptRanges(), (std::vector<MusicTimeline::FrameRange>{{0, 4'800}, {147'200, 160'000}}));
  EXPECT_FALSE(second.isEntirelyMusicWithoutSpeech());

  // The filter expects frame 320,000 next, so a start at 480,000 resets it and a second analyzer
  // is made.
  filter.timeline(samples, 480'000, 640'000);
  EXPECT_EQ(classifier_->streamAnalyzersMade(), 2);
  EXPECT_GE(classifier_->requestRemovals(), 1);
  // No context from before the jump is fed to the new analyzer.
  EXPECT_EQ(classifier_->fed().back().framePosition + 16'000, 640'000);
  // The 160,000 samples go in as ten chunks of 16,000. The first is therefore tenth from the end,
  // at 480,000, and the last starts at 624,000.
  EXPECT_EQ(classifier_->fed()[classifier_->fed().size() - 10].framePosition, 480'000);
  EXPECT_EQ(filter.nextFrame, 640'000);
}

TEST_F(MusicFilterTest, PrimedContextIsFedBeforeTheFragmentThatStartsAtItsEnd) {
  MusicFilter filter = makeFilter(musicBetween(0, 0));
  // Gives the filter a running analyzer, so that priming has one to drop. Its single chunk is
  // `fed[0]` below.
  filter.timeline(musicFilterTestSamples(16'000, 0.1f), 0, 16'000);
  std::vector<float> context(48'000);
  // A rising ramp gives each position its own value, so a swapped or shifted chunk would show in
  // the comparison.
  for (std::size_t i = 0; i < context.size(); ++i) context[i] = static_cast<float>(i) / 48'000.0f;

  filter.prime(context, 200'000);
  EXPECT_EQ(filter.stream, nullptr);
  EXPECT_GE(classifier_->requestRemovals(), 1);
  filter.timeline(musicFilterTestSamples(16'000, 0.2f), 200'000, 216'000);

  auto fed = classifier_->fed();
  ASSERT_EQ(fed.size(), 5u);
  std::vector<float> fedContext;
  // The context of 48,000 samples ends at 200,000, so its three chunks start at 152,000, 168,000
  // and 184,000. The fragment itself follows as the fifth entry.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(fed[i].framePosition, 152'000 + static_cast<std::int64_t>(i - 1) * 16'000);
    fedContext.insert(fedContext.end(), fed[i].samples.begin(), fed[i].samples.end());
  }
  EXPECT_EQ(fedContext, context);
  EXPECT_EQ(fed[4].framePosition, 200'000);
  EXPECT_EQ(classifier_->streamAnalyzersMade(), 2);
}

TEST_F(MusicFilterTest, BadPrimingChangesNothing) {
  MusicFilter filter = makeFilter(musicBetween(0, 0));
  filter.timeline(musicFilterTestSamples(16'000, 0.1f), 0, 16'000);
  // Holding a reference keeps the old analyzer alive, so a new one cannot turn up at the same
  // address and pass the comparison.
  const auto stream = filter.stream;
  std::vector<float> withNaN(100, 0.0f);
  withNaN[50] = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<float> samples;
    std::int64_t endFrame;
  };
  // Each row misses its limit narrowly or in one sample: one sample above 48,000, 100 samples
  // ending at frame 99 and so starting at -1, and a single NaN among 100 samples.
  for (const Row& row : {Row{"48,001 samples", std::vector<float>(48'001), 100'000},
                         Row{"end below the count", std::vector<float>(100), 99}, Row{"NaN", withNaN, 100'000}}) {
    auto error = musicFilterErrorOf<Failure>([&] { filter.prime(row.samples, row.endFrame); });
    EXPECT_EQ(error.errorCase(), Failure::Case::invalidAudio) << row.name;
    EXPECT_EQ(filter.stream, stream) << row.name;
    EXPECT_EQ(filter.nextFrame, 16'000) << row.name;
    EXPECT_EQ(filter.context.size(), 16'000u) << row.name;
  }
  // The accepted edge: 100 samples ending at frame 100 start exactly at frame 0.
  filter.prime(std::vector<float>(100), 100);
  EXPECT_EQ(filter.nextFrame, 100);
}

TEST_F(MusicFilterTest, ContextKeepsTheLastThreeSecondsAndFailuresReset) {
  MusicFilter filter = makeFilter(musicBetween(0, 0));
  std::vector<float> samples(480'000);
  // Floats hold whole numbers exactly up to 16,777,216, so all 480,000 values differ and the kept
  // tail can be told from any other part.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  filter.timeline(samples, 0, 480'000);
  EXPECT_EQ(filter.context, std::vector<float>(samples.end() - 48'000, samples.end()));

  // The empty fragment must return an empty timeline without moving the position or touching the
  // context.
  MusicTimeline empty = filter.timeline({}, 480'000, 480'000);
  EXPECT_EQ(empty.frameCount(), 0);
  EXPECT_TRUE(empty.keptRanges().empty());
  EXPECT_EQ(filter.nextFrame, 480'000);
  EXPECT_EQ(filter.context.size(), 48'000u);

  ScriptedSoundScript bad = musicBetween(0, 100);
  bad.stretches[0].confidences["music"] = 1.5;
  // The fragment below starts where the last one ended, so the existing analyzer goes on under the
  // new script. Its receiver validates windows and records the confidence of 1.5 as a failure,
  // which `windows` rethrows and `timeline` answers with a reset.
  classifier_->setScript(bad);
  auto error = musicFilterErrorOf<Failure>([&] { filter.timeline(std::vector<float>(48'000), 480'000, 528'000); });
  EXPECT_EQ(error.errorCase(), Failure::Case::invalidClassification);
  EXPECT_EQ(filter.stream, nullptr);
  EXPECT_FALSE(filter.nextFrame);
  EXPECT_TRUE(filter.context.empty());
}

TEST_F(MusicFilterTest, TheProductionClassifierKeepsEveryFragment) {
  MusicFilter filter(makeProductionSoundAnalyzerFactory(), base_);
  // The fragment starts at 16,000, yet its kept range starts at 0, because a timeline counts from
  // the fragment's first frame.
  MusicTimeline timeline = filter.timeline(std::vector<float>(480'000, 0.3f), 16'000, 496'000);
  EXPECT_EQ(timeline.keptRanges(), (std::vector<MusicTimeline::FrameRange>{{0, 480'000}}));
  EXPECT_FALSE(timeline.isEntirelyMusicWithoutSpeech());
}

}  // namespace
}  // namespace korvello
