/*
 * Exercises the loading of a language model's JSON files by writing small model folders to disk,
 * loading them through the public constructors and checking the resulting values or the typed
 * error. Test bodies build a folder, hand it to a helper that constructs a loader and blocks until
 * its task is done, then compare. Folders come from a scratch directory owned by the fixture, so
 * nothing depends on files outside it. The last test goes through a fake hub instead and changes a
 * setting outside the fixture, which it has to put back before it ends.
 */
#include "libs/brintholm_core/language_model_configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/hub_client_error.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace brintholm {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using Configurations = LanguageModelConfigurationFromHub::Configurations;

// Returns void because ASSERT_TRUE needs that. A failed open ends only this helper, so the calling
// test is marked failed but runs on. O_TRUNC makes a second write to the same path replace the
// first.
void writeModelFile(const fs::path& path, std::string_view bytes) {
  korvello::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  korvello::writeAll(fd.get(), bytes, path.string());
}

// GoogleTest builds a new fixture for each test, so folders and the counter are not shared between
// tests.
class LanguageModelConfigurationTest : public ::testing::Test {
protected:
  LanguageModelConfigurationTest() : scratch_(korvello::PrivateScratchDirectory::create("model-configuration-test")) {}

  // A fresh folder holding the files given (name to content).
  fs::path folderWith(const std::vector<std::pair<std::string, std::string>>& files) {
    // The counter gives m0, m1 and so on, so several folders made in one test never mix their
    // files.
    fs::path folder = fs::path(scratch_.path()) / ("m" + std::to_string(next_++));
    fs::create_directories(folder);
    for (const auto& [name, content] : files) writeModelFile(folder / name, content);
    return folder;
  }

  // The folder constructor ignores its hub wrapper, hence the placeholder path. The lambda may
  // capture the loader by reference because blockingWait returns only when the coroutine has
  // finished, which also keeps the loader alive across the await.
  static Configurations load(const fs::path& folder) {
    const LanguageModelConfigurationFromHub loader(folder, HubApiWrapper("/unused"));
    return korvello::testing::blockingWait([&]() -> Task<Configurations> {
      Task<Configurations> loading = loader.configurations();
      Configurations configurations = co_await std::move(loading);
      co_return configurations;
    });
  }

  // Goes through the member accessor rather than the static overload, so the await of the shared
  // result is covered along with the choice of the class.
  static std::optional<Config> tokenizerConfigWithClass(const fs::path& folder) {
    const LanguageModelConfigurationFromHub loader(folder, HubApiWrapper("/unused"));
    return korvello::testing::blockingWait([&]() -> Task<std::optional<Config>> {
      Task<std::optional<Config>> loading = loader.tokenizerConfigWithClass();
      std::optional<Config> config = co_await std::move(loading);
      co_return config;
    });
  }

  // Hands back the error so a test can check its code and text. An exception of another type is
  // not caught here and fails the test by itself.
  static HubClientError loadError(const fs::path& folder) {
    try {
      load(folder);
    } catch (const HubClientError& error) {
      return error;
    }
    // FAIL() would not compile in a function that returns a value, so the failure is recorded and
    // a stand-by error is returned for the caller's own checks.
    ADD_FAILURE() << "loaded " << folder;
    return HubClientError::unexpectedError();
  }

  // Declared first, so it is built before the scratch directory and destroyed after it.
  korvello::testing::FakeNetworkPath path_{true};
  korvello::PrivateScratchDirectory scratch_;
  int next_ = 0;
};

// A minimal valid "tokenizer.json". Loading throws without that file, so folders meant to succeed,
// or to fail over some other file, include it.
const std::string kData = R"({"model": {"type": "BPE"}})";

