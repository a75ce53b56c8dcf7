#include "services/summaries/summary_server_configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/bundle/bundle.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

void writeText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

bool acceptsOrigin(const std::string& origin) {
  try {
    return SummaryServerConfiguration::fromOrigin(origin).origin == origin;
  } catch (const SummaryServerError& error) {
    EXPECT_EQ(error, SummaryServerError::configuration());
    return false;
  }
}

TEST(SummaryServerConfigurationTest, AnOriginIsHttpsOrLoopbackHttpWithNothingButAnEmptyOrRootPath) {
  const std::pair<const char*, bool> cases[] = {
      {"https://summary.example.com", true},
      {"https://summary.example.com/", true},
      {"HTTPS://summary.example.com", true},
      {"https://summary.example.com:8443", true},
      {"https://", true},  // no host: this check does not ask for one
      {"https://summary.example.com/v1", false},
      {"https://user@summary.example.com", false},
      {"https://user:secret@summary.example.com", false},
      {"https://summary.example.com?x=1", false},
      {"https://summary.example.com#part", false},
      {"http://127.0.0.1:8080", true},
      {"http://localhost", true},
      {"http://[::1]:9000", true},
      {"http://LOCALHOST", false},
      {"http://example.com", false},
      {"http://", false},
      {"ftp://summary.example.com", false},
      {"summary.example.com", false},
      {"", false},
      {"https://summary example.com", false},
  };
  for (const auto& [origin, accepted] : cases) {
    EXPECT_EQ(acceptsOrigin(origin), accepted) << origin;
  }
}

TEST(SummaryServerConfigurationTest, RequestURLsAppendThePathsComponentsToTheOrigin) {
  EXPECT_EQ(SummaryServerConfiguration::fromOrigin("https://h.example").url("/v1/session"), "https://h.example/v1/session");
  EXPECT_EQ(SummaryServerConfiguration::fromOrigin("https://h.example/").url("/v1/session/"),
            "https://h.example/v1/session");
  EXPECT_EQ(SummaryServerConfiguration::fromOrigin("HTTPS://h.example:8443").url("v1/auth/guest"),
            "HTTPS://h.example:8443/v1/auth/guest");
  EXPECT_EQ(SummaryServerConfiguration::fromOrigin("HTTPS://h.example:8443").scheme(), "https");
}

class SummaryBundleTest : public ::testing::Test {
protected:
  // A bundle with the given information key and, when given, the override file.
  Bundle bundle(std::optional<BundleInfoValue> origin, std::optional<std::string> acceptanceFile = std::nullopt) {
    const std::string resources = joinPath(dir_.path(), "resources-" + std::to_string(++count_));
    createDirectories(resources);
    if (acceptanceFile) writeText(joinPath(resources, "AcceptanceServices.json"), *acceptanceFile);
    std::map<std::string, BundleInfoValue, std::less<>> info;
    if (origin) info.emplace("SummaryServiceOrigin", *origin);
    return Bundle(std::string(Bundle::kApplicationIdentifier), std::move(info), resources);
  }

  std::optional<std::string> configured(const Bundle& bundle, const std::vector<std::string>& production = {}) {
    try {
      return SummaryServerConfiguration::fromBundle(bundle, production).origin;
    } catch (const SummaryServerError& error) {
      EXPECT_EQ(error, SummaryServerError::configuration());
      return std::nullopt;
    }
  }

  static std::string acceptance(const std::string& origin, int version = 1) {
    return "{\"schema_version\": " + std::to_string(version) + ", \"origin\": \"" + origin + "\"}";
  }

  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("summary-configuration-test");
  int count_ = 0;
};

TEST_F(SummaryBundleTest, TheInformationKeyMustBeExactlyHttps) {
  EXPECT_EQ(configured(bundle(std::string("https://summary.example.com"))), "https://summary.example.com");
  EXPECT_EQ(configured(bundle(std::string("HTTPS://summary.example.com"))), std::nullopt);
  EXPECT_EQ(configured(bundle(std::string("http://127.0.0.1:8080"))), std::nullopt);
  EXPECT_EQ(configured(bundle(std::string("https://summary.example.com/v1"))), std::nullopt);
  EXPECT_EQ(configured(bundle(std::nullopt)), std::nullopt);
  EXPECT_EQ(configured(bundle(std::int64_t{443})), std::nullopt);
}

