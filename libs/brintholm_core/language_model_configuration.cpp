#include "libs/brintholm_core/language_model_configuration.h"

#include <fcntl.h>

#include <system_error>

#include "core/file_io.h"
#include "core/json.h"
#include "core/text/text.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/hub_client_error.h"
#include "platform/http/http_transfer.h"

namespace brintholm {

namespace fs = std::filesystem;
using korvello::Task;

namespace {

// What each file may hold. A value built from JSON costs tens of times its
// text, so no file gets more than its kind needs: a model configuration or
// a chat template is a few kilobytes, a tokenizer configuration with its
// added tokens a few hundred, the tokenizer data tens of megabytes.
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kModelConfigBytes = kMiB;
constexpr std::size_t kChatTemplateBytes = kMiB;
constexpr std::size_t kTokenizerConfigBytes = 8 * kMiB;
constexpr std::size_t kTokenizerDataBytes = 64 * kMiB;
// About a hundred bytes each once built: twice what the largest published
// tokenizers hold (a quarter of a million tokens and twice as many merges),
// and under 512 MB whatever the file.
constexpr std::size_t kMaxValues = std::size_t{4} << 20;

// A model folder may be a cache snapshot whose files are links to stored
// blobs, so a link is followed here.
std::string readFollowingLinks(const fs::path& file, std::size_t maximumBytes) {
  korvello::UniqueFd fd = korvello::openFile(file.string(), O_RDONLY | O_CLOEXEC);
  return korvello::readAll(fd.get(), file.string(), maximumBytes);
}

// A directory of that name counts too: reading it then fails as a file
// system error instead of the file passing as absent.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string fileURL(const fs::path& file) {
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  if (error) absolute = file;
  std::string url = "file://";
  for (const fs::path& component : absolute.relative_path()) {
    url += "/";
    url += percentEncodedPathComponent(component.string());
  }
  return url;
}

std::optional<std::string> chatTemplate(const fs::path& folder) {
  const fs::path jinja = folder / "chat_template.jinja";
  if (present(jinja)) {
    // An unreadable template file means no template, and the JSON form is
    // not consulted in its place.
    try {
      std::string text = readFollowingLinks(jinja, kChatTemplateBytes);
      if (korvello::text::isValidUtf8(text)) return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  const fs::path json = folder / "chat_template.json";
  if (!present(json)) return std::nullopt;
  try {
    return LanguageModelConfigurationFromHub::readJSONConfig(json, kChatTemplateBytes).child("chatTemplate").asString();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

LanguageModelConfigurationFromHub::Configurations loadFolderUntranslated(const fs::path& folder) {
  LanguageModelConfigurationFromHub::Configurations configurations;
  if (present(folder / "config.json")) {
    configurations.modelConfig =
        LanguageModelConfigurationFromHub::readJSONConfig(folder / "config.json", kModelConfigBytes);
  }
  if (!present(folder / "tokenizer.json")) throw HubClientError::configurationMissing("tokenizer.json");
  configurations.tokenizerData =
      LanguageModelConfigurationFromHub::readJSONConfig(folder / "tokenizer.json", kTokenizerDataBytes);
  if (present(folder / "tokenizer_config.json")) {
    configurations.tokenizerConfig =
        LanguageModelConfigurationFromHub::readJSONConfig(folder / "tokenizer_config.json", kTokenizerConfigBytes);
  }
  if (std::optional<std::string> text = chatTemplate(folder)) {
    Config::Dictionary entries;
    if (configurations.tokenizerConfig) {
      entries = configurations.tokenizerConfig->asDictionary().value_or(Config::Dictionary{});
    }
    entries[BinaryDistinctString("chat_template")] = Config(*text);
    configurations.tokenizerConfig = Config(std::move(entries));
  }
  return configurations;
}

Task<LanguageModelConfigurationFromHub::Configurations> loadRepository(std::string modelName, std::string revision,
                                                                        HubApiWrapper hubApi) {
  std::string folder;
  try {
    Task<std::string> snapshotting =
        hubApi.snapshot(HubApiWrapper::Repo{modelName, HubApiWrapper::RepoType::models}, revision,
                        LanguageModelConfigurationFromHub::repositoryPatterns(), nullptr);
    folder = co_await std::move(snapshotting);
  } catch (const korvello::HttpTransportError& error) {
    // The hub's own failures are `HubClientError`s and pass as they are; a
    // failed transfer is a network error whatever its cause.
    throw HubClientError::networkError(error);
  }
  co_return LanguageModelConfigurationFromHub::loadFolder(folder);
}

}  // namespace

const std::vector<std::string>& LanguageModelConfigurationFromHub::repositoryPatterns() {
  static const std::vector<std::string> patterns = {"config.json", "tokenizer_config.json", "chat_template.jinja",
                                                    "chat_template.json", "tokenizer.json"};
  return patterns;
}

// Loading reads and parses files: it runs on the shared pool rather than on
// the constructing task's executor, which may be the main actor.
LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(std::string modelName, std::string revision,
                                                                     HubApiWrapper hubApi)
    : configPromise_(korvello::spawn(
          korvello::TaskPriority::medium, korvello::globalExecutor(),
          [modelName = std::move(modelName), revision = std::move(revision), hubApi = std::move(hubApi)]() {
            return loadRepository(modelName, revision, hubApi);
          })) {}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(fs::path modelFolder, HubApiWrapper)
    : configPromise_(korvello::spawn(korvello::TaskPriority::medium, korvello::globalExecutor(),
                                     [modelFolder = std::move(modelFolder)]() -> Task<Configurations> {
                                       co_return loadFolder(modelFolder);
                                     })) {}

Task<LanguageModelConfigurationFromHub::Configurations> LanguageModelConfigurationFromHub::configurations() const {
  return configPromise_.value();
}

Task<std::optional<Config>> LanguageModelConfigurationFromHub::tokenizerConfigWithClass() const {
  Task<Configurations> loading = configPromise_.value();
  Configurations loaded = co_await std::move(loading);
  co_return tokenizerConfigWithClass(loaded);
}

Task<std::optional<std::string>> LanguageModelConfigurationFromHub::modelType() const {
  Task<Configurations> loading = configPromise_.value();
  Configurations loaded = co_await std::move(loading);
  co_return modelType(loaded);
}

std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfigWithClass(const Configurations& loaded) {
  if (loaded.tokenizerConfig) {
    const std::optional<Config> named = loaded.tokenizerConfig->childIfPresent("tokenizerClass");
    if (named && named->kind() == Config::Kind::string) return loaded.tokenizerConfig;
  }
  const std::optional<std::string> type = modelType(loaded);
  if (!type) return loaded.tokenizerConfig;
  // Repositories that publish only "tokenizer.json" (a summarization model's)
  // still name their family in the model configuration.
  Config::Dictionary entries;
  if (loaded.tokenizerConfig) entries = loaded.tokenizerConfig->asDictionary().value_or(Config::Dictionary{});
  entries[BinaryDistinctString("tokenizer_class")] = Config(korvello::text::capitalizedWords(*type) + "Tokenizer");
  return Config(std::move(entries));
}

std::optional<std::string> LanguageModelConfigurationFromHub::modelType(const Configurations& loaded) {
  if (!loaded.modelConfig) return std::nullopt;
  return loaded.modelConfig->child("modelType").asString();
}

Config LanguageModelConfigurationFromHub::readJSONConfig(const fs::path& file, std::size_t maximumBytes) {
  const korvello::JsonLimits limits{.maximumBytes = maximumBytes, .maximumValues = kMaxValues};
  const std::string bytes = readFollowingLinks(file, limits.maximumBytes);
  try {
    korvello::requireWithinJsonLimits(bytes, limits);
  } catch (const korvello::JsonError& error) {
    // Too deep or too many values is the file's shape, not a login page:
    // no token helps.
    const std::string url = fileURL(file);
    throw HubClientError::jsonSerialization(url, "JSON Serialization failed for " + url + ": " + error.what());
  }
  // The parser keeps a byte-order mark inside a string as it stands, so a
  // string that begins with one reaches the value with exactly one; the
  // bytes need no preparing.
  Config config;
  try {
    config = Config::fromJsonText(bytes);
  } catch (const korvello::JsonError&) {
    const std::string url = fileURL(file);
    throw HubClientError::jsonSerialization(
        url, "JSON Serialization failed for " + url +
                 ". Please verify that you have set the MODEL_HUB_TOKEN environment variable.");
  }
  if (config.kind() != Config::Kind::dictionary) throw HubClientError::parse();
  return config;
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadFolder(
    const fs::path& folder) {
  try {
    return loadFolderUntranslated(folder);
  } catch (const HubClientError&) {
    throw;
  } catch (const korvello::JsonError& error) {
    throw HubClientError::parseError(std::string("Invalid JSON format: ") + error.what());
  } catch (const std::exception&) {
    throw HubClientError::fileSystemError(std::current_exception());
  }
}

}  // namespace brintholm
