// File-system helpers: paths, listings, modification times and bounded reads.
#include "util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "util/saturating.hpp"

namespace korvo {

namespace {

// File-system helpers that open only regular files without blocking, read bounded byte ranges,
// list directories, and turn stat results into stamps and times using saturating arithmetic. Most
// reads go through read_regular, which opens with open_regular to learn the size, hands the
// descriptor to a reader lambda built on read_at, and then closes it. Two relaxed atomic counters
// count successful opens and directory listings, and the public getters report them as totals.
std::atomic<uint64_t> g_opened{0};
std::atomic<uint64_t> g_listed{0};

int open_counted(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Only successful opens are counted. Relaxed order is enough because no other data depends on
  // the counter's value.
  if (fd >= 0) g_opened.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

// Opens a regular file read-only without blocking; -1 for anything else.
int open_regular(const std::string& path, uint64_t& size) {
  int fd = open_counted(path);
  if (fd < 0) return -1;
  struct stat st;
  // fstat on the descriptor checks the file that was actually opened. A FIFO or device is closed
  // and refused here, and O_NONBLOCK means opening it did not wait for a writer.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // A negative st_size is clamped to 0 so that size stays a valid unsigned count.
  size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return fd;
}

// Up to `len` bytes at `off`, retrying interrupted reads; stops at the first error or end of
// file and keeps what arrived.
std::string read_at(int fd, uint64_t off, size_t len) {
  // The buffer is sized to the full window up front and trimmed at the end. For example, len 100
  // with end of file after 40 bytes gives a 40-byte string.
  std::string out(len, '\0');
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(off + got));
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file; any error other than EINTR also stops the loop, keeping the bytes already
    // read.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Runs `read(fd, size)` on `path` when it opens as a regular file; "" otherwise.
template <typename Read>
std::string read_regular(const std::string& path, Read read) {
  uint64_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return {};
  std::string out = read(fd, size);
  ::close(fd);
  return out;
}

}  // namespace

uint64_t mtime_ms_of(const struct stat& st) {
  // Times before the epoch give 0. For example, tv_sec 5 and tv_nsec 250,000,000 give 5250 ms.
  if (st.st_mtim.tv_sec < 0) return 0;
  return sat_add(sat_mul(static_cast<uint64_t>(st.st_mtim.tv_sec), 1000),
                 static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000);
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // mtime_ns stays 0 for times before the epoch, and sat_mul keeps huge second counts from
  // wrapping.
  if (st.st_mtim.tv_sec >= 0)
    s.mtime_ns = sat_add(sat_mul(static_cast<uint64_t>(st.st_mtim.tv_sec), 1'000'000'000),
                         static_cast<uint64_t>(st.st_mtim.tv_nsec));
  return s;
}

bool stamp_settled(const FileStamp& s, uint64_t looked_at_ns) {
  constexpr uint64_t kSettleNs = 1'000'000'000;
  // With mtime 10.0 s, a look at 10.5 s is not settled and a look at 11.0 s is. The saturating add
  // keeps a maximal mtime from wrapping into a small value that would look settled.
  return sat_add(s.mtime_ns, kSettleNs) <= looked_at_ns;
}

uint64_t wall_clock_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // ts starts zeroed, so the conversion has defined input even if clock_gettime fails.
  return ts.tv_sec < 0 ? 0
                       : sat_add(sat_mul(static_cast<uint64_t>(ts.tv_sec), 1'000'000'000),
                                 static_cast<uint64_t>(ts.tv_nsec));
}

uint64_t files_opened_for_reading() { return g_opened.load(std::memory_order_relaxed); }
uint64_t directories_listed() { return g_listed.load(std::memory_order_relaxed); }

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir gives "/name".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

std::string canonical_or_self(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  // realpath fails for a missing or unreadable path, and the input then comes back unchanged. Its
  // result is malloc'd, so it is released with free.
  if (!r) return path;
  std::string out(r);
  std::free(r);
  return out;
}

namespace {
template <typename Fn>
void each_entry(const std::string& dir, Fn fn) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // The counter rises only once opendir has succeeded.
  g_listed.fetch_add(1, std::memory_order_relaxed);
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    // On file systems that report DT_UNKNOWN, list_dir_entries sets both flags to false.
    fn(n, e->d_type);
  }
  ::closedir(d);
}
}  // namespace

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  each_entry(dir, [&](std::string_view n, unsigned char) { names.emplace_back(n); });
  return names;
}

std::vector<DirEntry> list_dir_entries(const std::string& dir) {
  std::vector<DirEntry> entries;
  each_entry(dir, [&](std::string_view n, unsigned char type) {
    entries.push_back(DirEntry{std::string(n), type == DT_DIR, type == DT_REG});
  });
  return entries;
}

std::string read_prefix(const std::string& path, size_t max) {
  return read_regular(path, [&](int fd, uint64_t size) {
    // For a 30-byte file and max 100, 30 bytes are read.
    return read_at(fd, 0, static_cast<size_t>(std::min<uint64_t>(size, max)));
  });
}

