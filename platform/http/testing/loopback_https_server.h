// `LoopbackHttpsServer`: an HTTPS (or plain HTTP) server on 127.0.0.1 for
// tests, answering each path as the test scripted it.
//
//   PrivateScratchDirectory dir = PrivateScratchDirectory::create("http-test");
//   testing::LoopbackHttpsServer server(dir.path());
//   server.route("/model.bin", {.body = bytes});
//   HttpRequest request{.url = server.url("/model.bin"), .caFile = server.certificatePath()};
//
// The constructor makes an EC key and a self-signed certificate for
// 127.0.0.1 and localhost in the given private directory, binds an
// ephemeral port and listens before it returns, so `port()` is final and a
// client may connect at once; it then serves on a thread of its own. A
// client that trusts only `certificatePath()` trusts this server and nothing
// else. Every answer closes its connection. A path without a script gets 404.
//
// Each request is recorded whole (method, path, headers, body of its
// Content-Length). A handler set for its method and path answers it, seeing
// the request, so a test can answer per credential:
//
//   server.handle("GET", "/v1/session", [&](const Request& request) {
//     return request.header("Authorization") == "Bearer a" ? Response{.body = "{}"} : Response{.status = 401};
//   });
//
// Otherwise the script of its path answers, whatever the method.
//
// The plain mode serves unencrypted HTTP: the target of insecure redirects.
//
// Thread rule: every member may be called from any thread while the server
// runs. Ownership rule: the destructor closes the listener and every open
// connection (stalled ones included) and joins the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvello::testing {

class LoopbackHttpsServer {
public:
  enum class Mode { https, plainHttp };

  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Send the body in pieces of this many bytes with `dripInterval` between
    // them; 0 sends it at once.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
    // After this many body bytes, send nothing more and keep the connection.
    std::optional<std::size_t> stallAfter{};
    // After this many body bytes, close the connection without finishing.
    std::optional<std::size_t> dropAfter{};
    // Send the body again and again (dripped as above) until the client goes
    // away; no Content-Length is sent unless a header scripts one.
    bool endless = false;
    // Close the connection without sending anything: a failure before the answer.
    bool closeWithoutAnswer = false;

    static Response redirect(std::string location, int status = 302, std::string body = {});
  };

  struct Request {
    std::string method;
    std::string path;  // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
  };

  // Runs on the server's thread, one request at a time; must not call back
  // into the server.
  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackHttpsServer(const std::string& privateDirectory, Mode mode = Mode::https);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Replaces the script of `path` (which starts with "/").
  void route(std::string path, Response response);
  // Replaces the handler of `method` on `path`; it wins over the script.
  void handle(std::string method, std::string path, Handler handler);

  std::uint16_t port() const;
  // "https://127.0.0.1:<port><path>", or "http://..." in the plain mode.
  std::string url(std::string_view path) const;
  // The PEM certificate to trust; empty in the plain mode.
  const std::string& certificatePath() const;

  // Connections accepted, and requests answered per path, so far.
  int connectionCount() const;
  int requestCount(std::string_view path) const;
  // Every request received so far, in the order received.
  std::vector<Request> requests() const;
  // Requests read but not yet fully answered, now and at most so far.
  int requestsInFlight() const;
  int mostRequestsInFlight() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::testing
