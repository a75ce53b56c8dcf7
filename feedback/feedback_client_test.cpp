/*
 * Checks how a feedback send turns replies and transport errors into success or a
 * `FeedbackFailureError`. Most tests build a `FeedbackClient` around a fake transport, so each
 * request and reply is visible without a network. `sendAnswered` runs the send to its end and
 * hands back the failure as a value, which lets one table compare many replies. The last test
 * swaps in the default transport against a loopback HTTPS server, and another checks which hosts
 * yield an endpoint.
 */
#include "feedback/feedback_client.h"

#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "platform/http/testing/loopback_https_server.h"

namespace korvello {
namespace {

// Given in upper case, while replies must name the submission in lower case, so the tests also
// cover the change of case between the two.
const Uuid kClientTestID = *Uuid::parse("6B29FC40-CA47-4C8B-A6D1-0D2F8C6B1E9A");
// The same identifier as `kClientTestID`, in the one spelling a reply may use; the upper-case
// spelling is a failing row of the reply table.
constexpr std::string_view kClientTestIDText = "6b29fc40-ca47-4c8b-a6d1-0d2f8c6b1e9a";

// `members` is raw JSON text without its braces, so a case can leave out, add or misspell members
// freely: "a":1 becomes {"error":{"a":1}}.
std::string errorReply(std::string_view members) { return "{\"error\":{" + std::string(members) + "}}"; }

// Sends one submission through a transport that answers `response` and
// keeps the request it was given; nullopt means the send succeeded.
std::optional<FeedbackFailure> sendAnswered(HttpResponse response, HttpRequest* seen = nullptr) {
  // The lambda is a coroutine and reads `response` and `seen` from its closure, not from its own
  // frame. The closure lives in `client`, which outlasts the blocking wait below; a temporary
  // closure would leave the coroutine reading freed memory.
  FeedbackClient client{"https://feedback.example.org/v1/public/korvello-feedback",
                        [response, seen](HttpRequest request) -> Task<HttpResponse> {
                          // Written before the reply is produced, so the caller has the request
                          // once `sendAnswered` returns, whether the send succeeded or failed.
                          if (seen) *seen = request;
                          co_return response;
                        }};
  FeedbackSubmission submission{kClientTestID, R"({"description":"x"})"};
  try {
    // Blocks until the send has finished, which keeps `submission` and `client`, both captured by
    // reference, alive for the whole exchange.
    testing::blockingWait([&] { return client.send(submission); });
    return std::nullopt;
  } catch (const FeedbackFailureError& error) {
    // Only this type is caught: any other exception escapes and fails the test, which holds `send`
    // to throwing nothing else. The failure is copied out before `error` is destroyed.
    return error.failure();
  }
}

// A success reply is used so that the send ends normally and the expectations below concern the
// request alone.
TEST(FeedbackClientTest, TheRequestIsOnePostOfTheBody) {
  HttpRequest request;
  const std::string success = "{\"submission_id\":\"" + std::string(kClientTestIDText) + "\",\"delivery\":\"complete\"}";
  EXPECT_EQ(sendAnswered({200, {}, success}, &request), std::nullopt);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://feedback.example.org/v1/public/korvello-feedback");
  // Vectors compare in order and in length, so an added header or a swapped pair fails here too.
  EXPECT_EQ(request.headers,
            (std::vector<HttpHeader>{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
  EXPECT_EQ(request.body, R"({"description":"x"})");
  // The client's 55 s limit, expressed in the request's milliseconds: 55 x 1,000 = 55,000.
  EXPECT_EQ(request.totalLimit, std::chrono::milliseconds(55'000));
}

// Each row is one reply and the failure it must become, with nullopt for success. A reply that
// breaks the expected shape in any way gives the generic failure, even if its code is known; a bad
// "Retry-After" only loses the wait and keeps the code.
TEST(FeedbackClientTest, RepliesAndWhatTheyMean) {
  using enum FeedbackFailureCode;
  const std::string id(kClientTestIDText);
  const FeedbackFailure generic = FeedbackFailure::generic();
  // Shared by the "Retry-After" rows, so they differ in the header alone.
  const std::string rateLimitedReply = errorReply(R"("code":"RATE_LIMITED","message":"slow down")");
  struct ReplyCase {
    const char* name;
    HttpResponse response;
    std::optional<FeedbackFailure> expected;
  };
  // The rows sit on the edges of the rules. 86,400 is the longest wait kept and 86,401 is dropped.
  // The twenty-digit value is 2^64 + 1, which would wrap round to 1 in unchecked 64-bit
  // arithmetic. One row spells the header in lower case, so its name must match in any case. In
  // the "too long" row the message alone fills the 262,144 bytes, so the JSON around it passes the
  // limit although it is well formed.
  const ReplyCase cases[] = {
      {"success", {200, {}, "{\"submission_id\":\"" + id + "\",\"delivery\":\"complete\"}"}, std::nullopt},
      {"200 with an extra key", {200, {}, "{\"submission_id\":\"" + id + "\",\"delivery\":\"complete\",\"message\":\"hi\"}"}, generic},
      {"200, partial delivery", {200, {}, "{\"submission_id\":\"" + id + "\",\"delivery\":\"partial\"}"}, generic},
      {"200, another identifier", {200, {}, "{\"submission_id\":\"" + Uuid::random().lowercaseString() + "\",\"delivery\":\"complete\"}"}, generic},
      {"201 with the success body", {201, {}, "{\"submission_id\":\"" + id + "\",\"delivery\":\"complete\"}"}, generic},
      {"429 with Retry-After 120", {429, {{"retry-after", "120"}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, 120}},
      {"Retry-After 86,400", {429, {{"Retry-After", "86400"}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, 86'400}},
      {"Retry-After 86,401", {429, {{"Retry-After", "86401"}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, std::nullopt}},
      {"Retry-After an HTTP date", {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, std::nullopt}},
      {"Retry-After with a sign", {429, {{"Retry-After", "+5"}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, std::nullopt}},
      {"Retry-After empty", {429, {{"Retry-After", ""}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, std::nullopt}},
      {"Retry-After of twenty digits", {429, {{"Retry-After", "18446744073709551617"}}, rateLimitedReply}, FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, std::nullopt}},
      {"all members", {503, {}, errorReply(R"("code":"FEEDBACK_DELIVERY_PARTIAL","message":"m","submission_id":")" + id + R"(","delivery":"partial")")}, FeedbackFailure{partial, FeedbackDelivery::partial, std::nullopt}},
      {"nothing delivered", {400, {}, errorReply(R"("code":"INVALID_REQUEST","message":"m","delivery":"not_started")")}, FeedbackFailure{invalidRequest, FeedbackDelivery::notStarted, std::nullopt}},
      {"500 without message", {500, {}, errorReply(R"("code":"FEEDBACK_UNAVAILABLE")")}, generic},
      {"an extra detail", {500, {}, errorReply(R"("code":"FEEDBACK_UNAVAILABLE","message":"m","detail":"d")")}, generic},
      {"an upper-case identifier", {409, {}, errorReply(R"("code":"FEEDBACK_SUBMISSION_CONFLICT","message":"m","submission_id":"6B29FC40-CA47-4C8B-A6D1-0D2F8C6B1E9A")")}, generic},
      {"an unknown code", {500, {}, errorReply(R"("code":"TEAPOT","message":"m")")}, generic},
      {"an unknown delivery", {500, {}, errorReply(R"("code":"FEEDBACK_UNAVAILABLE","message":"m","delivery":"maybe")")}, generic},
      {"a key beside error", {500, {}, R"({"error":{"code":"RATE_LIMITED","message":"m"},"x":1})"}, generic},
      {"not JSON", {502, {}, "<html>Bad gateway</html>"}, generic},
      {"not an object", {200, {}, "[]"}, generic},
      {"too long", {500, {}, errorReply(R"("code":"RATE_LIMITED","message":")" + std::string(262'144, 'm') + "\"")}, generic},
  };
  for (const ReplyCase& reply : cases) {
    // Adds the row's name to a failure's output, since all rows share the same expectation.
    SCOPED_TRACE(reply.name);
    std::optional<FeedbackFailure> failure = sendAnswered(reply.response);
    EXPECT_EQ(failure, reply.expected);
  }
}

TEST(FeedbackClientTest, AnyTransportFailureIsTheGenericFailure) {
  FeedbackClient client{"https://feedback.example.org/v1/public/korvello-feedback",
                        [](HttpRequest) -> Task<HttpResponse> {
                          // Neither the code nor the text of the transport's error may show in the
                          // result; only the generic failure comes out.
                          throw HttpTransportError(HttpTransportCode::timedOut, "55 s");
                          // Never reached, but it makes the lambda a coroutine. Without it the
                          // throw would happen in the call itself, not when the task is awaited.
                          co_return HttpResponse{};
                        }};
  try {
    testing::blockingWait([&] { return client.send({kClientTestID, "{}"}); });
    // Without this a send that returned normally would pass the test, as the expectation sits in
    // the handler.
    FAIL() << "the send succeeded";
  } catch (const FeedbackFailureError& error) {
    EXPECT_EQ(error.failure(), FeedbackFailure::generic());
  }
}

// A name, an IPv4 address or a bracketed IPv6 address is accepted, with its port kept. The refused
// rows each hold a character that would end the host early or turn part of it into something else,
// such as "/", "@", "?", "#" or a space.
TEST(FeedbackClientTest, TheEndpointIsOnTheHostOverHttpsOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"feedback.example.org", "https://feedback.example.org/v1/public/korvello-feedback"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/v1/public/korvello-feedback"},
      {"[::1]:8443", "https://[::1]:8443/v1/public/korvello-feedback"},
      {"", std::nullopt},
      {"example.org/other", std::nullopt},
      {"user@example.org", std::nullopt},
      {"example.org?x=1", std::nullopt},
      {"example.org#x", std::nullopt},
      {"exa mple.org", std::nullopt},
      {"http://example.org", std::nullopt},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(FeedbackClient::endpointOnHost(host), expected) << host;

  EXPECT_FALSE(FeedbackClient::onHost("bad host"));
  std::optional<FeedbackClient> client = FeedbackClient::onHost("feedback.example.org");
  // Asserted, not expected, because the next line dereferences the optional.
  ASSERT_TRUE(client);
  EXPECT_EQ(client->endpoint, "https://feedback.example.org/v1/public/korvello-feedback");
}

TEST(FeedbackClientTest, TheDefaultTransportPostsOverHttpsAndReadsALimitedReply) {
  // Declared before the server, which is given its path, and so destroyed after it.
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("feedback-client");
  testing::LoopbackHttpsServer server(scratch.path());
  const std::string endpoint = server.url("/v1/public/korvello-feedback");
  // The server's own certificate is the one trusted here, as the system's store would not vouch
  // for it.
  FeedbackClient client{endpoint, FeedbackClient::defaultTransport(server.certificatePath())};
  // The members come in the opposite order to the other success replies: their order must not
  // matter.
  server.route("/v1/public/korvello-feedback",
               {.body = "{\"delivery\":\"complete\",\"submission_id\":\"" + std::string(kClientTestIDText) + "\"}"});
  // The slash shows that the body travels as given, without being encoded again as "\/".
  testing::blockingWait([&] { return client.send({kClientTestID, R"({"description":"a/b"})"}); });
  // Guards the `front()` below against an empty list and shows that one send makes one request.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"description":"a/b"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Cookie"), std::nullopt);

  // One byte more than a reply may hold, though it is well formed.
  server.route("/v1/public/korvello-feedback",
               {.status = 429, .body = errorReply(R"("code":"RATE_LIMITED","message":")" + std::string(262'100, 'm') + "\"")});
  EXPECT_THROW(testing::blockingWait([&] { return client.send({kClientTestID, "{}"}); }), FeedbackFailureError);
  // Well formed and short, so the code and the wait now survive the trip through real HTTP
  // headers: "2" becomes 2 seconds.
  server.route("/v1/public/korvello-feedback", {.status = 429, .headers = {{"Retry-After", "2"}}, .body = errorReply(R"("code":"RATE_LIMITED","message":"m")")});
  try {
    testing::blockingWait([&] { return client.send({kClientTestID, "{}"}); });
    FAIL() << "the send succeeded";
  } catch (const FeedbackFailureError& error) {
    EXPECT_EQ(error.failure(), (FeedbackFailure{FeedbackFailureCode::rateLimited, FeedbackDelivery::unknown, 2}));
  }
}

}  // namespace
}  // namespace korvello
