/*
 * Stands in for the hub's network by noting each request and then answering from public fields
 * that a test fills in. Counters are atomic and the call records sit behind a mutex, but the
 * scripted fields have no lock, so set them before requests start.
 */
#include "libs/sondrel/testing/fake_model_hub_network.h"

namespace sondrel::testing {

korvello::Task<void> FakeModelHubNetwork::download(Repo repo, std::filesystem::path directory,
                                                   std::optional<std::string> variant,
                                                   std::set<std::string> additionalModelNames, DownloadConfig,
                                                   ProgressHandler) {
  ++downloads_;
  DownloadCall call{repo, std::move(directory), std::move(variant), std::move(additionalModelNames)};
  {
    std::lock_guard lock(mutex_);
    downloadCalls_.push_back(call);
  }
  // Runs after the lock is released, so the action may call downloadCalls() without deadlock. The
  // call is already recorded if the action throws.
  if (onDownload) onDownload(call);
  co_return;
}

korvello::Task<std::vector<RemoteFile>> FakeModelHubNetwork::listFiles(
    std::string repositoryId, std::string path, std::function<bool(std::string_view, bool)> include) {
  ++listings_;
  {
    std::lock_guard lock(mutex_);
    listingCalls_.emplace_back(std::move(repositoryId), std::move(path));
  }
  if (listingError) std::rethrow_exception(listingError);
  std::vector<RemoteFile> kept;
  for (const auto& file : listedFiles) {
    // The requested path is only recorded; entries are chosen by the filter alone, each offered as
    // a non-directory.
    if (include(file.path, false)) kept.push_back(file);
  }
  co_return kept;
}

std::vector<FakeModelHubNetwork::DownloadCall> FakeModelHubNetwork::downloadCalls() const {
  std::lock_guard lock(mutex_);
  return downloadCalls_;
}

std::vector<std::pair<std::string, std::string>> FakeModelHubNetwork::listingCalls() const {
  std::lock_guard lock(mutex_);
  return listingCalls_;
}

}  // namespace sondrel::testing
