/*
 * Talks to a model hub over HTTP and keeps small on-disk records of commit hash, etag and time. A
 * client value takes its token, endpoint and download folder from explicit arguments, else from
 * the environment. Requests combine those with the process-wide certificate setting, and a refused
 * status surfaces as a `HubClientError`. A repository listing is read as a stream of JSON events
 * into bare file names, bounded in number, and then filtered by globs. Local records are written
 * as three lines and read back by line position; one that cannot be read is deleted and treated as
 * absent. Network state arrives through a platform callback into a mutex-guarded object that
 * outlives the monitor feeding it.
 */
#include "libs/brintholm_core/hub_api.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text/regex.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/extensions.h"
#include "libs/brintholm_core/hub_client_error.h"
#include "platform/netmonitor/network_monitor.h"

#ifndef BRINTHOLM_MODEL_HUB_BASE_URL
// Used only when the build does not define its own value; `HubSettings::publicBaseURL` returns it
// and the MODEL_HUB_ENDPOINT variable takes precedence over it.
#define BRINTHOLM_MODEL_HUB_BASE_URL ""
#endif

namespace brintholm {

namespace fs = std::filesystem;
using korvello::HttpResponse;
using korvello::Task;

namespace {

const korvello::Logger& hubLog() {
  static const korvello::Logger log("com.brintholm.brintholmcore", "HubApi");
  return log;
}

// Keeps unset apart from set but empty: the first gives nothing, the second an empty string. The
// value is copied because a later change to the environment may invalidate the pointer.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An empty HOME counts as unset, so the user database is asked next and "/" is the last resort;
// the result is never empty through HOME.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

// Only the caller's own home is expanded: "~/x" drops the tilde and becomes the home folder plus
// "/x", while "~name/x" comes back unchanged.
std::string expandingTilde(const std::string& path) {
  if (path == "~") return homeFolder();
  if (path.starts_with("~/")) return homeFolder() + path.substr(1);
  return path;
}

// A missing file and an unreadable one look the same to the caller, which lets the token search
// move on to its next source.
std::optional<std::string> readTextFile(const std::string& path) {
  try {
    return korvello::readFileContents(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::mutex settingsMutex;
std::optional<std::string> caFileSetting;  // guarded by settingsMutex

}  // namespace

// ---- Errors and settings.

EnvironmentError::EnvironmentError(Code code, std::string prefix, std::string text)
    : Error("EnvironmentError", static_cast<int>(code), prefix + text), code_(code), text_(std::move(text)) {}

// The prefix goes into the error's message only; `text_` keeps the bare text. The same holds for
// the three factories below.
EnvironmentError EnvironmentError::invalidMetadataError(std::string text) {
  return EnvironmentError(Code::invalidMetadataError, "Invalid metadata: ", std::move(text));
}
EnvironmentError EnvironmentError::offlineModeError(std::string text) {
  return EnvironmentError(Code::offlineModeError, "Offline mode error: ", std::move(text));
}
EnvironmentError EnvironmentError::fileIntegrityError(std::string text) {
  return EnvironmentError(Code::fileIntegrityError, "File integrity check failed: ", std::move(text));
}
EnvironmentError EnvironmentError::fileWriteError(std::string text) {
  return EnvironmentError(Code::fileWriteError, "Failed to write file: ", std::move(text));
}

void HubSettings::setCertificateAuthorityFile(std::optional<std::string> path) {
  std::lock_guard lock(settingsMutex);
  caFileSetting = std::move(path);
}

// Returns a copy made under the lock, so a caller's string stays valid when another thread
// replaces the setting. `hubRequest` asks again for each request, so a change applies to requests
// built afterwards.
std::optional<std::string> HubSettings::certificateAuthorityFile() {
  std::lock_guard lock(settingsMutex);
  return caFileSetting;
}

std::string HubSettings::publicBaseURL() { return BRINTHOLM_MODEL_HUB_BASE_URL; }

// ---- Network state.

bool NetworkStateActor::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}
bool NetworkStateActor::isExpensive() const {
  std::lock_guard lock(mutex_);
  return expensive_;
}
bool NetworkStateActor::isConstrained() const {
  std::lock_guard lock(mutex_);
  return constrained_;
}
// Stores the three flags under one lock. The getters lock separately, so two getter calls in a row
// can straddle an update and describe different moments.
void NetworkStateActor::update(bool connected, bool expensive, bool constrained) {
  std::lock_guard lock(mutex_);
  connected_ = connected;
  expensive_ = expensive;
  constrained_ = constrained;
}
// The variable must be exactly "1" to rule out offline mode whatever the monitor reports. No lock
// is taken here because `isConnected` takes `mutex_` itself.
bool NetworkStateActor::shouldUseOfflineMode() const {
  if (environment("CI_DISABLE_NETWORK_MONITOR") == "1") return false;
  return !isConnected();
}

struct NetworkMonitor::Impl {
  std::mutex mutex;
  std::unique_ptr<korvello::NetworkMonitor> platform;  // guarded by mutex
};

NetworkMonitor::NetworkMonitor() : state_(std::make_shared<NetworkStateActor>()), impl_(std::make_unique<Impl>()) {
  restart();
}

// Cancels the platform monitor under the same mutex as `restart`. A handler still running keeps
// the state object alive through its own shared pointer.
NetworkMonitor::~NetworkMonitor() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->platform) impl_->platform->cancel();
}

void NetworkMonitor::restart() {
  // Declared before the lock so that it is destroyed after it: the cancelled monitor is torn down
  // once the mutex is released, not while it is held.
  std::unique_ptr<korvello::NetworkMonitor> old;
  std::lock_guard lock(impl_->mutex);
  if (impl_->platform) {
    impl_->platform->cancel();
    old = std::move(impl_->platform);
  }
  impl_->platform = korvello::makeNetworkMonitor();
  // The handler holds the state, not the monitor, so it never outlives what it touches.
  impl_->platform->start([state = state_](const korvello::NetworkPathState& path) {
    state->update(path.satisfied, path.isExpensive, path.isConstrained);
  });
}

// Allocated once and never deleted, so no destructor runs at process exit while other threads may
// still use it. The first call constructs it, and the language makes that initialisation
// thread-safe.
NetworkMonitor& NetworkMonitor::shared() {
  static NetworkMonitor* monitor = new NetworkMonitor();  // lives for the process
  return *monitor;
}

// ---- The client value.

std::string_view HubApi::rawValue(RepoType type) {
  switch (type) {
    case RepoType::models: return "models";
    case RepoType::datasets: return "datasets";
    case RepoType::spaces: return "spaces";
  }
  // Reached only for a value outside the enumerators, which a cast could produce; the switch
  // itself covers all named types.
  return "models";
}

// Inverse of `rawValue`. The comparison is exact and case-sensitive, so "Models" gives nothing.
std::optional<HubApi::RepoType> HubApi::repoType(std::string_view rawValue) {
  if (rawValue == "models") return RepoType::models;
  if (rawValue == "datasets") return RepoType::datasets;
  if (rawValue == "spaces") return RepoType::spaces;
  return std::nullopt;
}

HubApi::HubApi(std::optional<std::string> base, std::optional<std::string> token, std::optional<std::string> endpointText,
               bool background, std::optional<bool> offline)
    : networkMonitor(std::make_shared<NetworkMonitor>()) {
  // An explicit token wins even when it is empty: no other source is then searched, and
  // `hubRequest` sends no Authorization header for it. Passing no token at all starts the search.
  hubToken = token ? std::move(token) : tokenFromEnvironment();
  if (environment("CI_DISABLE_NETWORK_MONITOR") == "1") {
    // Prints only whether a token was found, not its text.
    std::cout << (hubToken ? "✅ got token" : "🔴 NO TOKEN **") << std::endl;
  }
  downloadBase = base ? std::move(*base) : (fs::path(homeFolder()) / "Documents" / "modelhub").string();
  endpoint = endpointText ? std::move(*endpointText) : endpointFromEnvironment();
  useBackgroundSession = background;
  useOfflineMode = offline;
  // Restarts the process-wide monitor, which is separate from the `networkMonitor` created above
  // for this client. Each construction through here therefore replaces the shared platform
  // monitor.
  NetworkMonitor::shared().restart();
}

// Tries the sources from most to least specific and returns the first usable one: two variables, a
// file named by a variable, the "token" file in a hub home, then two files under the user's home.
// An empty or rejected candidate does not end the search; the next source is tried.
std::optional<std::string> HubApi::tokenFromEnvironment() {
  // A header value with a line break would end the header early; such a
  // token is skipped, and its text is kept out of the log.
  auto usable = [](std::optional<std::string> candidate, const char* source) -> std::optional<std::string> {
    if (!candidate || candidate->empty()) return std::nullopt;
    if (candidate->find_first_of("\r\n") != std::string::npos) {
      hubLog().error("Skipping the hub token from {}: it holds a line break", source);
      return std::nullopt;
    }
    return candidate;
  };
  auto fromFile = [](const std::string& path) -> std::optional<std::string> {
    std::optional<std::string> text = readTextFile(path);
    // Token files commonly end in a newline, which `usable` would reject, so trailing white space
    // goes first: "abc\n" in a file becomes "abc". Variables are not trimmed, so the same text in
    // MODEL_HUB_TOKEN is skipped. A break inside the token is still refused in both cases.
    if (text) {
      while (!text->empty() && isWhiteSpace(text->back())) text->pop_back();
    }
    return text;
  };
  if (auto token = usable(environment("MODEL_HUB_TOKEN"), "MODEL_HUB_TOKEN")) return token;
  if (auto token = usable(environment("MODEL_HUB_ACCESS_TOKEN"), "MODEL_HUB_ACCESS_TOKEN")) return token;
  if (auto path = environment("MODEL_HUB_TOKEN_PATH")) {
    if (auto token = usable(fromFile(expandingTilde(*path)), "MODEL_HUB_TOKEN_PATH")) return token;
  }
  if (auto home = environment("MODEL_HUB_HOME")) {
    if (auto token = usable(fromFile((fs::path(expandingTilde(*home)) / "token").string()), "MODEL_HUB_HOME")) {
      return token;
    }
  }
  std::string home = homeFolder();
  if (auto token = usable(fromFile(home + "/.cache/modelhub/token"), "~/.cache/modelhub/token")) return token;
  if (auto token = usable(fromFile(home + "/.modelhub/token"), "~/.modelhub/token")) return token;
  return std::nullopt;
}

std::string HubApi::endpointFromEnvironment() {
  if (auto value = environment("MODEL_HUB_ENDPOINT")) return *value;
  return HubSettings::publicBaseURL();
}

// Encodes for a single path segment: "/" is not among the kept characters, so "refs/pr/1" becomes
// "refs%2Fpr%2F1". "%" is encoded too, which means text that is already encoded gets encoded a
// second time. Other bytes are handled one at a time, so a two-byte UTF-8 character yields two
// escapes.
std::string percentEncodedPathComponent(std::string_view text) {
  static constexpr std::string_view kept = "-._~!$&'()*+,;=:@";
  std::string out;
  for (char c : text) {
    // `std::isalnum` is undefined for negative values, which a plain `char` above 0x7F may have;
    // hence the unsigned byte.
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

namespace {

// Each "/"-separated segment encoded, the separators kept.
std::string encodedPath(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // Every round appends one segment, and the last round has no slash and returns. "org/my model"
    // becomes "org/my%20model"; empty segments survive, so "a//b" keeps both slashes.
    std::size_t slash = path.find('/', start);
    out += percentEncodedPathComponent(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

// The endpoint without trailing slashes; `unexpectedError` when it is no URL.
std::string baseURL(const std::string& endpoint) {
  std::size_t schemeEnd = endpoint.find("://");
  if (endpoint.empty() || schemeEnd == std::string::npos || schemeEnd == 0 || schemeEnd + 3 >= endpoint.size()) {
    throw HubClientError::unexpectedError();
  }
  std::string base = endpoint;
  while (base.size() > schemeEnd + 3 && base.back() == '/') base.pop_back();
  return base;
}

// Common start of the GET and HEAD requests. The certificate file is read here, at build time, and
// the Authorization header is added only for a non-empty token.
korvello::HttpRequest hubRequest(const std::string& url, const std::optional<std::string>& token) {
  korvello::HttpRequest request;
  request.url = url;
  request.caFile = HubSettings::certificateAuthorityFile();
  request.connectTimeout = std::chrono::seconds(60);
  request.idleLimit = std::chrono::seconds(60);
  if (token && !token->empty()) request.headers.push_back({"Authorization", "Bearer " + *token});
  return request;
}

std::string lastURLComponent(const std::string& url) {
  std::string_view path = url;
  if (std::size_t schemeEnd = path.find("://"); schemeEnd != std::string_view::npos) {
    path.remove_prefix(schemeEnd + 3);
    std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The size `sendGetRequest` passes to the exchange: 64 MiB, or 67,108,864 bytes.
constexpr std::size_t kListingLimit = 64 * 1024 * 1024;
// As many files as a repository listing may name; the snapshot fetches them
// one by one, so a listing past it is refused before the first.
constexpr std::size_t kMaxListedFiles = 100'000;

// Reads the "rfilename" of each element of the top-level "siblings" array
// straight from the text, passing over everything else unbuilt, and stops
// at the element past `kMaxListedFiles`.
class SiblingNamesReader final : public nlohmann::json_sax<nlohmann::json> {
public:
  std::vector<std::string> names;
  bool sawSiblings = false;
  bool overBound = false;
  // Set without stopping the reading, so a syntax error further on is still found and
  // `listedNames` can report that instead.
  bool wrongShape = false;
  std::string syntaxError;

  bool null() override { return beginValue(Kind::other); }
  bool boolean(bool) override { return beginValue(Kind::other); }
  bool number_integer(number_integer_t) override { return beginValue(Kind::other); }
  bool number_unsigned(number_unsigned_t) override { return beginValue(Kind::other); }
  bool number_float(number_float_t, const string_t&) override { return beginValue(Kind::other); }
  bool string(string_t& value) override {
    if (!beginValue(Kind::string)) return false;
    // The parser hands over its own buffer, so the name is moved rather than copied.
    if (atName()) name_ = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return false; }  // JSON text holds none
  bool start_object(std::size_t) override {
    // Must run before the depth grows: the checks in `beginValue` judge a value by the level that
    // contains it.
    if (!beginValue(Kind::object)) return false;
    ++depth_;
    return true;
  }
  bool key(string_t& value) override {
    // Keys at other levels are dropped. Otherwise a key nested inside an element or another
    // top-level value could overwrite the one the reader is waiting on.
    if (depth_ == 1 || (inSiblings_ && depth_ == 3)) key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    // After the decrement, depth 2 inside "siblings" means that an element itself has just closed,
    // not an object nested in it. An element that closes without a name marks the whole listing as
    // misshapen.
    --depth_;
    if (inSiblings_ && depth_ == 2) {
      if (name_) {
        names.push_back(std::move(*name_));
      } else {
        wrongShape = true;
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (!beginValue(Kind::array)) return false;
    if (depth_ == 1 && key_ == "siblings") {
      // A repeated key counts its last array, as a parsed tree would.
      names.clear();
      elements_ = 0;
      inSiblings_ = true;
      sawSiblings = true;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    // Only the closing of the "siblings" array returns to depth 1 here; arrays nested in an
    // element end deeper and leave the flag set.
    if (depth_ == 1) inSiblings_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntaxError = e.what();
    return false;
  }

private:
  enum class Kind { object, array, string, other };

  bool atName() const { return inSiblings_ && depth_ == 3 && key_ == "rfilename"; }

  // Called as each value opens: notes a document, "siblings", element or
  // name of the wrong kind, and counts the elements. False stops the
  // reading past the bound.
  bool beginValue(Kind kind) {
    if (depth_ == 0 && kind != Kind::object) wrongShape = true;
    if (depth_ == 1 && key_ == "siblings" && kind != Kind::array) wrongShape = true;
    if (inSiblings_ && depth_ == 2) {
      // Counts on opening, so exactly 100,000 elements pass and the 100,001st stops the parse
      // before its name is read.
      if (++elements_ > kMaxListedFiles) {
        overBound = true;
        return false;
      }
      if (kind != Kind::object) wrongShape = true;
      // Needed for each element: moving the string out in `end_object` leaves the optional
      // engaged, so without the reset an element lacking "rfilename" would pass with a leftover
      // value.
      name_.reset();
    }
    if (atName()) {
      // With "rfilename" repeated in one element the last value counts, and a last value that is
      // no string leaves the element without a name.
      name_.reset();
      if (kind != Kind::string) wrongShape = true;
    }
    return true;
  }

  // Number of open objects and arrays. In {"siblings":[{"rfilename":"a.txt"}]} it is 1 after the
  // outer brace, 2 inside the array and 3 where the name is read; the element's closing brace
  // brings it back to 2 and stores "a.txt".
  int depth_ = 0;
  std::string key_;
  bool inSiblings_ = false;
  std::size_t elements_ = 0;
  std::optional<std::string> name_;
};

// The names of a listing, read outside any coroutine so that no reader lives
// across a suspension.
std::vector<std::string> listedNames(std::string_view body) {
  korvello::requireWithinJsonLimits(body);
  SiblingNamesReader reader;
  const bool complete = nlohmann::json::sax_parse(body, &reader);
  // Checked before `complete`, because stopping at the bound also makes the parser return false
  // and would otherwise be reported as a syntax error.
  if (reader.overBound) {
    throw HubClientError::parseError("The repository listing names more than " + std::to_string(kMaxListedFiles) +
                                     " files");
  }
  if (!complete || !reader.syntaxError.empty()) {
    throw korvello::JsonError(korvello::JsonError::Kind::syntax, reader.syntaxError);
  }
  if (reader.wrongShape || !reader.sawSiblings) throw HubClientError::parse();
  // A member is not moved implicitly on return, so without `std::move` the whole list would be
  // copied.
  return std::move(reader.names);
}

}  // namespace

// For a model "org/name" and the base "/d" this gives "/d/models/org/name".
std::string HubApi::localRepoLocation(const Repo& repo) const {
  return (fs::path(downloadBase) / rawValue(repo.type) / repo.id).string();
}

Task<std::vector<std::string>> HubApi::listFiles(Repo repo, std::string revision, std::vector<std::string> globs) const {
  // The repository id keeps its slashes while the revision is encoded as one segment: "org/name"
  // at "refs/pr/1" ends in "/api/models/org/name/revision/refs%2Fpr%2F1".
  std::string url = baseURL(endpoint) + "/api/" + std::string(rawValue(repo.type)) + "/" + encodedPath(repo.id) +
                    "/revision/" + percentEncodedPathComponent(revision);
  Task<HttpResponse> getting = sendGetRequest(url);
  HttpResponse response = co_await std::move(getting);
  std::vector<std::string> names = listedNames(response.body);
  // Without globs the names keep the listing's order, repeats included. With globs they come back
  // sorted and unique, since a name may match several patterns.
  if (globs.empty()) co_return names;
  std::set<std::string> matches;
  for (const std::string& glob : globs) {
    for (std::string& name : matching(names, glob)) matches.insert(std::move(name));
  }
  co_return std::vector<std::string>(matches.begin(), matches.end());
}

Task<HttpResponse> HubApi::sendGetRequest(std::string url) const {
  korvello::HttpRequest request = hubRequest(url, hubToken);
  HttpResponse response;
  try {
    korvello::Task<HttpResponse> exchange = korvello::exchangeHttp(std::move(request), kListingLimit);
    response = co_await std::move(exchange);
  } catch (const HubClientError&) {
    throw;
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    throw HubClientError::downloadError(error.what());
  }
  if (response.status >= 200 && response.status <= 299) co_return response;
  if (response.status == 401 || response.status == 403) throw HubClientError::authorizationRequired();
  if (response.status == 404) throw HubClientError::fileNotFound(lastURLComponent(url));
  throw HubClientError::httpStatusCode(response.status);
}

Task<HttpResponse> HubApi::sendHeadRequest(std::string url) const {
  korvello::HttpRequest original = hubRequest(url, hubToken);
  original.method = "HEAD";
  // Asks for the file uncompressed, so that a length in the answer describes the file itself and
  // not a compressed transfer of it.
  original.headers.push_back({"Accept-Encoding", "identity"});
  korvello::HttpRequest request = original;
  HttpResponse response;
  for (int hop = 0;; ++hop) {
    korvello::Task<HttpResponse> exchange = korvello::exchangeHttp(request, 0);
    response = co_await std::move(exchange);
    // `hop` counts the redirects already followed: with a maximum of 5, the loop makes at most six
    // exchanges. A redirect left at the limit becomes the response to judge below.
    if (response.status < 300 || response.status > 399 || hop >= original.maximumRedirects) break;
    std::optional<std::string> location = response.header("Location");
    // Only a relative Location (no host) is followed, on the original origin:
    // an absolute one is the answer, whose headers the caller reads.
    if (!location || location->empty() || location->find("://") != std::string::npos || location->starts_with("//")) {
      break;
    }
    std::string_view originalURL = original.url;
    std::size_t authorityEnd = originalURL.find('/', originalURL.find("://") + 3);
    std::string origin(originalURL.substr(0, authorityEnd));
    std::string target = origin + (location->starts_with("/") ? "" : "/") + *location;
    // Starts again from the original so that method, token and headers carry over while each hop
    // holds just its own Location header and not those of earlier hops.
    request = original;
    request.url = target;
    request.headers.push_back({"Location", target});
  }
  // Redirect statuses count as success here, unlike in `sendGetRequest`, because an absolute
  // redirect is returned to the caller for its headers.
  if (response.status >= 200 && response.status <= 399) co_return response;
  if (response.status == 401 || response.status == 403) throw HubClientError::authorizationRequired();
  if (response.status == 404) throw HubClientError::fileNotFound(lastURLComponent(url));
  throw HubClientError::httpStatusCode(response.status);
}

std::vector<std::string> HubApi::localFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  // A folder that cannot be opened, such as one not yet created, gives an empty list and not an
  // error.
  if (error) return files;
  for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
    if (error) throw fs::filesystem_error("listing", folder, error);
    const fs::directory_entry& entry = *walk;
    std::string name = entry.path().filename().string();
    if (name.starts_with(".")) {
      // Skipping a hidden entry alone would still let the walk descend into it, so recursion is
      // switched off for hidden folders. Symbolic links are left out because the walk does not
      // follow them by default.
      if (entry.is_directory(error) && !entry.is_symlink(error)) walk.disable_recursion_pending();
      continue;
    }
    fs::file_status status = entry.status(error);
    if (error) throw fs::filesystem_error("reading properties", entry.path(), error);
    if (fs::is_regular_file(status)) files.push_back(entry.path().string());
  }
  return files;
}

// ---- Local metadata records.

namespace {

// Splits at every newline character of the record format: LF, VT, FF, CR,
// NEL, LS and PS each end a line; the text after the last break is a line.
std::vector<std::string> splitLines(const std::string& text) {
  // Starts with one empty line so that `back()` is valid from the first character. Empty text
  // gives one line, and "a\nb\n" gives "a", "b" and an empty last line.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t breakLength = 0;
    // Covers LF, VT, FF and CR, each on its own: a CR LF pair counts as two breaks with an empty
    // line between them.
    if (byte >= 0x0A && byte <= 0x0D) {
      breakLength = 1;
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      breakLength = 2;
    } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      breakLength = 3;
    }
    if (breakLength > 0) {
      lines.emplace_back();
      i += breakLength;
    } else {
      lines.back() += text[i];
      ++i;
    }
  }
  return lines;
}

// Trims ASCII white space and the Unicode space separators, tab and newline
// characters from both ends. A run of them is tried at its first character
// only and gives nothing back, so a long inner run costs its length once,
// not once per character.
std::string trimmed(std::string_view text) {
  // Static, so the pattern is compiled once, on the first call.
  static const korvello::text::Regex edges(
      R"(^[\p{Zs}\t\n\x{0B}\f\r\x{85}\x{2028}\x{2029}]+)"
      R"(|(?<![\p{Zs}\t\n\x{0B}\f\r\x{85}\x{2028}\x{2029}])[\p{Zs}\t\n\x{0B}\f\r\x{85}\x{2028}\x{2029}]++$)");
  korvello::text::RegexReplacement replaced = edges.replacingMatches(text, "");
  return replaced.text;
}

bool isValidUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot start
    // one. 0xC3 shifted right by 5 is 6, so two bytes are expected, and the second must have the
    // form 10xxxxxx, as 0xA9 does.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The whole text must be the number: "12x" is refused. `std::from_chars` ignores the locale, so
// the decimal point is a dot everywhere, but it accepts no leading blanks, which is why the caller
// trims first.
std::optional<double> parseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Nothing means that there is no usable record, either because none existed or because a bad one
// was just removed. Errors thrown inside the `try` are caught right here and lead to the removal;
// only a failing removal reaches the caller.
std::optional<HubApi::LocalDownloadFileMetadata> HubApi::loadLocalMetadata(const std::string& path) {
  if (!korvello::pathExists(path)) return std::nullopt;
  try {
    std::string text = korvello::readFileContents(path);
    if (!isValidUTF8(text)) throw std::runtime_error("The file is not valid UTF-8");
    std::vector<std::string> lines = splitLines(text);
    if (lines.size() < 3) throw EnvironmentError::invalidMetadataError("Metadata file is missing required fields");
    std::optional<double> seconds = parseSeconds(trimmed(lines[2]));
    if (!seconds) throw EnvironmentError::invalidMetadataError("Invalid timestamp format");
    std::string filename = korvello::lastPathComponent(path);
    // Removes each occurrence of the nine-character suffix wherever it stands:
    // "config.json.metadata" becomes "config.json".
    for (std::size_t at; (at = filename.find(".metadata")) != std::string::npos;) filename.erase(at, 9);
    return LocalDownloadFileMetadata{trimmed(lines[0]), trimmed(lines[1]), filename, *seconds};
  } catch (const EnvironmentError& error) {
    hubLog().error("Invalid metadata file {}: {}. Removing it from disk and continuing.", path, error.what());
  } catch (const std::exception& error) {
    hubLog().error("Error reading metadata file {}: {}. Removing it from disk and continuing.", path, error.what());
  }
  if (::unlink(path.c_str()) != 0) {
    throw EnvironmentError::invalidMetadataError("Could not remove corrupted metadata file: " + korvello::errnoText(errno));
  }
  return std::nullopt;
}

std::string HubApi::formatSeconds(double seconds) {
  std::string text = fmt::format("{}", seconds);
  // A whole number may print without a fraction, so "5" becomes "5.0", while "2.5" and "1e+20"
  // stay. The "n" leaves "inf" and "nan" untouched.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Neither `commitHash` nor `etag` may contain a line break: fields are found again by line
// position, and an extra line would put something else where the timestamp is expected.
void HubApi::storeLocalMetadata(const std::string& commitHash, const std::string& etag, const std::string& path) {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string text = commitHash + "\n" + etag + "\n" + formatSeconds(now) + "\n";
  try {
    // The folder has to exist before the write. A failure in either step reaches the caller as the
    // same write error, with the path in its text.
    korvello::createDirectories(korvello::parentPath(path));
    korvello::writeDataAtomically(text, path);
  } catch (const std::exception& error) {
    throw EnvironmentError::fileWriteError("Failed to write metadata to " + path + ": " + error.what());
  }
}

// Reads in blocks of 1 MiB, so memory use does not grow with the file. An empty file gives the
// digest of no bytes.
std::string HubApi::fileSHA256Hex(const std::string& path) {
  korvello::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw HubClientError::fileNotFound(korvello::lastPathComponent(path));
  korvello::Sha256 hasher;
  std::vector<char> chunk(1024 * 1024);
  for (;;) {
    ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
    if (count < 0) {
      // A signal interrupted the read before any data arrived, so the same read is simply
      // repeated.
      if (errno == EINTR) continue;
      // A digest of part of the file would pass for the whole file's.
      int failure = errno;
      throw HubClientError::fileSystemError(
          std::make_exception_ptr(korvello::FileError(korvello::FileError::kindForErrno(failure), "read", path, failure)));
    }
    if (count == 0) break;
    hasher.update(chunk.data(), static_cast<std::size_t>(count));
  }
  return korvello::toHex(hasher.finish());
}

// Searches for the pattern anywhere in the text, so "b" matches "abc"; a caller that wants the
// whole text matched must anchor the pattern with "^" and "$". A pattern that does not compile
// counts as no match.
bool HubApi::matchesPattern(std::string_view text, std::string_view pattern) {
  try {
    korvello::text::Regex regex(pattern);
    return regex.firstMatch(text).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// An existing file keeps its contents. The parent folders are created in either case.
void HubApi::createEmptyFileIfMissing(const std::string& path) {
  korvello::createDirectories(korvello::parentPath(path));
  if (!korvello::pathExists(path)) korvello::writeDataAtomically("", path);
}

}  // namespace brintholm
