/*
 * Checks both loading entries end to end against a fake hub that serves fixture tokenizer files
 * over a loopback endpoint. The fixture class sets what the hub serves, runs the coroutines to
 * completion on the test's thread, and turns expected exceptions into values. A hub load downloads
 * into the scratch directory, and the folder loads then read that same directory, so a folder load
 * needs the hub load of its repository to have run before it. Results are held against fixed ids
 * or against a tokenizer built directly from the same fixture files.
 */
#include "libs/brintholm_core/tokenizer_wrappers/tokenizer_wrapper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "core/unique_fd.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/hub_client_error.h"
#include "libs/brintholm_core/testing/fake_hub.h"
#include "libs/brintholm_core/tokenizers/llama_tokenizer.h"
#include "libs/brintholm_core/tokenizers/tokenizer_error.h"
#include "platform/netmonitor/testing/fake_network_monitor.h"

namespace brintholm {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using testing::FakeHub;
using Ids = std::vector<std::int64_t>;

// Forty characters that are all valid hexadecimal digits, so it has the shape of a full Git commit
// hash.
const std::string kCommit(40, 'c');

// KORVELLO_TOKENIZER_TESTDATA is a macro that must expand to the test data folder; "llama" and
// "tokenizer.json" give <that folder>/llama/tokenizer.json.
std::string wrapperFixtureFile(const std::string& fixture, const std::string& file) {
  std::string path = KORVELLO_TOKENIZER_TESTDATA;
  path.append("/").append(fixture).append("/").append(file);
  return korvello::readFileContents(path);
}

// A loopback port that takes no connections: bound, never listening, held
// for the test so that no other server can take it meanwhile.
class ClosedPort {
public:
  // The address is zero-initialized, so bind sees port 0 and the system picks a free port;
  // getsockname then writes the chosen one back into the same address. The conditions are
  // evaluated left to right, so a failed socket call is never bound.
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
  // Has to stay open for the object's life: closing it would give the port back to the system.
  korvello::UniqueFd fd_;
  int port_ = 0;
};

// The certificate authority file is a process-wide setting, so the constructor points it at the
// fake hub's certificate and the destructor clears it again, which keeps one test from influencing
// the next.
class TokenizerWrapperTest : public ::testing::Test {
protected:
  TokenizerWrapperTest() : scratch_(korvello::PrivateScratchDirectory::create("tokenizer-wrapper-test")), hub_(scratch_.path()) {
    HubSettings::setCertificateAuthorityFile(hub_.certificatePath());
  }
  ~TokenizerWrapperTest() override { HubSettings::setCertificateAuthorityFile(std::nullopt); }

  // The first argument is the download base that repoFolder also assumes; the two must change
  // together. Without an endpoint the calls go to the fake hub.
  HubApiWrapper hubApi(std::optional<std::string> endpoint = std::nullopt) const {
    return HubApiWrapper(scratch_.path() + "/base", std::nullopt, endpoint.value_or(hub_.endpoint()), false);
  }

  // A repository of the fixture's two files, with replacements and extras.
  void serve(const std::string& repo, const std::string& fixture, std::vector<FakeHub::File> more = {}) {
    std::vector<FakeHub::File> files = {
        {.path = "tokenizer_config.json", .content = wrapperFixtureFile(fixture, "tokenizer_config.json"), .etag = "c1"},
        {.path = "tokenizer.json", .content = wrapperFixtureFile(fixture, "tokenizer.json"), .etag = "d1"}};
    // An extra file whose path matches one of the two defaults takes its place; otherwise it is
    // appended. Passing a new "tokenizer_config.json" and a "config.json" thus serves three files,
    // not four.
    for (FakeHub::File& file : more) {
      auto same = std::find_if(files.begin(), files.end(), [&](const FakeHub::File& f) { return f.path == file.path; });
      if (same != files.end()) {
        *same = std::move(file);
      } else {
        files.push_back(std::move(file));
      }
    }
    hub_.setRepository(repo, "main", kCommit, std::move(files));
  }

  // The lambda captures by reference, which is sound because it and the locals it refers to live
  // until blockingWait has returned the finished wrapper.
  TokenizerWrapper fromPretrained(const std::string& repo, bool strict = true,
                                  std::optional<std::string> endpoint = std::nullopt) const {
    HubApiWrapper api = hubApi(std::move(endpoint));
    return korvello::testing::blockingWait([&]() -> Task<TokenizerWrapper> {
      Task<TokenizerWrapper> loading = AutoTokenizerWrapper::fromPretrained(repo, api, strict);
      TokenizerWrapper wrapper = co_await std::move(loading);
      co_return wrapper;
    });
  }

