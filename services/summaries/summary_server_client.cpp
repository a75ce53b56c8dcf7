/*
 * Streams a summary from the service to a consumer, and can tell the service to drop one. `stream`
 * starts two tasks: `runRequest` obtains a credential, starts the transfer on a pool thread and
 * forwards its events, while `watch` cancels it after too long without progress. Events cross two
 * streams, from the pool thread to the request task and from there to the consumer. The credential
 * used is kept by request identifier, so that a later `cancel` can send the same one.
 * `summaryFailureReason` sorts the resulting errors for display.
 */
#include "services/summaries/summary_server_client.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"
#include "core/json.h"
#include "platform/http/http_exchange.h"
#include "platform/http/http_transfer.h"
#include "services/summaries/summary_authentication_client.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {

namespace {

using SummaryWireItem = std::variant<SummaryStreamEvent, std::exception_ptr>;

// Ends the transfer from a handler without it counting as a failure.
struct SummaryTransferStop {};

// Works on its own lowercased copy and compares just the start, so "Text/Event-Stream;
// charset=utf-8" passes. The lambda takes unsigned char because `std::tolower` is undefined for
// negative values.
bool beginsWithEventStream(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value.starts_with("text/event-stream");
}

// The transfer of one summary answer and its parser. Runs on a thread of the
// blocking pool; its only link to the request task is `items`.
class SummaryAnswerReading {
public:
  SummaryAnswerReading(HttpRequest request, Uuid requestID, AsyncStream<SummaryWireItem>::Continuation items)
      : parser_(requestID), items_(std::move(items)) {
    HttpTransferHandlers handlers;
    // A redirect is an answer of its own, so the credential stays here.
    handlers.onRedirect = [](const HttpResponseHead&, const std::string&) { return HttpRedirectDecision::decline; };
    // The handlers hold `this`, so the object must stay at one address for as long as the transfer
    // exists; it is therefore shared by pointer and not moved.
    handlers.onResponse = [this](const HttpResponseHead& head) { takeHead(head); };
    handlers.onData = [this](std::string_view chunk) { takeChunk(chunk); };
    transfer_ = std::make_unique<HttpTransfer>(std::move(request), std::move(handlers));
  }

  // Called from outside while `perform` is running on its pool thread.
  void cancel() { transfer_->cancel(); }

  // The whole transfer; every outcome ends `items`.
  void perform() {
    std::exception_ptr failure;
    try {
      // The inner try absorbs the deliberate stop alone, so the checks below still run after it: a
      // completed summary passes them, and an error body cut off at the limit still becomes an
      // `http` error.
      try {
        HttpTransfer::Outcome outcome = transfer_->perform();
        if (outcome == HttpTransfer::Outcome::cancelled) throw CancellationError();
      } catch (const SummaryTransferStop&) {
      }
      // No head arrived, so there is no status to report.
      if (!status_) throw SummaryServerError::transport();
      if (*status_ != 200) throw SummaryServerError::http(*status_, summaryServiceErrorCode(errorBody_));
      // A completed event stops the reading first, so a body that ends on
      // its own always fails here.
      if (!parser_.isCompleted()) parser_.finish();
    } catch (...) {
      failure = std::current_exception();
    }
    // Yielded once the handler has let go of the error: a handler ending
    // after the reader was done with it would free it on this thread, ordered
    // only by libstdc++'s count, which the thread sanitizer cannot see.
    if (failure) items_.yield(std::move(failure));
    // Comes after the error, so the reader meets the failure before the end of the stream.
    items_.finish();
  }

private:
  void takeHead(const HttpResponseHead& head) {
    // Stored before the content type is judged, because `takeChunk` and `perform` both go by it. A
    // status other than 200 is accepted with any content type, as its body is collected as error
    // text.
    status_ = head.status;
    if (head.status != 200) return;
    std::optional<std::string> type = head.header("Content-Type");
    if (!type || !beginsWithEventStream(*type)) throw SummaryServerError::malformedStream();
  }

  void takeChunk(std::string_view chunk) {
    // Relies on the head having been handled before the first chunk; `status_` is empty until
    // then.
    if (*status_ != 200) {
      // Up to one byte past the limit, which is enough to know the body is
      // longer than any error the service sends.
      std::size_t room = SummaryServerClient::kErrorBodyLimit + 1 - errorBody_.size();
      errorBody_.append(chunk.substr(0, room));
      if (errorBody_.size() > SummaryServerClient::kErrorBodyLimit) throw SummaryTransferStop{};
      return;
    }
    for (char byte : chunk) {
      // The parser keeps its state between calls, so an event may be split across chunks, and one
      // chunk may complete several.
      std::optional<SummaryStreamEvent> event = parser_.consume(static_cast<unsigned char>(byte));
      if (!event) continue;
      // Yielded before the stop is thrown, otherwise the completed event would be lost.
      items_.yield(*event);
      // Whatever follows a completed answer is never read.
      if (event->kind == SummaryStreamEvent::Kind::completed) throw SummaryTransferStop{};
    }
  }

