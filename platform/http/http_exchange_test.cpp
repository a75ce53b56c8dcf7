/*
 * Runs real exchanges against an HTTPS server on the loopback interface and checks both sides:
 * what the caller gets back, and what the server saw. Most tests use the blocking call, since it
 * shares its transfer and body cap with the awaited one; the last test covers resuming on the main
 * actor and cancellation. The fixture's request helper trusts the server's own certificate and
 * sets a total limit, so that a broken exchange ends as an error and not as a hang.
 */
#include "platform/http/http_exchange.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/scratch_files.h"
#include "core/testing/main_loop_run.h"
#include "platform/http/testing/loopback_https_server.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;
using namespace std::chrono_literals;

class HttpExchangeTest : public ::testing::Test {
protected:
  HttpRequest request(std::string_view path, std::string method = "GET") const {
    HttpRequest request;
    request.url = server_.url(path);
    request.method = std::move(method);
    request.caFile = server_.certificatePath();
    request.totalLimit = 10s;
    return request;
  }

  // Declared before the server, which is constructed from its path.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-http-exchange-test");
  LoopbackHttpsServer server_{dir_.path()};
};

TEST_F(HttpExchangeTest, SendsTheMethodHeadersAndBodyAsGivenAndNothingLibcurlWouldAdd) {
  server_.handle("POST", "/v1/auth/guest", [](const LoopbackHttpsServer::Request& request) {
    // Sends the request body back in a header, so one response shows that the body arrived and
    // that headers come back.
    return LoopbackHttpsServer::Response{.status = 201, .headers = {{"X-Echo", request.body}}, .body = "made"};
  });
  server_.route("/v1/auth/attempts/x", {.status = 204});

  HttpRequest post = request("/v1/auth/guest", "POST");
  post.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
  post.body = "{}";
  HttpResponse created = performHttpExchange(post, 1024);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "made");
  // Asked for in lower case though sent as "X-Echo", which covers the lookup without regard to
  // case.
  EXPECT_EQ(created.header("x-echo"), "{}");

  // Has no Content-Type of its own; the checks below show that none was added for it.
  HttpRequest untyped = request("/v1/auth/guest", "POST");
  untyped.body = std::string(4096, 'b');  // long enough for libcurl to want a "100 Continue"
  EXPECT_EQ(performHttpExchange(untyped, 1024).status, 201);

  HttpRequest removal = request("/v1/auth/attempts/x", "DELETE");
  removal.headers = {{"Cache-Control", "no-store"}};
  EXPECT_EQ(performHttpExchange(removal, 1024).status, 204);

  // The requests are listed in the order they were made: the typed POST, the untyped POST, the
  // DELETE.
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[1].body.size(), 4096u);
  EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[1].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].path, "/v1/auth/attempts/x");
  EXPECT_EQ(seen[2].header("Cache-Control"), "no-store");
  EXPECT_EQ(seen[2].header("Content-Type"), std::nullopt);
  // Either no Content-Length or a zero is accepted for a request without a body.
  EXPECT_EQ(seen[2].header("Content-Length").value_or("0"), "0");
  EXPECT_EQ(seen[2].body, "");
}