TEST_F(LanguageModelConfigurationTest, FolderLoadingReadsThreeFilesAndAmendsTheTemplate) {
  // With only the required file present, both optional configurations stay empty instead of
  // becoming empty dictionaries.
  const Configurations only = load(folderWith({{"tokenizer.json", kData}}));
  EXPECT_EQ(only.modelConfig, std::nullopt);
  EXPECT_EQ(only.tokenizerConfig, std::nullopt);
  EXPECT_EQ(only.tokenizerData.child("model").child("type").asString(), "BPE");

  // A template without a tokenizer configuration creates one that holds nothing else.
  const Configurations jinja = load(folderWith({{"tokenizer.json", kData}, {"chat_template.jinja", "{{ x }}"}}));
  EXPECT_EQ(jinja.tokenizerConfig, Config::dictionary({{"chat_template", "{{ x }}"}}));

  // All sources at once: the ".jinja" text replaces the "old" entry and wins over the JSON form,
  // while the unrelated member "a" survives the amendment.
  const Configurations both = load(folderWith({{"tokenizer.json", kData},
                                               {"tokenizer_config.json", R"({"chat_template": "old", "a": 1})"},
                                               {"chat_template.jinja", "from jinja"},
                                               {"chat_template.json", R"({"chat_template": "from json"})"}}));
  EXPECT_EQ(both.tokenizerConfig, Config::dictionary({{"chat_template", "from jinja"}, {"a", 1}}));

  // The template is looked up as "chatTemplate" and found under that spelling, but it is stored
  // under "chat_template" whichever way the file wrote it.
  const Configurations json = load(folderWith({{"tokenizer.json", kData},
                                               {"config.json", R"({"model_type": "whisper"})"},
                                               {"chat_template.json", R"({"chatTemplate": "camel"})"}}));
  EXPECT_EQ(json.tokenizerConfig, Config::dictionary({{"chat_template", "camel"}}));
  EXPECT_EQ(json.modelConfig, Config::dictionary({{"model_type", "whisper"}}));

  // Templates that cannot be read are skipped; an unreadable ".jinja" also
  // keeps the JSON form from being read.
  const fs::path unreadable = folderWith({{"tokenizer.json", kData}, {"chat_template.json", R"({"chat_template": "j"})"}});
  // A directory passes the existence check and then fails to read, which settles the matter as "no
  // template"; the valid "j" in the JSON form must not show up.
  fs::create_directory(unreadable / "chat_template.jinja");
  EXPECT_EQ(load(unreadable).tokenizerConfig, std::nullopt);
  // These two bytes are readable but not valid UTF-8, so the text is dropped just as an unreadable
  // file is.
  EXPECT_EQ(load(folderWith({{"tokenizer.json", kData}, {"chat_template.jinja", "\xFF\xFE"}})).tokenizerConfig,
            std::nullopt);
  // Three ways to fail: a syntax error, a template that is not a string, and a top level that is
  // no object. Each is absorbed while looking for the template, so the folder still loads.
  for (const char* broken : {"{", R"({"chat_template": 3})", "[]"}) {
    EXPECT_EQ(load(folderWith({{"tokenizer.json", kData}, {"chat_template.json", broken}})).tokenizerConfig,
              std::nullopt)
        << broken;
  }

  // A model folder may be a cache snapshot of links to stored files.
  const fs::path linked = folderWith({});
  writeModelFile(fs::path(scratch_.path()) / "blob", kData);
  // The link's target lies outside the model folder, so this passes only if opening follows links.
  fs::create_symlink(fs::path(scratch_.path()) / "blob", linked / "tokenizer.json");
  EXPECT_EQ(load(linked).tokenizerData, only.tokenizerData);
}

