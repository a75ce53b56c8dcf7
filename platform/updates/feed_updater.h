// `FeedUpdater`: the updater of this platform. A check fetches a JSON feed
// over HTTPS and reports what it finds; it never downloads, installs or
// relaunches: installing opens the release's page. The feed:
//
//   {"releases": [{"version": "120", "display_version": "1.2",
//                  "page": "https://korvello.example/releases/1.2"}]}
//
// The newest release past the running build is the update. The updater's
// headers go to the feed's own origin only: a redirect elsewhere drops them.
//
// Thread rule: main actor only; the fetch runs on the blocking pool and its
// result is delivered on the main actor. Ownership rule: the driver and the
// delegate outlive the updater; a fetch still running when the updater goes
// delivers nothing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/updates/updater.h"

namespace korvello {

struct HttpRequest;

// Opens a release page in the user's browser; the desktop layer above fills
// it in.
class ReleasePageOpening {
public:
  virtual ~ReleasePageOpening() = default;
  virtual void openPage(const std::string& url) = 0;
};

class FeedUpdater final : public Updater {
public:
  struct Settings {
    // The feed's https address; empty: updates are unavailable.
    std::string feedURL;
    // The running machine version.
    std::string currentVersion;
    // Trust only these certificates (tests); the system store when absent.
    std::optional<std::string> caFile;
    // Where the release page of an install goes; null: nowhere.
    std::shared_ptr<ReleasePageOpening> pages;
  };

  // Parses a feed; none for malformed text. Releases without a usable
  // version or a plain https page are left out: an ASCII host of letters,
  // digits, dots and hyphens or a bracketed IPv6 address, an optional port
  // 1-65535, no user information. So is a release whose shown version is
  // not printable ASCII.
  static std::optional<std::vector<UpdateItem>> parseFeed(const std::string& text);
  // The newest item past `currentVersion`, if any.
  static std::optional<UpdateItem> newestPast(const std::vector<UpdateItem>& items, const std::string& currentVersion);

  FeedUpdater(Settings settings, UpdateUserDriver& driver, UpdaterDelegate& delegate);
  ~FeedUpdater() override;

  void setHttpHeaders(std::map<std::string, std::string> headers) override;
  void setAutomaticallyChecksForUpdates(bool) override {}
  void setAutomaticallyDownloadsUpdates(bool) override {}
  void setSendsSystemProfile(bool) override {}
  std::optional<UpdaterError> start() override;
  bool canCheckForUpdates() const override { return started_ && !inSession_; }
  bool sessionInProgress() const override { return inSession_; }
  void checkForUpdates() override { check(true); }
  void checkForUpdatesInBackground() override { check(false); }

private:
  struct FetchResult {
    std::optional<std::string> body;
    std::string failure;
  };
  static FetchResult fetchFeed(const HttpRequest& request);
  void check(bool userInitiated);
  void fetched(bool userInitiated, FetchResult result);
  void endCycle(const std::optional<UpdaterError>& error);

  Settings settings_;
  UpdateUserDriver& driver_;
  UpdaterDelegate& delegate_;
  std::map<std::string, std::string> headers_;
  bool started_ = false;
  bool inSession_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvello
