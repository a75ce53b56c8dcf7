// The root's summary-service access: the session store over the keyring,
// the sign-in client and the controller that holds the session. Private to
// the composition root's files.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/root/production_application_root.h"
#include "core/file_system.h"
#include "core/log.h"
#include "platform/keychain/keychain.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_authentication_client.h"
#include "services/summaries/summary_server_configuration.h"
#include "services/summaries/summary_session_store.h"

namespace korvello {

struct ProductionApplicationRoot::SummaryAccess {
  SummaryAccess(std::optional<SummaryServerConfiguration> configuration, Keychain* givenKeychain,
                const FileURL& dataRoot, std::optional<std::string> caFile)
      : configuration(configuration),
        ownKeychain(givenKeychain ? nullptr : std::make_unique<ProductionKeychain>()),
        store(givenKeychain ? *givenKeychain : *ownKeychain,
              dataRoot.appending(SummarySessionStore::kFileName, false), DurableFileSystem::production()),
        authentication(std::move(configuration), {.caFile = std::move(caFile)}),
        controller(SummaryAccessController::make(store, authentication, browser)) {}

  // Whether the build names a summary service; its title and summary
  // features send nothing without one.
  bool isSetUp() const { return configuration.has_value(); }
  // Says once per launch, per feature, that the feature stays idle.
  void noteNotSetUp(std::string_view feature) {
    if (!notSetUpNoted.emplace(feature).second) return;
    static const Logger log("com.korvello.Korvello", "Summaries");
    log.notice("No {} is attempted: no summary service is set up for this build", feature);
  }

  std::optional<SummaryServerConfiguration> configuration;
  std::set<std::string, std::less<>> notSetUpNoted;  // main actor only
  std::unique_ptr<Keychain> ownKeychain;
  SummarySessionStore store;
  SummaryAuthenticationClient authentication;
  SummaryWebAuthentication browser;
  std::shared_ptr<SummaryAccessController> controller;
};

}  // namespace korvello
