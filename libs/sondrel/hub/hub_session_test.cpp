#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/hub_request.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/testing/child_process.h"
#include "platform/http/testing/loopback_https_server.h"

namespace sondrel {
namespace {

using korvello::testing::LoopbackHttpsServer;

// Each runs in a child of its own, where the session has not been made yet.
const bool kChildScenarios = testing::serveChildScenarios({
    {"hub-session-first-use",
     [] {
       std::vector<const HubSession*> seen(8);
       std::vector<std::thread> threads;
       for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &ModelHub::session(); });
       for (auto& thread : threads) thread.join();
       std::printf("sessions=%zu\n", std::set<const HubSession*>(seen.begin(), seen.end()).size());
     }},
    {"hub-session-fetch",
     [] {
       setHubCertificateFile(std::string(std::getenv("HUB_TEST_CERTIFICATE")));
       try {
         korvello::testing::blockingWait([]() -> korvello::Task<void> {
           korvello::Task<HubBody> fetching = ModelHub::fetchWithAuth(std::string(std::getenv("HUB_TEST_URL")));
           HubBody answer = co_await std::move(fetching);
           std::printf("status=%d\n", answer.response.status);
         });
       } catch (const std::exception& error) {
         std::printf("failed=%s\n", error.what());
       }
     }},
    {"hub-registry",
     [] {
       auto address = [] {
         try {
           return ModelRegistry::resolveModel("Quenmoor/x", "a.bin");
         } catch (const std::exception& error) {
           return "failed=" + std::string(error.what());
         }
       };
       std::printf("address=%s\n", address().c_str());
       if (const char* base = std::getenv("HUB_TEST_SET_BASE")) {
         ModelRegistry::setBaseURL(base);
         std::printf("address=%s\n", address().c_str());
       }
       const char* directory = std::getenv("HUB_TEST_DIRECTORY");
       if (directory == nullptr) return;
       try {
         korvello::testing::blockingWait([directory]() -> korvello::Task<void> {
           korvello::Task<void> downloading = ModelHub::download(Repo::fsmnVad, "sub", std::filesystem::path(directory),
                                                                 DownloadConfig::defaultConfig(), {}, {});
           co_await std::move(downloading);
         });
         std::printf("download=done\n");
       } catch (const HubTransportError& error) {
         std::printf("download=transport %d\n", static_cast<int>(error.transportCode()));
       } catch (const std::exception& error) {
         std::printf("download=%s\n", error.what());
       }
     }},
});

TEST(ModelRegistry, BaseAddressInAFreshProcess) {
  korvello::PrivateScratchDirectory dir = korvello::PrivateScratchDirectory::create("hub-registry-test");
  LoopbackHttpsServer hub(dir.path());
  const std::vector<std::string> proxies = {"https_proxy", "http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  const std::string fsmnTree = "/api/models/" + remotePath(Repo::fsmnVad) + "/tree/main/sub";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset;
    std::string expected;
  };
  const Case cases[] = {
      {"REGISTRY_URL first, an empty setter value silences both",
       {{"REGISTRY_URL", "https://first.example/"}, {"MODEL_REGISTRY_URL", "https://second.example"}, {"HUB_TEST_SET_BASE", ""}},
       {},
       "address=https://first.example//Quenmoor/x/resolve/main/a.bin\n"
       "address=failed=Invalid URL construction: /Quenmoor/x/resolve/main/a.bin\n"},
      {"an empty variable builds nothing, though the next one names a live hub",
       {{"REGISTRY_URL", ""}, {"MODEL_REGISTRY_URL", hub.url("")}, {"HUB_TEST_DIRECTORY", dir.path() + "/empty"}},
       {},
       "address=failed=Invalid URL construction: /Quenmoor/x/resolve/main/a.bin\n"
       "download=Invalid URL construction: " + fsmnTree + "\n"},
      {"neither variable: the public hub",
       {},
       {"REGISTRY_URL", "MODEL_REGISTRY_URL"},
       "address=https://huggingface.co/Quenmoor/x/resolve/main/a.bin\n"},
  };
  for (const Case& c : cases) {
    testing::ChildOptions options{.environment = c.environment, .unsetEnvironment = c.unset};
    options.unsetEnvironment.insert(options.unsetEnvironment.end(), proxies.begin(), proxies.end());
    auto result = testing::runChildScenario("hub-registry", options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, c.expected) << c.name;
  }
  EXPECT_EQ(hub.connectionCount(), 0);
}

