/*
 * Turns prompt audio into log-mel frames and phoneme text into vocabulary ids. The mel side pads
 * the signal, moves a windowed transform over it one hop at a time, weights the magnitudes with
 * triangular bands and takes the natural log. Window and filterbank live in one function-local
 * static, which the extractor's constructor builds and the later calls read. The tokenizer parses
 * its whole file in the constructor and throws on the first problem, so both lookups work on a
 * complete map with a pad entry.
 */
#include "libs/sondrel/tts/luxtts/luxtts_prompt_features.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <set>

#include "core/file_io.h"
#include "core/text/text.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/frontend/tts_signal.h"
#include "platform/accelerate/real_fft.h"

namespace sondrel {

namespace {

struct LuxTtsMelTables {
  std::vector<float> window;
  std::vector<float> filterbank;
};

// The static is initialized once even if several threads arrive together, and it is const
// afterwards, so extractors read it without a lock.
const LuxTtsMelTables& luxTtsMelTables() {
  static const LuxTtsMelTables tables = [] {
    LuxTtsMelTables built;
    constexpr int n = LuxTtsMelExtractor::nFFT;
    built.window.resize(n);
    for (int i = 0; i < n; ++i) {
      // Dividing by n and not n - 1 gives the periodic Hann window: 0 at the start, 1 at i = 512,
      // and no second zero at the end.
      built.window[i] = 0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(n)));
    }
    constexpr int bands = LuxTtsMelExtractor::nMels;
    constexpr int bins = LuxTtsMelExtractor::nBins;
    const double nyquist = LuxTtsMelExtractor::sampleRate / 2.0;
    const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
    // Corners are evenly spaced in mel; band m rises from hz[m], peaks at hz[m + 1] and ends at
    // hz[m + 2]. With 100 bands up to 12000 Hz, melMax is about 3266 and the first corners are 0,
    // 20.4 and 41.4 Hz.
    std::array<double, bands + 2> hz{};
    for (int i = 0; i < bands + 2; ++i) {
      const double mel = melMax * i / (bands + 1);
      hz[i] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    }
    built.filterbank.assign(static_cast<std::size_t>(bands) * bins, 0.0f);
    for (int m = 0; m < bands; ++m) {
      for (int k = 0; k < bins; ++k) {
        const double f = nyquist * k / (bins - 1);
        const double rising = (f - hz[m]) / (hz[m + 1] - hz[m]);
        const double falling = (hz[m + 2] - f) / (hz[m + 2] - hz[m + 1]);
        // The smaller slope forms the triangle and the zero cuts off what lies outside it. Bin 1
        // is at 23.4 Hz, so band 0 takes its falling slope there, about 0.85.
        built.filterbank[static_cast<std::size_t>(m) * bins + k] =
            static_cast<float>(std::max(0.0, std::min(rising, falling)));
      }
    }
    return built;
  }();
  return tables;
}

const AppLogger& luxTtsTokenizerLogger() {
  static const AppLogger logger("LuxTtsTokenizer");
  return logger;
}

// An optional sign and at least one digit, within 64 bits.
std::optional<std::int64_t> luxTtsParseId(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars accepts a minus but no plus, so only the minus is put back. Parsing it with the
  // digits keeps the smallest 64-bit value reachable; overflow comes back as an error.
  std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor() : fft_(std::make_unique<korvello::accelerate::RealFft>(nFFT)) {
  luxTtsMelTables();
}

// Defined here because the header only forward-declares RealFft, and unique_ptr needs the complete
// type to delete it.
LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) { return (sampleCount + 128) / 256; }

const std::vector<float>& LuxTtsMelExtractor::hannWindow() { return luxTtsMelTables().window; }
const std::vector<float>& LuxTtsMelExtractor::melFilterbankFlat() { return luxTtsMelTables().filterbank; }

