/*
 * Scores how well one recording is found inside another. An ffmpeg run writes raw floats to a
 * temporary file, which is read back and averaged down twelve to one. The scoring half slides a
 * reference along a signal, and the piecewise score repeats that for each loud enough piece. Both
 * sides must share one sample rate, since offsets are counted in samples.
 */
#include "platform/audio/testing/speech_match.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/file_io.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace korvello::testing {

std::vector<float> decodedMonoAt48k(const std::string& path, std::optional<int> track) {
  // The raw file lands beside the input, so that folder must be writable; -y lets ffmpeg replace a
  // leftover.
  const std::string raw = path + ".decoded.f32";
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path};
  if (track) {
    argv.push_back("-map");
    argv.push_back("0:a:" + std::to_string(*track));
  }
  for (const char* argument : {"-ac", "1", "-ar", "48000", "-f", "f32le", "-acodec", "pcm_f32le"}) {
    argv.push_back(argument);
  }
  argv.push_back(raw);
  PrivatePulseAudioServer::runProgram(argv);
  const std::string bytes = readFileContents(raw);
  ::unlink(raw.c_str());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::vector<float> decimatedTo4k(const std::vector<float>& samples48k) {
  // A tail shorter than twelve samples is dropped: 48005 samples give 4000.
  std::vector<float> out(samples48k.size() / 12);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float sum = 0;
    for (std::size_t j = 0; j < 12; ++j) sum += samples48k[i * 12 + j];
    out[i] = sum / 12;
  }
  return out;
}

std::vector<float> decodedMonoAt4k(const std::string& path, std::optional<int> track) {
  return decimatedTo4k(decodedMonoAt48k(path, track));
}

double bestCorrelation(const std::vector<float>& signal, const std::vector<float>& reference, std::size_t stride) {
  if (signal.size() < reference.size() || reference.empty()) return 0;
  double referenceEnergy = 0;
  for (float v : reference) referenceEnergy += double(v) * v;
  double best = 0;
  for (std::size_t lag = 0; lag + reference.size() <= signal.size(); lag += std::max<std::size_t>(stride, 1)) {
    double dot = 0, energy = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      dot += double(reference[i]) * signal[lag + i];
      energy += double(signal[lag + i]) * signal[lag + i];
    }
    // Silent windows are skipped. An inverted match scores 0 because best starts there, and so
    // does a silent reference: its quotient is NaN, and std::max then keeps best.
    if (energy > 0) best = std::max(best, dot / std::sqrt(referenceEnergy * energy));
  }
  return best;
}

double medianPieceMatch(const std::vector<float>& signal, const std::vector<float>& reference) {
  constexpr std::size_t kPiece = 2000;  // half a second at 4 kHz
  std::vector<std::pair<double, std::vector<float>>> pieces;
  double loudest = 0;
  // A tail under 2000 samples is left out, so a shorter reference scores 0.
  for (std::size_t start = 0; start + kPiece <= reference.size(); start += kPiece) {
    std::vector<float> piece(reference.begin() + static_cast<std::ptrdiff_t>(start),
                             reference.begin() + static_cast<std::ptrdiff_t>(start + kPiece));
    double energy = 0;
    for (float v : piece) energy += double(v) * v;
    loudest = std::max(loudest, energy);
    pieces.emplace_back(energy, std::move(piece));
  }
  std::vector<double> matches;
  for (const auto& [energy, piece] : pieces) {
    // Near-silent pieces would distort the median: with a loudest energy of 50, a piece of 6 stays
    // and one of 4 goes.
    if (energy >= 0.1 * loudest) matches.push_back(bestCorrelation(signal, piece));
  }
  if (matches.empty()) return 0;
  std::sort(matches.begin(), matches.end());
  // For an even count this is the upper middle: of four matches, the third.
  return matches[matches.size() / 2];
}

}  // namespace korvello::testing
