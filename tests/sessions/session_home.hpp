// A temporary home directory for the session-reader tests: HOME points at it and the other
// variables that add session directories are cleared for the fixture's lifetime.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/session.hpp"
#include "sessions/goose_db.hpp"
#include "sessions/transcript.hpp"
#include "util/fs.hpp"
#include "support/test_support.hpp"

namespace korvo::test {

inline constexpr uint64_t kSec = 1000, kMin = 60 * kSec, kHour = 60 * kMin;

class SessionHome {
 public:
  SessionHome() {
    for (const char* name : kVars) saved_.emplace_back(name, get(name));
    setenv("HOME", dir_.path().c_str(), 1);
    for (const char* name : kVars)
      if (std::string_view(name) != "HOME") unsetenv(name);
  }
  ~SessionHome() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  SessionHome(const SessionHome&) = delete;
  SessionHome& operator=(const SessionHome&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string sub(const std::string& rel) const { return dir_.sub(rel); }

  // Writes `content` at `rel` with a modification time `age_ms` before `now`.
  std::string file(const std::string& rel, const std::string& content, uint64_t now,
                   uint64_t age_ms) const {
    std::string p = sub(rel);
    write_file(p, content);
    set_mtime_ms(p, now - age_ms);
    return p;
  }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& v) {
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  static constexpr const char* kVars[] = {"HOME", "KORVO_EXTRA_HOMES", "CLAUDE_CONFIG_DIR",
                                          "CODEX_HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  TempDir dir_;
};

inline AgentView agent(const std::string& label, const std::string& cwd, uint64_t uptime_sec,
                       uint32_t pid) {
  return AgentView{cwd, label, uptime_sec, pid};
}

// Session files and databases the readers have opened so far: a pass over unchanged files
// must not add to it.
inline uint64_t files_opened() {
  return files_opened_for_reading() + transcript_io_stats().files_opened + goose::databases_opened();
}

inline const SessionSummary* find_session(const SessionsBlock& b, const std::string& id) {
  for (const SessionSummary& s : b.sessions)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace korvo::test
