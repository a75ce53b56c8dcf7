/*
 * Adapts the termination storage to the registration interface that services use. A registration
 * is bound to one kind; it turns storage tokens into interface tokens when a cleanup is accepted
 * and back again when it completes. The storage is locked anew for each call, so a registration
 * left over after it refuses work.
 */
#include "app/startup/app_termination_cleanup_registrations.h"

namespace korvello {

namespace {

using RegistrationToken = AppTerminationCleanupRegistration::CleanupToken;
using StorageToken = AppTerminationStorage::CleanupToken;

// Both kind lists follow the storage's order.
static_assert(static_cast<int>(RegistrationToken::Kind::modelInstallation) ==
              static_cast<int>(StorageToken::Kind::modelInstallation));
// The conversions below carry a kind over by its number, so a kind added or moved in one enum must
// be added or moved in the other.
static_assert(static_cast<int>(RegistrationToken::Kind::documentSync) ==
              static_cast<int>(StorageToken::Kind::documentSync));

RegistrationToken toRegistrationToken(const StorageToken& token) {
  return RegistrationToken{token.id, static_cast<RegistrationToken::Kind>(token.kind)};
}

StorageToken toStorageToken(const RegistrationToken& token) {
  return StorageToken{token.id, static_cast<StorageToken::Kind>(token.kind)};
}

// A service and its tasks may outlive the application object that owns
// the storage.
class StorageCleanupRegistration final : public AppTerminationCleanupRegistration {
public:
  StorageCleanupRegistration(std::weak_ptr<AppTerminationStorage> storage, StorageToken::Kind kind)
      : storage_(std::move(storage)), kind_(kind) {}

  Attempt registerCleanup(Cleanup cleanup) override {
    // The local shared pointer keeps the storage alive until the call returns. Without a storage
    // the cleanup is dropped and the attempt rejected, just as when the storage itself refuses.
    auto storage = storage_.lock();
    std::optional<StorageToken> token = storage ? storage->registerCleanup(kind_, std::move(cleanup)) : std::nullopt;
    if (!token) return Attempt::rejected();
    return Attempt::accepted(toRegistrationToken(*token));
  }
  // A token of another kind never reaches the storage: the kind is the
  // registration's, fixed at construction.
  void completeCleanup(const RegistrationToken& token) override {
    StorageToken storageToken = toStorageToken(token);
    if (storageToken.kind != kind_) return;
    if (auto storage = storage_.lock()) storage->release(storageToken);
  }
  bool allowsStart() const override {
    auto storage = storage_.lock();
    return storage && storage->allowsNewWork();
  }

private:
  std::weak_ptr<AppTerminationStorage> storage_;
  StorageToken::Kind kind_;
};

}  // namespace

std::shared_ptr<AppTerminationCleanupRegistration> appTerminationCleanupRegistration(AppTerminationStorage& storage,
                                                                                     StorageToken::Kind kind) {
  // `weak_from_this` works only for a storage owned by a shared pointer, as `make` returns it.
  return std::make_shared<StorageCleanupRegistration>(storage.weak_from_this(), kind);
}

}  // namespace korvello
