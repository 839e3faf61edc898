// A thin RAII layer over the SQLite C library: a connection, its prepared statements, the current row of a
// running statement, and transactions.
//
// Every SQL text comes from our own code; every value reaches SQLite through a bound parameter. Failures are
// `SqliteError` values, never exceptions. Column reads are the checked "column kinds" of the store (integer,
// count, optional integer, flag, real, text, ...): a NULL or a value of another storage class is an
// invalid-column-type error naming the column, a value that does not convert is a conversion failure carrying
// its cause; no read substitutes a default.
//
// Thread contract: a `Connection` is opened without SQLite's internal mutex, so it and everything made from
// it (statements, rows, transactions) must be used by one thread at a time; the caller serialises access.
// Distinct connections may be used from distinct threads freely.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace strovant::store {

// The storage class of one column value, as SQLite reports it.
enum class ColumnType : uint8_t { Null, Integer, Real, Text, Blob };
std::string_view column_type_name(ColumnType type);  // "Null", "Integer", "Real", "Text", "Blob"

// An error of the SQLite layer: a failing library call, or a column that does not hold what its reader
// expects. `message()` is the text shown for it (for a failing call, SQLite's own message).
class SqliteError {
 public:
  enum class Kind : uint8_t {
    Failure,             // a library call failed; `code()` is its extended result code
    InvalidPath,         // a file name that cannot be given to SQLite (not UTF-8, or holding NUL)
    NoRows,              // a statement that had to return a row returned none
    InvalidColumnIndex,  // a column index beyond the row
    InvalidColumnType,   // a column of another storage class than its reader needs (NULL included)
    Conversion,          // a column of the right class whose value does not convert; carries the cause
    OutOfRange,          // an integer column outside the range of its reader
  };

  // A failing call on `db` (or without a connection, from `code` alone).
  static SqliteError failure(int code, sqlite3* db);
  static SqliteError failure(int code, std::string message);
  static SqliteError invalid_path(std::string message);
  static SqliteError no_rows();
  static SqliteError invalid_column_index(int index);
  static SqliteError invalid_column_type(int index, std::string_view name, ColumnType found);
  static SqliteError conversion(int index, ColumnType type, std::string_view cause);
  static SqliteError out_of_range(int index, int64_t value);

  Kind kind() const { return kind_; }
  // The extended result code of a `Failure`, SQLITE_ERROR for the other kinds.
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }
  // The column a column error names; -1 for other errors.
  int column() const { return column_; }
  const std::string& message() const { return message_; }

  friend bool operator==(const SqliteError&, const SqliteError&) = default;

 private:
  SqliteError(Kind kind, int code, int column, std::string message)
      : kind_(kind), code_(code), column_(column), message_(std::move(message)) {}

  Kind kind_;
  int code_;
  int column_;
  std::string message_;
};

template <typename T>
using SqliteResult = std::expected<T, SqliteError>;

namespace detail {
struct StatementCache;
}  // namespace detail

struct CacheWrites;  // store/market_cache.hpp

// SQL NULL as a parameter value.
struct Null {};
inline constexpr Null null{};

// The current row of a stepping statement. Valid until the statement is stepped, reset or destroyed.
// Readers take the column's position in the select list (from 0).
class Row {
 public:
  int column_count() const;
  std::string_view column_name(int index) const;
  // Storage class of the column; none for an index beyond the row.
  std::optional<ColumnType> type(int index) const;
  bool is_null(int index) const { return type(index) == ColumnType::Null; }

  SqliteResult<int64_t> integer(int index) const;                          // INTEGER
  SqliteResult<uint64_t> count(int index) const;                           // INTEGER not below 0
  SqliteResult<std::optional<int64_t>> optional_integer(int index) const;  // NULL or INTEGER
  SqliteResult<bool> flag(int index) const;                                // INTEGER, true when not 0
  SqliteResult<double> real(int index) const;                              // REAL, or INTEGER widened
  SqliteResult<std::string> text(int index) const;                         // TEXT, valid UTF-8
  SqliteResult<std::optional<std::string>> optional_text(int index) const;
  // TEXT as a view into the row (no copy); valid UTF-8 checked. Valid as long as the row.
  SqliteResult<std::string_view> text_view(int index) const;
  SqliteResult<std::optional<std::string_view>> optional_text_view(int index) const;

