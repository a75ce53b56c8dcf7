/*
 * Runs the mono normalizer on real audio encoded by ffmpeg and checks the 16 kHz WAV it publishes.
 * Shared inputs are encoded once for the suite, while each test writes to a directory of its own,
 * so a stray partial file shows up in a listing. Tests drive the coroutine through a blocking
 * helper, or through one that turns its error into a string. Step subclasses and a recording file
 * system are injected to act in the middle of a run: they fake a track format, race for the
 * destination, hold a chunk during cancellation, or fail a directory sync.
 */
#include "transcription/audio/post_recording_mono_audio_normalizer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "platform/media/audio_file_reader.h"
#include "transcription/audio/testing/audio_fixtures.h"

namespace korvello {
namespace {

using testing::blockingWait;
using NormalizerError = PostRecordingMonoAudioNormalizerError;

// Inputs live in the suite-wide `scratch_` and outputs in the per-test `directory`. GoogleTest
// builds a new fixture object for each test, so a listing of `directory` shows what that test left
// and nothing from another.
class PostRecordingMonoAudioNormalizerTest : public ::testing::Test {
protected:
  // Needs an ffmpeg that can be run by name. The encoded inputs are shared by the tests, so a test
  // that needs other audio must add it under a new name, as the tone test does, and leave these as
  // they are.
  static void SetUpTestSuite() {
    scratch_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("normalizer-test"));
    // 3 s of 48 kHz stereo AAC, as the capture writes it.
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 -ac 2 "
                             "-c:a aac -b:a 128k " + capture()));
    // This input and the next two each miss a part of what a captured source must be: 44.1 kHz
    // instead of 48, PCM instead of AAC, one channel instead of two.
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 2 "
                             "-c:a aac " + path("44k.m4a")));
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i sine=duration=1:sample_rate=48000 -ac 2 " + path("pcm48.wav")));
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i sine=duration=1:sample_rate=48000 -c:a aac " + path("mono48.m4a")));
    // Two audio tracks here and a video without sound below give the track counts 2 and 0, on
    // either side of the single track the normalizer accepts.
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i sine=duration=1 -f lavfi -i sine=duration=1 -map 0 -map 1 "
                             "-c:a pcm_s16le " + path("two.mka")));
    ASSERT_TRUE(testing::run("ffmpeg -nostdin -f lavfi -i testsrc=duration=1:size=64x64 -c:v mpeg4 " + path("video.mkv")));
  }
  static void TearDownTestSuite() { delete scratch_; }
  static std::string path(const std::string& name) { return joinPath(scratch_->path(), name); }
  static std::string capture() { return path("capture.m4a"); }

  void run(PostRecordingMonoAudioNormalizer& normalizer, const std::string& source, const std::string& destination,
           bool captured) {
    // The normalizer is captured by reference, which holds because blockingWait does not return
    // before the task has ended. The paths are copied into the closure.
    blockingWait([&normalizer, source, destination, captured]() -> Task<void> {
      Task<void> normalizing = normalizer.normalize(source, destination, captured);
      co_await std::move(normalizing);
    });
  }
  // Flattens an error to code, text and number joined by colons, leaving out an empty text and a
  // zero number: a code with no text and the number 2 becomes "code:2". A run without an error
  // gives "succeeded". Other exception types are not caught, so they fail the test instead of
  // looking like a refusal.
  std::string failure(PostRecordingMonoAudioNormalizer& normalizer, const std::string& source,
                      const std::string& destination, bool captured) {
    try {
      run(normalizer, source, destination, captured);
    } catch (const NormalizerError& error) {
      return error.causeCode() + (error.text().empty() ? "" : ":" + error.text()) +
             (error.number() ? ":" + std::to_string(error.number()) : "");
    }
    return "succeeded";
  }
  // Names in the scratch directory that start with `prefix`.
  std::vector<std::string> entries(const std::string& prefix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      // rfind with start position 0 can match at the very beginning of the name and nowhere else,
      // so this is a prefix test.
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  static PrivateScratchDirectory* scratch_;
  // Must stay declared before `directory`, whose initializer calls own.path(); members are
  // initialized in order of declaration.
  PrivateScratchDirectory own = PrivateScratchDirectory::create("normalizer-out");
  std::string directory = own.path();
};
PrivateScratchDirectory* PostRecordingMonoAudioNormalizerTest::scratch_ = nullptr;

