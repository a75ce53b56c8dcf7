/*
 * Runs the summary client against an HTTPS server on the loopback address and checks what reaches
 * the consumer, what reaches the server and which credential goes with it. A test scripts the
 * answers with `route`, makes a client over the shared `ClientTestAccess` and collects events with
 * `drain`, which turns the main loop until the stream ends. Work that may outlast the stream, such
 * as the account refresh or the DELETE, needs more turns of the loop before it is checked. The
 * last test needs no server: it maps ready-made errors to failure reasons.
 */
#include "services/summaries/summary_server_client.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/testing/main_loop_run.h"
#include "platform/http/testing/loopback_https_server.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;
using namespace std::chrono_literals;
using ClientReason = SummaryFailureReason::Case;

// The session as the client sees it: a credential per request, changeable.
class ClientTestAccess final : public SummaryAccessProviding {
public:
  // `ensureSession` hands out `credential` and `storedCredential` hands out `stored`. They are
  // separate so that a test can change the session after a POST and see from the header which one
  // a later DELETE used.
  std::string credential = "first";
  std::optional<std::string> stored = "first";
  int ensureCount = 0;
  int refreshCount = 0;

  Task<std::string> ensureSession() override {
    ++ensureCount;
    co_return credential;
  }
  Task<void> refreshSnapshot() override {
    ++refreshCount;
    co_return;
  }
  std::optional<std::string> storedCredential() override { return stored; }
};

// The text goes into the JSON unescaped, so pass only text without quotes, backslashes or control
// characters. The blank line at the end is what completes the frame.
std::string sseDelta(const std::string& text) { return "event: delta\ndata: {\"text\":\"" + text + "\"}\n\n"; }
std::string sseCompleted(const Uuid& id) {
  return "event: completed\ndata: {\"request_id\":\"" + id.uuidString() + "\"}\n\n";
}

// Events and error can both be set: a stream that fails midway keeps what it delivered before the
// failure. A null `error` means a normal end.
struct DrainedSummaryStream {
  std::vector<SummaryStreamEvent> events;
  std::exception_ptr error;

  // Gives nullopt both for a normal end and for an error of another type, so comparing the result
  // with an expected `SummaryServerError` fails in either case instead of throwing.
  std::optional<SummaryServerError> serverError() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const SummaryServerError& e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  }
};

class SummaryServerClientTest : public ::testing::Test {
protected:
  // Trusts only the loopback server's own certificate, through `caFile`. The clock stays null, so
  // idle timeouts pass in real time and a test that waits for one should ask for a short one.
  std::shared_ptr<SummaryServerClient> makeClient(std::chrono::nanoseconds idleTimeout = 145s) {
    return SummaryServerClient::make(
        SummaryServerConfiguration::fromOrigin("https://127.0.0.1:" + std::to_string(server_->port())), access_,
        {.idleTimeout = idleTimeout, .caFile = server_->certificatePath()});
  }

  // Takes the stream by value, so the stream is gone when this returns. A failure is caught inside
  // the coroutine and stored, which lets a test check the events that came before it.
  DrainedSummaryStream drain(SummaryEventStream stream) {
    DrainedSummaryStream drained;
    ::korvello::testing::runOnTestMainLoop(loop_, [&]() -> Task<void> {
      try {
        for (;;) {
          Task<std::optional<SummaryStreamEvent>> nexting = stream.next();
          std::optional<SummaryStreamEvent> event = co_await std::move(nexting);
          // An empty result is the normal end and leaves `error` null.
          if (!event) break;
          drained.events.push_back(*event);
        }
      } catch (...) {
        drained.error = std::current_exception();
      }
    });
    return drained;
  }