  // Tests pass the folder that an earlier fromPretrained call has filled, so this reads what was
  // really downloaded rather than the fixture directory.
  TokenizerWrapper fromFolder(const fs::path& folder, bool strict = true) const {
    HubApiWrapper api = hubApi();
    return korvello::testing::blockingWait([&]() -> Task<TokenizerWrapper> {
      Task<TokenizerWrapper> loading = AutoTokenizerWrapper::fromModelFolder(folder, api, strict);
      TokenizerWrapper wrapper = co_await std::move(loading);
      co_return wrapper;
    });
  }

  // Mirrors the layout the download uses below the base folder: "o/llama" ends up in
  // <scratch>/base/models/o/llama.
  fs::path repoFolder(const std::string& repo) const { return fs::path(scratch_.path()) / "base" / "models" / repo; }

  // Returns a copy of the caught E so that a test can inspect it. An exception of another type
  // passes through and fails the test, and an action that throws nothing ends in the runtime_error
  // below, which lies outside the try block and so cannot be mistaken for E.
  template <class E>
  static E thrown(const std::function<void()>& action) {
    try {
      action();
    } catch (const E& error) {
      return error;
    }
    throw std::runtime_error("nothing thrown of the expected type");
  }

  // Members are built in this order and destroyed in reverse: hub_ is constructed from the path of
  // scratch_, so scratch_ has to be declared before it and outlive it.
  korvello::testing::FakeNetworkPath path_{true};
  korvello::PrivateScratchDirectory scratch_;
  FakeHub hub_;
};

// The pointer form of dynamic_cast yields null for another class instead of throwing.
bool isLlama(const TokenizerWrapper& wrapper) {
  return dynamic_cast<const LlamaPreTrainedTokenizer*>(wrapper.impl.get()) != nullptr;
}

// Seven files are served and four of them may be fetched; weights, the sentencepiece model and the
// readme must stay untouched. The downloaded folder is then loaded again to show that the entry,
// not the files, decides between the Llama variant and the general class.
TEST_F(TokenizerWrapperTest, AHubRepositoryFetchesOnlyTheFiveFilesAndBuildsTheClassItNames) {
  korvello::Json config = korvello::parseJson(wrapperFixtureFile("llama", "tokenizer_config.json"));
  config["tokenizer_class"] = "LlamaTokenizerFast";
  serve("o/llama", "llama",
        {{.path = "tokenizer_config.json", .content = config.dump(), .etag = "c2"},
         {.path = "config.json", .content = R"({"model_type": "llama"})", .etag = "m1"},
         {.path = "chat_template.jinja", .content = "{{ messages }}", .etag = "j1"},
         {.path = "model.safetensors", .content = "weights", .etag = "w1"},
         {.path = "tokenizer.model", .content = "sentencepiece", .etag = "s1"},
         {.path = "README.md", .content = "# readme", .etag = "r1"}});

  const TokenizerWrapper hub = fromPretrained("o/llama");
  EXPECT_TRUE(isLlama(hub));
  EXPECT_EQ(hub.encode("Hello world!"), (Ids{1, 15, 20, 21}));

  std::vector<std::string> fetched;
  for (const FakeHub::Request& request : hub_.requests()) {
    // Requests below /api/ are not file downloads and are left out of the comparison.
    if (request.path.starts_with("/api/")) continue;
    fetched.push_back(request.method + " " + request.path);
  }
  std::sort(fetched.begin(), fetched.end());
  std::vector<std::string> expected;
  // Four names with two methods make eight entries. Both lists are sorted because the order of the
  // downloads is not part of the check, while a repeated or additional request still makes the
  // vectors differ.
  for (const char* name : {"config.json", "tokenizer_config.json", "chat_template.jinja", "tokenizer.json"}) {
    for (const char* method : {"GET ", "HEAD "}) {
      expected.push_back(method + FakeHub::resolvePath("o/llama", "main", name));
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fetched, expected);
  EXPECT_FALSE(fs::exists(repoFolder("o/llama") / "model.safetensors"));

  // The same files as a local folder: always the general class.
  const TokenizerWrapper folder = fromFolder(repoFolder("o/llama"));
  EXPECT_NE(folder.impl, nullptr);
  EXPECT_FALSE(isLlama(folder));
  EXPECT_NE(dynamic_cast<const PreTrainedTokenizer*>(folder.impl.get()), nullptr);
}

// Walks down the sources of the tokenizer class as each one is taken away: the model type in
// config.json, then the data's own model section, then nothing, which has to be reported as a
// missing configuration. The last part covers a class that is named but unknown.
TEST_F(TokenizerWrapperTest, AModelTypeAloneNamesTheClassAndAMissingConfigurationFailsFirst) {
  korvello::Json config = korvello::parseJson(wrapperFixtureFile("llama", "tokenizer_config.json"));
  // With the class erased, only the "llama" in config.json can lead to the Llama variant.
  config.erase("tokenizer_class");
  serve("o/typed", "llama",
        {{.path = "tokenizer_config.json", .content = config.dump(), .etag = "c3"},
         {.path = "config.json", .content = R"({"model_type": "llama"})", .etag = "m1"}});
  EXPECT_TRUE(isLlama(fromPretrained("o/typed")));

  // No tokenizer configuration: the model type names the class ("BartTokenizer",
  // which the registry lacks, so the data's model decides, strict or not),
  // and without one the data's model section decides alone.
  const std::string data = wrapperFixtureFile("byte_bpe", "tokenizer.json");
  // These lists go to the hub directly, since serve would always add a tokenizer_config.json.
  const std::vector<std::vector<FakeHub::File>> withoutConfiguration = {
      {{.path = "tokenizer.json", .content = data, .etag = "d2"},
       {.path = "config.json", .content = R"({"model_type": "bart"})", .etag = "m2"}},
      {{.path = "tokenizer.json", .content = data, .etag = "d3"}},
  };
  for (std::size_t i = 0; i < withoutConfiguration.size(); ++i) {
    // One repository at a time: the fake hub serves the files of the last one set.
    const std::string repo = "o/unconfigured" + std::to_string(i);
    hub_.setRepository(repo, "main", kCommit, withoutConfiguration[i]);
    for (const bool strict : {true, false}) {
      // Optionals outlive the try block, so a failed load shows up as an empty one, and the
      // message kept in refusal explains it.
      std::optional<TokenizerWrapper> hub, folder;
      std::string refusal;
      ::testing::internal::CaptureStdout();
      // Catching here guarantees that the stdout capture is ended below before ASSERT_TRUE can
      // leave the test.
      try {
        hub = fromPretrained(repo, strict);
        folder = fromFolder(repoFolder(repo), strict);
      } catch (const std::exception& error) {
        refusal = error.what();
      }
      // Empty even when not strict: the data names its own model, so no fallback warning is due.
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << repo;
      ASSERT_TRUE(hub && folder) << repo << ": " << refusal;
      for (const TokenizerWrapper* wrapper : {&*hub, &*folder}) {
        EXPECT_EQ(wrapper->encode("<|endoftext|>"), Ids{50257}) << repo;
        EXPECT_EQ(wrapper->decode(wrapper->encode(" Hello world")), " Hello world") << repo;
      }
    }
  }

  // Data that could never build a tokenizer: the missing configuration is
  // reported before the rest of it is looked at.
  hub_.setRepository("o/bare", "main", kCommit,
                     {{.path = "tokenizer.json", .content = R"({"post_processor": {"type": "Nope"}})", .etag = "d"},
                      {.path = "config.json", .content = R"({"model_type": 7})", .etag = "m3"}});
  // The data has no model section and the model type is the number 7 rather than a string, so
  // neither can stand in for the configuration. The unknown post-processor would fail as well, but
  // must not be reached.
  EXPECT_EQ(thrown<TokenizerError>([&] { fromPretrained("o/bare"); }).errorCode(), TokenizerError::Code::missingConfig);
  EXPECT_EQ(thrown<TokenizerError>([&] { fromFolder(repoFolder("o/bare")); }).errorCode(),
            TokenizerError::Code::missingConfig);

  // The strict flag travels to the model choice, for a class the registry
  // lacks over data whose model names no model either.
  korvello::Json mine = korvello::parseJson(wrapperFixtureFile("byte_bpe", "tokenizer_config.json"));
  mine["tokenizer_class"] = "MyTokenizer";
  korvello::Json unnamed = korvello::parseJson(wrapperFixtureFile("byte_bpe", "tokenizer.json"));
  // "WordLevel" closes the last way to choose a model, leaving the decision to the strict flag: an
  // error with it, a warning and byte-pair encoding without it.
  unnamed["model"]["type"] = "WordLevel";
  serve("o/mine", "byte_bpe",
        {{.path = "tokenizer_config.json", .content = mine.dump(), .etag = "c4"},
         {.path = "tokenizer.json", .content = unnamed.dump(), .etag = "d4"}});
  EXPECT_EQ(thrown<TokenizerError>([&] { fromPretrained("o/mine"); }).errorCode(),
            TokenizerError::Code::unsupportedTokenizer);
  ::testing::internal::CaptureStdout();
  const TokenizerWrapper lenient = fromPretrained("o/mine", false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Tokenizer model class MyTokenizer is not registered, falling back to a standard BPE "
            "implementation.\n");
  EXPECT_EQ(lenient.encode("<|endoftext|>"), Ids{50257});
}

// Each failure is provoked at a different point of the download and has to surface with its own
// HubClientError code, not wrapped in a tokenizer error.
TEST_F(TokenizerWrapperTest, HubFailuresArriveAsHubErrors) {
  serve("o/r", "byte_bpe");
  hub_.setModes({.dropHeadBeforeAnswer = true});
  const HubClientError dropped = thrown<HubClientError>([&] { fromPretrained("o/r"); });
  EXPECT_EQ(dropped.errorCode(), HubClientError::Code::networkError);
  EXPECT_NE(dropped.transportError(), nullptr);

  hub_.setModes({.listingStatus = 404});
  EXPECT_EQ(thrown<HubClientError>([&] { fromPretrained("o/r"); }).errorCode(), HubClientError::Code::fileNotFound);
  hub_.setModes({});

  // Nothing listens on this port, so the connection is refused before any request reaches a hub.
  const ClosedPort closed;
  EXPECT_EQ(thrown<HubClientError>([&] { fromPretrained("o/r", true, closed.endpoint()); }).errorCode(),
            HubClientError::Code::downloadError);
}

// The tokenizer made directly from the fixture files is the yardstick: both wrappers must give its
// results for each forwarded operation, with some ids also pinned to literal values.
TEST_F(TokenizerWrapperTest, BothEntriesBuildTheTokenizerTheFilesDescribeAndForwardEveryOperation) {
  const Config config = Config::fromJsonObject(korvello::parseJson(wrapperFixtureFile("byte_bpe", "tokenizer_config.json")));
  const Config data = Config::fromJsonObject(korvello::parseJson(wrapperFixtureFile("byte_bpe", "tokenizer.json")));
  const auto direct = makeTokenizer(config, data, true);
  const std::string sample = "<|startoftranscript|><|en|><|transcribe|> Hello world's caf\u00E9<|endoftext|>";

  serve("o/whisper", "byte_bpe");
  const TokenizerWrapper hub = fromPretrained("o/whisper");
  const TokenizerWrapper folder = fromFolder(repoFolder("o/whisper"));
  for (const TokenizerWrapper* wrapper : {&hub, &folder}) {
    EXPECT_EQ(wrapper->encode(sample), direct->encode(sample));
    EXPECT_EQ(wrapper->tokenize(sample), direct->tokenize(sample));
    const Ids ids = direct->encode(sample);
    EXPECT_EQ(wrapper->decode(ids), direct->decode(ids));
    EXPECT_EQ(wrapper->decode(ids, true), direct->decode(ids, true));
    EXPECT_EQ(wrapper->convertTokenToId("<|en|>"), 50259);
    EXPECT_EQ(wrapper->convertTokensToIds({"<|en|>", "\u0120Hello"}), direct->convertTokensToIds({"<|en|>", "\u0120Hello"}));
    EXPECT_EQ(wrapper->convertIdToToken(260), "\u0120Hello");
    // An id outside the vocabulary gives nothing, not the unknown token.
    EXPECT_EQ(wrapper->convertIdToToken(99999), std::nullopt);
    EXPECT_EQ(wrapper->convertIdsToTokens({260, 99999}), direct->convertIdsToTokens({260, 99999}));
    EXPECT_EQ(wrapper->bosToken(), direct->bosToken());
    EXPECT_EQ(wrapper->bosTokenId(), 50257);
    EXPECT_EQ(wrapper->eosToken(), "<|endoftext|>");
    EXPECT_EQ(wrapper->eosTokenId(), 50257);
    EXPECT_EQ(wrapper->unknownToken(), "<|endoftext|>");
    EXPECT_EQ(wrapper->unknownTokenId(), 50257);
  }

  // A template post-processor: encode adds the special tokens, decode keeps them.
  serve("o/xlmr", "xlm_roberta");
  const TokenizerWrapper templated = fromPretrained("o/xlmr");
  // Ids 0 and 2 are the <s> and </s> added by the template, as the decoded text below shows;
  // without special tokens only 5, 6 and 9 remain.
  EXPECT_EQ(templated.encode("Hello world!"), (Ids{0, 5, 6, 9, 2}));
  EXPECT_EQ(templated.encode("Hello world!", false), (Ids{5, 6, 9}));
  EXPECT_EQ(templated.decode({0, 5, 6, 9, 2}), "<s> Hello world!</s>");
  EXPECT_EQ(templated.decode({0, 5, 6, 9, 2}, true), "Hello world!");

  // Copies share one tokenizer.
  const TokenizerWrapper copy = templated;
  EXPECT_EQ(copy.impl.get(), templated.impl.get());
}

}  // namespace
}  // namespace brintholm
