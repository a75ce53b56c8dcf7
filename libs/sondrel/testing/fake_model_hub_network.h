// Test double of the model hub's network side: counts requests, runs a
// scripted action on download (for example writing the repository's files)
// and answers listings from a canned file list, filtered like the real lister.
// Thread-safe.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "libs/sondrel/hub/model_hub_network.h"

namespace sondrel::testing {

class FakeModelHubNetwork final : public ModelHubNetwork {
public:
  struct DownloadCall {
    Repo repo;
    std::filesystem::path directory;
    std::optional<std::string> variant;
    std::set<std::string> additionalModelNames;
  };

  // Runs on every download; may throw to fail it.
  std::function<void(const DownloadCall&)> onDownload;
  // What listings return (before filtering) or throw.
  std::vector<RemoteFile> listedFiles;
  std::exception_ptr listingError;

  korvello::Task<void> download(Repo repo, std::filesystem::path directory, std::optional<std::string> variant,
                                std::set<std::string> additionalModelNames, DownloadConfig config,
                                ProgressHandler progressHandler) override;
  korvello::Task<std::vector<RemoteFile>> listFiles(std::string repositoryId, std::string path,
                                                    std::function<bool(std::string_view, bool)> include) override;

  int downloadCount() const { return downloads_.load(); }
  int listingCount() const { return listings_.load(); }
  std::vector<DownloadCall> downloadCalls() const;
  // Repository id and path of each listing.
  std::vector<std::pair<std::string, std::string>> listingCalls() const;

private:
  std::atomic<int> downloads_{0};
  std::atomic<int> listings_{0};
  mutable std::mutex mutex_;
  std::vector<DownloadCall> downloadCalls_;                         // guarded by mutex_
  std::vector<std::pair<std::string, std::string>> listingCalls_;  // guarded by mutex_
};

}  // namespace sondrel::testing
