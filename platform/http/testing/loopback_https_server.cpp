/*
 * Runs a scripted HTTP/1.1 server on one background thread, over TLS with a freshly made
 * self-signed certificate or in clear text. acceptLoop() starts a serve() coroutine per
 * connection; that reads one request, records it, picks a handler, a route or a 404, and lets
 * answer() write the response with its scripted pauses and cuts. Scripts and records are shared
 * with the test's threads under a mutex, and the counters are atomic. Sockets and timers belong to
 * the server thread once it runs, so the destructor posts the shutdown to that thread and then
 * joins it.
 */
#include "platform/http/testing/loopback_https_server.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/file_system.h"
#include "core/unique_fd.h"
#include "core/file_io.h"

namespace korvello::testing {

namespace {

using asio::ip::tcp;
using asio::use_awaitable;

// The free function is a template argument, so the deleter has no state and the owning pointers
// stay as small as raw ones.
template <class T, void (*Free)(T*)>
struct OpenSSLDeleter {
  void operator()(T* value) const { Free(value); }
};
using KeyOwner = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificateOwner = std::unique_ptr<X509, OpenSSLDeleter<X509, X509_free>>;
using ExtensionOwner = std::unique_ptr<X509_EXTENSION, OpenSSLDeleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Throwing lets the owners in the calling function release whatever was built so far; `step` names
// the call that failed.
void require(bool condition, const char* step) {
  if (!condition) throw std::runtime_error(fmt::format("test certificate: {} failed", step));
}

// `write` gets a borrowed memory BIO and must return 1 on success, as the PEM_write_bio functions
// do.
template <class Write>
std::string pemText(Write write) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed on
  // return.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void writePrivateFile(const std::string& path, const std::string& text) {
  // An existing file is emptied and rewritten, and a symbolic link at the path is refused. Mode
  // 0600 applies when the file is created; an existing one keeps its mode.
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  writeAll(fd.get(), text, path);
  fd.close(path);
}

// An EC key and a certificate signed by it, valid for the loopback names.
void makeSelfSignedCertificate(const std::string& keyPath, const std::string& certificatePath) {
  KeyOwner key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  CertificateOwner certificate(X509_new());
  require(certificate != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[8];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the serial within 63 bits, so its DER form needs no leading zero
  // byte: a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  require(number != nullptr && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) != nullptr,
          "serial");
  // The validity runs from one hour before now to 172,800 seconds, two days, after it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 86400);
  require(X509_set_pubkey(certificate.get(), key.get()) == 1, "public key");
  // This pointer belongs to the certificate and must not be freed. Setting the same name as issuer
  // below is what makes the certificate name itself as its signer.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  require(X509_set_issuer_name(certificate.get(), name) == 1, "issuer");

  X509V3_CTX context;
  // Issuer and subject are the same certificate. The public key must already be set, because the
  // "hash" value below is computed from it.
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
  };
  for (const auto& [nid, value] : extensions) {
    ExtensionOwner extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the owner still frees its extension on each pass.
    require(extension != nullptr && X509_add_ext(certificate.get(), extension.get(), -1) == 1, "extension");
  }
  // Signing comes last because the signature covers all fields set above. X509_sign returns the
  // signature's size, hence the test for more than 0 instead of 1.
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");

  // No cipher is passed, so the key is written unencrypted and loads without a password.
  writePrivateFile(keyPath, pemText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }));
  writePrivateFile(certificatePath, pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }));
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    // Any other scripted status, such as 401, gets this filler; clients go by the number.
    default: return "Scripted";
  }
}

// The four-iterator std::equal also compares lengths, so a prefix does not match. The casts matter
// because std::tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool hasHeader(const LoopbackHttpsServer::Response& response, std::string_view name) {
  return std::any_of(response.headers.begin(), response.headers.end(),
                     [&](const auto& header) { return sameName(header.first, name); });
}

