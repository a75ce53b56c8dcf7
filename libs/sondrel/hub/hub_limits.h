// The bounds every hub transfer keeps, in one place: what a file of unknown
// size, a body held in memory and a listing may grow to. A server that
// passes them gets `HubTransportError::badServerResponse` (listings:
// `DownloadError::invalidResponse`), which is not retried.
//
// Thread rule: read from any thread; `setHubLimitsForTesting` only while no
// hub work runs (tests shorten the bounds to reach them with small bodies).
#pragma once

#include <cstdint>

namespace sondrel {

struct HubLimits {
  std::int64_t maxUnknownSizeFileBytes = std::int64_t{8} << 30;  // 8 GiB
  std::int64_t maxInMemoryBodyBytes = std::int64_t{64} << 20;    // 64 MiB
  int maxListingDepth = 64;                                     // folders below the starting one, also in a path
  int maxListingPages = 10'000;                                 // pages of one folder
  std::int64_t maxListingEntries = 100'000;                     // entries of one listing, all folders together
  // The minimum rate of transfers without a stall watchdog, in bytes per
  // second over `minimumRateWindowSeconds`.
  std::int64_t minimumBytesPerSecond = 1024;
  int minimumRateWindowSeconds = 60;
  // A file's deadline, over all its attempts, is the time its size takes at
  // the minimum rate plus this: two rate windows of a server too slow.
  double fileDeadlineAllowanceSeconds = 120;
};

HubLimits hubLimits();
void setHubLimitsForTesting(const HubLimits& limits);

}  // namespace sondrel
