/*
 * Checks the mapping from a session snapshot and a server error to the account page's state,
 * calling the free function directly so that no controller is needed.
 */
#include "app/shell/summary_access_source.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvello {
namespace {

TEST(SummaryAccessStateTest, TheAccountPageSeesTheSessionAndEachErrorAsTheControllerHoldsThem) {
  const SummaryAccessSnapshot guest{Uuid::random(), SummaryAccessSnapshot::PrincipalKind::guest};
  const SummaryAccessSnapshot registered{Uuid::random(), SummaryAccessSnapshot::PrincipalKind::registered};
  // The principal kind is compared as an optional, so a missing session differs from a guest one.
  EXPECT_FALSE(summaryAccessState(std::nullopt, std::nullopt).principalKind.has_value());
  EXPECT_EQ(summaryAccessState(guest, std::nullopt).principalKind, SummaryPrincipalKind::guest);
  EXPECT_EQ(summaryAccessState(registered, std::nullopt).principalKind, SummaryPrincipalKind::registered);
  EXPECT_FALSE(summaryAccessState(registered, std::nullopt).authError.has_value());

  // Pairs each error with the kind the page should see. The HTTP row carries a status and a code,
  // yet the kind alone is compared.
  const struct {
    SummaryServerError error;
    SummaryAuthErrorKind kind;
  } errors[] = {
      {SummaryServerError::http(401, "AUTH_REQUIRED"), SummaryAuthErrorKind::http},
      {SummaryServerError::configuration(), SummaryAuthErrorKind::configuration},
      {SummaryServerError::storage(), SummaryAuthErrorKind::storage},
      {SummaryServerError::transport(), SummaryAuthErrorKind::transport},
      {SummaryServerError::malformedStream(), SummaryAuthErrorKind::malformedStream},
      {SummaryServerError::incompleteStream(), SummaryAuthErrorKind::incompleteStream},
      {SummaryServerError::responseTooLarge(), SummaryAuthErrorKind::responseTooLarge},
      {SummaryServerError::cancelled(), SummaryAuthErrorKind::cancelled},
  };
  // A guest snapshot goes in with each error, which proves that an error leaves the principal kind
  // standing. The number printed on failure tells which row broke.
  for (const auto& row : errors) {
    const SummaryAccessState state = summaryAccessState(guest, row.error);
    EXPECT_EQ(state.authError, row.kind) << static_cast<int>(row.kind);
    EXPECT_EQ(state.principalKind, SummaryPrincipalKind::guest);
  }
}

}  // namespace
}  // namespace korvello
