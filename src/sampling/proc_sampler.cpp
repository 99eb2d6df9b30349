// The /proc backend of the process sampler. Every process is visited on every pass, so the
// common path (a process that is not an agent and has not changed since the last pass) costs
// one small read of its comm or stat file relative to one open /proc descriptor, with no
// allocation and no matcher lookup; kernel threads cost nothing after their first sighting. The command
// line is read for new and changed processes, everything else only for the agents.
#include "sampling/proc_sampler.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "sampling/dangerous_flag.hpp"
#include "sampling/matchers.hpp"
#include "sampling/proc_parse.hpp"
#include "sampling/sampler_fallback.hpp"
#include "sampling/text_scan.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

constexpr size_t kMaxWritingFiles = 4;
constexpr size_t kMaxReadingFiles = 6;
constexpr size_t kMaxChildren = 8;
constexpr size_t kProjectTokenChars = 20;

// Splits valid UTF-8 at runs of Unicode white space.
class UnicodeWords {
 public:
  explicit UnicodeWords(std::string_view s) : rest_(s) {}
  std::optional<std::string_view> next() {
    size_t i = 0;
    while (i < rest_.size()) {
      size_t j = i;
      if (!is_unicode_space(decode_utf8(rest_, j))) break;
      i = j;
    }
    if (i >= rest_.size()) return std::nullopt;
    size_t end = i;
    while (end < rest_.size()) {
      size_t j = end;
      if (is_unicode_space(decode_utf8(rest_, j))) break;
      end = j;
    }
    std::string_view w = rest_.substr(i, end - i);
    rest_.remove_prefix(end);
    return w;
  }

 private:
  std::string_view rest_;
};

std::string_view last_component(std::string_view s) {
  size_t cut = s.find_last_of(path_separators(s));
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

}  // namespace

// Below this many bytes a read of a /proc file has reached the end: sequence files fill
// at least a page unless they run out of records (their records are far shorter), and
// cmdline-style files return all they have. Stopping there saves the read that would
// only confirm the end, which for the TCP tables means a second walk of the kernel's
// whole socket hash table (milliseconds on a large machine).
constexpr size_t kShortRead = 2048;

