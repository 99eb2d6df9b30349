// The process sampler: /proc text parsers and project names on strings, then whole passes
// over the real /proc with real child processes posing as agents.
#include "sampling/proc_sampler.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "sampling/matchers.hpp"
#include "sampling/proc_parse.hpp"
#include "sampling/sampler_fallback.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::Child;
using test::TempDir;

// A stat line with the given command name and `n` fields after it; field k is 100 + k except
// where overridden.
std::string stat_line(const std::string& comm, int n, std::map<int, std::string> over = {}) {
  std::string s = "4242 (" + comm + ")";
  for (int k = 0; k < n; ++k) s += " " + (over.count(k) ? over[k] : std::to_string(100 + k));
  return s + "\n";
}

TEST(ProcParse, StatLines) {
  const std::string line = stat_line("a) b (c", 52, {{0, "R"}, {1, "77"}});
  auto s = proc::parse_stat(line);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, "R");
  EXPECT_EQ(s->ppid, 77u);
  EXPECT_EQ(s->utime, 111u);
  EXPECT_EQ(s->stime, 112u);
  EXPECT_EQ(s->threads, 117u);
  EXPECT_EQ(s->start_time, 119u);
  EXPECT_EQ(s->vsize, 120u);
  EXPECT_EQ(s->rss_pages, 121u);
  EXPECT_EQ(s->comm, "a) b (c");
  EXPECT_EQ(s->flags, 106u);
  EXPECT_EQ(s->arg_start, 145u);
  EXPECT_EQ(s->arg_end, 146u);

  // Unparsable counters fall back; a line that stops before the argument addresses has
  // none; an unparsable parent is not a process.
  s = proc::parse_stat(stat_line("x", 22, {{11, "-3"}, {17, "many"}, {21, "1e3"}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->utime, 0u);
  EXPECT_EQ(s->threads, 1u);
  EXPECT_EQ(s->rss_pages, 0u);
  EXPECT_EQ(s->arg_start, 0u);
  EXPECT_EQ(s->arg_end, 0u);

  const std::string rejected[] = {
      stat_line("x", 21),                 // one field short
      stat_line("x", 30, {{1, "-1"}}),    // parent pid
      "abc (x) S 1 " + std::string(60, '1'),  // no numeric pid
      "12 x S 1 2 3",                     // no "("
      "12 (x S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22",  // no ")"
      "",
  };
  for (const auto& line : rejected) EXPECT_FALSE(proc::parse_stat(line)) << line;
}

TEST(ProcParse, SystemFiles) {
  const std::string stat =
      "cpu  10 20 x 40 50 60 70 80 90 100\n"
      "cpu0 1 2 3 4 5 6 7 8\n"
      "cpu1 1 2 3 4 5 6 7 8\n"
      "cpufreq 1\n"
      "intr 5\n"
      "btime +1700000000\r\n";
  EXPECT_EQ(proc::stat_jiffies_total(stat), 10u + 20 + 40 + 50 + 60 + 70 + 80);
  EXPECT_EQ(proc::stat_cpu_count(stat), 2u);
  EXPECT_EQ(proc::stat_boot_time(stat), 1700000000u);
  EXPECT_EQ(proc::stat_boot_time("btime x\n"), 0u);
  EXPECT_EQ(proc::stat_jiffies_total("cpu0 1 2\n"), 0u);

  auto m = proc::parse_meminfo(
      "MemTotal:       16000 kB\nMemFree: 1 kB\nMemAvailable:   bad kB\nMemAvailable: 8 kB\n");
  EXPECT_EQ(m.total, 16000u * 1024);
  EXPECT_EQ(m.available, 8u * 1024);

  auto io = proc::parse_io("rchar: 5\nread_bytes: 4096\nwrite_bytes:  x\ncancelled_write_bytes: 9\n");
  EXPECT_EQ(io.read_bytes, 4096u);
  EXPECT_EQ(io.write_bytes, 0u);
}

TEST(ProcParse, FdinfoTargetsAndTcpTables) {
  EXPECT_EQ(proc::fdinfo_flags("pos:\t0\nflags:\t0100001\nmnt_id:\t1\n"), 0100001u);
  EXPECT_EQ(proc::fdinfo_flags("flags: 02\n"), 02u);
  EXPECT_EQ(proc::fdinfo_flags("flags:\t000000000000100002\n"), 0100002u);
  EXPECT_FALSE(proc::fdinfo_flags("flags:\t0109\n"));
  EXPECT_FALSE(proc::fdinfo_flags("flags:\t77777777777\n"));  // more than 32 bits
  EXPECT_FALSE(proc::fdinfo_flags("pos: 0\n"));

  for (const char* t : {"/dev/pts/3", "/dev/null", "pipe:[12]", "socket:[9]", "anon_inode:[eventfd]",
                        "memfd:x (deleted)", "dmabuf:", "/proc/1/stat", "/sys/x", "/w/a.txt (deleted)"})
    EXPECT_TRUE(proc::ignored_fd_target(t)) << t;
  for (const char* t : {"/w/a.txt", "/devices", "/w/(deleted)"})
    EXPECT_FALSE(proc::ignored_fd_target(t)) << t;

  EXPECT_EQ(proc::parent_dir("/w/app/a.txt"), "/w/app");
  EXPECT_EQ(proc::parent_dir("/a.txt"), "/");
  EXPECT_FALSE(proc::parent_dir("/"));
  EXPECT_FALSE(proc::parent_dir("net:[4026531840]"));

  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000\n"
      "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000\n"
      "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000\n"
      "   3: 0100007F:C351 0100007F:1F90 06\n"
      "   4: short\n";
  EXPECT_EQ(proc::count_established(tcp), 2u);
  EXPECT_EQ(proc::count_established("   1: a b 01\n"), 0u);  // the header line never counts
  // Fed in pieces cut anywhere (as a large table is read), the count is the same; the last
  // line counts without its line break.
  const std::string unterminated = tcp + "   5: 0100007F:1 0100007F:2 01";
  for (size_t a = 0; a <= unterminated.size(); a += 7) {
    for (size_t b = a; b <= unterminated.size(); b += 13) {
      proc::EstablishedCounter c;
      c.feed(std::string_view(unterminated).substr(0, a));
      c.feed(std::string_view(unterminated).substr(a, b - a));
      c.feed(std::string_view(unterminated).substr(b));
      ASSERT_EQ(c.finish(), 3u) << a << " " << b;
    }
  }
}

TEST(DeriveProject, Cases) {
  struct Case {
    const char* cwd;
    const char* exe;
    const char* cmdline;
    const char* label;
    const char* want;
  } cases[] = {
      {"/home/u/proj", "/usr/bin/node", "claude", "claude", "proj"},
      {"/home/u/proj/", "?", "claude", "claude", "proj"},
      {"C:\\work\\app\\", "?", "x", "codex", "app"},
      {"/home/u/back\\slash", "?", "claude", "claude", "back\\slash"},
      {"/home/u/app\\", "?", "claude", "claude", "app\\"},
      {"/", "/usr/bin/node", "node --inspect /srv/app/server.js", "node", "node /srv/app/server.js"},
      {"/tmp", "?", "aider --model=x /very/long/path/to/some/file.py", "aider",
       "aider /very/long/path/to/s"},
      {"/tmp/", "?", "aider --model x", "aider", "aider x"},
      {"/proc/12", "?", "claude", "claude", "claude"},
      {"?", "/usr/bin/python3.12", "python3.12", "aider", "python3.12"},
      {"", "C:\\bin\\codex.exe", "codex --yolo", "codex", "codex"},
      {"?", "?", "goose", "goose", "goose"},
      {"/w/x", "?", "c", "l", "x"},
      {"/w/tmp", "?", "claude ünïcödé-wörds-that-go-on-and-on", "claude",
       "claude ünïcödé-wörds-that-g"},
      {"/w/evil\x1b[2J", "?", "claude", "claude", "evil"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(derive_project(c.cwd, c.exe, c.cmdline, c.label), c.want) << c.cwd << " | " << c.cmdline;
}

TEST(CpuStep, DeltaSmoothingAndPidReuse) {
  SamplerState st;
  st.sys_cpus = 4;
  auto first = proc::cpu_step(st, 10, 1000, 555, 400);
  EXPECT_EQ(first.cpu_raw, 0.0);  // first sight
  EXPECT_EQ(first.cpu, 0.0);
  st.smoothed_cpu[10] = 10.0;
  auto second = proc::cpu_step(st, 10, 1050, 555, 400);
  EXPECT_DOUBLE_EQ(second.cpu_raw, 50.0);
  EXPECT_DOUBLE_EQ(second.cpu, 26.0);
  // Same pid, other start time: a new process, no spike.
  auto reused = proc::cpu_step(st, 10, 90000, 777, 400);
  EXPECT_EQ(reused.cpu_raw, 0.0);
  EXPECT_EQ(reused.cpu, 0.0);
  // Ticks going backwards count as none.
  EXPECT_EQ(proc::cpu_step(st, 10, 100, 777, 400).cpu_raw, 0.0);
  forget_pid(st, 10);
  EXPECT_FALSE(st.prev_ticks.count(10));
  EXPECT_FALSE(st.smoothed_cpu.count(10));
}

// --- whole passes over the real /proc ---

// Starts a child that holds nothing from the test runner: /dev/null on 0, 1 and 2, and of
// the other descriptors only those in `keep`. A runner may hand us an open log file, which
// would make the child look like it is writing that file.
Child spawn_clean(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& cwd, const std::map<std::string, std::string>& env = {},
                  std::vector<int> keep = {}) {
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      int fd = std::atoi(e->d_name);
      bool kept = std::find(keep.begin(), keep.end(), fd) != keep.end();
      if (fd > 2 && fd != dirfd(d)) fcntl(fd, F_SETFD, kept ? 0 : FD_CLOEXEC);
    }
    closedir(d);
  }
  int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devnull, 2);
  Child c(program, argv, cwd, env);
  dup2(saved, 2);
  close(saved);
  close(devnull);
  return c;
}

