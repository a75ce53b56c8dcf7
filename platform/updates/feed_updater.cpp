#include "platform/updates/feed_updater.h"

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

// A plain https address: the scheme, a host (and port), nothing of user
// information. "https://korvello.example@evil.example/" would open another
// host than it seems to name, and a browser reads a backslash as a slash.
bool isHttpsAddress(const std::string& text) {
  if (!text.starts_with("https://") || text.size() <= 8) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  const std::string_view rest = std::string_view(text).substr(8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && authority.find_first_of("@\\") == std::string_view::npos;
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
    items.push_back(UpdateItem{*version, display.value_or(*version), *page});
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
