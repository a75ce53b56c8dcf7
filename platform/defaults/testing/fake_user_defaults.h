// An in-memory user-defaults store for tests. It records every write (set or
// remove, in order) so that tests can tell a write of an unchanged value from
// no write at all.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/defaults/user_defaults.h"

namespace korvello {

class FakeUserDefaults final : public UserDefaults {
public:
  struct Write {
    std::string key;
    std::optional<nlohmann::json> value;  // nothing: the key was removed
  };

  std::optional<nlohmann::json> object(std::string_view key) const override;
  void set(std::string_view key, const nlohmann::json& value) override;
  void remove(std::string_view key) override;

  // Stores without recording a write (test set-up).
  void preset(std::string_view key, const nlohmann::json& value) { values_[std::string(key)] = value; }

  const std::vector<Write>& writes() const { return writes_; }
  std::vector<Write> writesTo(std::string_view key) const;
  void clearWrites() { writes_.clear(); }

private:
  std::map<std::string, nlohmann::json, std::less<>> values_;
  std::vector<Write> writes_;
};

}  // namespace korvello