std::vector<LuxTtsMelExtractor::Frame> LuxTtsMelExtractor::extract(std::span<const float> audio) {
  std::vector<Frame> frames;
  if (audio.size() < 128 || !fft_) return frames;
  const LuxTtsMelTables& tables = luxTtsMelTables();
  const std::vector<float> padded = reflectPad(audio, nFFT / 2);
  const std::int64_t count = frameCount(static_cast<std::int64_t>(audio.size()));
  frames.resize(static_cast<std::size_t>(count));
  std::vector<float> windowed(nFFT);
  std::vector<std::complex<float>> spectrum(nBins);
  std::array<float, nBins> magnitude{};
  for (std::int64_t t = 0; t < count; ++t) {
    // With 512 samples of padding in front, frame t is centred on sample t * 256. The last frame
    // starts at least 128 samples before the audio length, so its 1024 reads stay inside the
    // padded buffer.
    const float* start = padded.data() + t * hop;
    for (int i = 0; i < nFFT; ++i) windowed[i] = start[i] * tables.window[i];
    fft_->transform(windowed, spectrum);
    for (int k = 0; k < nBins; ++k) {
      const float re = spectrum[k].real();
      const float im = spectrum[k].imag();
      magnitude[k] = std::sqrt(re * re + im * im);
    }
    Frame& frame = frames[static_cast<std::size_t>(t)];
    for (int m = 0; m < nMels; ++m) {
      const float* weights = tables.filterbank.data() + static_cast<std::size_t>(m) * nBins;
      float sum = 0.0f;
      for (int k = 0; k < nBins; ++k) sum += weights[k] * magnitude[k];
      // The floor keeps silence finite, since the log of 0 is minus infinity.
      frame[m] = std::log(std::max(sum, LuxTtsConstants::logMelFloor));
    }
  }
  return frames;
}

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
  std::string contents;
  try {
    contents = korvello::readFileContents(tokensFile.string());
  } catch (const std::exception& error) {
    throw LuxTtsError::tokenizerFailed(fmt::format("cannot read {}: {}", tokensFile.string(), error.what()));
  }
  if (!korvello::text::isValidUtf8(contents)) {
    throw LuxTtsError::tokenizerFailed(
        fmt::format("cannot read {}: the file is not valid UTF-8", tokensFile.string()));
  }
  std::map<std::string, std::int64_t> vocabulary;
  std::size_t lineStart = 0;
  // The <= gives the text after the last newline its own turn; when that is empty it is skipped
  // like a blank line.
  while (lineStart <= contents.size()) {
    std::size_t lineEnd = contents.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = contents.size();
    const std::string_view line(contents.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    // Only the first tab splits the line, so a second tab or a trailing carriage return lands in
    // the id text and makes it malformed.
    const std::optional<std::int64_t> id =
        tab == std::string_view::npos ? std::nullopt : luxTtsParseId(line.substr(tab + 1));
    if (!id) throw LuxTtsError::tokenizerFailed(fmt::format("malformed tokens.txt line: {}", line));
    const std::string token(line.substr(0, tab));
    if (!vocabulary.emplace(token, *id).second) {
      throw LuxTtsError::tokenizerFailed(fmt::format("duplicate token: {}", token));
    }
  }
  const auto pad = vocabulary.find("_");
  if (pad == vocabulary.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
  padId_ = pad->second;
  tokenToId_ = std::move(vocabulary);
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
  std::vector<std::int64_t> ids;
  // A set lists each unknown token once, in byte order, however often it occurs.
  std::set<std::string> unknown;
  for (char32_t scalar : korvello::text::toUtf32(phonemes)) {
    std::string token = korvello::text::fromUtf32(std::u32string(1, scalar));
    const auto found = tokenToId_.find(token);
    if (found != tokenToId_.end()) {
      ids.push_back(found->second);
    } else {
      unknown.insert(std::move(token));
    }
  }
  if (!unknown.empty()) {
    luxTtsTokenizerLogger().warning(fmt::format("Skipped OOV phoneme tokens: {}", fmt::join(unknown, " ")));
  }
  return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::span<const std::string> tokens) const {
  std::vector<std::int64_t> ids;
  for (const std::string& token : tokens) {
    const auto found = tokenToId_.find(token);
    if (found != tokenToId_.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace sondrel
