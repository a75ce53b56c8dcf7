/*
 * Checks the writer through its public members and through what it leaves in a scratch directory.
 * Most tests give it a fake backend that logs its calls and can fail at a chosen one, which pins
 * down the lifecycle, the retained failure and the fate of the temporary file. The others run the
 * production encoder and decode the published file again, one of them on a small disk that fills
 * up. Each call is awaited to its end before the next begins, so directory listings and logs are
 * read when no work is under way.
 */
#include "audio/mixing/audio_converter_streaming_aac_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/testing/ffprobe_audio.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/small_file_system.h"
#include "platform/media/audio_file_reader.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;
using Operation = AudioConverterStreamingAACOperation;
using WriterError = AudioConverterStreamingAACWriterError;
using State = AudioConverterStreamingAACWriter::State;

// Records the calls it gets, creates the file on `open` (holding
// `written`) and fails at one chosen call with `error`.
class FakeBackend final : public AudioConverterStreamingAACBackend {
public:
  enum class Call { open, append, drain, copyMagicCookie, writePacketTable, close };
  // Shared with the test, because the writer owns the backend and the test has no other way to see
  // its calls. Releases are counted apart from `calls`, so the expected call sequences need not
  // mention them.
  struct Log {
    std::vector<Call> calls;
    int releases = 0;
  };
  // The default error names `encode`, which is not a write failure: a writer that meets it removes
  // its temporary file. Tests of kept audio pass a `writePackets` or `closeAudioFile` error
  // instead.
  FakeBackend(std::shared_ptr<Log> log, std::optional<Call> failAt, bool foreignError = false,
              WriterError error = WriterError::operationFailed(Operation::encode, 7), std::string written = "partial")
      : log_(std::move(log)), failAt_(failAt), foreignError_(foreignError), error_(std::move(error)),
        written_(std::move(written)) {}

  void open(const std::string& path) override {
    // Comes before the file is created, so a failure at `open` leaves nothing on disk, whereas a
    // failure at any later call finds a file holding `written_`.
    step(Call::open);
    std::ofstream(path) << written_;
  }
  void append(const AudioPCMBuffer&) override { step(Call::append); }
  void drain() override { step(Call::drain); }
  void copyMagicCookie(Operation, Operation) override { step(Call::copyMagicCookie); }
  void writePacketTable() override { step(Call::writePacketTable); }
  void close() override { step(Call::close); }
  void releaseResources() noexcept override { ++log_->releases; }

private:
  void step(Call call) {
    log_->calls.push_back(call);
    // An empty `failAt_` compares unequal to every call, so such a backend succeeds throughout.
    // The call is logged before this test, and a failing call therefore appears in the log too.
    if (call != failAt_) return;
    // An exception of a type the writer does not know, to check that it is turned into a writer
    // error.
    if (foreignError_) throw std::runtime_error("foreign");
    throw error_;
  }
  std::shared_ptr<Log> log_;
  std::optional<Call> failAt_;
  bool foreignError_;
  WriterError error_;
  std::string written_;
};

std::unique_ptr<AudioPCMBuffer> makeBuffer(AudioFormat format, std::uint32_t frames) {
  // The capacity is at least one frame even when `frames` is 0, while the frame length set next is
  // exact. `stereo(0)` is thus a real buffer that holds no frames.
  auto buffer = std::make_unique<AudioPCMBuffer>(*AudioPCMBuffer::create(format, std::max<std::uint32_t>(frames, 1)));
  buffer->setFrameLength(frames);
  return buffer;
}

// A 440 Hz tone at a quarter of full scale, with the right channel inverted. `start` is the
// position of the first frame in the whole recording, so consecutive pieces join without a jump:
// frame 0 of `stereo(1030, 1000)` continues where `stereo(1000, 0)` stopped.
std::unique_ptr<AudioPCMBuffer> stereo(std::uint32_t frames, std::int64_t start = 0) {
  auto buffer = makeBuffer(AudioFormat::float32NonInterleaved(48000, 2), frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float value = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(start + i) / 48000));
    buffer->floatChannelData()[0][i] = value;
    buffer->floatChannelData()[1][i] = -value;
  }
  return buffer;
}

