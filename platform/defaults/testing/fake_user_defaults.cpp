/*
 * Keeps values in a map and logs each `set` and `remove`, even one that changes nothing.
 */
#include "platform/defaults/testing/fake_user_defaults.h"

namespace korvello {

std::optional<nlohmann::json> FakeUserDefaults::object(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void FakeUserDefaults::set(std::string_view key, const nlohmann::json& value) {
  // Goes through `remove`, so the log shows a removal and not a stored null.
  if (value.is_null()) {
    remove(key);
    return;
  }
  values_[std::string(key)] = value;
  writes_.push_back({std::string(key), value});
}

void FakeUserDefaults::remove(std::string_view key) {
  auto found = values_.find(key);
  if (found != values_.end()) values_.erase(found);
  // Recorded even when the key was absent, so tests can see the needless call.
  writes_.push_back({std::string(key), std::nullopt});
}

std::vector<FakeUserDefaults::Write> FakeUserDefaults::writesTo(std::string_view key) const {
  std::vector<Write> result;
  for (const auto& write : writes_)
    if (write.key == key) result.push_back(write);
  return result;
}

}  // namespace korvello
