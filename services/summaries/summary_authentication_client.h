// `SummaryAuthenticationClient`: the HTTP client of the summary service's
// session endpoints, as the access controller uses them
// (`SummaryAuthenticationServing`):
//
//   GET    /v1/session                 the account behind a credential
//   POST   /v1/auth/guest   body "{}"   registers a credential as a guest
//   DELETE /v1/auth/attempts/<uuid>    cancels an unfinished sign-in attempt
//
// Every request carries "Authorization: Bearer <credential>" and
// "Cache-Control: no-store", is bounded to 30 s as a whole, is not
// redirected, and reads at most 16,384 bytes of answer. Without a
// configuration nothing is sent and `configuration` is thrown. No answer,
// none in time, a longer body, a 2xx that is no snapshot, or cancellation:
// `transport`. A status outside 200-299: `http` with the status and the
// service's code ({"error": {"code": "..."}}) when the body carries one.
//
// The sign-in through the browser is not defined by this build: its two
// operations, and `SummaryWebAuthentication::authenticate`, always fail.
//
// Main actor only: requests are built and answers read on the main actor;
// the transfers run off it. Several requests may be in flight at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "services/summaries/summary_access_snapshot.h"
#include "services/summaries/summary_server_configuration.h"
#include "services/summaries/summary_session_store.h"

namespace korvello {

class SummaryAuthenticationServing {
public:
  virtual ~SummaryAuthenticationServing() = default;
  // Each throws `SummaryServerError`.
  virtual Task<SummaryAccessSnapshot> fetchSession(std::string credential) = 0;
  virtual Task<SummaryAccessSnapshot> startGuestSession(std::string credential) = 0;
  virtual Task<void> cancelAttempt(Uuid attemptID, std::string credential) = 0;
  // The browser sign-in's two steps; nothing in this build calls them.
  virtual Task<SummarySessionState::Pending> startSignInAttempt(std::string provider) = 0;
  virtual Task<std::string> exchangeSignInCode(SummarySessionState::Pending attempt) = 0;
};

// The browser half of a sign-in: presents the service's sign-in page and
// returns the callback address it ended at.
class SummaryWebAuthenticating {
public:
  virtual ~SummaryWebAuthenticating() = default;
  virtual Task<std::string> authenticate(std::string startURL, std::string callbackScheme) = 0;
};

class SummaryWebAuthentication final : public SummaryWebAuthenticating {
public:
  // Always fails with `configuration`: this build starts no web sign-in.
  Task<std::string> authenticate(std::string startURL, std::string callbackScheme) override;
};

class SummaryAuthenticationClient final : public SummaryAuthenticationServing {
public:
  static constexpr std::size_t kMaximumAnswerBytes = 16'384;

  struct Options {
    // The whole exchange of one request.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Tests only: the one certificate file to trust instead of the system's.
    std::optional<std::string> caFile;
  };

  explicit SummaryAuthenticationClient(std::optional<SummaryServerConfiguration> configuration);
  SummaryAuthenticationClient(std::optional<SummaryServerConfiguration> configuration, Options options);

  Task<SummaryAccessSnapshot> fetchSession(std::string credential) override;
  Task<SummaryAccessSnapshot> startGuestSession(std::string credential) override;
  Task<void> cancelAttempt(Uuid attemptID, std::string credential) override;
  Task<SummarySessionState::Pending> startSignInAttempt(std::string provider) override;
  Task<std::string> exchangeSignInCode(SummarySessionState::Pending attempt) override;

  const std::optional<SummaryServerConfiguration>& configuration() const { return configuration_; }

private:
  using Body = std::map<std::string, std::string>;
  // Sends the request and returns the body of a 2xx answer.
  Task<std::string> send(std::string path, std::string method, std::string credential, std::optional<Body> body);
  Task<SummaryAccessSnapshot> requestSnapshot(std::string path, std::string method, std::string credential,
                                              std::optional<Body> body);

  std::optional<SummaryServerConfiguration> configuration_;
  Options options_;
};

// The service's error code of an error answer's body, when it has one:
// {"error": {"code": "<text>"}}; any other body gives none.
std::optional<std::string> summaryServiceErrorCode(std::string_view body);

}  // namespace korvello