class WriterTest : public ::testing::Test {
protected:
  // Reads `log` and `target` when called. A test that wants a fresh log must replace `log` before
  // it makes the writer.
  std::shared_ptr<AudioConverterStreamingAACWriter> fakeWriter(std::optional<FakeBackend::Call> failAt = std::nullopt,
                                                               bool foreignError = false) {
    return std::make_shared<AudioConverterStreamingAACWriter>(
        FileURL::file(target), std::make_unique<FakeBackend>(log, failAt, foreignError));
  }
  std::shared_ptr<AudioConverterStreamingAACWriter> realWriter() {
    return std::make_shared<AudioConverterStreamingAACWriter>(
        FileURL::file(target), std::make_unique<ProductionAudioConverterStreamingAACBackend>());
  }
  // Runs one of the members without arguments, `prepare`, `finish` or `discard`, and blocks until
  // its task is done. An error of the task surfaces here as an exception, which
  // `expectWriterError` relies on.
  static void run(const std::shared_ptr<AudioConverterStreamingAACWriter>& writer,
                  Task<void> (AudioConverterStreamingAACWriter::*member)()) {
    blockingWait([&]() -> Task<void> { return ((*writer).*member)(); });
  }
  static void append(const std::shared_ptr<AudioConverterStreamingAACWriter>& writer, const AudioPCMBuffer& buffer) {
    blockingWait([&]() -> Task<void> { return writer->append(buffer); });
  }
  static State state(const std::shared_ptr<AudioConverterStreamingAACWriter>& writer) {
    return blockingWait([&]() -> Task<State> { return writer->state(); });
  }
  template <typename F>
  static WriterError expectWriterError(F&& f) {
    try {
      f();
    } catch (const WriterError& error) {
      return error;
    }
    ADD_FAILURE() << "no writer error";
    return WriterError::invalidEncodedFrameCount();
  }
  std::vector<std::string> directoryNames() { return directoryEntryNames(directory); }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-aac-writer");
  // The order of these members matters: `directory` is made from `scratch`, and `target` from
  // `directory`. Symbolic links are resolved because the publishing test compares this text with
  // the path the publisher syncs.
  std::string directory = resolvingSymlinksInPath(scratch.path());
  std::string target = joinPath(directory, "audio.m4a");
  std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
};

TEST_F(WriterTest, MessagesAndCauseCodesNameTheStepAndStatus) {
  EXPECT_STREQ(WriterError::operationFailed(Operation::createAudioFile, -50).what(),
               "AudioConverter Streaming AAC createAudioFile failed with OSStatus -50");
  EXPECT_STREQ(WriterError::invalidLifecycle("append", "idle").what(),
               "AudioConverter Streaming AAC cannot append while idle");
  EXPECT_STREQ(WriterError::converterMadeNoProgress(Operation::encode).what(),
               "AudioConverter Streaming AAC encode made no progress");
  EXPECT_STREQ(WriterError::invalidInputFormat().what(),
               "AudioConverter Streaming AAC requires planar stereo Float32 PCM at 48000 Hz");
  EXPECT_STREQ(WriterError::invalidEncodedFrameCount().what(),
               "AudioConverter Streaming AAC produced fewer encoded frames than input frames");
  // Passes the error through an exception pointer, as a caught failure would arrive, so the code
  // must be found from the thrown object itself.
  const auto code = [](const WriterError& e) { return PostRecordingFailureDiagnostic::causeCode(std::make_exception_ptr(e)); };
  EXPECT_EQ(code(WriterError::operationFailed(Operation::writePackets, 7)), "aac.writePackets(7)");
  EXPECT_EQ(code(WriterError::invalidLifecycle("a", "b")), "aac.invalidLifecycle");
  EXPECT_EQ(code(WriterError::converterMadeNoProgress(Operation::drain)), "aac.noProgress.drain");
  EXPECT_EQ(code(WriterError::invalidInputFormat()), "aac.invalidInputFormat");
}

