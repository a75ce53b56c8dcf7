// `LanguageModelConfigurationFromHub`: the JSON configuration of a language
// model, read from a local model folder or from a model repository that it
// first brings up to date through the hub: the model configuration
// ("config.json", optional), the tokenizer configuration
// ("tokenizer_config.json", amended with a chat template from
// "chat_template.jinja" or else "chat_template.json") and the tokenizer data
// ("tokenizer.json", required).
//
//   LanguageModelConfigurationFromHub loader("owner/name", "main", hubApi);
//   std::optional<Config> config = co_await loader.tokenizerConfigWithClass();
//
// A repository is fetched with only the five files above. Failures arrive as
// `HubClientError`: a transport failure of the hub as `networkError`, the
// hub's own errors unchanged, a file that does not parse as
// `jsonSerialization`, a top level that is no object as `parse`, a file that
// cannot be read as `fileSystemError`. A chat template that cannot be read
// is skipped. A string that begins with a byte-order mark keeps exactly one.
//
// Thread rule: construction starts one loading task on the shared pool; its
// accessors may be awaited from any task, by several at once, and all share
// that one result (a failed loading throws its error at every access).
// Ownership rule: the task owns copies of the constructor's arguments; the
// object must outlive each await of its accessors.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/brintholm_core/config.h"
#include "libs/brintholm_core/hub_api_wrapper.h"

namespace brintholm {

class LanguageModelConfigurationFromHub {
public:
  struct Configurations {
    std::optional<Config> modelConfig;
    std::optional<Config> tokenizerConfig;
    Config tokenizerData;
  };

  // The files a repository is fetched with, in this order.
  static const std::vector<std::string>& repositoryPatterns();

  // The repository `modelName` (owner/name) at `revision`.
  LanguageModelConfigurationFromHub(std::string modelName, std::string revision, HubApiWrapper hubApi);
  // A local model folder; the hub client is not asked.
  LanguageModelConfigurationFromHub(std::filesystem::path modelFolder, HubApiWrapper hubApi);

  korvello::Task<Configurations> configurations() const;
  // The tokenizer configuration; without a string "tokenizer_class" but
  // with a model type, one with "tokenizer_class" set to the model type's
  // capitalized words and "Tokenizer" ("t5" gives "T5Tokenizer"), which
  // is all it holds when the repository has no tokenizer configuration.
  // Nothing when there is neither a configuration nor a model type.
  korvello::Task<std::optional<Config>> tokenizerConfigWithClass() const;
  // The model configuration's "model_type" when it is a string.
  korvello::Task<std::optional<std::string>> modelType() const;
  // The same two of configurations at hand.
  static std::optional<Config> tokenizerConfigWithClass(const Configurations& configurations);
  static std::optional<std::string> modelType(const Configurations& configurations);

  // One JSON file whose top level is an object, of at most `maximumBytes`,
  // within core's depth bound and of at most 4 Mi values in its arrays and
  // objects. Throws what reading throws (`korvello::FileError`, EFBIG for a
  // file past `maximumBytes`), and `HubClientError::jsonSerialization`
  // (nesting or values past their bound included, saying so) or `parse`. The loading bounds each file by its
  // kind: "config.json" and "chat_template.json" (and ".jinja") 1 MiB,
  // "tokenizer_config.json" 8 MiB, "tokenizer.json" 64 MiB, the default.
  static Config readJSONConfig(const std::filesystem::path& file, std::size_t maximumBytes = std::size_t{64} << 20);
  // The folder loading on its own, failures translated as above.
  static Configurations loadFolder(const std::filesystem::path& folder);

private:
  korvello::TaskHandle<Configurations> configPromise_;
};

}  // namespace brintholm
