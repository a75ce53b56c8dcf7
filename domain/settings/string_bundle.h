// Where interface texts live: a base bundle holds one localization directory
// per language ("<identifier>.lproj"), each with its "AppStrings" table. The
// main bundle carries the tables compiled into the application; other bundles
// are built from given tables (tests, tools).
// Bundles are immutable after construction and shareable across threads; the
// main bundle lives for the process. The open counter is atomic.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvello {

// One opened localization directory.
class LocalizedBundle {
public:
  LocalizedBundle(std::string identifier, std::unordered_map<std::string, std::string> entries)
      : identifier_(std::move(identifier)), entries_(std::move(entries)) {}

  const std::string& identifier() const { return identifier_; }
  // The entry of `key` in the "AppStrings" table, else `defaultValue`.
  std::string localizedString(std::string_view key, std::string_view defaultValue) const;
  bool hasEntry(std::string_view key) const { return entries_.find(std::string(key)) != entries_.end(); }

private:
  std::string identifier_;
  std::unordered_map<std::string, std::string> entries_;
};

class StringBundle {
public:
  // Localization identifier ("en", "nb", "zh-Hans") to its table (key to text).
  using Tables = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

  explicit StringBundle(Tables tables, bool isMain = false) : tables_(std::move(tables)), isMain_(isMain) {}

  // The application's own bundle.
  static const StringBundle& main();

  bool isMain() const { return isMain_; }

  // Opens the directory "<identifier>.lproj": its table, or nothing when the
  // bundle has no such directory.
  std::shared_ptr<const LocalizedBundle> openLocalization(std::string_view identifier) const;

  // How many directories were opened or looked for (tests).
  std::size_t openCount() const { return openCount_.load(); }

private:
  Tables tables_;
  bool isMain_;
  mutable std::atomic<std::size_t> openCount_{0};
};

}  // namespace korvello
