#include "platform/media/anti_aliased_resampler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace korvello::media_internal {

int initAntiAliasedResampler(SwrContext* swr) {
  av_opt_set_int(swr, "filter_size", 128, 0);
  av_opt_set_double(swr, "cutoff", 0.94, 0);
  return swr_init(swr);
}

}  // namespace korvello::media_internal
