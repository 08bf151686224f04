// A thin RAII layer over the SQLite C API. Failures are values carrying
// SQLite's own message (and its extended result code for callers that must
// tell a busy database or a constraint apart).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace common::sqlite {

struct Error {
  int code = 0;  // extended result code
  std::string message;
  const std::string& text() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

using Null = std::monostate;
using Param = std::variant<Null, int64_t, double, std::string, std::vector<uint8_t>>;

class Statement;
class Connection;
struct Changes;

// Notices every change that this process commits to a fixed set of tables
// through any Connection, so that what was read from them can be kept until
// they change. A change counts from the first row it touches until its
// transaction ends, committed or rolled back (a rollback counts as a change:
// erring that way is harmless). Changes made by other processes are not seen.
class TableWatch {
 public:
  // Make it a static of the program: it is never unregistered. At most
  // kMaxWatches exist.
  explicit TableWatch(std::vector<std::string> tables);
  TableWatch(const TableWatch&) = delete;
  TableWatch& operator=(const TableWatch&) = delete;

  // The committed state of the tables, or none while a change to them is
  // under way on any connection. Two equal stamps mean that nothing was
  // committed to the tables between the two calls.
  std::optional<uint64_t> stamp() const;

  // From now on, an update of a row of `table` in conn's database that
  // leaves every column `statements` read from it as it was does not count
  // (writes to other columns of a watched table come and go without
  // touching what was read). The columns are found where conn's schema
  // has them now, so a reader must key what it keeps by the schema version
  // returned: a change of the table's definition may move them. A later call
  // for another database or schema version replaces this one; elsewhere
  // every change counts.
  [[nodiscard]] Result<int64_t> count_only_columns_read(Connection& conn, const std::string& table,
                                                        const std::vector<std::string_view>& statements);

  static constexpr size_t kMaxWatches = 8;

 private:
  friend struct Changes;
  // Where the read columns of a table sit in one database's schema.
  struct Placement {
    std::string table;
    std::string database;
    int64_t schema = 0;
    int columns = 0;  // the table's column count there
    std::vector<int> read;
  };
  bool watches(const char* table) const;
  // Whether an update of one row changes none of the read columns.
  bool leaves_read_columns(sqlite3* db, const char* database, const char* table, int64_t old_key,
                           int64_t new_key) const;
  // Counts changes under way in the low half and finished ones in the high
  // half, so that one read sees both consistently.
  std::atomic<uint64_t> state_{0};
  std::vector<std::string> tables_;
  mutable std::mutex placed_mutex_;
  std::optional<Placement> placed_;
};

enum class TransactionState : uint8_t { None, Read, Write };

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept : db_(o.db_), changes_(std::move(o.changes_)) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // flags are SQLITE_OPEN_*; the default opens read-write and creates.
  [[nodiscard]] static Result<Connection> open(const std::string& path, int flags = 0);

  [[nodiscard]] Result<void> exec(std::string_view sql);  // one or more statements, no results
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  [[nodiscard]] Result<void> busy_timeout(int ms);

  // One statement with parameters; the number of changed rows.
  [[nodiscard]] Result<int64_t> execute(std::string_view sql, const std::vector<Param>& params = {});
  // First column of the first row, if any.
  [[nodiscard]] Result<std::optional<int64_t>> query_int(std::string_view sql, const std::vector<Param>& params = {});
  [[nodiscard]] Result<std::optional<std::string>> query_text(std::string_view sql,
                                                              const std::vector<Param>& params = {});

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;
  // The strongest transaction open on any of the connection's databases: a
  // read transaction holds the snapshot of its first read.
  TransactionState transaction_state() const;
  // The file of the main database, empty for an in-memory one.
  std::string filename() const;
  // The names of the columns of `table` that the statement reads, in its
  // text, through joins, conditions and order alike; the statement is not run.
  [[nodiscard]] Result<std::vector<std::string>> columns_read(std::string_view sql, std::string_view table);
  sqlite3* raw() const { return db_; }
  Error error(int rc) const;

