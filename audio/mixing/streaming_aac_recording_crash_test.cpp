// A recording killed at any point leaves audio that the next launch adopts
// and reads: a child process records a generated signal through the mixer
// and the streaming AAC writer into the recovery folder, stops at a chosen
// point and is killed there with SIGKILL; the launch clean-up then runs on
// what is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "audio/mixing/stereo_audio_mixer.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/uuid.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_error.h"
#include "platform/media/streaming_aac_file_encoder.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;

constexpr double kRate = 48000;
// What a cut file may lack: one fragment, and the packets the encoder and
// the muxer hold back behind it.
constexpr std::int64_t kFragmentFrames =
    StreamingAACFileEncoder::fragmentDurationMicroseconds * 48000 / 1000000 + 3 * 1024;

// Not periodic, so audio that is shifted by even one packet no longer matches.
float signalAt(std::int64_t frame, int channel) {
  const double t = static_cast<double>(frame) / kRate;
  return static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 40 * t + 90 * channel) * t) +
                            0.1 * std::sin(2 * M_PI * 1310 * t));
}

enum class KillPoint { beforeFirstFragment, midRecording, finishBeforeTrailer, finishBeforePublication };

const std::map<std::string, KillPoint>& killPoints() {
  static const std::map<std::string, KillPoint> points{
      {"beforeFirstFragment", KillPoint::beforeFirstFragment},
      {"midRecording", KillPoint::midRecording},
      {"finishBeforeTrailer", KillPoint::finishBeforeTrailer},
      {"finishBeforePublication", KillPoint::finishBeforePublication},
  };
  return points;
}

// Child side: tells the parent how many frames the mixer handed to the
// writer, then waits to be killed.
[[noreturn]] void reportAndWaitForKill(int fd, std::int64_t emitted) {
  if (::write(fd, &emitted, sizeof emitted) != sizeof emitted) std::_Exit(4);
  for (;;) ::pause();
}

// The production backend, stopped where `finish` would write the trailer.
class StoppingBackend final : public AudioConverterStreamingAACBackend {
public:
  explicit StoppingBackend(std::function<void()> atClose) : atClose_(std::move(atClose)) {}
  void open(const std::string& path) override { real_.open(path); }
  void append(const AudioPCMBuffer& buffer) override { real_.append(buffer); }
  void drain() override { real_.drain(); }
  void copyMagicCookie(AudioConverterStreamingAACOperation reading,
                       AudioConverterStreamingAACOperation writing) override {
    real_.copyMagicCookie(reading, writing);
  }
  void writePacketTable() override { real_.writePacketTable(); }
  void close() override {
    if (atClose_) atClose_();
    real_.close();
  }
  void releaseResources() noexcept override { real_.releaseResources(); }

private:
  ProductionAudioConverterStreamingAACBackend real_;
  std::function<void()> atClose_;
};

