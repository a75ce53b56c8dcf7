// `Keychain`: secrets kept by service and account, outside every file of the
// application.
//
//   ProductionKeychain keychain;
//   keychain.setSecret("com.korvello.Korvello.summary-session", "active", credential);
//   std::optional<std::string> back = keychain.secret("com.korvello.Korvello.summary-session", "active");
//
// `ProductionKeychain` keeps them in the desktop's secret service (libsecret,
// in the default collection, under a schema of our own with the attributes
// "service" and "account"). Where there is no secret service (no session
// bus, or nobody owns or can start "org.freedesktop.secrets") it keeps them
// in memory for the life of the process instead and says so once in the
// log; a secret itself is never logged. The choice is made at the first use
// and kept.
//
// Thread rule: every member from any thread; calls block their thread for
// the secret service's round trips. Ownership rule: the caller owns the
// keychain; it holds no reference to the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvello {

class KeychainError : public Error {
public:
  // Which call failed; the secret service's own text is in the message.
  enum class Operation { read = 1, write = 2, remove = 3 };
  KeychainError(Operation operation, std::string detail);
  Operation operation() const { return operation_; }

private:
  Operation operation_;
};

class Keychain {
public:
  virtual ~Keychain() = default;
  // The stored secret; nullopt when there is no such item. Throws `KeychainError`.
  virtual std::optional<std::string> secret(std::string_view service, std::string_view account) = 0;
  // Adds the item or replaces its secret. Throws `KeychainError`.
  virtual void setSecret(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removes the item; a missing item is not a failure. Throws `KeychainError`.
  virtual void deleteSecret(std::string_view service, std::string_view account) = 0;
};

class ProductionKeychain final : public Keychain {
public:
  ProductionKeychain();
  ~ProductionKeychain() override;
  ProductionKeychain(const ProductionKeychain&) = delete;
  ProductionKeychain& operator=(const ProductionKeychain&) = delete;

  std::optional<std::string> secret(std::string_view service, std::string_view account) override;
  void setSecret(std::string_view service, std::string_view account, std::string_view secret) override;
  void deleteSecret(std::string_view service, std::string_view account) override;

  // True once the first use found no secret service and memory holds the secrets.
  bool isKeptInMemory();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
