// Incremental reader for Claude transcripts (one JSON object per line, appended while a
// conversation runs). Each file's distilled state and read offset live in a process-wide
// cache, so every pass reads only the bytes appended since the previous one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/attention.hpp"

namespace korvo {

// Token sums of one model. `input` includes cache reads and cache writes; `cache_write_1h`
// is the part of `cache_write` written with a one-hour lifetime.
struct ModelUsage {
  uint64_t input = 0;
  uint64_t output = 0;
  uint64_t cache_read = 0;
  uint64_t cache_write = 0;
  uint64_t cache_write_1h = 0;
  bool operator==(const ModelUsage&) const = default;
};

// What the lines of one transcript add up to; kept per file between passes and copied
// into every digest.
struct TranscriptFacts {
  std::vector<std::string> recent_activity;  // oldest first, at most 12
  std::optional<std::string> stop_reason;
  std::optional<std::string> last_task;
  std::optional<std::string> last_tool;
  std::optional<std::string> current_tool;
  std::optional<std::string> model;
  // The working directory the first line that carries one names: the session's project.
  std::optional<std::string> cwd;
  std::map<std::string, uint32_t> tool_counts;
  std::map<std::string, ModelUsage> model_usage;
  uint64_t tokens_input = 0;  // includes cache reads and writes
  uint64_t tokens_output = 0;
  uint64_t tokens_cache_read = 0;
  uint64_t tokens_cache_write = 0;
  uint64_t tokens_cache_write_1h = 0;  // part of tokens_cache_write
  uint64_t context_used = 0;
  uint64_t session_started_ms = 0;
  SessionTurn turn;  // files_mtime_ms is left to the reader
};

// One moment of a transcript: a user or assistant line at `ms`, with the tokens and the
// dollars its usage added (lines of the same millisecond are one event).
struct UsageEvent {
  int64_t ms = 0;
  uint64_t tokens = 0;
  double cost_usd = 0.0;
  bool operator==(const UsageEvent&) const = default;
};

// What a parse returns: the facts so far plus the work still pending.
struct TranscriptDigest : TranscriptFacts {
  std::vector<std::string> in_flight_subagents;  // labels of unfinished Task/Agent calls
  uint32_t in_flight_tasks = 0;
  uint32_t in_flight_tools = 0;
};

// Read limits. A pass charges every file's read against one shared budget so a huge
// backlog is caught up over several passes instead of stalling one.
inline constexpr uint64_t kTranscriptPassBudget = 32ull << 20;
inline constexpr uint64_t kUnlimitedReads = UINT64_MAX;
inline constexpr uint64_t kTranscriptWindow = 8ull << 20;
inline constexpr uint64_t kTranscriptLongLineLimit = 64ull << 20;
inline constexpr size_t kTranscriptActivityCap = 12;

// Holds the cache mutex for its whole lifetime; every cache operation goes through it, so
// a pass can keep the lock from its first file until the cache has been pruned.
class TranscriptCacheLock {
 public:
  TranscriptCacheLock();
  TranscriptCacheLock(const TranscriptCacheLock&) = delete;
  TranscriptCacheLock& operator=(const TranscriptCacheLock&) = delete;

  // Brings the state of `canonical_path` up to date (reading at most what `budget` allows,
  // which is reduced by what was charged) and returns its digest. Never fails.
  TranscriptDigest parse(const std::string& canonical_path, uint64_t mtime_ms, uint64_t size,
                         uint64_t inode, uint64_t& budget);

  // The same update without building the digest. Returns the state's version: a number
  // that changes whenever what the state holds changes and is never given twice, so a
  // caller can keep what it made of a digest while the version stays.
  uint64_t refresh(const std::string& canonical_path, uint64_t mtime_ms, uint64_t size,
                   uint64_t inode, uint64_t& budget);
  // The digest of a state `refresh` brought up to date; empty for a path it never saw.
  TranscriptDigest digest(const std::string& canonical_path) const;

  // The usage events of a state `refresh` brought up to date, oldest first as written; null
  // for a path it never saw. Valid while the lock is held.
  const std::vector<UsageEvent>* events(const std::string& canonical_path) const;

  // Drops every state whose path is not in `keep`.
  void prune(const std::unordered_set<std::string_view>& keep);

  size_t entries() const;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Process-wide I/O counters, for tests and benchmarks: transcript files opened and line
// bytes read from them since the process started (the few bytes that check an offset is
// still valid are not counted).
struct TranscriptIoStats {
  uint64_t files_opened = 0;
  uint64_t bytes_read = 0;
};
TranscriptIoStats transcript_io_stats();

// Whether parsing keeps usage events (on unless turned off; for benchmarks that weigh them).
void keep_usage_events(bool on);
bool usage_events_kept();

// Milliseconds since the epoch of an RFC 3339 date-time, or nothing when it is not one.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace korvo
