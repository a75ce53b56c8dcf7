// The user-defaults store: flat keys holding JSON values (Booleans, numbers,
// texts, lists). `UserDefaults` is the interface the preferences use; its
// typed reads come in two kinds:
//  - strict reads (`boolValue`, `numberValue`, `textValue`) answer only a
//    value of exactly that kind and treat anything else as absent;
//  - the store's own coercive reads (`coercedBool`, `coercedText`,
//    `textList`), which convert so that values written by hand or by an
//    earlier build still read ("YES" and non-zero numbers read true, a
//    number reads as its decimal text).
// Used by one thread at a time (the main actor in the application).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvello {

// A value the store refused to keep; the store's state is unchanged.
class UserDefaultsError : public Error {
public:
  enum class Case { unstorableValue = 0 };
  UserDefaultsError(Case errorCase, std::string key, std::string reason);
  Case errorCase() const { return case_; }
  const std::string& key() const { return key_; }

private:
  Case case_;
  std::string key_;
};

class UserDefaults {
public:
  virtual ~UserDefaults() = default;

  // The stored value, or nothing when the key is absent.
  virtual std::optional<nlohmann::json> object(std::string_view key) const = 0;
  // Stores a value (a null value removes the key). A value the store cannot
  // encode (a text that is not UTF-8) throws `UserDefaultsError` and changes
  // nothing. A failed write-back is the store's to report; the value stays in
  // memory then.
  virtual void set(std::string_view key, const nlohmann::json& value) = 0;
  virtual void remove(std::string_view key) = 0;

  bool contains(std::string_view key) const { return object(key).has_value(); }

  // The stored preferences could not be read whole at start: a key now
  // absent may have held a value the user chose. `keptAs` names the
  // unreadable copy kept aside (empty when it could not be moved).
  struct Damage {
    std::string keptAs;
  };
  virtual std::optional<Damage> damage() const { return std::nullopt; }

  // Strict reads.
  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<double> numberValue(std::string_view key) const;  // JSON numbers only, never Booleans
  std::optional<std::string> textValue(std::string_view key) const;

  // Coercive reads.
  bool coercedBool(std::string_view key) const;  // absent or unreadable: false
  std::optional<std::string> coercedText(std::string_view key) const;
  std::optional<std::vector<std::string>> textList(std::string_view key) const;  // every element must be text

  void setBool(std::string_view key, bool value);
  void setDouble(std::string_view key, double value);
  void setText(std::string_view key, std::string_view value);
  void setTextList(std::string_view key, const std::vector<std::string>& value);
};

}  // namespace korvello
