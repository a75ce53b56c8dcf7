/*
 * Stands in for audio normalization in tests by writing preset samples as a WAV file at the
 * destination, without reading the source. A call moves to the actor's executor, is logged, runs
 * the test's hook, writes the file and then fails if an error is preset. Samples, hook and error
 * are read without the lock, so they are to be set before the call.
 */
#include "transcription/processor/testing/fake_post_recording_audio_normalizer.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace korvello::testing {

namespace {

// Least significant byte first, as RIFF needs: 0x12345678 goes out as 78 56 34 12.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

void writeFloatWav(const std::string& path, const std::vector<float>& samples) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  std::string out = "RIFF";
  // The RIFF size leaves out the first 8 of the 44 header bytes, so one sample gives 40.
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 3);  // IEEE float
  put16(out, 1);
  put32(out, 16000);
  put32(out, 16000 * 4);
  put16(out, 4);
  put16(out, 32);
  out += "data";
  put32(out, dataBytes);
  const std::size_t header = out.size();
  out.resize(header + dataBytes);
  if (dataBytes > 0) std::memcpy(out.data() + header, samples.data(), dataBytes);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Closing flushes, so the check below also sees a write that failed late.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

Task<void> FakePostRecordingAudioNormalizer::normalize(std::string source, std::string destination,
                                                       bool isCapturedAudio) {
  co_await hopTo(executor());
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({source, destination, isCapturedAudio});
  }
  // Runs outside the lock, so the hook may call calls().
  if (during) during();
  writeFloatWav(destination, samples);
  if (error) std::rethrow_exception(error);
}

std::vector<FakePostRecordingAudioNormalizer::Call> FakePostRecordingAudioNormalizer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace korvello::testing
