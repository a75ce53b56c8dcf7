/*
 * Runs the factory on small generated WAV files and checks the resulting sources, their scratch
 * files and the log. The fixture gives each test a private directory with separate input and
 * scratch folders, so whatever remains under the scratch folder was left by the code under test.
 * Further tests compare the in-memory and disk-backed sources over one table of offsets, measure
 * resident memory while a large file is read through, and cover empty input, failures and parallel
 * calls. Two probes at the end report starting values.
 */
#include "libs/sondrel/audio/audio_source_factory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/audio/disk_backed_source_backing.h"
#include "libs/sondrel/testing/wav_fixture.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_error.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// The log settings changed here belong to the whole process, so the destructor sets them again for
// the tests that follow.
class AudioSourceFactoryTest : public ::testing::Test {
protected:
  AudioSourceFactoryTest()
      : dir_(korvello::PrivateScratchDirectory::create("sondrel-audio-test")),
        input_(fs::path(dir_.path()) / "input"),
        base_(fs::path(dir_.path()) / "scratch") {
    fs::create_directories(input_);
    fs::create_directories(base_);
    korvello::setStandardErrorLogging(false);
    // Saved before the change; the tests look for debug lines, which a higher minimum level would
    // drop.
    previousLevel_ = korvello::minimumLogLevel();
    korvello::setMinimumLogLevel(korvello::LogLevel::debug);
  }
  ~AudioSourceFactoryTest() override {
    korvello::setMinimumLogLevel(previousLevel_);
    korvello::setStandardErrorLogging(true);
  }

  // Every path left under the scratch base.
  std::vector<std::string> leftovers() const {
    // Directories are listed too, so a private directory left behind empty also counts as a
    // leftover.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(base_)) out.push_back(entry.path().string());
    return out;
  }

  // Must stay declared ahead of the two paths: members are initialized in declaration order, and
  // both paths are built from it.
  korvello::PrivateScratchDirectory dir_;
  fs::path input_;
  fs::path base_;
  korvello::testing::CapturingLogSink log_;
  korvello::LogLevel previousLevel_ = korvello::LogLevel::info;
};

TEST_F(AudioSourceFactoryTest, DecodesToMonoAtTheTargetRateKeepingTheTone) {
  struct Case {
    int rate;
    int channels;
    std::string debugLine;
  };
  const Case cases[] = {
      {44100, 2, "Streaming conversion 44100.0Hz\u00d72ch \u2192 16000.0Hz\u00d71ch"},
      {48000, 6, "Streaming conversion 48000.0Hz\u00d76ch \u2192 16000.0Hz\u00d71ch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debugLine);
    const fs::path file = input_ / fmt::format("tone-{}-{}.wav", c.rate, c.channels);
    // At 44100 Hz this is 66150 frames, and 66150 × 16000 / 44100 = 24000 samples, the count
    // expected below.
    testing::writeToneWav(file, c.rate, c.channels, c.rate * 3 / 2, 440.0);  // 1.5 s
    log_.clear();
    // The factory is a temporary and is gone after this statement; the source does not depend on
    // it.
    const DiskBackedSourceResult result = AudioSourceFactory(base_).makeDiskBackedSource(file, 16000);
    const DiskBackedAudioSampleSource& source = result.source;

    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 24000.0, 1.0);
    EXPECT_EQ(source.floatStride(), 4);
    EXPECT_EQ(static_cast<std::int64_t>(source.mappedData().size()), source.sampleCount() * 4);
    EXPECT_GE(result.loadDuration, 0.0);
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    // A mistake in the rate or in the interleaving of channels would shift the measured tone,
    // which a check of the length alone could miss.
    EXPECT_NEAR(testing::estimateFrequency(samples.data(), source.sampleCount(), 16000), 440.0, 1.0);

    EXPECT_TRUE(log_.contains(c.debugLine, korvello::LogLevel::debug));
    EXPECT_TRUE(log_.contains(fmt::format("Streaming audio total samples={}", source.sampleCount())));
    EXPECT_TRUE(log_.contains(fmt::format("Streaming audio temp file size={} bytes", source.sampleCount() * 4)));

    // Meeting audio stays private: a 0600 file in a 0700 directory of its own.
    const fs::path path = source.fileURL();
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("sondrel-streaming-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.raw")));
    // Two levels up, because the file lies in its own directory directly under the base.
    EXPECT_EQ(path.parent_path().parent_path(), base_);
    struct stat fileStatus {};
    struct stat dirStatus {};
    ASSERT_EQ(::stat(path.c_str(), &fileStatus), 0);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &dirStatus), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
    EXPECT_EQ(dirStatus.st_mode & 0777, 0700u);

    // Copies share the mapping; cleanup on one removes the file for all and
    // a second call does nothing.
    const DiskBackedAudioSampleSource copy = source;
    EXPECT_EQ(copy.mappedData().data(), source.mappedData().data());
    copy.cleanup();
    EXPECT_TRUE(leftovers().empty());
    // Cleared so that the check below sees messages of the second cleanup alone. That call returns
    // early on the shared flag and does not try to remove a missing file.
    log_.clear();
    source.cleanup();
    EXPECT_FALSE(log_.contains("Failed", korvello::LogLevel::debug));
    float sample = 0;
    // The samples are read through the descriptor the source still holds. An unlinked file keeps
    // its data until the last descriptor and mapping are gone.
    source.copySamples(&sample, 100, 1);  // the mapping outlives the file
    EXPECT_EQ(sample, samples[100]);
  }
}