  SummarySSEParser parser_;
  AsyncStream<SummaryWireItem>::Continuation items_;
  std::unique_ptr<HttpTransfer> transfer_;
  std::optional<int> status_;
  std::string errorBody_;
};

// A coroutine of its own, so that its frame keeps the reading alive.
Task<void> performSummaryReading(std::shared_ptr<SummaryAnswerReading> reading) {
  auto running = runBlocking([reading] { reading->perform(); });
  co_await running;
}

// The failure travels as the last item of the stream, and `SummaryEventStream::next` throws it
// again on the consumer's side.
void finishWith(const SummaryEventStream::Producer& consumer, std::exception_ptr error) {
  consumer.yield(SummaryEventStream::Item(std::move(error)));
  consumer.finish();
}

}  // namespace

// Shared by the two tasks of one request. The request moves `lastUpdate` forward, and the watchdog
// sets `expired` before it cancels, which lets the request tell a timeout from a cancellation by
// the consumer.
struct SummaryServerClient::Progress {
  MonotonicClock::time_point lastUpdate;
  bool expired = false;
};

Task<std::optional<SummaryStreamEvent>> SummaryEventStream::next() {
  auto nexting = items_.next();
  std::optional<Item> item = co_await nexting;
  // The end of the stream gives nullopt; a failure is an item and is thrown below.
  if (!item) co_return std::nullopt;
  if (auto* error = std::get_if<std::exception_ptr>(&*item)) std::rethrow_exception(*error);
  co_return std::get<SummaryStreamEvent>(std::move(*item));
}

std::shared_ptr<SummaryServerClient> SummaryServerClient::make(std::optional<SummaryServerConfiguration> configuration,
                                                               std::shared_ptr<SummaryAccessProviding> access,
                                                               Options options) {
  return std::make_shared<SummaryServerClient>(std::move(configuration), std::move(access), std::move(options));
}

// `clock_` points at the clock from the options, which is not owned and must outlive the client,
// or else at `ownClock_`. Both choices read `options_`, since the parameter has already been moved
// from, and `clock_` needs `ownClock_` to be set first.
SummaryServerClient::SummaryServerClient(std::optional<SummaryServerConfiguration> configuration,
                                         std::shared_ptr<SummaryAccessProviding> access, Options options)
    : configuration_(std::move(configuration)),
      access_(std::move(access)),
      options_(std::move(options)),
      ownClock_(options_.clock ? nullptr : std::make_unique<SystemContinuousClock>()),
      clock_(options_.clock ? options_.clock : ownClock_.get()) {}

SummaryServerClient::~SummaryServerClient() = default;

std::optional<std::string> SummaryServerClient::registeredCredential(const Uuid& requestID) const {
  auto found = activeCredentials_.find(requestID);
  if (found == activeCredentials_.end()) return std::nullopt;
  return found->second;
}

SummaryEventStream SummaryServerClient::stream(SummaryStreamingRequest request, Uuid requestID) {
  MainActor::assertIsolated();
  // Unbounded, so a slow consumer loses no part of the summary.
  auto made = AsyncStream<SummaryEventStream::Item>::makeStream(AsyncStreamBuffering::unbounded());
  auto progress = std::make_shared<Progress>();
  // The idle time starts with this call, so waiting for a session counts towards it as well.
  progress->lastUpdate = clock_->now();
  // The tasks hold the client until they end, even if the caller lets go of it. This needs a
  // client owned by a shared pointer, as `make` returns.
  std::shared_ptr<SummaryServerClient> self = shared_from_this();
  TaskHandle<void> requestTask =
      spawn(TaskPriority::medium, MainActor::executor(),
            [self, consumer = made.continuation, progress, request = std::move(request), requestID]() mutable {
              return runRequest(self, consumer, progress, std::move(request), requestID);
            });
  TaskHandle<void> watchdog =
      spawn(TaskPriority::medium, MainActor::executor(), [self, progress, requestTask] {
        return watch(self, progress, [requestTask] { requestTask.cancel(); });
      });
  // However the stream ends, nothing of its request goes on.
  made.continuation.onTermination([requestTask, watchdog](AsyncStreamTermination) {
    requestTask.cancel();
    watchdog.cancel();
  });
  return SummaryEventStream(std::move(made.stream));
}

