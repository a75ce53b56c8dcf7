// `FakeKeychain`: the keychain of tests. Items live in a map the test can
// read; every call is recorded ("read|write|remove service/account"); a
// predicate makes chosen calls fail with `KeychainError`.
//
// Thread rule: every member from any thread (guarded by `mutex_`).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/keychain.h"

namespace korvello::testing {

class FakeKeychain final : public Keychain {
public:
  using Operation = KeychainError::Operation;
  // Called before each call, outside the lock; true makes that call fail
  // and change nothing.
  using FailurePredicate = std::function<bool(Operation, const std::string& account)>;

  std::optional<std::string> secret(std::string_view service, std::string_view account) override;
  void setSecret(std::string_view service, std::string_view account, std::string_view secret) override;
  void deleteSecret(std::string_view service, std::string_view account) override;

  void failWhen(FailurePredicate predicate);
  std::vector<std::string> calls() const;
  void clearCalls();
  // Every item, keyed by (service, account).
  std::map<std::pair<std::string, std::string>, std::string> items() const;

private:
  void enter(Operation operation, std::string_view service, std::string_view account);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  FailurePredicate failWhen_;
  std::vector<std::string> calls_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace korvello::testing