TEST_F(WriterTest, IdleWriterRefusesAppendWithoutRetainingAndFinishesToNothing) {
  auto writer = fakeWriter();
  // Had this refusal been retained, the `finish` and `prepare` below would throw it again.
  EXPECT_EQ(expectWriterError([&] { append(writer, *stereo(4)); }), WriterError::invalidLifecycle("append", "idle"));
  run(writer, &AudioConverterStreamingAACWriter::finish);
  EXPECT_TRUE(directoryNames().empty());
  run(writer, &AudioConverterStreamingAACWriter::prepare);
  run(writer, &AudioConverterStreamingAACWriter::prepare);  // nothing: one file, one open
  EXPECT_EQ(directoryNames().size(), 1u);
  EXPECT_EQ(log->calls, std::vector<FakeBackend::Call>{FakeBackend::Call::open});
  const std::string name = directoryNames().front();
  // The leading dot hides the file and the target's name shows whose it is. The part between this
  // prefix and the extension is left unchecked.
  EXPECT_TRUE(name.starts_with(".audio.m4a.audioConverterStreamingAAC-")) << name;
  EXPECT_TRUE(name.ends_with(".m4a")) << name;
}

TEST_F(WriterTest, WalksTheLifecycleFromPreparedToFinishedAndFailed) {
  auto writer = fakeWriter();
  run(writer, &AudioConverterStreamingAACWriter::prepare);
  append(writer, *stereo(0));  // no frames: the backend is not called
  append(writer, *stereo(8));
  run(writer, &AudioConverterStreamingAACWriter::finish);
  using C = FakeBackend::Call;
  // One `append` for two appended buffers shows that the empty one was skipped. The rest is the
  // order `finish` must keep: the drain comes before the cookie and the packet table, and the
  // close comes last.
  EXPECT_EQ(log->calls, (std::vector<C>{C::open, C::append, C::drain, C::copyMagicCookie, C::writePacketTable, C::close}));
  EXPECT_EQ(state(writer), State::finished);
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"audio.m4a"});
  run(writer, &AudioConverterStreamingAACWriter::finish);  // nothing
  // A refused call on a finished writer is not retained either: the later errors name the call and
  // state of their own moment.
  EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::prepare); }),
            WriterError::invalidLifecycle("prepare", "finished"));
  EXPECT_EQ(expectWriterError([&] { append(writer, *stereo(4)); }),
            WriterError::invalidLifecycle("append", "finished"));
  run(writer, &AudioConverterStreamingAACWriter::discard);
  EXPECT_EQ(state(writer), State::failed);
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"audio.m4a"});  // the published file stays
  // Discarding is not a failure with an error to retain, so the writer answers with a lifecycle
  // error that names the state `failed`.
  EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::finish); }),
            WriterError::invalidLifecycle("finish", "failed"));
  EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::prepare); }),
            WriterError::invalidLifecycle("prepare", "failed"));
  EXPECT_EQ(expectWriterError([&] { append(writer, *stereo(4)); }), WriterError::invalidLifecycle("append", "failed"));

  // Uses the same target, which already exists by now. `prepare` succeeds nevertheless, since the
  // target matters only at the move, and the discard must remove the temporary file without
  // touching the published one.
  auto discarded = fakeWriter();
  run(discarded, &AudioConverterStreamingAACWriter::prepare);
  run(discarded, &AudioConverterStreamingAACWriter::discard);
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"audio.m4a"});  // its temporary file is gone
  EXPECT_EQ(state(discarded), State::failed);
}