  // The conversion failure of a column of this row, with the column's own storage class.
  SqliteError conversion_error(int index, std::string_view cause) const;
  // Fails with the invalid-column-index error unless `index` is inside the row.
  SqliteResult<void> check_index(int index) const;

  // The statement the row is read from, for decoders that read columns straight off it.
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteResult<void> require(int index, ColumnType type) const;
  sqlite3_stmt* stmt_;
};

// Text that a statement reads where it lies instead of copying it: it must stay as it is until the statement
// has run and gone back to its cache (or been destroyed), or until the parameter is bound again. For bulk
// writes whose texts outlive the statement's run.
struct UnownedText {
  std::string_view text;
};

// A prepared statement. Parameters are 1-based, as in the SQL text (?1, ?2, ...). One taken from its
// connection's cache (`Connection::prepare_cached`) goes back there, reset, when destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), home_(std::move(other.home_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  SqliteResult<void> bind(int index, int64_t value);
  SqliteResult<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  SqliteResult<void> bind(int index, double value);
  SqliteResult<void> bind(int index, std::string_view value);
  SqliteResult<void> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  SqliteResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  SqliteResult<void> bind(int index, Null);
  SqliteResult<void> bind(int index, UnownedText value);
  SqliteResult<void> bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  template <typename T>
  SqliteResult<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, null);
  }

  // Resets the statement and binds `values` to ?1, ?2, ... in order. Earlier bindings are cleared.
  template <typename... Values>
  SqliteResult<void> bind_all(const Values&... values) {
    reset();
    sqlite3_clear_bindings(stmt_);
    SqliteResult<void> result;
    [[maybe_unused]] int index = 0;
    ((result = result ? bind(++index, values) : result), ...);
    return result;
  }

  // Advances to the next row: true when a row is available (read it with `row()`), false when done.
  SqliteResult<bool> step();
  Row row() const { return Row(stmt_); }
  // Makes the statement ready to run again; bindings stay.
  void reset();
  // Runs the statement with the parameters bound so far to completion and returns the number of rows it
  // changed; the statement is reset after, its bindings kept.
  SqliteResult<int64_t> run() { return run_to_end(); }

  // Binds `values`, runs the statement to completion and returns the number of rows it changed.
  template <typename... Values>
  SqliteResult<int64_t> execute(const Values&... values) {
    if (auto bound = bind_all(values...); !bound) return std::unexpected(std::move(bound.error()));
    return run_to_end();
  }

  // Binds `values`, steps once and decodes the row with `decode(row)`; no row is the no-rows error.
  // The decoder returns std::expected<T, E> where E can be made from a SqliteError.
  template <typename Decode, typename... Values>
  auto query_one(Decode&& decode, const Values&... values) -> std::invoke_result_t<Decode&, const Row&> {
    using Result = std::invoke_result_t<Decode&, const Row&>;
    auto found = query_optional(decode, values...);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(typename Result::error_type(SqliteError::no_rows()));
    return std::move(**found);
  }

  // As `query_one`, but no row gives an empty optional.
  template <typename Decode, typename... Values>
  auto query_optional(Decode&& decode, const Values&... values)
      -> std::expected<std::optional<typename std::invoke_result_t<Decode&, const Row&>::value_type>,
                       typename std::invoke_result_t<Decode&, const Row&>::error_type> {
    using Error = typename std::invoke_result_t<Decode&, const Row&>::error_type;
    if (auto bound = bind_all(values...); !bound) return std::unexpected(Error(std::move(bound.error())));
    auto stepped = step();
    if (!stepped) return std::unexpected(Error(std::move(stepped.error())));
    if (!*stepped) {
      reset();
      return std::nullopt;
    }
    auto value = decode(row());
    reset();
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional(std::move(*value));
  }

  // Binds `values` and calls `visit(row)` for every row in order; the first failure (of a step or of the
  // visitor, which returns std::expected<void, E>) ends the run and is returned.
  template <typename Visit, typename... Values>
  auto for_each(Visit&& visit, const Values&... values) -> std::invoke_result_t<Visit&, const Row&> {
    using Error = typename std::invoke_result_t<Visit&, const Row&>::error_type;
    if (auto bound = bind_all(values...); !bound) return std::unexpected(Error(std::move(bound.error())));
    for (;;) {
      auto stepped = step();
      if (!stepped) {
        reset();
        return std::unexpected(Error(std::move(stepped.error())));
      }
      if (!*stepped) break;
      if (auto visited = visit(row()); !visited) {
        reset();
        return std::unexpected(std::move(visited.error()));
      }
    }
    reset();
    return {};
  }

  // Binds `values` and decodes every row with `decode(row)`, in query order. The first failure ends the
  // run; the rows decoded so far are dropped and the failure is returned.
  template <typename Decode, typename... Values>
  auto query_all(Decode&& decode, const Values&... values)
      -> std::expected<std::vector<typename std::invoke_result_t<Decode&, const Row&>::value_type>,
                       typename std::invoke_result_t<Decode&, const Row&>::error_type> {
    using Decoded = std::invoke_result_t<Decode&, const Row&>;
    using Error = typename Decoded::error_type;
    std::vector<typename Decoded::value_type> out;
    auto done = for_each(
        [&](const Row& row) -> std::expected<void, Error> {
          auto value = decode(row);
          if (!value) return std::unexpected(std::move(value.error()));
          out.push_back(std::move(*value));
          return {};
        },
        values...);
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(sqlite3_stmt* stmt, std::shared_ptr<detail::StatementCache> home)
      : stmt_(stmt), home_(std::move(home)) {}
  SqliteResult<int64_t> run_to_end();
  SqliteError error(int code) const;
  // Gives the statement back to its cache, or finalizes it.
  void release() noexcept;
  sqlite3_stmt* stmt_;
  std::shared_ptr<detail::StatementCache> home_;
};

