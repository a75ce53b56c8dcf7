/*
 * Checks the event encoding, the "Retry-After" parser, the choice of endpoint and the client's
 * exchange with a server. The first tests work on values in memory. The endpoint fixture writes
 * small bundles into a scratch directory, and the loopback fixture runs a local HTTPS server whose
 * certificate the client is told to trust. Asynchronous sends run through `blockingWait`, so a
 * test sees the answer or the exception as in ordinary code.
 */
#include "services/product_metrics/product_metrics_client.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "platform/bundle/bundle.h"
#include "platform/http/http_transfer.h"
#include "platform/http/testing/loopback_https_server.h"
#include "services/product_metrics/product_metrics_event.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;

// The time is fixed so that a test can compare its text: 1767225600 is the start of 2026 in UTC,
// and the remaining 97445 seconds are one day, 3 h, 4 min and 5 s. The event's id is random, so
// two calls give different events.
ProductMetricsEvent sampleEvent(ProductMetricsEvent::Kind kind, ProductMetricsEvent::Fields data = {}) {
  return ProductMetricsEvent::make(kind, data, Uuid::random(), "1.2.0", 42, dateFromSecondsSince1970(1'767'323'045.0));
}

TEST(ProductMetricsEventTest, EncodesEveryKeyAndNoNull) {
  Json ready = sampleEvent(ProductMetricsEvent::Kind::readyLaunch).toJson();
  EXPECT_EQ(ready["data"], Json::object());
  EXPECT_EQ(ready["kind"], "ready_launch");
  EXPECT_EQ(ready["occurred_at"], "2026-01-02T03:04:05.000Z");
  for (const char* key : {"event_id", "native_id", "occurred_at", "app_version", "app_build", "kind", "data"}) {
    EXPECT_TRUE(ready.contains(key)) << key;
  }

  ProductMetricsEvent::Fields data;
  data.recordID = Uuid::random();
  // Zero is a value like any other and has to be written; an encoder that took it for absent would
  // drop the key.
  data.audioDurationMs = 0;
  ProductMetricsEvent saved = sampleEvent(ProductMetricsEvent::Kind::transcriptSaved, data);
  std::string text = dumpCompact(saved.toJson());
  EXPECT_NE(text.find(R"("audio_duration_ms":0)"), std::string::npos);
  // The search covers the whole text, so a null under any key fails the test.
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_NE(text.find(data.recordID->uuidString()), std::string::npos);  // upper case
  // Reading the text back must give an equal event, so a field lost or altered on the way shows up
  // here.
  EXPECT_EQ(ProductMetricsEvent::fromJson(parseJson(text)), saved);
}

TEST(ProductMetricsEventTest, RefusesAnUnknownKindOrAMissingKey) {
  Json event = sampleEvent(ProductMetricsEvent::Kind::summarySaved).toJson();
  // Each altered form starts from its own copy of the valid event, so the one change made to it is
  // what decides the outcome.
  Json unknown = event;
  unknown["kind"] = "app_opened";
  EXPECT_THROW(ProductMetricsEvent::fromJson(unknown), JsonError);
  Json missing = event;
  missing.erase("app_build");
  EXPECT_THROW(ProductMetricsEvent::fromJson(missing), JsonError);
  // A null optional field must read the same as a missing one, although the encoder itself leaves
  // such fields out.
  Json nulls = event;
  nulls["data"]["record_id"] = nullptr;
  EXPECT_EQ(ProductMetricsEvent::fromJson(nulls), ProductMetricsEvent::fromJson(event));
}

TEST(ProductMetricsClientTest, RetryAfterForms) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // "86400" sits exactly on the maximum and passes unchanged, while "86400.5" is just over it and
  // is cut back.
  const Case cases[] = {
      {"120", 120.0},       {"1.5", 1.5},         {"+7", 7.0},           {"-5", -5.0},
      {"6e2", 600.0},       {" 120", std::nullopt}, {"120 ", std::nullopt}, {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"12s", std::nullopt},
      // Forms the C conversion reads but no wait should be.
      {"0x10", std::nullopt}, {"0X1p4", std::nullopt}, {"inf", std::nullopt}, {"-Infinity", std::nullopt},
      {"nan", std::nullopt},  {"NAN(1)", std::nullopt},
      // Bounded, so it never becomes an unrepresentable date or sleep.
      {"86400", 86400.0}, {"86400.5", 86400.0}, {"1e300", 86400.0}, {"1e999", 86400.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.text), c.seconds) << '"' << c.text << '"';
  }
}

class ProductMetricsEndpointTest : public ::testing::Test {
protected:
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("metrics-endpoint");

  Bundle bundle(std::optional<std::string> acceptance, std::optional<std::string> host = std::nullopt) {
    std::string resources = joinPath(dir_.path(), "resources");
    createDirectories(resources);
    // Calls within one test share the directory, so a file from an earlier call has to go;
    // otherwise a bundle meant to have no acceptance resource would still find one.
    removeItemQuietly(joinPath(resources, "AcceptanceServices.json"));
    if (acceptance) writeDataAtomically(*acceptance, joinPath(resources, "AcceptanceServices.json"));
    std::map<std::string, BundleInfoValue, std::less<>> info;
    // An empty host still adds the key, which lets a test tell an empty setting from an absent
    // one.
    if (host) info.emplace(std::string(ProductMetricsClient::kHostKey), *host);
    return Bundle(std::string(Bundle::kApplicationIdentifier), std::move(info), resources);
  }
};