// Runs the same stereo AAC file down both roads. Three seconds at 16 kHz make 48000 frames: the
// captured road must hit that count exactly, while the imported one may differ by up to 32 frames.
TEST_F(PostRecordingMonoAudioNormalizerTest, NormalizesCapturedAndImportedAacTo16kMonoWav) {
  for (bool captured : {true, false}) {
    PostRecordingMonoAudioNormalizer normalizer;
    std::string destination = joinPath(directory, captured ? "captured.wav" : "asset.wav");
    run(normalizer, capture(), destination, captured);
    auto reader = AudioFileReader::open(destination);
    EXPECT_EQ(reader->fileFormatID(), kAudioFormatLinearPCM);
    EXPECT_EQ(reader->processingFormat(), AudioFormat::float32NonInterleaved(16000, 1));
    EXPECT_NEAR(reader->length(), 48000, captured ? 0 : 32) << (captured ? "captured" : "asset");
    auto buffer = AudioPCMBuffer::create(reader->processingFormat(), 16000);
    reader->read(*buffer, 16000);
    float peak = 0;
    // Looks at the second half of the first second, frames 8000 to 15999, so that whatever the
    // codec and filter do at the start of the audio does not count. At 440 Hz that half second
    // holds 220 periods, enough for samples to land close to the crest.
    for (std::uint32_t i = 8000; i < 16000; ++i) peak = std::max(peak, std::abs(buffer->floatChannelData()[0][i]));
    // ffmpeg's sine (amplitude 1/8) upmixed to two channels at -3 dB each.
    EXPECT_NEAR(peak, 0.125 / std::sqrt(2.0), 0.006) << (captured ? "captured" : "asset");
    std::string header = readFileContents(destination).substr(0, 4);
    EXPECT_EQ(header, "RIFF");
  }
  EXPECT_TRUE(entries(".").size() == 2u) << "no partial file remains";  // "." and ".."
}


// The level of a tone at `hertz` in 1 s of 16 kHz audio, relative
// to full scale, in dB (a Hann window; whole-hertz tones fall on a bin).
double toneLevel(const float* samples, double hertz) {
  // Correlates the windowed samples with a cosine and a sine of the wanted frequency. Taking both
  // parts makes the result independent of the tone's phase. The caller must supply 16000 samples.
  double re = 0, im = 0;
  for (int n = 0; n < 16000; ++n) {
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * n / 16000);
    re += window * samples[n] * std::cos(2 * M_PI * hertz * n / 16000);
    im -= window * samples[n] * std::sin(2 * M_PI * hertz * n / 16000);
  }
  // The window's gain (1/2) and a sine's amplitude from a one-sided bin.
  const double amplitude = 2 * std::hypot(re, im) / (16000 * 0.5);
  // The floor of 1e-12 turns silence into -240 dB rather than the logarithm of zero.
  return 20 * std::log10(std::max(amplitude, 1e-12));
}

