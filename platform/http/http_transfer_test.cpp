/*
 * Drives HttpTransfer through whole requests against an in-process loopback server and checks what
 * its handlers saw, how perform() ended and how often the server was contacted. A test scripts
 * paths on the server, builds a request that trusts the server's certificate, and usually passes
 * handlers that write into a Recorded. perform() either returns an Outcome or throws, so the
 * transport failure cases assert inside a catch block and call ADD_FAILURE when nothing is thrown.
 * Upper time bounds are wide: they catch a hang rather than measure speed.
 */
#include "platform/http/http_transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/scratch_files.h"
#include "platform/http/testing/loopback_https_server.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;
using namespace std::chrono_literals;

// What a transfer told its handlers, in order.
struct Recorded {
  // A run of chunks counts as one "data" entry, so the list does not depend on how the network
  // splits the body.
  std::vector<std::string> events;
  std::vector<HttpResponseHead> responses;
  std::vector<std::pair<int, std::string>> redirects;
  std::string body;
  std::int64_t lastProgress = 0;
  // Turns false when a progress value falls below the one before it; repeating the same value is
  // allowed.
  bool progressRose = true;
};

class HttpTransferTest : public ::testing::Test {
protected:
  HttpRequest request(std::string_view path) const {
    HttpRequest request;
    request.url = server_.url(path);
    // The certificate is self-signed, so the transfer has to be told to trust it; the "untrusted"
    // case resets this field to get its error.
    request.caFile = server_.certificatePath();
    request.idleLimit = 2s;
    return request;
  }

  // The handlers keep a reference to `recorded`, so it must outlive the transfer; the tests
  // declare it first. The decision is copied into the redirect handler.
  HttpTransferHandlers recording(Recorded& recorded,
                                 HttpRedirectDecision decision = HttpRedirectDecision::follow) const {
    HttpTransferHandlers handlers;
    handlers.onRedirect = [&recorded, decision](const HttpResponseHead& answer, const std::string& target) {
      recorded.events.push_back("redirect");
      recorded.redirects.emplace_back(answer.status, target);
      return decision;
    };
    handlers.onResponse = [&recorded](const HttpResponseHead& head) {
      recorded.events.push_back("response");
      recorded.responses.push_back(head);
    };
    handlers.onData = [&recorded](std::string_view chunk) {
      // back() needs an earlier entry, so a response or redirect has to be reported before the
      // first chunk.
      if (recorded.events.back() != "data") recorded.events.push_back("data");
      recorded.body += chunk;
    };
    handlers.onProgress = [&recorded](std::int64_t received, std::optional<std::int64_t>) {
      if (received < recorded.lastProgress) recorded.progressRose = false;
      recorded.lastProgress = received;
    };
    return handlers;
  }

  // The server writes its key and certificate into this directory while it is constructed, so the
  // directory is declared first, and is therefore destroyed after the server.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-http-test");
  LoopbackHttpsServer server_{dir_.path()};
};

// Yields 7, 138, 18 and so on: 0 * 131 + 7, 1 * 131 + 7, then 269 % 251. The sequence repeats
// after 251 bytes, so data placed at a wrong offset shows up unless the shift is a multiple of
// 251.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

TEST_F(HttpTransferTest, DeliversTheHeadBeforeTheBodyAndTheBodyByteForByte) {
  std::string body = pattern(300'000);
  // 300,000 bytes in pieces of 65,536 make five writes, the last of 37,856 bytes, with four pauses
  // between them.
  server_.route("/file", {.headers = {{"X-Kind", "model"}}, .body = body, .dripBytes = 65'536, .dripInterval = 5ms});
  Recorded recorded;
  HttpTransfer transfer(request("/file"), recording(recorded));
  EXPECT_EQ(transfer.perform(), HttpTransfer::Outcome::completed);
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"response", "data"}));
  ASSERT_EQ(recorded.responses.size(), 1u);
  EXPECT_EQ(recorded.responses[0].status, 200);
  // The route spells the name "X-Kind", so this lookup has to ignore case.
  EXPECT_EQ(recorded.responses[0].header("x-kind"), "model");
  // The script sets no Content-Length; the server derives it from the body.
  EXPECT_EQ(recorded.responses[0].header("content-length"), std::to_string(body.size()));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 300,000-byte strings.
  EXPECT_TRUE(recorded.body == body);
  EXPECT_TRUE(recorded.progressRose);
  EXPECT_EQ(recorded.lastProgress, static_cast<std::int64_t>(body.size()));
}

