#include "platform/media/streaming_aac_file_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/unique_fd.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/media_error.h"

namespace korvello {
namespace {

constexpr std::int64_t kFrames = 5 * 48000 + 333;

float sampleAt(std::int64_t frame) {
  const double t = static_cast<double>(frame) / 48000;
  return static_cast<float>(0.3 * std::sin(2 * M_PI * (300 + 50 * t) * t));
}

void encode(const std::string& path, std::int64_t frames) {
  auto encoder = StreamingAACFileEncoder::create(path);
  std::vector<float> left(1000), right(1000);
  for (std::int64_t start = 0; start < frames; start += 1000) {
    const std::int64_t n = std::min<std::int64_t>(1000, frames - start);
    for (std::int64_t i = 0; i < n; ++i) left[i] = right[i] = sampleAt(start + i);
    encoder->append(left.data(), right.data(), n);
  }
  encoder->drain();
  encoder->writeTrailer();
  encoder->close();
}

std::vector<float> decodeLeft(const std::string& path) {
  auto reader = AudioFileReader::open(path);
  std::vector<float> left;
  auto buffer = *AudioPCMBuffer::create(reader->processingFormat(), 4096);
  for (reader->read(buffer, 4096); buffer.frameLength() > 0; reader->read(buffer, 4096)) {
    left.insert(left.end(), buffer.floatChannelData()[0], buffer.floatChannelData()[0] + buffer.frameLength());
  }
  EXPECT_EQ(reader->length(), static_cast<std::int64_t>(left.size())) << path;
  return left;
}

// The same packets in a plain MPEG-4 file, index and edit list in the
// trailer: the layout the encoder wrote before it fragmented its files.
void remuxToPlain(const std::string& source, const std::string& destination) {
  AVFormatContext* input = nullptr;
  ASSERT_EQ(avformat_open_input(&input, source.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
  AVFormatContext* output = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "ipod", destination.c_str()), 0);
  AVStream* stream = avformat_new_stream(output, nullptr);
  ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar), 0);
  stream->time_base = input->streams[0]->time_base;
  ASSERT_GE(avio_open(&output->pb, destination.c_str(), AVIO_FLAG_WRITE), 0);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movie_timescale", "48000", 0);
  ASSERT_GE(avformat_write_header(output, &options), 0);
  av_dict_free(&options);
  // The encoder's last packet is shorter than its 1024 frames; the
  // fragmented file says so only through the track's total duration.
  const AVStream* in = input->streams[0];
  const std::int64_t end = in->start_time + in->duration;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    if (packet->pts + packet->duration > end) packet->duration = end - packet->pts;
    av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
    packet->stream_index = 0;
    ASSERT_GE(av_write_frame(output, packet), 0);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  ASSERT_GE(av_write_trailer(output), 0);
  avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);
}

TEST(StreamingAACFileEncoderTest, FragmentedAndPlainFilesOfTheSamePacketsDecodeAlike) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-aac-encoder");
  const std::string fragmented = joinPath(scratch.path(), "fragmented.m4a");
  const std::string plain = joinPath(scratch.path(), "plain.m4a");
  encode(fragmented, kFrames);
  remuxToPlain(fragmented, plain);

  const std::vector<float> fromFragmented = decodeLeft(fragmented);
  const std::vector<float> fromPlain = decodeLeft(plain);
  ASSERT_EQ(static_cast<std::int64_t>(fromFragmented.size()), kFrames);
  ASSERT_EQ(fromPlain.size(), fromFragmented.size());
  double error = 0, signal = 0;
  for (std::size_t i = 0; i < fromPlain.size(); ++i) {
    EXPECT_EQ(fromPlain[i], fromFragmented[i]) << i;
    if (fromPlain[i] != fromFragmented[i]) break;
    error += std::pow(fromFragmented[i] - sampleAt(static_cast<std::int64_t>(i)), 2);
    signal += std::pow(sampleAt(static_cast<std::int64_t>(i)), 2);
  }
  // Aligned with what was appended: the encoder delay is not part of it.
  EXPECT_GT(10 * std::log10(signal / error), 20.0);
}

TEST(StreamingAACFileEncoderTest, AFileCutOutsideAFragmentHeaderReadsAPrefixOfItsAudio) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-aac-encoder");
  const std::string full = joinPath(scratch.path(), "full.m4a");
  encode(full, kFrames);
  const std::vector<float> reference = decodeLeft(full);
  const std::string bytes = readFileContents(full);

  // The top-level boxes: a cut inside a fragment's header box leaves a file
  // the demuxer refuses as a whole, so those cuts are left out (a kill stops
  // a fragment's single write there only rarely).
  std::vector<std::pair<std::size_t, std::size_t>> headers;  // moof start, end
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    ASSERT_GE(size, 8u);
    if (bytes.compare(at + 4, 4, "moof") == 0) headers.emplace_back(at, at + size);
    at += size;
  }
  ASSERT_GE(headers.size(), 3u);

  const std::int64_t fragment = StreamingAACFileEncoder::fragmentDurationMicroseconds * 48 / 1000 + 1024;
  std::int64_t previous = 0;
  int readable = 0;
  // Every 211th byte, and the whole file last.
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut < bytes.size(); cut += 211) cuts.push_back(cut);
  cuts.push_back(bytes.size());
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    if (std::any_of(headers.begin(), headers.end(),
                    [&](const auto& header) { return cut > header.first && cut < header.second; })) {
      continue;
    }
    const std::string path = joinPath(scratch.path(), "cut-" + std::to_string(cut) + ".m4a");
    {
      UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
      writeAll(fd.get(), bytes.substr(0, cut), path);
    }
    std::vector<float> decoded;
    try {
      decoded = decodeLeft(path);
      ++readable;
    } catch (const MediaError&) {
      // Before the movie header and a first fragment there is nothing to read.
      EXPECT_EQ(previous, 0);
    }
    const auto length = static_cast<std::int64_t>(decoded.size());
    // Never more than was written, never less than an earlier cut gave, and
    // never a fragment short of what the bytes hold.
    EXPECT_GE(length, previous);
    EXPECT_LE(length, kFrames);
    EXPECT_GE(length, static_cast<std::int64_t>(reference.size() * cut / bytes.size()) - 2 * fragment);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (decoded[i] != reference[i]) {
        ADD_FAILURE() << "differs at frame " << i;
        break;
      }
    }
    previous = length;
    ::unlink(path.c_str());
  }
  EXPECT_GT(readable, 0);
  EXPECT_EQ(previous, kFrames);
}

}  // namespace
}  // namespace korvello