TEST_F(PostRecordingMonoAudioNormalizerTest, NeitherRoadFoldsTheBandAbove8kHzBackIntoTheSpeech) {
  // 1 kHz and 8.2 kHz at the same level: the 16 kHz copy keeps the first and
  // must not bring the second back at 7.8 kHz, where the speaker embedding
  // hears it as voice.
  const std::string tones = "ffmpeg -nostdin -f lavfi -i sine=frequency=1000:duration=3:sample_rate=48000 -f lavfi -i "
                            "sine=frequency=8200:duration=3:sample_rate=48000 -filter_complex amix=inputs=2:normalize=0 ";
  // With normalize=0, amix adds the tones without scaling them. Each keeps its amplitude of 1/8,
  // so their sum stays within 1/4 of full scale and does not clip, which would add tones of its
  // own.
  ASSERT_TRUE(testing::run(tones + "-ac 2 -c:a aac -b:a 192k " + path("tones-captured.m4a")));
  // As the import's copy: 48 kHz mono ALAC.
  ASSERT_TRUE(testing::run(tones + "-ac 1 -c:a alac " + path("tones-imported.m4a")));
  for (bool captured : {true, false}) {
    PostRecordingMonoAudioNormalizer normalizer;
    const std::string destination = joinPath(directory, captured ? "tones-captured.wav" : "tones-imported.wav");
    run(normalizer, path(captured ? "tones-captured.m4a" : "tones-imported.m4a"), destination, captured);
    auto reader = AudioFileReader::open(destination);
    auto buffer = AudioPCMBuffer::create(reader->processingFormat(), 32000);
    reader->read(*buffer, 32000);
    // toneLevel reads a whole second starting at frame 16000, so both seconds must really have
    // been delivered before the pointer below is used.
    ASSERT_EQ(buffer->frameLength(), 32000u);
    const float* second = buffer->floatChannelData()[0] + 16000;
    const double kept = toneLevel(second, 1000), folded = toneLevel(second, 7800);
    // ffmpeg's sine has amplitude 1/8 (-18.1 dB); the capture's two channels mix at -3 dB each.
    EXPECT_NEAR(kept, captured ? -21.1 : -18.1, 0.3) << (captured ? "captured" : "imported");
    // The limit follows the measured level of the kept tone: at -21.1 dB on the captured road,
    // whatever is found at 7.8 kHz must lie below -91.1 dB.
    EXPECT_LT(folded, kept - 70) << (captured ? "captured" : "imported");
  }
}
TEST_F(PostRecordingMonoAudioNormalizerTest, RefusesBadSourcesAndDestinations) {
  PostRecordingMonoAudioNormalizer normalizer;
  std::string existing = joinPath(directory, "existing.wav");
  std::ofstream(existing) << "keep";
  struct Case {
    std::string source;
    std::string destination;
    bool captured;
    std::string expected;
  };
  // The first pair names one file in two spellings and neither path exists, so the match has to be
  // found from the paths, before the source is opened. The three 48 kHz stereo refusals apply with
  // `captured` set; the track count cases take the import road.
  std::vector<Case> cases = {
      {path("a/./b.wav"), path("a/b.wav"), false, "normalizer.sourceMatchesDestination"},
      {capture(), existing, true, "normalizer.destinationAlreadyExists"},
      {path("44k.m4a"), joinPath(directory, "x.wav"), true,
       "normalizer.unsupportedAudioFormat:Expected native 48 kHz stereo capture AAC"},
      {path("pcm48.wav"), joinPath(directory, "x.wav"), true,
       "normalizer.unsupportedAudioFormat:Expected native 48 kHz stereo capture AAC"},
      {path("mono48.m4a"), joinPath(directory, "x.wav"), true,
       "normalizer.unsupportedAudioFormat:Expected native 48 kHz stereo capture AAC"},
      {path("two.mka"), joinPath(directory, "x.wav"), false, "normalizer.unexpectedAudioTrackCount:2"},
      {path("video.mkv"), joinPath(directory, "x.wav"), false, "normalizer.noAudioTracks"},
  };
  for (const auto& c : cases) {
    // One normalizer serves the whole table, so a refusal must also leave it able to handle the
    // next request.
    std::string got = failure(normalizer, c.source, c.destination, c.captured);
    // Compares just the start of the result, which lets an error carry further detail after the
    // expected part. "succeeded" matches none of the expected prefixes.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.source << " -> " << got;
  }
  EXPECT_EQ(readFileContents(existing), "keep");
  EXPECT_EQ(entries(".x").size(), 0u);
  EXPECT_FALSE(pathExists(joinPath(directory, "x.wav")));

  // A track without a stable channel count.
  class UnstableChannelCount final : public PostRecordingMonoAudioNormalizerSteps {
  public:
    // Reports two descriptions for one track, with one channel and then two. The file itself is
    // the ordinary capture, which the import road accepts in the first test, so the refusal comes
    // from these descriptions.
    Task<std::vector<AudioFormatDescription>> loadFormatDescriptions(const AudioAssetTrack&) override {
      co_return std::vector<AudioFormatDescription>{
          {MediaType::audio, AudioStreamBasicDescription{kAudioFormatMPEG4AAC, 48000, 0, 1, 0}},
          {MediaType::audio, AudioStreamBasicDescription{kAudioFormatMPEG4AAC, 48000, 0, 2, 0}}};
    }
  };
  PostRecordingMonoAudioNormalizer unstable(std::make_shared<UnstableChannelCount>());
  EXPECT_EQ(failure(unstable, capture(), joinPath(directory, "x.wav"), false),
            "normalizer.unsupportedAudioFormat:Track 0 has no stable decodable channel count");
}

