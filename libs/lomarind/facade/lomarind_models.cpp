// Model support and download of the recognition facade.
#include <set>

#include <fnmatch.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/cancellation.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "libs/brintholm_core/hub_api_wrapper.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/process_info.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/facade/lomarind.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/models/model_support_json.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {
namespace {

using brintholm::HubApiWrapper;
using brintholm::Logging;

// Every listing and download asks for this revision.
const std::string kModelsRevision = "main";

// Coroutine rule: runtime format.
template <class... Args>
std::string modelsText(std::string_view pattern, const Args&... args) {
  // The pattern is checked when it runs, not when it compiles: a wrong placeholder throws
  // fmt::format_error. The arguments are bound as const references because make_format_args needs
  // lvalues.
  return fmt::vformat(pattern, fmt::make_format_args(args...));
}

std::optional<std::string> modelsBaseText(const std::optional<std::filesystem::path>& base) {
  // An absent base stays absent instead of turning into an empty path.
  return base ? std::optional<std::string>(base->string()) : std::nullopt;
}

std::string repoText(const HubApiWrapper::Repo& repo) {
  return modelsText("Repo(id: \"{}\", type: {})", repo.id, HubApiWrapper::rawValue(repo.type));
}

// A path without a slash comes back whole, since find gives npos. A path that starts with a slash
// gives an empty string, which isPlainComponent refuses.
std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

// A listed folder name becomes a local folder name: it must stay one plain
// component below the repository's folder.
bool isPlainComponent(const std::string& component) {
  // "../x/a" is refused for its "..", "/abs/x" for its empty first component. The backslash is
  // refused as well because Windows reads it as a separator.
  return !component.empty() && component != "." && component != ".." && component.find('\0') == std::string::npos &&
         component.find('\\') == std::string::npos;
}

korvello::Task<std::vector<std::string>> listVariantFolders(const HubApiWrapper& hub, const HubApiWrapper::Repo& repo,
                                                             const std::string& pattern) {
  Logging::debug(modelsText("Searching for models matching \"{}\" in {}", pattern, repoText(repo)));
  // Coroutine rule: named await (a braced list).
  const std::vector<std::string> globs{pattern};
  const auto files = co_await hub.getFilenames(repo, kModelsRevision, globs);
  std::vector<std::string> folders;
  for (const auto& file : files) {
    const std::string component = firstComponent(file);
    // One bad name fails the whole listing rather than being skipped, so nothing of such a
    // repository gets downloaded.
    if (!isPlainComponent(component)) {
      throw WhisperError::modelsUnavailable(
          modelsText("Refusing the listed model path \"{}\" in {}: its folder name is not a plain name", file,
                      repoText(repo)));
    }
    // Many files of one folder count once, so the size of the result is the number of matching
    // folders, which download relies on. First-seen order is kept.
    if (std::find(folders.begin(), folders.end(), component) == folders.end()) folders.push_back(component);
  }
  co_return folders;
}

}  // namespace

std::string Lomarind::deviceName() { return brintholm::ProcessInfo::hwModel(); }

ModelSupport Lomarind::recommendedModels() {
  const std::string device = deviceName();
  Logging::debug("Running on " + device);
  return modelSupport(device, nullptr);
}

korvello::Task<ModelSupport> Lomarind::recommendedRemoteModels(std::string repo,
                                                               std::optional<std::filesystem::path> downloadBase,
                                                               std::optional<std::string> token,
                                                               std::string remoteConfigName, std::string endpoint) {
  const std::string device = deviceName();
  // A config that can't be listed, fetched or parsed gives the built-in fallback here, so the
  // device still gets a recommendation.
  const ModelSupportConfig config =
      co_await fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint);
  co_return config.modelSupport(device);
}

korvello::Task<ModelSupportConfig> Lomarind::fetchModelSupportConfig(std::string repo,
                                                                     std::optional<std::filesystem::path> downloadBase,
                                                                     std::optional<std::string> token,
                                                                     std::string remoteConfigName,
                                                                     std::string endpoint) {
  const HubApiWrapper hub(modelsBaseText(downloadBase), token, endpoint, false);
  const HubApiWrapper::Repo hubRepo{repo, HubApiWrapper::RepoType::models};
  Logging::debug(modelsText("Searching for config file matching \"{}\" in {}", remoteConfigName, repo));
  try {
    const std::vector<std::string> globs{remoteConfigName};
    const auto files = co_await hub.getFilenames(hubRepo, kModelsRevision, globs);
    // No match is an expected case: it is logged as info, not as an error, and answered with the
    // fallback.
    if (files.empty()) {
      Logging::info(modelsText("No config files found matching \"{}\" in {}, using fallback", remoteConfigName, repo));
      co_return Constants::fallbackModelSupportConfig();
    }
    if (files.size() > 1) {
      std::string listed;
      for (const auto& file : files) listed += (listed.empty() ? "\"" : ", \"") + file + "\"";
      Logging::info(modelsText("Multiple config files found ({}): [{}]. Using first matching file: {}", files.size(),
                                listed, files.front()));
    }
    // Just the chosen file is requested. The snapshot returns the repository's local folder, so
    // the listed relative path is appended to reach the file.
    const std::string folder = co_await hub.snapshot(hubRepo, kModelsRevision, std::vector<std::string>(1, files.front()), nullptr);
    // Parsing stays inside the try block so that malformed JSON also leads to the fallback.
    co_return modelSupportConfigFromJson(
        korvello::readJsonFile((std::filesystem::path(folder) / files.front()).string()));
  } catch (const korvello::CancellationError&) {
    // Without this handler a cancelled fetch would look like a successful one that returned the
    // fallback.
    throw;
  } catch (...) {
    Logging::error("Fetch model support config failed with error: " + korvello::describe(std::current_exception()));
  }
  co_return Constants::fallbackModelSupportConfig();
}