TEST_F(ProductMetricsEndpointTest, TheAcceptanceOriginElseTheBuildsHostElseNone) {
  EXPECT_EQ(ProductMetricsClient::resolveEndpoint(bundle(std::nullopt)), std::nullopt);
  EXPECT_EQ(ProductMetricsClient::resolveEndpoint(bundle(std::nullopt, "")), std::nullopt);
  EXPECT_EQ(ProductMetricsClient::resolveEndpoint(bundle(std::nullopt, "127.0.0.1:8443")),
            "https://127.0.0.1:8443/v1/public/korvello-events");

  const char* acceptance = R"({"schema_version":1,"origin":"https://127.0.0.1:9443"})";
  EXPECT_EQ(ProductMetricsClient::resolveEndpoint(bundle(acceptance)),
            "https://127.0.0.1:9443/v1/public/korvello-events");
  // Both sources are present with different ports, so 9443 in the result shows that the acceptance
  // origin wins over the host.
  EXPECT_EQ(ProductMetricsClient::resolveEndpoint(bundle(acceptance, "127.0.0.1:8443")),
            "https://127.0.0.1:9443/v1/public/korvello-events");
  // The three resources have a schema version of 2, a plain http origin and text that is not JSON.
  // A usable host is present each time, so falling back to it would return a client and fail the
  // test.
  for (const char* invalid : {R"({"schema_version":2,"origin":"https://127.0.0.1:8443"})",
                              R"({"schema_version":1,"origin":"http://127.0.0.1:8443"})", "not json"}) {
    EXPECT_THROW(ProductMetricsClient::production(bundle(invalid, "127.0.0.1:8443")), SummaryServerError) << invalid;
  }
}

// A bundle that names no events service gives a client that fails without
// a connection.
TEST_F(ProductMetricsEndpointTest, WithoutAnEventsServiceNothingIsSent) {
  std::shared_ptr<ProductMetricsClient> client = ProductMetricsClient::production(bundle(std::nullopt));
  EXPECT_FALSE(client->isOffered());
  try {
    // The lambda is a coroutine that reaches `client` through its capture, so it must outlive the
    // task; as a temporary it lasts until this whole statement ends.
    testing::blockingWait([&]() -> Task<void> { co_await client->send("{}"); });
    // Without this line a `send` that returned normally would pass the test.
    ADD_FAILURE() << "an unavailable client sent";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.transportCode(), HttpTransportCode::cannotFindHost);
  }
}

class ProductMetricsLoopbackTest : public ::testing::Test {
protected:
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("metrics-client");
  // Declared after `dir_` because its initialiser reads the directory's path. Members are
  // destroyed in reverse order, so the server goes before its directory.
  LoopbackHttpsServer server_{dir_.path()};

  std::shared_ptr<ProductMetricsClient> client() {
    return ProductMetricsClient::live(server_.url(ProductMetricsClient::kPath),
                                      {.timeout = std::chrono::seconds(3), .caFile = server_.certificatePath()});
  }
};

TEST_F(ProductMetricsLoopbackTest, PostsTheBatchWithOnlyAContentType) {
  server_.route("/v1/public/korvello-events", {.status = 429, .headers = {{"Retry-After", "600"}}});
  std::string body = encodeProductMetricsBatch({sampleEvent(ProductMetricsEvent::Kind::readyLaunch)});
  std::shared_ptr<ProductMetricsClient> sender = client();
  // `send` takes its text by value, so `body` stays intact for the comparison at the end.
  ProductMetricsClient::Response response =
      testing::blockingWait([&]() -> Task<ProductMetricsClient::Response> { return sender->send(body); });
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.retryAfter, 600.0);

  auto requests = server_.requests();
  // Stops the test before `requests[0]` is read from an empty list; the count of one also shows
  // that the 429 was not retried.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/public/korvello-events");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_FALSE(requests[0].header("Cookie"));
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(ProductMetricsLoopbackTest, StatusesAreAnswersAndAStallIsATimeOut) {
  // The body is broken JSON, yet the call must succeed, because the client reports the status
  // without parsing the body.
  server_.route("/v1/public/korvello-events", {.status = 200, .body = "{not json"});
  std::shared_ptr<ProductMetricsClient> sender = client();
  auto send = [&] {
    return testing::blockingWait([&]() -> Task<ProductMetricsClient::Response> { return sender->send("{}"); });
  };
  EXPECT_EQ(send(), (ProductMetricsClient::Response{200, std::nullopt}));

  // The answer promises ten bytes and sends two: the 3 s bound ends it.
  server_.route("/v1/public/korvello-events",
                {.status = 200, .headers = {{"Content-Length", "10"}}, .body = "0123456789", .stallAfter = 2});
  // The stall has to surface as an exception, so this part lasts about as long as the 3 s set in
  // `client()`.
  try {
    send();
    ADD_FAILURE() << "a stalled answer returned";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(error.transportCode(), HttpTransportCode::timedOut);
  }
}

}  // namespace
}  // namespace korvello
