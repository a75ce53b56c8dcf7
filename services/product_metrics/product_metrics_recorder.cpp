/*
 * Queues product events in the state store and sends them in batches, one pass at a time. A
 * recording changes the queue and its once-only marks in one store update, then starts a pass. The
 * pass repeats passRound(), which trims the queue, builds a batch, sends it and removes what was
 * accepted. Nothing is recorded before start() has committed the ready launch. The stored
 * nextAttemptAt is what holds passes back; the retry timer only wakes one when that moment comes.
 */
#include "services/product_metrics/product_metrics_recorder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/sleep.h"
#include "core/log.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("tech.korvello", "ProductMetrics");
  return log;
}

std::chrono::nanoseconds secondsDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

ProductMetricsRecorder::ProductMetricsRecorder(std::shared_ptr<ProductMetricsStateStore> store, std::string version, std::int64_t build,
                                               std::shared_ptr<ProductMetricsClient> client, Dependencies dependencies)
    : store_(std::move(store)),
      version_(std::move(version)),
      build_(build),
      client_(client ? std::move(client) : ProductMetricsClient::unavailable()),
      dependencies_(std::move(dependencies)) {}

ProductMetricsRecorder::~ProductMetricsRecorder() {
  // The timer holds the recorder weakly, so it can still be asleep here; cancelling ends its wait
  // early.
  if (retryTask_) retryTask_->cancel();
}

std::int64_t ProductMetricsRecorder::durationMilliseconds(double seconds) {
  double milliseconds = std::round(seconds * 1000.0);
  // Written as a negation so that NaN, which fails every comparison, gives the cap instead of
  // reaching the integer conversion. For example, 1.2345 s becomes 1234.5 ms and rounds to 1235.
  // Negative durations are turned away earlier, by recordTranscriptSaved().
  if (!(milliseconds < static_cast<double>(kMaximumDurationMs))) return kMaximumDurationMs;
  return static_cast<std::int64_t>(milliseconds);
}

// For changes whose failure must not throw. passRound() calls the store directly instead, so that
// its failures reach flush() and end in fallBack().
bool ProductMetricsRecorder::commit(const ProductMetricsStateStore::Change& change) {
  try {
    store_->update(change);
    return true;
  } catch (const std::exception&) {
    logger().error("product_metrics_commit_failed");
    return false;
  }
}

void ProductMetricsRecorder::flushLater() {
  spawn(TaskPriority::utility, executor(), [self = shared_from_this()]() -> Task<void> { co_await self->flush(); });
}

Task<void> ProductMetricsRecorder::start() {
  co_await hopTo(executor());
  // The flag is set only after a successful commit, so a start() whose commit failed can be
  // repeated, while one that succeeded counts nothing twice.
  if (hasRecordedReady_) co_return;
  bool committed = commit([this](ProductMetricsStateStore::State& state) {
    state.queue.push_back(ProductMetricsEvent::make(ProductMetricsEvent::Kind::readyLaunch, {}, state.nativeID,
                                                    version_, build_, dependencies_.now()));
    // With build 42, a pending update to 43 stays pending and one to 42 is completed. Clearing it
    // in the same update that queues the event keeps the completion from being counted again at
    // the next launch.
    if (state.pendingUpdate && state.pendingUpdate->targetBuild == build_) {
      ProductMetricsEvent::Fields data;
      data.attemptID = state.pendingUpdate->attemptID;
      data.targetBuild = build_;
      state.queue.push_back(ProductMetricsEvent::make(ProductMetricsEvent::Kind::updateCompleted, data,
                                                      state.nativeID, version_, build_, dependencies_.now()));
      state.pendingUpdate.reset();
    }
  });
  if (committed) hasRecordedReady_ = true;
  if (!monitor_ && dependencies_.networkMonitors && client_->isOffered()) {
    monitor_ = dependencies_.networkMonitors->makeMonitor();
    std::weak_ptr<ProductMetricsRecorder> weak = weak_from_this();
    // Runs on the monitor's thread: it only starts a task, so the recorder
    // is never released (and the monitor never joined) on that thread.
    monitor_->start([weak](const NetworkPathState& path) {
      if (!path.satisfied) return;
      spawnDetached(TaskPriority::utility, [weak]() -> Task<void> {
        if (auto self = weak.lock()) co_await self->flush();
      });
    });
  }
  flushLater();
}

