// Permission-bypass flag detection, the bounded command runner and the nvidia-smi GPU
// sampler. The runner never blocks a pass for longer than its limit: the child is killed at
// the deadline and its output is drained on a helper thread that gives up at the same time.
#include "sampling/extras.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "sampling/text_scan.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

// Handed to posix_spawnp so the child runs with this process's environment.
extern char** environ;

namespace korvo {

namespace {

// Searched in order and the first hit is returned: "--allow-dangerously-" sits before
// "--allow-dangerous", which it contains, so the longer text is reported.
constexpr std::array<std::string_view, 7> kDangerousFlags = {
    "--dangerously-skip-permissions", "--dangerously", "--no-permission-prompt",
    "--no-permissions", "--allow-dangerously-", "--allow-dangerous", "--yolo"};

bool starts_or_contains_word(std::string_view text, std::string_view phrase) {
  if (text.substr(0, phrase.size()) == phrase) return true;
  std::string spaced = " ";
  spaced += phrase;
  return text.find(spaced) != std::string_view::npos;
}

using Clock = std::chrono::steady_clock;

// A descriptor that polls readable when the child exits, or -1 (ENOSYS where the headers lack the
// call), in which case the wait loop sleeps instead.
int pidfd_open_compat(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

std::string dangerous_flag(std::string_view cmdline) {
  std::string lower(cmdline);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view flag : kDangerousFlags)
    if (lower.find(flag) != std::string::npos) return std::string(flag);
  if (starts_or_contains_word(lower, "sudo claude")) return "sudo claude";
  if (starts_or_contains_word(lower, "sudo codex")) return "sudo codex";
  return "";
}

std::optional<std::string> run_with_deadline(const std::vector<std::string>& argv,
                                             std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  // One deadline covers both waiting for the exit and draining the output, so the whole call stays
  // near `limit`.
  const auto deadline = Clock::now() + limit;

  int pipefd[2];
#ifdef __linux__
  // Close-on-exec keeps the pipe's own descriptors out of the child; the dup2 onto descriptor 1
  // gives it a copy without the flag.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
#else
  if (pipe(pipefd) != 0) return std::nullopt;
  fcntl(pipefd[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipefd[1], F_SETFD, FD_CLOEXEC);
#endif

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH when args[0] has no slash; a failure comes back as the return code, not in
  // errno.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed here, or the reader would never see end of file.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return std::nullopt;
  }

  // The reader stops at end of file, or when told to give up (a killed child may have left
  // a grandchild holding the write end open).
  std::string raw;
  std::atomic<bool> give_up{false};
  std::atomic<bool> reader_done{false};
  std::thread reader([fd = pipefd[0], &raw, &give_up, &reader_done] {
    char buf[4096];
    while (!give_up.load()) {
      pollfd p{fd, POLLIN, 0};
      // Polls in 50 ms slices so that a request to give up is seen within one slice.
      int n = poll(&p, 1, 50);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) continue;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      raw.append(buf, static_cast<size_t>(r));
    }
    reader_done.store(true);
  });

