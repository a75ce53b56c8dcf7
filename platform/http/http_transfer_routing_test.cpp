/*
 * Checks where requests go and what they carry, using loopback servers that record what reaches
 * them. One test follows redirects within and across origins and looks for the Authorization
 * header, one sets a request's proxy choice against the environment's variables, and the last
 * feeds the URL parser directly. The servers' records are the evidence, since a completed transfer
 * alone does not show its route.
 */
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/scratch_files.h"
#include "platform/http/http_transfer.h"
#include "platform/http/testing/loopback_https_server.h"

namespace korvello {
namespace {

using testing::LoopbackHttpsServer;

// Sets environment variables for one test and restores them.
class ScopedVariables {
public:
  void set(const char* name, std::optional<std::string> value) {
    // Just the first value seen for a name is saved, so setting it twice still restores the
    // original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedVariables() {
    // A variable that did not exist is removed again rather than left as an empty one.
    for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the request by value and builds a new transfer for each call, since a transfer runs once;
// the caller can reuse its request. With no handlers, redirects are followed.
HttpTransfer::Outcome get(HttpRequest request) {
  HttpTransfer transfer(std::move(request), {});
  return transfer.perform();
}

TEST(HttpTransferRouting, AuthorizationStaysWithItsOrigin) {
  PrivateScratchDirectory dir = PrivateScratchDirectory::create("http-routing-test");
  std::filesystem::create_directories(dir.path() + "/a");
  std::filesystem::create_directories(dir.path() + "/b");
  LoopbackHttpsServer origin(dir.path() + "/a");
  LoopbackHttpsServer other(dir.path() + "/b");
  const std::string bothCertificates = dir.path() + "/both.pem";
  // `caFile` names a single file, so both servers' certificates are joined in it; otherwise the
  // redirect to `other` would fail on its certificate.
  std::ofstream(bothCertificates) << readText(origin.certificatePath()) << readText(other.certificatePath());
  origin.route("/same", LoopbackHttpsServer::Response::redirect(origin.url("/end")));
  origin.route("/away", LoopbackHttpsServer::Response::redirect(other.url("/end")));
  origin.route("/end", {.body = "ok"});
  other.route("/end", {.body = "ok"});
  // The order of this loop fixes the expected vectors below: each server's "/end" is reached first
  // with dropping on, then with it off.
  for (bool dropping : {true, false}) {
    for (const char* path : {"/same", "/away"}) {
      HttpRequest request{.url = origin.url(path), .headers = {{"Authorization", "Bearer secret"}}, .caFile = bothCertificates};
      request.dropAuthorizationAcrossOrigins = dropping;
      ASSERT_EQ(get(request), HttpTransfer::Outcome::completed);
    }
  }
  auto authorizationAt = [](const LoopbackHttpsServer& server) {
    std::vector<bool> carried;
    for (const auto& request : server.requests()) {
      if (request.path == "/end") carried.push_back(request.header("Authorization").has_value());
    }
    return carried;
  };
  EXPECT_EQ(authorizationAt(origin), (std::vector<bool>{true, true}));  // same origin: kept either way
  EXPECT_EQ(authorizationAt(other), (std::vector<bool>{false, true}));  // another port: dropped when asked
}

TEST(HttpTransferRouting, ANamedProxyOrNoneOverridesTheEnvironment) {
  PrivateScratchDirectory dir = PrivateScratchDirectory::create("http-routing-test");
  std::filesystem::create_directories(dir.path() + "/hub");
  std::filesystem::create_directories(dir.path() + "/proxy");
  LoopbackHttpsServer hub(dir.path() + "/hub");
  LoopbackHttpsServer proxy(dir.path() + "/proxy", LoopbackHttpsServer::Mode::plainHttp);
  hub.route("/file", {.body = "ok"});
  ScopedVariables variables;
  variables.set("https_proxy", "http://127.0.0.1:1");
  variables.set("HTTPS_PROXY", std::nullopt);
  variables.set("ALL_PROXY", std::nullopt);
  variables.set("all_proxy", std::nullopt);
  // The hub's own address is on the exclusion list. If a named proxy still honoured that list, the
  // second request would go straight to the hub and raise its count to 2.
  variables.set("NO_PROXY", "127.0.0.1,localhost");
  variables.set("no_proxy", "127.0.0.1,localhost");

  HttpRequest request{.url = hub.url("/file"), .caFile = hub.certificatePath()};
  request.proxy = "";
  EXPECT_EQ(get(request), HttpTransfer::Outcome::completed);  // no proxy, whatever the environment says
  EXPECT_EQ(hub.requestCount("/file"), 1);

  request.proxy = "127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_THROW(get(request), HttpTransportError);  // the scripted proxy refuses the tunnel
  // Stops the test here when nothing was recorded, as the next lines index the first entry.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].path, "127.0.0.1:" + std::to_string(hub.port()));  // despite NO_PROXY
  EXPECT_EQ(hub.requestCount("/file"), 1);
}

TEST(HttpTransferRouting, UrlPartsComeFromTheOneParser) {
  auto parts = parseHttpUrl("https://Hub.Example:8443/a%20b/c?x=1");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->port, 8443);
  // The path comes back still percent-encoded; "%20" is not turned into a space.
  EXPECT_EQ(parts->path, "/a%20b/c");
  EXPECT_EQ(parts->query, "x=1");
  // The default port is not filled in when the text leaves it out.
  EXPECT_FALSE(parseHttpUrl("https://hub.example/")->port);
  // Among these are a path without a scheme, a raw space and a URL without a host.
  for (const char* bad : {"/Quenmoor/x", "", "host:3128", "https://hub.example/a b", "https://"}) {
    EXPECT_FALSE(parseHttpUrl(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvello
