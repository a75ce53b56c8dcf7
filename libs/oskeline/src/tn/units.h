// The value of the written-to-spoken measure rules' unit tables: how a unit
// symbol is spoken after one and after other quantities.
#pragma once

#include <string_view>
#include <unordered_map>

namespace oskeline::tn {

struct UnitInfo {
  std::string_view singular;
  std::string_view plural;
  bool operator==(const UnitInfo& other) const { return singular == other.singular && plural == other.plural; }
};

using UnitTable = std::unordered_map<std::string_view, UnitInfo>;

}  // namespace oskeline::tn
