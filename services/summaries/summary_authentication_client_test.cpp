/*
 * Exercises the authentication client against an HTTPS server on the loopback address whose
 * certificate file is handed to the client. A test sets the server's answers by path, runs
 * requests to their end on a test main loop, and then checks the requests the server recorded or
 * the error that came out. `failureOf` turns a thrown `SummaryServerError` into a value, so
 * expected failures and successes compare alike.
 */
#include "services/summaries/summary_authentication_client.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/scratch_files.h"
#include "core/testing/main_loop_run.h"
#include "platform/http/testing/loopback_https_server.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;
using namespace std::chrono_literals;

// The extra key "x" checks that unknown keys do not spoil a snapshot.
const char* kSnapshot = "{\"account_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"principal_kind\":\"guest\",\"x\":1}";

class SummaryAuthenticationClientTest : public ::testing::Test {
protected:
  // The port and the certificate path are read from the running server, so a client must be made
  // before `server_` is reset. `originPath` is appended to the origin to try one that ends in "/".
  SummaryAuthenticationClient client(std::string_view originPath = "", std::chrono::milliseconds timeout = 30s) {
    std::string origin = "https://127.0.0.1:" + std::to_string(server_->port()) + std::string(originPath);
    return SummaryAuthenticationClient(SummaryServerConfiguration::fromOrigin(origin),
                                       {.timeout = timeout, .caFile = server_->certificatePath()});
  }

  template <class F>
  auto run(F fn) {
    return ::korvello::testing::runOnTestMainLoop(loop_, std::move(fn));
  }

  // The failure of a request, or nullopt when it succeeded.
  template <class F>
  std::optional<SummaryServerError> failureOf(F fn) {
    // An exception of another type is not caught here and fails the test, so it cannot pass for an
    // expected error.
    try {
      run(std::move(fn));
      return std::nullopt;
    } catch (const SummaryServerError& error) {
      return error;
    }
  }

  TestMainLoop loop_;
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("summary-authentication-test");
  // Optional so that a test can stop the server early. Declared after `dir_`, it is destroyed
  // first, while the directory it was given still exists.
  std::optional<LoopbackHttpsServer> server_{std::in_place, dir_.path()};
};

