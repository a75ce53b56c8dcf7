// `SummaryServerClient`: streams the summary of one record from the summary
// service. Each request posts transcript, notes and prompt to
// "/v1/summaries" with a credential the access controller has just
// confirmed, reads the answer as server-sent events and hands them on as a
// `SummaryEventStream`; `cancel(requestID:)` tells the service to drop a
// request, with the credential that request was sent with.
//
//   SummaryEventStream events = client->stream(request, requestID);  // the request starts now
//   while (auto event = co_await events.next()) ...                  // throws the failure that ends it
//   co_await client->cancel(requestID);                              // after stopping early
//
// A request that makes no progress (a reset or a non-empty delta) for the
// idle timeout, counted from the creation of the stream, fails with `http`
// 504 "SUMMARY_TIMEOUT" and is cancelled at the service. Comments and empty
// deltas are no progress. A completed answer ends the stream normally at
// once, even when the connection stays open, and refreshes the account.
//
// Thread rule: main actor only (every member, the request tasks, the idle
// watchdogs); the body is parsed byte by byte on the transfer's thread, and
// events reach the main actor through an unbounded stream, so a slow
// consumer never blocks the reading. Ownership rule: made shared; each
// request's tasks hold the client until they end. Dropping the consumer's
// stream cancels its request and transfer.
#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_server_configuration.h"
#include "services/summaries/summary_sse_parser.h"
#include "services/summary_publication/summary_failure_reason.h"
#include "transcription/queue/summary_streaming_request.h"

namespace korvello {

// The consumer's side of one streamed summary.
class SummaryEventStream {
public:
  // An event, or the failure that ends the stream.
  using Item = std::variant<SummaryStreamEvent, std::exception_ptr>;
  using Producer = AsyncStream<Item>::Continuation;

  explicit SummaryEventStream(AsyncStream<Item> items) : items_(std::move(items)) {}

  // The next event; nullopt at the normal end (right after `completed`) or
  // when the reading task was cancelled while waiting; rethrows the failure
  // that ended the stream.
  Task<std::optional<SummaryStreamEvent>> next();

private:
  AsyncStream<Item> items_;
};

// A source of summaries: the client, or a test's script.
class SummaryStreaming {
public:
  virtual ~SummaryStreaming() = default;
  // Starts the request at once; `requestID` names it at the service.
  virtual SummaryEventStream stream(SummaryStreamingRequest request, Uuid requestID) = 0;
  // Never fails.
  virtual Task<void> cancel(Uuid requestID) = 0;
};

class SummaryServerClient final : public SummaryStreaming, public std::enable_shared_from_this<SummaryServerClient> {
public:
  static constexpr std::size_t kErrorBodyLimit = 16'384;

  struct Options {
    // Longest silence of a summary stream; also the transfer's own idle limit.
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(145);
    std::chrono::milliseconds cancelTimeout = std::chrono::seconds(10);
    // The clock the idle watchdog sleeps on; the machine's continuous clock
    // (which counts suspended time as idle) when null. Must outlive the client.
    MonotonicClock* clock = nullptr;
    // Tests only: the one certificate file to trust instead of the system's.
    std::optional<std::string> caFile;
  };

  static std::shared_ptr<SummaryServerClient> make(std::optional<SummaryServerConfiguration> configuration,
                                                   std::shared_ptr<SummaryAccessProviding> access, Options options);

  SummaryEventStream stream(SummaryStreamingRequest request, Uuid requestID) override;
  Task<void> cancel(Uuid requestID) override;

  // The credential a request in flight (or cancelled and not yet cancelled
  // at the service) was sent with.
  std::optional<std::string> registeredCredential(const Uuid& requestID) const;

  SummaryServerClient(std::optional<SummaryServerConfiguration> configuration,
                      std::shared_ptr<SummaryAccessProviding> access, Options options);
  ~SummaryServerClient() override;

private:
  struct Progress;
  static Task<void> runRequest(std::shared_ptr<SummaryServerClient> self, SummaryEventStream::Producer consumer,
                               std::shared_ptr<Progress> progress, SummaryStreamingRequest request, Uuid requestID);
  static Task<void> watch(std::shared_ptr<SummaryServerClient> self, std::shared_ptr<Progress> progress,
                          std::function<void()> cancelRequest);

  std::optional<SummaryServerConfiguration> configuration_;
  std::shared_ptr<SummaryAccessProviding> access_;
  Options options_;
  std::unique_ptr<MonotonicClock> ownClock_;
  MonotonicClock* clock_;
  std::map<Uuid, std::string> activeCredentials_;
};

// The reason a record shows for an error that came out of a summary request.
SummaryFailureReason summaryFailureReason(const std::exception_ptr& error);

}  // namespace korvello
