// `HubApiWrapper`: the hub client as the recognition and diarization
// libraries see it: construction, one process-wide instance, snapshots,
// listings and the local folder of a repository, with repository types of
// its own. It adds no behaviour of its own.
//
// Thread rule: an immutable value; any task. `shared()` is made once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/brintholm_core/hub_api.h"

namespace brintholm {

class HubApiWrapper {
public:
  enum class RepoType { models, datasets, spaces };
  static std::optional<RepoType> repoType(std::string_view rawValue);
  static std::string_view rawValue(RepoType type);

  struct Repo {
    std::string id;
    RepoType type = RepoType::models;
    friend bool operator==(const Repo&, const Repo&) = default;
    HubApi::Repo hubRepo() const;
  };

  // Offline mode follows the network state.
  explicit HubApiWrapper(std::optional<std::string> downloadBase = std::nullopt,
                         std::optional<std::string> hubToken = std::nullopt,
                         std::optional<std::string> endpoint = std::nullopt, bool useBackgroundSession = false);
  static const HubApiWrapper& shared();

  korvello::Task<std::string> snapshot(Repo repo, std::string revision, std::vector<std::string> globs,
                                       HubApi::ProgressHandler progressHandler) const;
  korvello::Task<std::vector<std::string>> getFilenames(Repo repo, std::string revision,
                                                       std::vector<std::string> globs) const;
  std::string localRepoLocation(const Repo& repo) const;

  const HubApi& impl() const { return impl_; }

private:
  HubApi impl_;
};

}  // namespace brintholm

template <>
struct std::hash<brintholm::HubApiWrapper::Repo> {
  std::size_t operator()(const brintholm::HubApiWrapper::Repo& repo) const noexcept {
    std::size_t seed = std::hash<std::string>()(repo.id);
    return seed ^ (std::hash<std::string_view>()(brintholm::HubApiWrapper::rawValue(repo.type)) + 0x9e3779b97f4a7c15ULL +
                   (seed << 6) + (seed >> 2));
  }
};