TEST_F(HttpExchangeTest, TheByteAfterTheCapDecidesWhateverTheStatus) {
  struct Case {
    int status;
    std::size_t size;
    bool tooLarge;
  };
  // The cap is 16384: a body of exactly that size passes and one more byte fails. The 500 cases
  // show that an error status neither lifts the cap nor counts as a failure by itself.
  for (const Case& c : {Case{200, 16'384, false}, Case{200, 16'385, true}, Case{500, 16'385, true},
                        Case{500, 0, false}, Case{200, 1'000'000, true}}) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.size);
    server_.route("/answer", {.status = c.status, .body = std::string(c.size, 'x')});
    if (c.tooLarge) {
      EXPECT_THROW(performHttpExchange(request("/answer"), 16'384), HttpResponseTooLargeError);
    } else {
      HttpResponse response = performHttpExchange(request("/answer"), 16'384);
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.body.size(), c.size);
    }
  }
}

TEST_F(HttpExchangeTest, AStalledServerFailsAtTheTotalLimitAndARedirectIsTheAnswer) {
  server_.route("/stall", {.body = "never all of it", .stallAfter = 1});
  HttpRequest stalled = request("/stall");
  stalled.totalLimit = 300ms;
  auto started = std::chrono::steady_clock::now();
  try {
    performHttpExchange(stalled, 1024);
    ADD_FAILURE() << "a stalled exchange ended";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.transportCode(), HttpTransportCode::timedOut);
  }
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the exchange waited for its limit and did not fail early. The upper
  // one lies below the helper's 10 s, so it was the 300 ms set here that applied.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);

  server_.route("/moved", LoopbackHttpsServer::Response::redirect(server_.url("/elsewhere")));
  HttpResponse moved = performHttpExchange(request("/moved"), 1024);
  EXPECT_EQ(moved.status, 302);
  // The server itself confirms that the redirect's target was never asked for.
  EXPECT_EQ(server_.requestCount("/elsewhere"), 0);
}

TEST_F(HttpExchangeTest, AHeaderThatCouldSmuggleAnotherIsRefusedBeforeAnythingIsSent) {
  // In turn: a line break in the value, a line break in the name, a colon in the name and an empty
  // name.
  for (HttpHeader header : {HttpHeader{"Authorization", "Bearer a\r\nX-Injected: 1"}, HttpHeader{"X-A\nB", "v"},
                            HttpHeader{"X:Y", "v"}, HttpHeader{"", "v"}}) {
    HttpRequest bad = request("/any");
    bad.headers = {header};
    try {
      performHttpExchange(bad, 1024);
      ADD_FAILURE() << "sent " << header.name;
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.transportCode(), HttpTransportCode::badURL);
    }
  }
  // Not even a connection was opened, so the headers were refused before any network use.
  EXPECT_EQ(server_.connectionCount(), 0);
}

TEST_F(HttpExchangeTest, AnAwaitedExchangeResumesWithTheWholeAnswerAndCancellingItEndsTheTransfer) {
  server_.route("/answer", {.status = 203, .headers = {{"X-Kind", "summary"}}, .body = "whole"});
  server_.route("/stall", {.body = "never all of it", .stallAfter = 1});
  TestMainLoop loop;
  HttpResponse answered = ::korvello::testing::runOnTestMainLoop(loop, [&]() -> Task<HttpResponse> {
    Task<HttpResponse> exchanging = exchangeHttp(request("/answer"), 1024);
    HttpResponse response = co_await std::move(exchanging);
    // The transfer ran on the pool, yet the coroutine has to continue on the main actor that
    // awaited it.
    EXPECT_TRUE(MainActor::isCurrent());
    co_return response;
  });
  EXPECT_EQ(answered.status, 203);
  EXPECT_EQ(answered.header("X-Kind"), "summary");
  EXPECT_EQ(answered.body, "whole");

  std::atomic<bool> cancelled{false};
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    Task<HttpResponse> exchanging = exchangeHttp(request("/stall"), 1024);
    try {
      co_await std::move(exchanging);
    } catch (const CancellationError&) {
      cancelled = true;
    }
  });
  // Waits until the server has the request, so that the cancel meets a transfer in progress and
  // not one that has yet to start.
  ASSERT_TRUE(loop.runUntil([&] { return server_.requestCount("/stall") == 1; }));
  handle.cancel();
  // The 5 s end before the request's own 10 s limit. A timeout would also throw
  // `HttpTransportError`, which the coroutine does not catch, so only a cancellation can set the
  // flag.
  EXPECT_TRUE(loop.runUntil([&] { return cancelled.load(); }, 5s));
}

}  // namespace
}  // namespace korvello
