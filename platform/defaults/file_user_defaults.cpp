#include "platform/defaults/file_user_defaults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/log.h"
#include "core/user_directories.h"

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

// Collects the members of a top-level object as far as the text parses: a
// member whose value is cut off by the fault is left out.
class SalvagingHandler final : public nlohmann::json_sax<Json> {
public:
  std::map<std::string, Json, std::less<>> values;

  bool null() override { return value(nullptr); }
  bool boolean(bool flag) override { return value(flag); }
  bool number_integer(number_integer_t number) override { return value(number); }
  bool number_unsigned(number_unsigned_t number) override { return value(number); }
  bool number_float(number_float_t number, const string_t&) override { return value(number); }
  bool string(string_t& text) override { return value(text); }
  bool binary(binary_t& bytes) override { return value(Json::binary(bytes)); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (open_.empty()) {
      key_ = name;
    } else {
      keys_.back() = name;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  bool value(Json item) {
    if (!insideTop_) return false;
    if (open_.empty()) {
      if (!item.is_null()) values.insert_or_assign(key_, std::move(item));
    } else if (open_.back().is_array()) {
      open_.back().push_back(std::move(item));
    } else {
      open_.back()[keys_.back()] = std::move(item);
    }
    return true;
  }
  bool open(Json container) {
    if (!insideTop_) {
      insideTop_ = container.is_object();
      return insideTop_;
    }
    open_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    if (open_.empty()) return true;
    Json done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return value(std::move(done));
  }

  bool insideTop_ = false;
  std::string key_;
  std::vector<Json> open_;
  std::vector<std::string> keys_;
};

}  // namespace

FileUserDefaults::FileUserDefaults(std::string path, std::shared_ptr<DurableFileSystem> fileSystem)
    : path_(std::move(path)), fileSystem_(std::move(fileSystem)) {
  std::string contents;
  try {
    // A preferences file that is a link to one kept elsewhere is read
    // through it, as it always was; the first write replaces the link.
    const FileURL file = FileURL::file(fileSystem_->resolvingSymbolicLinks(FileURL::file(path_)));
    contents = readFileContents(*fileSystem_, file);
  } catch (const FileError& error) {
    if (error.errnoValue() == ENOENT) return;
    logger().error("Could not read the preferences: {}", error.what());
    recordDamage({});
    return;
  }
  auto parsed = tryParseJson(contents);
  if (!parsed || !parsed->is_object()) {
    logger().error("The preferences file {} is damaged; keeping what can still be read", path_);
    recordDamage(contents);
    return;
  }
  for (auto& [key, value] : parsed->items()) {
    if (!value.is_null()) values_.emplace(key, std::move(value));
  }
}

void FileUserDefaults::recordDamage(const std::string& contents) {
  SalvagingHandler salvage;
  (void)Json::sax_parse(contents, &salvage, Json::input_format_t::json, false);
  values_ = std::move(salvage.values);
  damage_ = Damage{setAside()};
  // Only once the damaged file is safe beside it: what was read now stands
  // in its place, so the next launch reads the same choices.
  if (!damage_->keptAs.empty() && !values_.empty()) {
    try {
      writeBack(encode(values_, {}));
    } catch (const UserDefaultsError& error) {
      logger().error("Could not write back the preferences that were read: {}", error.what());
    }
  }
}

std::string FileUserDefaults::setAside() {
  // The next change rewrites the file with only what is in memory: the
  // unreadable one is kept beside it, never over an earlier one, so that
  // the other preferences can still be recovered by hand.
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string aside = path_ + ".corrupt" + (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
    int error = 0;
    try {
      fileSystem_->renameWithoutReplacing(FileURL::file(path_), FileURL::file(aside));
    } catch (const FileError& failure) {
      error = failure.errnoValue();
    }
    if (error == 0) {
      logger().error("Moved the unreadable preferences file to {}", aside);
      return aside;
    }
    if (error != EEXIST) {
      logger().error("Could not move the unreadable preferences file aside: {}", std::strerror(error));
      return {};
    }
  }
  logger().error("Could not move the unreadable preferences file aside: every name is taken");
  return {};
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
  const FileURL file = FileURL::file(path_);
  try {
    createDirectories(*fileSystem_, file.deletingLastPathComponent(), 0700);
    // The rename publishes the whole file at once; the directory's
    // synchronization makes the new name survive a crash.
    writeDataAtomically(*fileSystem_, bytes, file);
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
