// Writing a segmented recording: one hour of two-track 48 kHz stereo audio
// (system audio and microphone, 10 ms slices of noise-like signal) through
// the multi-track segment writer, with the whole process pinned to one core.
// Reports the real-time factor (audio seconds per wall-clock second); the
// goal is at least 50. A second benchmark encodes the same audio with bare
// encoders: the bound the writer can approach.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/scratch_files.h"
#include "bench/pinned_core.h"
#include "platform/media/multi_track_aac_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace korvello {
namespace {

// One second of low-passed noise in 10 ms interleaved stereo slices: a
// repeated slice would be a tone, which costs the AAC encoder far more than
// speech or room sound does.
std::vector<std::vector<float>> noise(unsigned seed) {
  std::minstd_rand generator(seed);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  std::vector<std::vector<float>> slices(100, std::vector<float>(480 * 2));
  float last[2] = {0, 0};
  for (auto& slice : slices) {
    for (std::size_t i = 0; i < slice.size(); ++i) {
      float& state = last[i % 2];
      state = 0.9f * state + 0.1f * uniform(generator) * 3.0f;
      slice[i] = state;
    }
  }
  return slices;
}

void BM_SegmentWriterOneHourTwoTracks(benchmark::State& state) {
  bench::pinProcessToOneCore();
  const std::int64_t seconds = state.range(0);
  const auto system = noise(1);
  const auto microphone = noise(2);
  for (auto _ : state) {
    PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-segment-writer-bench");
    MultiTrackAACFileWriter::Settings settings;
    settings.trackCount = 2;
    const auto started = std::chrono::steady_clock::now();
    auto writer = MultiTrackAACFileWriter::create(joinPath(scratch.path(), "segment-0000.mp4"), settings);
    for (std::int64_t i = 0; i < seconds * 100; ++i) {
      writer->append(0, system[i % 100].data(), 480, i * 480);
      writer->append(1, microphone[i % 100].data(), 480, i * 480);
    }
    writer->finish();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(elapsed);
    state.counters["realtime_factor"] = static_cast<double>(seconds) / elapsed;
    state.counters["file_megabytes"] = static_cast<double>(writer->fileSize()) / 1e6;
  }
}
BENCHMARK(BM_SegmentWriterOneHourTwoTracks)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The bound for the writer: the same audio through two bare encoders with
// the writer's settings (AAC-LC, 128 kbit/s, the fast coder), no muxer and
// no file. What the writer takes beyond this is ours.
void BM_EncoderOnlyOneHourTwoTracks(benchmark::State& state) {
  bench::pinProcessToOneCore();
  const std::int64_t seconds = state.range(0);
  const std::vector<std::vector<float>> tracks[] = {noise(1), noise(2)};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* codecs[2] = {};
    AVFrame* frames[2] = {};
    AVPacket* packet = av_packet_alloc();
    for (int t = 0; t < 2; ++t) {
      AVCodecContext* c = codecs[t] = avcodec_alloc_context3(aac);
      c->sample_fmt = AV_SAMPLE_FMT_FLTP;
      c->sample_rate = 48000;
      c->time_base = AVRational{1, 48000};
      c->profile = FF_PROFILE_AAC_LOW;
      const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      av_channel_layout_copy(&c->ch_layout, &stereo);
      c->bit_rate = 128000;
      av_opt_set(c->priv_data, "aac_coder", "fast", 0);
      if (avcodec_open2(c, aac, nullptr) < 0) state.SkipWithError("avcodec_open2 failed");
      frames[t] = av_frame_alloc();
      frames[t]->format = c->sample_fmt;
      frames[t]->sample_rate = 48000;
      frames[t]->nb_samples = c->frame_size;
      av_channel_layout_copy(&frames[t]->ch_layout, &c->ch_layout);
      av_frame_get_buffer(frames[t], 0);
    }
    std::int64_t bytes = 0;
    auto drain = [&](AVCodecContext* c) {
      while (avcodec_receive_packet(c, packet) == 0) {
        bytes += packet->size;
        av_packet_unref(packet);
      }
    };
    const int frameSize = codecs[0]->frame_size;
    const std::int64_t total = seconds * 48000;
    for (std::int64_t at = 0; at < total; at += frameSize) {
      for (int t = 0; t < 2; ++t) {
        av_frame_make_writable(frames[t]);
        auto* left = reinterpret_cast<float*>(frames[t]->data[0]);
        auto* right = reinterpret_cast<float*>(frames[t]->data[1]);
        for (int i = 0; i < frameSize; ++i) {
          const std::int64_t frame = (at + i) % 48000;
          const float* slice = tracks[t][static_cast<std::size_t>(frame / 480)].data() + (frame % 480) * 2;
          left[i] = slice[0];
          right[i] = slice[1];
        }
        frames[t]->pts = at;
        avcodec_send_frame(codecs[t], frames[t]);
        drain(codecs[t]);
      }
    }
    for (int t = 0; t < 2; ++t) {
      avcodec_send_frame(codecs[t], nullptr);
      drain(codecs[t]);
      av_frame_free(&frames[t]);
      avcodec_free_context(&codecs[t]);
    }
    av_packet_free(&packet);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(elapsed);
    state.counters["realtime_factor"] = static_cast<double>(seconds) / elapsed;
    state.counters["stream_megabytes"] = static_cast<double>(bytes) / 1e6;
  }
}
BENCHMARK(BM_EncoderOnlyOneHourTwoTracks)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korvello
