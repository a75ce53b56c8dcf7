/*
 * Wraps a SQLite connection and its prepared statements in move-only owners and turns failing
 * result codes into `StoreError`. A Database is opened and prepares Statements, which run in a
 * cycle of bind, step, column reads and reset. Failures of opening, preparing and stepping meet in
 * `Database::fail`, which picks the error kind and throws. A Statement points back to its Database
 * for this, so the Database must stay at the same address while statements made from it are
 * stepped. `bind` and `columnCell` are two halves of one storage format and must change together.
 */
#include "platform/store/sqlite_support.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvello::store::detail {

// `sqlite3_close_v2` defers the real close while statements are not finalized, so a Statement
// destroyed later can still finalize its handle.
Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Database Database::open(const std::string& path, Mode mode, StoreError::Kind failureKind) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  switch (mode) {
    case Mode::readOnly: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::readWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::readWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  Database db;
  db.path_ = path;
  // SQLite may hand back a handle even when opening fails; `db` already owns it, so the throw
  // below closes it after `fail` has read its message.
  int rc = sqlite3_open_v2(path.c_str(), &db.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_CANTOPEN || rc == SQLITE_PERM || rc == SQLITE_AUTH) failureKind = StoreError::Kind::unreadable;
    db.fail(rc, failureKind, "open");
  }
  sqlite3_extended_result_codes(db.db_, 1);
  // A second connection that writes (another context) waits for the first.
  sqlite3_busy_timeout(db.db_, 5000);
  return db;
}

void Database::fail(int resultCode, StoreError::Kind failureKind, std::string_view what) const {
  // Extended codes keep the primary one in the low byte: SQLITE_IOERR_WRITE is 778, and 778 & 0xff
  // is 10, SQLITE_IOERR.
  int primary = resultCode & 0xff;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) failureKind = StoreError::Kind::corrupt;
  std::string detail(what);
  detail += ": ";
  // The connection's message belongs to its latest failed call, so it is used only when the codes
  // agree; otherwise SQLite's general text for the code stands in.
  detail += db_ && sqlite3_errcode(db_) == resultCode ? sqlite3_errmsg(db_) : sqlite3_errstr(resultCode);
  // A full disk is SQLite's own code, or an I/O error whose system error says so.
  const bool outOfSpace =
      primary == SQLITE_FULL || (primary == SQLITE_IOERR && db_ && isOutOfSpaceErrno(sqlite3_system_errno(db_)));
  throw StoreError(failureKind, path_, detail, outOfSpace);
}

void Database::exec(std::string_view sql, StoreError::Kind failureKind) {
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, failureKind, text);
}

Statement Database::prepare(std::string_view sql, StoreError::Kind failureKind) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement in `sql` is
  // compiled; the null last argument drops whatever follows it.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    fail(rc, failureKind, sql);
  }
  return Statement(this, stmt);
}

// SQLite may open a file read-only although read-write was asked for, as with a write-protected
// file, so the connection is asked and not the mode.
bool Database::isReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Database::setCheckpointOnClose(bool enabled) {
  // The SQLite option is the negative of this parameter: enabling the checkpoint writes 0 to it.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the bindings; clearing them makes a parameter that is not bound again NULL
  // instead of the previous run's value.
  sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int position, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          sqlite3_bind_null(stmt_, position);
        } else if constexpr (std::is_same_v<T, Uuid>) {
          sqlite3_bind_blob(stmt_, position, v.bytes().data(), 16, SQLITE_TRANSIENT);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // `data()` of a `std::string` is never null, so an empty text is stored as an empty text
          // and not as NULL.
          sqlite3_bind_text(stmt_, position, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        } else if constexpr (std::is_same_v<T, Date>) {
          sqlite3_bind_double(stmt_, position, secondsSince1970(v));
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_double(stmt_, position, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          sqlite3_bind_int(stmt_, position, v ? 1 : 0);
        } else {
          sqlite3_bind_int64(stmt_, position, v);
        }
      },
      value);
}

void Statement::bindInt64(int position, std::int64_t value) { sqlite3_bind_int64(stmt_, position, value); }

void Statement::bindText(int position, std::string_view text) {
  sqlite3_bind_text(stmt_, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool Statement::step(StoreError::Kind failureKind) {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run before the throw, so that a statement kept for reuse is not left half run.
  // Its SQL stays readable for the message because it is not finalized.
  sqlite3_reset(stmt_);
  db_->fail(rc, failureKind, sqlite3_sql(stmt_));
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::columnText(int column) const {
  // The text call comes first because it may convert the cell to UTF-8, and the byte count must be
  // that of the converted form. NULL gives an empty string, so only `isNull` tells the two apart.
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string Statement::columnBlob(int column) const {
  auto data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

ColumnCell Statement::columnCell(int column, AttributeType type) const {
  ColumnCell cell;
  // Stays 0 for NULL or an unusable value; the numeric members are then uninitialized, so callers
  // must look at `kind` first.
  cell.kind = 0;
  // One call into the statement per column; the value is this connection's
  // own and read on its thread only.
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  int columnType = sqlite3_value_type(value);
  if (columnType == SQLITE_NULL) return cell;
  auto textOf = [&] {
    auto text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    int size = sqlite3_value_bytes(value);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
  };
  switch (type) {
    case AttributeType::uuid: {
      // Ours are 16-byte blobs; a damaged row's text form is still accepted.
      if (columnType == SQLITE_BLOB && sqlite3_value_bytes(value) == 16) {
        std::memcpy(cell.uuid.data(), sqlite3_value_blob(value), 16);
      } else if (auto id = Uuid::parse(textOf())) {
        cell.uuid = id->bytes();
      } else {
        return cell;
      }
      cell.kind = 1;
      return cell;
    }
    case AttributeType::string:
      cell.kind = 2;
      cell.text = textOf();
      return cell;
    case AttributeType::date: {
      // Beyond the range of the clock type a date is unusable, not a crash.
      std::optional<Date> date = checkedDateFromSecondsSince1970(sqlite3_value_double(value));
      if (!date) return cell;
      cell.kind = 3;
      // Clock ticks, not seconds: `columnValue` builds the Date back from the same count.
      cell.integer = storedDate(*date).time_since_epoch().count();
      return cell;
    }
    case AttributeType::double_:
      cell.kind = 4;
      cell.number = sqlite3_value_double(value);
      return cell;
    case AttributeType::boolean:
      cell.kind = 5;
      cell.integer = sqlite3_value_int64(value) != 0 ? 1 : 0;
      return cell;
    case AttributeType::int64:
      cell.kind = 6;
      cell.integer = sqlite3_value_int64(value);
      return cell;
  }
  return cell;
}

Value Statement::columnValue(int column, AttributeType type) const {
  ColumnCell cell = columnCell(column, type);
  switch (cell.kind) {
    case 1: return Uuid(cell.uuid);
    // Copies the viewed text, so the Value stays valid after the next step.
    case 2: return std::string(cell.text);
    case 3: return Date(Date::duration(cell.integer));
    case 4: return cell.number;
    case 5: return cell.integer != 0;
    case 6: return cell.integer;
    default: return {};
  }
}

// Doubles inner quotes, so that they cannot end the identifier: a"b becomes "a""b".
std::string quotedIdentifier(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace korvello::store::detail
