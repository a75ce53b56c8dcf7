/*
 * Passes hub work on to one held HubApi, turning the wrapper's own repository type and reference
 * into HubApi's on the way in. Both asynchronous calls move their arguments into the matching
 * HubApi task and await it, so a failure there reaches the awaiting caller. The local folder is
 * put together here from the download base, without touching the disk.
 */
#include "libs/brintholm_core/hub_api_wrapper.h"

#include <filesystem>

namespace brintholm {

std::optional<HubApiWrapper::RepoType> HubApiWrapper::repoType(std::string_view rawValue) {
  std::optional<HubApi::RepoType> type = HubApi::repoType(rawValue);
  if (!type) return std::nullopt;
  // The cast goes by number, so both enumerations must keep their cases in the same order.
  return static_cast<RepoType>(*type);
}

std::string_view HubApiWrapper::rawValue(RepoType type) { return HubApi::rawValue(static_cast<HubApi::RepoType>(type)); }

HubApi::Repo HubApiWrapper::Repo::hubRepo() const { return HubApi::Repo{id, static_cast<HubApi::RepoType>(type)}; }

// The last argument leaves useOfflineMode unset, so each snapshot asks the network monitor.
HubApiWrapper::HubApiWrapper(std::optional<std::string> downloadBase, std::optional<std::string> hubToken,
                             std::optional<std::string> endpoint, bool useBackgroundSession)
    : impl_(std::move(downloadBase), std::move(hubToken), std::move(endpoint), useBackgroundSession, std::nullopt) {}

const HubApiWrapper& HubApiWrapper::shared() {
  // The first call builds it once even when several threads arrive together; as it is never
  // deleted, code running at exit can still use it.
  static const HubApiWrapper* wrapper = new HubApiWrapper();  // lives for the process
  return *wrapper;
}

korvello::Task<std::string> HubApiWrapper::snapshot(Repo repo, std::string revision, std::vector<std::string> globs,
                                                    HubApi::ProgressHandler progressHandler) const {
  korvello::Task<std::string> snapshotting =
      impl_.snapshot(repo.hubRepo(), std::move(revision), std::move(globs), std::move(progressHandler));
  std::string folder = co_await std::move(snapshotting);
  co_return folder;
}

korvello::Task<std::vector<std::string>> HubApiWrapper::getFilenames(Repo repo, std::string revision,
                                                                    std::vector<std::string> globs) const {
  korvello::Task<std::vector<std::string>> listing = impl_.listFiles(repo.hubRepo(), std::move(revision), std::move(globs));
  std::vector<std::string> names = co_await std::move(listing);
  co_return names;
}

std::string HubApiWrapper::localRepoLocation(const Repo& repo) const {
  return (std::filesystem::path(impl_.downloadBase) / rawValue(repo.type) / repo.id).string();
}

}  // namespace brintholm
