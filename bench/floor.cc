// vorta-floor: the cost floor of an export run. It does the database work of
// vorta-xml with the raw SQLite C API (the same statements, executed the same
// number of times: the child rows of up to 100 records with one statement;
// every column of every row read) and writes the same number
// of bytes into the same number of files, but formats nothing and builds no
// XML. Its files are made durable in one of two ways:
//
// - per file (the default): each file fdatasync'ed then renamed, its log row
//   committed on its own, the folder fsync'ed once at the end of each export,
//   before its delete;
// - in groups (--grouped): the temporaries of up to N files or M bytes are
//   written (write-back started as each is written, sync_file_range), each
//   fdatasync'ed, one journal record naming the whole group appended and
//   fdatasync'ed, all renamed, the folder fsync'ed once, the group's log rows
//   committed in one transaction, and a hint appended to the journal unsynced.
//
// File sizes come from a previous vorta-xml run over the same data
// (--sizes-from ROOT: the log rows of that root name its files in the order
// they were written); without it they are estimated from the bytes read.
// --syncs prints the syncs the run made: its own fdatasync and fsync calls and
// the commits of its databases.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "bench/bench_db.h"

namespace vorta::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// ---------------------------------------------------------------------------
// SQLite: a connection and a statement prepared once, reset before each run.

class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db), stmt_(db.Prepare(sql)) {}
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Resets the statement and binds its one parameter for the next Step.
  void Open(int64_t param) {
    sqlite3_reset(stmt_);
    sqlite3_bind_int64(stmt_, 1, param);
  }
  void Open(std::string_view param) {
    sqlite3_reset(stmt_);
    sqlite3_bind_text(stmt_, 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
  }
  void Open() { sqlite3_reset(stmt_); }
  // True while a row is current.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(db_.path() + ": " + sqlite3_errmsg(db_.get()));
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string_view Text(int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string_view();
  }
  // The index of the first (or last) result column named `name`.
  int Column(std::string_view name, bool last = false) {
    int found = -1;
    for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
      if (name == sqlite3_column_name(stmt_, i)) {
        found = i;
        if (!last) break;
      }
    }
    if (found < 0) throw std::runtime_error(db_.path() + ": no column " + std::string(name));
    return found;
  }
  sqlite3_stmt* get() { return stmt_; }

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ---------------------------------------------------------------------------
// What the run did, and the estimated size of the document being filled.
struct Totals {
  int64_t files = 0, records = 0, lines = 0, rows_read = 0, bytes_written = 0;
  uint64_t checksum = 0;  // keeps every read alive
  double sync_seconds = 0;
  // The syncs: fdatasync of files, fsync of the outbox folder, fdatasync of
  // the journal, commits of a database (one sync each in WAL mode); and the
  // write-back starts (sync_file_range), which wait for nothing.
  int64_t file_syncs = 0, folder_syncs = 0, journal_syncs = 0, commits = 0;
  int64_t write_back_starts = 0, groups = 0;
  int64_t syncs() const { return file_syncs + folder_syncs + journal_syncs + commits; }
};

// Counts the commits of `db` into `t`.
void CountCommits(Db& db, Totals& t) {
  sqlite3_commit_hook(
      db.get(),
      [](void* commits) {
        ++*static_cast<int64_t*>(commits);
        return 0;
      },
      &t.commits);
}

// How files are made durable: one by one, or in groups of at most `files`
// files and `bytes` bytes, whichever is reached first.
struct Grouping {
  bool on = false;
  int64_t files = 32;
  int64_t bytes = int64_t{64} << 20;
  bool start_write_back = true;
};