TEST_F(WriterTest, RejectsEveryOtherInputFormatAndRetainsTheFailure) {
  // Each format departs from planar stereo Float32 at 48000 Hz in one respect, so each check is
  // exercised by itself.
  const std::pair<const char*, AudioFormat> formats[] = {
      {"interleaved", AudioFormat::float32Interleaved(48000, 2)},
      {"mono", AudioFormat::float32NonInterleaved(48000, 1)},
      {"44.1 kHz", AudioFormat::float32NonInterleaved(44100, 2)},
      {"16-bit", AudioFormat{AudioCommonFormat::int16, 48000, 2, false}},
  };
  for (const auto& [name, format] : formats) {
    auto writer = fakeWriter();
    run(writer, &AudioConverterStreamingAACWriter::prepare);
    EXPECT_EQ(expectWriterError([&] { append(writer, *makeBuffer(format, 16)); }), WriterError::invalidInputFormat())
        << name;
    EXPECT_EQ(state(writer), State::failed) << name;
    EXPECT_TRUE(directoryNames().empty()) << name;
    // The buffer is valid this time, yet the first failure comes back, not a lifecycle error as
    // after a discard.
    EXPECT_EQ(expectWriterError([&] { append(writer, *stereo(4)); }), WriterError::invalidInputFormat()) << name;
    EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::finish); }),
              WriterError::invalidInputFormat())
        << name;
  }
}

TEST_F(WriterTest, AFailureAtAnyStepIsRetainedRemovesTheTemporaryFileAndLeavesTheTargetAlone) {
  using C = FakeBackend::Call;
  // Six failing calls with two kinds of error make twelve runs. The fake's own error passes
  // through unchanged, and the foreign one is replaced.
  for (C failAt : {C::open, C::append, C::drain, C::copyMagicCookie, C::writePacketTable, C::close}) {
    for (bool foreign : {false, true}) {
      // A fresh log for each run, so that the release count below starts from zero.
      log = std::make_shared<FakeBackend::Log>();
      auto writer = fakeWriter(failAt, foreign);
      // A foreign error carries no step, so the member that met it supplies one: `prepare` gives
      // `createAudioFile`, `append` gives `encode`, and `finish` gives `publish` for its four
      // calls. The status is then -1.
      const Operation fallback = failAt == C::open ? Operation::createAudioFile
                                 : failAt == C::append ? Operation::encode
                                                       : Operation::publish;
      const WriterError expected =
          foreign ? WriterError::operationFailed(fallback, -1) : WriterError::operationFailed(Operation::encode, 7);
      // The whole lifecycle runs in one closure: the first error ends it, wherever `failAt` places
      // it, and the steps after it are not reached.
      const WriterError first = expectWriterError([&] {
        run(writer, &AudioConverterStreamingAACWriter::prepare);
        append(writer, *stereo(8));
        run(writer, &AudioConverterStreamingAACWriter::finish);
      });
      // The number is the position in `FakeBackend::Call`: "2 foreign" is a foreign error from the
      // drain.
      const std::string context = std::to_string(static_cast<int>(failAt)) + (foreign ? " foreign" : "");
      EXPECT_EQ(first, expected) << context;
      EXPECT_EQ(log->releases, 1) << context;
      EXPECT_TRUE(directoryNames().empty()) << context;
      EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::prepare); }), expected) << context;
      EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::finish); }), expected) << context;
    }
  }
}