TEST_F(SummaryBundleTest, AnOverrideIsHeldToStricterRulesAndNeverNamesAProductionHost) {
  const std::vector<std::string> production = {"summary.korvello.example", "api.korvello.example"};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://acceptance.example:8443", "https://acceptance.example:8443"},
      {"https://acceptance.example", "https://acceptance.example"},
      {"https://127.0.0.1:9443", "https://127.0.0.1:9443"},
      {"https://[::1]:9443", "https://[::1]:9443"},
      {"https://acceptance.example/", std::nullopt},
      {"https://acceptance.example:", std::nullopt},
      {"https://acceptance.example:0", std::nullopt},
      {"https://acceptance.example:65536", std::nullopt},
      {"https://acceptance.example:65535", "https://acceptance.example:65535"},
      {"https://accept%61nce.example", std::nullopt},
      {"https://acceptance.example\\\\x", std::nullopt},
      {" https://acceptance.example", std::nullopt},
      {"http://127.0.0.1:9443", std::nullopt},
      {"http://LOCALHOST:9443", std::nullopt},
      {"https://SUMMARY.Korvello.Example", std::nullopt},
      {"https://summary.korvello.example.", std::nullopt},
      {"https://api.korvello.example:443", std::nullopt},
      {"https://user@acceptance.example", std::nullopt},
      {"https://acceptance.example?x", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [origin, expected] : cases) {
    // A valid information key never rescues a refused override.
    EXPECT_EQ(configured(bundle(std::string("https://fallback.example"), acceptance(origin)), production), expected)
        << origin;
  }
}

TEST_F(SummaryBundleTest, AnOverrideFileThatCannotBeReadAsVersionOneRefusesTheWholeConfiguration) {
  const std::string valid = "https://fallback.example";
  for (const std::string& file : {acceptance("https://acceptance.example", 2), std::string("not json"),
                                  std::string("[]"), std::string("{\"schema_version\": 1}"),
                                  std::string("{\"schema_version\": \"1\", \"origin\": \"https://a.example\"}"),
                                  std::string("{\"schema_version\": 1, \"origin\": 5}")}) {
    EXPECT_EQ(configured(bundle(valid, file)), std::nullopt) << file;
  }
  EXPECT_EQ(SummaryAcceptanceConfiguration::acceptanceOrigin(bundle(valid)), std::nullopt);
  EXPECT_EQ(configured(bundle(valid)), valid);
}

TEST(SummaryServerErrorTest, HttpErrorsAreEqualOnlyWithTheSameStatusAndCode) {
  EXPECT_EQ(SummaryServerError::http(401, "AUTH_REQUIRED"), SummaryServerError::http(401, "AUTH_REQUIRED"));
  EXPECT_EQ(SummaryServerError::http(500), SummaryServerError::http(500));
  EXPECT_NE(SummaryServerError::http(401, "AUTH_REQUIRED"), SummaryServerError::http(401));
  EXPECT_NE(SummaryServerError::http(401, "A"), SummaryServerError::http(401, "B"));
  EXPECT_NE(SummaryServerError::http(401), SummaryServerError::http(403));
  EXPECT_NE(SummaryServerError::transport(), SummaryServerError::storage());
  EXPECT_EQ(SummaryServerError::storage(), SummaryServerError::storage());
}

TEST(SummaryAcceptanceConfigurationTest, AnyValueOfTheProbeVariableIsRefused) {
  const char* name = SummaryAcceptanceConfiguration::kBackgroundProbeVariable;
  ::unsetenv(name);
  EXPECT_FALSE(SummaryAcceptanceConfiguration::isBackgroundProbeRequested());
  EXPECT_NO_THROW(SummaryAcceptanceConfiguration::validateBackgroundProbe());
  const std::pair<const char*, BackgroundProbeError::Case> cases[] = {
      {"1", BackgroundProbeError::Case::unsupportedBuild},
      {"", BackgroundProbeError::Case::invalidOptIn},
      {"x", BackgroundProbeError::Case::invalidOptIn},
      {"1 ", BackgroundProbeError::Case::invalidOptIn},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv(name, value, 1);
    EXPECT_TRUE(SummaryAcceptanceConfiguration::isBackgroundProbeRequested()) << value;
    try {
      SummaryAcceptanceConfiguration::validateBackgroundProbe();
      ADD_FAILURE() << "accepted \"" << value << "\"";
    } catch (const BackgroundProbeError& error) {
      EXPECT_EQ(error.errorCase(), expected) << value;
    }
  }
  ::unsetenv(name);
}

}  // namespace
}  // namespace korvello