// One open database connection. Closed when destroyed.
class Connection {
 public:
  // Opens `path` (UTF-8) read-write, creating the file when it is missing, with URI file names allowed and
  // without SQLite's per-connection mutex.
  static SqliteResult<Connection> open(const std::string& path);

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        cache_(std::move(other.cache_)),
        cache_writes_(std::move(other.cache_writes_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  SqliteResult<void> set_busy_timeout(int milliseconds);
  // Runs one or more statements without parameters (a schema script, a pragma, BEGIN/COMMIT).
  SqliteResult<void> execute_batch(std::string_view sql);
  // Prepares exactly one statement; trailing text other than white space and comments is refused, so a
  // second statement can never ride along.
  SqliteResult<Statement> prepare(std::string_view sql);
  // As `prepare`, but the compiled statement stays with the connection: a later call with the same text
  // hands it out again, reset and with its parameters cleared, without compiling the text again. While it
  // is in use a second call compiles another one. The most recently used texts are kept (up to
  // `kStatementCacheSize`); statements still in use when the connection closes are finalized when they
  // are destroyed.
  SqliteResult<Statement> prepare_cached(std::string_view sql);
  static constexpr std::size_t kStatementCacheSize = 48;

  // Prepares `sql` (through the statement cache, as every helper below), binds `values` and runs it to
  // completion; returns the number of rows changed.
  template <typename... Values>
  SqliteResult<int64_t> execute(std::string_view sql, const Values&... values) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    return stmt->execute(values...);
  }

  // Prepares `sql` and decodes its first row (see `Statement::query_one`).
  template <typename Decode, typename... Values>
  auto query_one(std::string_view sql, Decode&& decode, const Values&... values)
      -> std::invoke_result_t<Decode&, const Row&> {
    using Error = typename std::invoke_result_t<Decode&, const Row&>::error_type;
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(Error(std::move(stmt.error())));
    return stmt->query_one(decode, values...);
  }

  template <typename Decode, typename... Values>
  auto query_optional(std::string_view sql, Decode&& decode, const Values&... values) {
    using Result = decltype(std::declval<Statement&>().query_optional(decode, values...));
    auto stmt = prepare_cached(sql);
    if (!stmt) return Result(std::unexpect, typename Result::error_type(std::move(stmt.error())));
    return stmt->query_optional(decode, values...);
  }

  template <typename Decode, typename... Values>
  auto query_all(std::string_view sql, Decode&& decode, const Values&... values) {
    using Result = decltype(std::declval<Statement&>().query_all(decode, values...));
    auto stmt = prepare_cached(sql);
    if (!stmt) return Result(std::unexpect, typename Result::error_type(std::move(stmt.error())));
    return stmt->query_all(decode, values...);
  }

  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;
  int64_t last_insert_rowid() const;

  sqlite3* handle() const { return db_; }

  // What the market cache's writers noted of the rows they changed through this connection (kept and read
  // by store/market_cache.cpp only); empty until the first noted write or reader.
  std::shared_ptr<CacheWrites>& cache_writes() { return cache_writes_; }

 private:
  explicit Connection(sqlite3* db);
  // Finalizes the cached statements that are not in use and closes the handle.
  void close() noexcept;
  sqlite3* db_;
  std::shared_ptr<detail::StatementCache> cache_;
  std::shared_ptr<CacheWrites> cache_writes_;
};

// Executes "COMMIT". When it fails and a transaction is still open, rolls it back (ignoring the rollback's
// own failure) and returns the commit's error.
SqliteResult<void> commit_transaction(Connection& conn);
// Executes "ROLLBACK" when a transaction is open; its failure is ignored.
void rollback_quietly(Connection& conn);

enum class TransactionKind : uint8_t {
  Deferred,   // "BEGIN": reads that must see one state across statements
  Immediate,  // "BEGIN IMMEDIATE": every write; takes the write lock before any work is done
};

// An open transaction. Ends with `commit()`; otherwise it is rolled back when destroyed, so an early return
// on an error leaves the database exactly as it was.
//
// Begun while the connection already has a transaction open, it is a savepoint inside it: its commit keeps
// its work in the enclosing transaction and its rollback undoes only its own work. Callers that make several
// writes in a row open one transaction around them so that they cost one commit to disk.
class Transaction {
 public:
  static SqliteResult<Transaction> begin(Connection& conn, TransactionKind kind);

