#include "platform/store/model_container.h"

#include <stdio.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/file_error.h"
#include "core/file_url.h"
#include "core/posix_file.h"
#include "platform/store/container_state.h"
#include "platform/store/sqlite_support.h"
#include "platform/store/store_metadata.h"

namespace korvello::store {

namespace {

using detail::quotedIdentifier;

std::string_view columnType(const Property& property) {
  if (property.kind == Property::Kind::toOne) return "INTEGER";
  switch (property.type) {
    case AttributeType::uuid: return "BLOB";
    case AttributeType::string: return "TEXT";
    case AttributeType::date:
    case AttributeType::double_: return "REAL";
    case AttributeType::boolean:
    case AttributeType::int64: return "INTEGER";
  }
  return "BLOB";
}

std::string describe(const std::map<std::string, std::vector<std::uint8_t>>& hashes) {
  std::string text;
  for (const auto& [name, hash] : hashes) {
    if (!text.empty()) text += ", ";
    text += name + "=" + toHex(hash.data(), hash.size()).substr(0, 12);
  }
  return text;
}

// Builds the complete new store beside its final path and renames it into
// place without replacing anything: a crash leaves either no store or a
// whole one, and a file that appeared meanwhile is never overwritten. The
// file steps around SQLite's own go through `fileSystem`.
void createStore(const Schema& schema, const std::string& path, DurableFileSystem& fileSystem) {
  constexpr auto kWrite = StoreError::Kind::writeFailed;
  std::string directory = parentPath(path);
  if (directory.empty()) directory = ".";
  std::string temporary = joinPath(directory, "." + lastPathComponent(path) + "." + Uuid::random().uuidString() + ".tmp");
  // Whatever fails before the rename leaves neither the temporary nor its journal.
  struct Leftovers {
    DurableFileSystem& fileSystem;
    std::string temporary;
    bool kept = false;
    ~Leftovers() {
      for (const std::string& file : {temporary + "-journal", temporary}) {
        if (kept && file == temporary) continue;
        try {
          fileSystem.removeFile(FileURL::file(file));
        } catch (...) {
        }
      }
    }
  } leftovers{fileSystem, temporary};
  // SQLite would create the file 0644, and its journal, "-wal" and "-shm"
  // take the store's mode: an empty file made 0600 here is a new database
  // to SQLite and keeps all of them private.
  try {
    fileSystem.createFile(FileURL::file(temporary), 0600)->close();
  } catch (const FileError& error) {
    throw StoreError(kWrite, path, error.what());
  }
  {
    auto db = detail::Database::open(temporary, detail::Database::Mode::readWriteCreate, kWrite);
    db.exec("PRAGMA synchronous=FULL", kWrite);
    db.exec("BEGIN", kWrite);
    for (const Entity* entity : schema.entities()) {
      std::string sql = "CREATE TABLE " + quotedIdentifier(entity->name()) + " (\"pk\" INTEGER PRIMARY KEY";
      for (const auto& property : entity->properties()) {
        sql += ", " + quotedIdentifier(property.name) + " " + std::string(columnType(property));
      }
      sql += ")";
      db.exec(sql, kWrite);
    }
    db.exec(std::string("CREATE TABLE ") + quotedIdentifier(kStoreMetadataTable) +
                " (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" BLOB NOT NULL)",
            kWrite);
    auto insert = db.prepare(std::string("INSERT INTO ") + quotedIdentifier(kStoreMetadataTable) + " VALUES (?, ?)", kWrite);
    for (const auto& [name, hash] : modelVersionHashes(schema)) {
      insert.reset();
      insert.bindText(1, kModelVersionHashKeyPrefix + name);
      insert.bind(2, std::string(hash.begin(), hash.end()));
      insert.step(kWrite);
    }
    db.exec("COMMIT", kWrite);
  }
  try {
    fileSystem.renameWithoutReplacing(FileURL::file(temporary), FileURL::file(path));
  } catch (const FileError& error) {
    if (error.errnoValue() == EEXIST) return;  // someone else's file: opened and judged as any other
    throw StoreError(kWrite, path, std::string("rename: ") + errnoText(error.errnoValue()));
  }
  leftovers.kept = true;
  try {
    // Through a link as before: the data root may be one.
    fileSystem.synchronizeDirectory(FileURL::directory(fileSystem.resolvingSymbolicLinks(FileURL::directory(directory))));
  } catch (const Error& error) {
    throw StoreError(kWrite, path, error.what());
  }
}

}  // namespace