TEST_F(HttpTransferTest, ReportsEachRedirectAndFollowsOrDeliversItAsTheCallerSays) {
  // Location is a bare path here and a full URL on the next hop; the handler is expected to
  // receive a full URL for both.
  server_.route("/old", LoopbackHttpsServer::Response::redirect("/hop", 301, "moved"));
  server_.route("/hop", LoopbackHttpsServer::Response::redirect(server_.url("/new"), 307));
  server_.route("/new", {.body = "content"});

  Recorded followed;
  HttpTransfer following(request("/old"), recording(followed));
  EXPECT_EQ(following.perform(), HttpTransfer::Outcome::completed);
  EXPECT_EQ(followed.redirects, (std::vector<std::pair<int, std::string>>{{301, server_.url("/hop")},
                                                                          {307, server_.url("/new")}}));
  EXPECT_EQ(followed.events, (std::vector<std::string>{"redirect", "redirect", "response", "data"}));
  EXPECT_EQ(followed.body, "content") << "a followed redirect's own body is skipped";
  EXPECT_EQ(followed.responses.at(0).url, server_.url("/new"));

  Recorded declined;
  // Declining makes the redirect itself the final answer, so its 301 head and its own body reach
  // the handlers.
  HttpTransfer declining(request("/old"), recording(declined, HttpRedirectDecision::decline));
  EXPECT_EQ(declining.perform(), HttpTransfer::Outcome::completed);
  ASSERT_EQ(declined.responses.size(), 1u);
  EXPECT_EQ(declined.responses[0].status, 301);
  EXPECT_EQ(declined.body, "moved");
  EXPECT_EQ(server_.requestCount("/hop"), 1) << "only the followed chain asked for the next hop";
}

TEST_F(HttpTransferTest, NeverSpeaksASchemeTheRequestDoesNotAllow) {
  // Plain mode writes no key or certificate, so sharing the directory leaves the files of server_
  // alone.
  testing::LoopbackHttpsServer plain(dir_.path(), LoopbackHttpsServer::Mode::plainHttp);
  plain.route("/file", {.body = "clear text"});
  server_.route("/down", LoopbackHttpsServer::Response::redirect(plain.url("/file")));

  // The first URL has a disallowed scheme from the start; the second reaches one through a
  // redirect from https.
  for (const std::string& url : {plain.url("/file"), server_.url("/down")}) {
    // The local variable hides the fixture method of the same name, hence this->. The "/" is a
    // filler that the next line replaces.
    HttpRequest request = this->request("/");
    request.url = url;
    Recorded recorded;
    HttpTransfer transfer(request, recording(recorded));
    try {
      transfer.perform();
      ADD_FAILURE() << url << " must not be fetched";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.transportCode(), HttpTransportCode::unsupportedURL) << url;
    }
  }
  EXPECT_EQ(plain.connectionCount(), 0);
}

