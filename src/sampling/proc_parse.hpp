// Parsers for the texts the kernel publishes under /proc, kept apart from the file access so
// each can be checked on plain strings. All are total: malformed input gives the documented
// empty values, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sampling/proc_sampler.hpp"

namespace korvo::proc {

// The fields of /proc/<pid>/stat the sampler uses.
struct StatFields {
  std::string_view comm;  // the command name between the parentheses, a view into the line
  std::string state;      // one character, "?" if unknown
  uint32_t ppid = 0;
  uint64_t utime = 0;
  uint64_t stime = 0;
  uint64_t threads = 1;
  uint64_t start_time = 0;  // clock ticks after boot
  uint64_t vsize = 0;
  uint64_t rss_pages = 0;
  uint32_t flags = 0;  // the kernel's per-task flags (kPfKthread)
  // Where the argument strings lie in the process's memory; 0 where the kernel hides them
  // (another user's process) or does not publish them. A new program gets a new stack, so
  // these move on exec.
  uint64_t arg_start = 0;
  uint64_t arg_end = 0;
};

// The task flag of a kernel thread.
inline constexpr uint32_t kPfKthread = 0x00200000;

// Nothing when the line is not a usable stat line: no numeric pid before "(", no ")"
// after it, fewer than 22 fields after the command name, or a parent pid that does not
// parse. The command name ends at the last ")", so names holding ") " are fine.
std::optional<StatFields> parse_stat(std::string_view text);

// Sum of the eight counters of the aggregate "cpu " line of /proc/stat (0 without one).
uint64_t stat_jiffies_total(std::string_view proc_stat);
// Number of "cpuN" lines (0 if none).
uint32_t stat_cpu_count(std::string_view proc_stat);
// The "btime" value, 0 when missing or malformed.
uint64_t stat_boot_time(std::string_view proc_stat);

struct MemInfo {
  uint64_t total = 0;
  uint64_t available = 0;
};
MemInfo parse_meminfo(std::string_view text);

struct IoCounters {
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
};
IoCounters parse_io(std::string_view text);

// The "flags:" value of an fdinfo file as octal; nothing when missing or not octal.
std::optional<uint32_t> fdinfo_flags(std::string_view text);

// True for fd targets that are not files worth showing: devices, pipes, sockets, kernel
// objects, /proc and /sys entries and deleted files.
bool ignored_fd_target(std::string_view target);

// The parent directory of a path, or nothing when it has none.
std::optional<std::string_view> parent_dir(std::string_view path);

// ESTABLISHED lines ("st" column "01") of a /proc/net/tcp or tcp6 table.
uint32_t count_established(std::string_view table);

// The same count fed in pieces cut anywhere, so a table of any size is counted in a small
// window of memory.
class EstablishedCounter {
 public:
  void feed(std::string_view chunk);
  // The count, including a last line without a line break.
  uint32_t finish();

 private:
  void line(std::string_view l);
  std::string partial_;
  bool header_done_ = false;
  uint32_t n_ = 0;
};

struct CpuFigures {
  double cpu = 0.0;      // smoothed
  double cpu_raw = 0.0;  // this interval only
};

// CPU percentages of one process from its tick count (utime + stime) and start time, given
// the system's jiffies since the previous pass; records the process in the smoothing state.
// A pid seen before with another start time is a new process and starts at 0.
CpuFigures cpu_step(SamplerState& st, uint32_t pid, uint64_t ticks, uint64_t start_time,
                    uint64_t sys_delta);

}  // namespace korvo::proc