TEST(StreamingAACRecordingCrashChild, DISABLED_RecordUntilKilled) {
  const char* staging = std::getenv("KORVELLO_AAC_CRASH_STAGING");
  const char* point = std::getenv("KORVELLO_AAC_CRASH_POINT");
  const char* fdText = std::getenv("KORVELLO_AAC_CRASH_REPORT_FD");
  ASSERT_TRUE(staging && point && fdText);
  const KillPoint kill = killPoints().at(point);
  const int fd = std::atoi(fdText);

  const std::string recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging),
                                                                         true).fileSystemPath();
  const std::string fileURL = joinPath(recovery, Uuid::random().lowercaseString() + "-" +
                                                     Uuid::random().lowercaseString() + ".m4a");
  std::shared_ptr<StereoAudioMixer> mixer;
  auto emitted = [&] { return blockingWait([&]() -> Task<std::int64_t> { return mixer->emittedFrameCount(); }); };
  // Runs on the writer's executor, inside `finish`; the mixer is idle by then.
  std::int64_t finishedFrames = 0;
  auto stopInFinish = [&] { reportAndWaitForKill(fd, finishedFrames); };
  std::unique_ptr<AudioConverterStreamingAACBackend> backend;
  if (kill == KillPoint::finishBeforeTrailer) {
    backend = std::make_unique<StoppingBackend>(stopInFinish);
  } else {
    backend = std::make_unique<ProductionAudioConverterStreamingAACBackend>();
  }
  // Stops where the publication would make the finished file durable.
  struct StoppingAtFileSync : testing::ForwardingDurableFileSystem {
    std::function<void()> stop;
    void synchronizeFile(const FileURL&) override { stop(); }
  };
  std::shared_ptr<DurableFileSystem> files = DurableFileSystem::production();
  if (kill == KillPoint::finishBeforePublication) {
    auto stopping = std::make_shared<StoppingAtFileSync>();
    stopping->stop = stopInFinish;
    files = stopping;
  }
  const RecordFilePublisher publisher{files};
  auto writer = std::make_shared<AudioConverterStreamingAACWriter>(FileURL::file(fileURL), std::move(backend), publisher);
  mixer = std::make_shared<StereoAudioMixer>(writer);
  blockingWait([&]() -> Task<void> { return writer->prepare(); });
  blockingWait([&]() -> Task<void> { return mixer->setInputMode(RecordingInputMode::systemAudioOnly); });

  const std::int64_t stopAfter = kill == KillPoint::beforeFirstFragment ? 24000
                                 : kill == KillPoint::midRecording      ? 5 * 48000 + 13000
                                                                        : 4 * 48000 + 777;
  constexpr std::int64_t block = 480;
  for (std::int64_t start = 0;; start += block) {
    std::vector<float> left(block), right(block);
    for (std::int64_t i = 0; i < block; ++i) {
      left[static_cast<std::size_t>(i)] = signalAt(start + i, 0);
      right[static_cast<std::size_t>(i)] = signalAt(start + i, 1);
    }
    auto buffer = *AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(kRate, 2), block);
    buffer.setFrameLength(block);
    std::copy(left.begin(), left.end(), buffer.floatChannelData()[0]);
    std::copy(right.begin(), right.end(), buffer.floatChannelData()[1]);
    AudioTime time;
    time.sampleRate = kRate;
    time.audioTimeStamp.sampleTime = static_cast<double>(start);
    time.audioTimeStamp.hostTime = 1'000'000'000ull + static_cast<std::uint64_t>(start * 1e9 / kRate);
    time.audioTimeStamp.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;
    blockingWait([&]() -> Task<void> { return mixer->append(buffer, AudioInputSource::systemAudio, time); });
    if (emitted() >= stopAfter) break;
  }
  if (kill == KillPoint::beforeFirstFragment || kill == KillPoint::midRecording) reportAndWaitForKill(fd, emitted());
  blockingWait([&]() -> Task<void> { return mixer->finish(); });
  finishedFrames = emitted();
  blockingWait([&]() -> Task<void> { return writer->finish(); });
  std::_Exit(3);  // the kill point was never reached
}

struct KilledRecording {
  std::int64_t emittedFrames = 0;
};

KilledRecording recordAndKill(const std::string& staging, const std::string& point) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    // A fresh process that runs only the child half of the test.
    ::close(report[0]);
    ::setenv("KORVELLO_AAC_CRASH_STAGING", staging.c_str(), 1);
    ::setenv("KORVELLO_AAC_CRASH_POINT", point.c_str(), 1);
    ::setenv("KORVELLO_AAC_CRASH_REPORT_FD", std::to_string(report[1]).c_str(), 1);
    ::execl("/proc/self/exe", "aac-crash-child", "--gtest_also_run_disabled_tests",
            "--gtest_filter=StreamingAACRecordingCrashChild.DISABLED_RecordUntilKilled", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  KilledRecording result;
  // Blocks until the child stands at its kill point; EOF means it ended first.
  const ssize_t n = ::read(report[0], &result.emittedFrames, sizeof result.emittedFrames);
  ::close(report[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (n != sizeof result.emittedFrames) throw std::runtime_error("the child ended before its kill point");
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) throw std::runtime_error("the child was not killed");
  return result;
}

// Inode to size of every entry in the folder.
std::map<ino_t, off_t> filesIn(const std::string& folder) {
  std::map<ino_t, off_t> files;
  for (const std::string& name : directoryEntryNames(folder)) {
    struct stat st {};
    if (::lstat(joinPath(folder, name).c_str(), &st) == 0) files[st.st_ino] = st.st_size;
  }
  return files;
}

// Every frame our reader decodes, left channel.
std::vector<float> decodeLeft(const std::string& path) {
  auto reader = AudioFileReader::open(path);
  std::vector<float> left;
  auto buffer = *AudioPCMBuffer::create(reader->processingFormat(), 4096);
  for (reader->read(buffer, 4096); buffer.frameLength() > 0; reader->read(buffer, 4096)) {
    left.insert(left.end(), buffer.floatChannelData()[0], buffer.floatChannelData()[0] + buffer.frameLength());
  }
  return left;
}

// Signal to error ratio in dB after the best gain (the mixer scales its
// sources): a decode shifted in time or cut wrongly scores far below 0.
double matchToSource(const std::vector<float>& decoded) {
  double cross = 0, energy = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    cross += decoded[i] * signalAt(static_cast<std::int64_t>(i), 0);
    energy += static_cast<double>(signalAt(static_cast<std::int64_t>(i), 0)) * signalAt(static_cast<std::int64_t>(i), 0);
  }
  const double gain = energy > 0 ? cross / energy : 0;
  double error = 0, signal = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const double expected = gain * signalAt(static_cast<std::int64_t>(i), 0);
    error += (decoded[i] - expected) * (decoded[i] - expected);
    signal += expected * expected;
  }
  return 10 * std::log10(signal / std::max(error, 1e-12));
}