// The arguments are taken by value because the hop can suspend this coroutine before it reads
// them.
Task<void> ProductMetricsRecorder::recordTranscriptSaved(Uuid recordID, std::string transcript, double audioDuration) {
  co_await hopTo(executor());
  if (!hasRecordedReady_) co_return;
  if (isBlankText(transcript)) co_return;
  if (!std::isfinite(audioDuration) || audioDuration < 0) co_return;
  commit([&](ProductMetricsStateStore::State& state) {
    // The check, the new event and the mark belong to one update, so a record can't be queued
    // without being marked. A repeated record changes nothing.
    if (state.savedRecordIDs.contains(recordID)) return;
    ProductMetricsEvent::Fields data;
    data.recordID = recordID;
    data.audioDurationMs = durationMilliseconds(audioDuration);
    state.queue.push_back(ProductMetricsEvent::make(ProductMetricsEvent::Kind::transcriptSaved, data, state.nativeID,
                                                    version_, build_, dependencies_.now()));
    state.savedRecordIDs.insert(recordID);
    state.activated = true;
  });
  flushLater();
}

Task<void> ProductMetricsRecorder::recordSummarySaved() {
  co_await hopTo(executor());
  if (!hasRecordedReady_) co_return;
  commit([&](ProductMetricsStateStore::State& state) {
    // A summary that comes before the first counted transcript leaves summarySaved false, so a
    // later one can still be counted.
    if (!state.activated || state.summarySaved) return;
    state.queue.push_back(ProductMetricsEvent::make(ProductMetricsEvent::Kind::summarySaved, {}, state.nativeID,
                                                    version_, build_, dependencies_.now()));
    state.summarySaved = true;
  });
  flushLater();
}

Task<void> ProductMetricsRecorder::flush() {
  co_await hopTo(executor());
  // Nothing suspends between this test and the assignment below, so on the actor two passes can't
  // both get through.
  if (isSending_) co_return;
  isSending_ = true;
  int round = 0;
  bool trimmed = false;
  for (;;) {
    // An exception skips the assignment below and leaves this at done, which ends the pass.
    // Catching it inside the loop also lets isSending_ be cleared; otherwise every later flush()
    // would return at once.
    Step step = Step::done;
    try {
      Task<Step> running = passRound(round, trimmed);
      step = co_await std::move(running);
    } catch (...) {
      // Whatever failed (snapshot, encoding, sending, a commit), the events
      // stay queued and the pass backs off; the cause is not logged.
      fallBack();
    }
    if (step == Step::done) break;
  }
  isSending_ = false;
  if (dependencies_.passEnded) dependencies_.passEnded();
}

