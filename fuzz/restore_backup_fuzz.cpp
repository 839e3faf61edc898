// A backup file given to restore, on arbitrary bytes: the file is written to a scratch folder and
// restored into a scratch live database. Never a crash, a leak or a hang; a refused or failed restore
// answers an error record and leaves the live data exactly as it was (the same content, row for row); a
// restore that goes through leaves a live database that passes SQLite's checks; the backup file is only
// read, and no temporary copy stays next to the live file.
//
// The first byte picks the form of the file: its low bit the raw input, or else edits of a real backup
// (four bytes each: a 24-bit offset and the byte written there), and its second bit a cut of the file at
// the length the next three bytes give.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "agent/runtime.hpp"
#include "agent/views/maintenance.hpp"
#include "scratch_runtime.hpp"
#include "store/backup.hpp"
#include "store/database.hpp"

namespace {

using namespace strovant;
namespace fs = std::filesystem;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(out.good());
}

void exec(store::Connection& conn, std::string_view sql) { check(conn.execute_batch(sql).has_value()); }

// FNV-1a over the schema, the two header numbers and every row of every table of the main database.
struct Digest {
  uint64_t value = 14695981039346656037ull;
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
  void add_text(std::string_view s) {
    const uint64_t n = s.size();
    add(&n, sizeof n);
    add(s.data(), s.size());
  }
};

void digest_rows(sqlite3* db, const std::string& sql, Digest& d) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
      const int type = sqlite3_column_type(stmt, i);
      d.add(&type, sizeof type);
      const void* bytes = sqlite3_column_blob(stmt, i);
      d.add_text(std::string_view(static_cast<const char*>(bytes), bytes ? sqlite3_column_bytes(stmt, i) : 0));
    }
  }
  check(rc == SQLITE_DONE);
  sqlite3_finalize(stmt);
}

uint64_t content_hash(store::Connection& conn) {
  sqlite3* db = conn.handle();
  Digest d;
  digest_rows(db, "PRAGMA main.user_version", d);
  digest_rows(db, "PRAGMA main.application_id", d);
  digest_rows(db, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema ORDER BY type, name", d);
  sqlite3_stmt* tables = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_schema WHERE type = 'table' ORDER BY name", -1,
                           &tables, nullptr) == SQLITE_OK);
  while (sqlite3_step(tables) == SQLITE_ROW) {
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0)));
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    digest_rows(db, "SELECT * FROM main." + quoted + "\"", d);
  }
  sqlite3_finalize(tables);
  return d.value;
}

std::string single_text(store::Connection& conn, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(conn.handle(), sql, -1, &stmt, nullptr) == SQLITE_OK);
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

// The live runtime, with rows of its own and a backup of them as they start; a real backup, with other rows.
struct Scratch {
  fs::path backup;      // where each input is written
  fs::path live_start;  // the live data as it starts, to put back after a restore went through
  std::string image;    // a real backup's bytes
  fuzzing::ScratchRuntime live;

  Scratch()
      : live([this](store::Connection& app_db, const fs::path& dir) {
          exec(app_db,
               "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
               "('600519.SH', '2024-05-07', 'buy', 200, 1650000, '2024-05-07T14:00:00'),"
               "('600519.SH', '2024-05-08', 'sell', 100, 1660000, '2024-05-08T14:00:00');"
               "INSERT INTO watchlist (symbol, sort_order, observed) VALUES ('600519.SH', 1, 0), ('300750.SZ', 2, 1);");
          live_start = dir / "live-start.sqlite";
          check(store::vacuum_into(app_db, live_start.string()).has_value());
        }) {
    backup = live.dir() / "given.sqlite";
    // The real backup: a file with a few rows of its own, written as the backup writes it.
    auto source = store::open_app_db(live.dir() / "source.sqlite");
    check(source.has_value());
    exec(*source,
         "INSERT INTO fills (symbol, trade_date, side, shares, price_scaled, created_at) VALUES "
         "('600000.SH', '2024-05-08', 'buy', 100, 10500, '2024-05-08T10:00:00');"
         "INSERT INTO watchlist (symbol, sort_order, observed) VALUES ('000001.SZ', 1, 1);"
         "INSERT INTO search_history (symbol, viewed_at) VALUES ('000001.SZ', '2024-05-08T09:31:00');");
    check(store::vacuum_into(*source, (live.dir() / "image.sqlite").string()).has_value());
    image = read_file(live.dir() / "image.sqlite");
    check(!image.empty());
  }
};

std::string file_of(const std::string& image, const uint8_t* data, size_t size) {
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode & 1) return std::string(rest);
  std::string file = image;
  auto take24 = [&rest]() -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < 3 && !rest.empty(); ++i, rest.remove_prefix(1)) v = v << 8 | static_cast<uint8_t>(rest[0]);
    return v;
  };
  std::size_t cut = file.size();
  if (mode & 2) cut = take24() % (file.size() + 1);
  while (rest.size() >= 4) {
    const uint32_t at = take24() % file.size();
    file[at] = rest[0];
    rest.remove_prefix(1);
  }
  file.resize(cut);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Scratch scratch;
  const std::string file = file_of(scratch.image, data, size);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(scratch.backup.string() + suffix);
  write_file(scratch.backup, file);

  uint64_t before = 0;
  {
    auto state = agent::lock_state(scratch.live.runtime());
    before = content_hash(state->app_db);
  }
  const auto restored = agent::restore_app(scratch.live.runtime(), scratch.backup.string());
  check(read_file(scratch.backup) == file);
  // The migrated copy of an older file goes with the restore, whatever its end.
  for (const auto& entry : fs::directory_iterator(scratch.live.live())) {
    check(!entry.path().filename().string().starts_with(".strovant-backup-"));
  }
  auto state = agent::lock_state(scratch.live.runtime());
  if (!restored) {
    const agent::IpcError error = agent::to_ipc_error(restored.error());
    check(!error.code.empty() && !error.message.empty());
    check(content_hash(state->app_db) == before);
    return 0;
  }
  check(single_text(state->app_db, "PRAGMA main.integrity_check") == "ok");
  check(single_text(state->app_db, "PRAGMA main.foreign_key_check").empty());
  // The live data as it started, for the next input.
  check(store::restore_from_backup(state->app_db, scratch.live_start).has_value());
  return 0;
}