// The result is a view into the same text, so it lives no longer than its argument.
std::string_view trimmedValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "<method> <path> HTTP/1.1", then "Name: value" lines, up to the empty line.
LoopbackHttpsServer::Request parseHead(std::string_view head) {
  LoopbackHttpsServer::Request request;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view first = head.substr(0, lineEnd);
  std::size_t start = first.find(' ');
  std::size_t end = start == std::string_view::npos ? start : first.find(' ', start + 1);
  request.method = std::string(first.substr(0, start));
  // For "GET /a?b=1 HTTP/1.1", start is 3 and end is 10, so the path is the 6 characters "/a?b=1".
  // A line without two spaces falls back to "/".
  request.path = end == std::string_view::npos ? "/" : std::string(first.substr(start + 1, end - start - 1));
  // lineEnd stays on the line break before the line being read, and the + 2 steps over it. An
  // empty line or the end of the text stops the loop.
  while (lineEnd != std::string_view::npos) {
    std::size_t next = head.find("\r\n", lineEnd + 2);
    std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? next : next - lineEnd - 2);
    lineEnd = next;
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmedValue(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

LoopbackHttpsServer::Response LoopbackHttpsServer::Response::redirect(std::string location, int status,
                                                                      std::string body) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  response.body = std::move(body);
  return response;
}

struct LoopbackHttpsServer::Impl {
  // One accepted connection; touched only on the server's thread.
  struct Connection {
    explicit Connection(asio::io_context& io) : plain(io), timer(io) {}
    tcp::socket plain;
    // Filled in https mode, when it takes over the accepted socket; `plain` then stays
    // unconnected.
    std::optional<asio::ssl::stream<tcp::socket>> tls;
    asio::steady_timer timer;

    tcp::socket& socket() { return tls ? tls->next_layer() : plain; }
    // Closing the socket and cancelling the timer makes pending operations fail, and the exception
    // unwinds the coroutine waiting on them. It may run twice, from the destructor's shutdown and
    // again at the end of serve().
    void close() {
      std::error_code ignored;
      socket().close(ignored);
      timer.cancel();
    }
    // The buffer is copied but the bytes it points to are not; the caller must keep them alive
    // until the co_await finishes.
    template <class Buffer>
    asio::awaitable<void> write(Buffer buffer) {
      if (tls) {
        co_await asio::async_write(*tls, buffer, use_awaitable);
      } else {
        co_await asio::async_write(plain, buffer, use_awaitable);
      }
    }
  };

  Mode mode;
  std::string certificatePath;
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io;
  asio::ssl::context tlsContext{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  // Set before the thread starts and never changed afterwards, so it is read without the lock.
  std::uint16_t port = 0;
  std::thread thread;

  std::atomic<int> connections{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> mostInFlight{0};
  mutable std::mutex mutex;
  // Guarded by mutex.
  std::map<std::string, Response, std::less<>> routes;
  // Keyed by path alone, whatever the method, and counts requests answered with 404 too. The
  // transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, int, std::less<>> requests;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<Request> received;

  // Server thread only.
  std::vector<std::weak_ptr<Connection>> open;
  bool stopping = false;

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      std::shared_ptr<Connection> connection = std::make_shared<Connection>(io);
      try {
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        // Counted before the TLS handshake, so a client that rejects the certificate still counts
        // as a connection.
        ++connections;
        if (mode == Mode::https) {
          connection->tls.emplace(std::move(socket), tlsContext);
        } else {
          connection->plain = std::move(socket);
        }
      } catch (const std::system_error&) {
        co_return;  // the acceptor was closed
      }
      if (stopping) {
        // Accepted just before the stop: not served.
        connection->close();
        co_return;
      }
      // The serve() coroutines own the connections; this list holds weak pointers for the
      // shutdown. Dropping expired ones here keeps it from growing with every connection.
      std::erase_if(open, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
      open.push_back(connection);
      asio::co_spawn(io, serve(connection), asio::detached);
    }
  }

  // The shared pointer is taken by value, so the coroutine's frame keeps the connection alive
  // until it ends.
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
    try {
      std::string data;
      if (connection->tls) {
        co_await connection->tls->async_handshake(asio::ssl::stream_base::server, use_awaitable);
      }
      std::size_t headEnd = co_await readUntil(*connection, data, "\r\n\r\n");
      Request request = parseHead(std::string_view(data).substr(0, headEnd));
      // Without a Content-Length the body counts as empty. The read above may already have fetched
      // body bytes, so the loop below counts them: with a head of 100 bytes and a length of 20 it
      // reads until `data` holds 120.
      std::size_t length = 0;
      if (std::optional<std::string> announced = request.header("Content-Length")) {
        // A value that is not a number throws, which ends in the catch below: the connection
        // closes without an answer.
        length = static_cast<std::size_t>(std::stoull(*announced));
      }
      while (data.size() < headEnd + length) co_await readSome(*connection, data);
      request.body = data.substr(headEnd, length);

      // Both are copied out of the maps so that the lock is released before the handler runs and
      // the answer is sent; a stalled answer then does not block route() or requests().
      Handler handler;
      Response response;
      {
        std::lock_guard lock(mutex);
        // Recorded before anything is sent, so a client that has its answer finds the request
        // already counted.
        ++requests[request.path];
        received.push_back(request);
        auto handled = handlers.find({request.method, request.path});
        if (handled != handlers.end()) {
          handler = handled->second;
        } else if (auto found = routes.find(request.path); found != routes.end()) {
          response = found->second;
        } else {
          response.status = 404;
          response.body = "not found";
        }
      }
      if (handler) response = handler(request);
      // The destructor lowers the count even when answer() throws because the client left. The
      // constructor raises the maximum if needed: with `now` at 2 and a maximum of 1 it stores 2.
      // A failed exchange reloads `most`, and the loop ends once the stored value is at least
      // `now`.
      struct InFlight {
        Impl& impl;
        explicit InFlight(Impl& owner) : impl(owner) {
          int now = ++impl.inFlight;
          int most = impl.mostInFlight.load();
          while (now > most && !impl.mostInFlight.compare_exchange_weak(most, now)) {
          }
        }
        ~InFlight() { --impl.inFlight; }
      } counting(*this);
      co_await answer(*connection, response);
    } catch (const std::exception&) {
      // The client went away, sent no proper request, or the server is stopping.
    }
    connection->close();
  }

  // Reads until `delimiter`; returns the offset just past it.
  asio::awaitable<std::size_t> readUntil(Connection& connection, std::string& data, std::string_view delimiter) {
    std::size_t end = 0;
    if (connection.tls) {
      end = co_await asio::async_read_until(*connection.tls, asio::dynamic_buffer(data), delimiter, use_awaitable);
    } else {
      end = co_await asio::async_read_until(connection.plain, asio::dynamic_buffer(data), delimiter, use_awaitable);
    }
    co_return end;
  }

  asio::awaitable<void> readSome(Connection& connection, std::string& data) {
    // The array lives in the coroutine's frame, so it stays valid while the read is suspended.
    char buffer[4096];
    std::size_t count = 0;
    if (connection.tls) {
      count = co_await connection.tls->async_read_some(asio::buffer(buffer), use_awaitable);
    } else {
      count = co_await connection.plain.async_read_some(asio::buffer(buffer), use_awaitable);
    }
    data.append(buffer, count);
  }

  asio::awaitable<void> answer(Connection& connection, const Response& response) {
    if (response.closeWithoutAnswer) co_return;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reasonPhrase(response.status));
    for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
    // A scripted Content-Length wins, which lets a test announce a length that differs from the
    // body. An endless answer gets none, so the client reads until the connection closes.
    if (!hasHeader(response, "Content-Length") && !response.endless) {
      head += fmt::format("Content-Length: {}\r\n", response.body.size());
    }
    head += "Connection: close\r\n\r\n";
    co_await connection.write(asio::buffer(head));
    // This loop has no exit of its own: it ends when a write or wait throws, after the client
    // leaves or the server stops. An empty body is kept out because the remainder below would
    // divide by zero.
    if (response.endless && !response.body.empty()) {
      std::size_t piece = response.dripBytes == 0 ? response.body.size() : response.dripBytes;
      for (std::size_t at = 0;;) {
        if (response.dripInterval.count() > 0) {
          connection.timer.expires_after(response.dripInterval);
          co_await connection.timer.async_wait(use_awaitable);
        }
        std::size_t count = std::min(piece, response.body.size() - at);
        co_await connection.write(asio::buffer(response.body.data() + at, count));
        // Wraps to the start: a body of 7 bytes in pieces of 3 goes out as 3, 3 and 1, and then
        // `at` is 7 % 7 = 0.
        at = (at + count) % response.body.size();
      }
    }

    // The earlier of the two cuts sets how much is sent; a cut at or past the end of the body
    // changes nothing.
    std::size_t limit = response.body.size();
    if (response.stallAfter) limit = std::min(limit, *response.stallAfter);
    if (response.dropAfter) limit = std::min(limit, *response.dropAfter);
    std::size_t piece = response.dripBytes == 0 ? limit : response.dripBytes;
    for (std::size_t sent = 0; sent < limit;) {
      // Pauses fall between pieces, not before the first, so five pieces take four pauses.
      if (sent > 0 && response.dripInterval.count() > 0) {
        connection.timer.expires_after(response.dripInterval);
        co_await connection.timer.async_wait(use_awaitable);
      }
      std::size_t count = std::min(piece, limit - sent);
      co_await connection.write(asio::buffer(response.body.data() + sent, count));
      sent += count;
    }
    if (limit < response.body.size()) {
      // The smaller offset decides, and a tie stalls: stalling at 4,000 and dropping at 4,000
      // stalls, while stalling at 5,000 and dropping at 4,000 drops.
      bool stalls = response.stallAfter && (!response.dropAfter || *response.stallAfter <= *response.dropAfter);
      if (stalls) {
        // Until the client gives up or the server stops.
        connection.timer.expires_at(asio::steady_timer::time_point::max());
        // The wait ends when close() cancels the timer, which throws into serve().
        co_await connection.timer.async_wait(use_awaitable);
      }
      co_return;  // dropped: closed without the rest
    }
    // A complete body ends with a TLS close notification, which the dropped case leaves out.
    // Errors are ignored because the client may hang up first.
    if (connection.tls) {
      std::error_code ignored;
      co_await connection.tls->async_shutdown(asio::redirect_error(use_awaitable, ignored));
    }
  }
};

