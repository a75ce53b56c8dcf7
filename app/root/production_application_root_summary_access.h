// The root's summary-service access: the session store over the keyring,
// the sign-in client and the controller that holds the session. Private to
// the composition root's files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/root/production_application_root.h"
#include "core/file_system.h"
#include "platform/keychain/keychain.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_authentication_client.h"
#include "services/summaries/summary_server_configuration.h"
#include "services/summaries/summary_session_store.h"

namespace korvello {

struct ProductionApplicationRoot::SummaryAccess {
  SummaryAccess(std::optional<SummaryServerConfiguration> configuration, Keychain* givenKeychain,
                const std::string& dataRoot, std::optional<std::string> caFile)
      : configuration(configuration),
        ownKeychain(givenKeychain ? nullptr : std::make_unique<ProductionKeychain>()),
        store(givenKeychain ? *givenKeychain : *ownKeychain, joinPath(dataRoot, SummarySessionStore::kFileName)),
        authentication(std::move(configuration), {.caFile = std::move(caFile)}),
        controller(SummaryAccessController::make(store, authentication, browser)) {}

  std::optional<SummaryServerConfiguration> configuration;
  std::unique_ptr<Keychain> ownKeychain;
  SummarySessionStore store;
  SummaryAuthenticationClient authentication;
  SummaryWebAuthentication browser;
  std::shared_ptr<SummaryAccessController> controller;
};

}  // namespace korvello
