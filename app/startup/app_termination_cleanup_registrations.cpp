#include "app/startup/app_termination_cleanup_registrations.h"

namespace korvello {

namespace {

using RegistrationToken = AppTerminationCleanupRegistration::CleanupToken;
using StorageToken = AppTerminationStorage::CleanupToken;

// Both kind lists follow the storage's order.
static_assert(static_cast<int>(RegistrationToken::Kind::modelInstallation) ==
              static_cast<int>(StorageToken::Kind::modelInstallation));
static_assert(static_cast<int>(RegistrationToken::Kind::documentSync) ==
              static_cast<int>(StorageToken::Kind::documentSync));

RegistrationToken toRegistrationToken(const StorageToken& token) {
  return RegistrationToken{token.id, static_cast<RegistrationToken::Kind>(token.kind)};
}

StorageToken toStorageToken(const RegistrationToken& token) {
  return StorageToken{token.id, static_cast<StorageToken::Kind>(token.kind)};
}

}  // namespace

AppTerminationCleanupRegistration appTerminationCleanupRegistration(AppTerminationStorage& storage,
                                                                    StorageToken::Kind kind) {
  // A service and its tasks may outlive the application object that owns
  // the storage.
  std::weak_ptr<AppTerminationStorage> weakStorage = storage.weak_from_this();
  return AppTerminationCleanupRegistration{
      [weakStorage, kind](AppTerminationCleanupRegistration::Cleanup cleanup) {
        auto storage = weakStorage.lock();
        std::optional<StorageToken> token = storage ? storage->registerCleanup(kind, std::move(cleanup)) : std::nullopt;
        if (!token) return AppTerminationCleanupRegistration::Attempt::rejected();
        return AppTerminationCleanupRegistration::Attempt::accepted(toRegistrationToken(*token));
      },
      // A token of another kind never reaches the storage: the kind is the
      // registration's, fixed at construction.
      [weakStorage, kind](const RegistrationToken& token) {
        StorageToken storageToken = toStorageToken(token);
        if (storageToken.kind != kind) return;
        if (auto storage = weakStorage.lock()) storage->release(storageToken);
      },
      appTerminationNewWorkGate(storage),
  };
}

std::function<bool()> appTerminationNewWorkGate(AppTerminationStorage& storage) {
  return [weakStorage = storage.weak_from_this()] {
    auto storage = weakStorage.lock();
    return storage && storage->allowsNewWork();
  };
}

}  // namespace korvello