std::optional<std::string> LoopbackHttpsServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::string& privateDirectory, Mode mode)
    : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  if (mode == Mode::https) {
    std::string keyPath = joinPath(privateDirectory, "loopback-key.pem");
    impl_->certificatePath = joinPath(privateDirectory, "loopback-certificate.pem");
    // The files have to exist before the TLS context loads them in the next two lines.
    makeSelfSignedCertificate(keyPath, impl_->certificatePath);
    impl_->tlsContext.use_certificate_chain_file(impl_->certificatePath);
    impl_->tlsContext.use_private_key_file(keyPath, asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port; the real number is read back once the socket is
  // bound.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  // The pending accept then keeps it running.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  // Posted so that sockets and timers are touched on the server thread, not on the one destroying
  // the server.
  asio::post(impl_->io, [impl = impl_.get()] {
    std::error_code ignored;
    impl->stopping = true;
    impl->acceptor.close(ignored);
    for (const auto& weak : impl->open) {
      if (auto connection = weak.lock()) connection->close();
    }
  });
  // run() returns once the closed acceptor and connections have let their coroutines finish. The
  // join must come before impl_ is freed, since the thread uses it through a raw pointer.
  impl_->thread.join();
}

void LoopbackHttpsServer::route(std::string path, Response response) {
  std::lock_guard lock(impl_->mutex);
  // A request already being answered holds its own copy, so a new script affects later requests.
  impl_->routes[std::move(path)] = std::move(response);
}

void LoopbackHttpsServer::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<LoopbackHttpsServer::Request> LoopbackHttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can read it while the server records more.
  return impl_->received;
}

std::uint16_t LoopbackHttpsServer::port() const { return impl_->port; }

std::string LoopbackHttpsServer::url(std::string_view path) const {
  // The path is appended as it stands, so it needs its leading "/".
  return fmt::format("{}://127.0.0.1:{}{}", impl_->mode == Mode::https ? "https" : "http", impl_->port, path);
}

const std::string& LoopbackHttpsServer::certificatePath() const { return impl_->certificatePath; }

int LoopbackHttpsServer::connectionCount() const { return impl_->connections.load(); }

int LoopbackHttpsServer::requestsInFlight() const { return impl_->inFlight.load(); }
int LoopbackHttpsServer::mostRequestsInFlight() const { return impl_->mostInFlight.load(); }

// Paths are compared as sent, so "/a?x=1" is counted apart from "/a"; one that was never requested
// gives 0.
int LoopbackHttpsServer::requestCount(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->requests.find(path);
  return found == impl_->requests.end() ? 0 : found->second;
}

}  // namespace korvello::testing