// Decoded audio frames by ffprobe (the encoder delay included), or none
// when ffprobe cannot read the file. Runs only where ffprobe is installed.
std::optional<std::int64_t> ffprobeDecodedFrames(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execlp("ffprobe", "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=nb_samples",
             "-of", "csv=p=0", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::int64_t frames = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    frames += std::atoll(text.substr(at, end - at).c_str());
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return frames;
}

bool hasFfprobe() {
  for (const char* directory : {"/usr/bin/ffprobe", "/usr/local/bin/ffprobe"}) {
    if (::access(directory, X_OK) == 0) return true;
  }
  return false;
}

TEST(StreamingAACRecordingCrashTest, AKilledRecordingIsAdoptedAtLaunchAndReadsUpToItsLastFragment) {
  const bool ffprobe = hasFfprobe();
  for (const auto& [point, kill] : killPoints()) {
    SCOPED_TRACE(point);
    PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-aac-crash");
    const std::string records = joinPath(scratch.path(), "records");
    ASSERT_EQ(::mkdir(records.c_str(), 0700), 0);
    const std::string staging = joinPath(records, ".recording-staging");
    const std::string recovery = joinPath(staging, ".recovery");

    const KilledRecording killed = recordAndKill(staging, point);
    const std::map<ino_t, off_t> before = filesIn(recovery);
    ASSERT_EQ(before.size(), 1u);

    // The next launch.
    AppPaths::cleanupStagingLeftovers(*DurableFileSystem::production(), staging, joinPath(records, ".post-recording-input-staging"), records, nullptr);

    // Nothing deleted, nothing rewritten: the same file, perhaps renamed.
    EXPECT_EQ(filesIn(recovery), before);
    const std::vector<std::string> names = directoryEntryNames(recovery);
    ASSERT_EQ(names.size(), 1u);
    const std::string path = joinPath(recovery, names.front());

    if (kill == KillPoint::beforeFirstFragment) {
      // Less than a fragment was recorded, so there is nothing to lose; an
      // empty file stays the writer's, a header alone reads as no audio.
      EXPECT_LT(killed.emittedFrames, kFragmentFrames);
      if (before.begin()->second > 0) {
        EXPECT_FALSE(names.front().starts_with("."));
        std::vector<float> decoded;
        try {
          decoded = decodeLeft(path);
        } catch (const MediaError&) {
        }
        EXPECT_TRUE(decoded.empty());
      }
      continue;
    }
    // Adopted under the name the writer would have published.
    ASSERT_FALSE(names.front().starts_with(".")) << names.front();
    ASSERT_TRUE(names.front().ends_with(".m4a"));
    EXPECT_EQ(RecordingAudioRecovery::ownedFileURLs(Uuid::parse(names.front().substr(0, 36)).value(),
                                                    FileURL::directory(staging), false),
              std::vector<FileURL>{FileURL::file(path)});

    const std::vector<float> decoded = decodeLeft(path);
    const auto length = static_cast<std::int64_t>(decoded.size());
    EXPECT_EQ(AudioFileReader::open(path)->length(), length);
    if (kill == KillPoint::finishBeforeTrailer || kill == KillPoint::finishBeforePublication) {
      EXPECT_EQ(length, killed.emittedFrames);  // drained into a last fragment
    } else {
      EXPECT_LE(length, killed.emittedFrames);
      EXPECT_GE(length, killed.emittedFrames - kFragmentFrames);
    }
    EXPECT_GT(matchToSource(decoded), 15.0);

    if (ffprobe) {
      const std::optional<std::int64_t> probed = ffprobeDecodedFrames(path);
      ASSERT_TRUE(probed.has_value());
      // ffprobe also decodes the encoder delay and the last packet whole.
      EXPECT_GE(*probed, length);
      EXPECT_LE(*probed, length + 2 * 1024);
    }
  }
}

}  // namespace
}  // namespace korvello
