// The importer with Debian's ffprobe and ffmpeg on media the test makes, and
// with stand-in executables and wrapped runners and publishers for the
// failures.
#include "services/recording_import/ffmpeg_media_file_importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/out_of_space.h"
#include "core/scratch_files.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/small_file_system.h"
#include "core/unique_fd.h"
#include "domain/settings/app_strings.h"
#include "platform/media/audio_file_reader.h"
#include "services/local_process/local_process_runner.h"
#include "services/recording_import/recording_import_controller.h"

namespace korvello {

namespace {

using korvello::testing::blockingWait;
using Case = MediaFileImporterError::Case;

// Allocated once on first call and never deleted, so the clock outlives the other static objects.
// The runner below is built on it, and both may still be used while static destructors run.
MonotonicClock& systemClock() {
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

// One real runner serves the fixtures, the importers under test and the wrapping runners. Like the
// clock it is never destroyed.
LocalProcessRunner& sharedRunner() {
  static auto* runner = new LocalProcessRunner(systemClock());
  return *runner;
}

// The fields are positional, ffmpeg first and ffprobe second. The brace-initialized paths in the
// tables below rely on the same order.
const MediaRuntimePaths kDebianRuntime{FileURL::file("/usr/bin/ffmpeg"), FileURL::file("/usr/bin/ffprobe")};

// An existing file is truncated and rewritten in place, so it keeps its inode and its old mode:
// `mode` counts only when the file is created, less the process's mask. The descriptor is closed
// before returning because Linux refuses to execute a file that is still open for writing, and
// some callers write scripts that are started right away.
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

// Cancels whatever task is running at the call, so it must be called from inside one. The hooks
// qualify: they are called within the runner's or publisher's part of an import, and the
// cancellation therefore reaches that import.
void cancelCurrentTask() { detail::currentTask()->cancel(); }

// Runs the real runner, with hooks around each run (counted from 0).
class WrappingRunner final : public LocalProcessRunning {
public:
  // Called before the real process is started; an empty function means no hook. Within one
  // preparation run 0 is ffmpeg and run 1 is the ffprobe that checks its output. The count goes on
  // across calls, so a runner shared by several imports does not start again at 0.
  std::function<void(int run)> before;
  std::function<void(int run)> after;

  // The number is taken once, before the first hook, so both hooks of a run see the same one. If
  // the real runner throws, the second hook is skipped; when it does run, the process has already
  // ended and its result is held here, which is how a test cancels between a finished run and the
  // importer's next step.
  Task<LocalProcessResult> run(LocalProcessInvocation invocation) override {
    const int index = count_++;
    if (before) before(index);
    Task<LocalProcessResult> running = sharedRunner().run(std::move(invocation));
    LocalProcessResult result = co_await std::move(running);
    if (after) after(index);
    co_return result;
  }

private:
  std::atomic<int> count_{0};
};

// Media made with ffmpeg's generators, each file on first use (every ffmpeg
// start costs about half a second) and kept for the test program; the folder
// goes when the program ends.
class Media {
public:
  // The lock is held while the file is made, so a second caller waits and cannot get the path of a
  // half-written file. Callers share the result: a test that alters a file must work on
  // copyOfMedia instead.
  static std::string path(const std::string& name) {
    static Media media;
    std::lock_guard lock(media.mutex_);
    const std::string file = media.directory_.path() + "/" + name;
    if (media.made_.insert(name).second) media.make(name, file);
    return file;
  }

private:
  Media() : directory_(PrivateScratchDirectory::create("media-import-fixtures")) {}

  // Picks the recipe by file name; where no -f is given for the output, its extension also tells
  // ffmpeg which container to write. The caller holds mutex_, so a recipe that needs another
  // fixture calls make and not path, which would lock the same non-recursive mutex again.
  void make(const std::string& name, const std::string& file) {
    const std::string tone = "sine=frequency=440:sample_rate=48000:duration=3";
    if (name == "video.mp4") {
      // The maps put the video at stream 0 and the tones at streams 1 and 2, so stream indices
      // differ from the tracks' ordinals. The second tone is a second shorter than the rest, mono
      // and tagged with a language, which lets a test tell a track's own values from the
      // container's.
      run({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i", tone, "-f", "lavfi",
           "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-map", "0", "-map", "1", "-map", "2", "-c:v",
           "mpeg4", "-c:a", "aac", "-ac:a:0", "2", "-metadata:s:a:1", "language=deu", "-metadata",
           "creation_time=2024-03-01T10:00:00Z", file});
    } else if (name == "titled.mkv") {
      // The spaces around "Guest" and the capital in "Deu" are deliberate: the first must be
      // trimmed by the importer, the second kept as it stands.
      run({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i", tone, "-f", "lavfi",
           "-i", tone, "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-c:a", "aac", "-ac:a:0", "2",
           "-metadata:s:a:0", "title=Room mix", "-metadata:s:a:1", "title= Guest ", "-metadata:s:a:1",
           "language=Deu", file});
    } else if (name == "opus.mkv") {
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "libopus",
           "-metadata:s:a:0", "language=und", file});
    } else if (name == "tone.mp3") {
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5", "-c:a", "libmp3lame", file});
    } else if (name == "tone.wav") {
      // The odd length makes rounding visible: 2.345669 s at 48 kHz is 112,592.1 samples, so the
      // file holds 112,592 of them, which last 2.345667 s.
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2.345669", "-ac", "2", file});
    } else if (name == "silent.mp4") {
      // Only a video stream, so there is no audio track to find, as opposed to a track that holds
      // silence.
      run({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", file});
    } else if (name == "two-tones.mp4") {
      // Two tones; the second track starts a second late.
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-itsoffset", "1", "-f", "lavfi",
           "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-map", "0", "-map", "1", "-c:a", "aac", file});
    } else if (name == "list.m3u8") {
      // The segment is real and lies beside the playlist under the relative name the playlist
      // uses. The importer's refusal therefore cannot come from a reference that fails to resolve.
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac", "-f", "mpegts",
           directory_.path() + "/segment.ts"});
      writeFile(file, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsegment.ts\n#EXT-X-ENDLIST\n");
    } else if (name == "list.ffconcat") {
      // The list needs the WAV next to it. Its name goes into made_ here as well, so a later
      // request for it returns this file and does not make it again under a test that is using it.
      if (made_.insert("tone.wav").second) make("tone.wav", directory_.path() + "/tone.wav");
      writeFile(file, "ffconcat version 1.0\nfile 'tone.wav'\n");
    } else if (name == "lying.m4a") {
      // Three seconds of tone whose movie header claims ten hours: ffmpeg
      // writes a version-0 "mvhd" box (size, type, version and flags,
      // creation and modification times, then the 32-bit timescale and
      // duration), and the duration field is overwritten in place. The
      // track's own sample table still holds three seconds.
      run({"-f", "lavfi", "-i", tone, "-c:a", "aac", file});
      std::string bytes = readFileContents(file);
      // The position found is that of the box's type, not of its start, so all offsets count from
      // there: version at +4, the two times at +8 and +12, timescale at +16, duration at +20. A
      // version-1 box has 64-bit fields at other offsets, hence the check.
      const std::size_t box = bytes.find("mvhd");
      if (box == std::string::npos || bytes[box + 4] != 0) throw std::runtime_error("no version-0 mvhd box");
      // Reads a big-endian 32-bit field. The cast to unsigned char matters: a negative char would
      // be sign-extended and set all the higher bytes of the value.
      auto field = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
      };
      // The duration is counted in timescale units, so ten hours are 36,000 times the timescale:
      // with 1,000 units a second, 36,000,000. The product fits 32 bits for timescales up to
      // 119,304.
      const std::uint32_t claimed = field(box + 16) * 36'000;
      for (std::size_t i = 0; i < 4; ++i) bytes[box + 20 + i] = static_cast<char>(claimed >> (24 - 8 * i));
      writeFile(file, bytes);
    } else if (name == "lying.mp3") {
      // Nine seconds of tone whose Xing header counts a million frames, ten
      // hours at 32 kHz: the frame count is the four bytes after the tag and
      // its flags. Stream and container both report the claim.
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=32000:duration=9", "-c:a", "libmp3lame", "-q:a",
           "4", file});
      std::string bytes = readFileContents(file);
      // LAME writes this tag as "Xing" only for a variable bit rate and as "Info" for a constant
      // one, so the recipe needs its quality setting (-q:a) in place of a bit rate.
      const std::size_t tag = bytes.find("Xing");
      if (tag == std::string::npos) throw std::runtime_error("no Xing header");
      // Four bytes of tag and four of flags put the count at +8, most significant byte first. An
      // MP3 frame at 32 kHz holds 1,152 samples, so 1,000,000 frames claim 1,152,000,000 / 32,000
      // = 36,000 seconds.
      for (std::size_t i = 0; i < 4; ++i) bytes[tag + 8 + i] = static_cast<char>(1'000'000u >> (24 - 8 * i));
      writeFile(file, bytes);
    } else if (name == "noise.wav") {
      // Floating-point samples: every one of the 24 bits varies.
      run({"-f", "lavfi", "-i", "anoisesrc=duration=10:color=white:sample_rate=48000:amplitude=1", "-c:a",
           "pcm_f32le", file});
    } else if (name == "damaged.m4a" || name == "damaged.mp3") {
      // A minute of AAC with 40 payload bytes flipped a kilobyte apart from
      // two fifths in (its tables sit at its end), or ten seconds of MP3
      // with a byte of the side information flipped in every third of 60
      // frames from there (the MP3 decoder hides most other damage): some
      // packets fail to decode, the rest are sound.
      const bool aac = name == "damaged.m4a";
      run({"-f", "lavfi", "-i", std::string("sine=frequency=440:sample_rate=44100:duration=") + (aac ? "60" : "10"),
           "-c:a", aac ? "aac" : "libmp3lame", "-b:a", "64k", file});
      std::string bytes = readFileContents(file);
      if (aac) {
        // At 64 kbit/s a packet of 1,024 samples takes about 186 bytes, so flips 1,000 bytes apart
        // fall into different packets. A minute is then about 480,000 bytes: the flips run from
        // about 192,000 to 231,000 and stay clear of the tables at the end.
        for (std::size_t i = 0; i < 40; ++i) bytes[bytes.size() * 2 / 5 + i * 1000] ^= '\xff';
      } else {
        std::size_t frames = 0;
        // Walks byte by byte and counts the places that look like a frame's start, up to 60. The
        // bound i + 8 < size keeps both the look at the next byte and the flip at i + 7 inside the
        // file.
        for (std::size_t i = bytes.size() * 2 / 5; i + 8 < bytes.size() && frames < 60; ++i) {
          // A frame's sync: eleven set bits.
          if (static_cast<unsigned char>(bytes[i]) != 0xff || (static_cast<unsigned char>(bytes[i + 1]) & 0xe0) != 0xe0) {
            continue;
          }
          // The old count is tested, so frames 0, 3, 6 up to 57 are hit, 20 flips in all. The
          // header is four bytes long and stays whole, so the flip at +7 leaves the frame
          // recognizable. Exclusive-or with 0xff changes the byte whatever it held.
          if (frames++ % 3 == 0) bytes[i + 7] ^= '\xff';
        }
      }
      writeFile(file, bytes);
    } else if (name == "undecodable.m4a") {
      // Every payload byte of the AAC zeroed, the tables intact: packets
      // are found, none decodes.
      run({"-f", "lavfi", "-i", tone, "-c:a", "aac", file});
      std::string bytes = readFileContents(file);
      const std::size_t box = bytes.find("mdat");
      if (box == std::string::npos || box < 4) throw std::runtime_error("no mdat box");
      std::uint32_t size = 0;
      // The box's size stands in the four bytes before its type, big-endian, and counts those
      // eight bytes too. The payload thus runs from box + 4 up to box - 4 + size: a size of 100
      // leaves 92 bytes to clear.
      for (std::size_t i = box - 4; i < box; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[i]);
      for (std::size_t i = box + 4; i < box - 4 + size; ++i) bytes[i] = 0;
      writeFile(file, bytes);
    } else if (name == "header-damaged.m4a") {
      // The decoder's configuration (the two bytes after the "esds" box's
      // decoder-specific-information tag and its four-byte length) flipped:
      // it names no channel layout, and nothing of the file can be read.
      run({"-f", "lavfi", "-i", tone, "-c:a", "aac", file});
      std::string bytes = readFileContents(file);
      // The search starts at the "esds" box because the same four bytes could occur earlier by
      // chance. If that box is missing, the start is npos and this search fails too, so the one
      // check below covers both.
      const std::size_t tag = bytes.find("\x05\x80\x80\x80", bytes.find("esds"));
      if (tag == std::string::npos) throw std::runtime_error("no decoder-specific information");
      // One tag byte and four length bytes precede the configuration, which therefore starts at
      // +5.
      bytes[tag + 5] ^= '\xff';
      bytes[tag + 6] ^= '\xff';
      writeFile(file, bytes);
    } else if (name == "one-sample.wav") {
      // The source has no duration and would go on for ever; atrim ends it and cuts the first
      // frame down to a single sample.
      run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-frames:a", "1", "-af", "atrim=end_sample=1",
           file});
    } else if (name == "top-of-8k.wav") {
      run({"-f", "lavfi", "-i", "sine=frequency=3800:sample_rate=8000:duration=2", file});
    } else if (name == "top-of-11k.wav") {
      run({"-f", "lavfi", "-i", "sine=frequency=5250:sample_rate=11025:duration=2", file});
    } else if (name == "empty.wav") {
      writeFile(file, "");
    } else if (name == "garbage.bin") {
      std::string garbage;
      // Computed, not random: the bytes begin 13, 151, 38 and are the same in every run, so
      // ffprobe's verdict on them cannot change from one run to the next.
      for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
      writeFile(file, garbage);
    } else {
      throw std::runtime_error("no recipe for " + name);
    }
  }

  // The options that every recipe shares go in front. -nostdin keeps ffmpeg from reading the
  // terminal, and -y lets it write without asking. A non-zero exit throws with the end of ffmpeg's
  // messages, so a recipe that does not work shows up as such and not as a strange result of the
  // importer.
  static void run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    LocalProcessInvocation invocation{FileURL::file("/usr/bin/ffmpeg"), arguments, {{"PATH", "/usr/bin:/bin"}}, 0, {}};
    // A lambda coroutine reads its captures from the closure object, not from its own frame, so
    // the closure must live until the coroutine ends. It does here: it is a temporary of the full
    // expression, and blockingWait returns within that expression with the result.
    LocalProcessResult result = blockingWait([invocation]() -> Task<LocalProcessResult> {
      Task<LocalProcessResult> running = sharedRunner().run(invocation);
      LocalProcessResult ran = co_await std::move(running);
      co_return ran;
    });
    if (result.exitStatus != 0) throw std::runtime_error("ffmpeg failed: " + result.diagnosticTail);
  }

  std::mutex mutex_;
  PrivateScratchDirectory directory_;
  std::set<std::string> made_;  // guarded by mutex_
};

