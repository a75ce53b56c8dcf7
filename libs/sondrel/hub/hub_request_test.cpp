#include "libs/sondrel/hub/hub_request.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/capturing_log_sink.h"
#include "libs/sondrel/hub/hub_tree_lister.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/repository_download.h"

namespace sondrel {
namespace {

using korvello::HttpResponseHead;
using korvello::LogLevel;
using korvello::testing::CapturingLogSink;

// Sets or clears environment variables for one test and restores them.
class ScopedEnvironment {
public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

HttpResponseHead headWith(std::string name, std::string value) {
  HttpResponseHead head;
  head.status = 200;
  head.headers.push_back({std::move(name), std::move(value)});
  return head;
}

TEST(HubToken, FirstPresentVariableWinsEvenWhenEmpty) {
  struct Case {
    std::optional<std::string> hubToken, accessToken, apiToken;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", "b", "c", ""},
      {std::nullopt, "b", "c", "b"},
      {std::nullopt, std::nullopt, "c", "c"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" spaced ", std::nullopt, std::nullopt, " spaced "},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("MODEL_HUB_TOKEN", c.hubToken);
    environment.set("MODEL_HUB_ACCESS_TOKEN", c.accessToken);
    environment.set("MODELHUB_API_TOKEN", c.apiToken);
    EXPECT_EQ(hubAuthToken(), c.expected);
  }
}

TEST(HubToken, RequestsCarryBearerAndNeverAnInjectedLine) {
  ScopedEnvironment environment;
  environment.set("MODEL_HUB_ACCESS_TOKEN", std::nullopt);
  environment.set("MODELHUB_API_TOKEN", std::nullopt);
  struct Case {
    std::string token;
    std::optional<std::string> header;
  };
  const Case cases[] = {{"abc", "Bearer abc"}, {"", "Bearer "}, {"a\r\nX-Injected: 1", std::nullopt}, {"a\nb", std::nullopt}};
  for (const Case& c : cases) {
    CapturingLogSink log;
    environment.set("MODEL_HUB_TOKEN", c.token);
    korvello::HttpRequest request = makeHubRequest("https://127.0.0.1:1/x", 1800, HubSessionConfiguration{});
    std::optional<std::string> sent;
    for (const auto& header : request.headers) {
      if (header.name == "Authorization") sent = header.value;
    }
    EXPECT_EQ(sent, c.header) << c.token;
    EXPECT_EQ(log.contains("hub token holds a line break", LogLevel::error), !c.header.has_value());
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("Injected"), std::string::npos);
  }
}

TEST(HubRequest, BoundsAndSchemesFollowTheAddress) {
  HubSessionConfiguration proxied{ModelRegistry::ProxySettings{ModelRegistry::ProxyEntry{"secure.proxy", 3128},
                                                               ModelRegistry::ProxyEntry{"plain.proxy", 8080}}};
  korvello::HttpRequest https = makeHubRequest("https://hub.example/a", 12.5, proxied);
  EXPECT_EQ(https.allowedSchemes, std::vector<std::string>{"https"});
  EXPECT_EQ(https.proxy, "secure.proxy:3128");
  EXPECT_EQ(https.connectTimeout, std::chrono::milliseconds(12'500));
  EXPECT_EQ(https.idleLimit, std::chrono::milliseconds(12'500));
  EXPECT_FALSE(https.totalLimit);
  EXPECT_TRUE(https.dropAuthorizationAcrossOrigins);
  korvello::HttpRequest http = makeHubRequest("http://hub.example/a", 1800, proxied);
  EXPECT_EQ(http.allowedSchemes, (std::vector<std::string>{"http", "https"}));
  EXPECT_EQ(http.proxy, "plain.proxy:8080");
  EXPECT_EQ(makeHubRequest("https://hub.example/a", 1800, HubSessionConfiguration{}).proxy, "");
}

TEST(LooksLikeHTML, RecognisesPagesByTheirFirstBytes) {
  struct Case {
    std::string body;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"  \n<!DOCTYPE HTML><html>", true},
      {"\xc2\xa0\xe2\x80\xa8<html>", true},  // no-break space, line separator
      {"<HTML><body>", true},
      {"<?xml version=\"1.0\"?>", true},
      {"<htmlish>", true},
      {"[{\"path\":\"a\"}]", false},
      {"{\"error\":1}", false},
      {"<div>", false},
      {"x<html>", false},
      {std::string("\xff<html>"), false},
      {std::string("<html>\xff\xfe"), true},
      {std::string(600, ' ') + "<html>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeHTML(c.body), c.expected) << c.body.substr(0, 40);
}

TEST(RetryAfter, ReadsSecondsOrAnHttpDate) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  struct Case {
    std::string value;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"120", 120.0}, {"1.5", 1.5}, {"-5", 0.0}, {" 120", std::nullopt}, {"nan", 0.0},
      {"inf", std::numeric_limits<double>::infinity()}, {"0x10", 16.0}, {"soon", std::nullopt},
      // 1,700,000,010 and 1,699,999,000 seconds since 1970.
      {"Tue, 14 Nov 2023 22:13:30 GMT", 10.0}, {"Tue, 14 Nov 2023 21:56:40 GMT", 0.0},
      {"Tue, 14 Nov 2023 22:13:30 UTC", 10.0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRetryAfter(headWith("retry-after", c.value), now), c.expected) << c.value;
  EXPECT_EQ(parseRetryAfter(headWith("X-Other", "5"), now), std::nullopt);
}

TEST(ModelRegistry, BaseAddressComesFromSetterThenVariables) {
  ScopedEnvironment environment;
  environment.set("REGISTRY_URL", "https://first.example");
  environment.set("MODEL_REGISTRY_URL", "https://second.example");
  EXPECT_EQ(ModelRegistry::baseURL(), "https://first.example");
  environment.set("REGISTRY_URL", std::nullopt);
  EXPECT_EQ(ModelRegistry::baseURL(), "https://second.example");
  environment.set("MODEL_REGISTRY_URL", std::nullopt);
  EXPECT_EQ(ModelRegistry::resolveModel("Quenmoor/silero-vad-coreml", "vad.onnx"),
            "https://huggingface.co/Quenmoor/silero-vad-coreml/resolve/main/vad.onnx");
  environment.set("REGISTRY_URL", "https://mirror.example/");
  EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main"), "https://mirror.example//api/models/o/r/tree/main");
  environment.set("REGISTRY_URL", "");
  try {
    ModelRegistry::resolveModel("Quenmoor/x", "a");
    FAIL() << "an empty base built an address";
  } catch (const ModelRegistryError& error) {
    EXPECT_STREQ(error.what(), "Invalid URL construction: /Quenmoor/x/resolve/main/a");
  }
  EXPECT_THROW(ModelRegistry::resolveModel("Quenmoor/x", "a b"), ModelRegistryError);
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/s"), "/datasets/d/s/resolve/main");
}

TEST(ModelRegistry, OverridesMatchWholeSegmentsLongestFirst) {
  ModelRegistry::setRepoOverrides({{"Quenmoor", "Mirror"}, {"Quenmoor/vad", "Local/vad-copy"}, {"ds/x", "never"}});
  struct Case {
    const char* id;
    const char* expected;
  };
  const Case cases[] = {
      {"Quenmoor/vad", "Local/vad-copy"},
      {"Quenmoor/vad/sub", "Local/vad-copy/sub"},
      {"Quenmoor/other", "Mirror/other"},
      {"Quenmoorish/x", "Quenmoorish/x"},
      {"Quenmoor", "Mirror"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelRegistry::resolvedRepoPath(c.id), c.expected) << c.id;
  ScopedEnvironment environment;
  environment.set("REGISTRY_URL", "https://hub.example");
  EXPECT_EQ(ModelRegistry::apiDatasets("ds/x", "tree"), "https://hub.example/api/datasets/ds/x/tree");
  EXPECT_EQ(ModelRegistry::resolveDataset("ds/x", "f"), "https://hub.example/datasets/ds/x/resolve/main/f");
  ModelRegistry::setRepoOverrides({});
}

TEST(ModelRegistry, ProxyVariablesGiveEntriesAndNeverLogCredentials) {
  struct Case {
    std::optional<std::string> https, http;
    std::optional<ModelRegistry::ProxySettings> expected;
    std::vector<std::string> logged;
  };
  using ModelRegistry::ProxyEntry;
  using ModelRegistry::ProxySettings;
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {}},
      {"proxy.example:3128", std::nullopt, std::nullopt, {"Invalid HTTPS proxy URL: proxy.example:3128"}},
      {"http://proxy.example", std::nullopt, std::nullopt, {"Invalid HTTPS proxy URL: http://proxy.example"}},
      {"http://user:secret@proxy", std::nullopt, std::nullopt, {"Invalid HTTPS proxy URL: http://proxy"}},
      {"http://s.example:3128", "https://p.example:8080",
       ProxySettings{ProxyEntry{"s.example", 3128}, ProxyEntry{"p.example", 8080}},
       {"Configured HTTPS proxy: s.example:3128", "Configured HTTP proxy: p.example:8080"}},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("https_proxy", c.https);
    environment.set("http_proxy", c.http);
    CapturingLogSink log;
    EXPECT_EQ(ModelRegistry::environmentProxySettings(), c.expected);
    std::vector<std::string> messages;
    for (const auto& line : log.lines()) {
      if (line.category == "ModelRegistry") messages.push_back(line.message);
      EXPECT_EQ(line.message.find("secret"), std::string::npos);
    }
    EXPECT_EQ(messages, c.logged);
  }
  EXPECT_EQ(ModelRegistry::withoutCredentials("u:p@host:1/x@y"), "host:1/x@y");
  EXPECT_EQ(ModelRegistry::withoutCredentials("https://a@b@host?q=@"), "https://host?q=@");
}

TEST(HubTreeLister, NextPageFromLinkHeader) {
  struct Case {
    std::string link;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"<https://h/p1>; rel=\"prev\", <https://h/p3>; rel=\"next\"", "https://h/p3"},
      {"<https://h/P2>; REL=\"NEXT\"", "https://h/P2"},
      {"<https://h/p2>; rel = \"next\"", std::nullopt},
      {"<https://h/p2>; rel=\"last next\"", "https://h/p2"},
      {"<not a url>; rel=\"next\"", std::nullopt},
      {"<https://h/p1>; rel=\"prev\",", std::nullopt},
      {"https://h/p2; rel=next", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HubTreeLister::nextPageURL(headWith("Link", c.link)), c.expected) << c.link;
  EXPECT_EQ(HubTreeLister::nextPageURL(HttpResponseHead{}), std::nullopt);
}

TEST(HubTreeLister, HtmlBodiesAreRejectedWithASnippet) {
  struct Case {
    std::string body;
    std::optional<std::string> snippet;  // nullopt: accepted
  };
  std::string cut = "<html>" + std::string(505, 'a') + "\xc3\xa9" + std::string(87, 'b');  // "é" straddles byte 512
  const Case cases[] = {
      {"  <div>oops</div>\n", "<div>oops</div>"},
      {"\xe3\x80\x80<p>x</p>\xc2\xa0", "<p>x</p>"},  // ideographic and no-break spaces
      {"<!doctype html>" + std::string(200, 'x'), "<!doctype html>" + std::string(85, 'x')},
      {cut, ""},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    try {
      HubTreeLister::rejectHTMLBody(c.body, "folder");
      EXPECT_FALSE(c.snippet) << c.body.substr(0, 30);
    } catch (const DownloadError& error) {
      ASSERT_TRUE(c.snippet) << c.body.substr(0, 30);
      EXPECT_EQ(error.errorCase(), DownloadError::Case::htmlErrorResponse);
      EXPECT_EQ(error.path(), "folder");
      EXPECT_EQ(std::string(error.what()), "ModelHub returned HTML instead of JSON for folder (rate limit or server issue): " + *c.snippet);
    }
  }
}

TEST(RepositoryDownload, InclusionRuleTakesRequiredBundlesAndSideFiles) {
  const std::vector<std::string> rootPatterns{"encoder.mlmodelc/"};
  const std::vector<std::string> subPatterns{"160ms/encoder.mlmodelc/"};
  struct Case {
    const char* path;
    bool isDirectory;
    bool sub;
    bool expected;
  };
  const Case cases[] = {
      {"encoder.mlmodelc", true, false, true},
      {"encoder.mlmodelc/coremldata.bin", false, false, true},
      {"decoder.mlmodelc", true, false, false},
      {"config.json", false, false, true},
      {"notes.txt", false, false, true},
      {"README.md", false, false, false},
      {"160ms", true, true, true},
      {"160ms/encoder.mlmodelc", true, true, true},
      {"160ms/decoder.mlmodelc", true, true, false},
      {"160ms/encoder.mlmodelc/weights/weight.bin", false, true, true},
      {"160ms/vocab.json", false, true, true},
      {"160ms/tokenizer.model", false, true, true},
      {"vocab.json", false, true, false},
      {"320ms", true, true, false},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> sub = c.sub ? std::optional<std::string_view>("160ms") : std::nullopt;
    EXPECT_EQ(ModelHub::shouldIncludeRepositoryPath(c.path, c.isDirectory, sub, c.sub ? subPatterns : rootPatterns),
              c.expected)
        << c.path;
  }
  EXPECT_EQ(ModelHub::looseFilesMissingFromListing({"vocab.json", "a.mlmodelc", "dir/tok.model"}, {"tok.model"}),
            std::set<std::string>{"vocab.json"});
}

}  // namespace
}  // namespace sondrel