std::string read_range(const std::string& path, uint64_t from, uint64_t to) {
  return read_regular(path, [&](int fd, uint64_t size) {
    // to is clamped to the file size, and from >= to yields "".
    to = std::min(to, size);
    return from < to ? read_at(fd, from, static_cast<size_t>(to - from)) : std::string();
  });
}

std::string read_tail(const std::string& path, size_t max) {
  return read_regular(path, [&](int fd, uint64_t size) {
    // For size 1000 and max 300, reading starts at 700 and takes 300 bytes; for size 200, it takes
    // all 200 from 0.
    uint64_t from = sat_sub(size, max);
    return read_at(fd, from, static_cast<size_t>(size - from));
  });
}

std::string read_tail_lines(const std::string& path, size_t max, uint64_t* begin) {
  if (begin) *begin = 0;
  return read_regular(path, [&](int fd, uint64_t size) -> std::string {
    if (size <= max) return read_at(fd, 0, static_cast<size_t>(size));
    // One byte more than the window tells whether the window starts at a line boundary.
    const uint64_t from = size - max - 1;
    std::string out = read_at(fd, from, max + 1);
    if (out.empty()) return out;
    size_t nl = out.find('\n');
    // With no newline in the window, no whole line fits, so the result is "" and begin stays 0.
    if (nl == std::string::npos) return std::string();
    if (begin) *begin = from + nl + 1;
    return out.substr(nl + 1);
  });
}

bool find_line_backward(const std::string& path, uint64_t from, uint64_t to,
                        const std::function<bool(std::string_view)>& fn) {
  constexpr uint64_t kStep = 1u << 20;
  constexpr size_t kMaxCarry = 8u << 20;
  uint64_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return false;
  to = std::min(to, size);
  bool found = false;
  std::string carry;  // the start of a line whose beginning lies in an earlier step
  bool whole_piece = false;
  uint64_t pos = to;
  while (!found && pos > from) {
    // The last step may be shorter than kStep, so no read goes below from.
    const uint64_t n = std::min(kStep, pos - from);
    pos -= n;
    std::string buf = read_at(fd, pos, static_cast<size_t>(n));
    // A failed read, or a line so long that carrying it along would cost more than the
    // search is worth, ends the search.
    if (buf.size() != n || carry.size() > kMaxCarry) {
      ::close(fd);
      return false;
    }
    // carry holds the bytes that directly follow this step in the file, so appending it rejoins a
    // line split across steps.
    buf += carry;
    // buf[0, end) still holds unvisited lines; the one ending at `end` is complete when a
    // newline precedes it in buf (or the range starts at buf[0]).
    size_t end = buf.size();
    // A trailing newline ends the last line; it does not start an empty one.
    if (end > 0 && buf[end - 1] == '\n') --end;
    while (end > 0) {
      size_t nl = buf.rfind('\n', end - 1);
      if (nl == std::string::npos) break;
      // The view runs from just after the newline at nl up to end, so neither newline is included.
      if (fn(std::string_view(buf).substr(nl + 1, end - nl - 1))) {
        found = true;
        break;
      }
      end = nl;
    }
    // buf[end], when there, is the newline that ends the piece carried to the next step.
    carry.assign(buf, 0, end);
    whole_piece = end < buf.size();
    // The newline is put back so that the next step's trailing-newline check strips it, as for any
    // complete line.
    if (whole_piece) carry.push_back('\n');
  }
  // Once pos reaches from, which is a line start, the carried head is the range's first line. Its
  // appended newline is removed before fn sees it.
  if (!found && pos == from && whole_piece) {
    carry.pop_back();
    found = fn(carry);
  }
  ::close(fd);
  return found;
}

FirstLine read_first_line(const std::string& path, size_t max) {
  constexpr size_t kStep = 65536;
  FirstLine out;
  uint64_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return out;
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(size, max));
  while (out.line.size() < limit) {
    const size_t from = out.line.size();
    // No newline has been found yet, so the line's length equals the next file offset to read.
    std::string piece = read_at(fd, from, std::min(kStep, limit - from));
    if (piece.empty()) break;
    if (size_t nl = piece.find('\n'); nl != std::string::npos) {
      out.line.append(piece, 0, nl);
      out.complete = true;
      break;
    }
    out.line += piece;
  }
  ::close(fd);
  return out;
}

ReadStatus read_whole_capped(const std::string& path, size_t cap, std::string& out, int& err) {
  out.clear();
  err = 0;
  const int fd = open_counted(path);
  if (fd < 0) {
    err = errno;
    return ReadStatus::failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return ReadStatus::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    // A FIFO or device is reported as not_regular with err left at 0.
    if (!dir) return ReadStatus::not_regular;
    err = EISDIR;
    return ReadStatus::failed;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return ReadStatus::failed;
    }
    if (n == 0) break;
    // Going over cap stops at once without reading the rest. The cap is checked against bytes
    // read, not fstat's size, so a file that grows during the read is still bounded.
    if (out.size() + static_cast<size_t>(n) > cap) {
      ::close(fd);
      return ReadStatus::too_large;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::ok;
}

}  // namespace korvo
