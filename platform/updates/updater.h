// `Updater`: the application-update framework as the update coordinator
// drives it. One updater runs check cycles; it asks its delegate before a
// cycle, reports what it finds, downloads and prepares, and hands the two
// decisions that matter (what to do with a found update, whether to install
// and relaunch) to its user driver.
//
// Thread rule: main actor only; the updater calls its delegate and driver
// there. Ownership rule: the delegate and driver outlive the updater.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvello {

enum class UpdateChoice { skip = 0, install = 1, dismiss = 2 };
enum class UpdateStage { notDownloaded = 0, downloaded = 1, installing = 2 };

struct UpdateItem {
  // The machine version (a build number) and the human one.
  std::string versionString;
  std::string displayVersionString;
  // Where the release can be read about and fetched.
  std::string pageURL;
  friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

struct UpdaterError {
  static constexpr const char* kDomain = "korvello.updates";
  static constexpr long kNoUpdateFound = 1001;
  static constexpr long kCheckFailed = 2001;
  static constexpr long kInvalidFeed = 2002;

  std::string domain = kDomain;
  long code = 0;
  std::string message;
  // For `kNoUpdateFound`: the check was the user's own.
  bool noUpdateFoundUserInitiated = false;
};

using UpdateReply = std::function<void(UpdateChoice)>;

class UpdaterDelegate {
public:
  virtual ~UpdaterDelegate() = default;
  // Before a cycle begins; false cancels it.
  virtual bool mayPerformUpdateCheck() = 0;
  virtual void didFindValidUpdate(const UpdateItem& item) = 0;
  virtual void willDownloadUpdate(const UpdateItem& item) = 0;
  virtual void didDownloadUpdate(const UpdateItem& item) = 0;
  virtual void failedToDownloadUpdate(const UpdateItem& item, const UpdaterError& error) = 0;
  virtual void userDidCancelDownload() = 0;
  // True to install the prepared update now instead of at quit.
  virtual bool willInstallUpdateOnQuit(const UpdateItem& item) = 0;
  virtual bool shouldRelaunchApplication() = 0;
  virtual void didAbortWithError(const UpdaterError& error) = 0;
  virtual void didFinishUpdateCycle(const std::optional<UpdaterError>& error) = 0;
};

class UpdateUserDriver {
public:
  virtual ~UpdateUserDriver() = default;
  virtual void showUpdateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) = 0;
  virtual void showReadyToInstallAndRelaunch(UpdateReply reply) = 0;
  virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
  virtual void showUpdateNotFound(const UpdaterError& error, std::function<void()> acknowledgement) = 0;
};

class Updater {
public:
  virtual ~Updater() = default;
  // Sent with every feed request (and only to the feed's own origin).
  virtual void setHttpHeaders(std::map<std::string, std::string> headers) = 0;
  virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
  virtual void setSendsSystemProfile(bool value) = 0;
  // None on success.
  virtual std::optional<UpdaterError> start() = 0;
  virtual bool canCheckForUpdates() const = 0;
  virtual bool sessionInProgress() const = 0;
  virtual void checkForUpdates() = 0;
  virtual void checkForUpdatesInBackground() = 0;
};

// Makes the updater of a driver and a delegate; none when updates are
// unavailable on this build.
using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdateUserDriver&, UpdaterDelegate&)>;

// Orders machine versions as the framework does: numeric dot-separated
// parts, a missing part as 0, a part with a suffix ("2b1") before the bare
// number. Negative: a before b.
int compareUpdateVersions(const std::string& a, const std::string& b);

}  // namespace korvello
