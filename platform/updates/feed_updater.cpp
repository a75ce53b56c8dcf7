#include "platform/updates/feed_updater.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string_view>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/http/http_transfer.h"

namespace korvello {

namespace {

const Logger& feedUpdaterLog() {
  static const Logger instance("com.korvello.Korvello", "FeedUpdater");
  return instance;
}

constexpr std::size_t kMaximumFeedBytes = 1 << 20;

bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Dot-separated labels of letters, digits and inner hyphens. Anything else
// (non-ASCII that a browser would map to another host, "%", "_", empty
// labels) is refused rather than interpreted.
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!isAsciiAlphanumeric(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool isBracketedAddress(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string address(host.substr(1, host.size() - 2));
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool isPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// A plain https address: the scheme, a host (and port), nothing of user
// information. "https://korvello.example@evil.example/" would open another
// host than it seems to name, and a browser reads a backslash as a slash.
bool isHttpsAddress(const std::string& text) {
  if (!text.starts_with("https://") || text.size() <= 8) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  const std::string_view rest = std::string_view(text).substr(8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The port follows the last colon after a bracketed address's "]".
  const std::size_t close = authority.starts_with('[') ? authority.find(']') : 0;
  if (close == std::string_view::npos) return false;
  const std::size_t colon = authority.find(':', close);
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos && !isPort(authority.substr(colon + 1))) return false;
  return host.starts_with('[') ? isBracketedAddress(host) : isHostName(host);
}

// The version the user reads: printable ASCII only, so no control, bidirectional
// or look-alike character can make one release read as another.
bool isPrintableAscii(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

std::optional<std::vector<UpdateItem>> FeedUpdater::parseFeed(const std::string& text) {
  auto json = tryParseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto releases = json->find("releases");
  if (releases == json->end() || !releases->is_array()) return std::nullopt;
  std::vector<UpdateItem> items;
  for (const auto& release : *releases) {
    if (!release.is_object()) continue;
    auto version = optionalString(release, "version");
    auto page = optionalString(release, "page");
    if (!version || version->empty() || !page || !isHttpsAddress(*page)) continue;
    auto display = optionalString(release, "display_version");
    std::string shown = display.value_or(*version);
    if (!isPrintableAscii(shown)) continue;
    items.push_back(UpdateItem{*version, std::move(shown), *page});
  }
  return items;
}

std::optional<UpdateItem> FeedUpdater::newestPast(const std::vector<UpdateItem>& items,
                                                  const std::string& currentVersion) {
  std::optional<UpdateItem> best;
  for (const auto& item : items) {
    if (compareUpdateVersions(item.versionString, currentVersion) <= 0) continue;
    if (!best || compareUpdateVersions(item.versionString, best->versionString) > 0) best = item;
  }
  return best;
}

FeedUpdater::FeedUpdater(Settings settings, UpdateUserDriver& driver, UpdaterDelegate& delegate)
    : settings_(std::move(settings)), driver_(driver), delegate_(delegate) {}

FeedUpdater::~FeedUpdater() { *alive_ = false; }

void FeedUpdater::setHttpHeaders(std::map<std::string, std::string> headers) { headers_ = std::move(headers); }

std::optional<UpdaterError> FeedUpdater::start() {
  if (!isHttpsAddress(settings_.feedURL))
    return UpdaterError{UpdaterError::kDomain, UpdaterError::kInvalidFeed, "no https update feed is configured", false};
  started_ = true;
  return std::nullopt;
}

void FeedUpdater::check(bool userInitiated) {
  if (!started_ || inSession_) return;
  inSession_ = true;
  if (!delegate_.mayPerformUpdateCheck()) {
    inSession_ = false;
    return;
  }
  if (userInitiated) driver_.showUserInitiatedUpdateCheck([] {});
  HttpRequest request{.url = settings_.feedURL};
  for (const auto& [name, value] : headers_) request.headers.push_back({name, value});
  request.caFile = settings_.caFile;
  request.totalLimit = std::chrono::seconds(60);
  request.maximumRedirects = 5;
  // The credential is for the feed's origin: a redirect to another scheme,
  // host or port goes without it.
  request.dropAuthorizationAcrossOrigins = true;
  std::weak_ptr<bool> alive = alive_;
  spawn(TaskPriority::medium, MainActor::executor(),
        [this, alive, userInitiated, request = std::move(request)]() mutable -> Task<void> {
          FetchResult result = co_await runBlocking([&request] { return fetchFeed(request); });
          auto held = alive.lock();
          if (!held || !*held) co_return;
          fetched(userInitiated, std::move(result));
        });
}

FeedUpdater::FetchResult FeedUpdater::fetchFeed(const HttpRequest& request) {
  FetchResult result;
  try {
    std::string body;
    int status = 0;
    HttpTransferHandlers handlers;
    handlers.onResponse = [&](const HttpResponseHead& head) { status = head.status; };
    handlers.onData = [&](std::string_view chunk) {
      if (body.size() + chunk.size() > kMaximumFeedBytes) throw std::runtime_error("the update feed is too large");
      body.append(chunk);
    };
    HttpTransfer transfer(request, handlers);
    transfer.perform();
    if (status == 200)
      result.body = std::move(body);
    else
      result.failure = "the update feed answered " + std::to_string(status);
  } catch (const std::exception& error) {
    result.failure = error.what();
  }
  return result;
}

void FeedUpdater::fetched(bool userInitiated, FetchResult result) {
  if (!result.body) {
    feedUpdaterLog().error("update check failed: {}", result.failure);
    UpdaterError error{UpdaterError::kDomain, UpdaterError::kCheckFailed, result.failure, false};
    delegate_.didAbortWithError(error);
    endCycle(error);
    return;
  }
  auto items = parseFeed(*result.body);
  if (!items) {
    UpdaterError error{UpdaterError::kDomain, UpdaterError::kInvalidFeed, "the update feed is malformed", false};
    feedUpdaterLog().error("{}", error.message);
    delegate_.didAbortWithError(error);
    endCycle(error);
    return;
  }
  auto found = newestPast(*items, settings_.currentVersion);
  if (!found) {
    UpdaterError error{UpdaterError::kDomain, UpdaterError::kNoUpdateFound, "no update found", userInitiated};
    delegate_.didAbortWithError(error);
    if (userInitiated) driver_.showUpdateNotFound(error, [] {});
    endCycle(error);
    return;
  }
  delegate_.didFindValidUpdate(*found);
  std::weak_ptr<bool> alive = alive_;
  UpdateItem item = *found;
  driver_.showUpdateFound(item, UpdateStage::notDownloaded, [this, alive, item](UpdateChoice choice) {
    auto held = alive.lock();
    if (!held || !*held) return;
    if (choice == UpdateChoice::install && settings_.pages) settings_.pages->openPage(item.pageURL);
    endCycle(std::nullopt);
  });
}

void FeedUpdater::endCycle(const std::optional<UpdaterError>& error) {
  if (!inSession_) return;
  inSession_ = false;
  delegate_.didFinishUpdateCycle(error);
}

}  // namespace korvello