TEST_F(WriterTest, AFailedWritePublishesWhatWasWrittenAndRetainsTheFailure) {
  using C = FakeBackend::Call;
  // Negative statuses, in FFmpeg's form. The two errors cover both steps that `isWriteFailure`
  // accepts, and the second is no full disk, so keeping the audio does not depend on the disk
  // being full.
  const WriterError full = WriterError::operationFailed(Operation::writePackets, -ENOSPC);
  const WriterError trailer = WriterError::operationFailed(Operation::closeAudioFile, -EIO);
  struct Case {
    const char* name;
    C failAt;
    WriterError error;
  };
  for (const Case& c : {Case{"packets of an append", C::append, full}, Case{"packets of the drain", C::drain, full},
                        Case{"the file's last parts", C::close, trailer}}) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<FakeBackend::Log>();
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        FileURL::file(target), std::make_unique<FakeBackend>(log, c.failAt, false, c.error));
    const WriterError first = expectWriterError([&] {
      run(writer, &AudioConverterStreamingAACWriter::prepare);
      append(writer, *stereo(8));
      run(writer, &AudioConverterStreamingAACWriter::finish);
    });
    EXPECT_EQ(first, c.error);
    EXPECT_TRUE(first.isWriteFailure());
    // `close` is not what releases the backend here: in the first two cases it is not reached, and
    // in the third it is the call that fails.
    EXPECT_EQ(log->releases, 1) << "closed without finishing";
    EXPECT_EQ(state(writer), State::failed);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"audio.m4a"}) << "published, no temporary left";
    // The text the fake wrote at `open`, which shows that the temporary file itself was moved and
    // not a new one made.
    EXPECT_EQ(readFileContents(target), "partial");
    EXPECT_EQ(expectWriterError([&] { append(writer, *stereo(4)); }), c.error);
    EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::finish); }), c.error);
    run(writer, &AudioConverterStreamingAACWriter::discard);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"audio.m4a"}) << "a discard keeps the published audio";
    ::unlink(target.c_str());
  }

  // Nothing written yet: nothing to keep.
  auto empty = std::make_shared<AudioConverterStreamingAACWriter>(
      FileURL::file(target), std::make_unique<FakeBackend>(log, C::append, false, full, ""));
  // This backend creates its file with no bytes in it, so the file exists when the append fails
  // and must be removed, not published.
  run(empty, &AudioConverterStreamingAACWriter::prepare);
  EXPECT_EQ(expectWriterError([&] { append(empty, *stereo(8)); }), full);
  EXPECT_TRUE(directoryNames().empty());

  // A target somebody else made stays; the written audio stays hidden for
  // the next launch to adopt, and a discard does not remove it.
  std::ofstream(target) << "someone else's";
  auto blocked = std::make_shared<AudioConverterStreamingAACWriter>(
      FileURL::file(target), std::make_unique<FakeBackend>(log, C::append, false, full));
  run(blocked, &AudioConverterStreamingAACWriter::prepare);
  // The move fails too, as the target exists, but the caller still gets the write failure that
  // came first and not the error of the move.
  EXPECT_EQ(expectWriterError([&] { append(blocked, *stereo(8)); }), full);
  run(blocked, &AudioConverterStreamingAACWriter::discard);
  EXPECT_EQ(readFileContents(target), "someone else's");
  ASSERT_EQ(directoryNames().size(), 2u);
  // The hidden name has a part the test does not know, so the file is found as the one that is not
  // the target.
  for (const std::string& name : directoryNames()) {
    if (name != "audio.m4a") {
      EXPECT_EQ(readFileContents(joinPath(directory, name)), "partial") << name;
    }
  }
}

TEST_F(WriterTest, OnlyAFullDiskIsOutOfSpaceWhateverFormItsStatusTakes) {
  EXPECT_TRUE(WriterError::operationFailed(Operation::writePackets, -ENOSPC).isOutOfSpace());
  EXPECT_TRUE(WriterError::operationFailed(Operation::writePackets, -EDQUOT).isOutOfSpace());
  EXPECT_TRUE(WriterError::operationFailed(Operation::publish, ENOSPC).isOutOfSpace());
  EXPECT_FALSE(WriterError::operationFailed(Operation::writePackets, -EIO).isOutOfSpace());
  // The two questions are independent: this error has the status of a full disk, but encoding is
  // not a step that writes packets already encoded.
  EXPECT_FALSE(WriterError::operationFailed(Operation::encode, -ENOSPC).isWriteFailure());
  EXPECT_FALSE(WriterError::invalidInputFormat().isOutOfSpace());
}

