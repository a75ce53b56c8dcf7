/*
 * Identifies a store file by the model version hashes it records. `readStoreModelVersionHashes`
 * first checks the file at the file-system level, then opens it read-only and reads its metadata
 * table; `modelVersionHashes` gives a schema's hashes in the same map form, so the two can be
 * compared directly. A file that is no database and a database without hashes end in different
 * error kinds.
 */
#include "platform/store/store_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_error.h"
#include "core/posix_file.h"
#include "platform/store/sqlite_support.h"

namespace korvello::store {

namespace detail {

bool checkStoreFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file is an answer; other `stat` failures, such as a directory that may not be
    // searched, throw.
    if (errno == ENOENT) return false;
    throw StoreError(StoreError::Kind::unreadable, path, errnoText(errno));
  }
  if (!S_ISREG(st.st_mode)) throw StoreError(StoreError::Kind::unreadable, path, "not a regular file");
  // Non-blocking, so that the open does not hang should the path have become a FIFO since the
  // `stat`.
  UniqueFd owner(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!owner) throw StoreError(StoreError::Kind::unreadable, path, errnoText(errno));
  const int fd = owner.get();
  // Every SQLite database begins with this text; anything else is not a store.
  static constexpr char kMagic[16] = "SQLite format 3";
  char header[16] = {};
  ssize_t n = ::pread(fd, header, sizeof header, 0);
  if (n < 0) throw StoreError(StoreError::Kind::unreadable, path, errnoText(errno));
  // Compares 16 bytes: the 15 characters and the terminating zero. An empty or shorter file also
  // counts as corrupt.
  if (n < static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof header) != 0) {
    throw StoreError(StoreError::Kind::corrupt, path, "not a store database");
  }
  return true;
}

std::map<std::string, std::vector<std::uint8_t>> readModelVersionHashes(Database& db) {
  constexpr auto kRead = StoreError::Kind::readFailed;
  // Looked up first, so that a database without the table is reported as `unknownSchema`;
  // preparing the query below would fail as `readFailed`.
  auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", kRead);
  table.bindText(1, kStoreMetadataTable);
  if (!table.step(kRead)) throw StoreError(StoreError::Kind::unknownSchema, db.path(), "no metadata table");

  std::string prefix = kModelVersionHashKeyPrefix;
  auto rows = db.prepare(std::string("SELECT \"key\", \"value\" FROM ") + quoted(kStoreMetadataTable), kRead);
  std::map<std::string, std::vector<std::uint8_t>> hashes;
  while (rows.step(kRead)) {
    std::string key = rows.columnText(0);
    // Skips other metadata, and a key that is the bare prefix, which would give an empty entity
    // name.
    if (!key.starts_with(prefix) || key.size() == prefix.size()) continue;
    std::string bytes = rows.columnBlob(1);
    hashes[key.substr(prefix.size())] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  if (hashes.empty()) throw StoreError(StoreError::Kind::unknownSchema, db.path(), "no model version hashes");
  return hashes;
}

}  // namespace detail

std::map<std::string, std::vector<std::uint8_t>> readStoreModelVersionHashes(const std::string& path) {
  if (!detail::checkStoreFile(path)) throw StoreError(StoreError::Kind::unreadable, path, errnoText(ENOENT));
  auto db = detail::Database::open(path, detail::Database::Mode::readOnly, StoreError::Kind::unreadable);
  // A read-only look: leave any write-ahead log exactly as it is.
  db.setCheckpointOnClose(false);
  return detail::readModelVersionHashes(db);
}

std::map<std::string, std::vector<std::uint8_t>> modelVersionHashes(const Schema& schema) {
  std::map<std::string, std::vector<std::uint8_t>> hashes;
  for (const auto& [name, digest] : schema.modelVersionHashes()) {
    hashes[name] = std::vector<std::uint8_t>(digest.begin(), digest.end());
  }
  return hashes;
}

}  // namespace korvello::store
