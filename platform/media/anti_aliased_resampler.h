// Internal to platform/media: starts an FFmpeg resampler whose low-pass
// stops the band above the output's Nyquist rate from folding back into it.
#pragma once

struct SwrContext;

namespace korvello::media_internal {

// swr_init with FFmpeg's own filter made longer and lower than its default.
// The default passes up to 97 % of the output's Nyquist rate and stops far
// above it: from 48 kHz to 16 kHz a tone at 8.2 kHz came out at 7.8 kHz only
// 15 dB down, and that folded energy at the top of the band moved the
// speaker separation of similar voices. This filter is flat to 7.3 kHz (as
// sox's default) and over 75 dB down from 7.9 kHz on, at 16 kHz; it costs
// about twice the default's time. (The soxr engine crashed on pieces of 999
// frames in Debian's library.) Returns swr_init's status.
int initAntiAliasedResampler(SwrContext* swr);

}  // namespace korvello::media_internal
