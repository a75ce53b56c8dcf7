// Finding played speech in recorded audio, for the tests that record through
// a private sound server: both sides are brought to mono 4 kHz (each sample
// the mean of twelve at 48 kHz, enough for speech to correlate) and compared
// by normalized correlation. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvello::testing {

// The audio of `path` (any file ffmpeg reads; `track` picks one audio track)
// as 48 kHz mono floats.
std::vector<float> decodedMonoAt48k(const std::string& path, std::optional<int> track = std::nullopt);
std::vector<float> decimatedTo4k(const std::vector<float>& samples48k);
// decimatedTo4k(decodedMonoAt48k(path)).
std::vector<float> decodedMonoAt4k(const std::string& path, std::optional<int> track = std::nullopt);

// The best normalized correlation of `reference` anywhere inside `signal`,
// trying every `stride`-th offset.
double bestCorrelation(const std::vector<float>& signal, const std::vector<float>& reference, std::size_t stride = 2);

// How well the spoken parts of `reference` are found in `signal`: the median
// of the best matches of its half-second pieces that hold speech. A piece
// glitched by a busy machine costs one piece, not the whole sentence.
double medianPieceMatch(const std::vector<float>& signal, const std::vector<float>& reference);

}  // namespace korvello::testing