TEST_F(WriterTest, PublishesBySyncingTheFileRenamingCreateOnlyThenSyncingTheDirectory) {
  // Records each step and then performs it, so the file really moves and the order is seen on a
  // working publication.
  struct RecordingSteps : testing::ForwardingDurableFileSystem {
    std::string expectedDirectory;
    std::vector<std::string> calls;
    void synchronizeFile(const FileURL& file) override {
      // The first ten characters are exactly ".audio.m4a", which cuts off the part of the
      // temporary name that varies.
      calls.push_back("sync " + file.lastPathComponent().substr(0, 10));
      ForwardingDurableFileSystem::synchronizeFile(file);
    }
    void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override {
      calls.push_back("rename " + destination.lastPathComponent());
      ForwardingDurableFileSystem::renameWithoutReplacing(source, destination);
    }
    void synchronizeDirectory(const FileURL& dir) override {
      // The expected directory becomes a fixed text. Any other path is recorded in full, so a
      // mismatch shows which directory was synced.
      calls.push_back(dir.fileSystemPath() == expectedDirectory ? "sync directory" : "sync " + dir.fileSystemPath());
      ForwardingDurableFileSystem::synchronizeDirectory(dir);
    }
  };
  auto steps = std::make_shared<RecordingSteps>();
  steps->expectedDirectory = directory;
  const RecordFilePublisher publisher{steps};
  auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
      FileURL::file(target), std::make_unique<FakeBackend>(log, std::nullopt), publisher);
  run(writer, &AudioConverterStreamingAACWriter::prepare);
  run(writer, &AudioConverterStreamingAACWriter::finish);
  // The order makes the move durable: the contents reach the disk before the target's name refers
  // to them, and the directory is synced last because the rename changes the directory.
  EXPECT_EQ(steps->calls, (std::vector<std::string>{"sync .audio.m4a", "rename audio.m4a", "sync directory"}));
}

// Counts frames by decoding to the end, not by reading a duration from the file's header. A read
// that yields no frames marks the end.
std::int64_t decodedFrames(const std::string& path) {
  auto reader = AudioFileReader::open(path);
  EXPECT_EQ(reader->processingFormat().sampleRate, 48000);
  EXPECT_EQ(reader->processingFormat().channelCount, 2u);
  auto buffer = *AudioPCMBuffer::create(reader->processingFormat(), 4096);
  std::int64_t total = 0;
  for (;;) {
    reader->read(buffer, 4096);
    if (buffer.frameLength() == 0) break;
    total += buffer.frameLength();
  }
  return total;
}

TEST_F(WriterTest, RealEncoderFileDecodesToExactlyTheAppendedFrames) {
  // AAC packs 1024 frames in a packet, so the lengths lie just below, at and just above one
  // packet, with a single frame and about seven seconds besides. The encoder adds frames to fill
  // whole packets, and the decoded count is exact only if the file records how many to drop.
  for (std::int64_t frames : {1, 1023, 1024, 1025, 7 * 48000 + 17}) {
    const std::string path = joinPath(directory, std::to_string(frames) + ".m4a");
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        FileURL::file(path), std::make_unique<ProductionAudioConverterStreamingAACBackend>());
    run(writer, &AudioConverterStreamingAACWriter::prepare);
    for (std::int64_t done = 0; done < frames;) {
      // Uneven pieces, so that they do not line up with packets: 1000 frames, then 1030 (1000 % 97
      // is 30), then 1090 (2030 % 97 is 90). The last piece is cut to what remains: 1025 frames go
      // in as 1000 and 25.
      const auto piece = static_cast<std::uint32_t>(std::min<std::int64_t>(frames - done, 1000 + done % 97));
      append(writer, *stereo(piece, done));
      done += piece;
    }
    run(writer, &AudioConverterStreamingAACWriter::finish);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the owner may read and write the published recording.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(decodedFrames(path), frames) << frames;
  }
}

