// The resampling filter of every rate change the application makes: FFmpeg's
// resampler for platform/media's decoding and conversion, and the same
// options for the ffmpeg program's aresample filter (an import's copy).
#pragma once

#include <string>

struct SwrContext;

namespace korvello {

// FFmpeg's own filter made longer and lower than its default. The default
// passes up to 97 % of the lower rate's Nyquist frequency and stops far
// above it: from 48 kHz to 16 kHz a tone at 8.2 kHz came out at 7.8 kHz only
// 15 dB down, and from 8 kHz to 48 kHz a tone at 3.8 kHz left an image at
// 4.2 kHz 12 dB down; that energy at the top of the band moved the speaker
// separation of similar voices. This filter is flat to 91 % of the lower
// Nyquist frequency (7.3 kHz at 16 kHz, as sox's default) and over 75 dB
// down from 99 % on; it costs about twice the default's time. (The soxr
// engine crashed on pieces of 999 frames in Debian's library.)
inline constexpr int kAntiAliasedFilterSize = 128;
inline constexpr double kAntiAliasedCutoff = 0.94;

// The filter as resampler options, "filter_size=…:cutoff=…", for an
// aresample filter's argument list.
std::string antiAliasedResamplerOptions();

namespace media_internal {

// swr_init with the filter above. Returns swr_init's status.
int initAntiAliasedResampler(SwrContext* swr);

}  // namespace media_internal

}  // namespace korvello