ModelContainer::ModelContainer(std::shared_ptr<detail::ContainerState> state) : state_(std::move(state)) {
  mainContext_ = std::make_unique<ModelContext>(*this);
}

ModelContainer::~ModelContainer() = default;

SaveSubscription::SaveSubscription(SaveSubscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

SaveSubscription& SaveSubscription::operator=(SaveSubscription&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void SaveSubscription::cancel() {
  auto state = state_.lock();
  state_.reset();
  if (!state || id_ == 0) return;
  std::lock_guard lock(state->mutex);
  std::erase_if(state->saveObservers, [&](const auto& entry) { return entry.first == id_; });
  id_ = 0;
}

SaveSubscription ModelContainer::observeSaves(std::function<void(const SaveNotice&)> onSave) {
  SaveSubscription subscription;
  std::lock_guard lock(state_->mutex);
  subscription.id_ = state_->nextSaveObserver++;
  subscription.state_ = state_;
  state_->saveObservers.emplace_back(subscription.id_,
                                     std::make_shared<const std::function<void(const SaveNotice&)>>(std::move(onSave)));
  return subscription;
}

namespace detail {

void announceSave(const std::shared_ptr<ContainerState>& state, SaveNotice notice) {
  {
    std::lock_guard lock(state->mutex);
    if (state->saveObservers.empty()) return;
  }
  // The observers are read when the notice runs, so that one dropped in the
  // meantime is not called.
  MainActor::executor().enqueue(
      [weak = std::weak_ptr<ContainerState>(state), notice = std::move(notice)] {
        auto state = weak.lock();
        if (!state) return;
        std::vector<std::uint64_t> ids;
        {
          std::lock_guard lock(state->mutex);
          for (const auto& entry : state->saveObservers) ids.push_back(entry.first);
        }
        for (auto id : ids) {
          std::shared_ptr<const std::function<void(const SaveNotice&)>> observer;
          {
            std::lock_guard lock(state->mutex);
            for (const auto& entry : state->saveObservers) {
              if (entry.first == id) observer = entry.second;
            }
          }
          // Called without the lock: an observer may save or subscribe.
          if (observer) (*observer)(notice);
        }
      },
      TaskPriority::medium);
}

}  // namespace detail

const Schema& ModelContainer::schema() const { return state_->schema; }
const std::string& ModelContainer::path() const { return state_->path; }

std::unique_ptr<ModelContainer> ModelContainer::open(const Schema& schema, const std::string& path,
                                                     DurableFileSystem& fileSystem) {
  if (!detail::checkStoreFile(path)) {
    createStore(schema, path, fileSystem);
    detail::checkStoreFile(path);
  }
  auto state = std::make_shared<detail::ContainerState>(schema, path);
  {
    auto db = detail::Database::open(path, detail::Database::Mode::readWrite, StoreError::Kind::unreadable);
    // Until the file is known to be ours nothing may be written to it, not
    // even a checkpoint of its write-ahead log.
    db.setCheckpointOnClose(false);
    auto found = detail::readModelVersionHashes(db);
    auto expected = modelVersionHashes(schema);
    if (found != expected) {
      throw StoreError(StoreError::Kind::unknownSchema, path,
                       "model version hashes " + describe(found) + " are not " + describe(expected));
    }
    if (db.isReadOnly()) throw StoreError(StoreError::Kind::writeFailed, path, "the store is read-only");
    db.exec("PRAGMA journal_mode=WAL", StoreError::Kind::writeFailed);
    db.setCheckpointOnClose(true);
    for (const Entity* entity : schema.entities()) {
      auto max = db.prepare("SELECT MAX(\"pk\") FROM " + quotedIdentifier(entity->name()), StoreError::Kind::readFailed);
      max.step(StoreError::Kind::readFailed);
      state->nextPrimaryKey.push_back(max.isNull(0) ? 1 : max.columnInt64(0) + 1);
    }
  }
  return std::unique_ptr<ModelContainer>(new ModelContainer(std::move(state)));
}

}  // namespace korvello::store
