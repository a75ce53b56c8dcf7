/*
 * Builds the main bundle from the compiled tables and opens localizations as independent copies,
 * so an opened one stays usable without its bundle.
 */
#include "domain/settings/string_bundle.h"

#include "domain/settings/string_tables.h"

namespace korvello {
namespace {

std::map<std::string, std::string> tableOf(std::span<const LocalizedStringEntry> entries) {
  std::map<std::string, std::string> table;
  // emplace keeps the first of two entries with the same key.
  for (const auto& entry : entries) table.emplace(entry.key, entry.text);
  return table;
}

}  // namespace

std::string LocalizedBundle::localizedString(std::string_view key, std::string_view defaultValue) const {
  auto found = entries_.find(std::string(key));
  return found == entries_.end() ? std::string(defaultValue) : found->second;
}

const StringBundle& StringBundle::main() {
  // A function-local static is built once, on the first call, even when threads race for it.
  static const StringBundle bundle(
      Tables{{"en", tableOf(englishStringTable())}, {"ru", tableOf(russianStringTable())}}, true);
  return bundle;
}

std::shared_ptr<const LocalizedBundle> StringBundle::openLocalization(std::string_view identifier) const {
  // Counted before the lookup, so a failed search counts too.
  ++openCount_;
  auto found = tables_.find(identifier);
  if (found == tables_.end()) return nullptr;
  return std::make_shared<const LocalizedBundle>(
      found->first, std::unordered_map<std::string, std::string>(found->second.begin(), found->second.end()));
}

}  // namespace korvello
