// Filling the local model cache from the hub: a repository's required files
// for a variant (one file at a time), one sub-folder of a repository (at most
// `maxConcurrentFiles` at once), and single small files fetched into memory.
//
//   co_await ModelHub::download(Repo::parakeetEou160, modelsDirectory, std::nullopt, {}, config, progress);
//
// Listed paths are outside input: one that core's relative-path rule refuses
// (absolute, "..", empty components) is passed over and nothing is written
// for it. Offline every operation refuses with networkDisabled and sends
// nothing. `ProductionModelHubNetwork` is the model hub's network seam over
// these operations.
//
// Thread rule: each operation runs on the calling task; the sub-folder
// download runs its files as child tasks, their progress merged under one
// lock. Cancelling the task cancels the transfers and the retry pauses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/model_hub_network.h"
#include "libs/sondrel/hub/repo.h"

namespace sondrel {
namespace ModelHub {

korvello::Task<void> download(Repo repo, std::filesystem::path directory, std::optional<std::string> variant,
                              std::set<std::string> additionalModelNames, DownloadConfig config,
                              ProgressHandler progressHandler,
                              std::optional<HubSessionConfiguration> configuration = std::nullopt);

// Files of `subdirectory` land at <directory>/<listed path>.
korvello::Task<void> download(Repo repo, std::string subdirectory, std::filesystem::path directory,
                              DownloadConfig config, ProgressHandler progressHandler,
                              std::function<bool(std::string_view)> shouldSkip,
                              std::optional<HubSessionConfiguration> configuration = std::nullopt);

// Retries as `RetryPolicy::runForFile`, the deadline that of a body of
// `hubLimits().maxInMemoryBodyBytes`.
korvello::Task<std::string> fetchFile(std::string url, std::string description, int maxAttempts, double minBackoff);
// One request; the answer as it comes, whatever its status.
korvello::Task<HubBody> fetchWithAuth(std::string url);

// Makes the directory, replacing a plain file that blocks the way.
void ensureDirectory(const std::filesystem::path& directory);
bool shouldIncludeRepositoryPath(std::string_view path, bool isDirectory, std::optional<std::string_view> subPath,
                                 const std::vector<std::string>& patterns);
std::set<std::string> looseFilesMissingFromListing(const std::set<std::string>& required,
                                                   const std::set<std::string>& listedNames);

}  // namespace ModelHub

// The model hub's network: these downloads, and listings whose pages go
// through `listTree` on the shared session.
class ProductionModelHubNetwork final : public ModelHubNetwork {
public:
  korvello::Task<void> download(Repo repo, std::filesystem::path directory, std::optional<std::string> variant,
                                std::set<std::string> additionalModelNames, DownloadConfig config,
                                ProgressHandler progressHandler) override;
  korvello::Task<std::vector<RemoteFile>> listFiles(std::string repositoryId, std::string path,
                                                    std::function<bool(std::string_view, bool)> include) override;
};

}  // namespace sondrel
