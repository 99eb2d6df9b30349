// The Goose sessions database: each run builds a fresh database with the tables Goose
// writes and one session whose description, working directory, update time, token counts,
// model settings and latest messages (role, content, time) are the input's NUL-separated
// fields, bound as parameters so any bytes get in. What is fuzzed is korvo's reading of the
// rows, not SQLite's file format.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "sessions/goose_db.hpp"
#include "sessions/goose_db_fixture.hpp"

using namespace korvo;

namespace {

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fuzz::fail("schema");
}

void bind(sqlite3_stmt* st, int i, std::string_view v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> f;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (f.size() < 24) {
    const size_t cut = rest.find('\0');
    f.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  while (f.size() < 6) f.emplace_back();
  auto number = [](std::string_view s) { return static_cast<sqlite3_int64>(std::hash<std::string_view>{}(s) >> 1); };

  const std::string dir = fuzz::scratch() + "/goose";
  const std::string path = dir + "/sessions.db";
  std::filesystem::create_directories(dir);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
  // The empty database with Goose's tables (as the tests build it) is made once and copied
  // for every run.
  static const std::string empty = [&] {
    { test::GooseDb schema(path, /*wal=*/false); }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  fuzz::put_file("goose/sessions.db", empty, fuzz::now_ms());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fuzz::fail("cannot open the database");
  // Filled in one go without syncing: only the finished file matters.
  exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO sessions (id, description, working_dir, updated_at, input_tokens, "
                     "output_tokens, accumulated_input_tokens, accumulated_output_tokens, "
                     "model_config_json) VALUES ('s1', ?1, ?2, ?3, ?4, ?5, ?4, ?5, ?6)",
                     -1, &st, nullptr);
  bind(st, 1, f[0]);
  bind(st, 2, f[1]);
  bind(st, 3, f[2]);
  sqlite3_bind_int64(st, 4, number(f[3]));
  sqlite3_bind_int64(st, 5, number(f[3].substr(f[3].size() / 2)));
  bind(st, 6, f[4]);
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages (session_id, role, content_json, created_timestamp) "
                     "VALUES ('s1', ?1, ?2, ?3)",
                     -1, &st, nullptr);
  for (size_t i = 5; i + 1 < f.size(); i += 2) {
    bind(st, 1, f[i]);
    bind(st, 2, f[i + 1]);
    sqlite3_bind_int64(st, 3, number(f[i + 1]) % 4'000'000'000);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
  fuzz::touch(path, fuzz::now_ms());

  const auto sessions = goose::read_sessions_db(path, [](const std::string&, uint64_t) { return true; });
  fuzz::check(sessions.size() <= 1, "one row, several sessions");
  return 0;
}