TEST_F(SummaryAuthenticationClientTest, EachRequestCarriesTheBearerAndOnlyTheGuestRequestABody) {
  server_->route("/v1/session", {.body = kSnapshot});
  // The guest endpoint answers "registered" and an identifier in capitals, which shows that the
  // kind comes from the answer and not from the endpoint called, and that `Uuid::parse` takes
  // either case.
  server_->route("/v1/auth/guest", {.body = "{\"account_id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"principal_kind\":\"registered\"}"});
  server_->route("/v1/auth/attempts/6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c", {.status = 204});
  SummaryAuthenticationClient plain = client();
  SummaryAuthenticationClient rooted = client("/");

  SummaryAccessSnapshot session = run([&] { return plain.fetchSession("credential-a"); });
  EXPECT_EQ(session.accountID.lowercaseString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(session.principalKind, SummaryAccessSnapshot::PrincipalKind::guest);
  SummaryAccessSnapshot guest = run([&] { return rooted.startGuestSession("credential-b"); });
  EXPECT_EQ(guest.principalKind, SummaryAccessSnapshot::PrincipalKind::registered);
  // Parsed from capitals, while the route above and the path expected below are in lower case: the
  // client has to convert it.
  run([&] { return plain.cancelAttempt(*Uuid::parse("6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C"), "credential-c"); });

  auto seen = server_->requests();
  // The requests ran one after another, so the indexes below follow the order of the calls.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/session");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer credential-a");
  EXPECT_EQ(seen[0].header("Cache-Control"), "no-store");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  // The session request passes nullopt as its body, so there is neither text nor a content type;
  // the guest request passes an empty map, which becomes "{}".
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/v1/auth/guest");  // the same path under an origin ending in "/"
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer credential-b");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].path, "/v1/auth/attempts/6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer credential-c");
  EXPECT_EQ(seen[2].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[2].body, "");
}

TEST_F(SummaryAuthenticationClientTest, AnswersBecomeTheirErrors) {
  struct Case {
    const char* name;
    LoopbackHttpsServer::Response answer;
    // Nullopt stands for a request that succeeds.
    std::optional<SummaryServerError> expected;
  };
  // The two long 500 answers mark the edge of the size limit: with 16,384 bytes the status still
  // decides, with one byte more the exchange itself fails and the status is lost. The redirect has
  // to surface as its own 302, which it could not if the client followed it.
  const Case cases[] = {
      {"401 with a code", {.status = 401, .body = "{\"error\":{\"code\":\"AUTH_REQUIRED\"}}"},
       SummaryServerError::http(401, "AUTH_REQUIRED")},
      {"401 with a code of another type", {.status = 401, .body = "{\"error\":{\"code\":5}}"},
       SummaryServerError::http(401)},
      {"403 with a code at the top", {.status = 403, .body = "{\"code\":\"X\"}"}, SummaryServerError::http(403)},
      {"500 empty", {.status = 500}, SummaryServerError::http(500)},
      {"500 of exactly 16384 bytes", {.status = 500, .body = std::string(16'384, 'x')}, SummaryServerError::http(500)},
      {"500 of 16385 bytes", {.status = 500, .body = std::string(16'385, 'x')}, SummaryServerError::transport()},
      {"200 of 16385 bytes", {.status = 200, .body = std::string(16'385, ' ') }, SummaryServerError::transport()},
      {"200 that is no snapshot", {.status = 200, .body = "{\"account_id\":\"x\",\"principal_kind\":\"guest\"}"},
       SummaryServerError::transport()},
      {"200 of another principal", {.status = 200, .body = "{\"account_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"principal_kind\":\"admin\"}"},
       SummaryServerError::transport()},
      {"a redirect", LoopbackHttpsServer::Response::redirect("https://127.0.0.1:1/v1/session"),
       SummaryServerError::http(302)},
      {"200 snapshot", {.status = 200, .body = kSnapshot}, std::nullopt},
  };
  SummaryAuthenticationClient subject = client();
  for (const Case& c : cases) {
    // Setting the route again replaces the previous answer. One client serves all the cases, so a
    // failed request must not disturb the next one.
    server_->route("/v1/session", c.answer);
    EXPECT_EQ(failureOf([&] { return subject.fetchSession("a"); }), c.expected) << c.name;
  }
  // A 204 to the cancellation is a success; the same answer is no snapshot.
  server_->route("/v1/auth/attempts/6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c", {.status = 204});
  EXPECT_EQ(failureOf([&] { return subject.cancelAttempt(*Uuid::parse("6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c"), "a"); }),
            std::nullopt);
  // `startGuestSession` needs a snapshot in the body, so the status that satisfied the
  // cancellation is a failure here.
  server_->route("/v1/auth/guest", {.status = 204});
  EXPECT_EQ(failureOf([&] { return subject.startGuestSession("a"); }), SummaryServerError::transport());
}

TEST_F(SummaryAuthenticationClientTest, WithoutConfigurationNothingIsSent) {
  SummaryAuthenticationClient unconfigured(std::nullopt);
  EXPECT_EQ(failureOf([&] { return unconfigured.fetchSession("a"); }), SummaryServerError::configuration());
  EXPECT_EQ(failureOf([&] { return unconfigured.startGuestSession("a"); }), SummaryServerError::configuration());
  EXPECT_EQ(failureOf([&] { return unconfigured.cancelAttempt(Uuid::random(), "a"); }),
            SummaryServerError::configuration());
  // The error alone would not show that nothing was sent; a count of zero connections does.
  EXPECT_EQ(server_->connectionCount(), 0);
}

TEST_F(SummaryAuthenticationClientTest, AStalledOrStoppedServiceIsATransportFailure) {
  // The answer stalls before it is complete, so the client's own limit has to end the exchange.
  server_->route("/v1/session", {.body = kSnapshot, .stallAfter = 3});
  SummaryAuthenticationClient impatient = client("", 300ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { return impatient.fetchSession("a"); }), SummaryServerError::transport());
  // Ten seconds leaves room for a slow machine beyond the 300 ms limit, yet stays well below the
  // default of 30 s, so a client that ignored its timeout option would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  SummaryAuthenticationClient subject = client();
  // The client was made while the server still ran, so it now calls a port where that server no
  // longer listens.
  server_.reset();
  EXPECT_EQ(failureOf([&] { return subject.fetchSession("a"); }), SummaryServerError::transport());
}

}  // namespace
}  // namespace korvello
