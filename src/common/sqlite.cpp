#include "common/sqlite.hpp"
#include "common/error.hpp"
#include "common/sqlite_log_writes.hpp"
#include "common/text.hpp"

// Debian's SQLite is built with the pre-update hook; its declaration is
// behind this switch.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace common::sqlite {

namespace {

struct Watches {
  std::array<std::atomic<TableWatch*>, TableWatch::kMaxWatches> list{};
  std::atomic<size_t> count{0};
};

Watches& registry() {
  static Watches w;
  return w;
}

// The database files found damaged in this run. A damaged file is never
// written again by this process: whatever a write would do to it (a new
// page beside the broken one, a rebuilt index) could only add to what is
// lost, and the broken file is what anyone who mends it has to work from.
// Reads that still work may go on.
struct Damaged {
  std::mutex mutex;
  std::set<std::string> files;
  // Grows with each file added, so a connection asks about its own file
  // only when the set changed since it last asked.
  std::atomic<uint64_t> generation{0};
};

Damaged& damaged() {
  static Damaged d;
  return d;
}

// The first damage the calling thread met since forget_damage_met().
thread_local std::optional<std::string> damage_met_here;

bool damaged_file(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file) return false;
  std::lock_guard held(damaged().mutex);
  return damaged().files.contains(file);
}

// SQLite's own switch that refuses every change to the connection's files,
// COMMIT and ROLLBACK aside; and no automatic checkpoint, so that what a
// command wrote before it met the damage stays in the log and the damaged
// file itself keeps its bytes.
void refuse_writes(sqlite3* db) {
  sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  sqlite3_wal_autocheckpoint(db, 0);
}

// Whether the connection's log holds a page that a checkpoint would copy
// into the file (a log of its header alone holds none).
bool log_holds_pages(sqlite3* db) {
  constexpr sqlite3_int64 kLogHeader = 32;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
    return false;
  sqlite3_int64 size = 0;
  return log->pMethods->xFileSize(log, &size) == SQLITE_OK && size > kLogHeader;
}

// Called with every error made from a connection: damage marks its file.
void note(sqlite3* db, const Error& e) {
  // A write refused because the file was found damaged earlier is the same
  // damage met again.
  if ((e.code & 0xff) == SQLITE_READONLY && db && damaged_file(db)) {
    if (!damage_met_here) damage_met_here = e.message;
    return;
  }
  if (!is_damage(e)) return;
  if (!damage_met_here) damage_met_here = e.message;
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  if (!file || !*file) return;
  {
    std::lock_guard held(damaged().mutex);
    if (damaged().files.insert(file).second) damaged().generation.fetch_add(1);
  }
  refuse_writes(db);
}

constexpr uint64_t kUnderWay = 1;
constexpr uint64_t kFinished = (uint64_t{1} << 32) - kUnderWay;  // one more finished, one less under way

}  // namespace

// The watched changes a connection has under way: a bit per watch.
struct Changes {
  uint64_t pending = 0;
  bool closed = false;
  // The generation of the damaged files this connection last asked about.
  uint64_t damage_seen = 0;

  // A connection opened before its file was found damaged elsewhere stops
  // writing as soon as it is next used.
  void refuse_writes_if_damaged(sqlite3* db) {
    const uint64_t now = damaged().generation.load();
    if (now == damage_seen) return;
    damage_seen = now;
    if (damaged_file(db)) refuse_writes(db);
  }

  // The pre-update hook sees every row change, whatever made it (a trigger,
  // a foreign key's action, a REPLACE, a DELETE of a whole table).
  static void on_change(void* self, sqlite3* db, int op, const char* database, const char* table, sqlite3_int64 old_key,
                        sqlite3_int64 new_key) {
    auto& changes = *static_cast<Changes*>(self);
    const size_t n = std::min(registry().count.load(), TableWatch::kMaxWatches);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      TableWatch* watch = registry().list[i].load();
      if (!watch || (changes.pending & bit) || !watch->watches(table)) continue;
      if (op == SQLITE_UPDATE && watch->leaves_read_columns(db, database, table, old_key, new_key)) continue;
      changes.pending |= bit;
      watch->state_.fetch_add(kUnderWay);
    }
  }

  void finish() {
    for (size_t i = 0; pending != 0; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (!(pending & bit)) continue;
      pending &= ~bit;
      registry().list[i].load()->state_.fetch_add(kFinished);
    }
  }

  // Once no write transaction is open the changes are committed or gone.
  void settle(sqlite3* db) {
    if (pending != 0 && !closed && sqlite3_txn_state(db, nullptr) != SQLITE_TXN_WRITE) finish();
  }
};