// Reads every column of the current row by its storage class; returns an
// estimate of the bytes its elements would take in a file.
int64_t ReadRow(sqlite3_stmt* stmt, Totals& t) {
  ++t.rows_read;
  int64_t bytes = 0;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    bytes += 12;  // start and end tag of a short element name
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        t.checksum += static_cast<uint64_t>(sqlite3_column_int64(stmt, i));
        bytes += 5;
        break;
      case SQLITE_FLOAT: {
        const double v = sqlite3_column_double(stmt, i);
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        t.checksum += bits;
        bytes += 12;
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        const int size = sqlite3_column_bytes(stmt, i);
        if (size > 0) t.checksum += p[0] + p[size - 1];
        bytes += size;
        break;
      }
      default:
        break;
    }
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The outbox: files written whole under a temporary name, synced, renamed.
class Outbox {
 public:
  // A file written under its temporary name and still open.
  struct Written {
    std::string name;
    fs::path temp;
    int64_t size = 0;
    int fd = -1;
  };

  Outbox(fs::path dir, std::vector<int64_t> sizes, Totals& t)
      : dir_(std::move(dir)), sizes_(std::move(sizes)), t_(t), buffer_(1 << 16, 'x') {}

  // Writes the next file under its temporary name (starting its write-back
  // when `start_write_back`); returns it open.
  Written Write(const std::string& store_code, std::string_view infix, int64_t estimate,
                bool start_write_back) {
    const int64_t size = t_.files < static_cast<int64_t>(sizes_.size())
                             ? sizes_[static_cast<size_t>(t_.files)]
                             : estimate;
    Written w;
    w.size = size;
    w.name = store_code + std::string(infix) + Stamp() + ".xml";
    w.temp = dir_ / (w.name + ".part");
    w.fd = ::open(w.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (w.fd < 0) throw std::runtime_error(Errno(w.temp.string()));
    for (int64_t left = size; left > 0;) {
      const auto chunk =
          static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer_.size())));
      const ssize_t done = ::write(w.fd, buffer_.data(), chunk);
      if (done <= 0) throw std::runtime_error(Errno(w.temp.string()));
      left -= done;
    }
    if (start_write_back) {
      if (::sync_file_range(w.fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        throw std::runtime_error(Errno(w.temp.string()));
      ++t_.write_back_starts;
    }
    ++t_.files;
    t_.bytes_written += size;
    return w;
  }

  // Syncs a written file and closes it.
  void Sync(Written& w) {
    Timed([&] { return ::fdatasync(w.fd); }, w.temp.string(), t_.file_syncs);
    ::close(w.fd);
    w.fd = -1;
  }

  // Gives a synced file its name.
  void Rename(const Written& w) {
    if (std::rename(w.temp.c_str(), (dir_ / w.name).c_str()) != 0)
      throw std::runtime_error(Errno(w.name));
  }

  // Makes the renames durable.
  void SyncFolder() {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) throw std::runtime_error(Errno(dir_.string()));
    Timed([&] { return ::fsync(fd); }, dir_.string(), t_.folder_syncs);
    ::close(fd);
  }

  // Runs `sync`, adding its time to the sync seconds and one to `count`.
  template <typename F>
  void Timed(F sync, const std::string& what, int64_t& count) {
    const auto start = Clock::now();
    if (sync() != 0) throw std::runtime_error(Errno(what));
    t_.sync_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++count;
  }

  int64_t expected_files() const { return static_cast<int64_t>(sizes_.size()); }

 private:
  // ddmmyyyyhhnnsszzz of now, a new value for every file.
  std::string Stamp() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (ms <= last_ms_) ms = last_ms_ + 1;
    last_ms_ = ms;
    const time_t secs = static_cast<time_t>(ms / 1000);
    tm local;
    localtime_r(&secs, &local);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d%02d%03d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
  }

  fs::path dir_;
  std::vector<int64_t> sizes_;
  Totals& t_;
  std::string buffer_;
  int64_t last_ms_ = 0;
};

// The activity log: one INSERT per file on the data-center database, in a
// transaction of its own or in the transaction of its group.
class Log {
 public:
  Log(const fs::path& path, Totals& t)
      : db_(path), insert_(db_, "insert into tbl_app_log (\"Desc\") values (:Desc)") {
    CountCommits(db_, t);
  }