  // Matches the whole path, so a DELETE to "/v1/summaries/<id>" is not counted among the POSTs to
  // "/v1/summaries".
  std::vector<LoopbackHttpsServer::Request> requestsTo(const std::string& path) const {
    std::vector<LoopbackHttpsServer::Request> found;
    for (auto& request : server_->requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // The order of these members matters: the server is built from the directory's path, and members
  // are destroyed in reverse, so the server goes before its directory and the loop goes last.
  TestMainLoop loop_;
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("summary-client-test");
  std::optional<LoopbackHttpsServer> server_{std::in_place, dir_.path()};
  std::shared_ptr<ClientTestAccess> access_ = std::make_shared<ClientTestAccess>();
  // Written in upper case so that the first test can tell that the request body carries it in
  // lower case.
  Uuid requestID_ = *Uuid::parse("6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C");
};

TEST_F(SummaryServerClientTest, PostsTheRequestAndEndsRightAfterACompletedEventOnAConnectionLeftOpen) {
  // The comment line yields no event, while the empty delta does, so these six pieces must come
  // out as five events.
  const std::string body = ": hello\n" + sseDelta("Sum") + "event: reset\ndata: {}\n\n" + sseDelta("") +
                           sseDelta("mary") + sseCompleted(requestID_);
  // The odd letter case and the charset parameter must not keep the answer from being taken as an
  // event stream. Seven-byte pieces split lines and frames across reads. Stalling after the last
  // byte keeps the connection open, so only the completed event can end the stream.
  server_->route("/v1/summaries", {.headers = {{"Content-Type", "TEXT/EVENT-STREAM; charset=utf-8"}},
                                   .body = body,
                                   .dripBytes = 7,
                                   .dripInterval = 1ms,
                                   .stallAfter = body.size()});
  auto client = makeClient();
  DrainedSummaryStream drained = drain(client->stream({"the transcript", "the notes", "the prompt"}, requestID_));

  EXPECT_FALSE(drained.error);
  EXPECT_EQ(drained.events,
            (std::vector<SummaryStreamEvent>{SummaryStreamEvent::delta("Sum"), SummaryStreamEvent::reset(),
                                             SummaryStreamEvent::delta(""), SummaryStreamEvent::delta("mary"),
                                             SummaryStreamEvent::completed()}));
  // `drain` returns as soon as the stream ends, when the refresh and the removal of the credential
  // may still be queued on the main loop.
  loop_.runUntilIdle();
  EXPECT_EQ(access_->refreshCount, 1) << "one refresh of the account per completed summary";
  EXPECT_EQ(client->registeredCredential(requestID_), std::nullopt);

  auto posts = requestsTo("/v1/summaries");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer first");
  EXPECT_EQ(posts[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].header("Cache-Control"), "no-store");
  Json sent = parseJson(posts[0].body);
  // Compares parsed values, so a missing or extra member fails the test but spacing does not. The
  // prompt travels under the name "template".
  EXPECT_EQ(sent, Json({{"request_id", "6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c"},
                        {"transcript", "the transcript"},
                        {"notes", "the notes"},
                        {"template", "the prompt"}}));
}

TEST_F(SummaryServerClientTest, EachScriptedAnswerEndsTheStreamAsItShould) {
  // 20,000 bytes of JSON whose first 16,385 bytes are not: the code is never seen.
  std::string longError = "{\"error\":{\"code\":\"SERVER_BUSY\"},\"pad\":\"";
  // The 2 leaves room for the closing quote and brace. The opening part is 39 bytes, so 19,959
  // filler bytes bring the body to exactly 20,000.
  longError += std::string(20'000 - longError.size() - 2, 'x') + "\"}";
  // `events` counts what is delivered before the failure. An empty `error` means that only the
  // reason is compared.
  struct Row {
    const char* name;
    LoopbackHttpsServer::Response response;
    std::size_t events;
    std::optional<SummaryServerError> error;
    std::optional<SummaryFailureReason> reason;
  };
  // A 204 fails although it is a success status, and the JSON content type fails before the
  // well-formed delta in its body is delivered. An error event keeps status 200 and adds its code.
  // In the last row one delta frame is 33 bytes, so dropping after 40 cuts 7 bytes into the second
  // frame and exactly one event gets through.
  const std::vector<Row> rows = {
      {"401 AUTH_REQUIRED", {.status = 401, .body = "{\"error\":{\"code\":\"AUTH_REQUIRED\"}}"}, 0,
       SummaryServerError::http(401, "AUTH_REQUIRED"), SummaryFailureReason::of(ClientReason::sessionUnavailable)},
      {"500 with 20,000 bytes", {.status = 500, .body = longError, .dripBytes = 4096, .dripInterval = 1ms}, 0,
       SummaryServerError::http(500), SummaryFailureReason::http(500)},
      {"204", {.status = 204}, 0, SummaryServerError::http(204), SummaryFailureReason::http(204)},
      {"application/json", {.headers = {{"Content-Type", "application/json"}}, .body = sseDelta("a")}, 0,
       SummaryServerError::malformedStream(), SummaryFailureReason::of(ClientReason::invalidResponse)},
      {"error event AUTH_REQUIRED",
       {.headers = {{"Content-Type", "text/event-stream"}},
        .body = sseDelta("a") + "event: error\ndata: {\"code\":\"SESSION_REVOKED\"}\n\n"},
       1, SummaryServerError::http(200, "SESSION_REVOKED"), SummaryFailureReason::of(ClientReason::sessionUnavailable)},
      {"error event with another code",
       {.headers = {{"Content-Type", "text/event-stream"}}, .body = "event: error\ndata: {\"code\":\"QUOTA\"}\n\n"},
       0, SummaryServerError::http(200, "QUOTA"), SummaryFailureReason::of(ClientReason::unknown)},
      {"early end",
       {.headers = {{"Content-Type", "text/event-stream"}}, .body = sseDelta("a") + sseDelta("b"), .dripBytes = 9,
        .dripInterval = 2ms},
       2, SummaryServerError::incompleteStream(), SummaryFailureReason::of(ClientReason::invalidResponse)},
      {"connection dropped mid-frame",
       {.headers = {{"Content-Type", "text/event-stream"}}, .body = sseDelta("a") + sseDelta("b"), .dropAfter = 40},
       1, std::nullopt, SummaryFailureReason::of(ClientReason::network)},
  };
  // One client serves the rows in turn, so a failed request must leave nothing behind that
  // disturbs the next one.
  auto client = makeClient();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->route("/v1/summaries", row.response);
    DrainedSummaryStream drained = drain(client->stream({"t", "n", "p"}, Uuid::random()));
    EXPECT_EQ(drained.events.size(), row.events);
    ASSERT_TRUE(drained.error);
    if (row.error) {
      EXPECT_EQ(drained.serverError(), row.error);
    }
    EXPECT_EQ(summaryFailureReason(drained.error), row.reason);
  }
  loop_.runUntilIdle();
  // None of these answers completed, so the account must not have been refreshed.
  EXPECT_EQ(access_->refreshCount, 0);
}

TEST_F(SummaryServerClientTest, SilenceTimesOutAndCancelsWithThePostsCredentialAfterTheSessionChanged) {
  struct Row {
    const char* name;
    std::string unit;
    std::size_t dripBytes;
    bool seesEmptyDeltas;
  };
  // With pieces every 20 ms and a limit of 200 ms, bytes keep arriving well inside the limit, so a
  // watchdog that counted bytes as progress would never fire. The first row completes a 16-byte
  // comment about every 80 ms; the second sends a whole empty delta each time.
  const std::vector<Row> rows = {
      {"only comments", ": still working\n", 4, false},
      {"only empty deltas", sseDelta(""), sseDelta("").size(), true},
  };
  auto client = makeClient(200ms);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    access_->credential = "first";
    access_->stored = "first";
    // A fresh identifier gives each row its own DELETE path, so the count of one below is not
    // disturbed by the other row.
    const Uuid id = Uuid::random();
    const std::string cancelPath = "/v1/summaries/" + id.lowercaseString();
    server_->route(cancelPath, {.status = 204});
    server_->route("/v1/summaries", {.headers = {{"Content-Type", "text/event-stream"}},
                                     .body = row.unit,
                                     .dripBytes = row.dripBytes,
                                     .dripInterval = 20ms,
                                     .endless = true});
    SummaryEventStream stream = client->stream({"t", "n", "p"}, id);
    // The session may change only after the credential is registered; any earlier, the POST itself
    // could go out with "second" and the test would prove nothing.
    ASSERT_TRUE(loop_.runUntil([&] { return client->registeredCredential(id).has_value(); }));
    // Another session from here on; the DELETE still names the POST's.
    access_->credential = "second";
    access_->stored = "second";
    DrainedSummaryStream drained = drain(std::move(stream));
    // The server sends no 504 here; the client makes this error itself when the idle limit passes.
    EXPECT_EQ(drained.serverError(), SummaryServerError::http(504, "SUMMARY_TIMEOUT"));
    EXPECT_EQ(summaryFailureReason(drained.error), SummaryFailureReason::http(504));
    // Empty deltas still reach the consumer even though they do not hold off the timeout; comments
    // never become events.
    EXPECT_EQ(!drained.events.empty(), row.seesEmptyDeltas);
    // The registration lasts until the service has been told, so its absence means that the DELETE
    // can now be looked up.
    ASSERT_TRUE(loop_.runUntil([&] { return !client->registeredCredential(id).has_value(); }));
    auto deletes = requestsTo(cancelPath);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].method, "DELETE");
    EXPECT_EQ(deletes[0].header("Authorization"), "Bearer first");
    EXPECT_EQ(deletes[0].body, "");
  }
}

