// `streamDownload`: one hub transfer written straight into a file as it
// arrives, guarded by a stall watchdog.
//
//   korvello::HttpResponseHead head = co_await streamDownload(request, partial, offset, "model.bin",
//                                                             1 << 20, 120, expectedSize, onProgress, onResponse);
//
// A 2xx answer opens the file: 206 appends after `resumeOffset`, any other
// success truncates it. A non-2xx answer is returned at its head, its body
// left unread. The watchdog (off when `minStallBytes` < 1 or `stallWindow`
// <= 0) checks every window that at least `minStallBytes` were written,
// counting from 0 in the first window (so resumed bytes count there), and
// otherwise cancels the transfer with `DownloadError::stalled`; the
// request's minimum rate (`hubLimits()`'s, from `makeHubRequest`) holds
// beside it. With a listed size (`expectedSize` >= 1) an
// answer announcing another final size, or a body running past it, ends the
// transfer with "size mismatch"; an unknown size stops past
// `hubLimits().maxUnknownSizeFileBytes` (`badServerResponse`). The file is
// left as written: keeping or removing it is the caller's choice.
//
// Errors, first that applies: stalled; the file's or a bound's error; the
// transport's `HubTransportError` (cancelled when the task was); no response:
// `DownloadError::invalidResponse`. A task cancelled before the start throws
// `CancellationError` and sends nothing.
//
// Thread rule: the transfer runs on the blocking pool, where `onResponse` and
// `onProgress` are called; the watchdog's timers run on `ModelHub::clock()`
// and post to the one queue "com.sondrel.download.stall-watchdog"; the state
// they share sits under one `UnfairLock`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/concurrency/serial_queue.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/http/http_transfer.h"

namespace sondrel {

// Bytes in the file so far (resumed ones included) and the expected final
// size, -1 when unknown.
using TransferProgressHandler = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;
using TransferResponseHandler = std::function<void(const korvello::HttpResponseHead& response)>;

korvello::Task<korvello::HttpResponseHead> streamDownload(korvello::HttpRequest request,
                                                          std::filesystem::path destination,
                                                          std::int64_t resumeOffset, std::string path,
                                                          std::int64_t minStallBytes, double stallWindow,
                                                          std::int64_t expectedSize,
                                                          TransferProgressHandler onProgress,
                                                          TransferResponseHandler onResponse);

// The logger of downloads, category "DownloadUtils".
const AppLogger& downloadLogger();
// Shared by the watchdogs of all transfers.
korvello::SerialQueue& stallWatchdogQueue();

}  // namespace sondrel