  void FileCreated(const std::string& name) {
    insert_.Open(TimePrefix() + " -- Archivo " + name + "Creado.");
    insert_.Step();
  }
  void Begin() { db_.Exec("BEGIN"); }
  void Commit() { db_.Exec("COMMIT"); }

 private:
  static std::string TimePrefix() {
    static constexpr const char* kMonths[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                              "jul", "ago", "sep", "oct", "nov", "dic"};
    const time_t now = std::time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d/%s/%04d %02d:%02d", local.tm_mday, kMonths[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min);
    return buf;
  }

  Db db_;
  Stmt insert_;
};

// An append-only journal: one record naming each group before its renames,
// synced, and one hint after its log rows, not synced.
class Journal {
 public:
  Journal(fs::path path, Outbox& outbox) : path_(std::move(path)), outbox_(outbox) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error(Errno(path_.string()));
  }
  ~Journal() {
    ::close(fd_);
    std::error_code ignored;  // a journal left behind harms no later run
    fs::remove(path_, ignored);
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends `record`; syncs it when `sync`.
  void Append(const std::string& record, bool sync, int64_t& count) {
    if (::write(fd_, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
      throw std::runtime_error(Errno(path_.string()));
    if (sync) outbox_.Timed([&] { return ::fdatasync(fd_); }, path_.string(), count);
  }

 private:
  fs::path path_;
  Outbox& outbox_;
  int fd_ = -1;
};

// Publishes the files of the exports: written, made durable and logged, one
// by one or in groups.
class Publisher {
 public:
  Publisher(Outbox& outbox, Log& log, std::unique_ptr<Journal> journal, const Grouping& grouping,
            Totals& t)
      : outbox_(outbox), log_(log), journal_(std::move(journal)), grouping_(grouping), t_(t) {}

  void Publish(const std::string& store_code, std::string_view infix, int64_t estimate) {
    Outbox::Written w =
        outbox_.Write(store_code, infix, estimate, grouping_.on && grouping_.start_write_back);
    if (!grouping_.on) {
      outbox_.Sync(w);
      outbox_.Rename(w);
      log_.FileCreated(w.name);
      return;
    }
    group_bytes_ += w.size;
    group_.push_back(std::move(w));
    if (static_cast<int64_t>(group_.size()) >= grouping_.files || group_bytes_ >= grouping_.bytes)
      Flush();
  }

  // Ends an export: every file of it durable, before its delete.
  void EndExport() {
    if (grouping_.on) {
      Flush();
    } else {
      outbox_.SyncFolder();
    }
  }

 private:
  void Flush() {
    if (group_.empty()) return;
    ++t_.groups;
    std::string record = "G " + std::to_string(t_.groups);
    for (Outbox::Written& w : group_) {
      outbox_.Sync(w);
      record += " " + w.temp.filename().string() + " " + w.name;
    }
    journal_->Append(record + "\n", /*sync=*/true, t_.journal_syncs);
    for (const Outbox::Written& w : group_) outbox_.Rename(w);
    outbox_.SyncFolder();
    log_.Begin();
    for (const Outbox::Written& w : group_) log_.FileCreated(w.name);
    log_.Commit();
    int64_t unsynced = 0;
    journal_->Append("L " + std::to_string(t_.groups) + "\n", /*sync=*/false, unsynced);
    group_.clear();
    group_bytes_ = 0;
  }

  Outbox& outbox_;
  Log& log_;
  std::unique_ptr<Journal> journal_;
  Grouping grouping_;
  Totals& t_;
  std::vector<Outbox::Written> group_;
  int64_t group_bytes_ = 0;
};

// ---------------------------------------------------------------------------
// One company: the three exports in their fixed order.
struct Kind {
  std::string_view infix;
  int limit;
};
constexpr Kind kSales{"_QOLT_Saldos_", 200};
constexpr Kind kProducts{"_QOLT_Productos_", 200};
constexpr Kind kStock{"_QOLT_Existencias_", 600};

// The most records one statement reads child rows for, as in vorta-xml.
constexpr size_t kBatchRecords = 100;

class Company {
 public:
  // Every query takes its own snapshot when it opens, as vorta-xml's do: the
  // main query of an export streams on a connection of its own while the
  // per-record queries start a fresh read on the other. With `one_snapshot`
  // all share one connection, so nested queries see the main query's snapshot.
  Company(const fs::path& path, bool one_snapshot, Publisher& publisher, Totals& t)
      : db_(path),
        main_db_(one_snapshot ? nullptr : std::make_unique<Db>(path)),
        publisher_(publisher),
        t_(t),
        conf_(db_, "select * from tbl_app_Configuracion where Id = :Id") {
    CountCommits(db_, t);
    if (main_db_) CountCommits(*main_db_, t);
  }

  void Run() {
    store_code_ = Setting(169);
    if (Setting(168) == "1") Sales();
    if (Setting(170) == "1") Products();
    if (Setting(171) == "1") Stock();
  }

 private:
  std::string Setting(int id) {
    conf_.Open(std::to_string(id));
    if (!conf_.Step()) return "";
    ReadRow(conf_.get(), t_);
    std::string value(conf_.Text(conf_.Column("Valor")));
    conf_.Open();  // ends its read, so the next query starts from the newest data
    return value;
  }

  // One record of a batch: its key (the parent Id its child rows name), the
  // bytes its elements would take and its lines, known once the batch's child
  // rows are read.
  struct Record {
    int64_t key = 0;
    bool with_components = false;  // a product of type 3
    int64_t bytes = 0;
    int64_t lines = 0;
  };
  using Batch = std::vector<Record>;

  // The batch loop: up to kBatchRecords records read from the main query,
  // then their child rows (`children`, one statement per child query), then
  // the records counted into files as vorta-xml's batch writer does: until
  // the counter passes the limit or the rows run out, then the file and its
  // log line. `leading` runs for the first document only. Returns false when
  // the main query had no row.
  bool Batches(const Kind& kind, Stmt& main, const std::function<int64_t()>& leading,
               const std::function<void(Record&)>& record,
               const std::function<void(Batch&)>& children) {
    bool more = main.Step();
    if (!more) return false;
    int64_t estimate = 200 + leading();
    int64_t counter = 0;
    Batch batch;
    while (more) {
      batch.clear();
      for (; more && batch.size() < kBatchRecords; more = main.Step()) record(batch.emplace_back());
      children(batch);
      for (size_t i = 0; i < batch.size(); ++i) {
        estimate += batch[i].bytes;
        counter += batch[i].lines + 1;
        t_.lines += batch[i].lines;
        ++t_.records;
        if (counter > kind.limit || (!more && i + 1 == batch.size())) {
          publisher_.Publish(store_code_, kind.infix, estimate);
          counter = 0;
          estimate = 200;
        }
      }
    }
    publisher_.EndExport();
    return true;
  }

  // Reads every row of `q`; returns the row count and adds the byte estimate.
  int64_t ReadAll(Stmt& q, int64_t& estimate) {
    int64_t rows = 0;
    while (q.Step()) {
      estimate += ReadRow(q.get(), t_) + 10;
      ++rows;
    }
    return rows;
  }

  // The child rows of the records of `batch` that `wanted` picks, read with
  // one statement: `sql` ends with "in (", a parameter per record of a full
  // batch and ")" follow; prepared once, as vorta-xml does, and a shorter
  // batch repeats its last key. Each row counts as a line of every record of
  // its key (column `key_name`) and adds `bytes(row_bytes)` to its estimate.
  void ReadChildren(Batch& batch, const std::string& sql, std::string_view key_name,
                    const std::function<bool(const Record&)>& wanted,
                    const std::function<int64_t(int64_t)>& bytes) {
    std::vector<int64_t> keys;
    std::unordered_map<int64_t, std::vector<size_t>> by_key;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!wanted(batch[i])) continue;
      std::vector<size_t>& records = by_key[batch[i].key];
      if (records.empty()) keys.push_back(batch[i].key);
      records.push_back(i);
    }
    if (by_key.empty()) return;
    std::unique_ptr<Stmt>& prepared = children_[sql];
    if (prepared == nullptr) {
      std::string text = sql;
      for (size_t i = 0; i < kBatchRecords; ++i) text += i == 0 ? "?" : ", ?";
      prepared = std::make_unique<Stmt>(db_, (text + ")").c_str());
    }
    Stmt& q = *prepared;
    const int key_column = q.Column(key_name);
    q.Open();
    for (size_t i = 0; i < kBatchRecords; ++i) {
      sqlite3_bind_int64(q.get(), static_cast<int>(i) + 1, keys[std::min(i, keys.size() - 1)]);
    }
    while (q.Step()) {
      const int64_t row_bytes = bytes(ReadRow(q.get(), t_));
      const auto it = by_key.find(q.Int(key_column));
      if (it == by_key.end()) continue;
      for (size_t i : it->second) {
        batch[i].bytes += row_bytes;
        ++batch[i].lines;
      }
    }
  }

  std::string Claim(std::string_view table) {
    const std::string status = "EnP" + ClaimStamp();
    db_.Exec("Update Tbl_Web_Acciones set Status = '" + status + "' where Tabla = '" +
             std::string(table) + "' and Status = 'N'");
    return status;
  }
  void DeleteClaimed(std::string_view table, const std::string& status) {
    db_.Exec("Delete from Tbl_Web_Acciones where Tabla = '" + std::string(table) +
             "' and Status = '" + status + "'");
  }
  static std::string ClaimStamp() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    char buf[24];
    std::snprintf(buf, sizeof buf, "%017lld", static_cast<long long>(ms % 100000000000000000LL));
    return buf;
  }

  static bool All(const Record&) { return true; }
  static int64_t AsRead(int64_t bytes) { return bytes + 10; }

  void Sales() {
    const std::string status = Claim("Tbl_App_Saldos");
    Stmt main(MainDb(),
              "select B.*, A.*\n\nfrom tbl_web_acciones as A left join Tbl_App_Saldos as B on "
              "A.Id = B.Id\n\nwhere A.Tabla = 'Tbl_App_Saldos' and A.Status = :status");
    main.Open(status);
    auto record = [&](Record& r) {
      r.bytes = ReadRow(main.get(), t_) + 10;
      r.key = main.Int(0);  // B.Id, 0 when null
    };
    // The movement-lines switch once per batch, and the lines of the whole batch.
    auto children = [&](Batch& batch) {
      if (Setting(172) != "1") return;
      ReadChildren(batch, "select * from tbl_app_kardex where Saldo in (", "Saldo", All, AsRead);
    };
    if (Batches(
            kSales, main, [] { return int64_t{0}; }, record, children)) {
      main.Open();
      DeleteClaimed("Tbl_App_Saldos", status);
    }
  }

  void Products() {
    const std::string status = Claim("Tbl_App_Productos");
    Stmt main(MainDb(),
              "select B.*, A.*\n\nfrom tbl_web_acciones as A left join Tbl_App_Productos as B on "
              "A.Id = B.Id\n\nwhere A.Tabla = 'Tbl_App_Productos' and A.Status = :status");
    Stmt families(db_, "select * from tbl_App_familias");
    main.Open(status);
    const int type_column = main.Column("TipoProducto");
    const int queue_id = main.Column("Id", /*last=*/true);
    auto leading = [&] {
      int64_t estimate = 0;
      families.Open();
      ReadAll(families, estimate);
      return estimate;
    };
    auto record = [&](Record& r) {
      r.bytes = ReadRow(main.get(), t_) + 10;
      r.key = main.Int(queue_id);
      r.with_components = main.Int(type_column) == 3;
    };
    auto children = [&](Batch& batch) {
      ReadChildren(
          batch, "select * from tbl_App_Componentes where Producto in (", "Producto",
          [](const Record& r) { return r.with_components; }, AsRead);
      ReadChildren(batch, "select * from tbl_App_Subproductos where Producto in (", "Producto", All,
                   AsRead);
    };
    if (Batches(kProducts, main, leading, record, children)) {
      main.Open();
      DeleteClaimed("Tbl_App_Productos", status);
    }
  }

  void Stock() {
    Stmt main(MainDb(), "select * from Tbl_App_Productos");
    Stmt warehouses(db_, "select * from Tbl_App_Almacenes");
    main.Open();
    auto leading = [&] {
      int64_t estimate = 0;
      warehouses.Open();
      ReadAll(warehouses, estimate);
      return estimate;
    };
    auto record = [&](Record& r) {
      r.bytes = ReadRow(main.get(), t_) / 8 + 40;  // only Id and Existencia are written
      r.key = main.Int(0);
    };
    // Almacen and Existencia of four columns.
    auto children = [&](Batch& batch) {
      ReadChildren(batch, "select * from Tbl_App_Existencias where Producto in (", "Producto", All,
                   [](int64_t bytes) { return bytes / 3; });
    };
    Batches(kStock, main, leading, record, children);
  }

  Db& MainDb() { return main_db_ ? *main_db_ : db_; }

  Db db_;
  std::unique_ptr<Db> main_db_;
  Publisher& publisher_;
  Totals& t_;
  Stmt conf_;
  // The statements of the child rows, by their text before the list.
  std::unordered_map<std::string, std::unique_ptr<Stmt>> children_;
  std::string store_code_;
};