 private:
  Connection(sqlite3* db, std::shared_ptr<Changes> changes) : db_(db), changes_(std::move(changes)) {}
  void close();
  sqlite3* db_ = nullptr;
  std::shared_ptr<Changes> changes_;  // shared with its statements, which may outlive it
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& o) noexcept : st_(o.st_), db_(o.db_), changes_(std::move(o.changes_)) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based as in SQL ("?1").
  Statement& bind(int i, const Param& p);
  Statement& bind(int i, std::nullopt_t) { return bind(i, Param{Null{}}); }
  Statement& bind(int i, int64_t v) { return bind(i, Param{v}); }
  Statement& bind(int i, int v) { return bind(i, Param{int64_t(v)}); }
  Statement& bind(int i, bool v) { return bind(i, Param{int64_t(v)}); }
  Statement& bind(int i, double v) { return bind(i, Param{v}); }
  Statement& bind(int i, std::string_view v) { return bind(i, Param{std::string(v)}); }
  Statement& bind(int i, const char* v) { return bind(i, Param{std::string(v)}); }
  Statement& bind(int i, const std::string& v) { return bind(i, Param{v}); }
  template <class T>
  Statement& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, std::nullopt);
  }
  Statement& bind_all(const std::vector<Param>& params);

  // true: a row is ready; false: done.
  [[nodiscard]] Result<bool> step();
  [[nodiscard]] Result<void> run();  // step to the end
  [[nodiscard]] Result<void> reset();

  int columns() const;
  bool is_null(int col) const;
  int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  // The column's text, valid until the next step, reset or column read.
  std::string_view text_view(int col) const;
  std::vector<uint8_t> blob(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<double> opt_real(int col) const;
  std::string column_name(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* st, sqlite3* db, std::shared_ptr<Changes> changes)
      : st_(st), db_(db), changes_(std::move(changes)) {}
  void finalize();
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<Changes> changes_;
  int bind_rc_ = 0;
};

// BEGIN IMMEDIATE … COMMIT; rolls back when dropped without commit.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> immediate(Connection& c);
  [[nodiscard]] static Result<Transaction> deferred(Connection& c);
  Transaction(Transaction&& o) noexcept : c_(o.c_), open_(o.open_) { o.open_ = false; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  [[nodiscard]] Result<void> commit();
  [[nodiscard]] Result<void> rollback();

 private:
  Transaction(Connection& c) : c_(&c), open_(true) {}
  Connection* c_;
  bool open_;
};

// SAVEPOINT … RELEASE inside an open transaction: a part of it that can be
// undone alone. Dropped without release, it rolls back to its start and is
// released, and the transaction goes on.
class Savepoint {
 public:
  // `name` is an identifier of the code, never outside text.
  [[nodiscard]] static Result<Savepoint> begin(Connection& c, std::string name);
  Savepoint(Savepoint&& o) noexcept : c_(o.c_), name_(std::move(o.name_)), open_(o.open_) { o.open_ = false; }
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();
  [[nodiscard]] Result<void> release();

 private:
  Savepoint(Connection& c, std::string name) : c_(&c), name_(std::move(name)), open_(true) {}
  Connection* c_;
  std::string name_;
  bool open_;
};

bool is_busy(const Error& e);

// Whether SQLite found the database damaged: corrupt, or not a database.
// Meeting such an error marks the connection's file as damaged for the rest
// of the run, and every connection of this process to it refuses to write
// from then on (SQLITE_READONLY); reads go on.
bool is_damage(const Error& e);

// The first `size` bytes of a file (fewer when it is shorter) and its length,
// read through SQLite's own file layer without reading it as a database
// (nothing beside it is made). A descriptor of the program's own would not
// do: closing any descriptor of a file drops every record lock this process
// holds on it, those of its open connections too, and another process could
// then remove a write-ahead log still in use. SQLite keeps such a
// descriptor open until its last connection to the file closes.
struct FileStart {
  std::vector<unsigned char> bytes;
  int64_t length = 0;
};
[[nodiscard]] std::optional<FileStart> read_file_start(const std::string& path, size_t size);
// The message of the first damage the calling thread met since it last
// called forget_damage_met(), if any.
std::optional<std::string> damage_met();
void forget_damage_met();

}  // namespace common::sqlite

namespace common {
// The failure of a Result from a database error: its message.
[[nodiscard]] inline std::unexpected<std::string> fail(const sqlite::Error& e) { return std::unexpected(e.message); }
}  // namespace common
