/*
 * Checks, without any download, how the wrapper maps repositories to folders, hash keys and HubApi
 * values, and that it leaves the offline choice open.
 */
#include "libs/brintholm_core/hub_api_wrapper.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace brintholm {
namespace {

TEST(HubApiWrapperTest, RepositoriesMapOntoLocalFoldersAndKeys) {
  korvello::testing::FakeNetworkPath path(true);
  HubApiWrapper wrapper("/b", std::string("t"), std::string("https://hub.test"), false);
  EXPECT_EQ(wrapper.localRepoLocation({"owner/name", HubApiWrapper::RepoType::datasets}), "/b/datasets/owner/name");
  EXPECT_EQ(wrapper.impl().useOfflineMode, std::nullopt) << "offline mode follows the network";
  // The raw names are matched whole: the singular form is refused.
  EXPECT_EQ(HubApiWrapper::repoType("model"), std::nullopt);
  EXPECT_EQ(HubApiWrapper::repoType("spaces"), HubApiWrapper::RepoType::spaces);
  // Equality and hash both cover id and type, so the repeated models entry collapses while
  // datasets with the same id stays apart: three entries, two keys.
  std::unordered_set<HubApiWrapper::Repo> keys{{"o/n", HubApiWrapper::RepoType::models},
                                               {"o/n", HubApiWrapper::RepoType::datasets},
                                               {"o/n", HubApiWrapper::RepoType::models}};
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ((HubApiWrapper::Repo{"o/n", HubApiWrapper::RepoType::spaces}.hubRepo()),
            (HubApi::Repo{"o/n", HubApi::RepoType::spaces}));
}

}  // namespace
}  // namespace brintholm