TEST_F(SummaryServerClientTest, AConsumerThatStopsCancelsTheTransferAndALaterCancelSendsTheDelete) {
  const std::string cancelPath = "/v1/summaries/" + requestID_.lowercaseString();
  // The service answers that it does not know the request; `cancel` must still finish without an
  // error and drop the registration.
  server_->route(cancelPath, {.status = 404});
  server_->route("/v1/summaries", {.headers = {{"Content-Type", "text/event-stream"}},
                                   .body = sseDelta("more"),
                                   .dripBytes = 8,
                                   .dripInterval = 10ms,
                                   .endless = true});
  auto client = makeClient();
  {
    SummaryEventStream stream = client->stream({"t", "n", "p"}, requestID_);
    // Waiting for one event makes sure that the credential is registered and the transfer is
    // running before the stream is dropped at the end of this block.
    std::optional<SummaryStreamEvent> first = ::korvello::testing::runOnTestMainLoop(loop_, [&] { return stream.next(); });
    EXPECT_EQ(first, SummaryStreamEvent::delta("more"));
  }
  ASSERT_TRUE(loop_.runUntil([&] { return server_->requestsInFlight() == 0; })) << "the transfer was cancelled";
  // Dropping the stream stops the transfer but sends no DELETE, so the credential stays registered
  // for a later `cancel`.
  EXPECT_EQ(client->registeredCredential(requestID_), "first");
  // If `cancel` fell back to the stored session, the DELETE would carry "second".
  access_->stored = "second";
  ::korvello::testing::runOnTestMainLoop(loop_, [&] { return client->cancel(requestID_); });
  auto deletes = requestsTo(cancelPath);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer first");
  EXPECT_EQ(client->registeredCredential(requestID_), std::nullopt);
}

