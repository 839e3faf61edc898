// Helpers of the store tests: a temporary directory for real database files (WAL, locks and file headers
// do not exist in memory) and short readers of whole query results.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sqlite.hpp"

namespace strovant::store::testing {

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strovant-store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every row's column 0 as text (NULL as "NULL"), in query order.
inline std::vector<std::string> texts(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
  if (!stmt) return out;
  auto done = stmt->for_each([&](const Row& row) -> SqliteResult<void> {
    auto text = row.optional_text(0);
    if (!text) return std::unexpected(text.error());
    out.push_back(text->value_or("NULL"));
    return {};
  });
  EXPECT_TRUE(done) << sql << ": " << done.error().message();
  return out;
}

// The one integer the query answers.
inline int64_t integer(Connection& conn, const std::string& sql) {
  auto value = conn.query_one(sql, [](const Row& row) { return row.integer(0); });
  EXPECT_TRUE(value) << sql << ": " << value.error().message();
  return value.value_or(-1);
}

// Runs SQL that must succeed.
inline void exec(Connection& conn, const std::string& sql) {
  auto done = conn.execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

// A plain connection to `path`, without the application's opening steps (no identity check, no schema).
inline Connection raw_open(const std::filesystem::path& path) {
  auto conn = Connection::open(path.string());
  EXPECT_TRUE(conn) << conn.error().message();
  return std::move(*conn);
}

}  // namespace strovant::store::testing