// What ffprobe reports of `entries` (one value a line), from the headers.
std::string claimed(const std::string& file, const std::string& entries) {
  // nw=1 drops the section wrappers and nk=1 the keys, which leaves bare values. ffprobe prints
  // streams before the format, so asking for both durations gives the stream's line first.
  LocalProcessInvocation probe{kDebianRuntime.ffprobeURL,
                               {"-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", file},
                               {{"PATH", "/usr/bin:/bin"}},
                               4096,
                               {}};
  return blockingWait([probe]() -> Task<LocalProcessResult> {
           Task<LocalProcessResult> running = sharedRunner().run(probe);
           LocalProcessResult ran = co_await std::move(running);
           co_return ran;
         }).standardOutput;
}

class FFmpegMediaFileImporterTest : public ::testing::Test {
protected:
  // Each test has a folder of its own, so what leftovers finds there was left by that test.
  FFmpegMediaFileImporterTest() : directory_(PrivateScratchDirectory::create("media-import-test")) {}

  // Only builds the name; nothing is created.
  std::string path(const std::string& name) const { return directory_.path() + "/" + name; }
  static std::string media(const std::string& name) { return Media::path(name); }

  // For tests that change the file or need it under a path of their own, since the files of Media
  // are shared by the whole program.
  std::string copyOfMedia(const std::string& name) {
    const std::string copy = path(name);
    writeFile(copy, readFileContents(media(name)));
    return copy;
  }

