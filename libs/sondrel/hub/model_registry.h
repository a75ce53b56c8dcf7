// `ModelRegistry`: where the model hub is, and every hub address the library
// builds: "<base>/<repo>/resolve/main/<path>", "<base>/api/models/<repo>/<path>"
// and the dataset forms. The base is the setter's value once set, else
// "REGISTRY_URL", else "MODEL_REGISTRY_URL" (read on every call), else the
// public hub's origin. Repository ids of models go through the override
// table (a whole id, or a leading run of whole path segments; the longest
// key wins). It also reads the proxy variables "https_proxy" and
// "http_proxy" for the hub session.
//
//   std::string url = ModelRegistry::resolveModel("Quenmoor/silero-vad-coreml", "vad.onnx");
//
// Addresses are plain joins, parsed by platform/http's URL parser; one it
// rejects throws `ModelRegistryError` ("Invalid URL construction: <text>").
//
// Thread rule: any thread; the two settings are guarded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

class ModelRegistryError : public korvello::Error {
public:
  enum class Code : int { invalidURL = 0 };
  static ModelRegistryError invalidURL(std::string text);
  Code errorCode() const { return Code::invalidURL; }
  const std::string& text() const { return text_; }

private:
  explicit ModelRegistryError(std::string text);
  std::string text_;
};

namespace ModelRegistry {

// The public hub's origin: scheme and host, no trailing slash.
inline constexpr std::string_view kDefaultBaseURL = "https://huggingface.co";

std::string baseURL();
// Once called, the environment is no longer read; an empty text counts.
void setBaseURL(std::string base);

std::map<std::string, std::string> repoOverrides();
void setRepoOverrides(std::map<std::string, std::string> overrides);
std::string resolvedRepoPath(std::string_view repositoryId);

std::string resolveModel(std::string_view repositoryId, std::string_view path);
std::string apiModels(std::string_view repositoryId, std::string_view path);
std::string apiDatasets(std::string_view datasetId, std::string_view path);
std::string resolveDataset(std::string_view datasetId, std::string_view path);
std::string resolveDatasetBase(std::string_view datasetId);

struct ProxyEntry {
  std::string host;
  int port = 0;
  friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};
// The other platform's proxy keys as a value: one entry per scheme.
struct ProxySettings {
  std::optional<ProxyEntry> https;
  std::optional<ProxyEntry> http;
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// From "https_proxy" then "http_proxy"; absent when neither gives an entry.
// Logs "Configured <kind> proxy: <host>:<port>" or "Invalid <kind> proxy
// URL: <text>", the latter with any credential cut out of the text.
std::optional<ProxySettings> environmentProxySettings();
// The entry of one variable's text for "HTTPS" or "HTTP", logging as above.
std::optional<ProxyEntry> proxyEntry(std::string_view text, std::string_view kind);
// The text with "user:password@" removed from its authority.
std::string withoutCredentials(std::string_view url);

const AppLogger& logger();

}  // namespace ModelRegistry
}  // namespace sondrel
