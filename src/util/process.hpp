// Naming a process so that a reused pid cannot be mistaken for it: pidfds and the start
// time the kernel records for every process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

// pidfd_open(2): a descriptor that keeps naming this process even after its pid is reused;
// -1 with errno set where the kernel or the C library lacks it.
int open_pidfd(pid_t pid);

// Field 22 of a /proc/<pid>/stat line: the start time in clock ticks after boot. The
// command name in parentheses may hold anything, so fields are counted after its last ')'.
std::optional<uint64_t> stat_start_ticks(std::string_view stat_line);

// The start time of the process now holding `pid`, or nothing when there is none.
std::optional<uint64_t> process_start_ticks(pid_t pid);

// Sends `sig` to `pid` only when that pid still names the process that started at
// `start_ticks`: the process is pinned with a pidfd first, then its start time is compared,
// then the signal goes through the pidfd. Nothing is sent when any step fails or the start
// times differ. True when the signal was delivered.
bool signal_same_process(uint32_t pid, uint64_t start_ticks, int sig);

}  // namespace korvo
