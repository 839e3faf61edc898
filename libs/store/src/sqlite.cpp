#include "store/sqlite.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace strovant::store {

namespace detail {

// The compiled statements a connection keeps, by SQL text, the most recently used last. A statement lent
// out has no entry until it comes back; its text waits in `lent` meanwhile, so that coming back costs no
// copy of it. `open` turns false when the connection closes; a statement that comes back after that is
// finalized.
struct StatementCache {
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::vector<Entry> entries;
  std::vector<Entry> lent;
  bool open = true;

  // The idle statement kept for `sql`, taken out of the cache; null when there is none.
  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->sql == sql) {
        sqlite3_stmt* stmt = it->stmt;
        lent.push_back(std::move(*it));
        entries.erase(std::next(it).base());
        return stmt;
      }
    }
    return nullptr;
  }

  // Keeps `stmt` (reset, parameters cleared) as the most recently used; the oldest goes when full. A text
  // kept already (a second statement of it was in use at once) keeps the one it has.
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::string sql;
    if (auto it = std::ranges::find(lent, stmt, &Entry::stmt); it != lent.end()) {
      sql = std::move(it->sql);
      *it = std::move(lent.back());
      lent.pop_back();
    } else if (const char* text = sqlite3_sql(stmt)) {
      sql = text;
    }
    if (!open || std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.sql == sql; })) {
      sqlite3_finalize(stmt);
      return;
    }
    if (entries.size() >= Connection::kStatementCacheSize) {
      sqlite3_finalize(entries.front().stmt);
      entries.erase(entries.begin());
    }
    entries.push_back(Entry{std::move(sql), stmt});
  }

  void close() {
    open = false;
    for (const Entry& e : entries) sqlite3_finalize(e.stmt);
    entries.clear();
  }
};

}  // namespace detail

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Null:
      return "Null";
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
  }
  return "Null";
}

// ---- SqliteError ----

SqliteError SqliteError::failure(int code, sqlite3* db) {
  // sqlite3_errmsg describes the most recent failed call on `db`; without a handle only the code is known.
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db ? sqlite3_extended_errcode(db) : code;
  // A call may fail after another call succeeded on the same handle (a misuse detected before any work);
  // keep the code that the failing call itself returned when the handle has nothing newer.
  if ((extended & 0xff) != (code & 0xff)) extended = code;
  return SqliteError(Kind::Failure, extended, -1, std::move(message));
}

SqliteError SqliteError::failure(int code, std::string message) {
  return SqliteError(Kind::Failure, code, -1, std::move(message));
}

SqliteError SqliteError::invalid_path(std::string message) {
  return SqliteError(Kind::InvalidPath, SQLITE_CANTOPEN, -1, std::move(message));
}

SqliteError SqliteError::no_rows() {
  return SqliteError(Kind::NoRows, SQLITE_ERROR, -1, "Query returned no rows");
}

SqliteError SqliteError::invalid_column_index(int index) {
  return SqliteError(Kind::InvalidColumnIndex, SQLITE_ERROR, index,
                     fmt::format("Invalid column index: {}", index));
}

SqliteError SqliteError::invalid_column_type(int index, std::string_view name, ColumnType found) {
  return SqliteError(
      Kind::InvalidColumnType, SQLITE_ERROR, index,
      fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(found), index, name));
}

SqliteError SqliteError::conversion(int index, ColumnType type, std::string_view cause) {
  return SqliteError(
      Kind::Conversion, SQLITE_ERROR, index,
      fmt::format("Conversion error from type {} at index: {}, {}", column_type_name(type), index, cause));
}

SqliteError SqliteError::out_of_range(int index, int64_t value) {
  return SqliteError(Kind::OutOfRange, SQLITE_ERROR, index,
                     fmt::format("Integer {} out of range at index {}", value, index));
}

// ---- Row ----