Child spawn_agent(const std::string& argv0, const std::string& cwd,
                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return spawn_clean(test::fake_agent_bin(), argv, cwd);
}

const AgentRecord* find(const SampleResult& r, pid_t pid) {
  for (const auto& a : r.agents)
    if (a.pid == static_cast<uint32_t>(pid)) return &a;
  return nullptr;
}

uint64_t wall_ms() { return test::now_ms(); }

std::string canonical(const std::string& p) { return std::filesystem::canonical(p).string(); }

// Samples until `ready` holds for the agent with `pid` (processes need a moment to exec and
// set themselves up), at most about 10 s.
template <typename Ready>
SampleResult sample_until(SamplerState& st, pid_t pid, Ready ready) {
  SampleResult r;
  for (int i = 0; i < 200; ++i) {
    r = sample(st, wall_ms());
    const AgentRecord* a = find(r, pid);
    if (a && ready(*a)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

TEST(Sampler, FindsAgentsWithTheirProcessFields) {
  TempDir dir;
  test::make_dirs(dir.sub("myproj"));
  SamplerState st = make_sampler_state({});
  Child claude = spawn_agent("claude", dir.sub("myproj"),
                                     {"--resume", "\x1b[31mred\xff", "--dangerously-Skip-permissions"});
  Child aider = spawn_agent("python3", dir.path(), {"-m", "aider", "--model", "x"});
  Child plain = spawn_agent("python3", dir.path(), {"-m", "http.server"});

  uint64_t before = wall_ms();
  SampleResult r = sample_until(st, claude.pid(), [](const AgentRecord& a) {
    return a.cmdline.rfind("claude", 0) == 0;
  });
  r = sample_until(st, aider.pid(), [](const AgentRecord&) { return true; });

  EXPECT_EQ(r.totals.platform, "linux");
  EXPECT_FALSE(r.backend_unavailable);
  EXPECT_GT(r.totals.mem_total, 0u);
  EXPECT_GT(r.totals.mem_available, 0u);
  EXPECT_LE(r.totals.mem_available, r.totals.mem_total);
  EXPECT_GE(r.totals.now, before);
  EXPECT_GE(st.sys_cpus, 1u);
  EXPECT_GT(st.boot_time_s, 0u);
  EXPECT_EQ(st.prev_total_jiffies, r.totals.jiffies_total);

  const AgentRecord* c = find(r, claude.pid());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->label, "claude");
  EXPECT_EQ(c->project, "myproj");
  EXPECT_EQ(c->cwd, canonical(dir.sub("myproj")));
  EXPECT_EQ(c->exe, canonical(test::fake_agent_bin()));
  // Escape sequences are gone and the invalid byte became U+FFFD, after the matcher had
  // seen the raw text.
  EXPECT_EQ(c->cmdline, "claude --resume red\xef\xbf\xbd --dangerously-Skip-permissions");
  EXPECT_EQ(c->dangerous_flag, "--dangerously-skip-permissions");
  EXPECT_TRUE(c->dangerous);
  EXPECT_EQ(c->ppid, static_cast<uint32_t>(getpid()));
  std::string own_comm = test::read_file("/proc/self/comm");
  own_comm.pop_back();  // "\n"
  EXPECT_EQ(c->ppid_name, own_comm);
  EXPECT_EQ(c->state.size(), 1u);
  EXPECT_EQ(c->threads, 1u);
  EXPECT_GT(c->rss, 0u);
  EXPECT_GT(c->vsize, c->rss);
  EXPECT_LE(c->uptime_sec, 10u);
  EXPECT_EQ(c->status, AgentStatus::active);
  EXPECT_EQ(c->cost_basis, "unknown");
  EXPECT_TRUE(c->host.empty());
  EXPECT_TRUE(c->writing_files.empty());  // stdin/stdout are /dev/null
  EXPECT_TRUE(c->children.empty());

  const AgentRecord* a = find(r, aider.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->label, "aider");
  EXPECT_EQ(a->cmdline, "python3 -m aider --model x");
  EXPECT_EQ(a->dangerous_flag, "");
  // Agents in one network namespace share its count.
  EXPECT_EQ(a->net_established, c->net_established);

  EXPECT_EQ(find(r, plain.pid()), nullptr);
  double cpu = 0;
  uint64_t mem = 0;
  for (const auto& x : r.agents) {
    cpu += x.cpu;
    mem += x.rss;
  }
  EXPECT_DOUBLE_EQ(r.totals.total_cpu, cpu);
  EXPECT_EQ(r.totals.total_mem, mem);

  // Without a boot time nobody has an uptime.
  st.boot_time_s = 0;
  r = sample(st, wall_ms());
  for (const auto& x : r.agents) EXPECT_EQ(x.uptime_sec, 0u) << x.pid;
}

TEST(Sampler, OpenFilesChildrenAndLimits) {
  TempDir dir;
  for (const char* f : {"r0", "ra", "rb", "rc", "rd", "re", "rf", "rg", "rw"}) test::write_file(dir.sub(f), "x");
  // An inherited anonymous pipe shows up as "pipe:[...]" and must be ignored.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string script =
      "exec 2>/dev/null\n"
      "exec 5>gone; rm gone\n"
      "exec 6<r0 7<>rw 8>/dev/null\n"
      "for i in 0 1 2 3 4 5 6 7 8 9; do eval \"exec 1$i>w$i\"; done\n"
      "exec 20<ra; exec 21<rb; exec 22<rc; exec 23<rd; exec 24<re; exec 25<rf; exec 26<rg\n"
      "sleep 60 & sleep 60 & sleep 60 &\n"
      "wait\n";
  Child agent = spawn_clean("/bin/bash", {"claude", "-c", script}, dir.path(), {}, {p[0], p[1]});
  close(p[0]);
  close(p[1]);

  SamplerState st = make_sampler_state({});
  // Wait until bash has forked and each child has exec'd sleep (a fresh fork is still "bash").
  SampleResult r = sample_until(st, agent.pid(), [](const AgentRecord& a) {
    return a.children.size() == 3 && a.reading_files.size() == 6 &&
           std::all_of(a.children.begin(), a.children.end(),
                       [](const ChildProcess& k) { return k.name == "sleep"; });
  });
  const AgentRecord* a = find(r, agent.pid());
  ASSERT_NE(a, nullptr);
  std::string d = canonical(dir.path());
  EXPECT_EQ(a->writing_files,
            (std::vector<std::string>{d + "/rw", d + "/w0", d + "/w1", d + "/w2"}));
  EXPECT_EQ(a->writing_dirs, (std::vector<std::string>{d}));
  EXPECT_EQ(a->reading_files, (std::vector<std::string>{d + "/r0", d + "/ra", d + "/rb",
                                                         d + "/rc", d + "/rd", d + "/re"}));
  ASSERT_EQ(a->children.size(), 3u);
  for (const auto& k : a->children) EXPECT_EQ(k.name, "sleep");
  // The children themselves are not agents.
  for (const auto& k : a->children) EXPECT_EQ(find(r, static_cast<pid_t>(k.pid)), nullptr);
  // Stop them while the shell is still there to reap them.
  for (const auto& k : a->children) kill(static_cast<pid_t>(k.pid), SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(Sampler, EstablishedLoopbackConnectionIsCounted) {
  int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(srv, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);

  TempDir dir;
  SamplerState st = make_sampler_state({});
  Child agent = spawn_agent("codex", dir.path());
  sample_until(st, agent.pid(), [](const AgentRecord& a) { return a.cmdline == "codex"; });

  // The connection's client end lives in a child process of ours, the server end here.
  Child client = spawn_clean("/bin/bash", {"korvo-test-client", "-c",
                             "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(addr.sin_port)) +
                                 "; exec sleep 1000"},
                             "");
  pollfd pfd{srv, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1) << "client did not connect";
  int conn = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);

  SampleResult r = sample(st, wall_ms());
  const AgentRecord* a = find(r, agent.pid());
  ASSERT_NE(a, nullptr);
  // Both ends of the loopback connection are ESTABLISHED lines of the namespace's table;
  // other connections of the machine may add to it.
  EXPECT_GE(a->net_established, 2u);
  close(conn);
  close(srv);
}

TEST(Sampler, CpuAcrossTicksAndPidReuse) {
  TempDir dir;
  SamplerState st = make_sampler_state({});
  Child busy = spawn_clean(test::fake_agent_bin(), {"claude", "--busy"}, dir.path(),
                           {{"FAKE_AGENT_SPIN", "1"}});
  SampleResult r = sample_until(st, busy.pid(), [](const AgentRecord& a) {
    return a.cmdline == "claude --busy";
  });
  // Fresh state for a clean first tick: nobody has a previous sample yet.
  st = make_sampler_state({});
  r = sample(st, wall_ms());
  for (const auto& a : r.agents) {
    EXPECT_EQ(a.cpu, 0.0) << a.pid;
    EXPECT_EQ(a.cpu_raw, 0.0) << a.pid;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  r = sample(st, wall_ms());
  const AgentRecord* a = find(r, busy.pid());
  ASSERT_NE(a, nullptr);
  // One spinning thread: about one CPU, less on a crowded machine, never more than all.
  EXPECT_GT(a->cpu_raw, 20.0);
  EXPECT_LE(a->cpu_raw, st.sys_cpus * 100.0 + 1.0);
  // Smoothing starts from the first tick's 0.
  EXPECT_DOUBLE_EQ(a->cpu, 0.4 * a->cpu_raw);

  // The same pid with another start time is another process: no spike from its ticks.
  st.prev_ticks[static_cast<uint32_t>(busy.pid())].start_time += 1;
  st.prev_ticks[static_cast<uint32_t>(busy.pid())].ticks = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r = sample(st, wall_ms());
  a = find(r, busy.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cpu_raw, 0.0);
  EXPECT_EQ(a->cpu, 0.0);
}

TEST(Sampler, HugeCommandLineIsReadWhole) {
  TempDir dir;
  // One argument may hold at most 128 KiB; four of 50,000 bytes make 200 KB.
  const std::string part(50000, 'x');
  const std::string big = part + " " + part + " " + part + " " + part;
  Child agent = spawn_agent("claude", dir.path(), {"--big", part, part, part, part});
  SamplerState st = make_sampler_state({});
  SampleResult r = sample_until(st, agent.pid(), [](const AgentRecord& a) {
    return a.cmdline.rfind("claude --big", 0) == 0;
  });
  const AgentRecord* a = find(r, agent.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cmdline, "claude --big " + big);
  // A later pass with small files reuses the buffers correctly.
  r = sample(st, wall_ms());
  a = find(r, agent.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cmdline.size(), 13 + big.size());
}

// Waits until the process `pid` has exec'd into the program whose command line starts
// with `argv0`, at most about 2 s.
void exec_done(pid_t pid, const std::string& argv0) {
  for (int i = 0; i < 100; ++i) {
    if (test::read_file("/proc/" + std::to_string(pid) + "/cmdline").starts_with(argv0)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(Sampler, ExecUnderTheSamePidIsSeenOnTheNextPass) {
  // Same pid and start time before and after exec. A process whose identity holds is not
  // read beyond its stat file (or its comm file, for a program that is not an interpreter),
  // so what the exec changes there must be enough: the command name for another program,
  // the argument addresses for the same interpreter run again.
  struct Case {
    const char* what;
    std::string launcher;  // the program that waits, then execs
    std::string program;   // what it execs, as "exec -a claude <program> <args>"
    std::string expect;    // the agent's command line afterwards
  };
  TempDir bin;
  std::string plain_shell = bin.sub("korvo-launcher");  // bash under a name that is not a shell's
  std::filesystem::copy_file("/bin/bash", plain_shell);
  std::filesystem::permissions(plain_shell, std::filesystem::perms::owner_all);
  const Case cases[] = {
      {"a shell execs another program", "/bin/bash", test::fake_agent_bin() + " --after-exec",
       "claude --after-exec"},
      {"a shell execs itself (same command name)", "/bin/bash",
       "/bin/bash -c 'while :; do sleep 1; done'", "claude -c while :; do sleep 1; done"},
      {"a plain program execs another program", plain_shell,
       test::fake_agent_bin() + " --after-exec", "claude --after-exec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string flag = dir.sub("go");
    Child proc = spawn_clean(c.launcher, {"korvo-launcher", "-c",
                             "while [ ! -e " + flag + " ]; do sleep 0.05; done; exec -a claude " +
                                 c.program},
                             dir.path());
    exec_done(proc.pid(), "korvo-launcher");
    SamplerState st = make_sampler_state({});
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(find(sample(st, wall_ms()), proc.pid()), nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    test::write_file(flag, "");
    SampleResult r = sample_until(st, proc.pid(), [](const AgentRecord&) { return true; });
    const AgentRecord* a = find(r, proc.pid());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cmdline, c.expect);
  }
}

// A process read while its command line is still empty (caught between the new program's
// memory and its arguments in an exec, when its command name is already the new one) is
// read again on the next pass, not kept as a plain program for as long as it runs.
TEST(Sampler, EmptyCommandLineIsReadAgainOnTheNextPass) {
  TempDir dir;
  Child agent = spawn_clean(test::fake_agent_bin(), {"codex", "--model", "x"}, dir.path(),
                            {{"FAKE_AGENT_BLANK", "1"}});
  const std::string cmdline = "/proc/" + std::to_string(agent.pid()) + "/cmdline";
  auto blank = [&] {
    const std::string c = test::read_file(cmdline);
    return !c.empty() && c.find_first_not_of('\0') == std::string::npos;
  };
  for (int i = 0; i < 250 && !blank(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(blank()) << test::read_file(cmdline);
  SamplerState st = make_sampler_state({});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(find(sample(st, wall_ms()), agent.pid()), nullptr);

  kill(agent.pid(), SIGUSR1);
  exec_done(agent.pid(), "codex");
  const SampleResult r = sample(st, wall_ms());
  const AgentRecord* a = find(r, agent.pid());
  ASSERT_NE(a, nullptr) << "the empty command line's verdict was kept";
  EXPECT_EQ(a->cmdline, "codex --model x");
}

// Runs `body` as the first process of a new user, pid and mount namespace with its own
// /proc, where the next pid can be chosen. Its exit status, or nothing when the machine
// does not allow such namespaces.
std::optional<int> in_pid_namespace(const std::function<int()>& body) {
  pid_t outer = fork();
  if (outer < 0) return std::nullopt;
  if (outer == 0) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(200);
    test::write_file("/proc/self/setgroups", "deny");
    test::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    test::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    pid_t init = fork();
    if (init < 0) _exit(200);
    if (init == 0) {
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        _exit(200);
      _exit(body());
    }
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 201);
  }
  int status = 0;
  waitpid(outer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 200) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST(Sampler, ReusedPidIsJudgedAfresh) {
  // A plain process is judged not an agent; it ends and its pid goes to an agent started
  // from the same program (same command name), which must be found on the next pass.
  TempDir dir;
  std::string cwd = dir.path();
  std::optional<int> result = in_pid_namespace([&] {
    SamplerState st = make_sampler_state({});
    auto plain = std::make_unique<Child>(spawn_agent("korvo-plain", cwd));
    pid_t pid = plain->pid();
    exec_done(pid, "korvo-plain");
    for (int i = 0; i < 2; ++i)
      if (find(sample(st, wall_ms()), pid) != nullptr) return 1;
    plain.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // another start time
    test::write_file("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1));
    Child agent = spawn_agent("claude", cwd, {"--reused"});
    if (agent.pid() != pid) return 2;
    exec_done(pid, "claude");  // so only the start time tells the two apart
    for (int i = 0; i < 100; ++i) {
      const SampleResult r = sample(st, wall_ms());  // kept: `a` points into it
      const AgentRecord* a = find(r, pid);
      if (a && a->cmdline == "claude --reused") return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 3;
  });
  if (!result) GTEST_SKIP() << "user and pid namespaces are not available here";
  EXPECT_EQ(*result, 0) << "1: plain process taken for an agent, 2: pid not reused, "
                           "3: agent on the reused pid not found";
}

TEST(Sampler, UserMatchersAndFallbackBackend) {
  TempDir dir;
  Child bot = spawn_agent("python3", dir.path(), {"/srv/mybot.py"});
  SamplerState st = make_sampler_state(parse_user_matchers({"bot=python.*bot\\.py"}, nullptr));
  SampleResult r = sample_until(st, bot.pid(), [](const AgentRecord&) { return true; });
  const AgentRecord* a = find(r, bot.pid());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->label, "bot");

  st.use_library_backend = true;
  r = sample(st, 1234);
  EXPECT_TRUE(r.backend_unavailable);
  EXPECT_TRUE(r.agents.empty());
  EXPECT_EQ(r.totals.platform, "linux");
  ASSERT_TRUE(r.totals.note);
  Snapshot s = fallback_snapshot(r.totals);
  EXPECT_EQ(s.now, 1234u);
  EXPECT_EQ(s.note, r.totals.note);
  EXPECT_EQ(s.sys_cpus, 0u);
  EXPECT_TRUE(s.agents.empty());
}

}  // namespace
}  // namespace korvo