TEST_F(WriterTest, RealEncoderOnAFullDiskPublishesTheAudioUpToItsLastFragment) {
  // Skips where the small file system cannot be set up, with the reason it gives.
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  testing::SmallFileSystem disk(joinPath(directory, "disk"), 2 << 20);
  // About ten seconds of AAC at 128 kbit/s.
  disk.fillLeaving(160 << 10);
  const std::string path = joinPath(disk.path(), "audio.m4a");
  auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
      FileURL::file(path), std::make_unique<ProductionAudioConverterStreamingAACBackend>());
  run(writer, &AudioConverterStreamingAACWriter::prepare);
  std::int64_t appended = 0;
  std::optional<WriterError> failure;
  // Appends 20 ms at a time until a write fails. The limit of one minute, 3000 appends, far
  // exceeds the roughly ten seconds that fit and ends the loop should no failure come. `appended`
  // counts the successful appends alone.
  while (!failure && appended < 60 * 48000) {
    try {
      append(writer, *stereo(960, appended));
      appended += 960;
    } catch (const WriterError& error) {
      failure = error;
    }
  }
  ASSERT_TRUE(failure) << "the disk never filled";
  EXPECT_TRUE(failure->isWriteFailure()) << failure->what();
  EXPECT_TRUE(isOutOfSpace(std::make_exception_ptr(*failure))) << failure->what();
  std::vector<std::string> names = directoryEntryNames(disk.path());
  // Directory order is unspecified. Sorted, the name with the dot comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".filler", "audio.m4a"})) << "published, no temporary left";

  // What a killed recording keeps: all but the fragment being written.
  const std::int64_t decoded = decodedFrames(path);
  EXPECT_LE(decoded, appended);
  // At most two seconds, 96000 frames, may be lost with the unfinished fragment. The next check
  // asks for more than five seconds, so a file that kept next to nothing cannot pass.
  EXPECT_GE(decoded, appended - 2 * 48000) << appended;
  EXPECT_GT(decoded, 5 * 48000);
  // A second reader, independent of `AudioFileReader`, must agree on the length to within a tenth
  // of a second.
  const std::optional<double> played = testing::ffprobeDecodedSeconds(path);
  ASSERT_TRUE(played) << "ffprobe does not read the kept audio cleanly";
  EXPECT_NEAR(*played, static_cast<double>(decoded) / 48000, 0.1);
}

TEST_F(WriterTest, RealEncoderKeepsAnExistingTargetAndLeavesNothingWhenIdle) {
  auto idle = realWriter();
  run(idle, &AudioConverterStreamingAACWriter::finish);
  EXPECT_TRUE(directoryNames().empty());

  // A recording that never received audio still publishes a readable file.
  const std::string silentPath = joinPath(directory, "empty.m4a");
  auto empty = std::make_shared<AudioConverterStreamingAACWriter>(
      FileURL::file(silentPath), std::make_unique<ProductionAudioConverterStreamingAACBackend>());
  run(empty, &AudioConverterStreamingAACWriter::prepare);
  run(empty, &AudioConverterStreamingAACWriter::finish);
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"empty.m4a"});
  ::unlink(silentPath.c_str());

  std::ofstream(target) << "someone else's";
  auto writer = realWriter();
  run(writer, &AudioConverterStreamingAACWriter::prepare);
  append(writer, *stereo(2048));
  // The encoding succeeded and just the move was refused, with a plain positive errno. `publish`
  // is not a write failure, so the temporary file is removed, unlike the blocked writer above,
  // whose packets could not be written.
  EXPECT_EQ(expectWriterError([&] { run(writer, &AudioConverterStreamingAACWriter::finish); }),
            WriterError::operationFailed(Operation::publish, EEXIST));
  EXPECT_EQ(readFileContents(target), "someone else's");
  EXPECT_EQ(directoryNames(), std::vector<std::string>{"audio.m4a"});
}

}  // namespace
}  // namespace korvello