namespace {

ColumnType to_column_type(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

}  // namespace

int Row::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string_view Row::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

std::optional<ColumnType> Row::type(int index) const {
  if (index < 0 || index >= column_count()) return std::nullopt;
  return to_column_type(sqlite3_column_type(stmt_, index));
}

SqliteResult<void> Row::check_index(int index) const {
  if (index < 0 || index >= column_count()) return std::unexpected(SqliteError::invalid_column_index(index));
  return {};
}

SqliteResult<void> Row::require(int index, ColumnType want) const {
  if (auto ok = check_index(index); !ok) return ok;
  ColumnType found = to_column_type(sqlite3_column_type(stmt_, index));
  if (found != want)
    return std::unexpected(SqliteError::invalid_column_type(index, column_name(index), found));
  return {};
}

SqliteError Row::conversion_error(int index, std::string_view cause) const {
  return SqliteError::conversion(index, type(index).value_or(ColumnType::Null), cause);
}

SqliteResult<int64_t> Row::integer(int index) const {
  if (auto ok = require(index, ColumnType::Integer); !ok) return std::unexpected(std::move(ok.error()));
  return sqlite3_column_int64(stmt_, index);
}

SqliteResult<uint64_t> Row::count(int index) const {
  auto value = integer(index);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < 0) return std::unexpected(SqliteError::out_of_range(index, *value));
  return static_cast<uint64_t>(*value);
}

SqliteResult<std::optional<int64_t>> Row::optional_integer(int index) const {
  if (auto ok = check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  if (is_null(index)) return std::nullopt;
  return integer(index);
}

SqliteResult<bool> Row::flag(int index) const {
  auto value = integer(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return *value != 0;
}

SqliteResult<double> Row::real(int index) const {
  if (auto ok = check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  switch (*type(index)) {
    case ColumnType::Real:
      return sqlite3_column_double(stmt_, index);
    case ColumnType::Integer:
      return static_cast<double>(sqlite3_column_int64(stmt_, index));
    default:
      return std::unexpected(SqliteError::invalid_column_type(index, column_name(index), *type(index)));
  }
}

SqliteResult<std::string_view> Row::text_view(int index) const {
  if (auto ok = require(index, ColumnType::Text); !ok) return std::unexpected(std::move(ok.error()));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, index));
  std::string_view text(data ? data : "", data ? size : 0);
  size_t bad_at = 0;
  if (!detail::is_valid_utf8(text, &bad_at)) {
    return std::unexpected(conversion_error(index, fmt::format("invalid utf-8 sequence at byte {}", bad_at)));
  }
  return text;
}

SqliteResult<std::string> Row::text(int index) const {
  auto view = text_view(index);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::string(*view);
}

SqliteResult<std::optional<std::string_view>> Row::optional_text_view(int index) const {
  if (auto ok = check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  if (is_null(index)) return std::nullopt;
  return text_view(index);
}

SqliteResult<std::optional<std::string>> Row::optional_text(int index) const {
  auto view = optional_text_view(index);
  if (!view) return std::unexpected(std::move(view.error()));
  if (!*view) return std::nullopt;
  return std::string(**view);
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::move(other.home_);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() noexcept {
  if (stmt_ != nullptr && home_) {
    home_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_.reset();
}

SqliteError Statement::error(int code) const {
  return SqliteError::failure(code, sqlite3_db_handle(stmt_));
}

SqliteResult<void> Statement::bind(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away before the step.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> Statement::bind(int index, UnownedText value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> Statement::bind(int index, Null) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

SqliteResult<int64_t> Statement::run_to_end() {
  for (;;) {
    auto stepped = step();
    if (!stepped) {
      reset();
      return std::unexpected(std::move(stepped.error()));
    }
    if (!*stepped) break;
  }
  int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
  reset();
  return changed;
}

// ---- Connection ----

namespace {

// json_valid with the answer that the schemas' CHECK constraints are written for: NULL for NULL. Before
// release 3.45 SQLite's own json_valid answers 0 for NULL, which makes every
// "CHECK (json_valid(column))" refuse a NULL in a nullable JSON column (a fill's stream event, a chat
// message without a position card). Any other value is checked as strict JSON text, as SQLite does.
void json_valid_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  const bool valid = text && nlohmann::json::accept(std::string_view(text, static_cast<size_t>(size)));
  sqlite3_result_int(ctx, valid ? 1 : 0);
}

int register_functions(sqlite3* db) {
  return sqlite3_create_function_v2(db, "json_valid", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    json_valid_function, nullptr, nullptr, nullptr);
}

}  // namespace

SqliteResult<Connection> Connection::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(SqliteError::invalid_path("nul byte found in the database path"));
  }
  if (!detail::is_valid_utf8(path)) {
    return std::unexpected(SqliteError::invalid_path("the database path is not valid UTF-8"));
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err = SqliteError::failure(rc, db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_libversion_number() < 3045000) {
    if (rc = register_functions(db); rc != SQLITE_OK) {
      SqliteError err = SqliteError::failure(rc, db);
      sqlite3_close_v2(db);
      return std::unexpected(std::move(err));
    }
  }
  return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    cache_writes_ = std::move(other.cache_writes_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() noexcept {
  if (cache_) cache_->close();
  cache_.reset();
  cache_writes_.reset();
  // close_v2 defers the close until every statement is finalised, so destruction order never leaks.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqliteResult<void> Connection::set_busy_timeout(int milliseconds) {
  if (int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) {
    return std::unexpected(SqliteError::failure(rc, db_));
  }
  return {};
}

SqliteResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated text.
  std::string text(sql);
  if (int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return std::unexpected(SqliteError::failure(rc, db_));
  }
  return {};
}

SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::failure(rc, db_));
  Statement stmt(raw);
  if (!raw) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, "no SQL statement to prepare"));
  // Anything after the first statement must compile to nothing (white space, comments).
  const char* end = sql.data() + sql.size();
  if (tail && tail < end) {
    sqlite3_stmt* extra = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, nullptr);
    sqlite3_finalize(extra);
    if (rc != SQLITE_OK || extra) {
      return std::unexpected(
          SqliteError::failure(SQLITE_MISUSE, "a prepared statement must hold exactly one SQL statement"));
    }
  }
  return stmt;
}

SqliteResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) return prepare(sql);
  if (sqlite3_stmt* kept = cache_->take(sql)) return Statement(kept, cache_);
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  // Kept under the text SQLite reports for it, which is the text it was compiled from.
  if (std::string_view(sqlite3_sql(fresh->stmt_)) != sql) return fresh;
  fresh->home_ = cache_;
  return fresh;
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

// ---- Transactions ----

void rollback_quietly(Connection& conn) {
  if (conn.in_transaction()) {
    // The first error is what the caller reports; a failing rollback adds nothing useful to it.
    (void)conn.execute_batch("ROLLBACK");
  }
}

namespace {

// Runs one statement without parameters through the connection's statement cache: the transaction
// statements run on every write, and compiling them each time would cost more than running them.
SqliteResult<void> execute_kept(Connection& conn, std::string_view sql) {
  auto done = conn.execute(sql);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace

SqliteResult<void> commit_transaction(Connection& conn) {
  auto committed = execute_kept(conn, "COMMIT");
  if (!committed) rollback_quietly(conn);
  return committed;
}

namespace {
constexpr std::string_view kSavepoint = "SAVEPOINT strovant_nested";
constexpr std::string_view kReleaseSavepoint = "RELEASE strovant_nested";
constexpr std::string_view kRollbackSavepoint = "ROLLBACK TO strovant_nested; RELEASE strovant_nested";
}  // namespace

SqliteResult<Transaction> Transaction::begin(Connection& conn, TransactionKind kind) {
  const bool nested = conn.in_transaction();
  auto begun = execute_kept(conn, nested                               ? kSavepoint
                                  : kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE"
                                                                       : "BEGIN");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(conn, nested);
}

SqliteResult<void> Transaction::commit() {
  if (!open_)
    return std::unexpected(SqliteError::failure(SQLITE_MISUSE, "the transaction is already closed"));
  open_ = false;
  if (!nested_) return commit_transaction(*conn_);
  auto released = execute_kept(*conn_, kReleaseSavepoint);
  if (!released && conn_->in_transaction()) (void)conn_->execute_batch(kRollbackSavepoint);
  return released;
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  if (!nested_) {
    rollback_quietly(*conn_);
  } else if (conn_->in_transaction()) {
    // The first error is what the caller reports; a failing rollback adds nothing useful to it.
    (void)conn_->execute_batch(kRollbackSavepoint);
  }
}

}  // namespace strovant::store
