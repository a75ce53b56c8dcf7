// The user-defaults store of the application: one JSON object in a file,
// normally "$XDG_CONFIG_HOME/Korvello/defaults.json" (XDG_CONFIG_HOME
// defaulting to "~/.config"). The file is read once at construction and every
// change rewrites it atomically: a temporary sibling is written, fsynced and
// renamed over the file, then the directory is fsynced, so a crash leaves
// either the old or the new file. The file is created 0600 in a 0700
// directory. A missing file reads as an empty store. An unreadable,
// truncated or non-object file is moved aside to "<path>.corrupt" (or
// "<path>.corrupt-2", "-3"…: an earlier copy is never replaced), logged and
// reported by `damage()`; the members of its top-level object that still
// parse, up to the first fault, are kept and written back.
// Used by one thread at a time (the main actor in the application).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/durable_file_system.h"
#include "platform/defaults/user_defaults.h"

namespace korvello {

class FileUserDefaults final : public UserDefaults {
public:
  // `path` is the file; its directory is created on the first write. The
  // file is read, written and set aside through `fileSystem`.
  explicit FileUserDefaults(std::string path,
                            std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());
  ~FileUserDefaults() override;

  std::optional<nlohmann::json> object(std::string_view key) const override;
  void set(std::string_view key, const nlohmann::json& value) override;
  void remove(std::string_view key) override;
  std::optional<Damage> damage() const override { return damage_; }

  const std::string& path() const { return path_; }

  // The file of the standard store ("defaults.json") or of a separately named
  // store ("defaults-<name>.json") under "<configHome>/Korvello". A name that
  // is empty, or holds anything but ASCII letters, digits, ".", "-" and "_",
  // or starts with ".", gives nothing.
  static std::optional<std::string> storePath(const std::string& configHome, std::string_view storeName = {});

  // `userConfigHome`: `$XDG_CONFIG_HOME` when it is an absolute path, else
  // "<home>/.config" with the home directory from an absolute `$HOME` or,
  // failing that, the user database.
  // `getEnvironment` stands in for getenv in tests.
  static std::string configHome(const std::function<const char*(const char*)>& getEnvironment);

private:
  // The file's bytes for `values`; throws `unstorableValue` naming `key`.
  static std::string encode(const std::map<std::string, nlohmann::json, std::less<>>& values, std::string_view key);
  void writeBack(const std::string& bytes);
  // Moves the file to a free "<path>.corrupt…" name; that name, or empty.
  std::string setAside();
  void recordDamage(const std::string& contents);

  std::string path_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
  std::map<std::string, nlohmann::json, std::less<>> values_;
  std::optional<Damage> damage_;
};

}  // namespace korvello
