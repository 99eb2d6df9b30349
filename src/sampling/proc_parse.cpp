// Parsers for /proc texts: stat lines, the system stat and meminfo files, io counters,
// fdinfo flags, fd targets and the TCP tables.
#include "sampling/proc_parse.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "sampling/text_scan.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo::proc {

using scan::parse_u32;
using scan::parse_u64;
using scan::Tokens;
using scan::trim;

namespace {

// Calls f(line) for each line of text (without the "\n").
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  // A callback returning bool stops the walk at its first false, while a void callback sees every
  // line. A last line without "\n" is still passed, and text ending in "\n" yields no empty
  // trailing line.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if constexpr (std::is_same_v<decltype(f(line)), bool>) {
      if (!f(line)) return;
    } else {
      f(line);
    }
  }
}

std::string_view strip_eol(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// The pid before "(" must parse, and the name ends at the last ")", found with memrchr. For "7 (a)
// b) S 1 ...", the name is "a) b" and the field walk starts after the final ")".
std::optional<StatFields> parse_stat(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  if (!parse_u64(trim(text.substr(0, open)))) return std::nullopt;
  const void* last = memrchr(text.data(), ')', text.size());
  if (!last) return std::nullopt;
  size_t close = static_cast<size_t>(static_cast<const char*>(last) - text.data());
  if (close < open) return std::nullopt;

  // Read on every pass for every process, so the fields after the command name are walked
  // once, byte by byte, and only those used are converted: f0 ... f21 are needed, f45 and
  // f46 (the argument addresses) taken when the line has them. A field that is not a plain
  // decimal gives its default.
  StatFields s;
  s.comm = text.substr(open + 1, close - open - 1);
  const char* p = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  size_t n = 0;
  bool ppid_ok = false;
  // n counts the fields after the name: field 0 is the state and field 1 the parent pid. The walk
  // stops after 47 fields, so the rest of a long line is never scanned.
  while (n < 47) {
    while (p < end && scan::is_space(*p)) ++p;
    if (p == end) break;
    const char* start = p;
    uint64_t v = 0;
    bool number = true;
    for (; p < end && !scan::is_space(*p); ++p) {
      unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
      // This test is true exactly when v * 10 + d would exceed 64 bits. The token is then marked
      // non-numeric, but the loop still runs to its end so that p lands on the next separator.
      if (d > 9 || v > (UINT64_MAX - d) / 10) {
        number = false;
      } else {
        v = v * 10 + d;
      }
    }
    // A leading '+' is a decimal too.
    if (!number && *start == '+' && p - start > 1) {
      auto again = parse_u64(std::string_view(start, static_cast<size_t>(p - start)));
      number = again.has_value();
      v = again.value_or(0);
    }
    switch (n++) {
      case 0: {
        size_t i = 0;
        s.state.clear();
        // Only the first decoded character of field 0 is kept as the state.
        append_utf8(s.state, decode_utf8(std::string_view(start, static_cast<size_t>(p - start)), i));
        break;
      }
      case 1:
        // A parent pid that is missing, not decimal, or above 32 bits rejects the whole line at
        // the final check.
        ppid_ok = number && v <= UINT32_MAX;
        s.ppid = ppid_ok ? static_cast<uint32_t>(v) : 0;
        break;
      case 6: s.flags = number && v <= UINT32_MAX ? static_cast<uint32_t>(v) : 0; break;
      case 11: s.utime = number ? v : 0; break;
      case 12: s.stime = number ? v : 0; break;
      // The thread count falls back to 1, not 0, matching the struct default.
      case 17: s.threads = number ? v : 1; break;
      case 19: s.start_time = number ? v : 0; break;
      case 20: s.vsize = number ? v : 0; break;
      case 21: s.rss_pages = number ? v : 0; break;
      case 45: s.arg_start = number ? v : 0; break;
      case 46: s.arg_end = number ? v : 0; break;
      default: break;
    }
  }
  // With n < 22, field 21 (the resident pages) was never reached. The argument addresses count
  // only as a pair: with n = 46, f45 was set but is cleared here along with f46.
  if (n < 22 || !ppid_ok) return std::nullopt;
  if (n < 47) s.arg_start = s.arg_end = 0;
  return s;
}

uint64_t stat_jiffies_total(std::string_view proc_stat) {
  uint64_t total = 0;
  for_each_line(proc_stat, [&](std::string_view line) {
    // The trailing space picks the aggregate line rather than a "cpuN" line. Returning false after
    // that line ends the walk. A missing token ends the sum early, and a non-decimal token adds 0.
    if (line.substr(0, 4) != "cpu ") return true;
    Tokens tok(line);
    tok.next();  // "cpu"
    for (int k = 0; k < 8; ++k) {
      auto t = tok.next();
      if (!t) break;
      total = sat_add(total, parse_u64(*t).value_or(0));
    }
    return false;
  });
  return total;
}

uint32_t stat_cpu_count(std::string_view proc_stat) {
  uint32_t n = 0;
  for_each_line(proc_stat, [&](std::string_view line) {
    // Only "cpu" followed directly by a digit is counted, so the aggregate "cpu " line is left
    // out.
    if (line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9')
      n = sat_add32(n, 1);
  });
  return n;
}

uint64_t stat_boot_time(std::string_view proc_stat) {
  uint64_t boot = 0;
  for_each_line(proc_stat, [&](std::string_view line) {
    line = strip_eol(line);
    // The "\r" is removed first, so it cannot make the value fail to parse and come out as 0.
    if (line.substr(0, 6) != "btime ") return true;
    boot = parse_u64(line.substr(6)).value_or(0);
    return false;
  });
  return boot;
}

MemInfo parse_meminfo(std::string_view text) {
  MemInfo m;
  for_each_line(text, [&](std::string_view line) {
    Tokens tok(line);
    auto key = tok.next();
    if (!key) return;
    // Values are in KiB and are scaled with saturation: "MemTotal: 16 kB" becomes 16384. A
    // repeated key overwrites the earlier value.
    bool total = *key == "MemTotal:";
    if (!total && *key != "MemAvailable:") return;
    auto value = tok.next();
    uint64_t kib = value ? parse_u64(*value).value_or(0) : 0;
    (total ? m.total : m.available) = sat_mul(kib, 1024);
  });
  return m;
}

IoCounters parse_io(std::string_view text) {
  IoCounters io;
  for_each_line(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = line.substr(0, colon);
    // Any other key is ignored. A repeated key keeps its last value.
    uint64_t* dst = key == "read_bytes" ? &io.read_bytes
                    : key == "write_bytes" ? &io.write_bytes
                                           : nullptr;
    if (dst) *dst = parse_u64(trim(line.substr(colon + 1))).value_or(0);
  });
  return io;
}

std::optional<uint32_t> fdinfo_flags(std::string_view text) {
  std::optional<uint32_t> flags;
  for_each_line(text, [&](std::string_view line) {
    // Only the first "flags:" line is used. Any non-octal character leaves the result empty. For
    // example, "0100002" gives 32770.
    if (line.substr(0, 6) != "flags:") return true;
    std::string_view v = trim(line.substr(6));
    if (v.empty()) return false;
    // Leading zeros are fine; only the value has to fit.
    uint64_t x = 0;
    for (char c : v) {
      if (c < '0' || c > '7') return false;
      x = x * 8 + static_cast<unsigned>(c - '0');
      // The check after each digit keeps x within 32 bits. x can never pass UINT32_MAX * 8 + 7, so
      // the uint64_t itself cannot overflow.
      if (x > UINT32_MAX) return false;
    }
    flags = static_cast<uint32_t>(x);
    return false;
  });
  return flags;
}

bool ignored_fd_target(std::string_view t) {
  static constexpr std::string_view kPrefixes[] = {"/dev/",  "pipe:",   "socket:", "anon_inode:",
                                                   "memfd:", "dmabuf:", "/proc/",  "/sys/"};
  for (std::string_view p : kPrefixes)
    if (t.substr(0, p.size()) == p) return true;
  constexpr std::string_view kDeleted = " (deleted)";
  if (t.size() >= kDeleted.size() && t.substr(t.size() - kDeleted.size()) == kDeleted) return true;
  return t == "/dev/null";
}

// Worked cases: "/a/b/" gives "/a"; "/a" gives "/"; "a//b" gives "a"; "a" and "//" give nothing.
std::optional<std::string_view> parent_dir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string_view("/");
  return parent;
}