TEST(ModelRegistry, ThePublicHubUnreachableFailsTheDownloadWithoutHanging) {
  // A network namespace of its own has no route anywhere.
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user network namespaces here";
  korvello::PrivateScratchDirectory dir = korvello::PrivateScratchDirectory::create("hub-unreachable-test");
  testing::ChildOptions options{
      .environment = {{"HUB_TEST_DIRECTORY", dir.path()}},
      .unsetEnvironment = {"REGISTRY_URL", "MODEL_REGISTRY_URL", "https_proxy", "http_proxy", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy"},
      .launcher = {"unshare", "-rn"}};
  auto result = testing::runChildScenario("hub-registry", options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string prefix = "address=https://huggingface.co/Quenmoor/x/resolve/main/a.bin\ndownload=transport ";
  ASSERT_TRUE(result.standardOutput.starts_with(prefix)) << result.standardOutput;
  const int code = std::stoi(result.standardOutput.substr(prefix.size()));
  const std::set<int> unreachable = {static_cast<int>(HubTransportError::Code::cannotFindHost),
                                     static_cast<int>(HubTransportError::Code::cannotConnectToHost),
                                     static_cast<int>(HubTransportError::Code::dnsLookupFailed),
                                     static_cast<int>(HubTransportError::Code::notConnectedToInternet)};
  EXPECT_TRUE(unreachable.contains(code)) << result.standardOutput;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(HubSession, MadeOnceUnderConcurrentFirstUseAndItsProxyLineKeepsNoPassword) {
  auto result = testing::runChildScenario(
      "hub-session-first-use", {.environment = {{"https_proxy", "http://user:secret@proxy"}}, .unsetEnvironment = {"http_proxy"}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "sessions=1\n");
  // The mirror line; core/log may print the message once more in its own form.
  const std::string line = "[WARN] [Sondrel.ModelRegistry] Invalid HTTPS proxy URL: http://proxy\n";
  const std::size_t first = result.standardError.find(line);
  ASSERT_NE(first, std::string::npos) << result.standardError;
  EXPECT_EQ(result.standardError.find(line, first + 1), std::string::npos) << "the proxies were read twice";
  EXPECT_EQ(result.standardError.find("secret"), std::string::npos);
}

TEST(HubSession, OnlyTheLowerCaseProxyVariablesRouteHubRequests) {
  korvello::PrivateScratchDirectory dir = korvello::PrivateScratchDirectory::create("hub-session-test");
  std::filesystem::create_directories(dir.path() + "/hub");
  std::filesystem::create_directories(dir.path() + "/proxy");
  LoopbackHttpsServer hub(dir.path() + "/hub");
  LoopbackHttpsServer proxy(dir.path() + "/proxy", LoopbackHttpsServer::Mode::plainHttp);
  hub.route("/x", {.body = "ok"});
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::vector<std::string> allProxies = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  struct Case {
    std::string variable;
    bool tunnelled;
  };
  const Case cases[] = {{"https_proxy", true}, {"HTTPS_PROXY", false}, {"ALL_PROXY", false}};
  int proxied = 0;
  int direct = 0;
  for (const Case& c : cases) {
    testing::ChildOptions options;
    for (const auto& name : allProxies) {
      if (name != c.variable) options.unsetEnvironment.push_back(name);
    }
    options.environment = {{c.variable, proxyURL},
                           {"NO_PROXY", "127.0.0.1"},
                           {"no_proxy", "127.0.0.1"},
                           {"HUB_TEST_CERTIFICATE", hub.certificatePath()},
                           {"HUB_TEST_URL", hub.url("/x")}};
    auto result = testing::runChildScenario("hub-session-fetch", options);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    if (c.tunnelled) {
      ++proxied;
      EXPECT_TRUE(result.standardOutput.starts_with("failed=")) << result.standardOutput;  // the proxy refuses
    } else {
      ++direct;
      EXPECT_EQ(result.standardOutput, "status=200\n") << c.variable;
    }
    EXPECT_EQ(static_cast<int>(proxy.requests().size()), proxied) << c.variable;
    EXPECT_EQ(hub.requestCount("/x"), direct) << c.variable;
  }
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].path, "127.0.0.1:" + std::to_string(hub.port()));
}

}  // namespace
}  // namespace sondrel