TableWatch::TableWatch(std::vector<std::string> tables) : tables_(std::move(tables)) {
  const size_t i = registry().count.fetch_add(1);
  if (i >= kMaxWatches) {
    std::fputs("too many table watches\n", stderr);
    std::abort();
  }
  registry().list[i].store(this);
}

std::optional<uint64_t> TableWatch::stamp() const {
  const uint64_t state = state_.load();
  if ((state & 0xffffffffu) != 0) return std::nullopt;
  return state;
}

bool TableWatch::watches(const char* table) const {
  for (const auto& name : tables_)
    if (common::equal_ignoring_ascii_case(name, table)) return true;
  return false;
}

namespace {

bool same_value(sqlite3_value* a, sqlite3_value* b) {
  const int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b)) return false;
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT: {
      const double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default: {
      const void* x = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
      const int x_size = sqlite3_value_bytes(a);
      const void* y = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
      const int y_size = sqlite3_value_bytes(b);
      return x_size == y_size && (x_size == 0 || std::memcmp(x, y, static_cast<size_t>(x_size)) == 0);
    }
  }
}

}  // namespace

// Called from the pre-update hook, which may read the row's values but not
// run statements: the positions were found beforehand.
bool TableWatch::leaves_read_columns(sqlite3* db, const char* database, const char* table, int64_t old_key,
                                     int64_t new_key) const {
  if (old_key != new_key || std::strcmp(database, "main") != 0) return false;
  std::lock_guard held(placed_mutex_);
  if (!placed_ || !common::equal_ignoring_ascii_case(placed_->table, table)) return false;
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || placed_->database != file || sqlite3_preupdate_count(db) != placed_->columns) return false;
  for (int column : placed_->read) {
    sqlite3_value* before = nullptr;
    sqlite3_value* after = nullptr;
    if (sqlite3_preupdate_old(db, column, &before) != SQLITE_OK ||
        sqlite3_preupdate_new(db, column, &after) != SQLITE_OK)
      return false;
    if (!before || !after || !same_value(before, after)) return false;
  }
  return true;
}

Result<int64_t> TableWatch::count_only_columns_read(Connection& conn, const std::string& table,
                                                    const std::vector<std::string_view>& statements) {
  auto schema = conn.query_int("PRAGMA schema_version");
  NORVALE_TRY(schema);
  const int64_t version = schema->value_or(0);
  const std::string database = conn.filename();
  {
    std::lock_guard held(placed_mutex_);
    if (placed_ && placed_->table == table && placed_->database == database && placed_->schema == version)
      return version;
  }
  std::vector<std::string> read;
  for (std::string_view sql : statements) {
    auto names = conn.columns_read(sql, table);
    NORVALE_TRY(names);
    read.insert(read.end(), names->begin(), names->end());
  }
  // Every column in definition order, hidden ones included: the order of the
  // values the pre-update hook sees.
  auto st = conn.prepare("SELECT name FROM pragma_table_xinfo(?1) ORDER BY cid");
  NORVALE_TRY(st);
  st->bind(1, table);
  Placement placed{table, database, version, 0, {}};
  for (;;) {
    auto row = st->step();
    NORVALE_TRY(row);
    if (!*row) break;
    const std::string name = st->text(0);
    for (const auto& wanted : read)
      if (common::equal_ignoring_ascii_case(wanted, name)) {
        placed.read.push_back(placed.columns);
        break;
      }
    ++placed.columns;
  }
  {
    std::lock_guard held(placed_mutex_);
    placed_ = std::move(placed);
  }
  return version;
}

Error Connection::error(int rc) const {
  Error e;
  e.code = db_ ? sqlite3_extended_errcode(db_) : rc;
  e.message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  if (e.code == SQLITE_OK) e.code = rc;
  note(db_, e);
  return e;
}

static Error stmt_error(sqlite3* db, int rc) {
  Error e;
  e.code = sqlite3_extended_errcode(db);
  e.message = sqlite3_errmsg(db);
  if (e.code == SQLITE_OK) {
    e.code = rc;
    e.message = sqlite3_errstr(rc);
  }
  note(db, e);
  return e;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (!db_) return;
  // The last connection to close copies the log into the file: not into a
  // damaged one. An empty log is removed as always.
  if (damaged().generation.load() != 0 && damaged_file(db_) && log_holds_pages(db_))
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  if (!changes_) return;
  // An open transaction is rolled back when the last statement is gone.
  changes_->closed = true;
  if (changes_.use_count() == 1) changes_->finish();
  changes_.reset();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    changes_ = std::move(o.changes_);
    o.db_ = nullptr;
  }
  return *this;
}