void EstablishedCounter::line(std::string_view l) {
  // The first line of each table is its column header, skipped once per counter.
  if (!header_done_) {
    header_done_ = true;
    return;
  }
  Tokens tok(l);
  std::optional<std::string_view> st;
  // The fourth token is the state column. A line with fewer tokens leaves st empty and is not
  // counted.
  for (int k = 0; k < 4; ++k) st = tok.next();
  if (st && *st == "01") n_ = sat_add32(n_, 1);
}

// partial_ carries an unfinished line across chunks, so a line cut between two feeds is judged
// only once it is whole.
void EstablishedCounter::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      // A table line is short; anything longer is not one and is cut rather than kept.
      if (partial_.size() < 4096) partial_.append(chunk.substr(0, 4096 - partial_.size()));
      return;
    }
    // With nothing pending, the line is judged straight from the chunk, without a copy.
    if (partial_.empty()) {
      line(chunk.substr(0, nl));
    } else {
      // The pending start is completed with the text before the newline, still capped at 4096
      // bytes in total.
      if (partial_.size() < 4096) partial_.append(chunk.substr(0, std::min(nl, 4096 - partial_.size())));
      line(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
}

uint32_t EstablishedCounter::finish() {
  // This flushes a last line that had no newline. n_ and the header state are not reset.
  if (!partial_.empty()) {
    line(partial_);
    partial_.clear();
  }
  return n_;
}

// This is a one-shot use of the streaming counter on text that is already complete.
uint32_t count_established(std::string_view table) {
  EstablishedCounter c;
  c.feed(table);
  return c.finish();
}

}  // namespace korvo::proc