TEST_F(AudioSourceFactoryTest, CopySamplesOffsetTable) {
  std::vector<float> values(100);
  // Multiples of 1/64 between -50/64 and 49/64. At a scale of 32768 each is a whole number of
  // 16-bit steps, 512 per 1/64, so the exact comparison below is possible after a trip through
  // PCM.
  for (int i = 0; i < 100; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(i - 50) / 64.0f;
  const fs::path file = input_ / "ramp.wav";
  testing::writePcm16Wav(file, 16000, 1, 100, [&](std::int64_t f, int) { return values[static_cast<std::size_t>(f)]; });
  // Source and target rates are equal, so the 100 samples should come back one for one.
  const DiskBackedSourceResult disk = AudioSourceFactory(base_).makeDiskBackedSource(file, 16000);
  ASSERT_EQ(disk.source.sampleCount(), 100);
  const ArrayAudioSampleSource array(values);

  // The row's expected result: `copied` values starting at source index `firstSample`. The -1 goes
  // with a count of 0 and is then never used as an index.
  struct Case {
    std::int64_t offset;
    std::int64_t count;
    std::int64_t firstSample;  // -1: nothing copied
    std::int64_t copied;
  };
  // A negative offset moves to 0 without shortening the count, so -5 with 10 copies samples 0 to
  // 9. At the other end, 95 with 10 copies min(10, 100 − 95) = 5.
  const Case cases[] = {
      {-5, 10, 0, 10}, {95, 10, 95, 5}, {100, 10, -1, 0}, {150, 1, -1, 0},
      {0, 0, -1, 0},   {0, -3, -1, 0},  {50, 1000, 50, 50}, {0, 100, 0, 100},
  };
  // Both kinds of source run through the same rows, so they cannot drift apart in how they treat
  // the limits.
  for (const AudioSampleSource* source : {static_cast<const AudioSampleSource*>(&array),
                                          static_cast<const AudioSampleSource*>(&disk.source)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " count " << c.count);
      // Longer than the source and filled with a value the ramp does not contain, so a write past
      // the copied range shows up.
      std::vector<float> destination(120, 99.0f);
      source->copySamples(destination.data(), c.offset, c.count);
      for (std::int64_t i = 0; i < 120; ++i) {
        const float expected = i < c.copied ? values[static_cast<std::size_t>(c.firstSample + i)] : 99.0f;
        ASSERT_EQ(destination[static_cast<std::size_t>(i)], expected) << "position " << i;
      }
    }
  }
  const ArrayAudioSampleSource empty({});
  float untouched = 5;
  empty.copySamples(&untouched, 0, 1);
  EXPECT_EQ(untouched, 5.0f);
  disk.source.cleanup();
}