korvello::Task<std::vector<std::string>> Lomarind::fetchAvailableModels(
    std::string repo, std::vector<std::string> matching, std::optional<std::filesystem::path> downloadBase,
    std::optional<std::string> token, std::string remoteConfigName, std::string endpoint) {
  const ModelSupportConfig config =
      co_await fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint);
  std::vector<std::string> kept;
  // The order of the support list is kept and duplicates are dropped. An empty pattern list keeps
  // nothing, as any_of over no patterns is false.
  for (const auto& name : config.modelSupport(deviceName()).supported) {
    const bool matches = std::any_of(matching.begin(), matching.end(), [&](const std::string& pattern) {
      // With flags 0 a star also matches slashes and leading dots.
      return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    });
    if (matches && std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
  }
  co_return formatModelFiles(kept);
}

korvello::Task<std::filesystem::path> Lomarind::download(std::string variant,
                                                         std::optional<std::filesystem::path> downloadBase,
                                                         bool useBackgroundSession, std::string repo,
                                                         std::optional<std::string> token, std::string endpoint,
                                                         ModelDownloadProgressCallback progressCallback) {
  const HubApiWrapper hub(modelsBaseText(downloadBase), token, endpoint, useBackgroundSession);
  const HubApiWrapper::Repo hubRepo{repo, HubApiWrapper::RepoType::models};
  try {
    std::string pattern = "*" + variant + "/*";
    auto folders = co_await listVariantFolders(hub, hubRepo, pattern);
    if (folders.size() != 1) {
      if (folders.size() > 1) Logging::debug(modelsText("Multiple models found matching \"{}\"", pattern));
      pattern = "*openai*" + variant + "/*";
      folders = co_await listVariantFolders(hub, hubRepo, pattern);
      if (folders.size() != 1) {
        throw WhisperError::modelsUnavailable(modelsText("{} models found matching \"{}\" in {}",
                                                          folders.empty() ? "No" : "Multiple", pattern,
                                                          repoText(hubRepo)));
      }
    }
    const std::string variantFolder = folders.front();
    Logging::debug("Downloading model " + variantFolder + "...");
    // The pattern here is the one that matched exactly one folder, so files of the other variants
    // aren't fetched.
    const std::string local = co_await hub.snapshot(
        hubRepo, kModelsRevision, std::vector<std::string>(1, pattern), [progressCallback](const std::shared_ptr<korvello::Progress>& progress) {
          Logging::debug(modelsText("Progress: {} of {}", progress->completedUnitCount(), progress->totalUnitCount()));
          if (progressCallback) progressCallback(progress);
        });
    // The snapshot gives the repository's folder; the models lie one level below, in the variant's
    // folder.
    co_return std::filesystem::path(local) / variantFolder;
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (...) {
    // The error is logged and rethrown as it is; setupModels adds the text meant for the user.
    Logging::debug(korvello::describe(std::current_exception()));
    throw;
  }
}

korvello::Task<void> Lomarind::setupModels(std::optional<std::string> model,
                                           std::optional<std::filesystem::path> downloadBase,
                                           std::optional<std::string> modelRepo, std::optional<std::string> modelToken,
                                           std::optional<std::string> modelFolder, bool download,
                                           std::string remoteConfigName, std::string endpoint) {
  // A given folder wins over the model name and the download switch. It is stored without a check,
  // so a wrong path shows up when the models are loaded.
  if (modelFolder) {
    modelFolder_ = std::filesystem::path(*modelFolder);
    co_return;
  }
  // With downloads off and no folder given, modelFolder_ is left untouched and no request is made.
  if (!download) co_return;
  const std::string repo = modelRepo.value_or("brintholminc/lomarind-coreml");
  std::string variant;
  if (model) {
    variant = *model;
  } else {
    // The remote config is asked only when the caller named no model. This runs outside the try
    // block below, so an error here is not reworded as a missing model.
    variant = (co_await recommendedRemoteModels(repo, downloadBase, modelToken, remoteConfigName, endpoint)).defaultModel;
  }
  try {
    // The class name is required: the bool parameter download hides the member function of the
    // same name.
    modelFolder_ = co_await Lomarind::download(variant, downloadBase, useBackgroundDownloadSession_, repo, modelToken,
                                               endpoint, {});
  } catch (const korvello::CancellationError&) {
    throw;
  } catch (...) {
    // The cause is appended to the message because the new error replaces the original one.
    throw WhisperError::modelsUnavailable(
        "Model not found. Please check the model or repo name and try again.\nError: " +
        korvello::describe(std::current_exception()));
  }
}

}  // namespace lomarind