// The round number counts accepted batches only. Trimming the queue or dropping an event returns
// again without raising it, so neither uses up one of the eight sends.
Task<ProductMetricsRecorder::Step> ProductMetricsRecorder::passRound(int& round, bool& trimmedThisPass) {
  ProductMetricsStateStore::State snapshot = store_->load();
  Date now = dependencies_.now();
  if (snapshot.nextAttemptAt && *snapshot.nextAttemptAt > now) {
    // This is also how a back-off kept from an earlier run gets its timer in this one.
    scheduleRetry(*snapshot.nextAttemptAt);
    co_return Step::done;
  }
  if (snapshot.queue.size() > kMaximumQueuedEvents) {
    std::size_t dropped = 0;
    store_->update([&](ProductMetricsStateStore::State& state) {
      // Measured again inside the update because the store has another writer and the snapshot may
      // be out of date. A queue of 1,005 loses its 5 oldest events, and the next round loads the
      // shortened queue.
      if (state.queue.size() <= kMaximumQueuedEvents) return;
      dropped = state.queue.size() - kMaximumQueuedEvents;
      state.queue.erase(state.queue.begin(), state.queue.begin() + static_cast<std::ptrdiff_t>(dropped));
    });
    if (dropped > 0 && !trimmedThisPass) {
      trimmedThisPass = true;
      logger().notice("product_metrics_queue_trimmed dropped={}", dropped);
    }
    co_return Step::again;
  }
  if (snapshot.queue.empty()) co_return Step::done;
  // Without a service the events stay queued (trimmed above), and nothing
  // is sent, backed off or retried.
  if (!client_->isOffered()) co_return Step::done;

  std::vector<ProductMetricsEvent> batch;
  std::string body;
  std::size_t limit = std::min(snapshot.queue.size(), kMaximumBatchEvents);
  // The whole batch is encoded again for each added event, so the size includes the separators and
  // the surrounding object. The body keeps the last encoding that fitted; exactly 8,192 bytes
  // still fits.
  for (std::size_t i = 0; i < limit; ++i) {
    batch.push_back(snapshot.queue[i]);
    std::string encoded = encodeProductMetricsBatch(batch);
    if (encoded.size() > kMaximumBatchBytes) {
      batch.pop_back();
      break;
    }
    body = std::move(encoded);
  }
  // The queue isn't empty here, so an empty batch means that the first event alone is over the
  // limit.
  if (batch.empty()) {
    // It would block every later event for ever: drop it and go on.
    const ProductMetricsEvent& head = snapshot.queue.front();
    Uuid eventID = head.eventID;
    store_->update([&](ProductMetricsStateStore::State& state) {
      std::erase_if(state.queue, [&](const ProductMetricsEvent& event) { return event.eventID == eventID; });
    });
    logger().error("product_metrics_event_too_large kind={}", rawValue(head.kind));
    co_return Step::again;
  }

  Task<ProductMetricsClient::Response> sending = client_->send(std::move(body));
  ProductMetricsClient::Response response = co_await std::move(sending);
  // Brings the pass back to the actor before it touches the retry timer, wherever the send
  // finished.
  co_await hopTo(executor());

  if (response.status != kAcceptedStatus) {
    deferAfterRejection(response.retryAfter);
    co_return Step::done;
  }
  // Events may have been queued during the send, so the sent ones are removed by ID and not by
  // position.
  std::set<Uuid> accepted;
  for (const ProductMetricsEvent& event : batch) accepted.insert(event.eventID);
  store_->update([&](ProductMetricsStateStore::State& state) {
    std::erase_if(state.queue, [&](const ProductMetricsEvent& event) { return accepted.contains(event.eventID); });
    state.nextAttemptAt.reset();
  });
  // Round 7 is the eighth accepted batch. Of 200 queued events 160 are gone by now, and the other
  // 40 wait for the back-off. The store is loaded again because the snapshot still holds the sent
  // events.
  if (round == kMaximumBatchesPerPass - 1) {
    ProductMetricsStateStore::State after = store_->load();
    if (!after.queue.empty()) {
      Date retry = dependencies_.now() + secondsDuration(kBackOffSeconds);
      store_->update([&](ProductMetricsStateStore::State& state) { state.nextAttemptAt = retry; });
      scheduleRetry(retry);
    }
    co_return Step::done;
  }
  ++round;
  co_return Step::again;
}

void ProductMetricsRecorder::fallBack() {
  Date retry = dependencies_.now() + secondsDuration(kBackOffSeconds);
  // Without a stored moment no timer is set, and the events wait for the next recording, network
  // report or flush().
  if (commit([&](ProductMetricsStateStore::State& state) { state.nextAttemptAt = retry; })) scheduleRetry(retry);
}

void ProductMetricsRecorder::deferAfterRejection(std::optional<double> retryAfter) {
  double wait = kBackOffSeconds;
  if (retryAfter && std::isfinite(*retryAfter)) {
    // The cap is applied before the minimum: a wait of 10 s becomes 300, and 600 stays 600. A
    // missing or non-finite value keeps the 300 s default.
    wait = std::max(std::min(*retryAfter, ProductMetricsClient::kMaximumRetryAfter), kBackOffSeconds);
  }
  Date retry = dependencies_.now() + secondsDuration(wait);
  // A failure here is the pass's failure: the caller falls back.
  store_->update([&](ProductMetricsStateStore::State& state) { state.nextAttemptAt = retry; });
  scheduleRetry(retry);
}

void ProductMetricsRecorder::scheduleRetry(Date moment) {
  if (retryTask_) retryTask_->cancel();
  // The moment is wall-clock time but the timer sleeps on another clock, so only the remaining
  // time is carried over. A moment already past gives zero.
  auto delay = std::max(moment - dependencies_.now(), Date::duration::zero());
  if (!dependencies_.sleepClock) return;
  MonotonicClock* clock = dependencies_.sleepClock;
  std::weak_ptr<ProductMetricsRecorder> weak = weak_from_this();
  // The deadline is fixed now, not when the task first runs.
  MonotonicClock::time_point deadline = clock->now() + std::chrono::duration_cast<MonotonicClock::duration>(delay);
  retryTask_ = spawnDetached(TaskPriority::utility, [weak, clock, deadline]() -> Task<void> {
    try {
      co_await sleepUntil(*clock, deadline);
    } catch (const CancellationError&) {
      co_return;
    }
    // The pass runs in a task of its own: cancelling this timer (a pass
    // schedules the next one) must never cancel the pass itself.
    if (auto self = weak.lock()) self->flushLater();
  });
}

}  // namespace korvello