// 64 MiB of samples read window by window, as the diarizer's stages read a
// recording: the copies are right and the file's pages do not pile up in
// the process's resident memory, for windows of many pages and for windows
// smaller than a page, around each of which a fault on a mapping would map
// many pages.
TEST_F(AudioSourceFactoryTest, ReadingASourceThroughLeavesItsPagesOutOfResidentMemory) {
  // 16 × 1024 × 1024 samples of 4 bytes make the 64 MiB.
  constexpr std::int64_t kSamples = 16 * 1024 * 1024;
  const fs::path file = base_ / "samples.raw";
  {
    // The inner block frees this vector and closes the stream before memory is measured; otherwise
    // another 64 MiB would be counted as resident at the start.
    std::vector<float> values(static_cast<std::size_t>(kSamples));
    for (std::int64_t i = 0; i < kSamples; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  }
  // The second field of /proc/self/statm is the number of resident pages, so this measurement
  // works on Linux. The result is cut to whole MiB.
  const auto residentMiB = [] {
    std::ifstream statm("/proc/self/statm");
    long size = 0, pages = 0;
    statm >> size >> pages;
    return pages * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
  };
  // 160000 samples are 640000 bytes, about 156 pages of 4 KiB; 400 samples are 1600 bytes, less
  // than one such page.
  for (const std::int64_t window : {std::int64_t{160000}, std::int64_t{400}}) {
    // Backed as the factory backs a source: mapped, and open for reading.
    auto backing = std::make_shared<DiskBackedAudioSampleSource::Backing>();
    korvello::UniqueFd fd = korvello::openFile(file.string(), O_RDONLY);
    backing->size = static_cast<std::size_t>(kSamples) * sizeof(float);
    backing->mapping = ::mmap(nullptr, backing->size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    ASSERT_NE(backing->mapping, MAP_FAILED);
    // From here the backing closes the descriptor and unmaps the file, once the source and this
    // pointer go at the end of the round.
    backing->fd = fd.release();
    backing->file = file;
    const DiskBackedAudioSampleSource source(backing);

    const long before = residentMiB();
    std::vector<float> copy(static_cast<std::size_t>(window));
    // Overlapping windows, and for the small ones a stride of many pages.
    const std::int64_t stride = window > 1000 ? window / 5 : 4096;
    for (std::int64_t offset = 0; offset < kSamples; offset += stride) {
      source.copySamples(copy.data(), offset, window);
      // Near the end of the file a copy is shorter than the window, but index 7 is still fresh:
      // the last offsets leave 9216 samples for the large stride and 4096 for the small one.
      ASSERT_EQ(copy[7], static_cast<float>((offset + 7) % 1000)) << offset;
    }
    const long after = residentMiB();
    // A quarter of the file's size: enough room for the copy buffer and other small growth, yet
    // far below what keeping the file's pages resident would cost.
    EXPECT_LT(after - before, 16) << window << " samples a window: resident memory went from " << before
                                  << " MiB to " << after << " MiB";
    // Goes back to a part that was passed long before, to show that it can still be read.
    source.copySamples(copy.data(), 12345, 10);
    EXPECT_EQ(copy[0], static_cast<float>(12345 % 1000)) << "a read page reads again";
  }
}

TEST_F(AudioSourceFactoryTest, FileWithoutFramesGivesAnEmptySource) {
  const fs::path file = input_ / "empty.wav";
  // A valid header with zero frames: the reader opens it, the conversion writes nothing, and the
  // factory skips the mapping.
  testing::writePcm16Wav(file, 44100, 2, 0, [](std::int64_t, int) { return 0.0f; });
  const DiskBackedSourceResult result = AudioSourceFactory(base_).makeDiskBackedSource(file, 16000);
  EXPECT_EQ(result.source.sampleCount(), 0);
  // An empty result still owns a scratch file, so the caller must clean it up like any other.
  EXPECT_TRUE(fs::exists(result.source.fileURL()));
  EXPECT_EQ(fs::file_size(result.source.fileURL()), 0u);
  float untouched = 5;
  result.source.copySamples(&untouched, 0, 1);
  EXPECT_EQ(untouched, 5.0f);
  result.source.cleanup();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(AudioSourceFactoryTest, FailuresNameTheCauseAndLeaveNoFile) {
  const fs::path garbage = input_ / "notes.wav";
  std::ofstream(garbage) << "this is not audio at all";
  const fs::path tone = input_ / "tone.wav";
  testing::writeToneWav(tone, 44100, 2, 4410, 440.0);

  // Asks the reader for its own message, so the expected text follows the reader's wording. If the
  // file did open, "(opened)" would make the comparison fail.
  auto platformMessage = [](const fs::path& path) {
    try {
      korvello::AudioFileReader::open(path.string());
    } catch (const korvello::MediaError& e) {
      return std::string(e.what());
    }
    return std::string("(opened)");
  };
  struct Case {
    fs::path file;
    int rate;
    std::string description;
  };
  const Case cases[] = {
      {garbage, 16000, "Processing failed: Streaming audio source creation failed: " + platformMessage(garbage)},
      {input_ / "absent.wav", 16000,
       "Processing failed: Streaming audio source creation failed: " + platformMessage(input_ / "absent.wav")},
      // Fails after the temporary file exists: it must go again.
      {tone, 0, "Processing failed: Unsupported audio format <2 ch, 44100.0 Hz, Float32, deinterleaved>; failed to "
                "create converter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    try {
      AudioSourceFactory(base_).makeDiskBackedSource(c.file, c.rate);
      // Reached when no exception came. FAIL is fatal and leaves the test at once.
      FAIL() << "made a source";
    } catch (const AudioSourceError& e) {
      EXPECT_EQ(e.what(), c.description);
    }
    // Compared with an empty list rather than tested with empty(), so a failure prints the paths
    // that remained.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  // The line comes from the first two cases. The unsupported rate is already an AudioSourceError
  // and passes the outer handler without being logged there.
  EXPECT_TRUE(log_.contains("Streaming audio source creation failed: ", korvello::LogLevel::error));
}

TEST_F(AudioSourceFactoryTest, ConcurrentFactoriesNeverShareAFile) {
  const fs::path tone = input_ / "tone.wav";
  testing::writeToneWav(tone, 22050, 1, 22050, 300.0);
  // Optional elements, because a result has no default constructor. Sized in advance, the vector
  // never reallocates, and each thread writes to its own element, so no lock is needed.
  std::vector<std::optional<DiskBackedSourceResult>> results(6);
  {
    // jthread joins in its destructor, so the end of this block waits for all six calls before the
    // results are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value, since the loop variable changes while the threads run.
      threads.emplace_back([&, i] { results[i] = AudioSourceFactory(base_).makeDiskBackedSource(tone, 16000); });
    }
  }
  std::set<fs::path> files;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(static_cast<double>(result->source.sampleCount()), 16000.0, 1.0);
    files.insert(result->source.fileURL());
  }
  // A set drops duplicates, so equal sizes mean that no two results share a path.
  EXPECT_EQ(files.size(), results.size());
  for (const auto& result : results) result->source.cleanup();
  EXPECT_TRUE(leftovers().empty());
}

// Uses the default constructor, which takes the temporary directory as its base; nothing is
// created there until a source is made.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "AudioSourceFactory", answers) {
  const AudioSourceFactory factory;
  answers.text("logger.subsystem", factory.logger().subsystem());
  answers.text("logger.category", factory.logger().category());
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "DiskBackedAudioSampleSource", answers) {
  auto backing = std::make_shared<DiskBackedAudioSampleSource::Backing>();
  backing->cleanedUp = true;  // nothing on disk to remove
  answers.value("floatStride", DiskBackedAudioSampleSource(backing).floatStride());
}

}  // namespace
}  // namespace sondrel