TEST_F(SummaryServerClientTest, CancelWithoutARegistrationUsesTheStoredSessionOrSendsNothing) {
  auto client = makeClient();
  const Uuid known = Uuid::random();
  server_->route("/v1/summaries/" + known.lowercaseString(), {.status = 204});
  ::korvello::testing::runOnTestMainLoop(loop_, [&] { return client->cancel(known); });
  auto deletes = requestsTo("/v1/summaries/" + known.lowercaseString());
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer first");

  access_->stored = std::nullopt;
  ::korvello::testing::runOnTestMainLoop(loop_, [&] { return client->cancel(Uuid::random()); });
  // Counts requests on any path, because the second identifier is random; the one request is the
  // earlier DELETE.
  EXPECT_EQ(server_->requests().size(), 1u) << "no session stored: nothing is sent";
}

TEST_F(SummaryServerClientTest, WithoutAnOriginTheStreamFailsAtOnceAndNoCredentialIsAsked) {
  auto client = SummaryServerClient::make(std::nullopt, access_, {});
  DrainedSummaryStream drained = drain(client->stream({"t", "n", "p"}, requestID_));
  EXPECT_EQ(drained.serverError(), SummaryServerError::configuration());
  EXPECT_EQ(summaryFailureReason(drained.error), SummaryFailureReason::of(ClientReason::apiNotConfigured));
  EXPECT_EQ(access_->ensureCount, 0);
  ::korvello::testing::runOnTestMainLoop(loop_, [&] { return client->cancel(requestID_); });
  // `cancel` has no address to send to either, and must return quietly although a session is
  // stored.
  EXPECT_TRUE(server_->requests().empty());
}

TEST(SummaryFailureReasonMappingTest, ClassifiesTheErrorsOfARequest) {
  struct Row {
    std::exception_ptr error;
    SummaryFailureReason reason;
  };
  // A failure with status 200 comes from an error event, so without a known code it is unknown
  // rather than an HTTP failure. Codes are compared exactly: 403 with "AUTH_REQUIRED" means the
  // session is unavailable, while "auth_required" stays a plain 403. Both forms of cancellation
  // count as network failures.
  const std::vector<Row> rows = {
      {std::make_exception_ptr(SummaryServerError::http(200)), SummaryFailureReason::of(ClientReason::unknown)},
      {std::make_exception_ptr(SummaryServerError::http(503)), SummaryFailureReason::http(503)},
      {std::make_exception_ptr(SummaryServerError::http(403, "AUTH_REQUIRED")),
       SummaryFailureReason::of(ClientReason::sessionUnavailable)},
      {std::make_exception_ptr(SummaryServerError::http(403, "auth_required")), SummaryFailureReason::http(403)},
      {std::make_exception_ptr(SummaryServerError::storage()), SummaryFailureReason::of(ClientReason::storage)},
      {std::make_exception_ptr(SummaryServerError::transport()), SummaryFailureReason::of(ClientReason::network)},
      {std::make_exception_ptr(SummaryServerError::responseTooLarge()),
       SummaryFailureReason::of(ClientReason::invalidResponse)},
      {std::make_exception_ptr(SummaryServerError::cancelled()), SummaryFailureReason::of(ClientReason::network)},
      {std::make_exception_ptr(CancellationError()), SummaryFailureReason::of(ClientReason::network)},
      {std::make_exception_ptr(std::runtime_error("other")), SummaryFailureReason::of(ClientReason::unknown)},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(summaryFailureReason(rows[i].error), rows[i].reason) << i;
}

}  // namespace
}  // namespace korvello
