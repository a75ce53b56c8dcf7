/*
 * Turns the account behind a session into its JSON text and back. Decoding yields a whole value or
 * nothing, and encoding writes the same two keys that decoding reads.
 */
#include "services/summaries/summary_access_snapshot.h"

#include "core/json.h"

namespace korvello {

std::optional<SummaryAccessSnapshot> SummaryAccessSnapshot::decode(std::string_view json) {
  std::optional<Json> document = tryParseJson(json);
  if (!document || !document->is_object()) return std::nullopt;
  auto account = document->find("account_id");
  auto kind = document->find("principal_kind");
  // Presence is tested before type, because the end iterator must not be dereferenced.
  if (account == document->end() || kind == document->end() || !account->is_string() || !kind->is_string()) {
    return std::nullopt;
  }
  std::optional<Uuid> id = Uuid::parse(account->get<std::string>());
  if (!id) return std::nullopt;
  const std::string kindText = kind->get<std::string>();
  // The match is exact, so "Guest" gives nullopt.
  if (kindText == "guest") return SummaryAccessSnapshot{*id, PrincipalKind::guest};
  if (kindText == "registered") return SummaryAccessSnapshot{*id, PrincipalKind::registered};
  return std::nullopt;
}

std::string SummaryAccessSnapshot::encode() const {
  Json document = Json::object();
  document["account_id"] = accountID.uuidString();
  // A third principal kind would be written as "registered" until it gets a branch here and in
  // `decode`.
  document["principal_kind"] = principalKind == PrincipalKind::guest ? "guest" : "registered";
  return dumpCompact(document);
}

}  // namespace korvello