TEST_F(PostRecordingMonoAudioNormalizerTest, DestinationWithoutExtensionGetsWavData) {
  PostRecordingMonoAudioNormalizer normalizer;
  std::string destination = joinPath(directory, "plain");
  const std::string partial = PostRecordingMonoAudioNormalizer::partialOutputURL(FileURL::file(destination)).fileSystemPath();
  // 15 is the length of ".plain.partial-". The leading dot is what lets other tests look for
  // leftovers with a prefix such as ".raced".
  EXPECT_EQ(lastPathComponent(partial).substr(0, 15), ".plain.partial-");
  EXPECT_EQ(partial.substr(partial.size() - 4), ".wav");
  run(normalizer, capture(), destination, true);
  // In a RIFF file bytes 0 to 3 hold "RIFF", 4 to 7 a length and 8 to 11 the form type, so this
  // proves WAV content despite the bare name.
  EXPECT_EQ(readFileContents(destination).substr(8, 4), "WAVE");
}

TEST_F(PostRecordingMonoAudioNormalizerTest, DestinationThatAppearsDuringTheRunIsNeverReplaced) {
  std::string destination = joinPath(directory, "raced.wav");
  // Another writer takes the destination as the first chunk is written.
  class RacingWriter final : public PostRecordingMonoAudioNormalizerSteps {
  public:
    explicit RacingWriter(std::string destination) : destination_(std::move(destination)) {}
    Task<void> outputChunkWillBeWritten(std::int64_t) override {
      // The destination is absent when the run starts, so an early existence check passes, and the
      // file appears once output is under way. The counter limits this to the first chunk.
      if (chunks_++ == 0) std::ofstream(destination_) << "theirs";
      co_return;
    }

  private:
    std::string destination_;
    int chunks_ = 0;
  };
  PostRecordingMonoAudioNormalizer normalizer(std::make_shared<RacingWriter>(destination));
  // The late collision gives the same error code as a destination that existed from the start, so
  // callers need to handle just one case.
  EXPECT_EQ(failure(normalizer, capture(), destination, true), "normalizer.destinationAlreadyExists");
  EXPECT_EQ(readFileContents(destination), "theirs");
  EXPECT_EQ(entries(".raced").size(), 0u);
}

TEST_F(PostRecordingMonoAudioNormalizerTest, PublicationSyncsTheFileBeforeAndTheDirectoryAfterTheRename) {
  std::string partial = joinPath(directory, ".synced.partial-1.wav");
  std::string destination = joinPath(directory, "synced.wav");
  // Notes each step before forwarding it to the real file system, so a step that fails is still in
  // the list, and the order of the list is the order of the calls.
  struct RecordingSteps : testing::ForwardingDurableFileSystem {
    std::string expectedDirectory;
    bool failDirectorySync = false;
    std::vector<std::string> steps;
    void synchronizeFile(const FileURL& file) override {
      steps.push_back("fsync " + file.lastPathComponent());
      ForwardingDurableFileSystem::synchronizeFile(file);
    }
    void renameWithoutReplacing(const FileURL& source, const FileURL& target) override {
      steps.push_back("rename " + source.lastPathComponent() + " " + target.lastPathComponent());
      ForwardingDurableFileSystem::renameWithoutReplacing(source, target);
    }
    void synchronizeDirectory(const FileURL& dir) override {
      steps.push_back(dir.fileSystemPath() == expectedDirectory ? "fsync directory" : "fsync " + dir.fileSystemPath());
      // Thrown in place of the real sync, after the rename has already taken place. Publication
      // therefore has to withdraw a name that is already visible.
      if (failDirectorySync) throwFileError("fsync", dir.fileSystemPath(), EIO);
      ForwardingDurableFileSystem::synchronizeDirectory(dir);
    }
  };
  auto recording = std::make_shared<RecordingSteps>();
  recording->expectedDirectory = directory;

  std::ofstream(partial) << "data";
  publishPartialOutput(partial, destination, recording);
  EXPECT_EQ(recording->steps, (std::vector<std::string>{"fsync .synced.partial-1.wav",
                                              "rename .synced.partial-1.wav synced.wav", "fsync directory"}));
  EXPECT_EQ(readFileContents(destination), "data");

  // A directory that cannot be synced does not keep a name that may not survive.
  recording->steps.clear();
  recording->failDirectorySync = true;
  std::string second = joinPath(directory, "second.wav");
  // Written again because the first publication renamed the partial file away.
  std::ofstream(partial) << "data";
  try {
    publishPartialOutput(partial, second, recording);
    ADD_FAILURE() << "published";
  } catch (const NormalizerError& error) {
    EXPECT_EQ(error.causeCode(), "normalizer.outputPublicationFailed");
  }
  EXPECT_FALSE(pathExists(second));
}