  int pidfd = pidfd_open_compat(pid);
  bool exited = false;
  bool status_known = false;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = status_known = true;
      break;
    }
    if (w < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): it is gone, and must not be signalled.
      exited = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // Waits at most 50 ms per round: with 120 ms left the step is 50, with 30 ms left it is 30.
    int step = static_cast<int>(std::min<long long>(left.count(), 50));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, step);
    } else {
      // Without a pidfd, sleeps of at most 10 ms bound how late the exit is noticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  // Past the deadline the child is killed and reaped so no zombie remains; exited stays false, so
  // the call returns nothing.
  if (!exited) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Let the reader drain what is left, but not past the deadline.
  while (!reader_done.load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Read before give_up is set: a reader still running here means the output stayed open past the
  // deadline.
  bool drained = reader_done.load();
  // The reader checks give_up after each poll slice, so the join waits at most about 50 ms.
  give_up.store(true);
  reader.join();
  close(pipefd[0]);

  // Output is returned only with a reaped status, a finished drain and a normal zero exit.
  if (!exited || !status_known || !drained) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return lossy_utf8(raw);
}

// Splits at ':' and skips empty entries: "/usr/bin::/bin" tries /usr/bin/name, then /bin/name.
// stat follows links, so a link to a regular file counts.
std::optional<std::string> find_in_path(std::string_view path_env, std::string_view name) {
  while (true) {
    size_t colon = path_env.find(':');
    std::string_view dir = path_env.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      candidate += '/';
      candidate += name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_env.remove_prefix(colon + 1);
  }
}

// Lines are "pid, memory[, ...]" with memory taken as MiB; a trailing CR is dropped, lines without
// a comma or a valid pid are skipped, unreadable memory counts as 0. "1234, 512" gives 536870912
// bytes.
std::vector<GpuApp> parse_gpu_apps(std::string_view csv) {
  std::vector<GpuApp> apps;
  while (!csv.empty()) {
    size_t nl = csv.find('\n');
    std::string_view line = csv.substr(0, nl);
    csv = nl == std::string_view::npos ? std::string_view{} : csv.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    auto pid = scan::parse_u32(scan::trim(line.substr(0, comma)));
    if (!pid) continue;
    std::string_view mem = line.substr(comma + 1);
    mem = mem.substr(0, mem.find(','));
    uint64_t mib = scan::parse_u64(scan::trim(mem)).value_or(0);
    apps.push_back({*pid, sat_mul(mib, 1048576)});
  }
  return apps;
}

// Adds one figure per line, so several GPUs sum: "40\n60" gives 100. Lines that are not wholly a
// finite number are skipped.
double parse_gpu_utilization(std::string_view csv) {
  double sum = 0.0;
  while (!csv.empty()) {
    size_t nl = csv.find('\n');
    std::string_view line = scan::trim(csv.substr(0, nl));
    csv = nl == std::string_view::npos ? std::string_view{} : csv.substr(nl + 1);
    if (line.empty()) continue;
    double v = 0.0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec == std::errc() && end == line.data() + line.size() && std::isfinite(v)) sum += v;
  }
  return sum;
}

// Shares utilisation out by memory: 1 GiB and 3 GiB at 80 give 20 and 60. A zero total gives every
// share 0; a repeated pid keeps its last row.
GpuCache attribute_gpu(const std::vector<GpuApp>& apps, double utilization) {
  uint64_t total = 0;
  for (const auto& a : apps) total = sat_add(total, a.bytes);
  GpuCache cache;
  for (const auto& a : apps) {
    double pct = total != 0 ? static_cast<double>(a.bytes) / static_cast<double>(total) * utilization
                            : 0.0;
    cache[a.pid] = GpuUsage{pct, a.bytes};
  }
  return cache;
}

// Utilisation is queried only when some process reports memory; if that query fails, the memory
// figures stay with a share of 0.
GpuCache sample_gpu_with(const std::optional<std::string>& tool) {
  if (!tool) return {};
  auto apps_out = run_with_deadline(
      {*tool, "--query-compute-apps=pid,used_gpu_memory", "--format=csv,noheader,nounits"});
  if (!apps_out) return {};
  std::vector<GpuApp> apps = parse_gpu_apps(*apps_out);
  if (apps.empty()) return {};
  auto util_out =
      run_with_deadline({*tool, "--query-gpu=utilization.gpu", "--format=csv,noheader,nounits"});
  double util = util_out ? parse_gpu_utilization(*util_out) : 0.0;
  return attribute_gpu(apps, util);
}

GpuCache sample_gpu() {
  // Looked up once: the tool does not appear or vanish while korvo runs often enough to be
  // worth a PATH walk per GPU pass.
  static const std::optional<std::string> tool = [] {
    // The static is set up once, even across threads; an unset PATH means no tool.
    const char* path = std::getenv("PATH");
    return path ? find_in_path(path, "nvidia-smi") : std::nullopt;
  }();
  return sample_gpu_with(tool);
}

}  // namespace korvo