  // The mode takes effect because the file is new, so each script in a test needs its own name. A
  // script that does not look at its arguments gives the same answer whatever the importer passes.
  std::string script(const std::string& name, const std::string& body) {
    const std::string file = path(name);
    writeFile(file, "#!/bin/sh\n" + body + "\n", 0755);
    return file;
  }

  // Blocks until the importer's task is done. What the task throws comes out of this call as an
  // ordinary exception, which outcome relies on.
  static MediaFileInspection inspect(MediaFileImporter& importer, const std::string& file) {
    return blockingWait([&importer, file]() -> Task<MediaFileInspection> {
      Task<MediaFileInspection> inspecting = importer.inspectMedia(FileURL::file(file));
      MediaFileInspection inspection = co_await std::move(inspecting);
      co_return inspection;
    });
  }

  // The tracks are a set, so the order in which a test lists them carries no meaning.
  static PreparedMediaAudio prepare(MediaFileImporter& importer, const MediaFileInspection& inspection,
                                    std::unordered_set<MediaAudioTrackID> tracks, const std::string& destination) {
    return blockingWait([&importer, inspection, tracks, destination]() -> Task<PreparedMediaAudio> {
      Task<PreparedMediaAudio> preparing = importer.prepareAudio(inspection, tracks, FileURL::file(destination));
      PreparedMediaAudio prepared = co_await std::move(preparing);
      co_return prepared;
    });
  }

  // The error case, "cancelled", or "none".
  static std::string outcome(const std::function<void()>& work) {
    // The message carries the case's values as well, such as "inspectionFailed (exit status 1)",
    // so comparing strings checks both. Any other kind of exception passes through and fails the
    // test.
    try {
      work();
    } catch (const MediaFileImporterError& error) {
      return error.message();
    } catch (const CancellationError&) {
      return "cancelled";
    }
    return "none";
  }

  // Looks for the importer's temporary files by the marker in their names, and for out.m4a, the
  // destination of the failure tests. Scripts, sources and other files that a test puts in the
  // folder are left out of the list.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const std::string& name : directoryEntryNames(directory_.path())) {
      if (name.find(".media-import-") != std::string::npos || name == "out.m4a") names.push_back(name);
    }
    return names;
  }

  PrivateScratchDirectory directory_;
  // The real tools without hooks; tests that watch or disturb a run build an importer of their own
  // around a WrappingRunner.
  FFmpegMediaFileImporter importer_{kDebianRuntime, sharedRunner()};
};

TEST_F(FFmpegMediaFileImporterTest, InspectsTracksTimelinesLanguagesAndDates) {
  MediaFileInspection video = inspect(importer_, media("video.mp4"));
  EXPECT_EQ(video.sourceURL, FileURL::file(media("video.mp4")));
  EXPECT_EQ(video.duration, 3.0);
  EXPECT_EQ(video.timelineOrigin, 0.0);
  ASSERT_EQ(video.audioTracks.size(), 2u);
  // An id is the stream's index in the container, where the video takes 0; the ordinal counts
  // audio tracks alone, from 1.
  EXPECT_EQ(video.audioTracks[0].id, MediaAudioTrackID{1});
  EXPECT_EQ(video.audioTracks[0].uiOrdinal, 1);
  EXPECT_EQ(video.audioTracks[0].channelCount, 2);
  EXPECT_FALSE(video.audioTracks[0].language) << "und";
  EXPECT_EQ(video.audioTracks[1].id, MediaAudioTrackID{2});
  EXPECT_EQ(video.audioTracks[1].uiOrdinal, 2);
  EXPECT_EQ(video.audioTracks[1].channelCount, 1);
  EXPECT_EQ(video.audioTracks[1].language, "deu");
  EXPECT_EQ(video.audioTracks[1].codecName, "aac");
  // The track's own two seconds, while the file lasts three.
  EXPECT_EQ(video.audioTracks[1].timeRange, (MediaTimeRange{0, 2}));
  const Date created = *parseIso8601("2024-03-01T10:00:00Z");
  EXPECT_EQ(video.containerCreationDate, created);
  EXPECT_EQ(video.audioTracks[1].metadataCreationDate, created);
  EXPECT_FALSE(video.quickTimeCreationDate);
  struct stat status {};
  // The identity noted at inspection is what preparation later compares with the file to notice
  // that the source has changed, so it has to match what the system reports.
  ASSERT_EQ(::stat(media("video.mp4").c_str(), &status), 0);
  EXPECT_EQ(video.sourceIdentity.fileID, status.st_ino);
  EXPECT_EQ(video.sourceIdentity.byteCount, static_cast<std::uint64_t>(status.st_size));

}

TEST_F(FFmpegMediaFileImporterTest, InspectsMatroskaTitlesNegativeOriginsAndTagDurations) {
  // Matroska keeps titles; its audio has no stream duration, only the tag.
  MediaFileInspection titled = inspect(importer_, media("titled.mkv"));
  ASSERT_EQ(titled.audioTracks.size(), 2u);
  EXPECT_EQ(titled.audioTracks[0].title, "Room mix");
  EXPECT_TRUE(titled.audioTracks[0].codecName && !titled.audioTracks[0].codecName->empty());
  EXPECT_EQ(titled.audioTracks[1].title, "Guest");
  EXPECT_EQ(titled.audioTracks[1].language, "Deu");
  // AAC comes in packets of 1,024 samples, 21 ms at 48 kHz, so the length may differ from the
  // tone's by a packet or two.
  EXPECT_NEAR(titled.audioTracks[0].timeRange.duration, 3.0, 0.05);

  // Opus starts before zero; "und" is no language; the length comes from DURATION.
  copyOfMedia("opus.mkv");
  // There is no folder "sub", so the system itself would fail to open this path. The inspection
  // works only if the path is simplified as text before the file is touched.
  MediaFileInspection opus = inspect(importer_, directory_.path() + "/./sub/../opus.mkv");
  EXPECT_EQ(opus.sourceURL, FileURL::file(path("opus.mkv"))) << "standardized";
  EXPECT_LT(opus.timelineOrigin, 0);
  ASSERT_EQ(opus.audioTracks.size(), 1u);
  EXPECT_FALSE(opus.audioTracks[0].language);
  EXPECT_EQ(opus.audioTracks[0].timeRange.startTime, opus.timelineOrigin);
  // Compares the end and not the length, because the length includes the stretch before zero.
  EXPECT_NEAR(opus.audioTracks[0].timeRange.startTime + opus.audioTracks[0].timeRange.duration, 2.0 + 0.015, 0.02);

}

TEST_F(FFmpegMediaFileImporterTest, InspectsMp3AndWav) {
  MediaFileInspection mp3 = inspect(importer_, media("tone.mp3"));
  // A frame of 1,152 samples lasts 26 ms at 44.1 kHz, so the tolerance allows two frames of
  // padding.
  EXPECT_NEAR(mp3.duration, 1.5, 0.06);
  ASSERT_EQ(mp3.audioTracks.size(), 1u);
  EXPECT_EQ(mp3.audioTracks[0].channelCount, 1);

  MediaFileInspection wav = inspect(importer_, media("tone.wav"));
  // The 112,592 samples of the fixture divided by 48,000, in the six decimals that ffprobe prints.
  EXPECT_EQ(wav.duration, 2.345667);
  EXPECT_EQ(wav.audioTracks[0].channelCount, 2);
}

