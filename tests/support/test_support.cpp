// Implementation of the shared test helpers.
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvo-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are ignored so the destructor never throws.
  fs::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& rel) const { return path_ + "/" + rel; }

void make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

// Parent directories are created first. Binary mode writes the content byte for byte. Throws only
// when the file cannot be opened.
static void write_mode(const std::string& path, const std::string& content, std::ios::openmode m) {
  fs::path p(path);
  if (p.has_parent_path()) make_dirs(p.parent_path().string());
  std::ofstream f(path, m | std::ios::binary);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << content;
}

void write_file(const std::string& path, const std::string& content) {
  write_mode(path, content, std::ios::trunc);
}

void append_file(const std::string& path, const std::string& content) {
  write_mode(path, content, std::ios::app);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void set_mtime_ms(const std::string& path, unsigned long long epoch_ms) {
  struct timespec ts[2];
  // Sets access and modification times alike. For example, 1234567 ms becomes 1234 s and 567000000
  // ns.
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(epoch_ms / 1000);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((epoch_ms % 1000) * 1000000);
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

unsigned long long now_ms() {
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

Child::Child(const std::string& program, const std::vector<std::string>& argv,
             const std::string& cwd, const std::map<std::string, std::string>& env,
             const std::vector<int>& inherit_fds) {
  // Sorted so the child can close the gaps between kept descriptors with ranges.
  std::vector<int> keep(inherit_fds.begin(), inherit_fds.end());
  std::sort(keep.begin(), keep.end());
  // The argument array is built before fork, so the child only uses pointers that are already
  // prepared.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Exit 126 means chdir failed and 127 means execv failed, which tells the two apart.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // Descriptors below 3 are skipped because stdio was just replaced. With keep {5,9} this closes
    // 3–4 and 6–8, then everything from 10 up.
    unsigned first = 3;
    for (int fd : keep) {
      if (fd < static_cast<int>(first)) continue;
      if (static_cast<unsigned>(fd) > first) close_range(first, static_cast<unsigned>(fd) - 1, 0);
      first = static_cast<unsigned>(fd) + 1;
    }
    close_range(first, ~0U, 0);
    execv(program.c_str(), args.data());
    _exit(127);
  }
}

// The source's pid becomes -1, so its destructor kills nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Child::~Child() { kill_now(); }

// Reaping right after SIGKILL leaves no zombie. Setting pid_ to -1 makes repeated calls, and the
// destructor after this, do nothing.
void Child::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
}

Child spawn_sleeper(const std::string& argv0, const std::string& cwd,
                    const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // argv0 is only the name the process sees; the executed file is always the fake agent.
  return Child(fake_agent_bin(), argv, cwd);
}

std::string fake_agent_bin() { return std::string(KORVO_TEST_HELPERS_DIR) + "/korvo_fake_agent"; }

RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env,
              const std::string& stdin_data, double timeout_s) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // All six original ends are closed, so the child holds only fds 0–2, and EOF on stdin arrives
    // when the parent closes its write end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // The parent ignores SIGPIPE below, so the child's default handling is restored here.
    signal(SIGPIPE, SIG_DFL);
    for (const auto& [k, v] : env) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    if (argv[0].find('/') != std::string::npos) execv(argv[0].c_str(), args.data());
    else execvp(argv[0].c_str(), args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed stdin (small inputs only) and close it.
  signal(SIGPIPE, SIG_IGN);
  if (!stdin_data.empty()) {
    // A single write. Because SIGPIPE is ignored, a child that exits early makes this write fail
    // instead of killing the test.
    ssize_t w = write(in_pipe[1], stdin_data.data(), stdin_data.size());
    (void)w;
  }
  close(in_pipe[1]);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  bool out_open = true, err_open = true, killed = false;
  char buf[65536];
  // Reads both streams until each reaches EOF. At the deadline SIGKILL is sent once; after that
  // poll waits 1 s at a time, and the loop stops when such a wait sees nothing.
  while (out_open || err_open) {
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    int n = poll(fds, 2, killed ? 1000 : static_cast<int>(left));
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
    if (killed && n == 0) break;
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Exit code, or 128 plus the signal number, so a timeout kill gives 137.
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  return r;
}

std::string korvo_bin() { return KORVO_BIN; }

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  // Falls back to `p` unchanged when resolution fails.
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace korvo::test
