// What the model hub needs of the network: downloading a repository into the
// local cache and listing a repository's files with their published sizes.
// The model hub's default is `ProductionModelHubNetwork` (repository_download.h),
// whose operations refuse offline with DownloadError::networkDisabled naming
// the operation; tests put a fake in its place.
//
// Thread rule: implementations may be called from several tasks at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/repo.h"

namespace sondrel {

// One listed file of a hub repository; `size` is -1 when unknown, `sha256`
// the published digest of a stored (LFS) file in lower-case hexadecimal.
struct RemoteFile {
  std::string path;
  std::int64_t size = -1;
  std::optional<std::string> sha256{};
  friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

class ModelHubNetwork {
public:
  virtual ~ModelHubNetwork() = default;

  // Fetches the repository's required files for the variant, and the
  // additional names, into <directory>/<folder name>.
  virtual korvello::Task<void> download(Repo repo, std::filesystem::path directory, std::optional<std::string> variant,
                                        std::set<std::string> additionalModelNames, DownloadConfig config,
                                        ProgressHandler progressHandler) = 0;

  // The files under `path` of the repository id ("" for its root) that
  // `include(path, isDirectory)` keeps, directories descended into when kept.
  virtual korvello::Task<std::vector<RemoteFile>> listFiles(
      std::string repositoryId, std::string path, std::function<bool(std::string_view, bool)> include) = 0;
};


}  // namespace sondrel
