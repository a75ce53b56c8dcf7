#include "platform/defaults/file_user_defaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "core/user_directories.h"
#include "core/uuid.h"

namespace korvello {
namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Platform", "FileUserDefaults");
  return log;
}

bool isValidStoreName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
  std::string contents;
  try {
    UniqueFd fd = openFile(path_, O_RDONLY);
    contents = readAll(fd.get(), path_);
  } catch (const FileError& error) {
    if (error.errnoValue() == ENOENT) return;
    logger().error("Could not read the preferences: {}", error.what());
    setAside();
    return;
  }
  auto parsed = tryParseJson(contents);
  if (!parsed || !parsed->is_object()) {
    logger().error("The preferences file {} is damaged; starting from the defaults", path_);
    setAside();
    return;
  }
  for (auto& [key, value] : parsed->items()) {
    if (!value.is_null()) values_.emplace(key, std::move(value));
  }
}

void FileUserDefaults::setAside() {
  // The next change rewrites the file with only what is in memory: the
  // unreadable one is kept beside it so that the other preferences can still
  // be recovered by hand.
  const std::string aside = path_ + ".corrupt";
  try {
    renameItemPOSIX(path_, aside);
    logger().error("Moved the unreadable preferences file to {}", aside);
  } catch (const FileError& error) {
    logger().error("Could not move the unreadable preferences file aside: {}", error.what());
  }
}

FileUserDefaults::~FileUserDefaults() = default;

std::optional<Json> FileUserDefaults::object(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void FileUserDefaults::set(std::string_view key, const Json& value) {
  if (value.is_null()) {
    remove(key);
    return;
  }
  // Encoded before anything changes: a value JSON cannot carry is refused and
  // must not stay in memory, where it would break every later write.
  auto changed = values_;
  changed.insert_or_assign(std::string(key), value);
  std::string bytes = encode(changed, key);
  values_ = std::move(changed);
  writeBack(bytes);
}

void FileUserDefaults::remove(std::string_view key) {
  auto changed = values_;
  auto found = changed.find(key);
  if (found != changed.end()) changed.erase(found);
  std::string bytes = encode(changed, key);
  values_ = std::move(changed);
  writeBack(bytes);
}

std::string FileUserDefaults::encode(const std::map<std::string, Json, std::less<>>& values, std::string_view key) {
  Json document = Json::object();
  for (const auto& [name, value] : values) document[name] = value;
  try {
    return document.dump(2) + "\n";
  } catch (const nlohmann::json::exception& error) {
    throw UserDefaultsError(UserDefaultsError::Case::unstorableValue, std::string(key), error.what());
  }
}

void FileUserDefaults::writeBack(const std::string& bytes) {
  const std::string directory = parentPath(path_);
  const std::string temporary =
      joinPath(directory, "." + lastPathComponent(path_) + "." + Uuid::random().uuidString() + ".tmp");
  try {
    createDirectories(directory, 0700);
    RemoveOnExit cleanup(temporary);
    {
      UniqueFd fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      writeAll(fd.get(), bytes, temporary);
      fsyncFd(fd.get(), temporary);
      fd.close(temporary);
    }
    // The rename publishes the whole file at once; the directory fsync makes
    // the new name survive a crash.
    if (::rename(temporary.c_str(), path_.c_str()) != 0) throwFileError("rename", path_, errno);
    cleanup.dismiss();
    fsyncPath(directory);
  } catch (const FileError& error) {
    logger().error("Could not write the preferences: {}", error.what());
  }
}

std::optional<std::string> FileUserDefaults::storePath(const std::string& configHome, std::string_view storeName) {
  std::string directory = joinPath(configHome, "Korvello");
  if (storeName.empty()) return joinPath(directory, "defaults.json");
  if (!isValidStoreName(storeName)) return std::nullopt;
  return joinPath(directory, "defaults-" + std::string(storeName) + ".json");
}

std::string FileUserDefaults::configHome(const std::function<const char*(const char*)>& getEnvironment) {
  // The rule the library's place follows, so that both move together.
  return userConfigHome({getEnvironment, accountHomeDirectory()}).value_or("/.config");
}

}  // namespace korvello
