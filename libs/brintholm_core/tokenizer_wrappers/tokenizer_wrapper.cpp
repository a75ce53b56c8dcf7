#include "libs/brintholm_core/tokenizer_wrappers/tokenizer_wrapper.h"

#include "libs/brintholm_core/language_model_configuration.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"

namespace brintholm {

using korvello::Task;

namespace {

struct LoadedConfiguration {
  Config tokenizerConfig;
  Config tokenizerData;
};

// The configuration with its class fallback, then the data, both from the
// loader's one loading. Without a tokenizer configuration or a model type,
// data whose model section names its model is read as the reference reads
// it, alone.
Task<LoadedConfiguration> loadedConfiguration(const LanguageModelConfigurationFromHub& loader) {
  Task<std::optional<Config>> configuring = loader.tokenizerConfigWithClass();
  std::optional<Config> tokenizerConfig = co_await std::move(configuring);
  Task<LanguageModelConfigurationFromHub::Configurations> loading = loader.configurations();
  LanguageModelConfigurationFromHub::Configurations configurations = co_await std::move(loading);
  if (!tokenizerConfig) {
    if (!namesTokenizingModel(configurations.tokenizerData)) throw TokenizerError::missingConfig();
    tokenizerConfig = Config(Config::Dictionary{});
  }
  co_return LoadedConfiguration{std::move(*tokenizerConfig), std::move(configurations.tokenizerData)};
}

}  // namespace

Task<TokenizerWrapper> AutoTokenizerWrapper::fromPretrained(std::string repository, HubApiWrapper hubApi, bool strict) {
  const LanguageModelConfigurationFromHub loader(std::move(repository), "main", std::move(hubApi));
  Task<LoadedConfiguration> loading = loadedConfiguration(loader);
  LoadedConfiguration loaded = co_await std::move(loading);
  co_return TokenizerWrapper{makeTokenizer(loaded.tokenizerConfig, loaded.tokenizerData, strict)};
}

Task<TokenizerWrapper> AutoTokenizerWrapper::fromModelFolder(std::filesystem::path modelFolder, HubApiWrapper hubApi,
                                                             bool strict) {
  const LanguageModelConfigurationFromHub loader(std::move(modelFolder), std::move(hubApi));
  Task<LoadedConfiguration> loading = loadedConfiguration(loader);
  LoadedConfiguration loaded = co_await std::move(loading);
  // A folder never takes the class choice: it is always the general class.
  co_return TokenizerWrapper{std::make_shared<PreTrainedTokenizer>(loaded.tokenizerConfig, loaded.tokenizerData, strict)};
}

}  // namespace brintholm
