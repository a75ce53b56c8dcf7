// Test double of the model hub on a loopback HTTPS server: repository files
// at "/<repo>/resolve/main/<path>" (Range with If-Range, ETag, weak ETag or
// Last-Modified), tree listings at "/api/models/<repo>/tree/main[/<folder>]"
// paged by "Link", and scripted answers (drops, stalls, drips, 416, 429 or
// 503 with Retry-After, HTML) served before the file itself.
//
//   FakeHubServer hub(scratch.path());
//   HubTestEnvironment environment(hub);   // REGISTRY_URL and the CA file point at it
//   hub.addFile("Quenmoor/x", "model.bin", {.content = bytes, .etag = "\"v1\""});
//   hub.setTree("Quenmoor/x", "", {R"([{"type":"file","path":"model.bin","size":3}])"});
//
// Thread rule: every member may be called from any thread.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/testing/loopback_https_server.h"
#include "platform/http/testing/range_answer.h"

namespace sondrel::testing {

class FakeHubServer {
public:
  using Response = korvello::testing::LoopbackHttpsServer::Response;
  using Request = korvello::testing::LoopbackHttpsServer::Request;

  explicit FakeHubServer(const std::string& privateDirectory);

  korvello::testing::LoopbackHttpsServer& server() { return server_; }
  // "https://127.0.0.1:<port>", what REGISTRY_URL names.
  std::string baseURL() const;
  const std::string& certificatePath() const { return server_.certificatePath(); }

  static std::string filePath(const std::string& repo, const std::string& path);
  static std::string treePath(const std::string& repo, const std::string& folder);

  void addFile(const std::string& repo, const std::string& path, korvello::testing::ServedFile file);
  // Answers the next request of that file, before the file itself. A
  // response whose body is empty and whose status is 2xx is given the file's
  // bytes and headers (so a drop or stall can cut the real file).
  void queueAnswer(const std::string& repo, const std::string& path, Response response);
  // The pages of a folder; each but the last links to the next with
  // `Link: <url>; rel="next"`.
  void setTree(const std::string& repo, const std::string& folder, std::vector<std::string> pages);
  // Serves each file (path to content, ETag "e") with a one-page listing
  // of every folder on the way to it, the root too.
  void serveRepository(const std::string& repo, const std::map<std::string, std::string>& files);
  // A page answered as given (status, headers, body), at its own page URL.
  void setPage(const std::string& urlPath, Response response);

  int requestCount(const std::string& urlPath) const { return server_.requestCount(urlPath); }
  int connectionCount() const { return server_.connectionCount(); }
  std::vector<Request> requests() const { return server_.requests(); }

private:
  Response answerFile(const std::string& urlPath, const Request& request);

  korvello::testing::LoopbackHttpsServer server_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, korvello::testing::ServedFile> files_;
  std::map<std::string, std::deque<Response>> queued_;
};

// Points the hub at the server for its lifetime: REGISTRY_URL, the CA file,
// offline mode off; restores all three afterwards.
class HubTestEnvironment {
public:
  explicit HubTestEnvironment(const FakeHubServer& hub);
  ~HubTestEnvironment();
  HubTestEnvironment(const HubTestEnvironment&) = delete;
  HubTestEnvironment& operator=(const HubTestEnvironment&) = delete;

private:
  std::optional<std::string> previousRegistry_;
  std::optional<std::string> previousCertificate_;
  bool previousOffline_;
};

}  // namespace sondrel::testing