Task<void> SummaryServerClient::runRequest(std::shared_ptr<SummaryServerClient> self,
                                           SummaryEventStream::Producer consumer, std::shared_ptr<Progress> progress,
                                           SummaryStreamingRequest request, Uuid requestID) {
  // Declared outside the try block so that the handler can cancel it; it is null when the failure
  // came before the transfer was set up.
  std::shared_ptr<SummaryAnswerReading> reading;
  try {
    // Thrown inside the task, so a missing configuration reaches the consumer through the stream
    // and not from the call to `stream`.
    if (!self->configuration_) throw SummaryServerError::configuration();
    Task<std::string> ensuring = self->access_->ensureSession();
    std::string credential = co_await std::move(ensuring);
    // The await may have resumed elsewhere, and `activeCredentials_` has no lock of its own.
    co_await hopTo(MainActor::executor());
    // A request cancelled while it waited for the session ends here, before anything is registered
    // or sent.
    checkCancellation();
    self->activeCredentials_.insert_or_assign(requestID, credential);

    Json body = Json::object();
    body["request_id"] = requestID.lowercaseString();
    body["transcript"] = request.transcript;
    body["notes"] = request.notes;
    body["template"] = request.systemPrompt;
    HttpRequest http;
    http.url = self->configuration_->url("/v1/summaries");
    http.method = "POST";
    http.headers = {{"Content-Type", "application/json"},
                    {"Accept", "text/event-stream"},
                    {"Cache-Control", "no-store"},
                    {"Authorization", "Bearer " + credential}};
    http.body = dumpCompact(body);
    http.allowedSchemes = {self->configuration_->scheme()};
    http.caFile = self->options_.caFile;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(self->options_.idleTimeout);
    // The same limit applies to connecting and to silence on the line. No total limit is set, so a
    // long answer may go on while it makes progress.
    http.connectTimeout = idle;
    http.idleLimit = idle;
    // A summary may trickle for minutes: only silence ends it, never a rate.
    http.minimumRate.bytesPerSecond = 0;

    auto internal = AsyncStream<SummaryWireItem>::makeStream(AsyncStreamBuffering::unbounded());
    reading = std::make_shared<SummaryAnswerReading>(std::move(http), requestID, internal.continuation);
    // Held weakly because the reading owns a continuation of this same stream; a strong pointer in
    // the handler would close a cycle and keep both alive.
    internal.continuation.onTermination([weak = std::weak_ptr<SummaryAnswerReading>(reading)](AsyncStreamTermination) {
      if (auto strong = weak.lock()) strong->cancel();
    });
    (void)spawnDetached(TaskPriority::medium, [reading] { return performSummaryReading(reading); });

    for (;;) {
      auto nexting = internal.stream.next();
      std::optional<SummaryWireItem> item = co_await nexting;
      // Must come before the test for an empty item: a cancelled wait may end without one, and
      // would then be reported as an incomplete stream.
      checkCancellation();
      if (!item) throw SummaryServerError::incompleteStream();
      if (auto* error = std::get_if<std::exception_ptr>(&*item)) std::rethrow_exception(*error);
      SummaryStreamEvent event = std::get<SummaryStreamEvent>(std::move(*item));
      if (event.kind == SummaryStreamEvent::Kind::completed) {
        reading->cancel();
        consumer.yield(SummaryEventStream::Item(std::move(event)));
        // Finishing sets off the handler installed in `stream`, which cancels this very task.
        // Nothing below may check for cancellation, and the refresh runs as a task of its own.
        consumer.finish();
        (void)spawn(TaskPriority::medium, MainActor::executor(), [access = self->access_]() -> Task<void> {
          Task<void> refreshing = access->refreshSnapshot();
          co_await std::move(refreshing);
        });
        // A completed summary needs no DELETE, so its credential is dropped.
        self->activeCredentials_.erase(requestID);
        co_return;
      }
      // An event without text, other than a reset, is forwarded but does not extend the deadline,
      // so a service that sends nothing but such events still times out.
      if (event.kind == SummaryStreamEvent::Kind::reset || !event.text.empty()) {
        progress->lastUpdate = self->clock_->now();
      }
      consumer.yield(SummaryEventStream::Item(std::move(event)));
    }
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    if (reading) reading->cancel();
    // Asks the task and not the error, since a cancellation can surface as some other failure. It
    // has to be asked before `finishWith`, whose finish cancels this task through the termination
    // handler.
    if (isTaskCancelled()) {
      // A registered credential stays for the DELETE, which a timeout sends
      // itself and a cancellation leaves to the consumer.
      if (progress->expired) {
        // This 504 is made here and not received from the service; `summaryFailureReason` treats
        // it like any other `http` error.
        finishWith(consumer, std::make_exception_ptr(SummaryServerError::http(504, "SUMMARY_TIMEOUT")));
        (void)spawn(TaskPriority::medium, MainActor::executor(), [self, requestID] { return self->cancel(requestID); });
      } else {
        finishWith(consumer, std::make_exception_ptr(CancellationError()));
      }
    } else {
      // The request failed by itself, so no DELETE follows and the credential can go.
      finishWith(consumer, failure);
      self->activeCredentials_.erase(requestID);
    }
  }
}

