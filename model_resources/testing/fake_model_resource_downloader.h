// Test double of `ModelResourceDownloading`: answers each source URL from a
// script, records what was asked, and never touches the network.
//
// A scripted download first runs `beforeFinishing` on a blocking thread
// (where a test reports progress and waits for what it wants to observe),
// then throws the scripted error or writes the scripted bytes to the
// destination, create-only like the real one; it reports no progress of its
// own. A URL without a script fails with `httpStatus` 404.
//
// Thread rule: set scripts before the downloads run; the other members may
// be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model_resources/model_resource_downloading.h"

namespace korvello::testing {

class FakeModelResourceDownloader final : public ModelResourceDownloading {
public:
  struct Script {
    std::string bytes{};
    std::function<void(const Progress& progress)> beforeFinishing{};
    std::optional<ModelResourceDownloadError> error{};
  };

  void setScript(const std::string& url, Script script);
  Task<void> download(std::string sourceURL, FileURL destination, std::int64_t size, Progress progress) override;
  std::vector<std::string> requestedURLs() const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, Script> scripts_;
  std::vector<std::string> requested_;
};

}  // namespace korvello::testing