TEST_F(PostRecordingMonoAudioNormalizerTest, AnIncompleteEarlierOutputIsRebuiltAndACompleteOneKept) {
  PostRecordingMonoAudioNormalizer normalizer;
  std::string complete = joinPath(directory, "complete.wav");
  run(normalizer, capture(), complete, true);
  const std::string good = readFileContents(complete);
  ASSERT_GT(good.size(), 44u);
  std::string headerOnly = good.substr(0, 44);
  // The RIFF length counts what follows its first 8 bytes, so a bare 44-byte header says 44 - 8 =
  // 36. It is little-endian, with 36 in byte 4 and zeros in bytes 5 to 7; bytes 40 to 43 are the
  // length of the sample data.
  headerOnly[4] = 36;  // the header as written before any sample: lengths 36 and 0
  headerOnly[5] = headerOnly[6] = headerOnly[7] = 0;
  headerOnly[40] = headerOnly[41] = headerOnly[42] = headerOnly[43] = 0;
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"zeros", std::string(4096, '\0')},
      {"cut short", good.substr(0, good.size() / 2)},
      {"header never completed", headerOnly + good.substr(44)},
      {"torn header", "RIF"},
  };
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    std::string destination = joinPath(directory, "rebuilt.wav");
    std::ofstream(destination, std::ios::binary | std::ios::trunc) << bytes;
    // Pins down the condition for the run below: the file may be replaced because it is recognized
    // as an incomplete output, not because existing files are overwritten in general.
    ASSERT_TRUE(isIncompleteWavOutput(destination));
    run(normalizer, capture(), destination, true);
    // Compares whole files, so converting the same source twice must give identical bytes.
    EXPECT_EQ(readFileContents(destination), good);
    EXPECT_EQ(entries(".rebuilt").size(), 0u);
    ::unlink(destination.c_str());
  }

  // A complete output and anybody else's file are never replaced.
  EXPECT_FALSE(isIncompleteWavOutput(complete));
  // Where the line runs can be seen from two short files: the three bytes "RIF" are rebuilt here,
  // while "keep" in the refusal test is left alone and reported as existing.
  EXPECT_EQ(failure(normalizer, capture(), complete, true), "normalizer.destinationAlreadyExists");
  EXPECT_EQ(readFileContents(complete), good);
}

TEST_F(PostRecordingMonoAudioNormalizerTest, CancellationWhileAChunkIsAnnouncedLeavesNothing) {
  std::string destination = joinPath(directory, "cancelled.wav");
  auto announced = std::make_shared<testing::Event>();
  auto proceed = std::make_shared<testing::Event>();
  // Holds the first chunk until the test lets it go.
  class HeldChunk final : public PostRecordingMonoAudioNormalizerSteps {
  public:
    HeldChunk(std::shared_ptr<testing::Event> announced, std::shared_ptr<testing::Event> proceed)
        : announced_(std::move(announced)), proceed_(std::move(proceed)) {}
    Task<void> outputChunkWillBeWritten(std::int64_t) override {
      // Signals that the run has reached its first chunk, then blocks in a plain wait, so the
      // normalizer cannot go on until the test has cancelled the task.
      announced_->set();
      proceed_->wait();
      co_return;
    }

  private:
    std::shared_ptr<testing::Event> announced_;
    std::shared_ptr<testing::Event> proceed_;
  };
  // Shared ownership and copied paths let the detached task go on using them even if this test
  // function returns early.
  auto normalizer = std::make_shared<PostRecordingMonoAudioNormalizer>(std::make_shared<HeldChunk>(announced, proceed));
  std::string source = capture();
  TaskHandle<void> handle = spawnDetached(TaskPriority::medium, [normalizer, source, destination]() -> Task<void> {
    Task<void> normalizing = normalizer->normalize(source, destination, false);
    co_await std::move(normalizing);
  });
  ASSERT_TRUE(announced->wait());
  // The order matters: cancelling before the announcement could stop the run before it reached a
  // chunk, and releasing the chunk first could let it finish uncancelled.
  handle.cancel();
  proceed->set();
  EXPECT_THROW(blockingWait([handle]() -> Task<void> { co_await handle.value(); }), CancellationError);
  EXPECT_FALSE(pathExists(destination));
  EXPECT_EQ(entries(".cancelled").size(), 0u);
}

}  // namespace
}  // namespace korvello