TEST_F(FFmpegMediaFileImporterTest, InspectionFailsWithTheCaseOfEachCondition) {
  const std::string directoryAsTool = path("tool-directory");
  ASSERT_EQ(::mkdir(directoryAsTool.c_str(), 0755), 0);
  const std::string notExecutable = path("not-executable");
  writeFile(notExecutable, "#!/bin/sh\n", 0644);
  const std::string fifo = path("fifo.wav");
  // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does
  // here, so an importer that opened it that way would hang and not fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string wav = media("tone.wav");
  struct Row {
    std::string name;
    MediaRuntimePaths paths;
    std::string file;
    std::string expected;
  };
  // Keeps the real ffmpeg and replaces only the probe, so the rows that use it depend on nothing
  // but the script's output and exit status.
  auto ffprobe = [&](const std::string& name, const std::string& body) {
    return MediaRuntimePaths{FileURL::file("/usr/bin/ffmpeg"), FileURL::file(script(name, body))};
  };
  // A missing ffmpeg is expected to stop even an inspection, so both tools are checked. The last
  // two rows straddle the limit on the probe's output: 4,194,305 bytes are one more than 4 MiB and
  // too many, while 6 + 4,194,290 + 2 = 4,194,298 bytes pass the limit and are refused only
  // because that JSON is no report.
  const std::vector<Row> rows = {
      {"ffmpegMissing", {FileURL::file(path("missing")), FileURL::file("/usr/bin/ffprobe")}, wav, "runtimeUnavailable"},
      {"ffprobeMissing", {FileURL::file("/usr/bin/ffmpeg"), FileURL::file(path("missing"))}, wav, "runtimeUnavailable"},
      {"ffmpegDirectory", {FileURL::file(directoryAsTool), FileURL::file("/usr/bin/ffprobe")}, wav,
       "runtimeUnavailable"},
      {"ffprobeNotExecutable", {FileURL::file("/usr/bin/ffmpeg"), FileURL::file(notExecutable)}, wav,
       "runtimeUnavailable"},
      {"relativePath", kDebianRuntime, "media/tone.wav", "invalidSource"},
      {"missingFile", kDebianRuntime, path("missing.wav"), "sourceUnavailable"},
      {"emptyFile", kDebianRuntime, media("empty.wav"), "sourceUnavailable"},
      {"directory", kDebianRuntime, directory_.path(), "sourceUnavailable"},
      {"fifo", kDebianRuntime, fifo, "sourceUnavailable"},
      {"garbage", kDebianRuntime, media("garbage.bin"), "inspectionFailed (exit status 1)"},
      {"videoOnly", kDebianRuntime, media("silent.mp4"), "noAudioTracks"},
      {"playlist", kDebianRuntime, media("list.m3u8"), "unsupportedExternalMediaReference"},
      {"concatList", kDebianRuntime, media("list.ffconcat"), "unsupportedExternalMediaReference"},
      {"probeStatus", ffprobe("status", "exit 3"), wav, "inspectionFailed (exit status 3)"},
      {"notJson", ffprobe("not-json", "echo '{\"format\":'"), wav, "invalidInspectionResponse"},
      {"probeError", ffprobe("error", "echo '{\"error\":{\"code\":-2},\"format\":{\"format_name\":\"wav\"}}'"), wav,
       "invalidInspectionResponse"},
      {"tooLarge", ffprobe("large", "head -c 4194305 /dev/zero"), wav, "inspectionOutputTooLarge"},
      {"justSmallEnough", ffprobe("large-enough", "printf '{\"x\":\"'; head -c 4194290 /dev/zero | tr '\\0' a; "
                                                  "printf '\"}'"),
       wav, "invalidInspectionResponse"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFmpegMediaFileImporter importer(row.paths, sharedRunner());
    EXPECT_EQ(outcome([&] { inspect(importer, row.file); }), row.expected);
  }

  // An executable that the system cannot start: ffprobe's end is never seen.
  const std::string broken = path("broken-ffprobe");
  writeFile(broken, "#!/nonexistent/interpreter\n", 0755);
  FFmpegMediaFileImporter cannotStart({FileURL::file("/usr/bin/ffmpeg"), FileURL::file(broken)}, sharedRunner());
  // No process can exit with -1, so the number marks a failure for which there is no exit status
  // to give.
  EXPECT_EQ(outcome([&] { inspect(cannotStart, wav); }), "inspectionFailed (exit status -1)");
}

TEST_F(FFmpegMediaFileImporterTest, SourceChangedDuringTheProbeIsRefused) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> changes = {
      {"replaced",
       [](const std::string& file) {
         // The new file is written while the old one still exists, so it has another inode
         // although its bytes are the same. The rename then swaps them in one step, and the path
         // is never without a file.
         const std::string other = file + ".new";
         writeFile(other, readFileContents(file));
         ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
       }},
      {"grown",
       [](const std::string& file) {
         UniqueFd fd = openFile(file, O_WRONLY | O_APPEND);
         writeAll(fd.get(), "x", file);
       }},
      {"touched",
       [](const std::string& file) {
         // The first entry is the access time, which is left alone; the second sets the
         // modification time. Contents, size and inode stay as they were, so the time alone must
         // give the change away.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Written anew for each row, since the row before has altered the file.
    const std::string file = copyOfMedia("tone.wav");
    WrappingRunner runner;
    // The hook runs when the importer has already begun and is about to probe, so the change falls
    // between its first look at the file and its last.
    runner.before = [&, change = change](int) { change(file); };
    FFmpegMediaFileImporter importer(kDebianRuntime, runner);
    EXPECT_EQ(outcome([&] { inspect(importer, file); }), "sourceChanged");
  }
  // Cancelled before the start or during the run: the cancellation error.
  WrappingRunner cancelling;
  cancelling.before = [](int) { cancelCurrentTask(); };
  FFmpegMediaFileImporter importer(kDebianRuntime, cancelling);
  EXPECT_EQ(outcome([&] { inspect(importer, media("tone.wav")); }), "cancelled");
  EXPECT_EQ(outcome([&] {
              blockingWait([&]() -> Task<void> {
                // Cancelled before the importer is called, so the inspection starts in a task that
                // is already cancelled.
                cancelCurrentTask();
                Task<MediaFileInspection> inspecting = importer_.inspectMedia(FileURL::file(media("tone.wav")));
                co_await std::move(inspecting);
              });
            }),
            "cancelled");
}

// Amplitude of a sine of `frequency` in a window of the decoded output.
double toneAmplitude(const std::vector<float>& samples, double frequency, double from, double to) {
  // Multiplies the samples by a cosine and a sine of the frequency and combines the two sums, so
  // the tone's phase does not matter. Other tones cancel out when the window holds whole periods
  // of both: 0.8 s hold 352 periods of 440 Hz and 800 of 1,000 Hz. The window must not be empty
  // and must lie within the samples, as nothing here checks it.
  const auto first = static_cast<std::size_t>(from * 48'000);
  const auto last = static_cast<std::size_t>(to * 48'000);
  double cosine = 0;
  double sine = 0;
  for (std::size_t i = first; i < last; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / 48'000;
    cosine += samples[i] * std::cos(phase);
    sine += samples[i] * std::sin(phase);
  }
  // A sine multiplied by itself averages one half, so the mean is doubled to give the amplitude.
  return 2 * std::hypot(cosine, sine) / static_cast<double>(last - first);
}

std::vector<float> decodeMono48k(const std::string& file) {
  std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(file);
  // EXPECT and not ASSERT: the latter returns without a value, which a function that returns
  // samples cannot do.
  EXPECT_EQ(reader->processingFormat().sampleRate, 48'000);
  EXPECT_EQ(reader->processingFormat().channelCount, 1u);
  std::optional<AudioPCMBuffer> buffer =
      AudioPCMBuffer::create(reader->processingFormat(), static_cast<std::uint32_t>(reader->length()));
  reader->read(*buffer, buffer->frameCapacity());
  const float* data = buffer->floatChannelData()[0];
  // Sized by the frames that were really read and not by the length the file states, so the tests
  // that compare sizes measure decoded sound.
  return std::vector<float>(data, data + buffer->frameLength());
}

TEST_F(FFmpegMediaFileImporterTest, PreparesMonoAlacWithEachToneWhereItBelongs) {
  MediaFileInspection inspection = inspect(importer_, media("two-tones.mp4"));
  ASSERT_EQ(inspection.audioTracks.size(), 2u);
  EXPECT_NEAR(inspection.audioTracks[1].timeRange.startTime, 1.0, 0.05);
  const std::string destination = path("Team call.m4a");
  // ffmpeg creates its file under the process's mask, which usually lets
  // everyone read it; the record's audio is the user's alone, as its other
  // files, from its first byte on.
  WrappingRunner watching;
  std::vector<mode_t> modesWhileWritten;
  watching.after = [&](int run) {
    // Run 0 is ffmpeg: its file is complete but not yet published, so it still has its temporary
    // name. By the end of the later probe there is nothing new to learn.
    if (run != 0) return;
    for (const std::string& name : leftovers()) {
      struct stat status {};
      if (::stat(path(name).c_str(), &status) == 0) modesWhileWritten.push_back(status.st_mode & 07777);
    }
  };
  FFmpegMediaFileImporter importer(kDebianRuntime, watching);
  // Under this mask a newly created file would normally get 0644. Setting it here keeps a stricter
  // mask in the environment from making the test pass by itself; the old one is put back before
  // anything is checked.
  const mode_t mask = ::umask(022);
  // The tracks are named in reverse and the destination goes through a folder that does not exist;
  // neither may show in the result.
  PreparedMediaAudio prepared = prepare(importer, inspection, {{1}, {0}}, path("./sub/../Team call.m4a"));
  ::umask(mask);
  EXPECT_EQ(modesWhileWritten, std::vector<mode_t>{0600}) << "the temporary file ffmpeg wrote";
  EXPECT_EQ(prepared.outputURL, FileURL::file(destination));
  struct stat written {};
  ASSERT_EQ(::stat(destination.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0600u);
  EXPECT_EQ(prepared.duration, inspection.duration);
  EXPECT_FALSE(prepared.recordingDate);
  EXPECT_TRUE(leftovers().empty());

  std::vector<float> samples = decodeMono48k(destination);
  EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::lround(inspection.duration * 48'000)));
  // Each track is averaged with weight 1/2; the lavfi tone's amplitude is 1/8.
  EXPECT_NEAR(toneAmplitude(samples, 440, 0.1, 0.9), 0.0625, 0.006);
  // Dropping the track's offset would move the 1,000 Hz tone into this window.
  EXPECT_LT(toneAmplitude(samples, 1000, 0.1, 0.9), 0.003) << "the late track is silent before it starts";
  EXPECT_NEAR(toneAmplitude(samples, 440, 1.5, 2.5), 0.0625, 0.006);
  EXPECT_NEAR(toneAmplitude(samples, 1000, 1.5, 2.5), 0.0625, 0.006);
}

// A container whose header says ten hours for three seconds of sound becomes
// a three-second record, not ten hours of padded silence.
TEST_F(FFmpegMediaFileImporterTest, AHeaderThatOverstatesTheLengthIsCutToItsStreams) {
  const std::string lying = media("lying.m4a");
  LocalProcessInvocation probe{kDebianRuntime.ffprobeURL,
                               {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", lying},
                               {{"PATH", "/usr/bin:/bin"}},
                               4096,
                               {}};
  LocalProcessResult claimed = blockingWait([probe]() -> Task<LocalProcessResult> {
    Task<LocalProcessResult> running = sharedRunner().run(probe);
    LocalProcessResult ran = co_await std::move(running);
    co_return ran;
  });
  // Checked first: if the patch of the header did not take, the file would state three seconds and
  // the rest would pass without testing anything.
  ASSERT_EQ(claimed.standardOutput.substr(0, 5), "36000") << "the fixture's header claims ten hours";

  MediaFileInspection inspection = inspect(importer_, lying);
  EXPECT_NEAR(inspection.duration, 3.0, 0.05);
  ASSERT_EQ(inspection.audioTracks.size(), 1u);
  EXPECT_NEAR(inspection.audioTracks[0].timeRange.duration, 3.0, 0.05);
  PreparedMediaAudio prepared = prepare(importer_, inspection, {{0}}, path("lying.m4a"));
  EXPECT_EQ(prepared.duration, inspection.duration);
  std::vector<float> samples = decodeMono48k(prepared.outputURL.fileSystemPath());
  EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::lround(inspection.duration * 48'000)));
  EXPECT_NEAR(toneAmplitude(samples, 440, 0.5, 2.5), 0.125, 0.012);
}

// Both the MP3's stream and its container claim what its Xing header says;
// the packets hold nine seconds, and so does the record.
TEST_F(FFmpegMediaFileImporterTest, AFrameCountThatOverstatesTheLengthIsCutToTheLastPacket) {
  const std::string lying = media("lying.mp3");
  // The stream's claim comes first, then the container's. Both must be wrong, or the importer
  // could take the length from the honest one.
  ASSERT_EQ(claimed(lying, "stream=duration:format=duration"), "36000.000000\n36000.000000\n")
      << "the fixture's header claims ten hours";

  MediaFileInspection inspection = inspect(importer_, lying);
  // Asserted: a ten-hour claim would go on to write ten hours.
  ASSERT_NEAR(inspection.duration, 9.0, 0.1);
  ASSERT_EQ(inspection.audioTracks.size(), 1u);
  EXPECT_NEAR(inspection.audioTracks[0].timeRange.duration, 9.0, 0.1);
  PreparedMediaAudio prepared = prepare(importer_, inspection, {{0}}, path("lying.m4a"));
  std::vector<float> samples = decodeMono48k(prepared.outputURL.fileSystemPath());
  EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::lround(inspection.duration * 48'000)));
  EXPECT_NEAR(toneAmplitude(samples, 440, 7.5, 8.5), 0.125, 0.012) << "the tone lasts to the end";
}

TEST_F(FFmpegMediaFileImporterTest, PreparesMp3AndWavWithinOneSampleOfTheirDuration) {
  MediaFileInspection mp3 = inspect(importer_, media("tone.mp3"));
  // The capital extension shows that the check of the destination's name ignores case.
  PreparedMediaAudio fromMp3 = prepare(importer_, mp3, {{0}}, path("tone.M4A"));
  std::vector<float> tone = decodeMono48k(fromMp3.outputURL.fileSystemPath());
  EXPECT_EQ(tone.size(), static_cast<std::size_t>(std::lround(mp3.duration * 48'000)));
  EXPECT_NEAR(toneAmplitude(tone, 440, 0.2, 1.2), 0.125, 0.012);

  // The conversion's own check: the written WAV duration matches within a sample.
  MediaFileInspection wav = inspect(importer_, media("tone.wav"));
  PreparedMediaAudio fromWav = prepare(importer_, wav, {{0}}, path("wav.m4a"));
  // As many samples as the source has, with none gained or lost by padding.
  EXPECT_EQ(decodeMono48k(fromWav.outputURL.fileSystemPath()).size(), 112'592u);
}

// A low rate's top band is raised to 48 kHz without its mirror image above
// the old Nyquist frequency, which the 16 kHz copy for recognition would keep.
TEST_F(FFmpegMediaFileImporterTest, UpsamplingLeavesNoImageAboveTheSourceBand) {
  struct Row {
    std::string file;
    double rate, tone;
  };
  // The mirror image of a tone lies at the rate less its frequency: 8,000 - 3,800 = 4,200 Hz and
  // 11,025 - 5,250 = 5,775 Hz. Both are below 8 kHz, so a copy at 16 kHz would still carry them.
  for (const Row& row : {Row{"top-of-8k.wav", 8000, 3800}, Row{"top-of-11k.wav", 11025, 5250}}) {
    SCOPED_TRACE(row.file);
    const MediaFileInspection inspection = inspect(importer_, media(row.file));
    const PreparedMediaAudio prepared = prepare(importer_, inspection, {{0}}, path(row.file + ".m4a"));
    const std::vector<float> samples = decodeMono48k(prepared.outputURL.fileSystemPath());
    const double tone = toneAmplitude(samples, row.tone, 0.2, 1.8);
    const double image = toneAmplitude(samples, row.rate - row.tone, 0.2, 1.8);
    EXPECT_NEAR(tone, 0.125, 0.012) << "the tone near the top of the band is kept";
    // -70 dB is a ratio of about 1 to 3,160: beside a tone of 0.125 the image must stay below
    // about 0.00004.
    EXPECT_LT(20 * std::log10(image / tone), -70.0) << "image " << image << " of tone " << tone;
  }
}

// A file with a few flipped payload bytes: what decodes is imported on the
// file's timeline, the packets that gave nothing stay silent, and the note
// tells how long they were.
TEST_F(FFmpegMediaFileImporterTest, ADamagedFileImportsWhatDecodesAndTellsWhatWasLeftOut) {
  struct Row {
    std::string file;
    double length;
  };
  for (const Row& row : {Row{"damaged.m4a", 60.0}, Row{"damaged.mp3", 10.0}}) {
    SCOPED_TRACE(row.file);
    const MediaFileInspection inspection = inspect(importer_, media(row.file));
    ASSERT_EQ(inspection.audioTracks.size(), 1u);
    const MediaAudioTrack& track = inspection.audioTracks[0];
    ASSERT_FALSE(track.unreadableRanges.empty()) << "the flips broke some packets";
    double unreadable = 0;
    for (const MediaTimeRange& range : track.unreadableRanges) {
      // The ranges are in the container's time, as the track's own range is, and must lie within
      // it.
      EXPECT_GE(range.startTime, track.timeRange.startTime);
      EXPECT_LE(range.startTime + range.duration, track.timeRange.startTime + track.timeRange.duration);
      unreadable += range.duration;
    }
    // A minute less a few lost frames for the m4a; the MP3 may also lose
    // frames whose headers broke, which shortens it.
    EXPECT_NEAR(inspection.duration, row.length, row.file == "damaged.m4a" ? 0.05 : 0.5);
    EXPECT_GT(unreadable, 0.1);
    // The 40 AAC flips cost at most 40 packets of 1,024 samples at 44.1 kHz, 0.93 s, if each
    // spoils one. The 20 MP3 flips come to about 0.52 s on the same reckoning.
    EXPECT_LT(unreadable, 1.0);

    const PreparedMediaAudio prepared = prepare(importer_, inspection, {track.id}, path(row.file + ".m4a"));
    EXPECT_EQ(prepared.duration, inspection.duration);
    EXPECT_NEAR(prepared.unreadableDuration, unreadable, 1e-9);
    const std::vector<float> samples = decodeMono48k(prepared.outputURL.fileSystemPath());
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::lround(inspection.duration * 48'000)));
    // Silent where nothing decoded (a millisecond in from each edge, where
    // the resampler's filter rings); the tone right before the damage.
    for (const MediaTimeRange& range : track.unreadableRanges) {
      // Sample 0 of the output is the timeline's origin, so the origin is subtracted before a time
      // is turned into an index.
      const double start = range.startTime - inspection.timelineOrigin;
      // With a millisecond taken off at each edge, a range this short would leave too little to
      // judge.
      if (range.duration < 0.004) continue;
      float loudest = 0;
      for (auto i = static_cast<std::size_t>((start + 0.001) * 48'000);
           i < static_cast<std::size_t>((start + range.duration - 0.001) * 48'000); ++i) {
        loudest = std::max(loudest, std::abs(samples[i]));
      }
      EXPECT_LT(loudest, 0.01) << "at " << start;
    }
    EXPECT_NEAR(toneAmplitude(samples, 440, 0.2, 1.2), 0.125, 0.012) << "sound before the damage";
    const AppStrings strings(AppLanguage::en);
    EXPECT_EQ(strings.recordingImportUnreadableSeconds(prepared.unreadableDuration),
              "Less than a second could not be read and was left out.");
  }
}

// Files with nothing to import are refused with what is wrong with them;
// none is a failure that trying again could mend.
TEST_F(FFmpegMediaFileImporterTest, FilesWithoutAudioThatReadsAreRefusedForWhatTheyLack) {
  struct Row {
    std::string file;
    std::string expected;
    RecordingImportFailureReason reason;
    std::string text;
  };
  // The three fail at different depths: packets that are found but give no sound, a file that
  // ffprobe gives up on with an exit status, and sound that decodes but is too short to keep. Each
  // row follows one failure from the importer's error through the controller's reason to the text
  // the user reads.
  const std::vector<Row> rows = {
      {"undecodable.m4a", "undecodableAudio", RecordingImportFailureReason::undecodableAudio,
       "None of the file's audio could be read: the file is damaged."},
      {"header-damaged.m4a", "inspectionFailed (exit status 1)", RecordingImportFailureReason::unreadableFile,
       "The file could not be read."},
      {"one-sample.wav", "insufficientAudio", RecordingImportFailureReason::noAudio, "The file has no audio."},
  };
  const AppStrings strings(AppLanguage::en);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::exception_ptr failure;
    try {
      inspect(importer_, media(row.file));
    } catch (...) {
      // Kept so that the same exception can be checked three ways below: as the importer's case,
      // as a reason and as text.
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "inspected";
    EXPECT_EQ(outcome([&] { std::rethrow_exception(failure); }), row.expected);
    EXPECT_EQ(recordingImportFailureReason(failure).reason, row.reason);
    EXPECT_EQ(strings.recordingImportFailure(recordingImportFailureReason(failure)), row.text);
  }

  // A file that reads, of which the chosen track holds less than a second
  // that decodes, is refused before ffmpeg runs.
  MediaFileInspection mostlyLost = inspect(importer_, media("tone.wav"));
  // Of 2.345667 s, 1.5 s are marked as lost, which leaves about 0.85 s. The inspection is edited
  // by hand because the file itself is sound.
  mostlyLost.audioTracks[0].unreadableRanges = {{0.2, 1.5}};
  EXPECT_EQ(outcome([&] { prepare(importer_, mostlyLost, {{0}}, path("lost.m4a")); }), "insufficientAudio");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FFmpegMediaFileImporterTest, PreparationRefusesBadSelectionsAndDestinationsBeforeRunning) {
  MediaFileInspection inspection = inspect(importer_, media("video.mp4"));
  // Copies of a real inspection with one thing wrong in each, so a row can fail only for that.
  // audioTracks[1] is stream 2, the number its error names.
  MediaFileInspection withoutChannels = inspection;
  withoutChannels.audioTracks[1].channelCount.reset();
  MediaFileInspection moved = inspection;
  moved.sourceURL = FileURL::file(path("gone.mp4"));
  const std::string existing = path("exists.m4a");
  writeFile(existing, "mine");
  struct Row {
    std::string name;
    MediaFileInspection inspection;
    std::unordered_set<MediaAudioTrackID> tracks;
    std::string destination;
    std::string expected;
  };
  // The stale row also names a track that exists: one unknown id refuses the whole selection, and
  // the known one is not prepared alone.
  const std::vector<Row> rows = {
      {"empty", inspection, {}, path("out.m4a"), "emptyTrackSelection"},
      {"stale", inspection, {{7}, {1}}, path("out.m4a"), "staleTrackSelection"},
      {"noChannels", withoutChannels, {{1}, {2}}, path("out.m4a"), "invalidAudioTrack (stream 2)"},
      {"sourceGone", moved, {{1}}, path("out.m4a"), "sourceUnavailable"},
      {"wav", inspection, {{1}}, path("out.wav"), "invalidDestination"},
      {"missingDirectory", inspection, {{1}}, path("absent/out.m4a"), "invalidDestination"},
      {"exists", inspection, {{1}}, existing, "destinationAlreadyExists"},
  };
  WrappingRunner counting;
  int runs = 0;
  counting.before = [&](int) { ++runs; };
  FFmpegMediaFileImporter importer(kDebianRuntime, counting);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome([&] { prepare(importer, row.inspection, row.tracks, row.destination); }), row.expected);
  }
  // The count covers all rows together: none may start a process.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(readFileContents(existing), "mine");
}

// Stand-ins run instantly: "ffmpeg" writes a few bytes to its last
// argument, "ffprobe" prints a prepared report of that file.
// A real file system that fills while the audio is prepared (the room was
// there when the import checked it): the conversion meets ENOSPC in ffmpeg
// itself.
TEST_F(FFmpegMediaFileImporterTest, PreparationOnAFullDiskSaysSoLeavesNothingAndWorksOnceSpaceIsFreed) {
  // Where the small file system cannot be had, the test is skipped with the reason given.
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  testing::SmallFileSystem disk(path("disk"), 1 << 20);
  const MediaFileInspection inspection = inspect(importer_, media("tone.wav"));
  const std::string destination = joinPath(disk.path(), "Team call.m4a");
  WrappingRunner filling;
  filling.before = [&](int run) {
    // 16 KiB are left just as ffmpeg is about to start, when the importer's own check of the space
    // has passed. Uncompressed, the audio is 112,592 samples of three bytes, 337,776 bytes: it
    // fits the empty disk of 1 MiB but not this remainder.
    if (run == 0) disk.fillLeaving(16 << 10);
  };
  FFmpegMediaFileImporter importer(kDebianRuntime, filling);
  std::exception_ptr failure;
  try {
    prepare(importer, inspection, {{0}}, destination);
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure) << "the conversion fitted";
  EXPECT_TRUE(isOutOfSpace(failure)) << describe(failure);
  EXPECT_EQ(recordingImportFailureReason(failure), RecordingImportFailureReason::diskFull);
  const AppStrings strings(AppLanguage::en);
  EXPECT_EQ(strings.recordingImportFailure(recordingImportFailureReason(failure)),
            strings.diskFull(DiskFullOutcome::importNotDone));
  // The filler is the test's own file, so an unfinished recording would show up beside it.
  EXPECT_EQ(directoryEntryNames(disk.path()), std::vector<std::string>{".filler"}) << "nothing left behind";

  disk.free();
  // The same destination as before: a remnant of the failed attempt would be refused here as an
  // existing file.
  const PreparedMediaAudio prepared = prepare(importer_, inspection, {{0}}, destination);
  EXPECT_EQ(decodeMono48k(prepared.outputURL.fileSystemPath()).size(), 112'592u);
}

// A WAV whose data size claims 37 hours, in a sparse file that holds as
// many bytes of silence as the import reads: a disk without room for the
// audio refuses it before ffmpeg writes a byte, and says what it needs.
TEST_F(FFmpegMediaFileImporterTest, PreparationRefusesAudioTheDiskHasNoRoomForBeforeConverting) {
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  // The size of the RIFF chunk is set to its maximum. The escapes can run straight into the text
  // because W is not a hexadecimal digit, so the last one ends there.
  std::string header = "RIFF\xff\xff\xff\xffWAVEfmt ";
  // Appends the lowest `bytes` bytes of the value, least significant first, as WAV wants them:
  // 16,000 in four bytes becomes 80 3e 00 00.
  auto little = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
  };
  // PCM, one channel of 16-bit samples at 16 kHz.
  for (const auto& [value, bytes] : std::vector<std::pair<std::uint32_t, int>>{
           {16, 4}, {1, 2}, {1, 2}, {16'000, 4}, {32'000, 4}, {2, 2}, {16, 2}}) {
    little(value, bytes);
  }
  header += "data";
  // 4,294,967,251 bytes at 32,000 a second are about 134,218 s, the 37 hours claimed. With this
  // field the header is complete at 44 bytes.
  little(0xFFFFFFD3, 4);
  const std::string sparse = path("sparse.wav");
  writeFile(sparse, header);
  // Extends the file with a hole that reads as zeros, so 256 MiB of silence take up almost no disk
  // space.
  ASSERT_EQ(::truncate(sparse.c_str(), std::int64_t{256} << 20), 0);
  const MediaFileInspection inspection = inspect(importer_, sparse);
  // The length comes from the bytes that are there and not from the claim: 268,435,412 / 32,000 is
  // about 8,389 s, some two hours and twenty minutes.
  ASSERT_NEAR(inspection.duration, static_cast<double>((std::int64_t{256} << 20) - 44) / 32'000, 0.001);

  // At 48 kHz and three bytes a sample the audio would come to about 1.2 GB uncompressed, far
  // beyond these 8 MiB.
  testing::SmallFileSystem disk(path("disk"), 8 << 20);
  WrappingRunner counting;
  int runs = 0;
  counting.before = [&](int) { ++runs; };
  FFmpegMediaFileImporter importer(kDebianRuntime, counting);
  std::exception_ptr failure;
  try {
    prepare(importer, inspection, {{0}}, joinPath(disk.path(), "Team call.m4a"));
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure) << "the conversion was let through";
  // Taken from the importer's own function, so the messages below are compared with the very
  // number it worked with. The free space can be read after the failure because nothing was
  // written in between.
  const std::int64_t required = FFmpegMediaFileImporter::preparedAudioByteBound(inspection.duration);
  EXPECT_EQ(outcome([&] { std::rethrow_exception(failure); }),
            "insufficientSpace (" + std::to_string(required) + " bytes needed, " +
                std::to_string(disk.availableBytes()) + " bytes free)");
  const AppStrings english(AppLanguage::en);
  EXPECT_EQ(english.recordingImportFailure(recordingImportFailureReason(failure)),
            "Not enough disk space: " + english.byteCountText(required) + " (" + std::to_string(required) +
                " bytes) needed, " + english.byteCountText(disk.availableBytes()) + " (" +
                std::to_string(disk.availableBytes()) + " bytes) free.");
  EXPECT_EQ(runs, 0) << "ffmpeg ran";
  EXPECT_THAT(directoryEntryNames(disk.path()), ::testing::IsEmpty());

  // The bound holds for sound ALAC cannot compress.
  const MediaFileInspection noise = inspect(importer_, media("noise.wav"));
  const PreparedMediaAudio prepared = prepare(importer_, noise, {{0}}, path("noise.m4a"));
  const std::optional<struct stat> written = lstatPath(prepared.outputURL.fileSystemPath());
  ASSERT_TRUE(written);
  EXPECT_LE(written->st_size, FFmpegMediaFileImporter::preparedAudioByteBound(noise.duration));
  // The bound must be tight as well as sufficient: ten seconds of this noise are 1,440,000 bytes
  // of samples, and the file has to reach nine tenths of the bound.
  EXPECT_GT(written->st_size, FFmpegMediaFileImporter::preparedAudioByteBound(noise.duration) * 9 / 10)
      << "a bound far above the worst case refuses imports that fit";
}

TEST_F(FFmpegMediaFileImporterTest, EveryFailureAfterFfmpegStartedLeavesNoFileBehind) {
  const std::string source = path("source.mp4");
  writeFile(source, "media");
  // Filled in by hand with what an inspection would give. Its source identity is missing here
  // because each row rewrites the source and takes the identity then.
  MediaFileInspection inspection;
  inspection.sourceURL = FileURL::file(source);
  inspection.duration = 2.5;
  MediaAudioTrack track;
  track.id = {1};
  track.uiOrdinal = 1;
  track.channelCount = 2;
  track.timeRange = {0, 2.5};
  inspection.audioTracks = {track};
  const std::string destination = path("out.m4a");

  // Makes a probe that prints a fixed report whatever it is asked. The stated 2.5 s agree with the
  // inspection, so the channel count is the only thing in which a report can differ from what the
  // importer expects.
  auto report = [&](const std::string& name, int channels) {
    const std::string file = path(name + ".json");
    writeFile(file, R"({"streams":[{"index":0,"codec_name":"alac","codec_type":"audio","sample_fmt":"s32p",)"
                    R"("sample_rate":"48000","channels":)" + std::to_string(channels) +
                        R"(,"bits_per_raw_sample":"24"}],"format":{"format_name":"mov","duration":"2.500000"}})");
    return FileURL::file(script(name, "cat '" + file + "'"));
  };
  // The empty loop runs through the arguments and leaves the last one in the variable, which is
  // the path ffmpeg is told to write to.
  const FileURL ffmpeg = FileURL::file(script("ffmpeg", "for last; do :; done; printf alac > \"$last\""));
  const MediaRuntimePaths standIns{ffmpeg, report("ffprobe", 1)};
  // Executable, but its interpreter does not exist: the system refuses it.
  const FileURL unstartable = FileURL::file(path("unstartable"));
  writeFile(unstartable.fileSystemPath(), "#!/nonexistent/interpreter\n", 0755);
  // The publisher's synchronizations, each replaced where a row gives one.
  struct Synchronizations : testing::ForwardingDurableFileSystem {
    std::function<void(const std::string&)> file;
    std::function<void(const std::string&)> directory;
    // An empty function means the real synchronization, so a row replaces only the step it is
    // about.
    void synchronizeFile(const FileURL& url) override {
      if (!file) return ForwardingDurableFileSystem::synchronizeFile(url);
      file(url.fileSystemPath());
    }
    void synchronizeDirectory(const FileURL& url) override {
      if (!directory) return ForwardingDurableFileSystem::synchronizeDirectory(url);
      directory(url.fileSystemPath());
    }
  };
  const std::shared_ptr<DurableFileSystem> production = DurableFileSystem::production();
  auto publisherWith = [&](std::function<void(const std::string&)> synchronizeFile,
                           std::function<void(const std::string&)> synchronizeDirectory) {
    auto synchronizations = std::make_shared<Synchronizations>();
    synchronizations->file = std::move(synchronizeFile);
    synchronizations->directory = std::move(synchronizeDirectory);
    return RecordFilePublisher{synchronizations};
  };
  // Limits an action to one run of the preparation: 0 for ffmpeg, 1 for the probe of its output.
  auto onRun = [](int wanted, std::function<void()> action) {
    return [wanted, action](int run) {
      if (run == wanted) action();
    };
  };
  const std::string foreign = "somebody else's file";
  struct Row {
    std::string name;
    MediaRuntimePaths paths;
    std::function<void(int)> before;
    std::function<void(int)> after;
    RecordFilePublisher publisher;
    std::string expected;
    // Without a value the destination must not exist, which the check for leftovers covers since
    // the destination is out.m4a.
    std::optional<std::string> destinationContent;  // what the destination holds afterwards
  };
  // Ordered along the course of a preparation: ffmpeg, the probe, the source's identity, the
  // flush, the rename and the folder's synchronization. The edited source is longer than the first
  // one, 13 bytes against 5, so its size gives it away even if the times should agree. Errors 5
  // and 30 are Linux's EIO and EROFS.
  const std::vector<Row> rows = {
      {"succeeds", standIns, {}, {}, {}, "none", "alac"},
      {"ffmpegExits1", {FileURL::file(script("exit1", "exit 1")), standIns.ffprobeURL}, {}, {}, {},
       "preparationFailed (exit status 1)", {}},
      {"ffmpegPrints", {FileURL::file(script("prints", "for last; do :; done; echo x > \"$last\"; echo done")),
                        standIns.ffprobeURL}, {}, {}, {}, "preparationFailed (exit status -1)", {}},
      {"ffmpegCannotStart", {unstartable, standIns.ffprobeURL}, {}, {}, {}, "preparationFailed (exit status -1)", {}},
      {"probeFails", {ffmpeg, FileURL::file(script("probe-exit2", "exit 2"))}, {}, {}, {},
       "inspectionFailed (exit status 2)", {}},
      {"twoChannels", {ffmpeg, report("stereo", 2)}, {}, {}, {}, "invalidPreparedAudio", {}},
      {"sourceChangedByTheRun", standIns, {}, onRun(0, [&] { writeFile(source, "media, edited"); }), {},
       "sourceChanged", {}},
      {"sourceChangedDuringTheProbe", standIns, {}, onRun(1, [&] { writeFile(source, "media, edited"); }), {},
       "sourceChanged", {}},
      {"destinationAppears", standIns, onRun(0, [&] { writeFile(destination, foreign); }), {}, {},
       "destinationAlreadyExists", foreign},
      {"cancelledDuringFfmpeg", standIns, onRun(0, cancelCurrentTask), {}, {}, "cancelled", {}},
      {"cancelledAfterFfmpeg", standIns, {}, onRun(0, cancelCurrentTask), {}, "cancelled", {}},
      {"cancelledDuringProbe", standIns, onRun(1, cancelCurrentTask), {}, {}, "cancelled", {}},
      {"cancelledAfterProbe", standIns, {}, onRun(1, cancelCurrentTask), {}, "cancelled", {}},
      {"cancelledAfterFlush", standIns, {}, {},
       publisherWith(
           [&](const std::string& file) {
             // The real flush comes first, so the cancellation finds a file that is complete and
             // durable but not yet published.
             production->synchronizeFile(FileURL::file(file));
             cancelCurrentTask();
           },
           {}),
       "cancelled", {}},
      {"flushFails", standIns, {}, {},
       publisherWith([](const std::string& file) { throwFileError("fsync", file, EIO); }, {}),
       "publicationFailed (error 5)", {}},
      // After the rename: the published file is withdrawn.
      {"cancelledAfterRename", standIns, {}, {},
       publisherWith({},
                     [&](const std::string& directory) {
                       production->synchronizeDirectory(FileURL::directory(directory));
                       cancelCurrentTask();
                     }),
       "cancelled", {}},
      {"directorySyncFails", standIns, {}, {},
       publisherWith({}, [](const std::string& directory) { throwFileError("fsync", directory, EROFS); }),
       "publicationFailed (error 30)", {}},
      // Somebody replaced the published file: the withdrawal leaves theirs.
      {"replacedAfterRename", standIns, {}, {},
       publisherWith({},
                     [&](const std::string&) {
                       // The rename puts another inode under the destination's name, so the
                       // importer has to tell its own file from this one by identity and not by
                       // path before it removes anything.
                       const std::string theirs = path("theirs");
                       writeFile(theirs, foreign);
                       ::rename(theirs.c_str(), destination.c_str());
                       cancelCurrentTask();
                     }),
       "cancelled", foreign},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have edited the source, so it is restored first and its identity taken
    // after that. The other way round the importer would see a changed source in every row.
    writeFile(source, "media");
    MediaFileInspection current = inspection;
    current.sourceIdentity = FFmpegMediaFileImporter::sourceFileIdentity(FileURL::file(source));
    WrappingRunner runner;
    runner.before = row.before;
    runner.after = row.after;
    FFmpegMediaFileImporter importer(row.paths, runner, row.publisher);
    EXPECT_EQ(outcome([&] { prepare(importer, current, {{1}}, destination); }), row.expected);
    if (row.destinationContent) {
      // Removed once checked: the next row needs a free destination, and the check below would
      // count the file as left behind.
      EXPECT_EQ(readFileContents(destination), *row.destinationContent);
      ::unlink(destination.c_str());
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace korvello
