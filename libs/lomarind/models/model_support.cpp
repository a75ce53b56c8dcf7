/*
 * Builds a table of which models suit which hardware and answers lookups by identifier prefix.
 * Construction order matters: built-in entries are merged in first, the known models are then
 * collected from the merged list, and each entry's disabled list is derived from those. Lookups
 * read the finished entries and fall back to a default that supports every model known at
 * construction.
 */
#include "libs/lomarind/models/model_support.h"

#include <algorithm>
#include <unordered_set>

#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/models/constants.h"

namespace lomarind {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Keeps first-seen order. Duplicates are judged by the seen set alone, so it must already hold
// whatever is in the list.
void appendUnique(std::vector<std::string>& list, std::unordered_set<std::string>& seen,
                  const std::vector<std::string>& more) {
  for (const auto& name : more) {
    if (seen.insert(name).second) list.push_back(name);
  }
}

// Identifiers are compared as whole strings here, unlike the prefix match used in lookups.
bool sharesIdentifier(const DeviceSupport& a, const DeviceSupport& b) {
  for (const auto& identifier : a.identifiers) {
    if (contains(b.identifiers, identifier)) return true;
  }
  return false;
}

// Given entries come first, so they win ties between equally long prefixes in a lookup.
std::vector<DeviceSupport> mergeWithFallback(const std::vector<DeviceSupport>& given,
                                             const std::vector<DeviceSupport>& builtIn) {
  std::vector<DeviceSupport> merged;
  for (const auto& g : given) {
    auto b = std::find_if(builtIn.begin(), builtIn.end(), [&](const DeviceSupport& b) { return sharesIdentifier(b, g); });
    if (b == builtIn.end()) {
      merged.push_back(g);
      continue;
    }
    std::vector<std::string> supported;
    std::unordered_set<std::string> seen;
    appendUnique(supported, seen, g.models.supported);
    appendUnique(supported, seen, b->models.supported);
    // The given chips, identifiers and default model win; the built-in entry only adds supported
    // models. Given [a, b] and built-in [b, c] become [a, b, c]. Disabled stays empty because the
    // constructor fills it afterwards.
    merged.push_back(DeviceSupport{g.chips, g.identifiers, ModelSupport{g.models.defaultModel, std::move(supported), {}}});
  }
  for (const auto& b : builtIn) {
    const bool overridden = std::any_of(given.begin(), given.end(), [&](const DeviceSupport& g) { return sharesIdentifier(b, g); });
    if (!overridden) merged.push_back(b);
  }
  return merged;
}

std::string describeList(const std::vector<std::string>& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"' + list[i] + '"';
  }
  return text + "]";
}

}  // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> entries, bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)) {
  if (includeFallback) {
    const auto& fallback = Constants::fallbackModelSupportConfig();
    // The test runs one way: the given name must occur inside the built-in name, not the reverse.
    if (fallback.repoName().find(repoName_) != std::string::npos) {
      entries = mergeWithFallback(entries, fallback.deviceSupports);
    }
  }
  deviceSupports = std::move(entries);

  std::unordered_set<std::string> seen;
  for (const auto& entry : deviceSupports) appendUnique(knownModels_, seen, entry.models.supported);
  defaultSupport_ = DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", knownModels_, {}}};
  for (auto& entry : deviceSupports) {
    // Replaces any disabled list the caller supplied. With known models [a, b, c] and supported
    // [a, c], disabled becomes [b].
    entry.models.disabled.clear();
    for (const auto& name : knownModels_) {
      if (!contains(entry.models.supported, name)) entry.models.disabled.push_back(name);
    }
  }
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view hwModel) const {
  // The null check on this pointer lets an empty identifier, of length 0, still count as a first
  // match. Otherwise length decides: for "dev12,1", the prefix "dev12" beats "dev1" wherever it
  // stands in the list.
  const DeviceSupport* match = nullptr;
  size_t matchLength = 0;
  for (const auto& entry : deviceSupports) {
    for (const auto& identifier : entry.identifiers) {
      // Strictly longer only: of equally long prefixes the first one wins.
      if (hwModel.starts_with(identifier) && (match == nullptr || identifier.size() > matchLength)) {
        match = &entry;
        matchLength = identifier.size();
      }
    }
  }
  if (match != nullptr) {
    brintholm::Logging::debug("Matched " + std::string(hwModel) + " to devices: " + describeList(match->identifiers));
    return match->models;
  }
  brintholm::Logging::info("No device support found for " + std::string(hwModel) + ", using default");
  return defaultSupport_.models;
}

}  // namespace lomarind