std::optional<FileStart> read_file_start(const std::string& path, size_t size) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, log_gathering_vfs()) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  std::optional<FileStart> out;
  sqlite3_file* file = nullptr;
  sqlite3_int64 length = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods &&
      file->pMethods->xFileSize(file, &length) == SQLITE_OK) {
    FileStart start;
    start.length = length;
    start.bytes.resize(static_cast<size_t>(std::min<sqlite3_int64>(length, static_cast<sqlite3_int64>(size))));
    if (start.bytes.empty() ||
        file->pMethods->xRead(file, start.bytes.data(), static_cast<int>(start.bytes.size()), 0) == SQLITE_OK)
      out = std::move(start);
  }
  sqlite3_close_v2(db);
  return out;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  if (flags == 0) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, log_gathering_vfs());
  if (rc != SQLITE_OK) {
    Error e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    note(nullptr, e);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db, 1);
  auto changes = std::make_shared<Changes>();
  changes->refuse_writes_if_damaged(db);
  sqlite3_preupdate_hook(db, &Changes::on_change, changes.get());
  return Connection(db, std::move(changes));
}

Result<void> Connection::exec(std::string_view sql) {
  std::string s(sql);
  char* msg = nullptr;
  changes_->refuse_writes_if_damaged(db_);
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  changes_->settle(db_);
  if (rc != SQLITE_OK) {
    Error e{sqlite3_extended_errcode(db_), msg ? msg : sqlite3_errstr(rc)};
    sqlite3_free(msg);
    note(db_, e);
    return std::unexpected(e);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return Statement(st, db_, changes_);
}

Result<void> Connection::busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<int64_t> Connection::execute(std::string_view sql, const std::vector<Param>& params) {
  auto st = prepare(sql);
  NORVALE_TRY(st);
  st->bind_all(params);
  auto r = st->run();
  NORVALE_TRY(r);
  return changes();
}

Result<std::optional<int64_t>> Connection::query_int(std::string_view sql, const std::vector<Param>& params) {
  auto st = prepare(sql);
  NORVALE_TRY(st);
  st->bind_all(params);
  auto row = st->step();
  NORVALE_TRY(row);
  if (!*row) return std::optional<int64_t>{};
  return st->opt_int64(0);
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql, const std::vector<Param>& params) {
  auto st = prepare(sql);
  NORVALE_TRY(st);
  st->bind_all(params);
  auto row = st->step();
  NORVALE_TRY(row);
  if (!*row) return std::optional<std::string>{};
  return st->opt_text(0);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

TransactionState Connection::transaction_state() const {
  switch (db_ ? sqlite3_txn_state(db_, nullptr) : SQLITE_TXN_NONE) {
    case SQLITE_TXN_READ:
      return TransactionState::Read;
    case SQLITE_TXN_WRITE:
      return TransactionState::Write;
    default:
      return TransactionState::None;
  }
}

std::string Connection::filename() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? name : "";
}

namespace {

struct ColumnsRead {
  std::string table;
  std::vector<std::string> names;
  static int note(void* self, int action, const char* table, const char* column, const char*, const char*) {
    auto& read = *static_cast<ColumnsRead*>(self);
    if (action == SQLITE_READ && table && column && common::equal_ignoring_ascii_case(table, read.table) &&
        std::find(read.names.begin(), read.names.end(), column) == read.names.end())
      read.names.emplace_back(column);
    return SQLITE_OK;
  }
};

}  // namespace

Result<std::vector<std::string>> Connection::columns_read(std::string_view sql, std::string_view table) {
  ColumnsRead read{std::string(table), {}};
  sqlite3_set_authorizer(db_, &ColumnsRead::note, &read);
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  sqlite3_finalize(st);
  return read.names;
}

Statement::~Statement() { finalize(); }

void Statement::finalize() {
  if (!st_) return;
  sqlite3_finalize(st_);
  st_ = nullptr;
  if (!changes_) return;
  if (changes_->closed) {
    if (changes_.use_count() == 1) changes_->finish();
  } else {
    changes_->settle(db_);
  }
  changes_.reset();
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    finalize();
    st_ = o.st_;
    db_ = o.db_;
    bind_rc_ = o.bind_rc_;
    changes_ = std::move(o.changes_);
    o.st_ = nullptr;
  }
  return *this;
}