// Covers the order of choice: a string class in the tokenizer configuration wins, then one derived
// from the model type, and failing both the configuration comes back unchanged.
TEST_F(LanguageModelConfigurationTest, TheTokenizerClassFallsBackToTheModelTypeInCapitalizedWords) {
  struct Case {
    const char* tokenizerConfig;
    const char* modelConfig;  // null: no "config.json"
    // Empty when the returned configuration is expected to have no class string.
    std::optional<std::string> expectedClass;
  };
  // Null and 7 are not strings, so they count as no class and are overwritten. "gpt_neox" gives
  // "Gpt_neoxTokenizer" because an underscore does not start a new word. A model type of 5 is
  // ignored, which leaves nothing to derive from.
  const Case cases[] = {
      {R"({})", R"({"model_type": "whisper"})", "WhisperTokenizer"},
      {R"({"x": 1})", R"({"modelType": "t5"})", "T5Tokenizer"},
      {R"({"tokenizer_class": null})", R"({"model_type": "llama"})", "LlamaTokenizer"},
      {R"({"tokenizer_class": 7})", R"({"model_type": "gpt_neox"})", "Gpt_neoxTokenizer"},
      {R"({"tokenizer_class": "BertTokenizerFast"})", R"({"model_type": "t5"})", "BertTokenizerFast"},
      {R"({})", R"({"model_type": 5})", std::nullopt},
      {R"({})", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> files = {{"tokenizer.json", kData},
                                                              {"tokenizer_config.json", c.tokenizerConfig}};
    if (c.modelConfig) files.emplace_back("config.json", c.modelConfig);
    const std::optional<Config> config = tokenizerConfigWithClass(folderWith(files));
    // Every case writes a "tokenizer_config.json", so a configuration comes back even where no
    // class can be derived.
    ASSERT_TRUE(config) << c.tokenizerConfig;
    // Reads by the camel-case name although the derived entry is written as "tokenizer_class"; the
    // lookup accepts either spelling.
    EXPECT_EQ(config->child("tokenizerClass").asString(), c.expectedClass) << c.tokenizerConfig;
  }
  // Without a tokenizer configuration the model type alone names the class.
  EXPECT_EQ(tokenizerConfigWithClass(folderWith({{"tokenizer.json", kData}, {"config.json", R"({"model_type": "bart"})"}})),
            Config::dictionary({{"tokenizer_class", "BartTokenizer"}}));
  // A model configuration without a usable type adds nothing, so the result is absent rather than
  // an empty dictionary.
  for (const char* modelConfig : {R"({"model_type": 5})", R"({})"}) {
    EXPECT_EQ(tokenizerConfigWithClass(folderWith({{"tokenizer.json", kData}, {"config.json", modelConfig}})),
              std::nullopt)
        << modelConfig;
  }
  EXPECT_EQ(tokenizerConfigWithClass(folderWith({{"tokenizer.json", kData}})), std::nullopt);
  // Other members stay beside the derived class.
  EXPECT_EQ(tokenizerConfigWithClass(folderWith({{"tokenizer.json", kData},
                                                 {"tokenizer_config.json", R"({"x": 1})"},
                                                 {"config.json", R"({"model_type": "t5"})"}})),
            Config::dictionary({{"x", 1}, {"tokenizer_class", "T5Tokenizer"}}));
}

TEST_F(LanguageModelConfigurationTest, FailuresBecomeHubErrorsThatEveryAccessorThrows) {
  // The text stops after the colon, a plain syntax error within the depth and value bounds, so it
  // reaches the parser and gets the parser's message.
  const fs::path broken = folderWith({{"tokenizer.json", kData}, {"config.json", "{\"model_type\": "}});
  const HubClientError syntax = loadError(broken);
  EXPECT_EQ(syntax.errorCode(), HubClientError::Code::jsonSerialization);
  // The loader percent-encodes each path component, so this plain comparison holds only while the
  // scratch path has no characters that need encoding.
  const std::string url = "file://" + (broken / "config.json").string();
  EXPECT_EQ(syntax.fileURL(), url);
  EXPECT_EQ(syntax.localizedDescription(), "JSON Serialization failed for " + url +
                                               ". Please verify that you have set the MODEL_HUB_TOKEN environment "
                                               "variable.");

  // Well-formed JSON whose top level is not an object has its own code, distinct from a syntax
  // error.
  EXPECT_EQ(loadError(folderWith({{"tokenizer.json", kData}, {"config.json", "[1, 2]"}})).errorCode(),
            HubClientError::Code::parse);
  EXPECT_EQ(loadError(folderWith({{"tokenizer.json", "\"text\""}})).errorCode(), HubClientError::Code::parse);
  // "config.json" is read first and is fine here, so the error is about the absent required file
  // and carries its name.
  const HubClientError missing = loadError(folderWith({{"config.json", "{}"}}));
  EXPECT_EQ(missing.errorCode(), HubClientError::Code::configurationMissing);
  EXPECT_EQ(missing.text(), "tokenizer.json");

  const fs::path directory = folderWith({{"tokenizer.json", kData}});
  // A directory counts as present, so the loader tries to read it and reports a file system error
  // instead of treating the optional file as absent.
  fs::create_directory(directory / "config.json");
  const HubClientError unreadable = loadError(directory);
  EXPECT_EQ(unreadable.errorCode(), HubClientError::Code::fileSystemError);
  EXPECT_NE(unreadable.localizedDescription().find("config.json"), std::string::npos)
      << unreadable.localizedDescription();

  // One loading, its failure at every accessor.
  const LanguageModelConfigurationFromHub loader(broken, HubApiWrapper("/unused"));
  // Two rounds over two accessors make four awaits of one loading; the stored failure must not be
  // used up by the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(korvello::testing::blockingWait([&]() -> Task<std::optional<std::string>> {
                   Task<std::optional<std::string>> typing = loader.modelType();
                   std::optional<std::string> type = co_await std::move(typing);
                   co_return type;
                 }),
                 HubClientError);
    EXPECT_THROW(korvello::testing::blockingWait([&]() -> Task<std::optional<Config>> {
                   Task<std::optional<Config>> configuring = loader.tokenizerConfigWithClass();
                   std::optional<Config> config = co_await std::move(configuring);
                   co_return config;
                 }),
                 HubClientError);
  }
}