// A read buffer that keeps its capacity from one file to the next.
class ReadBuf {
 public:
  // Reads the whole file `rel` below `dirfd`. Nothing when it cannot be opened or read.
  // Files longer than kMaxFile are cut there.
  std::optional<std::string_view> read(int dirfd, const char* rel) {
    int fd = openat(dirfd, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // A rare huge file (a command line of megabytes) must not pin its memory for good.
    if (buf_.size() > kKeep) buf_.assign(kKeep, '\0');
    size_t len = 0;
    bool ok = true;
    for (;;) {
      if (buf_.size() - len < kShortRead * 2) {
        if (buf_.size() >= kMaxFile) break;
        buf_.resize(std::min(buf_.size() * 2, kMaxFile));
      }
      ssize_t r = ::read(fd, buf_.data() + len, buf_.size() - len);
      if (r < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      len += static_cast<size_t>(r);
      if (static_cast<size_t>(r) < kShortRead) break;
    }
    close(fd);
    if (!ok) return std::nullopt;
    return std::string_view(buf_.data(), len);
  }

  // Feeds the file to `sink` in pieces through a fixed window, for files of any size.
  template <typename Sink>
  bool stream(int dirfd, const char* rel, Sink&& sink) {
    int fd = openat(dirfd, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = true;
    for (;;) {
      ssize_t r = ::read(fd, buf_.data(), buf_.size());
      if (r < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      sink(std::string_view(buf_.data(), static_cast<size_t>(r)));
      if (static_cast<size_t>(r) < kShortRead) break;
    }
    close(fd);
    return ok;
  }

 private:
  static constexpr size_t kKeep = 16384;
  static constexpr size_t kMaxFile = 8u << 20;
  std::vector<char> buf_ = std::vector<char>(kKeep);
};

struct SamplerScratch {
  ReadBuf stat;
  ReadBuf cmdline;
  ReadBuf misc;
  std::string decoded;  // command line after replacing invalid UTF-8
  std::vector<char> link = std::vector<char>(4096);
  std::unordered_map<std::string, uint32_t> net_by_namespace;  // this pass only
  long page_size = 4096;

  // What the last pass learnt about each process, kept while its identity holds: the same
  // pid with the same start time, command name and argument addresses, all from the one
  // read of its stat file. A process that execs another program gets a new command name
  // or a new stack, so its identity changes and it is judged afresh; a process whose
  // identity holds keeps its verdict and, unless it is an agent, is not read further.
  //
  // Cheaper still for the bulk of a machine: a process that is not an agent, whose command
  // name is not an interpreter's or a launcher's, and whose /proc entry keeps its inode (a
  // reused pid gets a fresh entry) is checked by its comm file alone, a fraction of the
  // kernel's work for stat. Its program is named by that command name, so an exec that
  // keeps the name runs the same program, and the built-in matchers judge it the same.
  struct Verdict {
    enum class Kind : uint8_t { other, agent, kernel_thread };
    uint64_t start_time = 0;
    uint64_t arg_start = 0;
    uint64_t arg_end = 0;
    uint64_t inode = 0;  // of the process's /proc entry when it was last read
    bool check_by_comm = false;  // not an agent, and a command name that names the program
    char comm[16] = {};  // the kernel keeps at most 15 bytes of it
    uint8_t comm_len = 0;
    Kind kind = Kind::other;
    uint32_t pass = 0;
    // Agents only: the command-line bytes the label was matched on. An agent's command
    // line is read on every pass, and the label is matched again when it changes.
    std::string raw_cmdline;
    std::optional<std::string> label;

    bool same_process(const proc::StatFields& s) const {
      return start_time == s.start_time && arg_start == s.arg_start && arg_end == s.arg_end &&
             std::string_view(comm, comm_len) == s.comm;
    }
    void set_identity(const proc::StatFields& s) {
      start_time = s.start_time;
      arg_start = s.arg_start;
      arg_end = s.arg_end;
      comm_len = static_cast<uint8_t>(std::min(s.comm.size(), sizeof comm));
      std::memcpy(comm, s.comm.data(), comm_len);
    }
  };
  std::unordered_map<uint32_t, Verdict> verdicts;
  // CPU time of the agents' children at the pass that last saw them, for their CPU use.
  struct ChildTicks {
    uint64_t ticks = 0;
    uint64_t start_time = 0;
    uint32_t pass = 0;
  };
  std::unordered_map<uint32_t, ChildTicks> child_ticks;
  uint32_t pass = 0;
  const void* memo_builtins = nullptr;  // the matcher lists the verdicts were reached with
  const void* memo_user = nullptr;
};

namespace {

// "<pid>/<rel>" in a fixed buffer.
class PidPath {
 public:
  PidPath(std::string_view pid) {
    size_t n = std::min(pid.size(), sizeof buf_ - 64);
    std::memcpy(buf_, pid.data(), n);
    buf_[n] = '/';
    base_ = n + 1;
    buf_[base_] = '\0';
  }
  const char* operator()(std::string_view rel) {
    size_t n = std::min(rel.size(), sizeof buf_ - base_ - 1);
    std::memcpy(buf_ + base_, rel.data(), n);
    buf_[base_ + n] = '\0';
    return buf_;
  }

 private:
  char buf_[512];
  size_t base_ = 0;
};

std::optional<std::string> read_link(int dirfd, const char* rel, std::vector<char>& buf) {
  for (;;) {
    ssize_t n = readlinkat(dirfd, rel, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size())
      return lossy_utf8(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// Calls f(name) for each entry of directory `rel` below `dirfd` except "." and "..", until
// f returns false.
template <typename F>
void list_dir(int dirfd, const char* rel, F&& f) {
  int fd = openat(dirfd, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    if (!f(n)) break;
  }
  closedir(d);
}

std::string comm_of(int procfd, uint32_t pid, ReadBuf& buf) {
  char path[32];
  std::snprintf(path, sizeof path, "%u/comm", pid);
  auto text = buf.read(procfd, path);
  if (!text) return "";
  return std::string(scan::trim(*text));
}

}  // namespace

namespace proc {

CpuFigures cpu_step(SamplerState& st, uint32_t pid, uint64_t ticks, uint64_t start_time,
                    uint64_t sys_delta) {
  CpuFigures out;
  auto prev = st.prev_ticks.find(pid);
  bool same_process = prev != st.prev_ticks.end() && prev->second.start_time == start_time;
  if (same_process) {
    uint64_t delta = sat_sub(ticks, prev->second.ticks);
    out.cpu_raw = std::max(0.0, static_cast<double>(delta) / static_cast<double>(sys_delta) *
                                    static_cast<double>(st.sys_cpus) * 100.0);
  }
  out.cpu = out.cpu_raw;
  if (same_process) {
    auto sm = st.smoothed_cpu.find(pid);
    if (sm != st.smoothed_cpu.end()) out.cpu = 0.6 * sm->second + 0.4 * out.cpu_raw;
  }
  st.prev_ticks[pid] = PrevTicks{ticks, start_time};
  st.smoothed_cpu[pid] = out.cpu;
  return out;
}

}  // namespace proc

namespace {

struct PassContext {
  SamplerState& st;
  SamplerScratch& sc;
  int procfd;
  uint64_t now_ms;
  uint64_t sys_delta;
  const std::vector<Matcher>& builtins;
  const std::vector<Matcher>& user;
};

// The open-file scans for writing (mode not 0) and reading (mode 0) share one walk of the
// fdinfo directory; each list still takes entries in directory order up to its limit.
void scan_open_files(PassContext& cx, PidPath& path, std::vector<std::string>& writing,
                     std::vector<std::string>& reading) {
  int fdinfo = openat(cx.procfd, path("fdinfo"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdinfo < 0) return;
  list_dir(fdinfo, ".", [&](const char* name) {
    if (writing.size() >= kMaxWritingFiles && reading.size() >= kMaxReadingFiles) return false;
    // The link is read first: most descriptors of an agent are sockets and pipes, which the
    // filter drops without reading their fdinfo.
    std::string fdpath = "fd/";
    fdpath += name;
    auto target = read_link(cx.procfd, path(fdpath), cx.sc.link);
    if (!target || proc::ignored_fd_target(*target)) return true;
    auto info = cx.sc.misc.read(fdinfo, name);
    if (!info) return true;
    auto flags = proc::fdinfo_flags(*info);
    if (!flags) return true;
    bool writes = (*flags & 3) != 0;
    auto& list = writes ? writing : reading;
    if (list.size() < (writes ? kMaxWritingFiles : kMaxReadingFiles))
      list.push_back(std::move(*target));
    return true;
  });
  close(fdinfo);
}

std::vector<ChildProcess> scan_children(PassContext& cx, PidPath& path) {
  std::vector<ChildProcess> kids;
  std::vector<std::string> tids;
  list_dir(cx.procfd, path("task"), [&](const char* tid) {
    tids.emplace_back(tid);
    return true;
  });
  for (const auto& tid : tids) {
    if (kids.size() >= kMaxChildren) break;
    auto text = cx.sc.misc.read(cx.procfd, path("task/" + tid + "/children"));
    if (!text) continue;
    scan::Tokens tok(*text);
    while (kids.size() < kMaxChildren) {
      auto t = tok.next();
      if (!t) break;
      auto child = scan::parse_u32(*t);
      if (!child) continue;
      bool seen = std::any_of(kids.begin(), kids.end(),
                              [&](const ChildProcess& k) { return k.pid == *child; });
      if (!seen) kids.push_back(ChildProcess{*child, {}});
    }
  }
  for (auto& k : kids) {
    std::string name = comm_of(cx.procfd, k.pid, cx.sc.misc);
    k.name = name.empty() ? "?" : clean_for_display(name);
    // Start and CPU time tell a tool's fresh child from a long-lived server, and a child at
    // work from one that waits.
    const std::string rel = std::to_string(k.pid) + "/stat";
    auto text = cx.sc.misc.read(cx.procfd, rel.c_str());
    auto stat = text ? proc::parse_stat(*text) : std::nullopt;
    if (!stat) continue;
    if (cx.st.boot_time_s != 0)
      k.start_ms = sat_add(sat_mul(cx.st.boot_time_s, 1000), sat_mul(stat->start_time, 10));
    const uint64_t ticks = sat_add(stat->utime, stat->stime);
    auto [it, fresh] = cx.sc.child_ticks.try_emplace(k.pid);
    if (!fresh && it->second.start_time == stat->start_time)
      k.cpu = static_cast<double>(sat_sub(ticks, it->second.ticks)) / static_cast<double>(cx.sys_delta) *
              static_cast<double>(cx.st.sys_cpus) * 100.0;
    it->second = SamplerScratch::ChildTicks{ticks, stat->start_time, cx.sc.pass};
  }
  return kids;
}

uint32_t established_in_namespace(PassContext& cx, PidPath& path, uint32_t pid) {
  auto ns = read_link(cx.procfd, path("ns/net"), cx.sc.link);
  std::string key = ns ? std::move(*ns) : "pid:" + std::to_string(pid);
  auto it = cx.sc.net_by_namespace.find(key);
  if (it != cx.sc.net_by_namespace.end()) return it->second;
  uint32_t n = 0;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    proc::EstablishedCounter counter;
    cx.sc.misc.stream(cx.procfd, path(table), [&](std::string_view piece) { counter.feed(piece); });
    n = sat_add32(n, counter.finish());
  }
  cx.sc.net_by_namespace.emplace(std::move(key), n);
  return n;
}

// The command line as the matcher sees it: NULs as spaces, invalid UTF-8 replaced, white
// space trimmed. Points into the scratch buffers.
std::string_view prepare_cmdline(SamplerScratch& sc, std::string_view raw) {
  char* p = const_cast<char*>(raw.data());
  std::replace(p, p + raw.size(), '\0', ' ');
  if (!is_valid_utf8(raw)) {
    sc.decoded = lossy_utf8(raw);
    raw = sc.decoded;
  }
  return trim_unicode_space(raw);
}

// Appends the record of the process `name` to `agents` when it is an agent. `inode` is the
// inode number of its /proc entry from the listing (0 when unknown).
void sample_one(PassContext& cx, const char* name, uint32_t pid, uint64_t inode,
                std::vector<AgentRecord>& agents) {
  using Kind = SamplerScratch::Verdict::Kind;
  auto known = cx.sc.verdicts.find(pid);
  // A kernel thread never execs, and a pid that is reused gets a fresh /proc entry with a
  // new inode: while the entry stays the same there is nothing to read.
  if (known != cx.sc.verdicts.end() && known->second.kind == Kind::kernel_thread &&
      inode != 0 && known->second.inode == inode) {
    known->second.pass = cx.sc.pass;
    return;
  }
  PidPath path(name);
  if (known != cx.sc.verdicts.end() && known->second.check_by_comm && inode != 0 &&
      known->second.inode == inode) {
    auto comm = cx.sc.stat.read(cx.procfd, path("comm"));
    if (comm && scan::trim(*comm) == std::string_view(known->second.comm, known->second.comm_len)) {
      known->second.pass = cx.sc.pass;
      return;
    }
  }
  auto stat_text = cx.sc.stat.read(cx.procfd, path("stat"));
  if (!stat_text) return;
  auto stat = proc::parse_stat(*stat_text);
  if (!stat) return;
  bool same = known != cx.sc.verdicts.end() && known->second.same_process(*stat);
  if (same && known->second.kind != Kind::agent) {
    known->second.pass = cx.sc.pass;
    known->second.inode = inode;
    return;
  }
  if (!same && (stat->flags & proc::kPfKthread)) {
    auto& v = cx.sc.verdicts[pid];
    v = {};
    v.set_identity(*stat);
    v.kind = Kind::kernel_thread;
    v.inode = inode;
    v.pass = cx.sc.pass;
    return;
  }
  // New, changed, or an agent: the command line decides.
  auto raw_cmd = cx.sc.cmdline.read(cx.procfd, path("cmdline"));
  if (!raw_cmd) return;  // gone meanwhile, or unreadable: asked again next pass
  if (std::all_of(raw_cmd->begin(), raw_cmd->end(), [](char c) { return c == '\0'; })) {
    // No command line yet: a process between its new program's memory and its arguments in
    // the middle of an exec (or a zombie). No verdict is kept, or an agent caught in that
    // moment would be taken for a plain program under its new command name for good.
    if (known != cx.sc.verdicts.end()) cx.sc.verdicts.erase(known);
    return;
  }
  auto& v = known != cx.sc.verdicts.end() ? known->second : cx.sc.verdicts[pid];
  bool rematch = !same || v.raw_cmdline != *raw_cmd;
  // The raw bytes are kept before they are prepared in place for the matcher.
  if (rematch) v.raw_cmdline.assign(*raw_cmd);
  std::string_view cmd = prepare_cmdline(cx.sc, *raw_cmd);
  if (rematch) {
    if (!same) v.set_identity(*stat);
    v.label = cmd.empty() ? std::nullopt : match_label(cmd, cx.builtins, cx.user);
    v.kind = v.label ? Kind::agent : Kind::other;
    v.check_by_comm = !v.label && !runs_programs_by_argument(stat->comm);
    if (!v.label) std::string().swap(v.raw_cmdline);
  }
  v.inode = inode;
  v.pass = cx.sc.pass;
  if (!v.label) return;
  std::optional<std::string> label = v.label;

  // An agent: from here on the expensive reads.
  AgentRecord& rec = agents.emplace_back();
  std::string raw_cmdline(cmd);
  rec.pid = pid;
  rec.label = std::move(*label);
  rec.state = stat->state;
  rec.ppid = stat->ppid;
  rec.threads = stat->threads;
  rec.vsize = stat->vsize;

  std::string cwd = read_link(cx.procfd, path("cwd"), cx.sc.link).value_or("?");
  std::string exe = read_link(cx.procfd, path("exe"), cx.sc.link).value_or("?");

  if (auto io = cx.sc.misc.read(cx.procfd, path("io"))) {
    auto c = proc::parse_io(*io);
    rec.read_bytes = c.read_bytes;
    rec.write_bytes = c.write_bytes;
  }

  std::vector<std::string> writing, reading;
  scan_open_files(cx, path, writing, reading);

  auto cpu = proc::cpu_step(cx.st, pid, sat_add(stat->utime, stat->stime), stat->start_time,
                            cx.sys_delta);
  rec.cpu = cpu.cpu;
  rec.cpu_raw = cpu.cpu_raw;

  rec.rss = sat_mul(stat->rss_pages, static_cast<uint64_t>(cx.sc.page_size));
  rec.start_time_ticks = stat->start_time;

  if (cx.st.boot_time_s != 0) {
    uint64_t start = sat_add(cx.st.boot_time_s, stat->start_time / 100);
    rec.uptime_sec = sat_sub(cx.now_ms / 1000, start);
  }

  rec.cwd = clean_for_display(cwd);
  rec.cwd_raw = std::move(cwd);
  rec.exe = clean_for_display(exe);
  rec.cmdline = clean_for_display(raw_cmdline);
  rec.project = derive_project(rec.cwd, rec.exe, rec.cmdline, rec.label);

  for (const auto& f : writing) {
    auto parent = proc::parent_dir(f);
    if (!parent) continue;
    std::string dir = clean_for_display(*parent);
    if (std::find(rec.writing_dirs.begin(), rec.writing_dirs.end(), dir) == rec.writing_dirs.end())
      rec.writing_dirs.push_back(std::move(dir));
  }
  for (const auto& f : writing) rec.writing_files.push_back(clean_for_display(f));

  std::string parent_name = comm_of(cx.procfd, rec.ppid, cx.sc.misc);
  rec.ppid_name = parent_name.empty() ? "" : clean_for_display(parent_name);

  rec.dangerous_flag = dangerous_flag(rec.cmdline);
  rec.dangerous = !rec.dangerous_flag.empty();

  for (const auto& f : reading) rec.reading_files.push_back(clean_for_display(f));
  rec.children = scan_children(cx, path);
  rec.net_established = established_in_namespace(cx, path, pid);
}

}  // namespace

SamplerState make_sampler_state(std::vector<Matcher> user_matchers) {
  SamplerState st;
  st.builtins = &builtin_matchers();
  st.user_matchers = std::make_shared<const std::vector<Matcher>>(std::move(user_matchers));
  st.scratch = std::make_shared<SamplerScratch>();
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) st.scratch->page_size = page;
#ifdef __linux__
  ReadBuf buf;
  auto text = buf.read(AT_FDCWD, "/proc/stat");
  uint32_t cpus = text ? proc::stat_cpu_count(*text) : 0;
  if (cpus == 0) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    cpus = n > 0 ? static_cast<uint32_t>(n) : 1;
  }
  st.sys_cpus = cpus;
  st.boot_time_s = text ? proc::stat_boot_time(*text) : 0;
#else
  st.use_library_backend = true;
#endif
  return st;
}

void forget_pid(SamplerState& state, uint32_t pid) {
  state.prev_ticks.erase(pid);
  state.smoothed_cpu.erase(pid);
}

SampleResult sample(SamplerState& st, uint64_t now_ms) {
  if (st.use_library_backend) return sample_library_backend(now_ms);

  SampleResult out;
  out.totals.now = now_ms;
  out.totals.platform = "linux";
  out.totals.sys_cpus = st.sys_cpus;
  if (!st.scratch) st.scratch = std::make_shared<SamplerScratch>();
  SamplerScratch& sc = *st.scratch;
  sc.net_by_namespace.clear();

  int procfd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procfd < 0) {
    st.prev_total_jiffies = 0;
    return out;
  }

  if (auto text = sc.misc.read(procfd, "stat")) out.totals.jiffies_total = proc::stat_jiffies_total(*text);
  if (auto text = sc.misc.read(procfd, "meminfo")) {
    auto m = proc::parse_meminfo(*text);
    out.totals.mem_total = m.total;
    out.totals.mem_available = m.available;
  }

  static const std::vector<Matcher> kNoMatchers;
  if (sc.memo_builtins != st.builtins || sc.memo_user != st.user_matchers.get()) {
    sc.verdicts.clear();
    sc.memo_builtins = st.builtins;
    sc.memo_user = st.user_matchers.get();
  }
  if (++sc.pass == 0) sc.pass = 1;  // 0 marks a fresh verdict
  PassContext cx{st,
                 sc,
                 procfd,
                 now_ms,
                 std::max<uint64_t>(sat_sub(out.totals.jiffies_total, st.prev_total_jiffies), 1),
                 st.builtins ? *st.builtins : builtin_matchers(),
                 st.user_matchers ? *st.user_matchers : kNoMatchers};

  if (int listfd = openat(procfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listfd >= 0) {
    if (DIR* d = fdopendir(listfd)) {
      while (dirent* e = readdir(d)) {
        // Only names that are entirely a 32-bit decimal are processes.
        auto pid = scan::parse_u32(e->d_name);
        if (!pid || e->d_name[0] == '+') continue;
        sample_one(cx, e->d_name, *pid, static_cast<uint64_t>(e->d_ino), out.agents);
      }
      closedir(d);
    } else {
      close(listfd);
    }
  }
  close(procfd);
  for (const auto& a : out.agents) {
    out.totals.total_cpu += a.cpu;
    out.totals.total_mem = sat_add(out.totals.total_mem, a.rss);
  }
  std::erase_if(sc.verdicts, [&](const auto& kv) { return kv.second.pass != sc.pass; });
  std::erase_if(sc.child_ticks, [&](const auto& kv) { return kv.second.pass != sc.pass; });
  st.prev_total_jiffies = out.totals.jiffies_total;
  return out;
}

std::string derive_project(std::string_view cwd, std::string_view exe, std::string_view cmdline,
                           std::string_view label) {
  std::string_view trimmed = cwd;
  const std::string_view seps = path_separators(cwd);
  while (!trimmed.empty() && seps.find(trimmed.back()) != std::string_view::npos)
    trimmed.remove_suffix(1);
  std::string_view name = last_component(trimmed);
  if (!cwd.empty() && cwd != "/" && cwd.substr(0, 5) != "/proc" && !name.empty() &&
      name != "?" && name != "tmp")
    return clean_for_display(name);

  UnicodeWords words(cmdline);
  words.next();
  while (auto w = words.next()) {
    if (w->front() == '-') continue;
    std::string project(label);
    project += ' ';
    project += first_chars(*w, kProjectTokenChars);
    return clean_for_display(project);
  }

  std::string_view base = last_component(exe);
  if (base.size() >= 4 && base.substr(base.size() - 4) == ".exe") base.remove_suffix(4);
  if (!base.empty() && base != "?") return clean_for_display(base);
  return clean_for_display(label);
}

}  // namespace korvo
