// `SummaryServerConfiguration`: the one origin (scheme, host, optional port,
// nothing else) at which the summary service is reached, and
// `SummaryAcceptanceConfiguration`, the options of acceptance builds: an
// origin override from the bundle resource "AcceptanceServices.json", held
// to stricter rules and refused for the maker's production hosts, and the
// refusal of background probes.
//
//   std::optional<SummaryServerConfiguration> configuration;
//   try { configuration = SummaryServerConfiguration::fromBundle(Bundle::main()); } catch (const SummaryServerError&) {}
//   std::string url = configuration->url("/v1/session");
//
// Every refusal is `SummaryServerError::configuration()`, without detail.
// Immutable values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/durable_file_system.h"
#include "core/error.h"

namespace korvello {

class Bundle;

// The production hosts of the summary service that an override may not
// name: a build setting (KORVELLO_SUMMARY_PRODUCTION_HOSTS), empty unless
// the build gives them.
const std::vector<std::string>& summaryProductionHosts();

struct SummaryServerConfiguration {
  // Exactly as accepted; request paths are appended to it.
  std::string origin;

  // https (any letter case) with any host, or http to 127.0.0.1, localhost
  // or ::1 exactly as written; no user, password, query or fragment; a path
  // that is empty or "/".
  static SummaryServerConfiguration fromOrigin(std::string origin);
  // The override when the bundle carries one, else the information key
  // "SummaryServiceOrigin", whose scheme must be exactly "https". The
  // override is read through `fileSystem`.
  static SummaryServerConfiguration fromBundle(const Bundle& bundle,
                                               const std::vector<std::string>& productionHosts = summaryProductionHosts(),
                                               DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // The origin followed by the path's components: "/v1/session" on
  // "https://host" and on "https://host/" alike gives "https://host/v1/session".
  std::string url(std::string_view path) const;
  // The origin's scheme in lower case, the only one its requests may use.
  std::string scheme() const;

  friend bool operator==(const SummaryServerConfiguration&, const SummaryServerConfiguration&) = default;
};

class BackgroundProbeError : public Error {
public:
  enum class Case { invalidOptIn = 1, unsupportedBuild = 2 };
  explicit BackgroundProbeError(Case c);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

struct SummaryAcceptanceConfiguration {
  // The override origin, or nullopt when the bundle has no
  // "AcceptanceServices.json"; once the file exists every problem with it
  // throws `configuration`.
  static std::optional<std::string> acceptanceOrigin(
      const Bundle& bundle, const std::vector<std::string>& productionHosts = summaryProductionHosts(),
      DurableFileSystem& fileSystem = *DurableFileSystem::production());

  // The variable's name, which asks for a background probe.
  static constexpr const char* kBackgroundProbeVariable = "KORVELLO_BACKGROUND_PROBE";
  // Throws `BackgroundProbeError` whenever the variable is present: "1"
  // gives `unsupportedBuild`, any other value (empty too) `invalidOptIn`.
  static void validateBackgroundProbe();
  static bool isBackgroundProbeRequested();
  // What start-up writes to standard error before it ends with status 1.
  static constexpr std::string_view kBackgroundProbeRefusal = "Invalid background probe configuration\n";
};

}  // namespace korvello