TEST_F(LanguageModelConfigurationTest, AStringThatBeginsWithAByteOrderMarkKeepsExactlyOne) {
  const std::string bom = "\xEF\xBB\xBF";
  // Places the mark before the document, raw at the start of a key, doubled at the start of "s",
  // as a JSON escape in "e" (the raw literal leaves the backslash for the parser) and inside "t".
  const fs::path folder = folderWith({{"tokenizer.json", bom + R"({"model": {"vocab": {")" + bom + R"(x": 1}}, "s": ")" +
                                                             bom + bom + R"(y", "e": "\ufeffz", "t": "a)" + bom +
                                                             "\"}"}});
  const Config data = load(folder).tokenizerData;
  const auto vocab = data.child("model").child("vocab").asDictionary();
  ASSERT_TRUE(vocab);
  // Guards the begin() calls below, which need an entry to exist.
  ASSERT_EQ(vocab->size(), 1u);
  EXPECT_EQ(vocab->begin()->first.string(), bom + "x");
  // The same key seen as UTF-16, where the three-byte mark is the single unit U+FEFF.
  EXPECT_EQ(vocab->begin()->first.value(), u"\uFEFFx");
  // Two marks in the file stay two: the parser neither strips nor adds any.
  EXPECT_EQ(data.child("s").asString(), bom + bom + "y");
  EXPECT_EQ(data.child("e").asString(), bom + "z");
  EXPECT_EQ(data.child("t").asString(), "a" + bom);
}