// ---------------------------------------------------------------------------
// File sizes of a previous vorta-xml run, in the order its log names them.
std::vector<int64_t> ReferenceSizes(const fs::path& root) {
  Db log(root / "QOLT_Nodaris_2" / "Db" / "QOLT_Nodaris.mdb");
  Stmt rows(log, "select \"Desc\" from tbl_app_log order by Id");
  const fs::path outbox = root / "QOLT_Nodaris_2" / "Bandeja_De_Salida";
  std::vector<int64_t> sizes;
  rows.Open();
  while (rows.Step()) {
    const std::string_view desc = rows.Text(0);
    const size_t begin = desc.find(" -- Archivo ");
    const size_t end = desc.rfind("Creado.");
    if (begin == std::string_view::npos || end == std::string_view::npos) continue;
    const std::string name(desc.substr(begin + 12, end - begin - 12));
    sizes.push_back(static_cast<int64_t>(fs::file_size(outbox / name)));
  }
  if (sizes.empty()) throw std::runtime_error(root.string() + ": the log names no file");
  return sizes;
}

std::string MapPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

void Run(const fs::path& root, bool one_snapshot, const Grouping& grouping,
         std::vector<int64_t> sizes, Totals& t) {
  Outbox outbox(root / "QOLT_Nodaris_2" / "Bandeja_De_Salida", std::move(sizes), t);
  Log log(root / "QOLT_Nodaris_2" / "Db" / "QOLT_Nodaris.mdb", t);
  Publisher publisher(
      outbox, log,
      grouping.on ? std::make_unique<Journal>(root / "vorta-floor.journal", outbox) : nullptr,
      grouping, t);
  Db list(root / "QOLT_Tendaro_5" / "QOLT_Tendaro.mdb");
  Stmt companies(list, "select * from tbl_app_Empresas");
  const int file_column = companies.Column("BaseDeDatos");
  companies.Open();
  while (companies.Step()) {
    ReadRow(companies.get(), t);
    Company(root / "QOLT_Tendaro_5" / MapPath(std::string(companies.Text(file_column))),
            one_snapshot, publisher, t)
        .Run();
  }
  if (outbox.expected_files() && outbox.expected_files() != t.files) {
    throw std::runtime_error("wrote " + std::to_string(t.files) + " files, the reference run " +
                             std::to_string(outbox.expected_files()));
  }
}