  Transaction(Transaction&& other) noexcept
      : conn_(other.conn_), open_(std::exchange(other.open_, false)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  SqliteResult<void> commit();
  // Rolls back now (quietly); a no-op once committed or rolled back.
  void rollback();

  Connection& connection() const { return *conn_; }

 private:
  Transaction(Connection& conn, bool nested) : conn_(&conn), nested_(nested) {}
  Connection* conn_;
  bool open_ = true;
  bool nested_ = false;
};

namespace detail {
template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

// Runs `body(conn)` inside one transaction of `kind` and commits it. `body` returns std::expected<T, E>
// where E can be made from a SqliteError. When the begin, the body or the commit fails, the transaction is
// rolled back (the rollback's own failure ignored) and the first error is returned: the body's work is
// stored whole or not at all.
template <typename Body>
auto run_in_transaction(Connection& conn, TransactionKind kind, Body&& body)
    -> std::invoke_result_t<Body&, Connection&> {
  using Result = std::invoke_result_t<Body&, Connection&>;
  static_assert(detail::is_expected<Result>::value, "the body returns std::expected");
  using Error = typename Result::error_type;
  auto tx = Transaction::begin(conn, kind);
  if (!tx) return std::unexpected(Error(std::move(tx.error())));
  Result result = body(conn);
  if (!result) return result;  // `tx` rolls back
  if (auto committed = tx->commit(); !committed) return std::unexpected(Error(std::move(committed.error())));
  return result;
}

// A write: `run_in_transaction` with "BEGIN IMMEDIATE".
template <typename Body>
auto write_transaction(Connection& conn, Body&& body) {
  return run_in_transaction(conn, TransactionKind::Immediate, std::forward<Body>(body));
}

// A consistent multi-statement read: `run_in_transaction` with a deferred "BEGIN".
template <typename Body>
auto read_transaction(Connection& conn, Body&& body) {
  return run_in_transaction(conn, TransactionKind::Deferred, std::forward<Body>(body));
}

}  // namespace strovant::store
