// `ProductMetricsRecorder`: decides when a product event is counted and
// sends the queued events to the events service.
//
//   auto recorder = std::make_shared<ProductMetricsRecorder>(store, "1.2.0", 42, client, dependencies);
//   (`client` a shared `ProductMetricsClient`)
//   co_await recorder->start();                       // once the window is ready
//   co_await recorder->recordTranscriptSaved(id, text, seconds);
//
// Counted: the ready launch once per run (with the completion of a pending
// update whose target is this build), a saved transcript once per record,
// the first saved summary once per installation; each goes into the state
// file's queue before anything is sent. A sending pass sends batches of at
// most 20 events and 8,192 bytes, at most 8 per pass; only 204 accepts a
// batch. Any failure backs off 300 s, a rejection the larger of
// "Retry-After" and 300 s, a full pass with events left 300 s; the moment is
// kept in the state file, so it survives a restart. A pass starts after each
// recording, when the network becomes usable, when the retry timer fires and
// on `flush()`.
//
// A client that is not offered (a build without an events service) makes
// every pass end before sending: events are still counted and queued, the
// queue is still trimmed, and no retry timer or network monitor starts.
//
// Bounds of our own: an event that alone encodes past 8,192 bytes can never
// be sent, so it is dropped from the queue (its kind logged) and the pass
// goes on; the queue keeps at most 1,000 events, the oldest dropped first
// with one log line per pass.
//
// Nothing is reported to callers; a state change that cannot be committed
// logs "product_metrics_commit_failed". No event or body is ever logged.
//
// Thread rule: actor: members run on its executor, one at a time; a pass
// suspends only while the client sends, and other members run meanwhile
// (passes never overlap). The network monitor reports on its own thread and
// only starts a task. Ownership rule: create with `std::make_shared`; tasks
// it starts for its own recordings hold it strongly, the retry timer and the
// network reports weakly. The retry clock must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/uuid.h"
#include "platform/netmonitor/network_monitor.h"
#include "services/product_metrics/product_metrics_client.h"
#include "services/product_metrics/product_metrics_state_store.h"

namespace korvello {

class ProductMetricsRecorder final : public Actor, public std::enable_shared_from_this<ProductMetricsRecorder> {
public:
  static constexpr std::size_t kMaximumBatchEvents = 20;
  static constexpr std::size_t kMaximumBatchBytes = 8192;
  static constexpr int kMaximumBatchesPerPass = 8;
  static constexpr int kAcceptedStatus = 204;
  static constexpr double kBackOffSeconds = 300;
  static constexpr std::size_t kMaximumQueuedEvents = 1000;
  static constexpr std::int64_t kMaximumDurationMs = 9'007'199'254'740'991;  // 2^53 - 1

  struct Dependencies {
    // The wall clock of timestamps and back-off moments.
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    // The clock the retry timer sleeps on; one that runs through sleep.
    MonotonicClock* sleepClock = nullptr;
    // Where `start()` gets its network monitor; null: none is started.
    NetworkMonitorSource* networkMonitors = nullptr;
    // Tests only: called on the actor at the end of every pass.
    std::function<void()> passEnded;
  };

  ProductMetricsRecorder(std::shared_ptr<ProductMetricsStateStore> store, std::string version, std::int64_t build,
                         std::shared_ptr<ProductMetricsClient> client, Dependencies dependencies);
  ~ProductMetricsRecorder() override;

  Task<void> start();
  // The state file, which the update coordinator writes too.
  const std::shared_ptr<ProductMetricsStateStore>& store() const { return store_; }
  Task<void> recordTranscriptSaved(Uuid recordID, std::string transcript, double audioDuration);
  Task<void> recordSummarySaved();
  // One sending pass; returns at once while another pass runs.
  Task<void> flush();

  // The milliseconds of a duration in seconds: rounded half away from zero,
  // capped at 2^53 - 1.
  static std::int64_t durationMilliseconds(double seconds);

private:
  enum class Step { again, done };

  bool commit(const ProductMetricsStateStore::Change& change);
  void flushLater();
  Task<Step> passRound(int& round, bool& trimmedThisPass);
  void fallBack();
  void deferAfterRejection(std::optional<double> retryAfter);
  void scheduleRetry(Date moment);

  // Constant after construction.
  // Shared with the update coordinator, which writes the same file.
  const std::shared_ptr<ProductMetricsStateStore> store_;
  const std::string version_;
  const std::int64_t build_;
  // Never null.
  const std::shared_ptr<ProductMetricsClient> client_;
  const Dependencies dependencies_;

  // Actor: touched only on executor().
  bool hasRecordedReady_ = false;
  bool isSending_ = false;
  std::optional<TaskHandle<void>> retryTask_;
  std::unique_ptr<NetworkMonitor> monitor_;
};

}  // namespace korvello