Task<void> SummaryServerClient::watch(std::shared_ptr<SummaryServerClient> self, std::shared_ptr<Progress> progress,
                                      std::function<void()> cancelRequest) {
  MonotonicClock& clock = *self->clock_;
  const auto idle = std::chrono::duration_cast<MonotonicClock::duration>(self->options_.idleTimeout);
  for (;;) {
    if (isTaskCancelled()) co_return;
    try {
      // The deadline is computed anew in each round. With an idle time of 60 s and text arriving
      // at 50 s, the first sleep ends at 60 s, finds the deadline moved to 110 s, and the loop
      // sleeps again until then.
      auto sleeping = sleepUntil(clock, progress->lastUpdate + idle);
      co_await sleeping;
    } catch (const CancellationError&) {
      co_return;
    }
    // `progress` is shared with the request task, so it is read and changed on the main actor.
    co_await hopTo(MainActor::executor());
    if (clock.now() >= progress->lastUpdate + idle) {
      // Set before the cancellation; in the other order the request could take the timeout for a
      // cancellation by the consumer.
      progress->expired = true;
      cancelRequest();
      co_return;
    }
  }
}

Task<void> SummaryServerClient::cancel(Uuid requestID) {
  // Keeps the client alive across the awaits below, after which its members are used again.
  std::shared_ptr<SummaryServerClient> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  if (!configuration_) {
    activeCredentials_.erase(requestID);
    co_return;
  }
  std::optional<std::string> credential = registeredCredential(requestID);
  // The credential the request was sent with comes first, as the stored one may have changed
  // since. The stored one serves when none is registered, and without either there is nothing to
  // send.
  if (!credential) credential = access_->storedCredential();
  if (!credential) co_return;
  HttpRequest http;
  http.url = configuration_->url("/v1/summaries/" + requestID.lowercaseString());
  http.method = "DELETE";
  http.headers = {{"Authorization", "Bearer " + *credential}};
  http.allowedSchemes = {configuration_->scheme()};
  http.caFile = options_.caFile;
  http.totalLimit = options_.cancelTimeout;
  Task<HttpResponse> exchanging = exchangeHttp(std::move(http), kErrorBodyLimit);
  try {
    HttpResponse answer = co_await std::move(exchanging);
    (void)answer;
  } catch (...) {
    // The service forgets an abandoned request on its own in the end.
  }
  co_await hopTo(MainActor::executor());
  // Reached whether or not the service answered, so a failed DELETE leaves no entry behind.
  activeCredentials_.erase(requestID);
}

// `error` must not be null: rethrowing a null exception pointer is undefined.
SummaryFailureReason summaryFailureReason(const std::exception_ptr& error) {
  using Case = SummaryFailureReason::Case;
  try {
    std::rethrow_exception(error);
  } catch (const SummaryServerError& e) {
    switch (e.errorCase()) {
      case SummaryServerError::Case::http: {
        const std::optional<std::string>& code = e.serviceCode();
        // The service's code outranks the status: a 401 with AUTH_REQUIRED means an unavailable
        // session, while a 401 without a code is reported as plain `http` 401.
        if (code && (*code == "SESSION_REVOKED" || *code == "AUTH_REQUIRED")) {
          return SummaryFailureReason::of(Case::sessionUnavailable);
        }
        // A status of 200 would explain nothing as a failure, so it is not passed on.
        if (e.statusCode() == 200) return SummaryFailureReason::of(Case::unknown);
        return SummaryFailureReason::http(e.statusCode());
      }
      // The service's origin is missing or unusable: the build sets up no service.
      case SummaryServerError::Case::configuration: return SummaryFailureReason::of(Case::apiNotConfigured);
      case SummaryServerError::Case::storage: return SummaryFailureReason::of(Case::storage);
      case SummaryServerError::Case::transport: return SummaryFailureReason::of(Case::network);
      case SummaryServerError::Case::malformedStream:
      case SummaryServerError::Case::incompleteStream:
      case SummaryServerError::Case::responseTooLarge: return SummaryFailureReason::of(Case::invalidResponse);
      case SummaryServerError::Case::cancelled: return SummaryFailureReason::of(Case::network);
    }
  } catch (const CancellationError&) {
    // A cancellation has no reason of its own and is reported like a lost connection.
    return SummaryFailureReason::of(Case::network);
  } catch (const HttpTransportError&) {
    return SummaryFailureReason::of(Case::network);
  } catch (...) {
  }
  return SummaryFailureReason::of(Case::unknown);
}

}  // namespace korvello