// A count with an optional K, M or G (binary) suffix; false unless positive.
bool ParseCount(std::string_view text, int64_t& out) {
  int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        unit = int64_t{1} << 10;
        break;
      case 'M':
        unit = int64_t{1} << 20;
        break;
      case 'G':
        unit = int64_t{1} << 30;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  const std::string digits(text);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
      digits.size() > 12)
    return false;
  out = std::stoll(digits) * unit;
  return out > 0;
}

// "--grouped", "--grouped=N", "--grouped=N,M" or "--grouped=,M".
bool ParseGrouping(std::string_view arg, Grouping& g) {
  g.on = true;
  if (arg == "--grouped") return true;
  if (!arg.starts_with("--grouped=")) return false;
  arg.remove_prefix(10);
  const size_t comma = arg.find(',');
  const std::string_view files = arg.substr(0, comma);
  if (!files.empty() && !ParseCount(files, g.files)) return false;
  return comma == std::string_view::npos || ParseCount(arg.substr(comma + 1), g.bytes);
}

int Main(int argc, char** argv) {
  std::optional<fs::path> root, reference;
  Grouping grouping;
  bool one_snapshot = false, syncs = false, bad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--one-snapshot") {
      one_snapshot = true;
    } else if (arg == "--syncs") {
      syncs = true;
    } else if (arg == "--no-write-back-start") {
      grouping.start_write_back = false;
    } else if (arg.starts_with("--grouped")) {
      bad = bad || !ParseGrouping(arg, grouping);
    } else if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--sizes-from" && i + 1 < argc) {
      reference = argv[++i];
    } else {
      bad = true;
    }
  }
  if (!root || bad) {
    std::fputs(
        "usage: vorta-floor --root DIR [--sizes-from REFERENCE_ROOT] [--one-snapshot]\n"
        "                   [--grouped[=FILES][,BYTES[K|M|G]] [--no-write-back-start]] [--syncs]\n"
        "  --grouped: files made durable in groups of at most FILES files (default 32)\n"
        "             or BYTES bytes (default 64M), whichever comes first\n"
        "  --no-write-back-start: in groups, no sync_file_range as each file is written\n"
        "  --syncs: print the syncs made (fdatasync, fsync, database commits) per file\n",
        stderr);
    return 2;
  }
  Totals t;
  const auto start = Clock::now();
  try {
    Run(*root, one_snapshot, grouping,
        reference ? ReferenceSizes(*reference) : std::vector<int64_t>{}, t);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorta-floor: %s\n", e.what());
    return 1;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("files=%lld bytes=%lld records=%lld lines=%lld rows_read=%lld\n",
              static_cast<long long>(t.files), static_cast<long long>(t.bytes_written),
              static_cast<long long>(t.records), static_cast<long long>(t.lines),
              static_cast<long long>(t.rows_read));
  std::printf("wall_seconds=%.3f sync_seconds=%.3f checksum=%llu\n", wall, t.sync_seconds,
              static_cast<unsigned long long>(t.checksum));
  if (syncs) {
    std::printf(
        "syncs=%lld syncs_per_file=%.3f file_syncs=%lld folder_syncs=%lld journal_syncs=%lld "
        "commits=%lld write_back_starts=%lld groups=%lld\n",
        static_cast<long long>(t.syncs()),
        t.files ? static_cast<double>(t.syncs()) / static_cast<double>(t.files) : 0.0,
        static_cast<long long>(t.file_syncs), static_cast<long long>(t.folder_syncs),
        static_cast<long long>(t.journal_syncs), static_cast<long long>(t.commits),
        static_cast<long long>(t.write_back_starts), static_cast<long long>(t.groups));
  }
  return 0;
}

}  // namespace
}  // namespace vorta::bench

int main(int argc, char** argv) { return vorta::bench::Main(argc, argv); }
