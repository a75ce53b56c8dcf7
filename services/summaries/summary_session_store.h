// The session with the summary service as a value (`SummarySessionState`),
// and `SummarySessionStore`, which keeps it across launches: the secrets (the
// active credential, and a pending sign-in's credential, verifier and
// exchange code) in the keychain, everything else in "summary-session.json".
//
//   SummarySessionStore store(keychain, dataRoot.appending("summary-session.json", false));
//   if (std::optional<SummarySessionState> state = store.load()) ...
//   store.save(SummarySessionState{.active = makeSummaryCredential(), .isBootstrapPending = true});
//
// A save replaces the file in one rename of a fresh 0600 sibling (created
// exclusively, never through a link), flushed before and after, so the file
// holds the previous state or the new one, never a mix. A file written
// before the secrets moved to the keychain (secrets in the clear) is still
// read, and its secrets are moved at once. Every failure is
// `SummaryServerError::storage()`, without the underlying error.
//
// Thread rule: synchronous, blocking the caller for the file and keychain
// work; one caller at a time (the access controller, on the main actor).
// Ownership rule: the keychain must outlive the store.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/uuid.h"

namespace korvello {

class Keychain;

struct SummarySessionState {
  struct Pending {
    std::string credential;
    std::string verifier;
    std::string clientState;
    std::optional<Uuid> attemptID;
    std::optional<std::string> exchangeCode;
    friend bool operator==(const Pending&, const Pending&) = default;
  };

  std::string active;
  std::optional<Pending> pending;
  // True while the service has not confirmed `active`; absent differs from false.
  std::optional<bool> isBootstrapPending;

  friend bool operator==(const SummarySessionState&, const SummarySessionState&) = default;
};

class SummarySessionStoring {
public:
  virtual ~SummarySessionStoring() = default;
  // The saved state, or nullopt when none is saved. Throws `storage`.
  virtual std::optional<SummarySessionState> load() = 0;
  // Throws `storage`.
  virtual void save(const SummarySessionState& state) = 0;
};

class SummarySessionStore final : public SummarySessionStoring {
public:
  static constexpr const char* kFileName = "summary-session.json";
  // The keychain service of the four secrets; their accounts are below.
  static constexpr const char* kKeychainService = "com.korvello.Korvello.summary-session";
  static constexpr const char* kActiveAccount = "active";
  static constexpr const char* kPendingCredentialAccount = "pending-credential";
  static constexpr const char* kPendingVerifierAccount = "pending-verifier";
  static constexpr const char* kPendingExchangeCodeAccount = "pending-exchange-code";

  // `file`: the session file; its directory is made 0700 when missing. The
  // file is read and written and its directory made through `fileSystem`.
  SummarySessionStore(Keychain& keychain, FileURL file,
                      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  std::optional<SummarySessionState> load() override;
  void save(const SummarySessionState& state) override;

  const FileURL& fileURL() const { return file_; }

private:
  Keychain& keychain_;
  FileURL file_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

// A new credential: 32 bytes of the system's random source in unpadded
// URL-safe Base64, 43 characters of letters, digits, "-" and "_".
std::string makeSummaryCredential();

}  // namespace korvello
