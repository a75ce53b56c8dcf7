// Internal to the store: small owners of SQLite handles and the mapping of
// SQLite result codes to `StoreError`. SQLite's own header stays in the .cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/store_error.h"
#include "platform/store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvello::store::detail {

class Statement;

// One column read as an attribute type without copying: `kind` is the index
// of the `Value` alternative it becomes (0: absent) and tells which other
// member is set; `text` points into the statement's row and is valid until
// the next step or reset. Trivial, so that a row's worth costs nothing to declare.
struct ColumnCell {
  std::size_t kind;
  std::int64_t integer;  // int64, boolean (0 or 1), date (clock ticks)
  double number;
  std::array<std::uint8_t, 16> uuid;
  std::string_view text;
};

// One connection; used by one thread at a time.
class Database {
public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  enum class Mode { readOnly, readWrite, readWriteCreate };
  // Throws `StoreError` of `failureKind` (or `corrupt` for a non-database).
  static Database open(const std::string& path, Mode mode, StoreError::Kind failureKind);

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // Runs statements without parameters (schema and pragmas only).
  void exec(std::string_view sql, StoreError::Kind failureKind);
  Statement prepare(std::string_view sql, StoreError::Kind failureKind);
  bool isReadOnly() const;
  // Keeps a write-ahead log in place when the connection closes.
  void setCheckpointOnClose(bool enabled);

  [[noreturn]] void fail(int resultCode, StoreError::Kind failureKind, std::string_view what) const;

private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

class Statement {
public:
  Statement() = default;
  Statement(const Database* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }
  void reset();
  // Binds by 1-based position; values are copied.
  void bind(int position, const Value& value);
  void bindInt64(int position, std::int64_t value);
  void bindText(int position, std::string_view text);
  // True while there is a row; throws `StoreError` of `failureKind`.
  bool step(StoreError::Kind failureKind);

  bool isNull(int column) const;
  std::int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  std::string columnText(int column) const;
  std::string columnBlob(int column) const;
  // The column read as the attribute type; absent for NULL or an unusable value.
  Value columnValue(int column, AttributeType type) const;
  ColumnCell columnCell(int column, AttributeType type) const;

private:
  const Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Checks that an existing store file is a readable regular file that starts
// like a SQLite database. False when it does not exist; throws `unreadable`
// or `corrupt` otherwise.
bool checkStoreFile(const std::string& path);

// The model version hashes recorded in the store's metadata table.
std::map<std::string, std::vector<std::uint8_t>> readModelVersionHashes(Database& db);

// Double-quoted SQL identifier (names come from the schema, never from data).
std::string quotedIdentifier(std::string_view identifier);

}  // namespace korvello::store::detail
