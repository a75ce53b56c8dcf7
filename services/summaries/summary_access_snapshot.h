// `SummaryAccessSnapshot`: the account behind a session credential as the
// summary service answers it: the account's identifier and whether it is a
// guest or a registered account. JSON {"account_id": UUID text,
// "principal_kind": "guest" | "registered"}; other keys are ignored.
// Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/uuid.h"

namespace korvello {

struct SummaryAccessSnapshot {
  enum class PrincipalKind { guest, registered };

  Uuid accountID;
  PrincipalKind principalKind = PrincipalKind::guest;

  // Nullopt when the text is not such an object (a key missing or of another
  // type, an identifier that is no UUID, another principal kind).
  static std::optional<SummaryAccessSnapshot> decode(std::string_view json);
  std::string encode() const;

  friend bool operator==(const SummaryAccessSnapshot&, const SummaryAccessSnapshot&) = default;
};

}  // namespace korvello
