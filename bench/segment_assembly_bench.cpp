// Assembling one hour of segmented recording: twelve five-minute segments,
// each with a system-audio track and a microphone track that starts 0.2 s
// later, joined, encoded, proven decodable and published. The work runs on
// one thread at a time. The "x_realtime" counter is audio seconds per wall
// second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/segmented_capture/segmented_capture_segment_assembler.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/posix_file.h"
#include "transcription/audio/post_recording_mono_audio_normalizer.h"

namespace {

using korvello::PrivateScratchDirectory;

constexpr int kSegments = 12;
constexpr int kSegmentSeconds = 300;

// A non-zero status, from the command or from a shell that could not start, ends the process, so
// nothing is timed on missing or partial input.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

std::vector<std::string> hourOfSegments(PrivateScratchDirectory& scratch) {
  const std::string system = korvello::joinPath(scratch.path(), "system.m4a");
  const std::string microphone = korvello::joinPath(scratch.path(), "microphone.m4a");
  const std::string duration = std::to_string(kSegmentSeconds);
  // Tones with a little noise, so the encoders have real work.
  run("ffmpeg -nostdin -loglevel error -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.05*(random(0)-0.5)|"
      "0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=48000:d=" + duration + "\" -c:a aac -b:a 128k " + system);
  // One second shorter than the system track: 299 s of sound delayed by 0.2 s ends at 299.2 s,
  // inside the 300 s segment.
  run("ffmpeg -nostdin -loglevel error -f lavfi -i \"aevalsrc=0.2*sin(2*PI*220*t)+0.05*(random(2)-0.5):s=48000:c=stereo:d=" +
      std::to_string(kSegmentSeconds - 1) + "\" -c:a aac -b:a 128k " + microphone);
  std::vector<std::string> segments;
  for (int i = 0; i < kSegments; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "segment-%04d.mp4", i);
    const std::string segment = korvello::joinPath(scratch.path(), name);
    // Only the first segment is muxed. The other eleven are byte copies of it, which relies on
    // segments.front() having been pushed in the first pass.
    if (i == 0) {
      // -itsoffset applies to the input that follows it, so it must stay between the two -i
      // options to delay the microphone alone. -c copy moves the AAC packets over without encoding
      // them again.
      run("ffmpeg -nostdin -loglevel error -i " + system + " -itsoffset 0.2 -i " + microphone +
          " -map 0:a -map 1:a -c copy -f mp4 " + segment);
    } else {
      run("cp " + segments.front() + " " + segment);
    }
    segments.push_back(segment);
  }
  return segments;
}

void BM_AssembleHourOfTwoTrackSegments(benchmark::State& state) {
  // Both statics are built once, on the first call and outside the timed loop. The directory must
  // come first because the segments are written into it.
  static PrivateScratchDirectory scratch = PrivateScratchDirectory::create("segment-assembly-bench");
  static const std::vector<std::string> segments = hourOfSegments(scratch);
  auto assembler = std::make_shared<korvello::SegmentedCaptureSegmentAssembler>(
      std::make_shared<korvello::PostRecordingMonoAudioNormalizer>());
  int run = 0;
  for (auto _ : state) {
    std::string destination = korvello::joinPath(scratch.path(), "hour-" + std::to_string(run++) + ".m4a");
    korvello::testing::blockingWait(
        [assembler, destination]() -> korvello::Task<void> {
          korvello::Task<std::string> assembling = assembler->assemble(segments, destination);
          co_await std::move(assembling);
        },
        std::chrono::minutes(10));
    // Deleting the output is kept off the clock, and the hours do not pile up in the scratch
    // directory.
    state.PauseTiming();
    korvello::removeItemQuietly(destination);
    state.ResumeTiming();
  }
  // kIsRate divides by the elapsed time, which UseRealTime below makes wall time: 12 * 300 = 3600
  // audio seconds assembled in 60 s give 60.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(kSegments * kSegmentSeconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AssembleHourOfTwoTrackSegments)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