Statement& Statement::bind(int i, const Param& p) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<Null>(p)) rc = sqlite3_bind_null(st_, i);
  else if (auto* v = std::get_if<int64_t>(&p)) rc = sqlite3_bind_int64(st_, i, *v);
  else if (auto* d = std::get_if<double>(&p)) rc = sqlite3_bind_double(st_, i, *d);
  else if (auto* s = std::get_if<std::string>(&p))
    rc = sqlite3_bind_text64(st_, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  else if (auto* b = std::get_if<std::vector<uint8_t>>(&p))
    rc = sqlite3_bind_blob64(st_, i, b->data(), b->size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Statement& Statement::bind_all(const std::vector<Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), params[i]);
  return *this;
}

Result<bool> Statement::step() {
  if (bind_rc_ != SQLITE_OK) return std::unexpected(stmt_error(db_, bind_rc_));
  changes_->refuse_writes_if_damaged(db_);
  int rc = sqlite3_step(st_);
  changes_->settle(db_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(stmt_error(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    NORVALE_TRY(r);
    if (!*r) return {};
  }
}

Result<void> Statement::reset() {
  sqlite3_reset(st_);
  changes_->settle(db_);
  sqlite3_clear_bindings(st_);
  bind_rc_ = SQLITE_OK;
  return {};
}

int Statement::columns() const { return sqlite3_column_count(st_); }
bool Statement::is_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
int64_t Statement::int64(int c) const { return sqlite3_column_int64(st_, c); }
double Statement::real(int c) const { return sqlite3_column_double(st_, c); }
std::string Statement::text(int c) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
  int n = sqlite3_column_bytes(st_, c);
  return p ? std::string(p, n) : std::string();
}
std::string_view Statement::text_view(int c) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
  int n = sqlite3_column_bytes(st_, c);
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}
std::vector<uint8_t> Statement::blob(int c) const {
  auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, c));
  int n = sqlite3_column_bytes(st_, c);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}
std::optional<int64_t> Statement::opt_int64(int c) const {
  if (is_null(c)) return std::nullopt;
  return int64(c);
}
std::optional<std::string> Statement::opt_text(int c) const {
  if (is_null(c)) return std::nullopt;
  return text(c);
}
std::optional<double> Statement::opt_real(int c) const {
  if (is_null(c)) return std::nullopt;
  return real(c);
}
std::string Statement::column_name(int c) const { return sqlite3_column_name(st_, c); }

Result<Transaction> Transaction::immediate(Connection& c) {
  auto r = c.exec("BEGIN IMMEDIATE");
  NORVALE_TRY(r);
  return Transaction(c);
}

Result<Transaction> Transaction::deferred(Connection& c) {
  auto r = c.exec("BEGIN");
  NORVALE_TRY(r);
  return Transaction(c);
}

Transaction::~Transaction() {
  if (open_) (void)c_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  open_ = false;
  auto r = c_->exec("COMMIT");
  if (!r) {
    if (c_->in_transaction()) (void)c_->exec("ROLLBACK");
    return r;
  }
  return {};
}

Result<void> Transaction::rollback() {
  open_ = false;
  return c_->exec("ROLLBACK");
}

Result<Savepoint> Savepoint::begin(Connection& c, std::string name) {
  auto r = c.exec("SAVEPOINT " + name);
  NORVALE_TRY(r);
  return Savepoint(c, std::move(name));
}

Savepoint::~Savepoint() {
  if (!open_) return;
  (void)c_->exec("ROLLBACK TO " + name_);
  (void)c_->exec("RELEASE " + name_);
}

Result<void> Savepoint::release() {
  open_ = false;
  return c_->exec("RELEASE " + name_);
}

bool is_damage(const Error& e) { return (e.code & 0xff) == SQLITE_CORRUPT || (e.code & 0xff) == SQLITE_NOTADB; }

std::optional<std::string> damage_met() { return damage_met_here; }

void forget_damage_met() { damage_met_here.reset(); }

bool is_busy(const Error& e) { return (e.code & 0xff) == SQLITE_BUSY || (e.code & 0xff) == SQLITE_LOCKED; }

}  // namespace common::sqlite
