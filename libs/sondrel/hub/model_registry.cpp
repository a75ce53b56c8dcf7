/*
 * Joins the base, a repository or dataset id and a path into hub addresses, and turns proxy
 * variables into host and port pairs. The base and the override table are process-wide state
 * behind one mutex, and readers take copies so the lock is not held while an address is built.
 * Model ids pass through the override table, dataset ids do not. Finished addresses are parsed
 * before they are returned, except by resolveDatasetBase.
 */
#include "libs/sondrel/hub/model_registry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/http/http_transfer.h"

namespace sondrel {

// The base class is initialised before text_, so the message is built from `text` while it is
// still intact, and only then is the text moved.
ModelRegistryError::ModelRegistryError(std::string text)
    : Error("ModelRegistry.Error", 0, "Invalid URL construction: " + text), text_(std::move(text)) {}

ModelRegistryError ModelRegistryError::invalidURL(std::string text) { return ModelRegistryError(std::move(text)); }

namespace ModelRegistry {
namespace {

struct Settings {
  std::mutex mutex;
  // Guarded by `mutex`.
  std::optional<std::string> baseOverride;
  std::map<std::string, std::string> overrides;
};

Settings& settings() {
  static Settings* s = new Settings();  // read by hub work that may outlive static destruction
  return *s;
}

// Copies at once, because a later change to the environment may invalidate the pointer from
// getenv. A variable that exists but is empty gives an empty string, not an absent value, so it
// still takes precedence in baseURL.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The parser serves only as a check: the caller gets the joined text back as it was, not a
// normalised form.
std::string checkedURL(std::string text) {
  if (!korvello::parseHttpUrl(text)) throw ModelRegistryError::invalidURL(std::move(text));
  return text;
}

}  // namespace

std::string baseURL() {
  {
    Settings& s = settings();
    std::lock_guard lock(s.mutex);
    if (s.baseOverride) return *s.baseOverride;
  }
  if (auto value = environmentValue("REGISTRY_URL")) return *value;
  if (auto value = environmentValue("MODEL_REGISTRY_URL")) return *value;
  return std::string(kDefaultBaseURL);
}

void setBaseURL(std::string base) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.baseOverride = std::move(base);
}

std::map<std::string, std::string> repoOverrides() {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  return s.overrides;
}

void setRepoOverrides(std::map<std::string, std::string> overrides) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.overrides = std::move(overrides);
}

// Example with the overrides a→x and a/b→y: "a/b/c" meets the longer key first and becomes "y/c".
// "a/bc" does not match a/b, since the next character is not a slash, and falls through to a,
// giving "x/bc". A replacement is not looked up again.
std::string resolvedRepoPath(std::string_view repositoryId) {
  std::map<std::string, std::string> table = repoOverrides();
  if (table.empty()) return std::string(repositoryId);
  // The pointers refer to entries of the local copy, which must stay unmodified until the loop
  // below ends.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  for (const auto& entry : table) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : entries) {
    const std::string& key = entry->first;
    if (repositoryId == key) return entry->second;
    // The size test comes first so that indexing at key.size() stays within the id.
    if (repositoryId.size() > key.size() && repositoryId.starts_with(key) && repositoryId[key.size()] == '/') {
      return entry->second + std::string(repositoryId.substr(key.size()));
    }
  }
  return std::string(repositoryId);
}

std::string resolveModel(std::string_view repositoryId, std::string_view path) {
  return checkedURL(fmt::format("{}/{}/resolve/main/{}", baseURL(), resolvedRepoPath(repositoryId), path));
}

std::string apiModels(std::string_view repositoryId, std::string_view path) {
  return checkedURL(fmt::format("{}/api/models/{}/{}", baseURL(), resolvedRepoPath(repositoryId), path));
}

std::string apiDatasets(std::string_view datasetId, std::string_view path) {
  return checkedURL(fmt::format("{}/api/datasets/{}/{}", baseURL(), datasetId, path));
}

std::string resolveDataset(std::string_view datasetId, std::string_view path) {
  return checkedURL(fmt::format("{}/datasets/{}/resolve/main/{}", baseURL(), datasetId, path));
}

// Only a prefix for callers to extend, joined without parsing, so it does not throw
// ModelRegistryError.
std::string resolveDatasetBase(std::string_view datasetId) {
  return fmt::format("{}/datasets/{}/resolve/main", baseURL(), datasetId);
}

std::string withoutCredentials(std::string_view url) {
  // The authority runs from after "://" (else from the start) to the first
  // "/", "?" or "#"; everything up to its last "@" is a credential.
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::optional<ProxyEntry> proxyEntry(std::string_view text, std::string_view kind) {
  std::optional<korvello::HttpUrlParts> parts = korvello::parseHttpUrl(text);
  // A port is required as well as a host. The warning strips credentials from the text, and the
  // success line below prints only host and port.
  if (!parts || parts->host.empty() || !parts->port) {
    logger().warning(fmt::format("Invalid {} proxy URL: {}", kind, withoutCredentials(text)));
    return std::nullopt;
  }
  if (kind != "HTTPS" && kind != "HTTP") return std::nullopt;
  logger().info(fmt::format("Configured {} proxy: {}:{}", kind, parts->host, *parts->port));
  return ProxyEntry{parts->host, *parts->port};
}

// Each variable is judged alone, so an invalid https_proxy still leaves a valid http_proxy in
// effect.
std::optional<ProxySettings> environmentProxySettings() {
  ProxySettings proxies;
  if (auto value = environmentValue("https_proxy")) proxies.https = proxyEntry(*value, "HTTPS");
  if (auto value = environmentValue("http_proxy")) proxies.http = proxyEntry(*value, "HTTP");
  if (!proxies.https && !proxies.http) return std::nullopt;
  return proxies;
}

const AppLogger& logger() {
  static const AppLogger* log = new AppLogger("ModelRegistry");
  return *log;
}

}  // namespace ModelRegistry
}  // namespace sondrel