TEST_F(HttpTransferTest, FailuresOfTheConnectionAreTransportErrors) {
  std::string body = pattern(10'000);
  // The server still announces 10,000 bytes, so after 4,000 the client can tell that the body is
  // incomplete.
  server_.route("/stall", {.body = body, .stallAfter = 4'000});
  server_.route("/drop", {.body = body, .dropAfter = 4'000});
  server_.route("/file", {.body = body});

  struct Case {
    std::string name;
    HttpRequest request;
    HttpTransportCode expected;
  };
  HttpRequest stall = request("/stall");
  stall.idleLimit = 300ms;
  HttpRequest untrusted = request("/file");
  untrusted.caFile.reset();  // the system's store does not know the test certificate
  HttpRequest refused = request("/file");
  {
    // This server takes a free port and closes it at the end of the block, which leaves a URL
    // whose port it no longer listens on.
    testing::LoopbackHttpsServer closed(dir_.path(), LoopbackHttpsServer::Mode::plainHttp);
    refused.url = "https://127.0.0.1:" + std::to_string(closed.port()) + "/file";
  }
  std::vector<Case> cases{
      {"stall", stall, HttpTransportCode::timedOut},
      {"drop", request("/drop"), HttpTransportCode::networkConnectionLost},
      {"untrusted", untrusted, HttpTransportCode::serverCertificateUntrusted},
      {"refused", refused, HttpTransportCode::cannotConnectToHost},
  };
  for (const Case& c : cases) {
    Recorded recorded;
    HttpTransfer transfer(c.request, recording(recorded));
    auto started = std::chrono::steady_clock::now();
    try {
      transfer.perform();
      ADD_FAILURE() << c.name << " must fail";
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(error.transportCode(), c.expected) << c.name << ": " << error.detail();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

// A byte every 20 ms keeps the idle clock from ever running out; only the
// minimum rate ends it. A steady transfer spanning several windows passes.
TEST_F(HttpTransferTest, AMinimumRateEndsATrickleThatTheIdleLimitNeverWould) {
  // One byte per 20 ms is about 50 bytes a second, or 25 in a 500 ms window where the minimum rate
  // asks for 512.
  server_.route("/trickle", {.body = pattern(1'000), .dripBytes = 1, .dripInterval = 20ms, .endless = true});
  std::string body = pattern(4'000'000);
  server_.route("/steady", {.body = body, .dripBytes = 50'000, .dripInterval = 20ms});

  HttpRequest trickle = request("/trickle");
  trickle.idleLimit = 2s;
  trickle.minimumRate = {.bytesPerSecond = 1024, .window = 500ms};
  Recorded trickled;
  HttpTransfer trickling(trickle, recording(trickled));
  auto started = std::chrono::steady_clock::now();
  try {
    trickling.perform();
    ADD_FAILURE() << "a trickle must fail";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.transportCode(), HttpTransportCode::timedOut) << error.detail();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  HttpRequest steady = request("/steady");
  steady.minimumRate = {.bytesPerSecond = 1024, .window = 500ms};
  Recorded received;
  HttpTransfer transfer(steady, recording(received));
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer.perform(), HttpTransfer::Outcome::completed);
  // 4,000,000 bytes in pieces of 50,000 are 80 writes with 79 pauses of 20 ms: at least 1,580 ms,
  // just over three windows.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1500ms) << "the transfer spans several windows";
  EXPECT_TRUE(received.body == body);
}

TEST_F(HttpTransferTest, CancelsFromAnotherThreadBeforeOrDuringTheTransfer) {
  server_.route("/stall", {.body = pattern(10'000), .stallAfter = 1'000});
  HttpRequest request = this->request("/stall");
  // Far above the 5 s bound below, so a quick end cannot come from the idle limit.
  request.idleLimit = 30s;

  // A cancel() that comes before perform() has to be remembered: perform() then returns without
  // connecting.
  HttpTransfer early(request, {});
  early.cancel();
  EXPECT_EQ(early.perform(), HttpTransfer::Outcome::cancelled);
  EXPECT_EQ(server_.connectionCount(), 0);

  // Set by the data handler and polled by the cancelling thread, so the cancel comes after body
  // bytes have arrived and while the server still holds back 9,000 of the 10,000.
  std::atomic<bool> receiving{false};
  HttpTransferHandlers handlers;
  handlers.onData = [&](std::string_view) { receiving = true; };
  HttpTransfer transfer(request, handlers);
  std::thread canceller([&] {
    while (!receiving.load()) std::this_thread::sleep_for(1ms);
    transfer.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer.perform(), HttpTransfer::Outcome::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The thread refers to the local `transfer`, so it has to end before that goes out of scope.
  canceller.join();
}

TEST_F(HttpTransferTest, AHandlerThatThrowsEndsTheTransferWithItsError) {
  server_.route("/file", {.body = pattern(1'000)});
  HttpTransferHandlers handlers;
  // The exception has to leave perform() with its type kept, instead of becoming an Outcome.
  handlers.onData = [](std::string_view) { throw std::runtime_error("disk gone"); };
  HttpTransfer transfer(request("/file"), handlers);
  EXPECT_THROW(transfer.perform(), std::runtime_error);
}

TEST(UrlSchemeTest, ReadsTheSchemeInLowerCase) {
  EXPECT_EQ(urlScheme("HTTPS://example.org/a"), "https");
  EXPECT_EQ(urlScheme("http://example.org/a"), "http");
  // Text without a scheme gives nullopt rather than an assumed default.
  EXPECT_EQ(urlScheme("example.org/a"), std::nullopt);
  EXPECT_EQ(urlScheme(""), std::nullopt);
}

}  // namespace
}  // namespace korvello
