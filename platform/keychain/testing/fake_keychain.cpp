/*
 * Imitates a keychain with a map, a call log and an optional failure predicate. The three keychain
 * operations first pass through `enter`, which records the call and may throw, and touch the map
 * only afterwards; a failed call is therefore logged but changes no item. Both steps lock
 * separately, so calls from several threads can interleave between the log entry and the change.
 */
#include "platform/keychain/testing/fake_keychain.h"

#include <fmt/format.h>

namespace korvello::testing {

namespace {

std::string_view operationName(KeychainError::Operation operation) {
  switch (operation) {
    case KeychainError::Operation::read: return "read";
    case KeychainError::Operation::write: return "write";
    case KeychainError::Operation::remove: return "remove";
  }
  return "?";
}

}  // namespace

// The predicate is copied under the lock and run after its release. It may thus call `calls()` or
// `items()`, which would deadlock on the non-recursive mutex otherwise.
void FakeKeychain::enter(Operation operation, std::string_view service, std::string_view account) {
  FailurePredicate predicate;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("{} {}/{}", operationName(operation), service, account));
    predicate = failWhen_;
  }
  // Without a predicate the std::function is empty and tests false; calling it then would throw.
  if (predicate && predicate(operation, std::string(account))) {
    throw KeychainError(operation, fmt::format("injected failure of {} {}", operationName(operation), account));
  }
}

std::optional<std::string> FakeKeychain::secret(std::string_view service, std::string_view account) {
  enter(Operation::read, service, account);
  std::lock_guard lock(mutex_);
  auto found = items_.find({std::string(service), std::string(account)});
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

void FakeKeychain::setSecret(std::string_view service, std::string_view account, std::string_view secret) {
  enter(Operation::write, service, account);
  std::lock_guard lock(mutex_);
  items_[{std::string(service), std::string(account)}] = std::string(secret);
}

void FakeKeychain::deleteSecret(std::string_view service, std::string_view account) {
  enter(Operation::remove, service, account);
  std::lock_guard lock(mutex_);
  items_.erase({std::string(service), std::string(account)});
}

// Replaces the earlier predicate; an empty one ends the injected failures.
void FakeKeychain::failWhen(FailurePredicate predicate) {
  std::lock_guard lock(mutex_);
  failWhen_ = std::move(predicate);
}

// Returns a copy, so the caller's list stays as it is while further calls are recorded.
std::vector<std::string> FakeKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Forgets the log only; items and the failure predicate stay, which lets a test set up state first
// and then check just the later calls.
void FakeKeychain::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::map<std::pair<std::string, std::string>, std::string> FakeKeychain::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace korvello::testing
