#include "platform/media/anti_aliased_resampler.h"

#include <charconv>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace korvello {

std::string antiAliasedResamplerOptions() {
  // to_chars: the shortest text that reads back the same, in any locale.
  char cutoff[32];
  const auto written = std::to_chars(cutoff, cutoff + sizeof cutoff, kAntiAliasedCutoff);
  return "filter_size=" + std::to_string(kAntiAliasedFilterSize) + ":cutoff=" + std::string(cutoff, written.ptr);
}

namespace media_internal {

int initAntiAliasedResampler(SwrContext* swr) {
  av_opt_set_int(swr, "filter_size", kAntiAliasedFilterSize, 0);
  av_opt_set_double(swr, "cutoff", kAntiAliasedCutoff, 0);
  return swr_init(swr);
}

}  // namespace media_internal

}  // namespace korvello