// An object whose one member holds `levels` nested arrays: 60 KB at 30,000.
std::string nestedArrays(std::size_t levels) {
  // The enclosing object is a level too, so 511 arrays nest 512 deep and 512 arrays nest 513 deep.
  return R"({"model": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST_F(LanguageModelConfigurationTest, FilesPastTheDepthOrSizeBoundFailWithTypedErrors) {
  // The platform reader's depth still loads; one level more is a parse failure,
  // where the conversion into a `Config` used to run off the stack.
  EXPECT_NO_THROW(load(folderWith({{"tokenizer.json", nestedArrays(511)}})));
  // The first count is one level past the bound, the second far past it; both must be refused
  // before the parser builds any values.
  for (std::size_t levels : {std::size_t{512}, std::size_t{30'000}}) {
    const HubClientError deep = loadError(folderWith({{"tokenizer.json", nestedArrays(levels)}}));
    EXPECT_EQ(deep.errorCode(), HubClientError::Code::jsonSerialization) << levels;
    // The refusal names the bound, not a credential that would not help.
    EXPECT_NE(deep.localizedDescription().find("nests deeper than 512 levels"), std::string::npos)
        << deep.localizedDescription();
    EXPECT_EQ(deep.localizedDescription().find("MODEL_HUB_TOKEN"), std::string::npos) << deep.localizedDescription();
  }

  // Each file is bounded by what its kind holds: a model configuration of
  // 2 MiB is refused, a tokenizer file of that size is read.
  const std::string twoMiB = R"({"a": ")" + std::string(2 << 20, 'x') + "\"}";
  for (const char* name : {"config.json", "tokenizer_config.json"}) {
    // Repeats the loader's own limits for these two files, so a change there has to be made here
    // as well.
    const std::size_t bound = std::string_view(name) == "config.json" ? std::size_t{1} << 20 : std::size_t{8} << 20;
    // The wrapping adds nine bytes to the filler, which puts the file just over its bound.
    const std::string text = R"({"a": ")" + std::string(bound, 'x') + "\"}";
    const HubClientError large = loadError(folderWith({{"tokenizer.json", kData}, {name, text}}));
    // The size is checked while reading, before any parsing, so valid JSON that is too long is a
    // file system error and not a serialization one.
    EXPECT_EQ(large.errorCode(), HubClientError::Code::fileSystemError) << name;
    EXPECT_NE(large.localizedDescription().find("too large"), std::string::npos) << large.localizedDescription();
  }
  EXPECT_EQ(load(folderWith({{"tokenizer.json", twoMiB}})).tokenizerData.child("a").asString()->size(),
            std::size_t{2} << 20);
  // Within its size, a tokenizer file of more small values than any
  // published one is refused before a value is built, saying why.
  std::string many = R"({"a": [0)";
  // One leading zero plus 4,194,304 more makes 4,194,305 elements, past the value bound. At two
  // bytes each the text is about 8 MiB, well under the 64 MiB allowed, so only the count can
  // refuse it.
  for (std::size_t i = 0; i < std::size_t{4} << 20; ++i) many += ",0";
  many += "]}";
  const HubClientError crowded = loadError(folderWith({{"tokenizer.json", many}}));
  EXPECT_EQ(crowded.errorCode(), HubClientError::Code::jsonSerialization);
  EXPECT_NE(crowded.localizedDescription().find("more than 4194304 values"), std::string::npos)
      << crowded.localizedDescription();

  // A sparse file past the size bound is refused after one byte more than
  // the bound, whatever its length.
  const fs::path folder = folderWith({{"tokenizer.json", kData}});
  {
    korvello::UniqueFd fd(::open((folder / "config.json").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    // Extends the empty file to 100 MiB without writing data. The enclosing block closes the
    // descriptor before the folder is loaded.
    ASSERT_EQ(::ftruncate(fd.get(), off_t{100} << 20), 0);
  }
  const HubClientError large = loadError(folder);
  EXPECT_EQ(large.errorCode(), HubClientError::Code::fileSystemError);
  EXPECT_NE(large.localizedDescription().find("too large"), std::string::npos) << large.localizedDescription();
}

// Takes the repository constructor's path: the snapshot is fetched from the fake hub and then goes
// through the same folder loading, so the error code must match that of a local folder.
TEST_F(LanguageModelConfigurationTest, AHubServingADeepTokenizerGivesAParseFailure) {
  testing::FakeHub hub(scratch_.path());
  // Not part of the fixture, so it outlasts this test unless it is reset at the end.
  HubSettings::setCertificateAuthorityFile(hub.certificatePath());
  // The model configuration is a valid empty object, which leaves the tokenizer file as the only
  // one that can fail to parse.
  hub.setRepository("o/r", "main", std::string(40, 'c'),
                    {{.path = "config.json", .content = "{}", .etag = "c1"},
                     {.path = "tokenizer.json", .content = nestedArrays(30'000), .etag = "t1"}});
  const LanguageModelConfigurationFromHub loader(
      "o/r", "main", HubApiWrapper(scratch_.path() + "/hub-base", std::string(), hub.endpoint()));
  try {
    korvello::testing::blockingWait([&]() -> Task<Configurations> {
      Task<Configurations> loading = loader.configurations();
      Configurations configurations = co_await std::move(loading);
      co_return configurations;
    });
    // Recorded without leaving the test, so the reset below still runs.
    ADD_FAILURE() << "a 30,000-level tokenizer loaded";
  } catch (const HubClientError& error) {
    EXPECT_EQ(error.errorCode(), HubClientError::Code::jsonSerialization) << error.localizedDescription();
  }
  HubSettings::setCertificateAuthorityFile(std::nullopt);
}

}  // namespace
}  // namespace brintholm
