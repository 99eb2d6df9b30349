// The sessions database newer Goose releases keep (SQLite, sessions.db in the sessions
// directory): read-only, never waiting on Goose's own locks, and not opened at all while
// neither the database nor its write-ahead log changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sessions/reader_util.hpp"

namespace korvo::goose {

// One row of the sessions table with what its latest messages tell.
struct DbSession : reader::SessionTexts {
  std::string id;
  std::string description;  // one shaped line, at most reader::kTextChars characters
  std::string working_dir;  // raw, as Goose stored it
  uint64_t updated_ms = 0;  // the later of the row's updated_at and its newest message
  uint32_t pending = 0;     // tool requests without a response among the latest messages
};

// The sessions of the database at `path` for which `wanted(working_dir, updated_ms)` holds,
// newest first. A missing, unreadable or malformed database gives none; a database busy
// past the short timeout gives what the previous successful read gave. A session that was
// not read again is the same object as in the previous call.
std::vector<std::shared_ptr<const DbSession>> read_sessions_db(
    const std::string& path, const std::function<bool(const std::string&, uint64_t)>& wanted);

// Forgets every database but those at `paths`, so what is kept follows the databases a
// pass still finds.
void keep_only(const std::vector<std::string>& paths);

// Databases opened since the process started, for tests and benchmarks that check what a
// pass over an unchanged database leaves alone.
uint64_t databases_opened();

// Milliseconds since the epoch of a time stamp as SQLite or Goose write it:
// "2026-12-13 08:00:00", RFC 3339 with or without a zone (UTC when none), or a number of
// seconds or milliseconds since the epoch.
std::optional<uint64_t> db_time_ms(std::string_view text);

}  // namespace korvo::goose
