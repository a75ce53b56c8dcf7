/*
 * Implements the network interface by refusing: each call throws DownloadError::networkDisabled
 * with a text naming the blocked operation, and no request is made.
 */
#include "libs/sondrel/hub/model_hub_network.h"

namespace sondrel {

korvello::Task<void> RefusingModelHubNetwork::download(Repo repo, std::filesystem::path, std::optional<std::string>,
                                                       std::set<std::string>, DownloadConfig, ProgressHandler) {
  throw DownloadError::networkDisabled("download(" + folderName(repo) + ")");
  // Never reached, but a co_return makes this function a coroutine, so the exception travels
  // through the returned task.
  co_return;
}

korvello::Task<std::vector<RemoteFile>> RefusingModelHubNetwork::listFiles(std::string repositoryId, std::string path,
                                                                           std::function<bool(std::string_view, bool)>) {
  std::string urlPath = "/api/models/" + repositoryId + "/tree/main";
  // With "org/name" and "sub" the path becomes "/api/models/org/name/tree/main/sub".
  if (!path.empty()) urlPath += "/" + path;
  throw DownloadError::networkDisabled("listTree(" + urlPath + ")");
  co_return std::vector<RemoteFile>{};
}

}  // namespace sondrel
